#include "services/query/sql_runner.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "korvelinparser/statement_split.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/logging/logging.h"
#include "services/profile/profile_service.h"
#include "services/query/history_recording.h"
#include "services/query/resultset.h"
#include "services/workerpool/workerpool.h"
#include "util/kernel_utils.h"

namespace kv::query {

namespace cm = kv::connectionmanagement;
using namespace std::chrono;

std::string StatementLogText(int n, const std::string& text) {
  if (text.size() >= 11) return fmt::format("Statement {} = {}...", n, text.substr(0, 10));
  return fmt::format("Statement {} = {}", n, text);
}

void Service::InitializeService() {
  std::call_once(init_, [] {
    std::string root = ResultsRoot();
    if (Error e = platform::MkdirAllOwnerOnly(root); !e.ok()) log::Errorf("{}", e.Wrapf("Unable to mkdir {}", root));
    SetServiceChunkSize(config::GetInt("maxchunksize"));
  });
}

bool Service::Cancelled() {
  std::lock_guard l(cancelMu_);
  return cancel_;
}

void Service::Cancel() {
  {
    std::lock_guard l(cancelMu_);
    cancel_ = true;
  }
  // A request the database is working on (or one on its way there) is asked
  // to stop there; the session is kept whether the answer comes within the
  // grace or later. The ask is made under runMu_, where the run's end
  // withdraws it, so that it never outlives its run onto the next one.
  std::lock_guard l(runMu_);
  if (running_ && running_->AbortRequest()) {
    log::Infof("Asked the database to abort the running request");
    ArmWatchLocked(detachAt_, steady_clock::now() + grace_);
    return;
  }
  ArmWatchLocked(abortAt_, steady_clock::now() + grace_);
}

void Service::Abort() {
  {
    std::lock_guard l(cancelMu_);
    cancel_ = true;
  }
  std::lock_guard l(runMu_);
  ArmWatchLocked(abortAt_, steady_clock::now());
}

Service::~Service() {
  std::shared_ptr<RunState> last;
  std::shared_ptr<dbaccess::AdHocSQLConnection> conn;
  {
    std::lock_guard l(runMu_);
    last = current_;
    conn = running_;
  }
  // A run still waiting for the database's answer refers to this service.
  if (last && !last->done) {
    if (conn) conn->Abort();
    std::unique_lock l(runMu_);
    runCv_.wait(l, [&] { return last->done; });
  }
  {
    std::lock_guard l(runMu_);
    stopWatch_ = true;
  }
  runCv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

void Service::SetRunning(std::shared_ptr<dbaccess::AdHocSQLConnection> conn) {
  const bool arm = conn && Cancelled();
  std::lock_guard l(runMu_);
  // An ask the run never sent (it saw the cancel first) must not abort a
  // later request on the same session.
  if (running_) running_->WithdrawAbortRequest();
  running_ = std::move(conn);
  abortAt_.reset();
  detachAt_.reset();
  // A cancel that came while the run was still getting its connection.
  if (arm) ArmWatchLocked(abortAt_, steady_clock::now() + grace_);
}

void Service::ArmWatchLocked(std::optional<steady_clock::time_point>& deadline, steady_clock::time_point when) {
  if (!running_ || stopWatch_) return;
  if (!deadline || when < *deadline) deadline = when;
  if (!watchdog_.joinable()) watchdog_ = platform::StartThread([this] { Watch(); });
  runCv_.notify_all();
}

void Service::Watch() {
  std::unique_lock l(runMu_);
  while (!stopWatch_) {
    std::optional<steady_clock::time_point> next = abortAt_;
    if (detachAt_ && (!next || *detachAt_ < *next)) next = detachAt_;
    if (!next) {
      runCv_.wait(l);
      continue;
    }
    if (steady_clock::now() < *next) {
      runCv_.wait_until(l, *next);
      continue;
    }
    if (detachAt_ && *detachAt_ <= steady_clock::now()) {
      detachAt_.reset();
      if (running_) {
        log::Infof("The database has not answered the abort yet: the cell ends, the session waits for the answer");
        detach_ = true;
        runCv_.notify_all();
      }
      continue;
    }
    abortAt_.reset();
    std::shared_ptr<dbaccess::AdHocSQLConnection> conn = running_;
    l.unlock();
    if (conn) {
      log::Infof("The cancelled request has not ended; shutting its connection down");
      conn->Abort();
    }
    l.lock();
  }
}

std::optional<milliseconds> Service::InterruptedRunWait() {
  std::lock_guard l(runMu_);
  // A run whose cancel the database answered in time may still be finishing
  // (its history entry) when its cell has ended on the cancel: that is no
  // wait worth a line in the next cell.
  if (current_ && !current_->done && current_->detached) return answerWait_;
  return std::nullopt;
}

void Service::WaitForInterruptedRun() {
  std::unique_lock l(runMu_);
  const std::shared_ptr<RunState> last = current_;
  if (!last || last->done) return;
  if (last->detached) log::Infof("Waiting for the database to answer the abort of the previous request");
  if (runCv_.wait_for(l, answerWait_, [&] { return last->done; })) return;
  std::shared_ptr<dbaccess::AdHocSQLConnection> conn = running_;
  l.unlock();
  log::Warnf("The database has not answered the abort within {} ms; shutting its connection down",
             answerWait_.count());
  if (conn) conn->Abort();
  l.lock();
  // A shut-down transport ends the waiting fetch at once; the run then only
  // records its end. It is waited for however long that takes on a loaded
  // machine: a next run that started beside it would share its session.
  runCv_.wait(l, [&] { return last->done; });
}

Error Service::SendGuarded(MessageHandler& h, const RunResponse& r) {
  std::lock_guard l(cancelMu_);
  if (cancel_) return {};
  return h.HandleMessage(r);
}

Result<std::string> Service::ReadChunk(const Context& ctx, const std::string& folder, const std::string& id,
                                       int64_t part) {
  InitializeService();
  return query::ReadChunk(ctx, folder, id, part);
}

// One run of a cell: the state its steps share.
struct Run {
  // The rows of one stored chunk: ranges of fetched chunk records, turned
  // into CSV text on the writer task, so that formatting and freeing the
  // values overlap with the next fetch. Fetched values are not changed
  // after their record is returned.
  struct Piece {
    std::shared_ptr<const dbaccess::ResultSetChunkResult> rows;
    size_t begin = 0;
    size_t end = 0;
  };
  struct Chunk {
    std::vector<Piece> pieces;
    int64_t rowNumber = 0;
  };

  // The chunk writer task: writes the chunks handed to it one at a time, in
  // hand-over order, on a thread of its own. A hand-over only queues the
  // chunk and wakes the thread, so the fetch goes on at once instead of
  // waiting for the writer to take it; only when kMaxWaiting chunks wait
  // does it wait for room, which bounds the memory a slow disk can hold up.
  // The writer depends on nothing the fetching task holds, so that wait
  // always ends.
  class Writer {
   public:
    static constexpr size_t kMaxWaiting = 32;
    explicit Writer(std::function<void(Chunk&)> write) : write_(std::move(write)) {
      thread_ = platform::StartThread([this] { Loop(); });
    }
    ~Writer() { Stop(); }
    Error Push(Chunk c) {
      std::unique_lock l(mu_);
      room_.wait(l, [&] { return stopped_ || waiting_.size() < kMaxWaiting; });
      if (stopped_) return Error("queue is stopped");
      waiting_.push_back(std::move(c));
      work_.notify_one();
      return {};
    }
    // Blocks until every chunk handed over so far is written (or dropped).
    void Wait() {
      std::unique_lock l(mu_);
      idle_.wait(l, [&] { return stopped_ || (waiting_.empty() && !busy_); });
    }
    // Writes nothing more: the chunk being written is finished, waiting
    // ones are dropped.
    void Stop() {
      {
        std::lock_guard l(mu_);
        stopped_ = true;
        work_.notify_one();
        room_.notify_all();
      }
      if (thread_.joinable()) thread_.join();
    }

   private:
    void Loop() {
      std::unique_lock l(mu_);
      for (;;) {
        work_.wait(l, [&] { return stopped_ || !waiting_.empty(); });
        if (stopped_) break;
        Chunk c = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        room_.notify_one();
        l.unlock();
        write_(c);
        c = Chunk{};
        l.lock();
        busy_ = false;
        if (waiting_.empty()) idle_.notify_all();
      }
      waiting_.clear();
      idle_.notify_all();
    }

    std::function<void(Chunk&)> write_;
    std::mutex mu_;
    std::condition_variable work_, idle_, room_;
    std::deque<Chunk> waiting_;
    bool busy_ = false;
    bool stopped_ = false;
    std::thread thread_;
  };

  Service& svc;
  MessageHandler& handler;
  RunRequest req;
  int64_t P = 1000;
  int64_t serviceChunk = 1000;

  HistoryItem item;
  Clock::time_point itemStart = Clock::now();
  kv::protobuffers::profile::Profile profile;
  std::shared_ptr<dbaccess::AdHocSQLConnection> conn;
  std::unique_ptr<Writer> writer;
  int64_t totalRows = 0;
  int64_t activitySum = 0;
  nanoseconds dbTime{0};
  std::optional<Clock::time_point> fetchStart;
  int resultSets = 0;
  bool setOpen = false;  // a result set began and has not ended
  Error lastErr;

  // The current result set (read by the writer while the set is open).
  std::string folder;
  std::vector<ColumnMetadata> columns;
  int64_t rowNumber = 0;
  std::atomic<int64_t> chunkNumber{0};
  int64_t expected = 0;
  std::vector<Piece> pending;
  int64_t pendingRows = 0;
  std::string text;  // the writer's CSV buffer, reused chunk after chunk
  bool partial = false;
  std::mutex writeMu;
  Error writeErr;
  bool historyWarned = false;
  std::optional<std::vector<std::string>> statements;  // the cell cut by the splitter
  int64_t entryFirst = 1;  // the first statement the current entry records

  Run(Service& s, MessageHandler& h, RunRequest r) : svc(s), handler(h), req(std::move(r)) {}

  RunResponse Response(ResponseType t) const {
    RunResponse r;
    r.responseType = t;
    r.connectionID = req.connectionID;
    return r;
  }

  nanoseconds SinceItemStart() const { return duration_cast<nanoseconds>(Clock::now() - itemStart); }

  // ---- the chunk writer ----
  // The chunk's CSV text: rows read as text are taken as they are (a chunk
  // that is one whole record is written straight from it), others are
  // formatted here.
  std::string_view ChunkText(Chunk& c) {
    if (c.pieces.size() == 1 && c.pieces[0].rows->Csv && c.pieces[0].begin == 0 &&
        c.pieces[0].end == c.pieces[0].rows->Csv->Rows())
      return c.pieces[0].rows->Csv->text;
    text.clear();
    for (Piece& p : c.pieces) {
      if (const auto& csv = p.rows->Csv) {
        text.append(csv->text, csv->RowBegin(p.begin), csv->RowBegin(p.end) - csv->RowBegin(p.begin));
      } else {
        for (size_t i = p.begin; i < p.end; ++i) getColumnStringValues(p.rows->ColumnValues[i], text);
      }
      p.rows.reset();
    }
    return text;
  }

  void WriteChunk(Chunk& c) {
    {
      // After a failed chunk nothing more is written: the run is ending.
      std::lock_guard l(writeMu);
      if (!writeErr.ok()) return;
    }
    log::Debugf("writeChunk: Writing chunk to file");
    Error e = writeCSV(folder, ChunkText(c), columns, chunkNumber.load() + 1);
    c.pieces.clear();
    if (e.ok()) {
      int64_t n = ++chunkNumber;
      RunResponse r = Response(ROWCOUNT);
      r.rowCount = c.rowNumber;
      r.dbLocation = folder;
      r.chunkCount = n;
      if (Error s = svc.SendGuarded(handler, r); !s.ok()) e = s.Wrapf("Unable to send ROWCOUNT {}", c.rowNumber);
      std::string id = getResultSetID(folder);
      log::Debugf("writeChunk: setting mostRecentResultSetID = {}", id);
    }
    // The metadata counts the chunks written: one that cannot say so
    // leaves a result that is not whole.
    if (e.ok())
      e = writeMetadata(c.rowNumber, chunkNumber.load(), expected, static_cast<uint64_t>(item.Id), &columns, folder);
    if (!e.ok()) {
      log::Errorf("Error while writing result set file: {}", e);
      std::lock_guard l(writeMu);
      if (writeErr.ok()) writeErr = e;
    }
  }

  Error Push(int64_t rows) {
    Chunk c{std::move(pending), rows};
    pending.clear();
    pendingRows = 0;
    // The writer's thread starts with the first chunk that has a fetch to
    // overlap with: a result set of one chunk never needs it.
    if (!writer) writer = std::make_unique<Writer>([this](Chunk& ch) { WriteChunk(ch); });
    if (Error e = writer->Push(std::move(c)); !e.ok()) return e.Wrap("Unable to write result set chunk");
    return {};
  }

  // The result set's last chunk, written on the run's own thread once the
  // writer has written the ones before it: nothing is left to fetch while
  // it is written.
  void WriteLast() {
    if (writer) writer->Wait();
    if (pendingRows == 0) return;
    Chunk c{std::move(pending), rowNumber};
    pending.clear();
    pendingRows = 0;
    WriteChunk(c);
  }

  Error Fail(Error e) {
    (void)UpdateHistoryError(item, e);
    if (item.Id < 0) EndEntry();  // never stored: stored now, or its folder goes
    return e;
  }

  // Stores the entry as it stands; one whose creation the store refused is
  // created now if the store takes it.
  Error StoreEntry() {
    if (item.Id >= 0) return UpdateHistoryItem(item);
    auto id = saveHistoryItem(item);
    if (!id.ok()) return id.error();
    item.Id = *id;
    return {};
  }

  // An entry's last store. A stored entry whose outcome the store does not
  // take keeps it queued (history_recording); one the store never took has
  // its result set's folder removed, with a warning: no entry would point
  // to it, so nothing could show it or remove it, and on a full disk it
  // would keep the disk full.
  void EndEntry() {
    Error e = StoreEntry();
    if (e.ok()) return;
    log::Errorf("{}", e.Wrap("Unable to update history"));
    if (item.Id >= 0 || item.ResultSetId.empty()) return;
    if (writer) writer->Wait();
    std::error_code ec;
    std::filesystem::remove_all(DiskPath(item.ResultSetId), ec);
    if (ec) log::Errorf("Unable to remove result set folder {}: {}", item.ResultSetId, ec.message());
    RunResponse r = Response(WARNING);
    r.warningMessage = fmt::format("Result set {} is not kept: its history entry could not be stored: {}",
                                   getResultSetID(item.ResultSetId), e.Text());
    if (Error s = handler.HandleMessage(r); !s.ok()) log::Errorf("{}", s.Wrap("Unable to send Warning Message"));
    item.ResultSetId.clear();
  }

  Error WriteError() {
    std::lock_guard l(writeMu);
    return writeErr;
  }

  // A result set that cannot be stored whole is not stored at all: the
  // request is cancelled (the rest of the response is dropped, not
  // fetched), the folder is removed, so that no half result set passes for
  // a whole one or keeps a full disk full, and the entry records the
  // failure.
  Error StoreFailed(const Error& cause) {
    if (writer) writer->Stop();
    if (Error e = conn->CloseRows(Context::Background()); !e.ok())
      log::Errorf("{}", e.Wrap("Unable to cancel the request"));
    std::error_code ec;
    std::filesystem::remove_all(DiskPath(folder), ec);
    if (ec) log::Errorf("Unable to remove result set folder {}: {}", folder, ec.message());
    item.ResultSetId.clear();
    Error e = cause.Wrapf("Unable to store the result set in {}", folder);
    AppendHistoryResult(item, true, rowNumber, activitySum, SinceItemStart(), e, false);
    UpdateHistoryStats(item, SinceItemStart(), fetchStart, dbTime, totalRows, "Failed");
    EndEntry();
    return e;
  }

  // The history entry of a result set. A store that cannot be written does
  // not stop the run: the user gets the rows and a warning that history was
  // not recorded (once per run), and the entry stays unsaved (Id -1).
  HistoryItem NewHistoryItem(Clock::time_point start) { return NewHistoryItem(start, req.sql); }
  HistoryItem NewHistoryItem(Clock::time_point start, const std::string& sql) {
    auto h = createHistoryItem(start, "Korvelin ResultSet Viewer", sql, profile);
    if (h.ok()) return *h;
    log::Errorf("{}", h.error().Wrap("Unable to create history item"));
    if (!historyWarned) {
      historyWarned = true;
      RunResponse r = Response(WARNING);
      r.warningMessage = "History was not recorded: " + h.error().Text();
      if (Error e = handler.HandleMessage(r); !e.ok()) log::Errorf("{}", e.Wrap("Unable to send Warning Message"));
    }
    HistoryItem unsaved;
    unsaved.Id = -1;
    unsaved.Datetime = HistoryDateTime(start);
    unsaved.Destination = "Korvelin ResultSet Viewer";
    unsaved.SqlStatement = sql;
    unsaved.Result = kRunStartText;
    UpdateHistoryProfile(unsaved, profile);
    return unsaved;
  }

  Error SendWarning(const dbaccess::WarningInformation& w) {
    if (w.Code == 0) return {};
    log::Debugf("QueryService Send Warning Message = '{}'", w.Message);
    RunResponse r = Response(WARNING);
    r.warningMessage = w.Message;
    if (Error e = handler.HandleMessage(r); !e.ok())
      log::Errorf("{}", e.Wrap("Unable to send Warning Message").Wrap("Unable to process warning message"));
    return {};
  }

  // Statements `from` to `to` (numbered from 1) of the cell, as the splitter
  // cuts it (once, when a second entry needs it); the whole cell when the cut
  // does not reach them.
  std::string StatementsText(int64_t from, int64_t to) {
    if (!statements) statements = korvelinparser::FallbackSplit(req.sql);
    if (from < 1 || to < from || static_cast<size_t>(to) > statements->size()) return req.sql;
    std::string text;
    for (int64_t i = from; i <= to; ++i) text += (*statements)[static_cast<size_t>(i - 1)];
    return std::string(TrimSpace(text));
  }

  // ---- records ----
  Error OnBegin(const dbaccess::BeginResultSetResult& b) {
    const int64_t n = b.StatementNumber;
    if (resultSets > 0) {
      // Each entry holds the statements it records, not the whole cell: the
      // one that opened it and those answered before this one.
      if (n > entryFirst) item.SqlStatement = StatementsText(entryFirst, n - 1);
      UpdateHistoryStats(item, SinceItemStart(), fetchStart, dbTime, rowNumber, "Success");
      AppendHistoryResult(item, true, rowNumber, activitySum, SinceItemStart(), Error(), false);
      itemStart = Clock::now();
      EndEntry();
    }
    // The first result set's entry is stored once below, with its folder:
    // each store is a transaction of its own, synced to disk.
    if (resultSets > 0) {
      entryFirst = n;
      item = NewHistoryItem(Clock::now(), StatementsText(n, n));
    }
    auto dir = getResultsDirName();
    if (!dir.ok()) return Fail(dir.error());
    folder = *dir;
    log::Debugf("BeginResultSet: directory = {}", folder);
    item.ResultSetId = folder;
    // An entry the store refused is tried again at its end only: each try
    // may wait for a locked store.
    if (item.Id >= 0)
      if (Error e = UpdateHistoryItem(item); !e.ok()) log::Errorf("{}", e.Wrap("Unable to update history"));
    rowNumber = 0;
    chunkNumber = 0;
    expected = static_cast<int64_t>(b.RowCount);
    partial = false;
    pending.clear();
    pendingRows = 0;
    {
      std::lock_guard l(writeMu);
      writeErr = Error();
    }
    columns = ProcessMetadata(b);
    if (Error e = writeMetadata(0, 0, expected, static_cast<uint64_t>(item.Id), &columns, folder); !e.ok())
      return StoreFailed(e);
    SendWarning(b.WarningInfo);
    fetchStart = Clock::now();
    ++resultSets;
    setOpen = true;
    return {};
  }

  std::vector<ColumnMetadata> ProcessMetadata(const dbaccess::BeginResultSetResult& b) {
    std::lock_guard l(svc.cancelMu_);
    if (svc.cancel_) return {};
    std::vector<ColumnMetadata> list;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < b.Columns.size(); ++i) {
      const auto& c = b.Columns[i];
      int n = seen[c.Name]++;
      ColumnMetadata m;
      m.columnNumber = static_cast<int64_t>(i);
      m.columnName = n == 0 ? c.Name : c.Name + "-" + std::to_string(n);
      m.columnTypeName = c.Type;
      m.length = c.Length;
      m.precision = c.Precision;
      // The access layer's column has no scale of its own: for a type with a
      // precision its Length is the scale, for any other its length. Stored
      // result sets carry that value as "scale", `%meta` shows it as a
      // decimal's scale, and the front end reads old and new folders alike,
      // so it is copied for every type, not left 0 where no scale applies.
      m.scale = c.Length;
      list.push_back(m);
    }
    RunResponse r = Response(METADATA);
    r.statementNumber = b.StatementNumber;
    r.sentFiles = b.SentFiles;
    r.dbLocation = folder;
    r.historyId = static_cast<uint64_t>(item.Id);
    r.columnMetadata = list;
    r.expectedRowCount = expected;
    r.rowLimit = req.rowLimit;
    if (Error e = handler.HandleMessage(r); !e.ok()) {
      log::Errorf("{}", e.Wrap("Unable to send metadata").Wrap("Unable to process metadata"));
      return {};
    }
    return list;
  }

  Error OnActivity(const dbaccess::ActivityCountResult& a) {
    log::Debugf("ActivityCount");
    RunResponse r = Response(ACTIVITYCOUNT);
    r.statementNumber = a.StatementNumber;
    r.activityCount = static_cast<int64_t>(a.Count);
    r.exportedFiles = a.ExportedFiles;
    r.exportedDescriptions = a.ExportedDescriptions;
    r.sentFiles = a.SentFiles;
    r.historyId = static_cast<uint64_t>(item.Id);
    if (Error e = svc.SendGuarded(handler, r); !e.ok()) return Fail(e.Wrap("Unable to send ACTIVITYCOUNT"));
    activitySum += static_cast<int64_t>(a.Count);
    SendWarning(a.WarningInfo);
    return {};
  }

  Error RowCount() {
    RunResponse r = Response(ROWCOUNT);
    r.rowCount = rowNumber;
    r.chunkCount = chunkNumber.load();
    if (Error e = svc.SendGuarded(handler, r); !e.ok()) return Fail(e.Wrapf("Unable to send ROWCOUNT {}", rowNumber));
    return {};
  }

  Error OnChunk(std::shared_ptr<const dbaccess::ResultSetChunkResult> rows) {
    const dbaccess::ResultSetChunkResult& c = *rows;
    int64_t taken = 0;
    bool limitReached = false;
    size_t begin = 0;
    const size_t n = c.Rows();
    for (size_t i = 0; i < n; ++i) {
      ++rowNumber;
      ++taken;
      bool full = ++pendingRows == P;
      limitReached = req.rowLimit != 0 && rowNumber == req.rowLimit;
      if (full || limitReached || i + 1 == n) {
        pending.push_back(Piece{rows, begin, i + 1});
        begin = i + 1;
      }
      // A full chunk that ends the result set is its last one (below).
      if (full && !limitReached && !(i + 1 == n && c.IsLastChunk)) {
        log::Debugf("execSQL: full chunk rowCount = {}", rowNumber);
        if (Error e = WriteError(); !e.ok()) return StoreFailed(e);
        if (Error e = Push(rowNumber); !e.ok()) return Fail(e);
      }
      if (limitReached) break;
    }
    totalRows += taken;
    if (rowNumber % serviceChunk == 0)
      if (Error e = RowCount(); !e.ok()) return e;
    if (!c.IsLastChunk && !limitReached) return {};

    log::Debugf("Processing last chunk of result set");
    if (limitReached) {
      log::Debugf("Row limit reached, skipping rest of resultset");
      if (c.SkipRestOfResultSet)
        if (Error e = c.SkipRestOfResultSet(); !e.ok()) log::Errorf("{}", e.Wrap("Unable to skip rest of resultset"));
      partial = true;
    }
    WriteLast();
    if (Error e = WriteError(); !e.ok()) return StoreFailed(e);
    // The index only speeds up reading: a result without one is whole, and
    // its index is rebuilt from the rows when it is read.
    if (Error e = writeCSVIndex(folder); !e.ok())
      log::Warnf("{}", e.Wrapf("Result set {} is kept without its index", folder));
    if (Error e = RowCount(); !e.ok()) return e;
    RunResponse r = Response(ENDOFRESULTSET);
    r.rowCount = rowNumber;
    r.chunkCount = chunkNumber.load();
    r.partialResults = partial;
    r.historyId = static_cast<uint64_t>(item.Id);
    setOpen = false;
    if (Error e = handler.HandleMessage(r); !e.ok()) return Fail(e.Wrap("Unable to send ENDOFRESULTSET"));
    // The metadata file already holds the final counts: the last chunk's
    // write left them (or, with no rows, the result set's beginning did).
    return {};
  }

  Error OnNoMoreResults() {
    log::Debugf("NoMoreResults: for final result set");
    AppendHistoryResult(item, true, rowNumber, activitySum, SinceItemStart(), Error(), svc.Cancelled());
    UpdateHistoryStats(item, SinceItemStart(), fetchStart, dbTime, rowNumber, "Success");
    EndEntry();
    RunResponse r = Response(ENDOFRESULTS);
    r.historyId = static_cast<uint64_t>(item.Id);
    r.rowCount = totalRows;
    r.activityCount = activitySum;
    if (Error e = handler.HandleMessage(r); !e.ok()) return Fail(e.Wrap("Unable to send ENDOFRESULTS"));
    return {};
  }

  void OnCancel() {
    // The run sends nothing more of its own: an abort asked for and not yet
    // sent must not cut the closing of the rows short.
    conn->WithdrawAbortRequest();
    // CANCELLED goes out even when closing fails (a connection shut down
    // under a stalled request cannot close its rows): without it the cell
    // would wait for a report that never comes.
    if (Error e = conn->CloseRows(Context::Background()); !e.ok()) log::Errorf("{}", e);
    RunResponse r = Response(CANCELLED);
    if (Error s = handler.HandleMessage(r); !s.ok()) log::Errorf("{}", s.Wrap("Unable to send CANCELED"));
    AppendHistoryResult(item, true, rowNumber, 0, SinceItemStart(), lastErr, true);
    UpdateHistoryStats(item, SinceItemStart(), fetchStart, dbTime, totalRows, "Canceled");
    EndEntry();
  }

  // A result set cut short by a failed fetch keeps the rows that came: they
  // are written whole with their index, so the part the cell showed can be
  // read back, and the last count tells the cell how far the set came.
  void KeepReceivedPart() {
    if (!setOpen) return;
    setOpen = false;
    WriteLast();
    if (Error e = WriteError(); !e.ok()) return;
    if (Error e = writeCSVIndex(folder); !e.ok()) log::Errorf("{}", e.Wrap("Unable to write CSV index"));
    (void)RowCount();
  }

  Error FetchFailed(const Error& e, bool first) {
    KeepReceivedPart();
    AppendHistoryResult(item, true, rowNumber, activitySum, SinceItemStart(), e, svc.Cancelled());
    UpdateHistoryStats(item, SinceItemStart(), fetchStart, dbTime, totalRows, "Failed");
    EndEntry();
    return e.Wrap(first ? "Unable to run SQL" : "Unable to retrieve results");
  }

  Error Execute(const Context& ctx) {
    auto start = Clock::now();
    P = config::GetInt("maxchunksize");
    if (P <= 0) P = 1000;
    serviceChunk = ServiceChunkSize();
    log::Debugf("execSQL: maxChunkSize = {}", P);
    auto& registry = cm::Service::GetInstance();
    auto name = registry.GetProfileName(req.connectionID);
    if (name.ok() && !name->empty()) {
      auto p = profile::Service::GetInstance().GetProfile(ctx, *name);
      if (p.ok()) profile = *p;
      else log::Errorf("{}", p.error().Wrap("Unable to get profile: " + *name));
    }
    item = NewHistoryItem(start);
    itemStart = start;
    // A run that cannot start records why: an entry left with its start
    // text would read as a run cut short when the next kernel starts.
    auto startFailed = [&](const Error& e) {
      AppendHistoryResult(item, true, 0, 0, SinceItemStart(), e, false);
      UpdateHistoryStats(item, SinceItemStart(), fetchStart, dbTime, 0, "Failed");
      EndEntry();
      return e;
    };
    if (!name.ok()) return startFailed(name.error().Wrap("Unable to get profile name for connection"));
    auto c = registry.GetReservedConnection(ctx, req.connectionID);
    if (!c.ok()) return startFailed(c.error().Wrap("Unable to get connection"));
    conn = *c;
    svc.SetRunning(conn);
    std::string stmt(TrimSpace(req.sql));
    log::Debugf("Executing {} statements", 1);
    log::Debugf("{}", StatementLogText(1, stmt));

    int chunkRows = static_cast<int>(std::min<int64_t>(P, 1000));
    dbaccess::ResultPtr last;
    for (bool first = true;; first = false) {
      if (svc.Cancelled()) {
        OnCancel();
        return {};
      }
      kv::Result<dbaccess::ResultPtr> next = Error();
      if (first) {
        auto t0 = steady_clock::now();
        next = conn->RunSQLAsCsv(ctx, chunkRows, stmt);
        dbTime = duration_cast<nanoseconds>(steady_clock::now() - t0);
      } else {
        next = last->GetNextResult(ctx);
      }
      if (!next.ok()) {
        lastErr = next.error();
        // A fetch that fails after a cancel (above all one whose connection
        // the watchdog shut down) ends the run as the user asked.
        if (svc.Cancelled()) {
          log::Infof("{}", next.error().Wrap("Fetch ended after a cancel"));
          OnCancel();
          return {};
        }
        return FetchFailed(next.error(), first);
      }
      last = *next;
      dbaccess::Result* r = last.get();
      if (auto* b = dynamic_cast<dbaccess::BeginResultSetResult*>(r)) {
        if (Error e = OnBegin(*b); !e.ok()) return e;
      } else if (auto* a = dynamic_cast<dbaccess::ActivityCountResult*>(r)) {
        if (Error e = OnActivity(*a); !e.ok()) return e;
      } else if (auto* ch = dynamic_cast<dbaccess::ResultSetChunkResult*>(r)) {
        if (Error e = OnChunk(std::shared_ptr<const dbaccess::ResultSetChunkResult>(last, ch)); !e.ok()) return e;
      } else if (dynamic_cast<dbaccess::NoMoreResults*>(r)) {
        return OnNoMoreResults();
      } else if (dynamic_cast<dbaccess::CancelledResult*>(r)) {
        OnCancel();
        return {};
      } else {
        // A record of no known kind ends the run, never leaving the caller waiting.
        return FetchFailed(Error("unknown result record"), false);
      }
    }
  }
};

Error Service::execSQL(const Context& ctx, const RunRequest& req, MessageHandler& handler) {
  Run run(*this, handler, req);
  Error e = run.Execute(ctx);
  SetRunning(nullptr);
  if (run.writer) run.writer->Stop();
  run.writer.reset();
  // The rows of a large result were received on this thread and freed on
  // the writer's: without handing them back each such run leaves its pages
  // resident.
  constexpr int64_t kLargeResultRows = 100000;
  if (run.totalRows >= kLargeResultRows) platform::ReturnFreedMemory();
  return e;
}

namespace {

// The caller's handler as a run sees it: reports go through until the
// caller stops waiting (its cell ended while the database had not answered
// an abort); the run then reports into nothing.
class HandlerGate : public MessageHandler {
 public:
  explicit HandlerGate(MessageHandler& h) : h_(&h) {}
  Error HandleMessage(const RunResponse& r) override {
    std::lock_guard l(mu_);
    if (h_ == nullptr) return {};
    if (r.responseType == CANCELLED || r.responseType == ENDOFRESULTS || r.responseType == EXCEPTION) ended_ = true;
    return h_->HandleMessage(r);
  }
  // Ends the caller's reports as cancelled (unless the run has ended them)
  // and lets nothing through afterwards.
  void EndCancelled(const std::string& connectionID) {
    std::lock_guard l(mu_);
    if (h_ != nullptr && !ended_) {
      RunResponse r;
      r.responseType = CANCELLED;
      r.connectionID = connectionID;
      if (Error e = h_->HandleMessage(r); !e.ok()) log::Errorf("{}", e.Wrap("Unable to send CANCELED"));
    }
    h_ = nullptr;
  }

