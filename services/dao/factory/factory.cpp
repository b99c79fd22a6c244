#include "services/dao/factory/factory.h"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <mutex>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/platform.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/logging/logging.h"

namespace kv::dao::factory {

namespace {

std::map<std::string, GetInstanceFn>& Table() {
  static auto* t = new std::map<std::string, GetInstanceFn>();
  return *t;
}

struct Providers {
  std::mutex mu;
  ServiceConnectionFn service;
  MetaConnectionFn meta;
};
Providers& P() {
  static auto* p = new Providers();
  return *p;
}

// Failures of the store's file rather than of a statement: the file or its
// folder is read-only, gone, full, or not a database.
bool IsStoreFileError(const Error& e) {
  if (e.Is(dbaccess::ErrConnectionFailure())) return true;
  switch (sql::sqlitedriver::PrimaryCode(e)) {
    case 3:   // SQLITE_PERM
    case 8:   // SQLITE_READONLY (also a file removed or moved while open)
    case 10:  // SQLITE_IOERR
    case 11:  // SQLITE_CORRUPT
    case 13:  // SQLITE_FULL
    case 14:  // SQLITE_CANTOPEN
    case 26:  // SQLITE_NOTADB
      return true;
    default:
      return false;
  }
}

// `e` with the store named; the access layer's "Connection Failure" (a file
// SQLite cannot open, or a journal it cannot create beside it) says nothing
// of a file, so SQLite's own words stand in for it.
Error StoreError(const Error& e, const char* what, const std::string& path) {
  Error cause = e.Is(dbaccess::ErrConnectionFailure()) ? Error("unable to open the database file", 14) : e;
  return cause.Wrapf("Unable to {} the kernel's store {}", what, path);
}

// The store connection as its users get it: a failure of the file names the
// store and says whether reading or writing failed, where SQLite's own text
// names no file.
class StoreConnection final : public dbaccess::StructuredSQLConnection {
 public:
  StoreConnection(Conn inner, std::string path) : inner_(std::move(inner)), path_(std::move(path)) {}
  void Free(const Context& ctx) override { inner_->Free(ctx); }
  kv::Result<dbaccess::ActivityCountResult> ExecuteSQL(const Context& ctx, std::string_view sql,
                                                       const sql::Args& args) override {
    auto r = inner_->ExecuteSQL(ctx, sql, args);
    if (!r.ok() && IsStoreFileError(r.error())) return StoreError(r.error(), "write", path_);
    return r;
  }
  std::string GetDatabaseType() override { return inner_->GetDatabaseType(); }
  kv::Result<std::pair<std::vector<dbaccess::ColumnMetadata>, std::vector<dbaccess::ColumnMetadata>>> GetSQLMetadata(
      const Context& ctx, std::string_view sql, const sql::Args& args) override {
    return inner_->GetSQLMetadata(ctx, sql, args);
  }
  std::string GetVersion() override { return inner_->GetVersion(); }
  kv::Result<dbaccess::MappedQueryResult> RunMappedQuery(const Context& ctx, std::string_view sql,
                                                         const sql::Args& args) override {
    return inner_->RunMappedQuery(ctx, sql, args);
  }
  Error RunStructuredQuery(const Context& ctx, std::string_view sql, dbaccess::RecordSink& kind,
                           const sql::Args& args) override {
    Error e = inner_->RunStructuredQuery(ctx, sql, kind, args);
    if (e && IsStoreFileError(e)) return StoreError(e, "read", path_);
    return e;
  }

