// The structured connection over the Korvelin database: the kernel's own
// catalog and store queries, read past the fake row that describes each
// statement. Queries run on the structured pool (any session); ExecuteSQL
// runs on the connection's dedicated session.
#include "services/dbaccess/korvelin_access.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {

namespace {

// The dedicated session, shared with the connection's watcher.
struct Session {
  std::mutex mu;
  std::unique_ptr<sql::Conn> conn;
  std::function<void()> cancel;  // set by no caller today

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

Error ScanFailure(const Error& e) {
  Error m = ProcessKorvelinError(e);
  if (m.Text() == e.Text()) m = NewStructScanError(e);
  return m.Wrap("Unable to scan result set row");
}

// Closes the rows on every way out.
struct RowsCloser {
  sql::Rows& rows;
  ~RowsCloser() { rows.Close(); }
};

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

class KorvelinStructuredSQLConnection final : public StructuredSQLConnection {
 public:
  KorvelinStructuredSQLConnection(const Context& ctx, std::shared_ptr<KorvelinDbAccess> db,
                                  std::unique_ptr<sql::Conn> conn)
      : ctx_(ctx), db_(std::move(db)), session_(std::make_shared<Session>()) {
    session_->conn = std::move(conn);
    auto s = session_;
    watcher_ = std::make_unique<ContextWatcher>(ctx_, [s] { s->Free(); });
  }
  ~KorvelinStructuredSQLConnection() override {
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
  std::string GetDatabaseType() override { return db_->DatabaseType(); }
  std::string GetVersion() override { return db_->Version(); }

  Error RunStructuredQuery(const Context& ctx, std::string_view sql, RecordSink& kind,
                           const sql::Args& args) override {
    auto rows = Query(ctx, sql, args, "Unable to run structured query");
    if (!rows.ok()) return rows.error();
    sql::Rows& r = **rows;
    RowsCloser closer{r};
    if (sql.size() > 4 && sql.substr(0, 5) == "call ") return CallResults(r, kind);
    auto fake = ProcessFakeResultSet(r);
    if (!fake.ok()) return fake.error().Wrap("Unable to process result set");
    auto more = r.NextResultSet();
    if (!more.ok()) return ProcessKorvelinError(more.error()).Wrap("Unable to access next result set");
    if (!*more) return {};
    return ScanInto(r, kind);
  }

  kv::Result<MappedQueryResult> RunMappedQuery(const Context& ctx, std::string_view sql,
                                               const sql::Args& args) override {
    auto rows = Query(ctx, sql, args, "Unable to run structured query");
    if (!rows.ok()) return rows.error();
    sql::Rows& r = **rows;
    RowsCloser closer{r};
    auto fake = ProcessFakeResultSet(r);
    if (!fake.ok()) return fake.error().Wrap("Unable to process result set");
    MappedQueryResult out;
    out.rows.reserve(static_cast<size_t>(std::min<uint64_t>(fake->ActivityCount, 1 << 16)));
    auto more = r.NextResultSet();
    if (!more.ok()) return ProcessKorvelinError(more.error()).Wrap("Unable to access next result set");
    if (!*more) return out;
    auto names = r.Columns();
    auto types = r.ColumnTypeNames();
    if (types.size() != names.size()) return Error("column types do not match the columns").Wrap("Unable to get column types");
    std::vector<bool> hexColumn(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      out.columns.push_back({{"name", names[i]}, {"type", types[i]}});
      hexColumn[i] = types[i] == "BLOB" || types[i] == "BYTE" || types[i] == "VARBYTE" || types[i] == "LONG VARBYTE";
    }
    for (;;) {
      auto next = r.Next();
      if (!next.ok()) return ScanFailure(next.error());
      if (!*next) break;
      const auto& row = r.Row();
      sql::RowMap m;
      for (size_t i = 0; i < row.size() && i < names.size(); ++i) {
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
    {
      std::lock_guard l(session_->mu);
      if (!session_->conn) r = sql::ErrConnDone();
      else r = session_->conn->Exec(ctx, sql, args);
    }
    if (!r.ok()) return ProcessKorvelinError(r.error()).Wrap("Unable to Execute SQL");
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
    std::string request = "{fn korvelin_rpo(S)} " + std::string(sql) + ";";
    log::Debugf("GetSQLMetadata, sql = '{}'\n", request);
    auto rows = Query(ctx, request, args, "Unable to run SQL query");
    if (!rows.ok()) return rows.error();
    RowsCloser closer{**rows};
    auto fake = ProcessFakeResultSet(**rows);
    if (!fake.ok()) return fake.error().Wrap("Unable to process result set");
    auto cols = GetColumnMetadata(GetResultMetadata(fake->ColumnMetadata));
    if (!cols.ok()) return ProcessKorvelinError(cols.error()).Wrap("Unable to get column metadata");
    auto params = GetColumnMetadata(GetResultMetadata(fake->ParameterMetadata));
    if (!params.ok()) return ProcessKorvelinError(params.error()).Wrap("Unable to get parameter metadata");
    return std::pair{std::move(*cols), std::move(*params)};
  }

 private:
  kv::Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view sql, const sql::Args& args,
                                               const char* wrap) {
    auto pool = db_->Database();
    if (!pool) return ErrConnectionClosed().Wrap(wrap);
    auto rows = pool->Query(ctx, sql, args);
    if (!rows.ok()) return ProcessKorvelinError(rows.error()).Wrap(wrap);
    return rows;
  }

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
  std::unique_ptr<ContextWatcher> watcher_;
};

}  // namespace

kv::Result<std::shared_ptr<StructuredSQLConnection>> NewKorvelinStructuredSQLConnection(
    const Context& ctx, std::shared_ptr<KorvelinDbAccess> access) {
  auto c = access->GetKVConnection(ctx);
  if (!c.ok()) return c.error();
  return std::shared_ptr<StructuredSQLConnection>(
      std::make_shared<KorvelinStructuredSQLConnection>(ctx, std::move(access), std::move(c).value()));
}

}  // namespace kv::dbaccess
