#include "services/dataload/dataload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "korvelinsql/statements/sql_value.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/profile/profile_service.h"
#include "services/sqlhistory/sqlhistory_service.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"
#include "util/kernel_utils.h"

namespace kv::dataload {
namespace {

namespace fs = std::filesystem;
namespace cm = kv::connectionmanagement;
namespace db = kv::dbaccess;

// A result value that is a text or, without one, NULL. The load reads results through IsNull,
// StringValue and IntegerValue, so the other accessors return fixed values.
class Text : public db::DataValue {
 public:
  explicit Text(std::optional<std::string> s) : s_(std::move(s)) {}
  sql::Bytes ByteValue() const override { return {}; }
  db::DataType GetDataType() const override { return 0; }
  std::pair<double, bool> FloatValue() const override { return {0, false}; }
  // NULL reports false, which the row count treats as a failure. A text that isn't a number makes
  // stoll throw, so this suits count columns alone.
  std::pair<int64_t, bool> IntegerValue() const override {
    if (!s_) return {0, false};
    return {std::stoll(*s_), true};
  }
  bool IsNull() const override { return !s_; }
  uint8_t Scale() const override { return 0; }
  std::string StringValue() const override { return s_.value_or(""); }

 private:
  std::optional<std::string> s_;
};

// One result set of text values as the ad-hoc connection streams it.
db::ResultPtr ResultSet(const std::vector<std::string>& names,
                        const std::vector<std::vector<std::optional<std::string>>>& rows) {
  // Builds the chain that ReadFirstChunk walks: the begin result with the column names, then one
  // chunk, then the end marker.
  auto begin = std::make_shared<db::BeginResultSetResult>();
  for (const auto& n : names) {
    db::ColumnMetadata c;
    c.Name = n;
    begin->Columns.push_back(c);
  }
  auto chunk = std::make_shared<db::ResultSetChunkResult>();
  for (const auto& r : rows) {
    std::vector<std::shared_ptr<db::DataValue>> values;
    for (const auto& v : r) values.push_back(std::make_shared<Text>(v));
    chunk->ColumnValues.push_back(std::move(values));
  }
  chunk->IsLastChunk = true;
  // ReadFirstChunk asks for this last result to finish the stream.
  chunk->GetNextResultFn = [](const Context&) -> kv::Result<db::ResultPtr> {
    return db::ResultPtr(std::make_shared<db::NoMoreResults>());
  };
  // The lambda shares ownership of the chunk, so the chunk lives as long as the begin result.
  begin->GetNextResultFn = [chunk](const Context&) -> kv::Result<db::ResultPtr> { return db::ResultPtr(chunk); };
  return begin;
}

// The database side of a load: the catalog, a row count, and a record of
// every session operation and batch.
class FakeAdHoc : public db::AdHocSQLConnection {
 public:
  // The load runs on a worker thread while the test thread waits. Tests read the members without
  // the lock, between loads.
  std::mutex mu;
  std::vector<std::string> events;                   // "off", "on", "commit", "rollback", "batch <mode> <n>", ...
  std::vector<std::vector<std::string>> firstRows;   // the first row of each batch, as texts
  std::vector<std::string> columns{"I", "CV"};       // catalog type codes of the table "t"
  // The answer to the count query; any value above 0 rules out a bulk load.
  int64_t rowCount = 0;
  // The parameters bound to the latest catalog query, database first.
  std::vector<std::string> catalogArgs;
  // Fails batch n (from 1) with this text, per mode ("" for batch inserts).
  std::map<std::pair<std::string, int>, std::string> failBatch;
  // Called with the batch's number once the batch is recorded and before its outcome is decided.
  std::function<void(int)> onBatch;
  // Runs on over several loads. A test that fails a batch by its number sets it back to 0 between
  // loads.
  int batches = 0;

