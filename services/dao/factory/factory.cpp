#include "services/dao/factory/factory.h"

#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/platform.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "platform/thread.h"
#include "services/dao/factory/checkpoint_schedule.h"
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
  ProfileOfConnectionFn profileOf;
  PreferenceFn preference;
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
  // `onWrite` runs after each statement that wrote (the history's
  // connection counts its commits there).
  StoreConnection(Conn inner, std::string path, std::function<void()> onWrite = {})
      : inner_(std::move(inner)), path_(std::move(path)), onWrite_(std::move(onWrite)) {}
  void Free(const Context& ctx) override { inner_->Free(ctx); }
  kv::Result<dbaccess::ActivityCountResult> ExecuteSQL(const Context& ctx, std::string_view sql,
                                                       const sql::Args& args) override {
    auto r = inner_->ExecuteSQL(ctx, sql, args);
    if (!r.ok() && IsStoreFileError(r.error())) return StoreError(r.error(), "write", path_);
    if (r.ok() && onWrite_) onWrite_();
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
    if (!e.ok() && IsStoreFileError(e)) return StoreError(e, "read", path_);
    return e;
  }

 private:
  Conn inner_;
  std::string path_;
  std::function<void()> onWrite_;
};

// The default store connections: each one access object and one structured
// connection for the life of the process, or until the file it was opened
// on is removed (then the next use makes the store anew at its path).
//
// Two connections to the one file, as they need the disk differently.
// Profiles and preferences are written seldom, and a commit of theirs is on
// disk when it returns (SQLite's full sync). History entries are written
// several times per cell, the first before the cell's request leaves: their
// connection commits into the write-ahead log without waiting for the disk
// (normal sync). A commit is in the log, through the system's cache, when it
// returns, so a kernel killed at any point leaves its entries; only a power
// loss can take the last ones, never the file's consistency. Its log is
// written back to the file by a checkpoint off the cell's road (below), as
// a checkpoint syncs, and so does the next write after one.
struct ServiceDB {
  explicit ServiceDB(bool h) : history(h) {}
  const bool history;
  std::mutex mu;
  std::shared_ptr<dbaccess::DatabaseAccess> access;
  Conn conn;
  std::string path;
  ino_t inode = 0;
  dev_t device = 0;
  bool closed = false;
  bool sharedAccess = false;  // `access` is the service connection's
};
ServiceDB& S() {
  static auto* s = new ServiceDB(false);
  return *s;
}
ServiceDB& H() {
  static auto* s = new ServiceDB(true);
  return *s;
}

// The history's log is checkpointed on a thread of its own, over a
// connection of its own, so that neither the cell's next history write nor a
// profile read waits for its syncs. After the checkpoint it writes once
// itself: the first write into a log that starts over syncs the log's
// header, and that write must not be the next cell's entry. That write holds
// the log's write lock while it syncs, so the checkpoint runs when the store
// is quiet (CheckpointSchedule).
constexpr int kCheckpointEvery = 64;
constexpr int kCheckpointAnyway = 256;  // about 1 MB of log
constexpr std::chrono::milliseconds kCheckpointQuiet{100};
struct Checkpointer {
  std::mutex mu;
  std::condition_variable cv;
  CheckpointSchedule schedule{kCheckpointEvery, kCheckpointAnyway, kCheckpointQuiet};
  bool waiting = false;  // a thread waits to run the checkpoint, or runs it
  bool stopped = false;
};
Checkpointer& C() {
  static auto* c = new Checkpointer();
  return *c;
}

void CheckpointHistoryLog(const std::string& path) {
  sql::sqlitedriver::Register();
  auto db = sql::DB::Open(sql::sqlitedriver::kDriverName, path);
  if (!db.ok()) {
    log::Warnf("Unable to checkpoint the kernel's store {}: {}", path, db.error());
    return;
  }
  const Context bg = Context::Background();
  (*db)->SetMaxOpenConns(1);
  if (auto r = (*db)->Exec(bg, "PRAGMA wal_checkpoint(PASSIVE)"); !r.ok()) {
    log::Warnf("Unable to checkpoint the kernel's store {}: {}", path, r.error());
  } else if (auto rows = (*db)->Query(bg, "PRAGMA user_version"); rows.ok()) {
    // Rewrites the header's user version with its own value: one page, the
    // write that starts the log over.
    std::optional<int64_t> version;
    if (auto more = (*rows)->Next(); more.ok() && *more && !(*rows)->Row().empty())
      if (const auto* v = std::get_if<int64_t>(&(*rows)->Row()[0])) version = *v;
    rows->reset();
    if (version) (void)(*db)->Exec(bg, "PRAGMA user_version = " + std::to_string(*version));
  }
  (*db)->Close();
}

void HistoryCommitted(const std::string& path) {
  Checkpointer& c = C();
  std::lock_guard l(c.mu);
  if (c.schedule.Committed(CheckpointSchedule::Clock::now())) c.cv.notify_all();
  if (c.stopped || c.waiting || !c.schedule.Pending()) return;
  c.waiting = true;
  platform::StartThread([path] {
    Checkpointer& c = C();
    std::unique_lock l(c.mu);
    // Each commit moves the time it runs at: read again after every wait.
    while (!c.stopped && CheckpointSchedule::Clock::now() < c.schedule.RunsAt())
      c.cv.wait_until(l, c.schedule.RunsAt());
    if (!c.stopped) {
      c.schedule.Started();
      l.unlock();
      CheckpointHistoryLog(path);
      l.lock();
    }
    c.waiting = false;
  }).detach();
}

