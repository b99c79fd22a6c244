// Access to the embedded SQLite store: structured connections only. Queries
// run on the pool (any session); ExecuteSQL runs on the connection's own
// session. SQLite's "cannot open" becomes ErrConnectionFailure; every other
// library error passes unchanged.
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/dbaccess/base_access.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {

// Serves an embedded SQLite database through a pool and one reserved session per structured
// connection. NewSQLiteDbAccess opens and pings the pool; GetStructuredSQLConnection then reserves
// a session, which the connection keeps in a holder shared with its context watcher. The watcher's
// callback, Free and the destructor can each end that session: whichever moves it out of the
// holder under the lock closes it, and the others find null. Errors from the library go through
// the mapping here before they are wrapped.
Error ProcessSQLiteError(const Error& err) {
  if (!err.ok() && sql::sqlitedriver::PrimaryCode(err) == 14) return ErrConnectionFailure();
  return err;
}

namespace {

// The dedicated session, shared with the connection's watcher.
struct SessionHolder {
  std::mutex mu;
  std::unique_ptr<sql::Conn> conn;
  std::function<void()> cancel;  // set by no caller today

  // Close runs after the lock is released, so a slow close blocks nobody waiting for it. Calling
  // this again is harmless to the session, as conn is null by then, and a failed close is only
  // logged.
  void Free() {
    std::unique_ptr<sql::Conn> c;
    std::function<void()> cancelFn;
    {
      std::lock_guard l(mu);
      c = std::move(conn);
      cancelFn = cancel;
    }
    if (cancelFn) cancelFn();
    if (c)
      if (Error e = c->Close(); !e.ok()) log::Errorf("{}", e);
  }
};

class SQLiteStructuredSQLConnection : public StructuredSQLConnection {
 public:
  SQLiteStructuredSQLConnection(const Context& ctx, std::shared_ptr<sql::DB> db, std::unique_ptr<sql::Conn> conn)
      : ctx_(ctx), db_(std::move(db)), session_(std::make_shared<SessionHolder>()) {
    session_->conn = std::move(conn);
    // The callback captures the holder and not this, so it never reaches into a destroyed
    // connection.
    auto s = session_;
    watcher_ = std::make_unique<ContextWatcher>(ctx_, [s] { s->Free(); });
  }
  ~SQLiteStructuredSQLConnection() override {
    // The watcher is stopped before the session is taken. If its callback or Free came first, c
    // stays null and nothing is closed twice.
    watcher_->Stop();
    std::unique_ptr<sql::Conn> c;
    {
      std::lock_guard l(session_->mu);
      c = std::move(session_->conn);
    }
    if (c)
      if (Error e = c->Close(); !e.ok()) log::Errorf("Connection Finalizer failed {}", e);
  }

  void Free(const Context&) override { session_->Free(); }

  kv::Result<ActivityCountResult> ExecuteSQL(const Context& ctx, std::string_view sql,
                                             const sql::Args& args) override {
    kv::Result<sql::ExecResult> r = Error();
    {
      // Held through the whole Exec: statements on this session run one at a time, and Free or the
      // destructor waits for the current one before taking the session.
      std::lock_guard l(session_->mu);
      // After Free there is no session, and the call reports ErrConnDone.
      if (!session_->conn) r = sql::ErrConnDone();
      else r = session_->conn->Exec(ctx, sql, args);
    }
    if (!r.ok()) return ProcessSQLiteError(r.error()).Wrap("Unable to execute SQL");
    ActivityCountResult out;
    out.Count = static_cast<uint64_t>(r->rowsAffected);
    out.LastInsertId = static_cast<uint64_t>(r->lastInsertId);
    return out;
  }

  std::string GetDatabaseType() override { return ""; }
  std::string GetVersion() override { return ""; }

  kv::Result<std::pair<std::vector<ColumnMetadata>, std::vector<ColumnMetadata>>> GetSQLMetadata(
      const Context&, std::string_view, const sql::Args&) override {
    return std::pair<std::vector<ColumnMetadata>, std::vector<ColumnMetadata>>{};
  }

  kv::Result<MappedQueryResult> RunMappedQuery(const Context&, std::string_view, const sql::Args&) override {
    return MappedQueryResult{};
  }

  // Uses the pool and never session_, so it neither waits for a running ExecuteSQL's lock nor ends
  // with Free. The sink is bound to the columns once before the first row, even when no row
  // follows.
  Error RunStructuredQuery(const Context& ctx, std::string_view sql, RecordSink& kind,
                           const sql::Args& args) override {
    auto rows = db_->Query(ctx, sql, args);
    if (!rows.ok()) return ProcessSQLiteError(rows.error());
    // A connection failure must stay recognisable to callers, so it is kept as mapped; any other
    // error of Bind, Next or Add becomes a struct scan error built from the original.
    auto scanError = [](const Error& e) {
      Error m = ProcessSQLiteError(e);
      if (!m.Is(ErrConnectionFailure())) m = NewStructScanError(e);
      return m.Wrap("Unable to scan result set row");
    };
    if (Error e = kind.Bind((*rows)->Columns()); !e.ok()) return scanError(e);
    for (;;) {
      auto more = (*rows)->Next();
      if (!more.ok()) return scanError(more.error());
      if (!*more) break;
      // The first failure ends the query; rows already added are not taken back from the sink.
      if (Error e = kind.Add((*rows)->Row()); !e.ok()) return scanError(e);
    }
    return {};
  }

 private:
  Context ctx_;
  std::shared_ptr<sql::DB> db_;
  std::shared_ptr<SessionHolder> session_;
  std::unique_ptr<ContextWatcher> watcher_;
};

class SQLiteDbAccess : public BaseDbAccess {
 public:
  SQLiteDbAccess(const Context& ctx, int maxConnections, std::shared_ptr<sql::DB> db)
      : BaseDbAccess(ctx, maxConnections) {
    pools_->database = std::move(db);
  }
  void Start() { StartWatcher(); }

  // The same ctx serves the reservation and then the connection's watcher, so it has to last as
  // long as the connection, not just this call.
  kv::Result<std::shared_ptr<StructuredSQLConnection>> GetStructuredSQLConnection(const Context& ctx) override {
    auto db = Database();
    if (!db) return ErrConnectionClosed();
    auto c = ReserveSession(ctx, *db, maxConnections_, ProcessSQLiteError, "Unable to create database connection");
    if (!c.ok()) return c.error();
    return std::shared_ptr<StructuredSQLConnection>(
        std::make_shared<SQLiteStructuredSQLConnection>(ctx, db, std::move(c).value()));
  }
};

}  // namespace

kv::Result<std::shared_ptr<DatabaseAccess>> NewSQLiteDbAccess(const Context& ctx, const ConnectionSpecification& spec) {
  sql::sqlitedriver::Register();
  auto db = sql::DB::Open(sql::sqlitedriver::kDriverName, spec.DBAddress);
  if (!db.ok()) return ProcessSQLiteError(db.error()).Wrap("Unable to open embedded database");
  // Zero means unset and takes the default. The one resulting number limits both the pool and the
  // reservations made through ReserveSession.
  int max = spec.MaxConnections == 0 ? kDefaultMaxConnections : spec.MaxConnections;
  (*db)->SetMaxOpenConns(max);
  auto access = std::make_shared<SQLiteDbAccess>(ctx, max, *db);  // discarding it closes the pool
  // A failed ping returns before Start, so the watcher only runs for a database that has answered.
  if (Error e = (*db)->Ping(ctx); !e.ok()) return ProcessSQLiteError(e);
  access->Start();
  return std::shared_ptr<DatabaseAccess>(access);
}

}  // namespace kv::dbaccess