  void Free(const Context&) override {}
  Error CloseRows(const Context&) override { return Record("closerows"); }
  Error CommitTransaction(const Context&) override { return Record("commit"); }
  Error RollbackTransaction(const Context&) override { return Record("rollback"); }
  Error SetAutoCommitOff(const Context&) override { return Record("off"); }
  Error SetAutoCommitOn(const Context&) override { return Record("on"); }
  kv::Result<std::string> GetLoadErrors(const Context&, std::string_view, bool) override { return std::string(); }
  Error GetLoadWarnings(const Context&, std::string_view, bool) override { return {}; }
  // Records the batch first and decides its outcome afterwards, so a refused batch appears in
  // `events` like any other.
  kv::Result<sql::ExecResult> RunBatch(const Context&, std::string_view sql,
                                       std::shared_ptr<const korvelinsql::TypedRows> rows,
                                       std::string_view mode) override {
    int n;
    {
      std::lock_guard l(mu);
      n = ++batches;
      // A dash stands for the empty mode of batch inserts: "batch - 5001" against "batch try 50".
      events.push_back(fmt::format("batch {} {}", mode.empty() ? "-" : std::string(mode), rows->rows()));
      insert = std::string(sql);
      std::vector<std::string> first;
      for (const auto& v : korvelinsql::sqlValuesOfRow(*rows, 0)) first.push_back(Show(v));
      firstRows.push_back(first);
    }
    // Outside the lock, so the callback may look at the fake's members or call back into it.
    if (onBatch) onBatch(n);
    // Matched by mode and number together: an entry for "try" leaves the batch inserts of the
    // fall-back alone.
    auto f = failBatch.find({std::string(mode), n});
    if (f != failBatch.end()) return Error(f->second);
    return sql::ExecResult{static_cast<int64_t>(rows->rows()), 0};
  }
  kv::Result<db::ResultPtr> RunSQL(const Context&, int, std::string_view sql, const sql::Args& args) override {
    std::string text(sql);
    // Answered but not recorded, so the expected event lists needn't mention it.
    if (HasPrefix(text, "SET QUERY_BAND")) return db::ResultPtr(std::make_shared<db::NoMoreResults>());
    std::lock_guard l(mu);
    // The catalog query isn't an event either; its parameters are kept instead.
    if (text.find("DBC.ColumnsV") != std::string::npos) {
      catalogArgs.clear();
      for (const auto& a : args) catalogArgs.push_back(std::get<std::string>(a));
      std::vector<std::vector<std::optional<std::string>>> rows;
      // The table "nosuch" gets a catalog answer without rows, which the load reports as a table
      // that doesn't exist. Other tables get the columns c1, c2 and so on, one for each type code
      // in `columns`.
      if (catalogArgs.size() == 2 && catalogArgs[1] != "nosuch")
        for (size_t i = 0; i < columns.size(); ++i)
          rows.push_back({std::to_string(i + 1), "c" + std::to_string(i + 1), columns[i], std::nullopt, "1",
                          std::nullopt});
      return ResultSet({"ColumnId", "ColumnName", "ColumnType", "TotalDigits", "CharType", "FractionalDigits"}, rows);
    }
    // Whatever statement is left counts as the row count; its text is recorded, so the tests see
    // the exact query.
    events.push_back("count " + text);
    return ResultSet({"Count(*)"}, {{std::to_string(rowCount)}});
  }

  // The statement text of the latest batch.
  std::string insert;

 private:
  // Session operations succeed every time; tests make batches fail, not these.
  Error Record(const std::string& e) {
    std::lock_guard l(mu);
    events.push_back(e);
    return {};
  }
  // A typed value becomes its type number and text, such as "496:1"; a plain string stays as it
  // is, and anything else reads "NULL".
  static std::string Show(const sql::Value& v) {
    if (const auto* k = korvelinsql::korvelinValueOf(v)) return std::to_string(k->CookedDataType()) + ":" + k->String();
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return "NULL";
  }
};

// A database whose ad-hoc connections are the one fake; the structured side
// is the SQLite stand-in's.
class FakeAccess : public db::DatabaseAccess {
 public:
  FakeAccess(std::shared_ptr<db::DatabaseAccess> inner, std::shared_ptr<FakeAdHoc> adhoc, std::string version)
      : inner_(std::move(inner)), adhoc_(std::move(adhoc)), version_(std::move(version)) {}
  void Close(const Context& ctx) override { inner_->Close(ctx); }
  // Every request gets the same fake, so a test sees the work of the whole load in one list.
  kv::Result<std::shared_ptr<db::AdHocSQLConnection>> GetAdHocSQLConnection(const Context&) override {
    return std::shared_ptr<db::AdHocSQLConnection>(adhoc_);
  }
  // The version the registry learns from here decides the block size of batch inserts.
  kv::Result<nlohmann::json> GetDatabaseMetadata() override { return nlohmann::json{{"DatabaseVersion", version_}}; }
  kv::Result<std::shared_ptr<db::StructuredSQLConnection>> GetStructuredSQLConnection(const Context& ctx) override {
    return inner_->GetStructuredSQLConnection(ctx);
  }