 private:
  Conn inner_;
  std::string path_;
};

// The default store connection: one access object and one structured
// connection for the life of the process, or until the file it was opened
// on is removed (then the next use makes the store anew at its path).
struct ServiceDB {
  std::mutex mu;
  std::shared_ptr<dbaccess::DatabaseAccess> access;
  Conn conn;
  std::string path;
  ino_t inode = 0;
  dev_t device = 0;
  bool closed = false;
};
ServiceDB& S() {
  static auto* s = new ServiceDB();
  return *s;
}

}  // namespace

bool Register(const std::string& name, GetInstanceFn fn) {
  Table()[name] = std::move(fn);
  return true;
}

void SetServiceConnectionProvider(ServiceConnectionFn fn) {
  std::lock_guard l(P().mu);
  P().service = std::move(fn);
}

void SetMetaConnectionProvider(MetaConnectionFn fn) {
  std::lock_guard l(P().mu);
  P().meta = std::move(fn);
}

namespace {
void DropServiceDB(ServiceDB& s) {
  if (s.conn) s.conn->Free(Context::Background());
  if (s.access) s.access->Close(Context::Background());
  s.conn.reset();
  s.access.reset();
}

// True when the file the store was opened on is no longer at its path: an
// open SQLite file that was removed refuses every write, and nothing would
// ever bring it back.
bool StoreFileGone(const ServiceDB& s) {
  struct stat st {};
  if (::stat(s.path.c_str(), &st) != 0) return errno == ENOENT;
  return st.st_ino != s.inode || st.st_dev != s.device;
}
}  // namespace

kv::Result<Conn> DefaultServiceConnection(const Context& ctx) {
  std::lock_guard l(S().mu);
  ServiceDB& s = S();
  if (s.closed) return Error("The kernel's store is closed");
  if (s.conn && !StoreFileGone(s)) return s.conn;
  const std::string path = config::GetString("dbpath");
  if (s.conn) {
    log::Warnf("The kernel's store {} was removed; making a new one", s.path);
    DropServiceDB(s);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (Error e = platform::MkdirAllOwnerOnly(std::filesystem::path(path).parent_path().string()))
        return e.Wrapf("Unable to write the kernel's store {}", path);
      if (Error e = embeddeddb::InitializeAt(path)) return e.Wrapf("Unable to write the kernel's store {}", path);
    }
  }
  dbaccess::ConnectionSpecification spec;
  spec.Vendor = "sqlite";
  spec.DBAddress = path;
  // The store stays open for the process: it is opened and held with a
  // context that never ends, or the caller's deadline would close it later.
  auto access = dbaccess::NewDatabaseAccess(Context::Background(), "placeholder", spec);
  if (!access.ok()) return access.error().Wrapf("Unable to read the kernel's store {}", path);
  auto conn = (*access)->GetStructuredSQLConnection(Context::Background());
  if (!conn.ok()) {
    (*access)->Close(ctx);
    return conn.error().Wrapf("Unable to read the kernel's store {}", path);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.inode = st.st_ino;
    s.device = st.st_dev;
  }
  s.path = path;
  s.access = *access;
  s.conn = std::make_shared<StoreConnection>(*conn, path);
  return s.conn;
}

void ResetDefaultServiceConnection() {
  std::lock_guard l(S().mu);
  DropServiceDB(S());
}

void CloseDefaultServiceConnection() {
  std::lock_guard l(S().mu);
  S().closed = true;
  DropServiceDB(S());
}

kv::Result<std::any> Factory::GetDAO(const std::string& profileName, const Context& ctx,
                                     const std::string& daoName) const {
  auto it = Table().find(daoName);
  if (it == Table().end()) return Error::Format("No DAO registered for '{}'", daoName);
  ServiceConnectionFn service;
  MetaConnectionFn meta;
  {
    std::lock_guard l(P().mu);
    service = P().service;
    meta = P().meta;
  }
  kv::Result<Conn> conn = Error();
  if (profileName == "Service") {
    conn = service ? service(ctx) : DefaultServiceConnection(ctx);
  } else if (meta) {
    conn = meta(ctx, profileName);
  } else {
    conn = Error("Profile=" + profileName + " does not exist");
  }
  if (!conn.ok()) return conn.error();
  return it->second(*conn);
}

}  // namespace kv::dao::factory
