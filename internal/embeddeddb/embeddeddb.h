// The embedded store "userinfo.db": its four tables are created at start-up
// (a table that exists is left as it is, there are no migrations), then the
// file is closed again and kept owner-only (0600). Later access goes through
// the DAO factory's service connection.
#pragma once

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
// The start-up step: InitializeAt(dbpath); a failure is fatal.
void Initialize();

kv::Result<std::shared_ptr<sql::DB>> initDB(const std::string& path);
Error initSchema(sql::DB& db, const std::vector<std::string>& statements);

}  // namespace kv::embeddeddb
