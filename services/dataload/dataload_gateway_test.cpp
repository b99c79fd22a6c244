// A load over the real driver, logged on to the test gateway, whose SQL
// session answers from an SQLite file: the catalog query, the typed bound
// values of each column type and the batch inserts as the database sees them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/dataload/dataload.h"
#include "services/profile/profile_service.h"
#include "tools/testgateway/gateway.h"

namespace kv::dataload {
namespace {

namespace fs = std::filesystem;
namespace cm = kv::connectionmanagement;

// Each test gets a fresh directory holding the embedded store and the SQLite file behind the
// gateway, and starts with a KORV session whose identifier is in id_. Exec and Rows open that
// SQLite file on handles of their own, so a test prepares and checks tables without passing
// through the driver.
class GatewayLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvdlgw-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string store = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(store).ok());
    config::Set("dbpath", store);
    config::Set("kvpath", dir_.string());
    config::Set("workerpoolsize", 4);
    config::Set("taskbuffersize", 10);
    // The Service constructor copies the row limits and the threshold, so they are set before a
    // test constructs one; pourwellbatchsize is read again at each load.
    config::Set("rowlimit", 100000);
    config::Set("pourwellrowlimit", 500000);
    config::Set("pourwellblocksize", 10000000);
    config::Set("pourwellthreshold", 100000);
    config::Set("pourwellbatchsize", 100000);
    dao::factory::ResetDefaultServiceConnection();
    data_ = (dir_ / "data.db").string();

    ASSERT_TRUE(korvelinsql::registerKorvelinDriver().ok());
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    o.sqlitePath = data_;
    // The gateway is started before the connection is made because CreateConnection needs the port
    // it listens on.
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw_ = std::move(*g);
    korvelinsql::setDefaultSecurityClient(&sec_);
    // The profile goes in first, under the same name "gw" that CreateConnection and TearDown use.
    ASSERT_TRUE(profile::Service::GetInstance().HandleAddConnectionRequest("korvelin", "gw", "127.0.0.1", "alice",
                                                                           "", "", "", "").ok());
    auto c = cm::Service::GetInstance().CreateConnection("korvelin", "gw", "127.0.0.1", std::to_string(gw_->Port()),
                                                         true, "alice", "s3cret", "", "sslmode=disable,tmode=KORV");
    ASSERT_TRUE(c.ok()) << c.error().Text();
    id_ = c->second;
  }
  // Sessions are disconnected while the gateway still runs. "gwansi" exists in one test alone, so
  // the result of Disconnect is ignored. The default security client is reset because sec_ dies
  // with the fixture.
  void TearDown() override {
    for (const char* name : {"gw", "gwansi"})
      (void)cm::Service::GetInstance().Disconnect(Context::Background(), {name});
    korvelinsql::setDefaultSecurityClient(nullptr);
    if (gw_) gw_->Stop();
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // A failed ASSERT returns from this helper but not from the test: the test is marked failed and
  // runs on.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(data_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Columns are joined by commas and each row ends with a semicolon, so two rows of one column
  // read "1;2;". An SQL NULL reads "NULL", and a query that can't be prepared gives an empty text.
  std::string Rows(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(data_.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* v = sqlite3_column_text(st, i);
          out += (i ? "," : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : std::string("NULL"));
        }
        out += ";";
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  fs::path dir_;
  std::string data_, id_;
  korvelinsql::testing::ScriptedSecurity sec_;
  std::unique_ptr<testgateway::TestGateway> gw_;
};

TEST_F(GatewayLoad, TypedValuesReachTheTable) {
  Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20), score FLOAT, day DATE, big BIGINT, small SMALLINT)");
  std::string csv = (dir_ / "t.csv").string();
  std::ofstream(csv) << "1,Ada,9.5,2024-01-05,9000000000,-3\n2,\"Grace, H\",,2024-02-29,,\n3,,0.25,1999-12-31,1,7\n";
  Service svc;
  // With the bulk load available an empty mode counts the lines first: 3 is below the threshold of
  // 100000, so the first pass stays with batch inserts.
  svc.SetBulkLoadAvailable(true);
  std::string printed;
  svc.SetPrinter([&](std::string_view t) { printed += t; });
  // Batch inserts, then a Pourwell load with its own binding forms.
  for (const char* mode : {"", "fast"}) {
    // The second pass needs this: mode "fast" refuses a table that has rows.
    Exec("DELETE FROM t");
    // A KORV session without auto-commit: the catalog read inside its
    // transaction must not lock the load's sessions out.
    Error e = svc.LoadData("main", "t", id_, csv, 2, "", mode, 0);
    ASSERT_TRUE(e.ok()) << mode << ": " << e.Text();
    // The quoted name keeps its comma, so row 2 seems to have one column more. Empty fields arrive
    // as NULL, in the VARCHAR column too.
    EXPECT_EQ(Rows("SELECT id, name, score, day, big, small FROM t ORDER BY id"),
              "1,Ada,9.5,2024-01-05,9000000000,-3;2,Grace, H,NULL,2024-02-29,NULL,NULL;3,NULL,0.25,1999-12-31,1,7;")
        << mode;
  }
  EXPECT_NE(printed.find(" Start Fast Loading...\n"), std::string::npos) << printed;
}

// A batch the database refuses fails the load, and without auto-commit the
// rollback also removes the batches sent before it, in either session mode.
TEST_F(GatewayLoad, RefusedBatchRollsBackTheLoad) {
  Exec("CREATE TABLE u (id INTEGER NOT NULL, name VARCHAR(20))");
  std::string csv = (dir_ / "u.csv").string();
  // Batch size 1 puts two records in a batch: 1 and 2, then 3 and the one with a blank id. The
  // blank is bound as NULL, which the NOT NULL column refuses.
  std::ofstream(csv) << "1,a\n2,b\n3,c\n ,d\n5,e\n";
  ASSERT_TRUE(profile::Service::GetInstance().HandleAddConnectionRequest("korvelin", "gwansi", "127.0.0.1", "alice",
                                                                         "", "", "", "").ok());
  auto ansi = cm::Service::GetInstance().CreateConnection("korvelin", "gwansi", "127.0.0.1",
                                                          std::to_string(gw_->Port()), true, "alice", "s3cret", "",
                                                          "sslmode=disable,tmode=ANSI");
  ASSERT_TRUE(ansi.ok()) << ansi.error().Text();
  Service svc;
  svc.SetPrinter([](std::string_view) {});
  for (const std::string& id : {id_, ansi->second}) {
    SCOPED_TRACE(id == id_ ? "KORV" : "ANSI");
    // The auto-commit load of the pass before leaves rows 1 and 2 behind.
    Exec("DELETE FROM u");
    Error e = svc.LoadData("main", "u", id, csv, 1, "", "", 0);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.Text().find("[Error 3604] Cannot place a null value in a NOT NULL field: main.u.id."),
              std::string::npos)
        << e.Text();
    EXPECT_EQ(e.Text().find("\n at "), std::string::npos) << e.Text();  // frame lines cut
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM u"), "0;");
    // With auto-commit the batches before the refused one stay.
    e = svc.LoadData("main", "u", id, csv, 1, "true", "", 0);
    ASSERT_FALSE(e.ok());
    // Record 3 shares the refused batch and is lost with it; record 5 is never sent.
    EXPECT_EQ(Rows("SELECT id FROM u ORDER BY id"), "1;2;");
  }
}

}  // namespace
}  // namespace kv::dataload