 private:
  std::shared_ptr<db::DatabaseAccess> inner_;
  std::shared_ptr<FakeAdHoc> adhoc_;
  std::string version_;
};

// Each test works in a directory named after the process and the test, with its own embedded
// store, one profile "prod" and one open connection to the fake.
class DataLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvdataload-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string store = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(store).ok());
    config::Set("dbpath", store);
    config::Set("kvpath", dir_.string());
    config::Set("workerpoolsize", 4);
    config::Set("taskbuffersize", 10);
    config::Set("rowlimit", 100000);
    // Low enough that files of 50 or 60 lines reach the bulk load.
    config::Set("pourwellthreshold", 50);
    config::Set("pourwellbatchsize", 100000);
    config::Set("pourwellrowlimit", 500000);
    config::Set("pourwellblocksize", 10000000);
    dao::factory::ResetDefaultServiceConnection();
    // The connection's profile, which also names the Source of the history entries.
    ASSERT_TRUE(profile::Service::GetInstance()
                    .HandleAddConnectionRequest("korvelin", "prod", "h", "alice", "", "", "", "")
                    .ok());
    // A version above 15.1, so the larger block size applies and the batches in the other tests
    // end by their row count.
    Connect("17.20.03.09");
  }
  void TearDown() override {
    Disconnect();
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // Every connection starts with a new fake, so settings made on the one before are gone.
  void Connect(const std::string& version) {
    adhoc_ = std::make_shared<FakeAdHoc>();
    auto& reg = cm::Service::GetInstance();
    std::string data = (dir_ / "data.db").string();
    // Set before CreateConnection, which opens the database through it. The lambda captures the
    // fixture and reads adhoc_ when it is called.
    reg.SetDatabaseOpener([this, version, data](const Context& ctx, const std::string&,
                                                const db::ConnectionSpecification&)
                              -> kv::Result<std::shared_ptr<db::DatabaseAccess>> {
      auto inner = sqliteadhoc::OpenAccess(ctx, data, std::make_shared<sqliteadhoc::Recorder>());
      if (!inner.ok()) return inner.error();
      return std::shared_ptr<db::DatabaseAccess>(std::make_shared<FakeAccess>(*inner, adhoc_, version));
    });
    auto c = reg.CreateConnection("korvelin", "prod", "h", "", true, "alice", "pw", "", "");
    ASSERT_TRUE(c.ok()) << c.error().Text();
    id_ = c->second;
    // Drops whatever connecting recorded, so Events starts with the load's first operation.
    adhoc_->events.clear();
  }
  // The opener refers to this fixture and is taken out before the fixture goes away.
  void Disconnect() {
    auto& reg = cm::Service::GetInstance();
    (void)reg.Disconnect(Context::Background(), {"prod"});
    reg.SetDatabaseOpener(nullptr);
  }

  // A file of `n` records "i,name-i" (after `header` when not empty).
  std::string Csv(int n, const std::string& header = "") {
    // File writes to this same path, so a test has one data file at a time and the latest call
    // replaces it. With a header the file has n + 1 lines.
    std::string path = (dir_ / "data.csv").string();
    std::ofstream f(path);
    if (!header.empty()) f << header << "\n";
    for (int i = 1; i <= n; ++i) f << i << ",name-" << i << "\n";
    return path;
  }
  // Writes the text exactly as given, with no newline added, so malformed and unfinished records
  // can be tested.
  std::string File(const std::string& text) {
    std::string path = (dir_ / "data.csv").string();
    std::ofstream(path) << text;
    return path;
  }

  // The limits are read here, so a config::Set for one of them has to come earlier. The bulk load
  // stays off until a test turns it on. The printer refers to the fixture, which must outlive the
  // service.
  std::unique_ptr<Service> NewService() {
    auto s = std::make_unique<Service>();
    s->SetPrinter([this](std::string_view t) {
      // The spinner's frames depend on timing; the rest is what a user reads.
      if (t.substr(0, 9) != "\r  \33[36m\33[m") printed_ += std::string(t);
    });
    return s;
  }

  Error Load(Service& s, const std::string& path, int64_t batch = 5000, const std::string& autocommit = "",
             const std::string& mode = "", int64_t skip = 0, const std::string& table = "t") {
    // Checks on printed_ see the latest load's output and nothing older.
    printed_.clear();
    return s.LoadData("db", table, id_, path, batch, autocommit, mode, skip);
  }

  // Tests take back() for the newest entry, so the entries have to come in ascending order of
  // their identifiers.
  std::vector<sqlhistory::HistoryItem> History() {
    auto h = sqlhistory::GetSQLHistoryWithFilter(Context::Background(), {0, "", "", "", 100, -1, "id", true});
    EXPECT_TRUE(h.ok());
    return h.ok() ? *h : std::vector<sqlhistory::HistoryItem>{};
  }
  std::string Events() {
    std::string s;
    for (const auto& e : adhoc_->events) s += (s.empty() ? "" : ", ") + e;
    return s;
  }

  fs::path dir_;
  std::string id_;
  std::shared_ptr<FakeAdHoc> adhoc_;
  std::string printed_;
};

