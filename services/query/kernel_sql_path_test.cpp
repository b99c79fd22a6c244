// SQL cells through the kernel's cell execution and the real query service,
// on a connection of the registry to the SQLite stand-in database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "services/query/resultset.h"
#include "services/query/sql_runner.h"
#include "services/sqlhistory/sqlhistory_service.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"

namespace kv::jupyterkernel {
namespace {

namespace fs = std::filesystem;
namespace cm = kv::connectionmanagement;
using testing::RecordingSender;
using testing::SentMsg;

// Each test starts from an emptied folder named by the process id, which holds the service
// database, the connection's data file and the result sets. The configuration, the connection
// registry and the query service are process-wide, so SetUp must put them in place before Execute
// is called.
class KernelSQL : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvkernelsql-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Resultsets");
    std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    for (auto [k, v] : std::vector<std::pair<const char*, json>>{{"dbpath", db},
                                                                  {"kvpath", dir_.string()},
                                                                  {"resultsetdir", "Resultsets"},
                                                                  {"maxchunksize", 1000},
                                                                  {"workerpoolsize", 4},
                                                                  {"taskbuffersize", 10}})
      config::Set(k, v);
    // Both outlive a test: without the resets, a connection to the deleted database and the last
    // test's most recent result set would carry over.
    dao::factory::ResetDefaultServiceConnection();
    query::ResetResultSetState();
    rec_ = std::make_shared<sqliteadhoc::Recorder>();
    auto& reg = cm::Service::GetInstance();
    // The opener is made with rec_, whose beforeFetch hook lets a test step in between fetches.
    reg.SetDatabaseOpener(sqliteadhoc::MakeOpener(rec_));
    ASSERT_TRUE(reg.CreateConnection("sqlite", "prod", (dir_ / "data.db").string(), "", true, "u", "pw", "", "").ok());
    query::SetInstance(service_);
    SetLineSettings({});
  }
  void TearDown() override {
    // A null service brings back the one that refuses runs, so a later GetInstance does not hand
    // out this test's service.
    query::SetInstance(nullptr);
    auto& reg = cm::Service::GetInstance();
    (void)reg.Disconnect(Context::Background(), {"prod"});
    reg.SetDatabaseOpener(nullptr);
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // Sends the code as an execute_request and returns what was recorded by the time the handler
  // came back. A new sender per call keeps the messages of two cells apart; onSend_ must be set
  // before the call to take effect.
  std::vector<SentMsg> Execute(const std::string& code) {
    sender_ = std::make_shared<RecordingSender>();
    if (onSend_) sender_->onSend = onSend_;
    MsgReceipt r{testing::Request("execute_request", {{"code", code}}), {"client"}, SocketGroup{sender_, ""}};
    EXPECT_TRUE(handleExecuteRequest(r).ok());
    return sender_->Sent();
  }
  // Returns the first message of the type, or null. The pointer leads into `sent`, so it is good
  // until that vector is assigned again.
  static const json* Find(const std::vector<SentMsg>& sent, const std::string& type) {
    for (const auto& m : sent)
      if (m.msg.header.msgType == type) return &m.msg.content;
    return nullptr;
  }
  std::string LastHistoryResult() {
    auto h = sqlhistory::GetSQLHistoryWithFilter(Context::Background(), {0, "", "", "", 1, -1, "id", false});
    return h.ok() && !h->empty() ? h->front().Result : "<none>";
  }

  std::shared_ptr<query::Service> service_ = std::make_shared<query::Service>();
  std::shared_ptr<RecordingSender> sender_;
  std::function<void(const SentMsg&)> onSend_;
  std::shared_ptr<sqliteadhoc::Recorder> rec_;
  fs::path dir_;
};

TEST_F(KernelSQL, SelectPublishesTheFirstChunkWithItsMetadata) {
  // 1500 rows against a chunk size of 1000, so the first chunk cannot be the whole result.
  auto sent = Execute(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<1500) SELECT x AS n FROM c");
  const json* result = Find(sent, "execute_result");
  ASSERT_NE(result, nullptr);
  std::string data = (*result)["data"]["application/vnd.korvelin.resultset"];
  EXPECT_EQ(data.substr(0, 14), "\"n\"\n\"1\"\n\"2\"\n\"3");
  // The header and 1000 rows make 1001 lines; the last has no line feed after it, which leaves
  // 1000.
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 1000);
  // The metadata travels as a string that itself holds JSON, hence the second parse.
  auto md = json::parse((*result)["metadata"]["application/vnd.korvelin.resultset"].get<std::string>());
  EXPECT_EQ(md["columnMetadata"][0]["columnName"], "n");
  EXPECT_EQ(Find(sent, "execute_reply")->at("status"), "ok");
  EXPECT_EQ(LastHistoryResult().rfind("Success: ", 0), 0u);
  auto recent = query::GetMostRecentResultSetId();
  ASSERT_TRUE(recent.ok());
  EXPECT_TRUE(fs::exists(query::DiskPath(query::ResultsRoot() + "\\" + *recent) + "/.csvindex"));
}

TEST_F(KernelSQL, ErrorsAndInterrupts) {
  auto sent = Execute("SELECT * FROM missing_table");
  EXPECT_EQ(Find(sent, "execute_reply")->at("status"), "error");
  EXPECT_EQ(Find(sent, "execute_reply")->at("ename"), "ERROR");
  EXPECT_NE(Find(sent, "execute_reply")->at("evalue").get<std::string>().find("Unable to run SQL"), std::string::npos);
  EXPECT_EQ(LastHistoryResult().rfind("Failed: ", 0), 0u);

  // The interrupt reaches the service through its Cancel, as the kernel's interrupt does.
  rec_->beforeFetch = [this](int fetch) -> Error {
    // Cancels at fetch 2, once the run is under way, and still returns no error, so the ending
    // comes from the cancellation and not from a failed fetch.
    if (fetch == 2) query::GetInstance()->Cancel();
    return {};
  };
  sent = Execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<5000) SELECT x FROM c");
  rec_->beforeFetch = nullptr;
  ASSERT_NE(Find(sent, "error"), nullptr);
  EXPECT_EQ(Find(sent, "error")->at("evalue"), "Request Canceled");
  // Cell evaluation ends the cell at CANCELLED; the run records its entry
  // right after, on its own task.
  std::string last;
  // Waits up to 500 times 10 ms, about five seconds, and stops as soon as the entry reads as
  // cancelled.
  for (int i = 0; i < 500 && (last = LastHistoryResult()).rfind("Canceled: ", 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(last.rfind("Canceled: ", 0), 0u) << last;

  // The connection must still take a statement after the interrupt.
  sent = Execute("CREATE TABLE t(a)");
  EXPECT_EQ(Find(sent, "execute_reply")->at("status"), "ok");
}

}  // namespace
}  // namespace kv::jupyterkernel
