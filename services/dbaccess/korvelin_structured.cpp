// The structured connection over the Korvelin database: the kernel's own
// catalog and store queries, read past the fake row that describes each
// statement. Queries run on the structured pool (any session); ExecuteSQL
// runs on the connection's dedicated session. The connection is lost with
// its dedicated session (a failure ended it, an interrupt shut it down, or
// its peer has gone): its requests then fail at once, unsent, and the
// registry replaces it at the next reconnect. Every request is on the
// interrupt watch.
#include <atomic>
#include <optional>

#include "korvelinsql/logon/connection_ops.h"
#include "services/dbaccess/korvelin_access.h"
#include "services/dbaccess/request_watch.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {

namespace {

// Gives null for a missing session or one whose driver connection is of another type, such as a
// scripted one. Session::Lost checks for that null before it asks about the peer.
std::shared_ptr<korvelinsql::SocketBreaker> BreakerOf(sql::Conn* conn) {
  auto* d = conn ? dynamic_cast<korvelinsql::KorvelinDriverConn*>(conn->Raw()) : nullptr;
  return d ? d->Breaker() : nullptr;
}

// The dedicated session, shared with the connection's watcher.
struct Session {
  // Guards conn and cancel. ExecuteSQL holds it for the whole request, so Free waits for a running
  // execution to return.
  std::mutex mu;
  std::unique_ptr<sql::Conn> conn;
  std::function<void()> cancel;  // set by no caller today
  // Taken at the start, while no call is under way: Lost() is asked from
  // other tasks without mu.
  std::shared_ptr<korvelinsql::SocketBreaker> breaker;
  // Atomic because it is written and read without mu. Nothing here sets it back to false: a lost
  // session stays lost.
  std::atomic<bool> lost{false};

  // Once lost is set the peer is no longer asked. It must not take mu, because ExecuteSQL calls it
  // with mu already held and a std::mutex can't be locked twice by one thread.
  bool Lost() {
    if (!lost && breaker && breaker->PeerGone()) lost = true;
    return lost;
  }