TEST_F(DataLoad, BatchesAreBatchSizePlusOneRowsThenCommit) {
  auto svc = NewService();
  // A batch closes when its rows exceed the batch size, not when they reach it: 12000 records at
  // 5000 make 5001, 5001 and 1998.
  std::string path = Csv(12000);
  ASSERT_TRUE(Load(*svc, path).ok()) << printed_;
  EXPECT_EQ(Events(), "off, batch - 5001, batch - 5001, batch - 1998, commit, on");
  EXPECT_EQ(adhoc_->insert, "INSERT INTO \"db\".\"t\" VALUES (?,?)");
  EXPECT_EQ(adhoc_->catalogArgs, (std::vector<std::string>{"db", "t"}));
  EXPECT_EQ(adhoc_->firstRows[0], (std::vector<std::string>{"496:1", "448:name-1"}));
  EXPECT_NE(printed_.find(" Start Batch Loading...\n"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("Data Load: Number Rows Loaded = 12,000, Elapsed Time = "), std::string::npos) << printed_;

  auto h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Result, "Success: Data Load");
  EXPECT_EQ(h[0].RowCount, 12000);
  EXPECT_EQ(h[0].Destination, "Korvelin Data Load");
  // The name of the profile, which the entry gets when it is created.
  EXPECT_EQ(h[0].Source, "prod");
  EXPECT_EQ(h[0].SqlStatement,
            "%dataload DATABASE=db, TABLE=t, BLOCKSIZE=5000, AUTOCOMMIT=false, FILEPATH=" + path);
  EXPECT_NE(printed_.find("History ID = " + std::to_string(h[0].Id)), std::string::npos);
}

TEST_F(DataLoad, BatchBoundaries) {
  config::Set("rowlimit", 100);
  auto svc = NewService();
  // `events` is the expected list for the whole load, and `limitLine` tells whether the message
  // about the row limit has to be printed.
  struct Case {
    int records;
    int64_t batch, skip;
    std::string header, events;
    bool limitLine;
  } cases[] = {
      // Records that exactly fill whole batches leave nothing for the end.
      {20, 9, 0, "", "off, batch - 10, batch - 10, commit, on", false},
      {150, 30, 0, "", "off, batch - 31, batch - 31, batch - 31, batch - 7, commit, on", true},
      {100, 200, 0, "", "off, batch - 100, commit, on", true},
      {5, 9, 1, "id,name", "off, batch - 5, commit, on", false},
  };
  // At a limit of 100 and batch size 30, the 150 records give 31 + 31 + 31 + 7 = 100 rows and the
  // last 50 are left out. A file of exactly 100 records prints the limit line too. The skipped
  // header doesn't count as a row.
  for (const auto& c : cases) {
    adhoc_->events.clear();
    ASSERT_TRUE(Load(*svc, Csv(c.records, c.header), c.batch, "", "", c.skip).ok()) << c.records;
    EXPECT_EQ(Events(), c.events) << c.records;
    EXPECT_EQ(printed_.find("Data Load: Hit row limit, rowcount = '100'") != std::string::npos, c.limitLine)
        << printed_;
  }
  // A header loaded as data is refused by the INTEGER column.
  Error e = Load(*svc, Csv(3, "id,name"));
  // Row numbers in messages start at 1, and the header is row 1 here because nothing was skipped.
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text(),
            "DATA LOAD ERROR: Processing data binding: Row number '1', Column Name 'c1', Data Value = 'id', Error = "
            "'parsing \"id\": invalid syntax'\n");
}

