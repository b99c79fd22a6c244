// The data dictionary over the real driver, logged on to the test gateway,
// whose SQL session answers from SQLite with a small catalog database
// attached under the name DBC.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/config/registry.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/datadictionary/datadictionary.h"
#include "services/datadictionary/navigator.h"
#include "tools/testgateway/gateway.h"

namespace kv::datadictionary {
namespace {

namespace fs = std::filesystem;

// SetUp cuts this text at each semicolon, so none may appear inside a literal or a comment. The
// rows carry the cases under test: trailing blanks, table kinds O and T, a table flavor, a view
// and NULL columns.
constexpr const char* kCatalog = R"(
CREATE TABLE DatabasesVX (DatabaseName TEXT, DBKind TEXT);
INSERT INTO DatabasesVX VALUES ('sales', 'D'), ('alice', 'U');
CREATE TABLE TablesVX (DataBaseName TEXT, TableName TEXT, TableKind TEXT, AccessCount INTEGER,
  LastAccessTimeStamp TEXT, QueueFlag TEXT, ProtectionType TEXT, Version INTEGER, CreatorName TEXT,
  CommentString TEXT, RequestText TEXT, CommitOpt TEXT, CheckOpt TEXT, JournalFlag TEXT, TVMFlavor TEXT);
INSERT INTO TablesVX VALUES ('sales', 'orders   ', 'O', 3, '2024-05-01', 'N', 'N', 1, 'dbc', 'all orders', NULL,
  'N', 'C', 'N', NULL);
INSERT INTO TablesVX VALUES ('sales', 'customers', 'T', 0, NULL, 'N', 'F', 1, 'dbc', NULL, NULL, 'N', 'N', 'N',
  'OTF');
INSERT INTO TablesVX VALUES ('sales', 'recent', 'V', 0, NULL, 'N', 'N', 1, 'dbc', NULL, 'SELECT 1', 'N', 'N', 'N',
  NULL);
-- Names compare without regard to case, as the catalog's do.
CREATE TABLE ColumnsVX (DatabaseName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE, ColumnName TEXT,
  ColumnId INTEGER);
INSERT INTO ColumnsVX VALUES ('sales', 'orders', 'id  ', 1025), ('sales', 'orders', 'amount', 1026);
)";

// Builds the catalog file, starts a gateway on it and logs on through the driver, then offers that
// one connection under the profile gw.
class GatewayCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a directory.
    dir_ = fs::temp_directory_path() / ("kvddgw-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string dbc = (dir_ / "dbc.db").string();
    config::Registry::Instance().Set("dbviews", "ViewsVX");
    sql::sqlitedriver::Register();
    auto db = sql::DB::Open(sql::sqlitedriver::kDriverName, dbc);
    ASSERT_TRUE(db.ok());
    // Runs the script one statement at a time. When no semicolon is left, substr takes the whole
    // remainder and rest becomes empty, which ends the loop.
    for (std::string_view rest = kCatalog; !rest.empty();) {
      auto semi = rest.find(';');
      std::string stmt(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // The newline after the last semicolon would otherwise be run as a statement.
      if (stmt.find_first_not_of(" \n") == std::string::npos) continue;
      ASSERT_TRUE((*db)->Exec(bg_, stmt).ok()) << stmt;
    }
    (*db)->Close();

    ASSERT_TRUE(korvelinsql::registerKorvelinDriver().ok());
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    // The gateway attaches the file just written, so the tables must exist and the writing
    // connection be closed before this point.
    o.attach = {{"DBC", dbc}};
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw_ = std::move(*g);
    // The driver is given the address of a fixture member, so TearDown has to clear it before the
    // fixture goes away.
    korvelinsql::setDefaultSecurityClient(&sec_);
    dbaccess::ConnectionSpecification spec;
    spec.Vendor = "korvelin";
    spec.UserName = "alice";
    spec.DBAddress = "127.0.0.1";
    // The port is asked of the running gateway, so the specification can be filled in only after
    // Start.
    spec.PortNumber = std::to_string(gw_->Port());
    spec.ConnectionProperties = {{"sslmode", "disable"}};
    auto a = dbaccess::NewDatabaseAccess(bg_, "s3cret", spec);
    ASSERT_TRUE(a.ok()) << a.error().Text();
    access_ = *a;
    auto conn = access_->GetStructuredSQLConnection(bg_);
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    conn_ = *conn;
    // Called before the provider is set, because the registry's first use installs its own
    // connection source and would replace the one below.
    connectionmanagement::Service::GetInstance();
    dao::factory::SetMetaConnectionProvider(
        [this](const Context&, const std::string& p) -> kv::Result<dao::factory::Conn> {
          if (p != "gw") return Error("Profile=" + p + " does not exist");
          return conn_;
        });
  }
  // Undoes SetUp from the users down to what they use: provider, connection, access object,
  // security client, gateway, files. GoogleTest also runs this when SetUp stopped at a failed
  // ASSERT, hence the null checks.
  void TearDown() override {
    dao::factory::SetMetaConnectionProvider(nullptr);
    conn_.reset();
    if (access_) access_->Close(bg_);
    korvelinsql::setDefaultSecurityClient(nullptr);
    if (gw_) gw_->Stop();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  Context bg_ = Context::Background();
  korvelinsql::testing::ScriptedSecurity sec_;
  std::unique_ptr<testgateway::TestGateway> gw_;
  std::shared_ptr<dbaccess::DatabaseAccess> access_;
  std::shared_ptr<dbaccess::StructuredSQLConnection> conn_;
};

TEST_F(GatewayCatalog, CatalogStatementsRunThroughTheDriver) {
  auto tables = GetTables("gw", "sales", "");
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  auto j = ToJson(*tables);
  // The view recent has another kind and is left out, so two of the three rows remain. They come
  // back in name order, although orders was inserted first.
  ASSERT_EQ(j["tables"].size(), 2u) << j.dump();
  EXPECT_EQ(j["tables"][0]["name"], "customers");
  EXPECT_EQ(j["tables"][0]["rawTableKind"], "T, OTF");  // the gateway reports version 17.20
  EXPECT_EQ(j["tables"][1]["name"], "orders");           // trailing blanks trimmed, kind O counted as T
  EXPECT_EQ(j["tables"][1]["type"], "T");
  EXPECT_EQ(j["tables"][1]["commentString"], "all orders");
  EXPECT_EQ(j["tables"][1]["accessCount"], 3);

  auto views = GetViews("gw", "sales", "recent");
  ASSERT_TRUE(views.ok()) << views.error().Text();
  EXPECT_EQ(ToJson(*views)["views"][0]["sql"], "SELECT 1");

  auto names = GetTableNames(Context::Background(), "gw", "sales");
  ASSERT_TRUE(names.ok()) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{"customers", "orders"}));
  // ORDERS is found as orders in the table list, and the NOCASE columns let the column query match
  // that spelling too. The stored 'id  ' comes back trimmed and after amount.
  auto cols = GetColumnNames(Context::Background(), "gw", "sales", "ORDERS");
  ASSERT_TRUE(cols.ok()) << cols.error().Text();
  EXPECT_EQ(*cols, (std::vector<std::string>{"amount", "id"}));
  auto dbs = GetDatabaseNames(Context::Background(), "gw");
  ASSERT_TRUE(dbs.ok()) << dbs.error().Text();
  // alice is in the same catalog table but has kind U, so she is not listed as a database.
  EXPECT_EQ(*dbs, std::vector<std::string>{"sales"});
}

}  // namespace
}  // namespace kv::datadictionary
