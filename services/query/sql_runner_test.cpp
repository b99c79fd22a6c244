#include "services/query/sql_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "korvelin/splitterparser/splitter.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/profile/profile_service.h"
#include "services/query/history_recording.h"
#include "services/query/resultset.h"
#include "services/sqlhistory/sqlhistory_service.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"

namespace kv::query {
namespace {

namespace fs = std::filesystem;
namespace cm = kv::connectionmanagement;

// Records every report; reads chunk 1 when it is written, as the kernel does.
class Recording : public MessageHandler {
 public:
  Error HandleMessage(const RunResponse& r) override {
    std::lock_guard l(mu);
    all.push_back(r);
    if (r.responseType == ROWCOUNT && r.chunkCount == 1 && !r.dbLocation.empty()) {
      auto c = ReadChunk(Context::Background(), r.dbLocation, "", 1);
      firstChunk = c.ok() ? *c : "ERROR " + c.error().Text();
    }
    if (onReport) return onReport(r);
    return {};
  }
  std::vector<RunResponse> Of(ResponseType t) {
    std::lock_guard l(mu);
    std::vector<RunResponse> out;
    for (const auto& r : all)
      if (r.responseType == t) out.push_back(r);
    return out;
  }
  std::string Types() {
    std::lock_guard l(mu);
    std::string s;
    for (const auto& r : all) s += ResponseTypeName(r.responseType) + (r.dbLocation.empty() || r.responseType != ROWCOUNT ? "" : "*") + " ";
    return s;
  }
  std::mutex mu;
  std::vector<RunResponse> all;
  std::string firstChunk;
  std::function<Error(const RunResponse&)> onReport;
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kvrunner-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    config::Set("dbpath", db);
    config::Set("kvpath", dir_.string());
    config::Set("resultsetdir", "Resultsets");
    config::Set("maxchunksize", 1000);
    config::Set("workerpoolsize", 4);
    config::Set("taskbuffersize", 10);
    config::Set("dockermode", "standalone");
    fs::create_directories(dir_ / "Resultsets");
    dao::factory::ResetDefaultServiceConnection();
    ResetResultSetState();
    rec_ = std::make_shared<sqliteadhoc::Recorder>();
    auto& reg = cm::Service::GetInstance();
    reg.SetDatabaseOpener(sqliteadhoc::MakeOpener(rec_));
    ASSERT_TRUE(profile::Service::GetInstance().HandleAddConnectionRequest("sqlite", "prod", "h", "alice", "", "",
                                                                           "", "").ok());
    auto c = reg.CreateConnection("sqlite", "prod", (dir_ / "data.db").string(), "", true, "alice", "pw", "", "");
    ASSERT_TRUE(c.ok()) << c.error().Text();
    id_ = c->second;
  }
  void TearDown() override {
    auto& reg = cm::Service::GetInstance();
    (void)reg.Disconnect(Context::Background(), {"prod"});
    reg.SetDatabaseOpener(nullptr);
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  std::vector<sqlhistory::HistoryItem> History() {
    auto h = sqlhistory::GetSQLHistoryWithFilter(Context::Background(), {0, "", "", "", 100, -1, "id", true});
    EXPECT_TRUE(h.ok());
    return h.ok() ? *h : std::vector<sqlhistory::HistoryItem>{};
  }
  static std::string Rows(int n) {
    return fmt::format(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<{}) SELECT x AS n, 'r' || x AS t FROM c",
        n);
  }
  Service svc_;
  Recording h_;
  fs::path dir_;
  std::string id_;
  std::shared_ptr<sqliteadhoc::Recorder> rec_;
};

TEST_F(RunnerTest, AQueryOf2500RowsFillsOneFolderInThreeChunks) {
  Error e = svc_.JupyterRunSQL("  " + Rows(2500) + "\n", "", h_, 0);
  ASSERT_TRUE(e.ok()) << e.Text();
  auto md = h_.Of(METADATA);
  ASSERT_EQ(md.size(), 1u);
  EXPECT_EQ(md[0].connectionID, id_);
  ASSERT_EQ(md[0].columnMetadata.size(), 2u);
  EXPECT_EQ(md[0].columnMetadata[1].columnName, "t");
  std::string folder = md[0].dbLocation;
  EXPECT_EQ(h_.all.front().responseType, METADATA);
  auto withFolder = h_.Of(ROWCOUNT);
  std::vector<int64_t> chunks;
  for (const auto& r : withFolder)
    if (!r.dbLocation.empty()) chunks.push_back(r.chunkCount);
  EXPECT_EQ(chunks, (std::vector<int64_t>{1, 2, 3})) << h_.Types();
  auto eors = h_.Of(ENDOFRESULTSET);
  ASSERT_EQ(eors.size(), 1u);
  EXPECT_EQ(eors[0].rowCount, 2500);
  EXPECT_EQ(eors[0].chunkCount, 3);
  EXPECT_FALSE(eors[0].partialResults);
  EXPECT_EQ(h_.all.back().responseType, ENDOFRESULTS);
  EXPECT_EQ(h_.all.back().rowCount, 2500);
  EXPECT_EQ(h_.all[h_.all.size() - 2].responseType, ENDOFRESULTSET);
  EXPECT_EQ(h_.firstChunk.substr(0, 22), "\"n\",\"t\"\n\"1\",\"r1\"\n\"2\",\"");

  // Every row, in order, across chunks read ahead and chunk records reused.
  std::string want = "\"n\",\"t\"\n";
  for (int i = 1; i <= 2500; ++i) want += fmt::format("\"{}\",\"r{}\"\n", i, i);
  std::string csv = *platform::ReadFile(DiskPath(folder) + "/results.csv");
  EXPECT_EQ(csv, want);
  auto index = DecodeCSVIndex(*platform::ReadFile(DiskPath(folder) + "/.csvindex"));
  ASSERT_EQ(index->size(), 3u);
  EXPECT_EQ((*index)[0], 8);
  auto meta = ParseMetadata(*platform::ReadFile(DiskPath(folder) + "/metadata.json"));
  EXPECT_EQ(meta->rowCount, 2500);
  EXPECT_EQ(meta->chunkCount, 3);
  EXPECT_EQ(*GetMostRecentResultSetId(), getResultSetID(folder));

  auto hist = History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Source, "prod");
  EXPECT_EQ(hist[0].LanguageType, "sqlite");
  EXPECT_EQ(hist[0].UserId, "alice");
  EXPECT_EQ(hist[0].RowCount, 2500);
  EXPECT_EQ(hist[0].ResultSetId, folder);
  EXPECT_EQ(hist[0].Destination, "Korvelin ResultSet Viewer");
  EXPECT_EQ(hist[0].Result.rfind("Success: Executed as a single statement\n2500 rows / 0 updates: Elapsed time 00:", 0), 0u)
      << hist[0].Result;
  EXPECT_EQ(rec_->Requests().back(), Rows(2500));  // the cell trimmed, as one request
}

