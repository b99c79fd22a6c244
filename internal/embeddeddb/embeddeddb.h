// The embedded store "userinfo.db": its four tables are created at start-up
// (a table that exists is left as it is, there are no migrations), then the
// file is closed again and kept owner-only (0600). Later access goes through
// the DAO factory's service connection.
//
// Every kernel makes or opens the store under a lock on its folder, so that
// one kernel's new store is never touched by another's start while it is
// being made (its log files in particular).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/config/init_config.h"
#include "platform/sql/sql.h"
#include "util/error.h"

namespace kv::embeddeddb {

inline constexpr const char* kFileName = config::kStoreFileName;

// The CREATE TABLE statements, in the order they run.
const std::vector<std::string>& SchemaStatements();

// Creates the file (0600) and its tables at `path`. The error's text is the
// line the kernel logs before it ends.
Error InitializeAt(const std::string& path);

// InitializeAt for the kernel's start. A file at `path` that is not a
// database, or is damaged, is kept with its log files as
// "<name>.damaged-<time>" (and "-wal", "-shm" after that) and a new store
// takes its place; the result is then the notice that says so, else empty.
// A store that cannot be used fails with a text that says what to do.
kv::Result<std::string> OpenOrReplaceDamaged(const std::string& path, std::chrono::system_clock::time_point now);

// A start tries this many times to open a store another process keeps
// locked (each try waits for the lock as every session does), then gives up.
inline constexpr int kStartTries = 3;

// OpenOrReplaceDamaged, tried again while the store stays locked by another
// process, kStartTries times at most; `between(n)` runs after the n-th
// locked try (the start logs it and pauses).
kv::Result<std::string> OpenTryingWhileLocked(const std::string& path, std::chrono::system_clock::time_point now,
                                              const std::function<void(int tried)>& between);

// The start-up step: OpenTryingWhileLocked(dbpath); a failure is fatal.
void Initialize();
// What the start-up step did to a damaged store, for the user's first cell;
// empty when nothing happened.
std::string StartNotice();

kv::Result<std::shared_ptr<sql::DB>> initDB(const std::string& path);
Error initSchema(sql::DB& db, const std::vector<std::string>& statements);

}  // namespace kv::embeddeddb
