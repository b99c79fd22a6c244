// The ad-hoc connection: user SQL as a pull stream of Result records, batch
// loads and transaction control, all on one dedicated session.
//
// Locking: `mu` guards the connection's state and every use of its rows and
// session, so CloseRows from another task never meets a driver call under
// way. Chunk reads and CloseRows also hold the process-wide chunk-fetch lock,
// always taken before `mu`. A skip drains on its own task, row by row under
// `mu`; the next GetNextResult waits until the drain has ended.
//
// A session that failed (lost, torn, untrusted) is lost for good: every
// later request fails at once with ErrLostNotRun, without being sent, and
// the registry replaces the connection at the next reconnect. Requests other
// than a cell's SQL run (RunSQLAsCsv) are on the interrupt watch.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/ranges.h>

#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/statements/export_files.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/statements/typed_rows.h"
#include "platform/thread.h"
#include "services/dbaccess/file_escapes.h"
#include "services/dbaccess/korvelin_access.h"
#include "services/dbaccess/request_watch.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::dbaccess {

namespace {

namespace fs = std::filesystem;

std::mutex& ChunkFetchLock() {
  static std::mutex m;
  return m;
}

// A request that may end its transaction itself (a word of it is COMMIT or
// ET) may have taken effect even where a loss rolls back what the session
// left open.
bool MayCommitItself(std::string_view sql) {
  const std::string upper = ToUpper(std::string(sql));
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; };
  for (size_t at = 0; at < upper.size();) {
    while (at < upper.size() && !word(upper[at])) ++at;
    size_t end = at;
    while (end < upper.size() && word(upper[end])) ++end;
    const std::string_view w(upper.data() + at, end - at);
    if (w == "COMMIT" || w == "ET") return true;
    at = end;
  }
  return false;
}

class AdHocState : public std::enable_shared_from_this<AdHocState> {
 public:
  AdHocState(Context ctx, std::shared_ptr<KorvelinDbAccess> db, std::unique_ptr<sql::Conn> conn)
      : ctx_(std::move(ctx)), db_(std::move(db)), conn_(std::move(conn)) {
    cancel_ = [c = ctx_] { c.Cancel(); };
    // Taken now, while no call is under way: Abort must reach the socket
    // while another task waits on it holding mu_.
    driver_ = conn_ ? dynamic_cast<korvelinsql::KorvelinDriverConn*>(conn_->Raw()) : nullptr;
    if (driver_) breaker_ = driver_->Breaker();
    // A session keeps its transport for life: read while no call is under way.
    if (driver_) security_ = driver_->SessionSecurity();
  }
  ~AdHocState() {
    {
      std::lock_guard l(mu_);
      if (rows_) rows_->Close();
      rows_.reset();
    }
    JoinDrain();
    if (conn_)
      if (Error e = Release(*conn_); !e.ok()) log::Errorf("Connection Finalizer failed {}", e);
  }

  // Never takes mu_, which the waiting call holds.
  void Abort() {
    lost_ = true;
    if (breaker_) breaker_->Shutdown();
  }
  bool Lost() {
    if (!lost_ && breaker_ && breaker_->PeerGone()) lost_ = true;
    return lost_;
  }
  bool AbortRequest() { return breaker_ && breaker_->RequestAbort(); }
  void WithdrawAbortRequest() {
    if (breaker_) breaker_->WithdrawAbort();
  }