TEST_F(DataLoad, RowLimitZeroLoadsNothing) {
  // Zero is a limit like any other and doesn't mean "no limit": the load succeeds, sends no batch
  // and still commits.
  config::Set("rowlimit", 0);
  auto svc = NewService();
  ASSERT_TRUE(Load(*svc, Csv(3)).ok());
  EXPECT_EQ(Events(), "off, commit, on");
  EXPECT_NE(printed_.find("Number Rows Loaded = 0,"), std::string::npos);
}

TEST_F(DataLoad, BlockSizeFollowsTheDatabaseVersion) {
  // The version belongs to the connection, so testing another one takes a new connection.
  Disconnect();
  Connect("15.00");
  auto svc = NewService();
  // Rows of 4 + 200 bytes: the 40th row crosses 8000 bytes.
  std::string text;
  for (int i = 1; i <= 50; ++i) text += std::to_string(i) + "," + std::string(200, 'x') + "\n";
  // 39 rows make 7956 bytes and the 40th brings 8160. That row stays in the batch it closes, so 50
  // rows go out as 40 and 10, far below the batch size of 5000.
  ASSERT_TRUE(Load(*svc, File(text), 5000, "true").ok());
  EXPECT_EQ(Events(), "batch - 40, batch - 10, commit");  // auto-commit on: not switched
}

TEST_F(DataLoad, Failures) {
  auto svc = NewService();
  // `error` is the exact text, while `history` is just the beginning of the entry's Result. An
  // empty `history` means that no entry may be added.
  struct Case {
    std::string name, file, table, autocommit;
    int64_t skip;
    std::string error, events, history;
  } cases[] = {
      {"no table", "1,a\n", "nosuch", "", 0, "Can't get metadata for db.nosuch. Database or Table does not exist",
       "off, on", ""},
      {"field count", "1,a\n2\n", "t", "", 0,
       "DATA LOAD ERROR: Number of elements in the data file, '1', does not match the number of columns in the "
       "table, '2'.",
       "off, rollback, on", "Failed: Data Load\nDATA LOAD ERROR: Number of elements"},
      {"skip past the end", "1,a\n", "t", "", 3, "Error reading from csv file: end of file", "off, rollback, on",
       "Data Load"},
      {"malformed", "1,\"a\n", "t", "", 0,
       "DATA LOAD ERROR: Error reading from csv file: record on line 1: a quoted field has no closing quote",
       "off, rollback, on", "Failed: Data Load\nDATA LOAD ERROR: Error reading"},
      {"first batch with auto-commit", "x,a\n", "t", "true", 0,
       "DATA LOAD ERROR: Processing data binding: Row number '1', Column Name 'c1', Data Value = 'x', Error = "
       "'parsing \"x\": invalid syntax'\n",
       "", "Failed: Data Load\nDATA LOAD ERROR: Processing data binding"},
  };
  // The unknown table fails before any row is read, so auto-commit goes off and on without a
  // rollback and no entry is stored. The cases that fail in the row processing roll back, except
  // under auto-commit, where no session operation is sent at all.
  for (const auto& c : cases) {
    adhoc_->events.clear();
    size_t before = History().size();
    Error e = Load(*svc, File(c.file), 5000, c.autocommit, "", c.skip, c.table);
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(e.Text(), c.error) << c.name;
    EXPECT_EQ(Events(), c.events) << c.name;
    // No batch went out: no file was sent.
    EXPECT_EQ(printed_.find("Files sent"), std::string::npos) << c.name;
    auto h = History();
    if (c.history.empty()) {
      EXPECT_EQ(h.size(), before) << c.name;
    } else {
      ASSERT_EQ(h.size(), before + 1) << c.name;
      EXPECT_EQ(h.back().Result.substr(0, c.history.size()), c.history) << c.name;
    }
  }
  // Each load clears the printed text, so this looks at the last case, the one with auto-commit
  // on.
  EXPECT_NE(printed_.find("\nDATA LOAD ERROR with Autocommit turned ON: Error in first batch, 0 rows loaded"),
            std::string::npos);

  // The file is opened before anything else, so its name and the system's error text are all the
  // message holds.
  Error missing = Load(*svc, (dir_ / "none.csv").string());
  EXPECT_EQ(missing.Text(),
            "Unable to Open File : '" + (dir_ / "none.csv").string() + "', ERROR : 'No such file or directory'");
}

