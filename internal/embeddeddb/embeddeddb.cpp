#include "internal/embeddeddb/embeddeddb.h"

#include <fcntl.h>
#include <unistd.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/logging/logging.h"

namespace kv::embeddeddb {

const std::vector<std::string>& SchemaStatements() {
  static const std::vector<std::string> s = {
      "CREATE TABLE IF NOT EXISTS connectionprofile (Profilename TEXT NOT NULL PRIMARY KEY, Description TEXT, Type "
      "TEXT, Username TEXT, Dbaddress TEXT, Defaultdb TEXT, Properties TEXT, Portnumber TEXT, Catalog TEXT);",
      "CREATE TABLE IF NOT EXISTS preference (Key TEXT NOT NULL PRIMARY KEY, Value TEXT);",
      "CREATE TABLE IF NOT EXISTS historyItem (id INTEGER PRIMARY KEY, dateTime TEXT NOT NULL, source TEXT NOT NULL, "
      "destination TEXT, rowCount BIGINT NOT NULL, result TEXT, sqlStatement CLOB, languageType TEXT, userId TEXT, "
      "elapsedTime BIGINT NOT NULL, dbmsTime BIGINT, fetchTime BIGINT, resultSetId TEXT);",
      "CREATE TABLE IF NOT EXISTS historyItemParameter (historyItemId INTEGER CONSTRAINT historyForeignKey REFERENCES "
      "historyItem(id) ON DELETE CASCADE, parameterNumber INTEGER NOT NULL, parameterName TEXT, sqlDataType TEXT NOT "
      "NULL, inOutType TEXT NOT NULL, parameterValue TEXT, outValue TEXT);",
  };
  return s;
}

kv::Result<std::shared_ptr<sql::DB>> initDB(const std::string& path) {
  log::Debugf("Inside initDB {}\n", path);
  // Create the file owner-only before SQLite does, so it is never readable
  // by others, not even between creation and the chmod below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    // A new file: a write-ahead log and its index left beside it belong to
    // a store that was removed (a kernel may still hold them open). The new
    // store must not take them for its own.
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
  }
  sql::sqlitedriver::Register();
  auto db = sql::DB::Open(sql::sqlitedriver::kDriverName, path);
  if (!db.ok()) return db.error();
  if (Error e = (*db)->Ping(Context::Background())) return e;
  return db;
}

Error initSchema(sql::DB& db, const std::vector<std::string>& statements) {
  for (const auto& s : statements) {
    auto r = db.Exec(Context::Background(), s);
    if (!r.ok()) return r.error();
  }
  return {};
}

Error InitializeAt(const std::string& path) {
  log::Debugf("Inside embeddeddb initialize: ");
  auto db = initDB(path);
  if (!db.ok()) return Error::Format("Error opening embedded database: {}", db.error());
  if (Error e = initSchema(**db, SchemaStatements())) {
    (*db)->Close();
    return Error::Format("Error creating table: {}", e);
  }
  // Write-ahead logging: a commit is one synced append to the log instead
  // of a rollback journal's four syncs, and it is on disk as surely when
  // the commit returns (the synchronous level stays FULL). The mode is kept
  // in the file. A store another process holds in a transaction keeps its
  // mode for now: slower, but just as safe.
  if (auto r = (*db)->Exec(Context::Background(), "PRAGMA journal_mode=WAL"); !r.ok())
    log::Warnf("The kernel's store {} keeps its rollback journal: {}", path, r.error());
  (*db)->Close();
  if (Error e = platform::ChmodOwnerOnly(path)) return e.Wrap("Unable to chmod embedded db file");
  return {};
}

void Initialize() {
  if (Error e = InitializeAt(config::GetString("dbpath"))) log::Fatalf("{}", e);
}

}  // namespace kv::embeddeddb
