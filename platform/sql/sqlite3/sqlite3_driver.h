// The SQLite driver of the generic SQL access layer, under the name
// "sqlite3". The connection string is a file path (never a URI). A session
// that finds the file locked waits for the lock, up to kBusyTimeoutMs, so
// several sessions (of one pool, or of other processes: kernels sharing a
// store) can share a file without failing at the first lock; a wait that
// lasts kBusyNoticeMs is told to the busy notice, once. A session does no
// locking of its own on each call: the pool lends it to one holder at a
// time, and a holder (Conn, Rows) must not be used by two threads at once.
#pragma once

#include <functional>
#include <string>

#include "util/error.h"

namespace kv::sql::sqlitedriver {

inline constexpr const char* kDriverName = "sqlite3";
inline constexpr int kBusyTimeoutMs = 60000;
inline constexpr int kBusyNoticeMs = 3000;

// Told, on the waiting thread, when a session has waited kBusyNoticeMs for
// the lock of the file at `path` (once per wait); unset: nothing is told.
void SetBusyNotice(std::function<void(const std::string& path)> notice);
// Tests: waits from now on last at most `timeout_ms` and
// are told after `notice_ms`; the constants above are the defaults.
void SetBusyWaitForTesting(int timeout_ms, int notice_ms);

// Registers the driver once per process; later calls do nothing.
void Register();

// SQLite's primary result code carried by an error of this driver (its
// code is the extended result code), or 0.
int PrimaryCode(const Error& err);

}  // namespace kv::sql::sqlitedriver