TEST_F(DataLoad, BindingFailureAfterCommittedBatchesIsAPartialLoad) {
  auto svc = NewService();
  std::string text;
  // Batch size 9 sends records 1 to 10 and 11 to 20. Record 23 then fails to bind while the third
  // batch is being filled, so records 21 and 22 are never sent.
  for (int i = 1; i <= 25; ++i) text += (i == 23 ? std::string("bad") : std::to_string(i)) + ",n\n";
  Error e = Load(*svc, File(text), 9, "true");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(Events(), "batch - 10, batch - 10");  // no rollback with auto-commit on
  auto h = History().back();
  // The first 33 characters reach one letter into the second line, which shows that the error text
  // follows the status.
  EXPECT_EQ(h.Result.substr(0, 33), "Partial Load: Failed: Data Load\nD");
  EXPECT_EQ(h.RowCount, 20);
  EXPECT_NE(printed_.find("\nDATA LOAD ERROR with Autocommit turned ON: Number Rows Loaded = 20, Elapsed Time = "),
            std::string::npos)
      << printed_;
}

TEST_F(DataLoad, FailedBatchIsShortenedAndRolledBack) {
  auto svc = NewService();
  // Batch 2 of the batch inserts fails with a driver text that has frame lines and a cause, as
  // getDBError expects them.
  adhoc_->failBatch[{"", 2}] =
      "RunBatch failed: [Version 17.20.7] [Session 1] [Korvelin SQL Driver] [Error 1338] A failure occurred\n at "
      "executeBatch batch.cpp:90\nCaused by [Version 17.20.7] [Session 1] [Korvelin Database] [Error 9128] "
      "Transaction exceeds max. number of Row Hash locks.\n at run statement.cpp:1";
  Error e = Load(*svc, Csv(30), 9);
  ASSERT_FALSE(e.ok());
  // Both frame parts are gone, the cause follows the first message without a separator, and its
  // error 9128 brings the auto-commit hint.
  EXPECT_EQ(e.Text(),
            "RunBatch failed: [Version 17.20.7] [Session 1] [Korvelin SQL Driver] [Error 1338] A failure occurred"
            "Caused by [Version 17.20.7] [Session 1] [Korvelin Database] [Error 9128] Transaction exceeds max. "
            "number of Row Hash locks.\nTry passing 'autocommit=true' to %dataload to turn on autocommit. See "
            "'%help dataload' for more details.");
  // 30 records would make three batches of 10; the third isn't sent after the refusal, and the
  // rollback takes back the first as well.
  EXPECT_EQ(Events(), "off, batch - 10, batch - 10, rollback, on");
  EXPECT_EQ(History().back().Result.substr(0, 18), "Failed: Data Load\n");
  // Its rows went out: the file is named.
  EXPECT_NE(printed_.find("Files sent to the database: " + (dir_ / "data.csv").string() + "\n"), std::string::npos)
      << printed_;
}

TEST_F(DataLoad, InterruptStopsBeforeTheNextBatch) {
  auto svc = NewService();
  adhoc_->onBatch = [&](int n) {
    // Stops from within the second batch, which still completes; the load meets the flag before it
    // goes on to its next record.
    if (n == 2) svc->Stop();
  };
  Error e = Load(*svc, Csv(50), 9);
  ASSERT_FALSE(e.ok());
  // The time of the stop stands between these two parts, so the text is checked at its beginning
  // and end.
  EXPECT_EQ(e.Text().substr(0, 24), "Data Load Canceled at: '");
  EXPECT_EQ(e.Text().substr(e.Text().size() - 18), "', No Rows Loaded.");
  // The open rows are closed before the rollback, and auto-commit comes on last.
  EXPECT_EQ(Events(), "off, batch - 10, batch - 10, closerows, rollback, on");
  auto h = History().back();
  EXPECT_EQ(h.Result.substr(0, 47), "Canceled: Data Load\n0 rows / 0 updates: Elapsed");
  // Counts the rows that were sent, two batches of 10, although the rollback left none of them in
  // the table.
  EXPECT_EQ(h.RowCount, 20);
  EXPECT_NE(printed_.find("Files sent to the database: "), std::string::npos) << printed_;
  // The next load clears the flag; a load that succeeds leaves naming its
  // file to its success line.
  adhoc_->onBatch = nullptr;
  EXPECT_TRUE(Load(*svc, Csv(5)).ok());
  EXPECT_EQ(printed_.find("Files sent"), std::string::npos) << printed_;
}

