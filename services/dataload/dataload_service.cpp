// The data load service: decides between batch inserts and a bulk load,
// switches the session's auto-commit around the load, reads the table's
// column types from the catalog, records the load in the SQL history and
// hands the rows to the row processing. Every way out of a load after
// auto-commit was switched off switches it on again.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/datadictionary/datadictionary_dao.h"
#include "services/dataload/load.h"
#include "services/logging/logging.h"
#include "services/profile/profile_service.h"
#include "services/workerpool/workerpool.h"
#include "util/kernel_utils.h"

namespace kv::dataload {

namespace {

namespace cm = kv::connectionmanagement;
namespace db = kv::dbaccess;

// The two marks are bound to the database and the table, in that order. ORDER BY 1 returns the
// columns by ColumnId, which the load relies on: its INSERT names no columns, so values match
// columns by position. The aliases are looked up again, lower-cased, in getTableColumnMetadata and
// have to change together with it.
constexpr const char* kColumnsSQL =
    "SELECT ColumnId, TRIM (TRAILING FROM ColumnName) AS ColumnName, TRIM(TRAILING FROM ColumnType) AS ColumnType,  "
    "DecimalTotalDigits AS \"TotalDigits\", CharType, DecimalFractionalDigits AS \"FractionalDigits\" FROM "
    "DBC.ColumnsV WHERE DatabaseName=? AND TableName=? ORDER BY 1;";

using dao::datadictionary::QualifiedName;

// The kind of a result as the load's messages name it.
std::string KindName(const db::ResultPtr& r) {
  // Also the case after a failed fetch in ReadFirstChunk, whose message then ends in "got <nil>".
  if (!r) return "<nil>";
  if (std::dynamic_pointer_cast<db::ActivityCountResult>(r)) return "*dbaccess.ActivityCountResult";
  if (std::dynamic_pointer_cast<db::BeginResultSetResult>(r)) return "*dbaccess.BeginResultSetResult";
  if (std::dynamic_pointer_cast<db::ResultSetChunkResult>(r)) return "*dbaccess.ResultSetChunkResult";
  if (std::dynamic_pointer_cast<db::NoMoreResults>(r)) return "*dbaccess.NoMoreResults";
  return "*dbaccess.Result";
}

// The first chunk of a one-result-set query, after its BeginResultSetResult.
struct FirstChunk {
  // Kept beside the chunk because it holds the column names; the chunk's rows are values by
  // position.
  std::shared_ptr<db::BeginResultSetResult> begin;
  std::shared_ptr<db::ResultSetChunkResult> chunk;
};

// Walks the result chain: RunSQL must answer with a BeginResultSetResult, whose next result must
// be a chunk. A failed fetch is logged under `fetchFailure`, while the caller gets the error about
// the unexpected kind. An empty result set is no error here; the callers judge the rows.
kv::Result<FirstChunk> ReadFirstChunk(const Context& ctx, db::AdHocSQLConnection& conn, const std::string& sql,
                                      const sql::Args& args, const char* fetchFailure) {
  auto first = conn.RunSQL(ctx, 1000, sql, args);
  if (!first.ok()) return first.error();
  FirstChunk out;
  out.begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(*first);
  if (!out.begin) return Error("Expected a dbaccess.BeginResultSetResult, got " + KindName(*first));
  auto next = out.begin->GetNextResult(ctx);
  db::ResultPtr r;
  if (!next.ok())
    log::Errorf("{}", next.error().Wrap(fetchFailure));
  else
    r = *next;
  out.chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(r);
  if (!out.chunk) return Error("Expected a dbaccess.ResultSetChunkResult, got " + KindName(r));
  // Finish the stream so the session is free for the next request.
  (void)out.chunk->GetNextResult(ctx);
  return out;
}

int32_t Int32Of(const std::string& text) {
  std::string_view t = TrimSpace(text);
  // A NULL in the catalog arrives as empty text and counts as 0.
  if (t.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(std::string(t).c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

// A version text as a 32-bit floating-point number; 0 when it is none.
float VersionNumber(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  // The whole text must be a number: "17.20" gives 17.2, while "17.20.03" leaves ".03" unread and
  // gives 0.
  return end && *end == '\0' ? v : 0;
}

}  // namespace

// The values go in by position, so `columns` has to be the table's full column count: 2 columns
// give INSERT INTO "db"."t" VALUES (?,?). Zero would give an empty list; doLoad turns away a table
// without columns before it calls this.
std::string createSQLStatement(const std::string& database, const std::string& table, size_t columns) {
  std::string name = QualifiedName(database, table);
  log::Debugf("Fully Qualified Name: {}", name);
  std::string marks;
  for (size_t i = 0; i < columns; ++i) marks += i ? ",?" : "?";
  return "INSERT INTO " + name + " VALUES (" + marks + ")";
}

// Keeps the text up to its first frame line, then appends the first cause up to that cause's own
// first frame line. No separator goes between them: "A", a frame line and "Caused by B" become
// "ACaused by B".
std::string getDBError(const std::string& text, const std::string& modeName) {
  auto frame = [](const std::string& s, size_t from) { return s.find("\n at ", from); };
  size_t cut = frame(text, 0);
  // Without a frame line `cut` is npos, and substr then takes the whole text.
  std::string out = text.substr(0, cut);
  size_t caused = text.find("Caused by");
  if (caused != std::string::npos && caused > 0) {
    // A cause the cut kept already is not appended twice.
    if (cut != std::string::npos && caused > cut) {
      size_t end = frame(text, caused);
      out += text.substr(caused, end == std::string::npos ? std::string::npos : end - caused);
    }
    // Searched in the shortened text, and just for a text with a cause: a plain "x [Error 9128]
    // locks" gets no hint.
    size_t e = out.find("[Error 9128]");
    if (e != std::string::npos && e > 0)
      out += "\nTry passing 'autocommit=true' to %dataload to turn on autocommit. See '%help dataload' for more "
             "details.";
  }
  // A non-empty mode name means a bulk load; the same error in a batch insert keeps its text
  // unchanged.
  size_t full = out.find("[Error 2644]");
  if (full != std::string::npos && full > 0 && !modeName.empty())
    out += "Please make more space in database, drop and recreate the table, and then retry dataload.";
  return out;
}

Error DatabaseFailure(std::string message) {
  // Has to be worked out before the next line moves the text away. An error with any other number
  // gets code 0, and doLoad decides by the code, not by searching the text again.
  const bool noMoreRoom = message.find(fmt::format("[Error {}]", kErrorNoMoreRoom)) != std::string::npos;
  return Error(std::move(message), noMoreRoom ? kErrorNoMoreRoom : 0);
}

// ---- one load --------------------------------------------------------------

class LoadRun {
 public:
  // Keeps references, so the service and the context must outlive the run. LoadData sees to that
  // by ending the run's scope before the context's.
  LoadRun(Service& svc, const Context& ctx) : svc_(svc), ctx_(ctx) {}

  Error doLoad(const std::string& id, const std::string& database, const std::string& table, int64_t batchSize,
               const std::string& filePath, const std::string& mode, int64_t skipRows, int64_t pourwellBatchSize,
               bool bulkAvailable);

 private:
  kv::Result<int64_t> getTableRowCount(const std::string& database, const std::string& table,
                                       db::AdHocSQLConnection& conn);
  kv::Result<std::vector<db::ColumnMetadata>> getTableColumnMetadata(const std::string& database,
                                                                     const std::string& table,
                                                                     db::AdHocSQLConnection& conn);
  kv::Result<query::HistoryItem> createHistoryItem(Clock::time_point start, const std::string& filePath,
                                                   const std::string& database, const std::string& table,
                                                   int64_t batchSize, bool autoCommit,
                                                   const kv::protobuffers::profile::Profile& profile);

  Service& svc_;
  const Context& ctx_;
};

// Asked before a bulk load alone, as that needs an empty table; a plain batch load doesn't pay for
// the count.
kv::Result<int64_t> LoadRun::getTableRowCount(const std::string& database, const std::string& table,
                                              db::AdHocSQLConnection& conn) {
  std::string sql = "SELECT COUNT(*) FROM " + QualifiedName(database, table);
  log::Debugf("get row count sql: {}", sql);
  auto r = ReadFirstChunk(ctx_, conn, sql, {}, "Unable to get next result for row count");
  if (!r.ok()) return r.error();
  // Covers a chunk without rows, a row without values and a missing value, each of which the next
  // line would dereference.
  if (r->chunk->ColumnValues.empty() || r->chunk->ColumnValues[0].empty() || !r->chunk->ColumnValues[0][0])
    return Error("Failed to get row count");
  auto [n, ok] = r->chunk->ColumnValues[0][0]->IntegerValue();
  if (!ok) return Error("Failed to get row count");
  return n;
}

// A table the catalog doesn't know is no error here: it yields an empty list, which doLoad reports
// as a missing database or table. The list keeps the query's column order, which later fits the
// marks of the INSERT.
kv::Result<std::vector<db::ColumnMetadata>> LoadRun::getTableColumnMetadata(const std::string& database,
                                                                            const std::string& table,
                                                                            db::AdHocSQLConnection& conn) {
  log::Debugf("Get Metadata, Executing: {} with parameters: {}, {}", kColumnsSQL, database, table);
  auto r = ReadFirstChunk(ctx_, conn, kColumnsSQL, {database, table}, "Unable to get next result for column parameters");
  if (!r.ok()) return r.error();
  std::vector<db::ColumnMetadata> out;
  for (const auto& row : r->chunk->ColumnValues) {
    std::map<std::string, std::string> values;  // getColumnStringValues
    // Names are lower-cased so that the lookups below don't depend on the case the database
    // answers in. NULL becomes empty text, and a column absent from the answer reads as empty text
    // too.
    for (size_t i = 0; i < row.size() && i < r->begin->Columns.size(); ++i)
      values[ToLower(r->begin->Columns[i].Name)] = row[i] && !row[i]->IsNull() ? row[i]->StringValue() : "";
    db::ColumnMetadata c;
    c.Name = values["columnname"];
    c.Type = std::string(TrimSpace(values["columntype"]));
    c.Length = Int32Of(values["totaldigits"]);
    c.Precision = Int32Of(values["fractionaldigits"]);
    // Both numbers count as known, even where the catalog had NULL and they became 0.
    c.LengthOK = c.PrecisionOK = true;
    out.push_back(std::move(c));
  }
  return out;
}

// Saves the entry before the first row is read and returns it with its stored identifier, so the
// load can update that same entry with its outcome.
kv::Result<query::HistoryItem> LoadRun::createHistoryItem(Clock::time_point start, const std::string& filePath,
                                                          const std::string& database, const std::string& table,
                                                          int64_t batchSize, bool autoCommit,
                                                          const kv::protobuffers::profile::Profile& profile) {
  query::HistoryItem h;
  // Stands for an entry not stored yet; the identifier from saveHistoryItem replaces it below.
  h.Id = -1;
  h.Datetime = query::HistoryDateTime(start);
  h.Destination = "Korvelin Data Load";
  // BLOCKSIZE shows the caller's batch size, even when the load goes in bulk and uses the
  // configured bulk batch size.
  h.SqlStatement = fmt::format("%dataload DATABASE={}, TABLE={}, BLOCKSIZE={}, AUTOCOMMIT={}, FILEPATH={}", database,
                               table, batchSize, autoCommit ? "true" : "false", filePath);
  h.Result = query::kLoadStartText;
  // Stored with its connection from the start, so that an entry whose
  // kernel is killed during the load still names it.
  query::UpdateHistoryProfile(h, profile);
  auto id = query::saveHistoryItem(h);
  if (!id.ok()) return id.error();
  h.Id = *id;
  return h;
}

// The steps run in a fixed order: open the file, reserve the connection, choose the mode, switch
// auto-commit, read the columns, store the history entry, load, and on failure retry or roll back.
// A load that fails before its entry is stored, such as one into an unknown table, leaves no trace
// in the SQL history.
Error LoadRun::doLoad(const std::string& id, const std::string& database, const std::string& table,
                      int64_t batchSize, const std::string& filePath, const std::string& mode, int64_t skipRows,
                      int64_t pourwellBatchSize, bool bulkAvailable) {
  const Clock::time_point start = Clock::now();
  // Read once, so the switch at the start and the decision about a rollback at the end rest on the
  // same value.
  const bool autoCommit = svc_.autoCommit_;
  std::ifstream file(filePath, std::ios::binary);
  if (!file.is_open())
    return Error(fmt::format("Unable to Open File : '{}', ERROR : '{}'", filePath, std::strerror(errno)));

  auto& registry = cm::Service::GetInstance();
  // `conn` refers to what this holds, so it stays in scope to the end. `restore`, declared later,
  // is destroyed earlier and still finds the connection reserved.
  auto reserved = registry.GetReservedConnection(ctx_, id);
  if (!reserved.ok()) return reserved.error().Wrap("Unable to get connection");
  db::AdHocSQLConnection& conn = **reserved;

  // Empty means batch inserts, "require" a bulk load that must not fall back, and "try" one that
  // may. Mode "batch" enters neither branch and leaves it empty.
  std::string modeName;
  if (mode == "fast") {
    // A user who asked for the bulk load gets an error rather than a silent change to batch
    // inserts.
    if (!bulkAvailable) {
      Error e("Mode fast needs the Pourwell bulk load, which is not available in this build; use mode=batch");
      log::Errorf("{}", e);
      return e;
    }
    log::Infof("Using Pourwell as requested ...");
    modeName = "require";
  } else if (mode.empty() && bulkAvailable) {
    const int64_t threshold = svc_.limits_.pourwellThreshold;
    auto lines = GetNumLinesInFile(file, threshold);
    if (!lines.ok()) {
      log::Errorf("Failed to get number of rows from CSV file: {}", lines.error());
      return Error("Failed to get number of rows from CSV file");
    }
    // Reaching the threshold is enough: with 50, a file of 50 lines tries the bulk load and one of
    // 49 doesn't.
    if (*lines >= threshold) {
      log::Infof("CSV file has {} rows, trying Pourwell...", *lines);
      modeName = "try";
    }
    // Counting may have run into the end of the file, and seekg does nothing on a stream whose
    // fail bit is set.
    file.clear();
    if (!file.seekg(0)) {
      log::Errorf("Failed to reset file to start: {}", std::strerror(errno));
      return Error("Failed to reset file to start");
    }
  }

  // Runs before auto-commit is switched off, so a refusal here leaves the session's setting
  // untouched.
  if (!modeName.empty()) {
    auto count = getTableRowCount(database, table, conn);
    if (!count.ok()) return count.error().Wrap("Failed to get row count for table " + table);
    if (*count > 0) {
      log::Debugf("row count: {}", *count);
      std::string text = fmt::format("{} is not empty. Table must be empty for Pour Welling", table);
      // The same finding ends a required bulk load but merely turns a tried one into batch
      // inserts.
      if (modeName == "require") {
        log::Errorf("{}", text);
        return Error(text);
      }
      log::Infof("{}, fall back to batch insert", text);
      modeName.clear();
    }
  }

  // From here on every way out switches auto-commit on again if this
  // switched it off.
  struct AutoCommitOn {
    db::AdHocSQLConnection& conn;
    bool on = false;
    ~AutoCommitOn() {
      // Takes a fresh context, so that switching back doesn't hang on the state of the load's own.
      // A destructor has no way to report the result, hence it is dropped.
      if (on) (void)conn.SetAutoCommitOn(Context::Background());
    }
  } restore{conn};
  // A bulk load switches auto-commit off even when the caller asked for it on.
  if (!modeName.empty() || !autoCommit) {
    (void)conn.SetAutoCommitOff(ctx_);
    // Set whatever the switch-off returned, so the session is told to switch on again in either
    // case.
    restore.on = true;
  }

  auto columns = getTableColumnMetadata(database, table, conn);
  if (!columns.ok()) {
    log::Errorf("Error getting table column metadata, err= {}", columns.error());
    return columns.error().Wrap("Unable to Get Column Metadata");
  }
  // The catalog query succeeds for an unknown table too; having no columns is how that shows.
  if (columns->empty()) {
    Error e(fmt::format("Can't get metadata for {}.{}. Database or Table does not exist", database, table));
    log::Errorf("{}", e);
    return e;
  }
  {
    std::string list;
    for (const auto& c : *columns)
      list += fmt::format("{}{{{} {} {} {}}}", list.empty() ? "" : " ", c.Name, c.Type, c.Length, c.Precision);
    log::Infof("ColumnMeta List = '[{}]'", list);
  }

  // The marks are counted from the same list that goes into `params`, so the statement and the
  // bound rows have the same width.
  const std::string insert = createSQLStatement(database, table, columns->size());
  log::Infof("SQL for Data Load: {}", insert);

  auto profileName = registry.GetProfileName(id);
  if (!profileName.ok()) return profileName.error().Wrap("Unable to get profile name for connection");
  kv::protobuffers::profile::Profile profile;
  if (!profileName->empty()) {
    // A profile that can't be read is logged and doesn't stop the load; the entry is then stored
    // with an empty profile.
    auto p = profile::Service::GetInstance().GetProfile(ctx_, *profileName);
    if (p.ok())
      profile = *p;
    else
      log::Errorf("{}", p.error().Wrap("Unable to get profile: " + *profileName));
  }

  // The last step before rows move: if the entry can't be stored, nothing has been sent yet.
  auto item = createHistoryItem(start, filePath, database, table, batchSize, autoCommit, profile);
  if (!item.ok()) return item.error().Wrap("Unable to create data load history item");
  query::HistoryItem history = *item;

  const std::string version = registry.GetDatabaseVersion(*profileName);
  // Version 15.00 gives 8000 and 17.20 gives 1000000. A version text that is no number counts as 0
  // and so gets the smaller size.
  const int64_t versionBlockSize = static_cast<double>(VersionNumber(version)) <= 15.1 ? 8000 : 1000000;
  LoadParams params;
  params.columns = *columns;
  params.skipRows = skipRows;
  // Used for a load that starts with batch inserts and again for the fall-back. Clearing the mode
  // name matters in both: the failure handling below reads it to tell which kind of load failed.
  auto useBatchInserts = [&] {
    params.modeName.clear();
    params.blockSize = versionBlockSize;
    params.rowLimit = svc_.limits_.rowLimit;
    params.batchSize = batchSize;
  };
  if (modeName.empty()) {
    useBatchInserts();
  } else {
    params.modeName = modeName;
    params.blockSize = svc_.limits_.pourwellBlockSize;
    params.rowLimit = svc_.limits_.pourwellRowLimit;
    // The caller's batch size plays no part in a bulk load.
    params.batchSize = pourwellBatchSize;
  }
  log::Infof("Load Profile = {}, DB Version = {}, Blocksize used = '{}', Autocommit = '{}'", *profileName, version,
             versionBlockSize, autoCommit);

  Load load(svc_, ctx_, conn, history, start);
  Error failure = load.processRows(file, insert, params);
  // A lost connection takes no batch inserts either: its cause is the
  // load's failure, not the dead connection's answer to the next try.
  if (!failure.ok() && params.modeName == "try" && failure.Code() != kErrorNoMoreRoom &&
      !db::IsConnectionLost(failure)) {
    // The rollback comes before the second try, so that nothing of the bulk load can stay beside
    // the batch inserts' rows. For 60 records whose bulk batch is refused, the session sees: batch
    // try 60, rollback, batch 60, commit.
    log::Infof("Pour well failed, trying batch insert now...");
    (void)conn.RollbackTransaction(ctx_);
    // The entry records the load's outcome: the batch inserts' alone, the
    // bulk load's failure is in the log.
    history.Result = query::kLoadStartText;
    // The second try reads the file from its start. `params` still holds skipRows, so the same
    // leading lines are skipped again.
    file.clear();
    if (!file.seekg(0)) {
      Error e(std::strerror(errno));
      log::Errorf("Failed to reset file to start: {}", e);
      return e.Wrap("Failed to reset file to start");
    }
    useBatchInserts();
    failure = load.processRows(file, insert, params);
  }
  if (!failure.ok()) {
    // A load that fails after its rows went out names its file, as its
    // success line does: no file leaves for the database unnamed.
    if (load.SentRows()) svc_.Print(fmt::format("Files sent to the database: {}\n", filePath));
    if (params.modeName.empty()) {
      if (autoCommit) {
        log::Infof("Error but AutoCommit ON so NO RollBack");
      } else {
        log::Infof("Error so do Rollback");
        (void)conn.RollbackTransaction(ctx_);
      }
    } else if (failure.Code() != kErrorNoMoreRoom) {
      log::Infof("Error in pour well, do roll back");
      (void)conn.RollbackTransaction(ctx_);
    }
  }
  // Returning destroys `restore`, so auto-commit comes on after the commit or rollback, never
  // before it.
  return failure;
}

// ---- the service -------------------------------------------------------------

Service& Service::GetInstance() {
  // Built once, even under concurrent first calls, and never deleted, so it stays valid while the
  // process exits. Limits changed in the registry after the first call aren't seen.
  static Service* s = [] {
    auto* svc = new Service();
    // The driver loads "{fn korvelin_*_pourwell}" batches in bulk.
    svc->SetBulkLoadAvailable(true);
    return svc;
  }();
  return *s;
}

// The limits stay as read here for the life of the service. The bulk batch size is merely logged;
// LoadData reads it anew for each load.
Service::Service() {
  limits_.rowLimit = config::GetInt("rowlimit");
  limits_.pourwellRowLimit = config::GetInt("pourwellrowlimit");
  limits_.pourwellBlockSize = config::GetInt("pourwellblockSize");
  limits_.pourwellThreshold = config::GetInt("pourwellthreshold");
  log::Infof(
      "Initialize DataLoad Service, rowlimit = '{}', pourwellRowLimit = '{}', pourwellBlockSize = '{}', "
      "pourwellThreshold = '{}', pourwellBatchSize = '{}'",
      limits_.rowLimit, limits_.pourwellRowLimit, limits_.pourwellBlockSize, limits_.pourwellThreshold,
      config::GetInt("pourwellbatchsize"));
}

// Takes the lock Print holds while it writes, so a printer is never replaced in the middle of a
// call.
void Service::SetPrinter(Printer printer) {
  std::lock_guard l(printMu_);
  printer_ = std::move(printer);
}

void Service::Print(std::string_view text) {
  std::lock_guard l(printMu_);
  if (printer_) {
    // Called with the lock held: a printer that calls Print or SetPrinter of this service would
    // wait for itself forever.
    printer_(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Progress text may end without a newline and would otherwise stay in the buffer.
    std::fflush(stdout);
  }
}

// The task captures the arguments by reference, which holds because Execute returns after the task
// is done. Errors of the pool itself and of the load leave by the same path and are logged once.
Error Service::LoadData(const std::string& database, const std::string& table, const std::string& connectionID,
                        const std::string& filePath, int64_t batchSize, const std::string& autocommit,
                        const std::string& mode, int64_t skipRows) {
  // Cleared before the task is handed over: a stop that arrives while the load waits for a worker
  // counts, one from before this call doesn't.
  stop_ = false;
  // Anything but "true", empty text included, means off.
  autoCommit_ = autocommit == "true";
  const int64_t pourwellBatchSize = config::GetInt("pourwellbatchsize");
  const bool bulkAvailable = bulkAvailable_;
  auto r = workerpool::WorkerPool::GetInstance().Execute([&]() -> kv::Result<std::any> {
    log::Infof("Data Load request, databaseName = '{}', tableName = '{}', batchsize = '{}', filepath = '{}'",
               database, table, batchSize, filePath);
    // The active connection is looked up when the task starts, not when the caller asked.
    std::string id = connectionID.empty() ? cm::Service::GetInstance().ActiveConnectionID() : connectionID;
    if (id.empty()) return Error("No active connection");
    Context ctx = Context::Background();
    Error e;
    {
      // The inner scope ends the run, and doLoad has dropped its rows by then, so the freed pages
      // are there to be returned below.
      LoadRun run(*this, ctx);
      e = run.doLoad(id, database, table, batchSize, filePath, mode, skipRows, pourwellBatchSize, bulkAvailable);
    }
    // A load's rows are many small blocks freed together at its end; the
    // allocator keeps those pages in the worker thread's own arena, so
    // every worker that ever ran a load would hold a load's worth of memory.
    platform::ReturnFreedMemory();
    if (!e.ok()) return e;
    return std::any();
  });
  if (!r.ok()) {
    log::Errorf("{}", r.error());
    return r.error();
  }
  return {};
}

}  // namespace kv::dataload