// A started run goes on without anyone waiting for it: the call that waits
// only collects its end.
TEST_F(RunnerTest, AStartedRunEndsBeforeItsWaitIsCalled) {
  std::promise<void> ended;
  h_.onReport = [&](const RunResponse& r) {
    if (r.responseType == ENDOFRESULTS) ended.set_value();
    return Error();
  };
  std::function<Error()> wait = svc_.StartRunSQL(Rows(3), "", h_, 0);
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << h_.Types();
  Error e = wait();
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(h_.Of(ENDOFRESULTS).at(0).rowCount, 3);
}

TEST_F(RunnerTest, RowLimitsEmptySetsAndSeveralResultSets) {
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(2500), id_, h_, 100).ok());
  auto eors = h_.Of(ENDOFRESULTSET);
  ASSERT_EQ(eors.size(), 1u);
  EXPECT_EQ(eors[0].rowCount, 100);
  EXPECT_EQ(eors[0].chunkCount, 1);
  EXPECT_TRUE(eors[0].partialResults);
  EXPECT_EQ(History().back().RowCount, 100);

  // The rest of a cut set is skipped (rows read ahead included), and the
  // next statement's set follows.
  h_.all.clear();
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(2500) + "; SELECT 'after' AS a", id_, h_, 1500).ok());
  eors = h_.Of(ENDOFRESULTSET);
  ASSERT_EQ(eors.size(), 2u);
  EXPECT_EQ(eors[0].rowCount, 1500);
  EXPECT_TRUE(eors[0].partialResults);
  EXPECT_EQ(eors[1].rowCount, 1);
  EXPECT_EQ(*platform::ReadFile(DiskPath(h_.Of(METADATA)[1].dbLocation) + "/results.csv"), "\"a\"\n\"after\"\n");

  h_.all.clear();
  ASSERT_TRUE(svc_.JupyterRunSQL("SELECT 1 AS a WHERE 0", id_, h_, 0).ok());
  eors = h_.Of(ENDOFRESULTSET);
  ASSERT_EQ(eors.size(), 1u);
  EXPECT_EQ(eors[0].rowCount, 0);
  EXPECT_EQ(eors[0].chunkCount, 0);
  std::string empty = DiskPath(h_.Of(METADATA)[0].dbLocation);
  EXPECT_TRUE(fs::exists(empty + "/metadata.json"));
  EXPECT_EQ(*platform::ReadFile(empty + "/.csvindex"), EncodeCSVIndex({}));
  EXPECT_FALSE(fs::exists(empty + "/results.csv"));

  h_.all.clear();
  size_t before = History().size();
  ASSERT_TRUE(svc_.JupyterRunSQL("SELECT 1 AS A, 2 AS B, 3 AS A, 4 AS A; SELECT 5 AS c", id_, h_, 0).ok());
  auto md = h_.Of(METADATA);
  ASSERT_EQ(md.size(), 2u);
  EXPECT_NE(md[0].dbLocation, md[1].dbLocation);
  std::string header = *platform::ReadFile(DiskPath(md[0].dbLocation) + "/results.csv");
  EXPECT_EQ(header.substr(0, header.find('\n')), "\"A\",\"B\",\"A-1\",\"A-2\"");
  auto hist = History();
  ASSERT_EQ(hist.size(), before + 2);
  EXPECT_EQ(hist[before].Result.rfind("Success: ", 0), 0u);
  EXPECT_EQ(hist[before].ResultSetId, md[0].dbLocation);
  EXPECT_EQ(hist[before + 1].ResultSetId, md[1].dbLocation);
  EXPECT_EQ(hist[before + 1].Result.rfind("Success: ", 0), 0u);
  EXPECT_EQ(h_.all.back().rowCount, 2);
}