  // Moves the session out under the lock and closes it after releasing it, so the close doesn't
  // block others waiting for mu. A second call finds conn empty and closes nothing; a failed close
  // is only logged.
  void Free() {
    std::unique_ptr<sql::Conn> c;
    std::function<void()> cancelFn;
    {
      std::lock_guard l(mu);
      c = std::move(conn);
      cancelFn = std::move(cancel);
    }
    if (cancelFn) cancelFn();
    if (c)
      if (Error e = c->Close(); !e.ok()) log::Errorf("{}", e);
  }
};

// If ProcessKorvelinError leaves the text unchanged, the error wasn't one it rewrites, so it is
// treated as a failure to fit the row into the record.
Error ScanFailure(const Error& e) {
  Error m = ProcessKorvelinError(e);
  if (m.Text() == e.Text()) m = NewStructScanError(e);
  return m.Wrap("Unable to scan result set row");
}

// One query on a session borrowed from the pool for it: the rows close, the
// request leaves the interrupt watch, then the session goes back.
struct Borrowed {
  std::unique_ptr<sql::Conn> conn;
  std::optional<WatchedRequest> watch;
  std::unique_ptr<sql::Rows> rows;
  Borrowed() = default;
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  // Each part is checked because Query can fail half way, for example with a session but no rows.
  // The errors of these closes are dropped, as a destructor has no way to return them.
  ~Borrowed() {
    if (rows) rows->Close();
    rows.reset();
    watch.reset();
    if (conn) (void)conn->Close();
  }
};

// Writes two lower-case digits for each byte, high half first: 0x1f gives "1f", and no bytes give
// an empty text.
std::string HexText(const sql::Bytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Catalog queries go through Query, which borrows a pool session for each one; ExecuteSQL uses the
// session held in session_. The loss of that one session also stops the pool queries.
class KorvelinStructuredSQLConnection final : public StructuredSQLConnection {
 public:
  KorvelinStructuredSQLConnection(const Context& ctx, std::shared_ptr<KorvelinDbAccess> db,
                                  std::unique_ptr<sql::Conn> conn)
      : ctx_(ctx), db_(std::move(db)), session_(std::make_shared<Session>()) {
    session_->conn = std::move(conn);
    // Has to be done before the watcher starts, since from then on its callback may move conn away
    // on another thread.
    session_->breaker = BreakerOf(session_->conn.get());
    // The callback holds its own reference, so the Session stays alive while the watcher may still
    // call Free, and the callback never touches this object.
    auto s = session_;
    watcher_ = std::make_unique<ContextWatcher>(ctx_, [s] { s->Free(); });
  }
  ~KorvelinStructuredSQLConnection() override {
    // The watcher is stopped first, then the session is taken under mu. If Free has already run,
    // conn is empty and nothing is closed twice.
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
  bool Lost() override { return session_->Lost(); }
  std::string GetDatabaseType() override { return db_->DatabaseType(); }
  std::string GetVersion() override { return db_->Version(); }

  Error RunStructuredQuery(const Context& ctx, std::string_view sql, RecordSink& kind,
                           const sql::Args& args) override {
    auto q = Query(ctx, sql, args, "Unable to run structured query");
    if (!q.ok()) return q.error();
    sql::Rows& r = *(*q)->rows;
    // Matches exactly the five characters "call ", in lower case: "call p(1)" goes to CallResults,
    // "CALL p(1)" takes the ordinary path. A call skips ProcessFakeResultSet because CallResults
    // counts the sets from the very first one.
    if (sql.size() > 4 && sql.substr(0, 5) == "call ") return Ended(CallResults(r, kind), **q);
    auto fake = ProcessFakeResultSet(r);
    if (!fake.ok()) return Ended(fake.error().Wrap("Unable to process result set"), **q);
    auto more = r.NextResultSet();
    if (!more.ok()) return Ended(ProcessKorvelinError(more.error()).Wrap("Unable to access next result set"), **q);
    // A statement without a set of its own is a success with no records; kind is never bound in
    // that case.
    if (!*more) return {};
    return Ended(ScanInto(r, kind), **q);
  }

  kv::Result<MappedQueryResult> RunMappedQuery(const Context& ctx, std::string_view sql,
                                               const sql::Args& args) override {
    auto q = Query(ctx, sql, args, "Unable to run structured query");
    if (!q.ok()) return q.error();
    sql::Rows& r = *(*q)->rows;
    auto fake = ProcessFakeResultSet(r);
    if (!fake.ok()) return Ended(fake.error().Wrap("Unable to process result set"), **q);
    MappedQueryResult out;
    // The activity count is only a hint for the first allocation and is capped at 65536 rows: a
    // count of 1000000 reserves 65536, and the vector grows from there as rows arrive.
    out.rows.reserve(static_cast<size_t>(std::min<uint64_t>(fake->ActivityCount, 1 << 16)));
    auto more = r.NextResultSet();
    if (!more.ok()) return Ended(ProcessKorvelinError(more.error()).Wrap("Unable to access next result set"), **q);
    if (!*more) return out;
    auto names = r.Columns();
    auto types = r.ColumnTypeNames();
    if (types.size() != names.size()) return Error("column types do not match the columns").Wrap("Unable to get column types");
    std::vector<bool> hexColumn(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      out.columns.push_back({{"name", names[i]}, {"type", types[i]}});
      // Decided once for each column by its type name, so the row loop needs no text comparisons.
      hexColumn[i] = types[i] == "BLOB" || types[i] == "BYTE" || types[i] == "VARBYTE" || types[i] == "LONG VARBYTE";
    }
    for (;;) {
      auto next = r.Next();
      if (!next.ok()) return Ended(ScanFailure(next.error()), **q);
      if (!*next) break;
      const auto& row = r.Row();
      // Keyed by column name, so when two columns share a name the later value replaces the
      // earlier one, although out.columns lists both.
      sql::RowMap m;
      for (size_t i = 0; i < row.size() && i < names.size(); ++i) {
        // Only real byte values become hex text. Another kind of value in such a column, a null
        // for instance, falls through and is stored as it came.
        if (hexColumn[i])
          if (auto* b = std::get_if<sql::Bytes>(&row[i])) {
            m[names[i]] = HexText(*b);
            continue;
          }
        m[names[i]] = row[i];
      }
      out.rows.push_back(std::move(m));
    }
    return out;
  }

  kv::Result<ActivityCountResult> ExecuteSQL(const Context& ctx, std::string_view sql,
                                             const sql::Args& args) override {
    kv::Result<sql::ExecResult> r = Error();
    // Declared outside the locked block so that the request stays on the watch, and Interrupted
    // can still be read, after mu is released. It stays empty when the request was never sent.
    std::optional<WatchedRequest> watch;
    {
      std::lock_guard l(session_->mu);
      // conn is empty once Free has run, so an execution after that fails without reaching the
      // driver.
      if (!session_->conn) {
        r = sql::ErrConnDone();
      } else if (session_->Lost()) {
        r = ErrLostNotRun();
      } else {
        // The callback only sets the atomic flag and must not take mu, which this thread holds
        // until Exec returns. The plain pointer holds because the watch is gone before this call
        // returns, and session_ outlives the call.
        watch.emplace(session_->breaker, [s = session_.get()] { s->lost = true; });
        r = session_->conn->Exec(ctx, sql, args);
        // Two signs of a dead session: the error reads as a lost connection, or the driver no
        // longer calls the session valid, whatever the error said. An ordinary SQL error leaves
        // the session in use.
        if (!r.ok() && (ProcessKorvelinError(r.error()).Is(ErrConnectionLost()) || !session_->conn->Raw()->IsValid()))
          session_->lost = true;
      }
    }
    if (!r.ok()) {
      // Asked first, because the driver's error after an interrupt is just a result of it; the
      // caller should see a cancelled request.
      if (watch && watch->Interrupted()) return ErrRequestCanceled().Wrap("Unable to Execute SQL");
      return ProcessKorvelinError(r.error()).Wrap("Unable to Execute SQL");
    }
    ActivityCountResult out;
    out.Count = static_cast<uint64_t>(r->rowsAffected);
    // The driver keeps no last insert id; the generic layer reports 0 and
    // this line says so, as every successful execution does.
    log::Errorf("{}", Error("LastInsertId is not implemented").Wrap("Unable to get last insert id"));
    out.LastInsertId = 0;
    return out;
  }

  kv::Result<std::pair<std::vector<ColumnMetadata>, std::vector<ColumnMetadata>>> GetSQLMetadata(
      const Context& ctx, std::string_view sql, const sql::Args& args) override {
    // "SELECT a FROM t" is sent as "{fn korvelin_rpo(S)} SELECT a FROM t;". Both kinds of metadata
    // are read from the fake row, so the method never moves on to a second result set.
    std::string request = "{fn korvelin_rpo(S)} " + std::string(sql) + ";";
    log::Debugf("GetSQLMetadata, sql = '{}'\n", request);
    auto q = Query(ctx, request, args, "Unable to run SQL query");
    if (!q.ok()) return q.error();
    auto fake = ProcessFakeResultSet(*(*q)->rows);
    if (!fake.ok()) return Ended(fake.error().Wrap("Unable to process result set"), **q);
    auto cols = GetColumnMetadata(GetResultMetadata(fake->ColumnMetadata));
    if (!cols.ok()) return ProcessKorvelinError(cols.error()).Wrap("Unable to get column metadata");
    auto params = GetColumnMetadata(GetResultMetadata(fake->ParameterMetadata));
    if (!params.ok()) return ProcessKorvelinError(params.error()).Wrap("Unable to get parameter metadata");
    return std::pair{std::move(*cols), std::move(*params)};
  }

 private:
  // Checks the pool and the dedicated session before borrowing, so a closed or lost connection
  // costs no new session. On failure q goes out of scope and gives back whatever was already
  // borrowed.
  kv::Result<std::unique_ptr<Borrowed>> Query(const Context& ctx, std::string_view sql, const sql::Args& args,
                                              const char* wrap) {
    auto pool = db_->Database();
    if (!pool) return ErrConnectionClosed().Wrap(wrap);
    if (session_->Lost()) return ErrLostNotRun().Wrap(wrap);
    auto q = std::make_unique<Borrowed>();
    auto conn = pool->Connect(ctx);
    if (!conn.ok()) return ProcessKorvelinError(conn.error()).Wrap(wrap);
    q->conn = std::move(*conn);
    // On the watch before the query is sent, so an interrupt can reach it while it runs. There is
    // no callback: losing a borrowed session doesn't mark this connection as lost.
    q->watch.emplace(BreakerOf(q->conn.get()), nullptr);
    auto rows = q->conn->Query(ctx, sql, args);
    if (!rows.ok()) return Ended(ProcessKorvelinError(rows.error()).Wrap(wrap), *q);
    q->rows = std::move(*rows);
    return q;
  }

  // A failure of a query: one the interrupt ended reads as cancelled.
  static Error Ended(Error e, const Borrowed& q) {
    if (!e.ok() && q.watch && q.watch->Interrupted()) {
      log::Infof("{}", e.Wrap("The interrupted catalog query ended"));
      return ErrRequestCanceled();
    }
    return e;
  }

  // Binds the columns once, even when no row follows, then adds the rows in order and stops at the
  // first failure. Failures of the sink read as scan errors, failures of the cursor as access
  // errors.
  static Error ScanInto(sql::Rows& r, RecordSink& kind) {
    if (Error e = kind.Bind(r.Columns()); !e.ok()) return ScanFailure(e);
    for (;;) {
      auto next = r.Next();
      if (!next.ok()) return ProcessKorvelinError(next.error()).Wrap("Unable to access next result set");
      if (!*next) return {};
      if (Error e = kind.Add(r.Row()); !e.ok()) return ScanFailure(e);
    }
  }

  // A procedure call: the records come from its fourth result set; the rows
  // of every other result set are dropped.
  static Error CallResults(sql::Rows& r, RecordSink& kind) {
    // n counts result sets from 1. Sets after the fourth are still read to their end, so a late
    // failure in the procedure is reported even though the records are complete. With fewer than
    // four sets the call succeeds and kind is never bound.
    for (int n = 1;; ++n) {
      if (n == 4) {
        if (Error e = ScanInto(r, kind); !e.ok()) return e;
      } else {
        for (;;) {
          auto next = r.Next();
          if (!next.ok()) return ProcessKorvelinError(next.error()).Wrap("Unable to access next result set");
          if (!*next) break;
        }
      }
      auto more = r.NextResultSet();
      if (!more.ok()) return ProcessKorvelinError(more.error()).Wrap("Unable to access next result set");
      if (!*more) return {};
    }
  }

  Context ctx_;
  std::shared_ptr<KorvelinDbAccess> db_;
  std::shared_ptr<Session> session_;
  // Declared last, so it is destroyed before the session and the access object.
  std::unique_ptr<ContextWatcher> watcher_;
};

}  // namespace

// The session is obtained before access is moved into the new object. If that fails, the error is
// returned as it is and nothing has been built.
kv::Result<std::shared_ptr<StructuredSQLConnection>> NewKorvelinStructuredSQLConnection(
    const Context& ctx, std::shared_ptr<KorvelinDbAccess> access) {
  auto c = access->GetKVConnection(ctx);
  if (!c.ok()) return c.error();
  return std::shared_ptr<StructuredSQLConnection>(
      std::make_shared<KorvelinStructuredSQLConnection>(ctx, std::move(access), std::move(c).value()));
}

}  // namespace kv::dbaccess