  kv::Result<ResultPtr> RunSQL(const Context& ctx, int chunkSize, std::string_view sql, const sql::Args& args,
                               bool csv) {
    // Files the text names are judged before anything else happens, so a
    // refused request sends nothing and leaves the connection as it was.
    EscapeScan scan = ScanFileEscapes(sql);
    if (Error e = CheckFileEscapes(scan); !e.ok()) return e.Wrap("Unable to run SQL query");
    const std::string exportPath = scan.nativeSQL ? std::string() : scan.exportPath;
    const timespec requestStart = CoarseNow();
    std::unique_lock l(mu_);
    EndRequest(l);
    chunksize_ = chunkSize;
    csv_ = csv;
    currentRowIndex_ = 0;
    processingResultSet_ = false;
    Context request = Context::WithCancel(ctx);
    cancel_ = [request] { request.Cancel(); };
    if (!conn_) {
      TakeCancel()();
      return ErrConnectionClosed().Wrap("Unable to run SQL query");
    }
    if (Lost()) {
      TakeCancel()();
      return ErrLostNotRun().Wrap("Unable to run SQL query");
    }
    // A cell's SQL run takes its interrupt through the query service.
    std::optional<WatchedRequest> watch;
    if (!csv) watch.emplace(breaker_, [this] { lost_ = true; });
    const uint64_t received = Received();
    // Under autocommit the driver commits the request once its first answer
    // has come, before RunSQL returns; without it the request stays in the
    // session's open transaction.
    uncommitted_ = driver_ && !driver_->Connection().m_bAutoCommit && !MayCommitItself(sql);
    auto rows = conn_->Query(request, sql, args);
    const std::vector<std::string> sent = TakeSentFiles();
    std::vector<std::string> exported;
    if (driver_) exported.swap(driver_->Connection().m_exportedFiles);
    if (!rows.ok()) {
      TakeCancel()();
      Error e = Failed(rows.error(), watch);
      if (e.Is(ErrConnectionLost())) e = LossKind(rows.error(), sql, received);
      if (!sent.empty()) e = e.Wrapf("Files sent to the database: {}", fmt::join(sent, ", "));
      return e.Wrap("Unable to run SQL query");
    }
    rows_ = std::move(rows).value();
    auto first = exportPath.empty() ? GetResult() : ExportedResult(exportPath, requestStart, exported);
    if (first.ok() && !sent.empty())
      if (auto* b = dynamic_cast<BaseResult*>(first->get())) b->SentFiles = sent;
    return first;
  }

  // The files the database elicited during the last request (mu_ held).
  std::vector<std::string> TakeSentFiles() {
    std::vector<std::string> sent;
    if (driver_) sent.swap(driver_->Connection().m_sentFiles);
    return sent;
  }

  kv::Result<ResultPtr> GetNextResult(const Context&) {
    std::unique_lock l(mu_);
    WaitForDrain(l);
    if (!rows_) return ErrNoResults().Wrap("Unable to get next result");
    if (processingResultSet_) {
      l.unlock();
      return GetNextChunk();
    }
    std::optional<WatchedRequest> watch;
    if (!csv_) watch.emplace(breaker_, [this] { lost_ = true; });
    auto more = rows_->NextResultSet();
    if (!more.ok()) return AfterAnswers(Failed(more.error(), watch));
    if (*more) return GetResult();
    Error e = rows_->Close();
    rows_.reset();
    if (!e.ok()) return ProcessKorvelinError(e).Wrap("Unable to close result set");
    return ResultPtr(std::make_shared<NoMoreResults>());
  }

  Error SkipRestOfResultSet() {
    std::unique_lock l(mu_);
    if (!processingResultSet_ || skipping_) {
      log::Errorf("{}", ErrSkipOutsideResultSet());
      return ErrSkipOutsideResultSet();
    }
    WaitForDrain(l);  // joins a drain thread that has already ended
    skipping_ = true;
    drain_ = platform::StartThread([this] { Drain(); });
    return {};
  }

  Error CloseRows() {
    std::lock_guard g(ChunkFetchLock());
    std::lock_guard l(mu_);
    if (!rows_) return {};
    Error e = rows_->Close();
    rows_.reset();
    if (!e.ok()) return Failed(e, std::nullopt).Wrap("Unable to close result set");
    return {};
  }

  void Free() {
    std::unique_ptr<sql::Conn> conn;
    {
      std::unique_lock l(mu_);
      if (rows_) rows_->Close();
      rows_.reset();
      WaitForDrain(l);
      if (cancel_) TakeCancel()();
      conn = std::move(conn_);
    }
    if (conn)
      if (Error e = Release(*conn); !e.ok()) log::Errorf("{}", e);
  }