// The run reports the row count whenever a chunk record leaves it at a
// multiple of the chunk size, an empty last chunk included, and once more at
// the end of the result set.
TEST_F(RunnerTest, RunSideRowCountsAtChunkBoundaries) {
  struct Case {
    std::string sql;
    std::vector<int64_t> counts;
  } cases[] = {
      {Rows(999), {999}},
      {Rows(1000), {1000, 1000, 1000}},
      {Rows(2000), {1000, 2000, 2000, 2000}},
      {"SELECT 1 AS a WHERE 0", {0, 0}},
  };
  for (const auto& c : cases) {
    h_.all.clear();
    ASSERT_TRUE(svc_.JupyterRunSQL(c.sql, id_, h_, 0).ok()) << c.sql;
    std::vector<int64_t> counts;
    for (const auto& r : h_.Of(ROWCOUNT))
      if (r.dbLocation.empty()) counts.push_back(r.rowCount);
    EXPECT_EQ(counts, c.counts) << c.sql << ": " << h_.Types();
  }
}

// Each history entry of a cell of several statements holds the statements it
// records (the one whose result set opened it, and those answered without one
// before the next set), never the whole cell again.
TEST_F(RunnerTest, EachEntryHoldsItsOwnStatements) {
  splitterparser::Register();
  struct Case {
    std::string cell;
    std::vector<std::string> entries;
  } cases[] = {
      {"SELECT 1 AS a", {"SELECT 1 AS a"}},
      {"SELECT 1 AS a; SELECT 2 AS b", {"SELECT 1 AS a;", "SELECT 2 AS b"}},
      {"SELECT 1 AS a; CREATE TABLE u(a); /* next */ SELECT 'x;y' AS b;\n SELECT 3 AS c",
       {"SELECT 1 AS a; CREATE TABLE u(a);", "/* next */ SELECT 'x;y' AS b;", "SELECT 3 AS c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    h_.all.clear();
    const size_t before = History().size();
    ASSERT_TRUE(svc_.JupyterRunSQL(c.cell, id_, h_, 0).ok());
    auto hist = History();
    ASSERT_EQ(hist.size(), before + c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(hist[before + i].SqlStatement, c.entries[i]) << i;
  }
}

TEST_F(RunnerTest, EveryValueKindInCSV) {
  ASSERT_TRUE(svc_.JupyterRunSQL("SELECT NULL AS a, 1.5 AS b, x'00ff' AS c, -7 AS d, '' AS e, 'q\"' AS f, x'' AS g",
                                 id_, h_, 0).ok());
  std::string csv = *platform::ReadFile(DiskPath(h_.Of(METADATA)[0].dbLocation) + "/results.csv");
  // A NULL is the one field without quotes: the empty text and the empty
  // byte string are "".
  EXPECT_EQ(csv, "\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\"\n,\"1.5\",\"00ff\",\"-7\",\"\",\"q\"\"\",\"\"\n");
}

TEST_F(RunnerTest, ActivityCountsErrorsAndNoConnection) {
  ASSERT_TRUE(svc_.JupyterRunSQL("CREATE TABLE t(a)", id_, h_, 0).ok());
  h_.all.clear();
  // The entry names its connection from the start: a kernel killed before
  // the run records its outcome leaves an entry that still says where it ran.
  std::string storedSource = "unread";
  h_.onReport = [&](const RunResponse& r) {
    if (r.responseType == ACTIVITYCOUNT) storedSource = History().back().Source;
    return Error();
  };
  ASSERT_TRUE(svc_.JupyterRunSQL("INSERT INTO t VALUES (1),(2),(3)", id_, h_, 0).ok());
  h_.onReport = nullptr;
  EXPECT_EQ(storedSource, "prod");
  ASSERT_EQ(h_.Types(), "ACTIVITYCOUNT ENDOFRESULTS ");
  EXPECT_EQ(h_.all[0].activityCount, 3);
  EXPECT_EQ(h_.all[1].activityCount, 3);
  EXPECT_EQ(h_.all[1].rowCount, 0);
  EXPECT_EQ(History().back().FetchTime, 0);

  h_.all.clear();
  Error e = svc_.JupyterRunSQL("SELECT * FROM nosuch", id_, h_, 0);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text().rfind("Unable to run SQL: ", 0), 0u) << e.Text();
  EXPECT_TRUE(h_.all.empty());
  auto last = History().back();
  EXPECT_EQ(last.Result.rfind("Failed: Executed as a single statement\n", 0), 0u) << last.Result;
  EXPECT_NE(last.Result.find("nosuch"), std::string::npos);

  size_t count = History().size();
  auto& reg = cm::Service::GetInstance();
  ASSERT_TRUE(reg.Disconnect(Context::Background(), {"prod"}).ok());
  EXPECT_EQ(svc_.JupyterRunSQL("SELECT 1", "", h_, 0).Text(), "No active connection");
  EXPECT_EQ(History().size(), count);
  EXPECT_EQ(svc_.JupyterRunSQL("SELECT 1", id_, h_, 0).Text(),
            "Unable to get profile name for connection: No profile found for connectionID");
  // A run that could not start records why, rather than staying open.
  ASSERT_EQ(History().size(), count + 1);
  EXPECT_EQ(History().back().Result,
            "Failed: Executed as a single statement\n"
            "Unable to get profile name for connection: No profile found for connectionID");
}

TEST_F(RunnerTest, CancelStopsBeforeTheNextFetch) {
  // The cancel comes between fetches: the abort it asks for is held for a
  // request that never goes, and is withdrawn, so that it cannot cut a later
  // request on the session short.
  bool held = false;
  rec_->onAbortRequest = [&] { return held = true; };
  rec_->onWithdrawAbortRequest = [&] { held = false; };
  rec_->beforeFetch = [this](int fetch) -> Error {
    if (fetch == 2) svc_.Cancel();
    return {};
  };
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(5000), id_, h_, 0).ok());
  rec_->beforeFetch = nullptr;
  rec_->onAbortRequest = nullptr;
  rec_->onWithdrawAbortRequest = nullptr;
  EXPECT_FALSE(held);
  EXPECT_EQ(h_.Of(CANCELLED).size(), 1u);
  EXPECT_TRUE(h_.Of(ENDOFRESULTSET).empty());
  EXPECT_TRUE(h_.Of(ENDOFRESULTS).empty());
  // Nothing guarded after the cancel: the last report is CANCELLED.
  EXPECT_EQ(h_.all.back().responseType, CANCELLED);
  auto last = History().back();
  EXPECT_EQ(last.Result.rfind("Canceled: Executed as a single statement\n", 0), 0u) << last.Result;

  // A cancel between runs is forgotten when the next run starts.
  svc_.Cancel();
  h_.all.clear();
  ASSERT_TRUE(svc_.JupyterRunSQL("SELECT 1 AS a", id_, h_, 0).ok());
  EXPECT_EQ(h_.Of(ENDOFRESULTS).size(), 1u);
}