// The history connection's settings; a store that cannot take the
// write-ahead log keeps full sync, as normal sync is safe only with it.
// (The mode is asked on the connection's own session: a descriptor of the
// file opened and closed beside SQLite would drop the process's locks on
// it, and another process could then take the log for its own and remove
// it.)
void UseNormalSync(dbaccess::StructuredSQLConnection& conn, const std::string& path) {
  const Context bg = Context::Background();
  if (auto r = conn.ExecuteSQL(bg, "PRAGMA journal_mode=WAL", {}); !r.ok()) {
    log::Warnf("The kernel's store {} has no write-ahead log: its history keeps full sync", path);
    return;
  }
  if (auto r = conn.ExecuteSQL(bg, "PRAGMA synchronous=NORMAL", {}); !r.ok()) return;
  (void)conn.ExecuteSQL(bg, "PRAGMA wal_autocheckpoint=0", {});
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

void SetProfileOfConnectionProvider(ProfileOfConnectionFn fn) {
  std::lock_guard l(P().mu);
  P().profileOf = std::move(fn);
}

void SetPreferenceProvider(PreferenceFn fn) {
  std::lock_guard l(P().mu);
  P().preference = std::move(fn);
}

kv::Result<std::string> ProfileOfConnection(const dbaccess::StructuredSQLConnection* conn) {
  ProfileOfConnectionFn profileOf;
  {
    std::lock_guard l(P().mu);
    profileOf = P().profileOf;
  }
  if (!profileOf) return Error("No profile found for connection");
  return profileOf(conn);
}

kv::Result<std::optional<std::string>> Preference(const Context& ctx, const std::string& key) {
  PreferenceFn preference;
  {
    std::lock_guard l(P().mu);
    preference = P().preference;
  }
  if (!preference) return std::optional<std::string>();
  return preference(ctx, key);
}

namespace {
void DropServiceDB(ServiceDB& s) {
  if (s.conn) s.conn->Free(Context::Background());
  if (s.access && !s.sharedAccess) s.access->Close(Context::Background());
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

namespace {
kv::Result<Conn> OpenStore(ServiceDB& s, const Context& ctx) {
  std::lock_guard l(s.mu);
  if (s.closed) return Error("The kernel's store is closed");
  if (s.conn && !StoreFileGone(s)) return s.conn;
  const std::string path = config::GetString("dbpath");
  if (s.conn) {
    log::Warnf("The kernel's store {} was removed; making a new one", s.path);
    DropServiceDB(s);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (Error e = platform::MkdirAllOwnerOnly(std::filesystem::path(path).parent_path().string()); !e.ok())
        return e.Wrapf("Unable to write the kernel's store {}", path);
      if (Error e = embeddeddb::InitializeAt(path); !e.ok())
        return e.Wrapf("Unable to write the kernel's store {}", path);
    }
  }
  dbaccess::ConnectionSpecification spec;
  spec.Vendor = "sqlite";
  spec.DBAddress = path;
  // The store stays open for the process: it is opened and held with a
  // context that never ends, or the caller's deadline would close it later.
  // The history's connection is a session of its own in the service
  // connection's pool when that is open on the same file: one open less at
  // start.
  kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>> access = Error();
  bool shared = false;
  if (s.history) {
    std::lock_guard service(S().mu);
    if (S().access && S().path == path && !StoreFileGone(S())) {
      access = S().access;
      shared = true;
    }
  }
  if (!shared) access = dbaccess::NewDatabaseAccess(Context::Background(), "placeholder", spec);
  if (!access.ok()) return access.error().Wrapf("Unable to read the kernel's store {}", path);
  auto conn = (*access)->GetStructuredSQLConnection(Context::Background());
  if (!conn.ok()) {
    if (!shared) (*access)->Close(ctx);
    return conn.error().Wrapf("Unable to read the kernel's store {}", path);
  }
  s.sharedAccess = shared;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.inode = st.st_ino;
    s.device = st.st_dev;
  }
  s.path = path;
  s.access = *access;
  if (s.history) {
    UseNormalSync(**conn, path);
    s.conn = std::make_shared<StoreConnection>(*conn, path, [path] { HistoryCommitted(path); });
  } else {
    s.conn = std::make_shared<StoreConnection>(*conn, path);
  }
  return s.conn;
}
}  // namespace

kv::Result<Conn> DefaultServiceConnection(const Context& ctx) { return OpenStore(S(), ctx); }

kv::Result<Conn> DefaultHistoryConnection(const Context& ctx) { return OpenStore(H(), ctx); }

void ResetDefaultServiceConnection() {
  for (ServiceDB* s : {&S(), &H()}) {
    std::lock_guard l(s->mu);
    DropServiceDB(*s);
  }
}

void CloseDefaultServiceConnection() {
  {
    std::lock_guard l(C().mu);
    C().stopped = true;
  }
  C().cv.notify_all();
  for (ServiceDB* s : {&S(), &H()}) {
    std::lock_guard l(s->mu);
    s->closed = true;
    DropServiceDB(*s);
  }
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
    conn = service                  ? service(ctx)
           : daoName == kHistoryDAO ? DefaultHistoryConnection(ctx)
                                    : DefaultServiceConnection(ctx);
  } else if (meta) {
    conn = meta(ctx, profileName);
  } else {
    conn = Error("Profile=" + profileName + " does not exist");
  }
  if (!conn.ok()) return conn.error();
  return it->second(*conn);
}

}  // namespace kv::dao::factory