  Error Session(const Context& ctx, const char* line, const char* request) {
    log::Debugf("{}", line);
    kv::Result<sql::ExecResult> r = Error();
    {
      std::lock_guard l(mu_);
      if (!conn_) {
        r = ErrConnectionClosed();
      } else if (Lost()) {
        r = ErrLostNotRun();
      } else {
        std::optional<WatchedRequest> watch(std::in_place, breaker_, [this] { lost_ = true; });
        r = conn_->Exec(ctx, request);
        if (!r.ok()) r = Failed(r.error(), watch, false);
      }
    }
    if (!r.ok()) {
      log::Errorf("{}", r.error());
      return r.error();
    }
    return {};
  }

  kv::Result<sql::ExecResult> RunBatch(std::string_view sql, std::shared_ptr<const korvelinsql::TypedRows> rows,
                                       std::string_view mode) {
    std::lock_guard l(mu_);
    if (cancel_) TakeCancel()();
    std::string request = mode.empty() ? std::string(sql) : "{fn korvelin_" + std::string(mode) + "_pourwell}" +
                                                                  std::string(sql);
    log::Debugf("Batch load sql: {}", request);
    kv::Result<sql::ExecResult> r = Error();
    if (!conn_) {
      r = ErrConnectionClosed();
    } else if (Lost()) {
      r = ErrLostNotRun();
    } else {
      // The rows go whole, as one argument the driver binds as a batch.
      sql::Args args(1);
      args[0] = std::shared_ptr<const sql::DriverValue>(std::move(rows));
      std::optional<WatchedRequest> watch(std::in_place, breaker_, [this] { lost_ = true; });
      r = conn_->Exec(Context::Background(), request, args);
      if (!r.ok()) r = Failed(r.error(), watch, false);
    }
    if (r.ok()) log::Debugf("Result from batch = '{{{} {}}}'", r->rowsAffected, r->lastInsertId);
    if (!r.ok()) return r.error().Wrap("RunBatch failed");
    return r;
  }

  // The first column of each row that has one, of a load-report query.
  kv::Result<std::vector<std::string>> LoadReport(std::string_view prefix, std::string_view sql, const char* wrap,
                                                  bool firstOnly) {
    std::lock_guard l(mu_);
    if (!conn_) return ErrConnectionClosed().Wrap(wrap);
    if (Lost()) return ErrLostNotRun().Wrap(wrap);
    std::optional<WatchedRequest> watch(std::in_place, breaker_, [this] { lost_ = true; });
    auto rows = conn_->Query(Context::Background(), std::string(prefix) + std::string(sql));
    if (!rows.ok()) return Failed(rows.error(), watch, false).Wrap(wrap);
    sql::Rows& r = **rows;
    std::vector<std::string> out;
    Error failure;
    if (IsFakeResultSet(r)) {
      auto f = ProcessFakeResultSet(r);
      auto more = f.ok() ? r.NextResultSet() : kv::Result<bool>(f.error());
      if (!more.ok()) failure = more.error();
      else if (!*more) failure = ErrMissingResultSet();
    }
    while (failure.ok()) {
      auto next = r.Next();
      if (!next.ok()) {
        failure = next.error();
        break;
      }
      if (!*next) break;
      if (r.Row().empty()) continue;
      const auto& v = r.Row()[0];
      out.push_back(sql::IsNull(v) ? std::string() : sql::ValueText(v));
      if (firstOnly) break;
    }
    r.Close();
    if (!failure.ok()) return failure.Wrap(wrap);
    return out;
  }

 private:
  // A session whose transport was shut down goes, never back to the pool.
  Error Release(sql::Conn& conn) { return lost_ ? conn.Discard() : conn.Close(); }