// A disk that fills: writes of result-set data fail with ENOSPC once
// `g_room` bytes have been written.
std::atomic<int64_t> g_room{0};
ssize_t FillingDisk(int fd, const void* data, size_t n) {
  if (g_room.fetch_sub(static_cast<int64_t>(n)) < static_cast<int64_t>(n)) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, n);
}

TEST_F(RunnerTest, AFullDiskStopsTheRunAndLeavesNoHalfResultSet) {
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(10), id_, h_, 0).ok());
  std::string earlier = DiskPath(h_.Of(METADATA)[0].dbLocation);
  std::string earlierCSV = *platform::ReadFile(earlier + "/results.csv");

  int fetches = 0;
  rec_->beforeFetch = [&](int) -> Error {
    ++fetches;
    return {};
  };
  g_room = 40000;  // the first chunk or two, never 100
  SetFileWriteForTesting(FillingDisk);
  h_.all.clear();
  Error e = svc_.JupyterRunSQL(Rows(100000), id_, h_, 0);
  SetFileWriteForTesting(nullptr);
  rec_->beforeFetch = nullptr;

  ASSERT_FALSE(e.ok());
  std::string folder = h_.Of(METADATA).at(0).dbLocation;
  EXPECT_NE(e.Text().find(folder), std::string::npos) << e.Text();
  EXPECT_NE(e.Text().find(std::strerror(ENOSPC)), std::string::npos) << e.Text();
  // Stopped at the failing chunk rather than after fetching all 100 chunks.
  EXPECT_LT(fetches, 50);
  EXPECT_TRUE(h_.Of(ENDOFRESULTSET).empty());
  EXPECT_TRUE(h_.Of(ENDOFRESULTS).empty());
  EXPECT_FALSE(fs::exists(DiskPath(folder)));
  auto last = History().back();
  EXPECT_EQ(last.Result.rfind("Failed: Executed as a single statement\n", 0), 0u) << last.Result;
  EXPECT_NE(last.Result.find(std::strerror(ENOSPC)), std::string::npos) << last.Result;
  EXPECT_EQ(last.ResultSetId, "");
  // What was stored before is untouched, and the next run stores again.
  EXPECT_EQ(*platform::ReadFile(earlier + "/results.csv"), earlierCSV);
  h_.all.clear();
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(3), id_, h_, 0).ok());
  EXPECT_TRUE(fs::exists(DiskPath(h_.Of(METADATA)[0].dbLocation) + "/results.csv"));
}

