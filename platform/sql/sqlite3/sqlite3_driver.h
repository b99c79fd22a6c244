// The SQLite driver of the generic SQL access layer, under the name
// "sqlite3". The connection string is a file path (never a URI). Sessions
// are opened with a busy timeout, so several sessions of one pool can share
// a file without failing at the first lock. A session does no locking of
// its own on each call: the pool lends it to one holder at a time, and a
// holder (Conn, Rows) must not be used by two threads at once.
#pragma once

#include "util/error.h"

namespace kv::sql::sqlitedriver {

inline constexpr const char* kDriverName = "sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;

// Registers the driver once per process; later calls do nothing.
void Register();

// SQLite's primary result code carried by an error of this driver (its
// code is the extended result code), or 0.
int PrimaryCode(const Error& err);

}  // namespace kv::sql::sqlitedriver