  uint64_t Received() const { return driver_ ? driver_->Connection().m_uMessagesReceived : 0; }

  // The error of a failed driver call, mapped onto the layer's values (or
  // as the driver gave it, for the load callers that read the driver's
  // numbers): an interrupted request ends as cancelled (its session shut
  // down, if the grace ran out), and a session found lost stays lost.
  Error Failed(const Error& raw, const std::optional<WatchedRequest>& watch, bool mapped = true) {
    Error e = ProcessKorvelinError(raw);
    if (e.Is(ErrConnectionLost()) || (driver_ && !driver_->IsValid())) lost_ = true;
    if (watch && watch->Interrupted()) {
      log::Infof("{}", e.Wrap("The interrupted request ended"));
      return ErrRequestCanceled();
    }
    return mapped ? e : raw;
  }

  // What became of a request whose session was lost before any answer to it
  // came: a request that was not sent, or that was left uncommitted (an ANSI
  // session's, which the driver commits only after the answer, or any without
  // autocommit: the database rolls back what a lost session has not
  // committed), did not take effect; any other may have.
  Error LossKind(const Error& raw, std::string_view sql, uint64_t receivedBefore) {
    if (Received() != receivedBefore) return ErrLostUnanswered();
    const std::string text = raw.Text();
    if (text.find("] Failure sending ") != std::string::npos || text.find("] Connection is closed") != std::string::npos)
      return ErrLostNotRun();
    if (driver_ &&
        (korvelinsql::ansiSessionMode(driver_->Connection()) || !driver_->Connection().m_bAutoCommit) &&
        !MayCommitItself(sql))
      return ErrLostNotRun();
    return ErrLostUnanswered();
  }

  // A loss after answers came: the session's open transaction (autocommit
  // off), which the request did not end, is rolled back with it.
  Error AfterAnswers(Error e) const {
    if (uncommitted_ && e.Is(ErrConnectionLost())) return ErrLostRolledBack();
    return e;
  }

  std::function<void()> TakeCancel() {
    auto c = std::move(cancel_);
    cancel_ = nullptr;
    return c ? c : [] {};
  }

  // Ends the previous request: its context, its rows and a drain of them.
  void EndRequest(std::unique_lock<std::mutex>& l) {
    if (cancel_) TakeCancel()();
    if (rows_) rows_->Close();
    rows_.reset();
    WaitForDrain(l);
  }

  void WaitForDrain(std::unique_lock<std::mutex>& l) {
    cv_.wait(l, [this] { return !skipping_; });
    if (drain_.joinable()) drain_.join();  // the drain has signalled and only leaves now
  }
  void JoinDrain() {
    std::unique_lock l(mu_);
    WaitForDrain(l);
  }

  void Drain() {
    for (;;) {
      std::lock_guard l(mu_);
      if (!rows_) break;
      auto next = rows_->Next();
      if (!next.ok()) {
        log::Errorf("AdHocSQLConnection received and error: {}", ProcessKorvelinError(next.error()));
        break;
      }
      if (!*next) break;
    }
    std::lock_guard l(mu_);
    processingResultSet_ = false;
    currentRowIndex_ = 0;
    skipping_ = false;
    cv_.notify_all();  // "done"
  }