TEST_F(RunnerTest, ACancelTheDatabaseIgnoresShutsTheConnectionDown) {
  Service svc(std::chrono::milliseconds(200));
  std::promise<void> aborted;
  auto abortedNow = aborted.get_future().share();
  rec_->onAbort = [&] { aborted.set_value(); };
  rec_->beforeFetch = [&](int fetch) -> Error {
    if (fetch < 3) return {};
    // The database stops answering: this fetch waits until the connection
    // is shut down under it.
    svc.Cancel();
    if (abortedNow.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Error("never aborted");
    return Error("Connection failure");
  };
  auto start = std::chrono::steady_clock::now();
  Error e = svc.JupyterRunSQL(Rows(10000), id_, h_, 0);
  auto took = std::chrono::steady_clock::now() - start;
  rec_->beforeFetch = nullptr;
  rec_->onAbort = nullptr;
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(h_.all.back().responseType, CANCELLED) << h_.Types();
  auto last = History().back();
  EXPECT_EQ(last.Result.rfind("Canceled: ", 0), 0u) << last.Result;
}

// The cancel asks the database to abort the fetch it is working on; the
// fetch ends when the database answers, or when its connection is shut
// down. Each case is one order of the events the service sees: the answer,
// the end of the grace (the cell ends, the run goes on), the next run's
// start, the end of its wait (the connection is shut down). A bound a case
// must not reach is an hour and one it must pass a millisecond, so that the
// order holds however slowly the machine runs.
TEST_F(RunnerTest, AnInterruptedRunEndsTheSameWayForEachOrderOfEvents) {
  using std::chrono::milliseconds;
  const milliseconds never = std::chrono::hours(1), atOnce(1);
  enum When { kWithinTheGrace, kAfterItsCell, kWhileTheNextWaits, kNever };
  struct Case {
    const char* name;
    When answer;
    milliseconds grace, wait;
  } cases[] = {
      {"answered within the grace", kWithinTheGrace, never, never},
      {"answered after its cell ended", kAfterItsCell, atOnce, never},
      {"answered while the next run waits", kWhileTheNextWaits, atOnce, never},
      {"never answered: the next run shuts the connection down", kNever, atOnce, atOnce},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recording h;
    std::promise<void> answered;
    std::shared_future<void> answer = answered.get_future().share();
    std::once_flag once;
    auto release = [&] { std::call_once(once, [&] { answered.set_value(); }); };
    std::atomic<bool> shutDown{false};
    std::atomic<size_t> requestsWhenItEnded{0};
    {
      Service svc(c.grace, c.wait);
      rec_->onAbortRequest = [&] {
        if (c.answer == kWithinTheGrace) release();
        return true;
      };
      rec_->onAbort = [&] {
        shutDown = true;
        release();
      };
      rec_->beforeFetch = [&](int fetch) -> Error {
        if (fetch != 3) return {};
        svc.Cancel();
        answer.wait();
        if (!shutDown) return Error("[Error 2828] The request was aborted by its client.");
        // A run slow to end once its connection is shut down: the next run
        // must not start beside it on the same session.
        std::this_thread::sleep_for(milliseconds(50));
        requestsWhenItEnded = rec_->Requests().size();
        return Error("Connection failure");
      };
      ASSERT_TRUE(svc.JupyterRunSQL(Rows(10000), id_, h, 0).ok());
      EXPECT_EQ(h.all.back().responseType, CANCELLED) << h.Types();
      // A wait is announced to the next cell only for an answer still to come.
      EXPECT_EQ(svc.InterruptedRunWait().has_value(), c.answer != kWithinTheGrace);

      if (c.answer == kAfterItsCell) {
        release();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (svc.InterruptedRunWait() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(milliseconds(1));
        EXPECT_FALSE(svc.InterruptedRunWait().has_value());
      }
      const size_t requestsBefore = rec_->Requests().size();
      Recording next;
      Error nextErr;
      std::thread nextRun([&] { nextErr = svc.JupyterRunSQL("SELECT 1 AS a", id_, next, 0); });
      if (c.answer == kWhileTheNextWaits) {
        // Most often the next run is waiting by now; if not, the order is the
        // one above, which ends the same way.
        std::this_thread::sleep_for(milliseconds(20));
        release();
      }
      nextRun.join();
      rec_->beforeFetch = nullptr;
      ASSERT_TRUE(nextErr.ok()) << nextErr.Text();
      EXPECT_EQ(next.Of(ENDOFRESULTS).size(), 1u) << next.Types();
      EXPECT_EQ(shutDown.load(), c.answer == kNever);
      if (c.answer == kNever) {
        EXPECT_EQ(requestsWhenItEnded.load(), requestsBefore);
      }
      // The interrupted run reported nothing after its cell had ended.
      EXPECT_EQ(h.all.back().responseType, CANCELLED) << h.Types();
      EXPECT_EQ(h.Of(CANCELLED).size(), 1u) << h.Types();
    }
    rec_->onAbortRequest = nullptr;
    rec_->onAbort = nullptr;
    auto history = History();
    ASSERT_GE(history.size(), 2u);
    const auto& interrupted = history[history.size() - 2];
    EXPECT_EQ(interrupted.Result.rfind("Canceled: ", 0), 0u) << interrupted.Result;
  }
}

TEST_F(RunnerTest, AStoreThatCannotBeWrittenStillShowsTheRowsWithAWarning) {
  // The store's files (the database, its log and the log's index) stop
  // being a database under the open connection.
  std::string db = config::GetString("dbpath");
  for (const std::string& file : {db, db + "-wal", db + "-shm"}) {
    if (!std::filesystem::exists(file)) continue;
    std::ofstream junk(file, std::ios::in | std::ios::out | std::ios::binary);
    junk << std::string(4096, 'x');
  }
  Error e = svc_.JupyterRunSQL(Rows(5), id_, h_, 0);
  ASSERT_TRUE(e.ok()) << e.Text();
  auto warnings = h_.Of(WARNING);
  ASSERT_EQ(warnings.size(), 2u) << h_.Types();
  EXPECT_EQ(warnings[0].warningMessage.rfind("History was not recorded: ", 0), 0u) << warnings[0].warningMessage;
  EXPECT_NE(warnings[0].warningMessage.find("Unable to write the kernel's store " + db), std::string::npos)
      << warnings[0].warningMessage;
  EXPECT_EQ(h_.Of(ENDOFRESULTSET).at(0).rowCount, 5);
  EXPECT_EQ(h_.firstChunk.substr(0, 16), "\"n\",\"t\"\n\"1\",\"r1\"");
  // No entry points to the result set: its folder is not left behind.
  const std::string folder = h_.Of(METADATA).at(0).dbLocation;
  EXPECT_EQ(warnings[1].warningMessage.rfind("Result set " + getResultSetID(folder) +
                                                 " is not kept: its history entry could not be stored: ",
                                             0),
            0u)
      << warnings[1].warningMessage;
  EXPECT_FALSE(fs::exists(DiskPath(folder)));
}

// Writes of results.csv that go through before one fails as on a full disk
// (-1: none fails); other files are written.
std::atomic<int> g_csvWritesLeft{-1};
ssize_t CsvFillsTheDisk(int fd, const void* data, size_t n) {
  char target[4096];
  const ssize_t len = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (len > 0 && std::string_view(target, static_cast<size_t>(len)).ends_with("/results.csv") &&
      g_csvWritesLeft.fetch_sub(1) == 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, n);
}

// Another process holds the store's write lock for longer than a session
// waits (here 50 ms instead of a minute), from `Lock` to `Unlock`.
class StoreLock {
 public:
  StoreLock() {
    sql::sqlitedriver::SetBusyWaitForTesting(/*timeout_ms=*/50, /*notice_ms=*/60000);
    db_ = *sql::DB::Open(sql::sqlitedriver::kDriverName, config::GetString("dbpath"));
    conn_ = std::move(db_->Connect(Context::Background())).value();
  }
  ~StoreLock() {
    Unlock();
    conn_.reset();
    db_->Close();
    sql::sqlitedriver::SetBusyWaitForTesting(sql::sqlitedriver::kBusyTimeoutMs, sql::sqlitedriver::kBusyNoticeMs);
  }
  void Lock() {
    if (!held_) held_ = conn_->Exec(Context::Background(), "BEGIN IMMEDIATE").ok();
    EXPECT_TRUE(held_);
  }
  void Unlock() {
    if (held_) {
      EXPECT_TRUE(conn_->Exec(Context::Background(), "COMMIT").ok());
    }
    held_ = false;
  }

 private:
  std::shared_ptr<sql::DB> db_;
  std::unique_ptr<sql::Conn> conn_;
  bool held_ = false;
};

// Whatever failed, every result folder is named by an entry, and every
// stored entry has an outcome in front of its start text.
void ExpectNoFolderWithoutEntryNorEntryWithoutOutcome(const fs::path& root,
                                                      const std::vector<sqlhistory::HistoryItem>& entries,
                                                      const std::string& when) {
  std::set<std::string> named;
  for (const auto& h : entries) {
    if (!h.ResultSetId.empty()) named.insert(fs::path(DiskPath(h.ResultSetId)).filename().string());
    EXPECT_TRUE(h.Result.starts_with("Success: ") || h.Result.starts_with("Failed: ") ||
                h.Result.starts_with("Canceled: "))
        << when << ": entry " << h.Id << " " << h.Result;
  }
  for (const auto& f : fs::directory_iterator(root))
    EXPECT_TRUE(named.count(f.path().filename().string())) << when << ": folder " << f.path() << " has no entry";
}

// A disk that fills (or a store that stays locked) at each phase of a
// result: the metadata at its beginning, a chunk, the last metadata, the
// index, the entry's creation and its end. A result that cannot be stored
// whole is removed and its entry says why; one only its index or its entry
// failed keeps what the user can still reach.
TEST_F(RunnerTest, AFullDiskOrALockedStoreAtEachPhaseOfAResult) {
  std::atomic<int> metadataWritesLeft{-1}, indexWritesLeft{-1};
  platform::SetAtomicWriteHookForTesting([&](const std::string&, const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    std::atomic<int>& left = name == ".csvindex" ? indexWritesLeft : metadataWritesLeft;
    return left.fetch_sub(1) == 0 ? ENOSPC : 0;
  });
  SetFileWriteForTesting(CsvFillsTheDisk);
  struct Disarm {
    ~Disarm() {
      SetFileWriteForTesting(nullptr);
      platform::SetAtomicWriteHookForTesting(nullptr);
    }
  } disarm;
  StoreLock lock;
  enum Outcome { kFailsAndIsRemoved, kKeptWithoutIndex, kShownButNotKept, kKeptWithOutcomeLater };
  struct Phase {
    const char* name;
    std::function<void()> arm;
    Outcome outcome;
  } phases[] = {
      {"the metadata at the beginning", [&] { metadataWritesLeft = 0; }, kFailsAndIsRemoved},
      {"the first chunk", [&] { g_csvWritesLeft = 0; }, kFailsAndIsRemoved},
      {"a later chunk", [&] { g_csvWritesLeft = 1; }, kFailsAndIsRemoved},
      {"the last metadata", [&] { metadataWritesLeft = 3; }, kFailsAndIsRemoved},
      {"the index", [&] { indexWritesLeft = 0; }, kKeptWithoutIndex},
      {"the entry's creation", [&] { lock.Lock(); }, kShownButNotKept},
      {"the entry's end", [&] {
         h_.onReport = [&](const RunResponse& r) -> Error {
           if (r.responseType == METADATA) lock.Lock();
           return {};
         };
       }, kKeptWithOutcomeLater},
  };
  const fs::path root = dir_ / "Resultsets";
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.name);
    h_.all.clear();
    const size_t before = History().size();
    p.arm();
    Error e = svc_.JupyterRunSQL(Rows(2500), id_, h_, 0);  // a metadata file, 3 chunks, an index
    metadataWritesLeft = -1;
    g_csvWritesLeft = -1;
    h_.onReport = nullptr;
    const std::string folder = h_.Of(METADATA).at(0).dbLocation;
    switch (p.outcome) {
      case kFailsAndIsRemoved: {
        ASSERT_FALSE(e.ok());
        EXPECT_NE(e.Text().find(std::strerror(ENOSPC)), std::string::npos) << e.Text();
        EXPECT_FALSE(fs::exists(DiskPath(folder)));
        auto last = History().back();
        EXPECT_EQ(last.Result.rfind("Failed: Executed as a single statement\n", 0), 0u) << last.Result;
        EXPECT_NE(last.Result.find(std::strerror(ENOSPC)), std::string::npos) << last.Result;
        EXPECT_EQ(last.ResultSetId, "");
        break;
      }
      case kKeptWithoutIndex: {
        ASSERT_TRUE(e.ok()) << e.Text();
        EXPECT_FALSE(fs::exists(DiskPath(folder) + "/.csvindex"));
        EXPECT_EQ(History().back().ResultSetId, folder);
        // Read back with the disk still full: the index is rebuilt in memory.
        ResetResultSetState();
        auto part = ReadChunk(Context::Background(), folder, getResultSetID(folder), 3);
        ASSERT_TRUE(part.ok()) << part.error().Text();
        EXPECT_EQ(part->substr(part->find('\n') + 1, 14), "\"2001\",\"r2001\"");
        indexWritesLeft = -1;
        break;
      }
      case kShownButNotKept: {
        ASSERT_TRUE(e.ok()) << e.Text();
        EXPECT_EQ(h_.Of(ENDOFRESULTSET).at(0).rowCount, 2500);
        auto warnings = h_.Of(WARNING);
        ASSERT_EQ(warnings.size(), 2u) << h_.Types();
        EXPECT_EQ(warnings[1].warningMessage.rfind("Result set " + getResultSetID(folder) + " is not kept", 0), 0u)
            << warnings[1].warningMessage;
        EXPECT_FALSE(fs::exists(DiskPath(folder)));
        lock.Unlock();
        EXPECT_EQ(History().size(), before);
        break;
      }
      case kKeptWithOutcomeLater: {
        ASSERT_TRUE(e.ok()) << e.Text();
        lock.Unlock();
        // Stored with its folder and its start text; the outcome is kept
        // and stored once the store takes writes again.
        auto entry = History().back();
        EXPECT_EQ(entry.ResultSetId, folder);
        EXPECT_EQ(entry.Result.rfind("Executed as a single statement", 0), 0u) << entry.Result;
        EXPECT_EQ(StorePendingHistory(), 0u);
        entry = History().back();
        EXPECT_EQ(entry.Result.rfind("Success: Executed as a single statement\n2500 rows", 0), 0u) << entry.Result;
        break;
      }
    }
    ExpectNoFolderWithoutEntryNorEntryWithoutOutcome(root, History(), p.name);
  }
}