TEST_F(DataLoad, WithoutTheBulkLoadFastFailsAndLargeFilesUseBatchInserts) {
  auto svc = NewService();
  // Fails before auto-commit is touched and before an entry is stored, as the empty event list and
  // history below show.
  Error e = Load(*svc, Csv(60), 5000, "", "fast");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text(), "Mode fast needs the Pourwell bulk load, which is not available in this build; use mode=batch");
  EXPECT_EQ(Events(), "");
  EXPECT_TRUE(History().empty());
  // 60 lines are over the threshold of 50, yet without the bulk load the file isn't even counted.
  ASSERT_TRUE(Load(*svc, Csv(60)).ok());
  EXPECT_EQ(Events(), "off, batch - 60, commit, on");  // no row count: no bulk load was tried
}

TEST_F(DataLoad, BulkLoadChoiceAndFallback) {
  auto svc = NewService();
  svc->SetBulkLoadAvailable(true);
  const std::string count = "count SELECT COUNT(*) FROM \"db\".\"t\"";
  const std::string kLost =
      "RunBatch failed: [Version 17.20.0.14] [Session 7] [Korvelin SQL Driver] [Error 503] Lost connection to the "
      "Korvelin Database";
  // `failTry` is the error for the first bulk batch of a tried load, `error` the load's exact text
  // (empty for success), and `result` the entry's full Result, empty when no entry may be added.
  struct Case {
    std::string name, mode;
    int records;
    int64_t rowsInTable;
    std::string failTry, error, events, result;
  } cases[] = {
      {"threshold reached", "", 50, 0, "", "", count + ", off, batch try 50, commit, on", "Success: Data Load"},
      {"one line short", "", 49, 0, "", "", "off, batch - 49, commit, on", "Success: Data Load"},
      {"table with rows", "", 50, 3, "", "", count + ", off, batch - 50, commit, on", "Success: Data Load"},
      {"required into rows", "fast", 5, 3, "", "t is not empty. Table must be empty for Pour Welling", count, ""},
      {"required", "fast", 5, 0, "", "", count + ", off, batch require 5, commit, on", "Success: Data Load"},
      {"tried and failed", "", 60, 0, "[Korvelin Database] [Error 3807] no table", "",
       count + ", off, batch try 60, rollback, batch - 60, commit, on", "Success: Data Load"},
      // The first cause is the load's failure: a lost connection is not tried again.
      {"connection lost", "", 60, 0, kLost, kLost, count + ", off, batch try 60, rollback, on",
       "Failed: Data Load\n" + kLost},
      {"out of space", "", 60, 0, "[Korvelin Database] [Error 2644] No more room",
       "[Korvelin Database] [Error 2644] No more roomPlease make more space in database, drop and recreate the table, "
       "and then retry dataload.",
       count + ", off, batch try 60, on",
       "Failed: Data Load\n[Korvelin Database] [Error 2644] No more roomPlease make more space in database, drop and "
       "recreate the table, and then retry dataload."},
  };
  // A full database is the one case that ends with neither a rollback nor a second try. The lost
  // connection is rolled back but not tried again, and the plain error 3807 goes on to batch
  // inserts, whose success is all the history shows.
  for (const auto& c : cases) {
    adhoc_->events.clear();
    // The failing batch is picked by its number, so the count starts again for each case.
    adhoc_->batches = 0;
    adhoc_->rowCount = c.rowsInTable;
    adhoc_->failBatch.clear();
    if (!c.failTry.empty()) adhoc_->failBatch[{"try", 1}] = c.failTry;
    size_t before = History().size();
    Error e = Load(*svc, Csv(c.records), 5000, "", c.mode);
    EXPECT_EQ(!e.ok() ? e.Text() : "", c.error) << c.name;
    EXPECT_EQ(Events(), c.events) << c.name;
    auto h = History();
    if (c.result.empty()) {
      EXPECT_EQ(h.size(), before) << c.name;
    } else {
      ASSERT_EQ(h.size(), before + 1) << c.name;
      EXPECT_EQ(h.back().Result, c.result) << c.name;
    }
  }
  // Only the database's report of a full database stops the fall-back: a
  // value that fails to bind is the user's text, whatever it reads.
  adhoc_->events.clear();
  adhoc_->rowCount = 0;
  adhoc_->failBatch.clear();
  std::string rows;
  // 59 good records and a bad one make 60 lines, enough to try the bulk load.
  for (int i = 1; i < 60; ++i) rows += std::to_string(i) + ",x\n";
  Error quoted = Load(*svc, File(rows + "[Error 2644],x\n"));
  EXPECT_TRUE(quoted.Text().starts_with("DATA LOAD ERROR: Processing data binding: Row number '60'")) << quoted.Text();
  // The first rollback ends the bulk try, the second the batch inserts, which fail on the same
  // record. No batch appears because the bad value is met before a batch is full.
  EXPECT_EQ(Events(), count + ", off, rollback, rollback, on");

  // Bulk loads bind in their own forms and use the bulk batch size.
  config::Set("pourwellbatchsize", 3);
  // The running service sees the new size because LoadData reads it for each load. The 5000 passed
  // below has no effect on a bulk load: size 3 sends 4 rows, then the 1 left.
  adhoc_->events.clear();
  adhoc_->rowCount = 0;
  adhoc_->failBatch.clear();
  adhoc_->firstRows.clear();
  // Other type codes, so that the bound types of a bulk load can be told apart in the first row.
  adhoc_->columns = {"CF", "D"};
  ASSERT_TRUE(Load(*svc, File("ab,1.5\ncd,2\nef,3\ng,4\nh,5\n"), 5000, "", "fast").ok());
  EXPECT_EQ(Events(), count + ", off, batch require 4, batch require 1, commit, on");
  EXPECT_EQ(adhoc_->firstRows[0], (std::vector<std::string>{"448:ab", "604:1.5"}));
  EXPECT_NE(printed_.find(" Start Fast Loading...\n"), std::string::npos);
}