  // The clock file times are taken from.
  static timespec CoarseNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
  }

  // Whether an exported file holds a statement's description (fake result
  // sets are on: each statement's files begin with one), told by its header.
  static bool HoldsDescription(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string header;
    return in && std::getline(in, header) && IsFakeResultSetHeader(header);
  }

  // A request whose result sets the driver wrote to files leaves no rows:
  // it reports the files written, the first result set's under the given
  // name and each further one numbered after it, the rows' files apart from
  // the statements' descriptions (mu_ held). The files are those the driver
  // wrote, as it opened them (the path checked); a driver that names none is
  // asked of the file system.
  kv::Result<ResultPtr> ExportedResult(const std::string& path, timespec since, std::vector<std::string> written) {
    processingResultSet_ = false;
    currentRowIndex_ = 0;
    auto r = std::make_shared<ActivityCountResult>();
    std::error_code ec;
    const bool ask = written.empty();
    for (int64_t n = 0; ask; ++n) {
      const std::string name = korvelinsql::getExportFilePathName(path, n);
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0) break;
      // A numbered file left by an earlier, longer request is not this one's.
      if (st.st_mtim.tv_sec < since.tv_sec ||
          (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec < since.tv_nsec))
        break;
      written.push_back(fs::absolute(name, ec).lexically_normal().string());
    }
    for (std::string& file : written)
      (HoldsDescription(file) ? r->ExportedDescriptions : r->ExportedFiles).push_back(std::move(file));
    if (r->ExportedFiles.empty() && r->ExportedDescriptions.empty())
      r->ExportedFiles.push_back(fs::absolute(path, ec).lexically_normal().string());
    r->GetNextResultFn = Continuation();
    return ResultPtr(r);
  }

  // The next result from the fake row of the current result set (mu_ held).
  kv::Result<ResultPtr> GetResult() {
    inPlace_ = false;
    if (auto cols = rows_->Columns(); cols.size() == 1 && cols[0] == "NativeSQL") return NativeSQLResult();
    auto fake = ProcessFakeResultSet(*rows_);
    if (!fake.ok()) return ProcessKorvelinError(fake.error()).Wrap("Unable to process result set");
    auto entries = GetResultMetadata(fake->ColumnMetadata);
    WarningInformation warning{fake->WarningCode, fake->WarningMessage};
    if (entries.empty()) {
      processingResultSet_ = false;
      currentRowIndex_ = 0;
      if (Error e = RemoveEmptyActivityCountResultSet(); !e.ok())
        return ProcessKorvelinError(e).Wrap("Unable to remove empty activity count");
      auto r = std::make_shared<ActivityCountResult>();
      r->StatementNumber = fake->StatementNumber;
      r->ResultNumber = fake->RequestNumber;
      r->Count = fake->ActivityCount;
      r->WarningInfo = std::move(warning);
      r->GetNextResultFn = Continuation();
      return ResultPtr(r);
    }
    auto cols = GetColumnMetadata(entries);
    if (!cols.ok()) return ProcessKorvelinError(cols.error()).Wrap("Unable to get column metadata");
    auto r = std::make_shared<BeginResultSetResult>();
    r->StatementNumber = fake->StatementNumber;
    r->ResultNumber = fake->RequestNumber;
    r->RowCount = fake->ActivityCount;
    r->RowCountKnown = true;
    r->WarningInfo = std::move(warning);
    numCols_ = cols->size();
    r->Columns = std::move(*cols);
    r->GetNextResultFn = Continuation();
    processingResultSet_ = true;
    currentRowIndex_ = 0;
    return ResultPtr(r);
  }

  // A request that was not executed (KORVELIN_NATIVESQL) has no fake row:
  // its one result set holds the translated text in a column of its own,
  // shown like any other result set (mu_ held).
  kv::Result<ResultPtr> NativeSQLResult() {
    auto r = std::make_shared<BeginResultSetResult>();
    ColumnMetadata c;
    c.Name = "NativeSQL";
    c.Type = "VARCHAR";
    c.Length = INT32_MAX;
    c.LengthOK = true;
    r->Columns.push_back(std::move(c));
    r->RowCount = 1;
    r->RowCountKnown = true;
    r->GetNextResultFn = Continuation();
    numCols_ = 1;
    processingResultSet_ = true;
    currentRowIndex_ = 0;
    inPlace_ = true;
    return ResultPtr(r);
  }

  Error RemoveEmptyActivityCountResultSet() {
    if (!rows_) return {};
    auto more = rows_->NextResultSet();
    if (!more.ok()) return more.error();
    if (!*more) return Error("Expected an empty result set for the activity count result");
    bool any = false;
    for (;;) {
      auto next = rows_->Next();
      if (!next.ok()) return next.error();
      if (!*next) break;
      any = true;
    }
    if (any) return Error("Expected no rows in the activity count result set");
    return {};
  }

  kv::Result<ResultPtr> GetNextChunk() {
    std::lock_guard g(ChunkFetchLock());
    std::lock_guard l(mu_);
    std::optional<WatchedRequest> watch;
    if (!csv_) watch.emplace(breaker_, [this] { lost_ = true; });
    auto r = ReadChunk();
    if (!r.ok()) return AfterAnswers(Failed(r.error(), watch));
    return r;
  }

  // The next chunk of the current result set (mu_ held); driver errors as
  // the driver gave them.
  kv::Result<ResultPtr> ReadChunk() {
    auto chunk = std::make_shared<ResultSetChunkResult>();
    chunk->FirstRowIndex = currentRowIndex_;
    size_t limit = chunksize_ > 0 ? static_cast<size_t>(chunksize_) : 0;
    if (rows_ && currentRowIndex_ == 0 && !inPlace_) {
      auto more = rows_->NextResultSet();
      if (!more.ok()) return ProcessKorvelinError(more.error());
      if (!*more) return ErrMissingResultSet().Wrap("Unable to get next result set");
    }
    if (rows_ && csv_ && limit > 0 && rows_->CanReadCsv()) {
      auto csv = std::make_shared<sql::CsvRows>();
      // Room for as much text as the previous chunk held, so that a chunk
      // is mostly written without moving.
      csv->text.reserve(csvBytes_ + csvBytes_ / 8);
      csv->rowEnds.reserve(limit);
      auto n = rows_->NextCsv(limit, *csv);
      if (!n.ok()) return ProcessKorvelinError(n.error());
      csvBytes_ = csv->text.size();
      chunk->Csv = std::move(csv);
    } else {
      chunk->ColumnValues.reserve(std::min<size_t>(limit, 4096));
    }
    while (rows_ && !chunk->Csv && chunk->ColumnValues.size() < limit) {
      auto next = rows_->Next();
      if (!next.ok()) return ProcessKorvelinError(next.error());
      if (!*next) break;
      const auto& row = rows_->Row();
      if (row.size() != numCols_)
        return Error::Format("sql: expected {} destination arguments in Scan, not {}", row.size(), numCols_);
      chunk->ColumnValues.push_back(NewKVDataRow(row));
    }
    size_t n = chunk->Rows();
    chunk->IsLastChunk = n < limit || limit == 0;
    std::weak_ptr<AdHocState> self = weak_from_this();
    chunk->SkipRestOfResultSet = [self]() -> Error {
      auto s = self.lock();
      if (!s) return ErrSkipOutsideResultSet();
      return s->SkipRestOfResultSet();
    };
    chunk->GetNextResultFn = Continuation();
    currentRowIndex_ += n;
    processingResultSet_ = !chunk->IsLastChunk;
    return ResultPtr(chunk);
  }

  NextResultFn Continuation() {
    auto self = shared_from_this();
    return [self](const Context& ctx) { return self->GetNextResult(ctx); };
  }

  Context ctx_;
  std::shared_ptr<KorvelinDbAccess> db_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> cancel_;
  std::unique_ptr<sql::Conn> conn_;
  std::unique_ptr<sql::Rows> rows_;
  int chunksize_ = 0;
  bool csv_ = false;  // the request's chunks carry CSV text where the rows allow
  // The request runs in the session's open transaction (autocommit off) and
  // does not end it: a loss rolls back what it did.
  bool uncommitted_ = false;
  size_t csvBytes_ = 0;
  uint64_t currentRowIndex_ = 0;
  bool processingResultSet_ = false;
  bool inPlace_ = false;  // the rows follow in the result set just read, not in the next
  size_t numCols_ = 0;
  bool skipping_ = false;
  std::thread drain_;
  std::shared_ptr<korvelinsql::SocketBreaker> breaker_;
  std::string security_;

 public:
  const std::string& SessionSecurity() const { return security_; }

 private:
  korvelinsql::KorvelinDriverConn* driver_ = nullptr;  // conn_'s own, when it is the Korvelin driver's
  std::atomic<bool> lost_{false};
};