// An outcome the store did not take is stored with the next write it takes,
// the next run's entry.
TEST_F(RunnerTest, AnOutcomeTheStoreRefusedIsStoredWithItsNextWrite) {
  StoreLock lock;
  h_.onReport = [&](const RunResponse& r) -> Error {
    if (r.responseType == METADATA) lock.Lock();
    return {};
  };
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(3), id_, h_, 0).ok());
  h_.onReport = nullptr;
  lock.Unlock();
  EXPECT_EQ(History().back().Result.rfind("Executed as a single statement", 0), 0u);
  ASSERT_TRUE(svc_.JupyterRunSQL(Rows(2), id_, h_, 0).ok());
  auto entries = History();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].Result.rfind("Success: Executed as a single statement\n3 rows", 0), 0u)
      << entries[entries.size() - 2].Result;
  EXPECT_EQ(entries.back().Result.rfind("Success: Executed as a single statement\n2 rows", 0), 0u);
}

TEST(StatementLog, LongTextsAreCut) {
  EXPECT_EQ(StatementLogText(1, "SELECT 1"), "Statement 1 = SELECT 1");
  EXPECT_EQ(StatementLogText(1, "SELECT 1234"), "Statement 1 = SELECT 123...");
}

}  // namespace
}  // namespace kv::query