TEST(DBError, ShortensDriverTextsAndAddsHints) {
  // `mode` is the bulk load's name as doLoad sets it, empty for batch inserts; `want` is the
  // complete shortened text.
  struct Case {
    std::string text, mode, want;
  } cases[] = {
      {"[Error 3807] Object 'x' does not exist.\n at run statement.cpp:10\n at exec rows.cpp:3", "",
       "[Error 3807] Object 'x' does not exist."},
      {"plain text", "try", "plain text"},
      {"A\n at f a.cpp:1\nCaused by B [Error 9128] locks\n at g b.cpp:2", "",
       "ACaused by B [Error 9128] locks\nTry passing 'autocommit=true' to %dataload to turn on autocommit. See "
       "'%help dataload' for more details."},
      // Without a frame before it the cause is in the cut text already.
      {"A\nCaused by B [Error 9128] locks", "",
       "A\nCaused by B [Error 9128] locks\nTry passing 'autocommit=true' to %dataload to turn on autocommit. See "
       "'%help dataload' for more details."},
      // The autocommit hint needs a cause; the space hint a bulk load.
      {"x [Error 9128] locks", "", "x [Error 9128] locks"},
      {"x [Error 2644] full", "", "x [Error 2644] full"},
      {"x [Error 2644] full", "require",
       "x [Error 2644] fullPlease make more space in database, drop and recreate the table, and then retry dataload."},
  };
  for (const auto& c : cases) EXPECT_EQ(getDBError(c.text, c.mode), c.want) << c.text;
}

TEST(InsertText, QuotesNames) {
  // An inner quote is doubled, so it can't end the name early: the semicolon and what follows stay
  // part of the quoted table name.
  EXPECT_EQ(createSQLStatement("my\"db", "t\"; DROP", 3), "INSERT INTO \"my\"\"db\".\"t\"\"; DROP\" VALUES (?,?,?)");
}

}  // namespace
}  // namespace kv::dataload