class KorvelinAdHocSQLConnection final : public AdHocSQLConnection {
 public:
  explicit KorvelinAdHocSQLConnection(std::shared_ptr<AdHocState> s) : s_(std::move(s)) {}
  ~KorvelinAdHocSQLConnection() override { s_->Free(); }

  Error CloseRows(const Context&) override { return s_->CloseRows(); }
  void Free(const Context&) override { s_->Free(); }
  void Abort() override { s_->Abort(); }
  bool Lost() override { return s_->Lost(); }
  bool AbortRequest() override { return s_->AbortRequest(); }
  void WithdrawAbortRequest() override { s_->WithdrawAbortRequest(); }
  std::string SessionSecurity() const override { return s_->SessionSecurity(); }
  kv::Result<ResultPtr> RunSQL(const Context& ctx, int chunkSize, std::string_view sql,
                               const sql::Args& args) override {
    return s_->RunSQL(ctx, chunkSize, sql, args, false);
  }
  kv::Result<ResultPtr> RunSQLAsCsv(const Context& ctx, int chunkSize, std::string_view sql) override {
    return s_->RunSQL(ctx, chunkSize, sql, {}, true);
  }
  Error SetAutoCommitOn(const Context& ctx) override {
    return s_->Session(ctx, "Set Autocommit ON", "{fn korvelin_nativesql}{fn korvelin_autocommit_on}");
  }
  Error SetAutoCommitOff(const Context& ctx) override {
    return s_->Session(ctx, "Set Autocommit OFF", "{fn korvelin_nativesql}{fn korvelin_autocommit_off}");
  }
  Error CommitTransaction(const Context& ctx) override {
    return s_->Session(ctx, "Commit transaction", "{fn korvelin_commit}");
  }
  Error RollbackTransaction(const Context& ctx) override {
    return s_->Session(ctx, "Rollback transaction", "{fn korvelin_rollback}");
  }
  kv::Result<sql::ExecResult> RunBatch(const Context&, std::string_view sql,
                                       std::shared_ptr<const korvelinsql::TypedRows> rows,
                                       std::string_view mode) override {
    return s_->RunBatch(sql, std::move(rows), mode);
  }
  kv::Result<std::string> GetLoadErrors(const Context&, std::string_view sql, bool) override {
    auto r = s_->LoadReport("{fn korvelin_nativesql}{fn korvelin_get_errors}", sql,
                            "Failed to get errors from batch load", true);
    if (!r.ok()) return r.error();
    return r->empty() ? std::string() : r->front();
  }
  Error GetLoadWarnings(const Context&, std::string_view sql, bool) override {
    auto r = s_->LoadReport("{fn korvelin_nativesql}{fn korvelin_get_warnings}", sql,
                            "Failed to get warnings from pour well", false);
    if (!r.ok()) return r.error();
    for (const auto& w : *r) log::Warnf("{}", w);
    return {};
  }

 private:
  std::shared_ptr<AdHocState> s_;
};

}  // namespace

kv::Result<std::shared_ptr<AdHocSQLConnection>> NewKorvelinAdHocSQLConnection(const Context& ctx,
                                                                              std::shared_ptr<KorvelinDbAccess> access) {
  Context derived = Context::WithCancel(ctx);
  auto c = access->GetKVAdHocConnection(derived);
  if (!c.ok()) {
    derived.Cancel();
    return c.error().Wrap("Unable to get database connection");
  }
  auto state = std::make_shared<AdHocState>(derived, std::move(access), std::move(c).value());
  return std::shared_ptr<AdHocSQLConnection>(std::make_shared<KorvelinAdHocSQLConnection>(std::move(state)));
}

}  // namespace kv::dbaccess