 private:
  std::mutex mu_;
  MessageHandler* h_;
  bool ended_ = false;
};

}  // namespace

Error Service::JupyterRunSQL(const std::string& sql, const std::string& connectionID, MessageHandler& handler,
                             int64_t rowLimit) {
  return StartRunSQL(sql, connectionID, handler, rowLimit)();
}

std::function<Error()> Service::StartRunSQL(const std::string& sql, const std::string& connectionID,
                                            MessageHandler& handler, int64_t rowLimit) {
  InitializeService();
  WaitForInterruptedRun();
  {
    std::lock_guard l(cancelMu_);
    cancel_ = false;
  }
  auto gate = std::make_shared<HandlerGate>(handler);
  auto state = std::make_shared<RunState>();
  {
    std::lock_guard l(runMu_);
    current_ = state;
    detach_ = false;
  }
  workerpool::TaskFn task = [this, gate, sql, connectionID, rowLimit]() -> kv::Result<std::any> {
    log::Debugf("JupyterRunSQL request");
    std::string id = connectionID;
    if (id.empty()) id = cm::Service::GetInstance().ActiveConnectionID();
    if (id.empty()) return Error("No active connection");
    RunRequest req{id, rowLimit, sql, true};
    log::Debugf("req, ConnectionId = '{}', RowLimit = '{}', SQL logged with doEval, RunSingle = '{}'",
                req.connectionID, req.rowLimit, req.runSingle);
    if (Error e = execSQL(Context::Background(), req, *gate); !e.ok()) return e;
    return std::any();
  };
  std::function<void(kv::Result<std::any>)> finish = [this, state](kv::Result<std::any> r) {
    std::lock_guard l(runMu_);
    state->result = r.ok() ? Error() : r.error();
    state->done = true;
    runCv_.notify_all();
  };
  // The run goes to a worker with nothing waiting on it but the caller,
  // which can stop waiting for a run the database has not let go of. When
  // no slot is free, a parked thread waits for the worker in its place.
  auto& pool = workerpool::WorkerPool::GetInstance();
  if (!pool.TrySubmit(std::move(task), std::move(finish))) {
    platform::RunDetached([&pool, task = std::move(task), finish = std::move(finish)]() mutable {
      finish(pool.Execute(std::move(task)));
    });
  }

  return [this, gate, state, connectionID] {
    std::unique_lock l(runMu_);
    runCv_.wait(l, [&] { return state->done || detach_; });
    if (!state->done) {
      state->detached = true;
      l.unlock();
      gate->EndCancelled(connectionID);
      return Error();
    }
    Error e = state->result;
    l.unlock();
    if (!e.ok()) log::Errorf("{}", e);
    return e;
  };
}

}  // namespace kv::query
