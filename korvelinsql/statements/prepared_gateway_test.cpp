// Prepared statements of the driver through the generic layer, against the
// test gateway answering from SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/outcome/connection.h"
#include "platform/sql/sql.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives each test its own gateway on the local host and a database handle that points to it. The
// driver must be registered before DB::Open names it, and the gateway must be running by then
// because its port goes into the connection parameters.
class PreparedGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerKorvelinDriver().ok());
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(*g);
    setDefaultSecurityClient(&sec);
    auto d = kv::sql::DB::Open("korvelin", fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}",)"
                                                       R"("user":"alice","password":"s3cret","tmode":"ANSI"}})",
                                                       gw->Port()));
    ASSERT_TRUE(d.ok());
    db = *d;
  }
  void TearDown() override {
    // Runs even if SetUp stopped at a failed ASSERT, hence the null checks. The handle closes
    // while the gateway still answers, and the default client is cleared because it points to a
    // member of this fixture.
    if (db) db->Close();
    setDefaultSecurityClient(nullptr);
    if (gw) gw->Stop();
  }
  // Start messages the gateway has received that carry `text`.
  size_t starts(std::string_view text) const {
    // The text is searched in the raw bytes of the message. The size test comes first and also
    // keeps m[1] and m[2] in range.
    size_t n = 0;
    for (const auto& m : gw->Received())
      if (m.size() > 52 && m[1] == 1 && m[2] == kKindStart &&
          std::string_view(reinterpret_cast<const char*>(m.data()), m.size()).find(text) != std::string_view::npos)
        ++n;
    return n;
  }
  // Reads the first column to the end of the rows. An error is recorded and ends the loop; a value
  // that is not a string becomes "?", so that the caller's comparison fails instead of std::get
  // throwing.
  std::vector<std::string> column(kv::sql::Rows& rows) {
    std::vector<std::string> out;
    for (;;) {
      auto n = rows.Next();
      EXPECT_TRUE(n.ok()) << n.error().Text();
      if (!n.ok() || !*n) break;
      const auto& v = rows.Row()[0];
      out.push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "?");
    }
    return out;
  }

  // Declared first and so destroyed last, after the gateway and the database handle.
  testing::ScriptedSecurity sec;
  std::unique_ptr<testgateway::TestGateway> gw;
  std::shared_ptr<kv::sql::DB> db;
  kv::Context bg = kv::Context::Background();
};

TEST_F(PreparedGateway, PreparedRequestsRunWithTheirBoundValues) {
  ASSERT_TRUE(db->Exec(bg, "create table p(i integer, s varchar(10))").ok());
  size_t before = starts("insert into p");
  auto ins = db->Prepare(bg, "insert into p values(?, ?)");
  ASSERT_TRUE(ins.ok()) << ins.error().Text();
  EXPECT_EQ(starts("insert into p"), before);  // preparing sends nothing
  for (int64_t i = 1; i <= 3; ++i) {
    auto r = (*ins)->Exec(bg, {i, std::string(1, char('a' + i - 1))});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->rowsAffected, 1);
  }
  EXPECT_EQ(starts("insert into p"), before + 3);

  // A connection of its own, so that the test can close it underneath the prepared statement
  // further down.
  auto conn = std::move(db->Connect(bg)).value();
  auto sel = conn->Prepare(bg, "select s from p where i >= ? order by i");
  ASSERT_TRUE(sel.ok()) << sel.error().Text();
  for (auto [from, want] : {std::pair<int64_t, std::vector<std::string>>{2, {"b", "c"}}, {3, {"c"}}, {4, {}}}) {
    auto rows = (*sel)->Query(bg, {from});
    ASSERT_TRUE(rows.ok()) << rows.error().Text();
    EXPECT_EQ(column(**rows), want) << from;
  }
  conn->Close();
  // The statement outlives its connection: running it reports the closed connection, yet closing
  // it still succeeds.
  EXPECT_TRUE((*sel)->Exec(bg, {int64_t{1}}).error().Is(kv::sql::ErrConnDone()));
  EXPECT_TRUE((*sel)->Close().ok());
  EXPECT_TRUE((*ins)->Close().ok());
}

TEST(PreparedConnection, ClosedConnectionRefusesToPrepare) {
  // A connection that was never opened counts as closed.
  KorvelinConnection conn;
  auto ctx = kv::Context::Background();
  for (bool withContext : {false, true}) {
    auto r = withContext ? PrepareContext(conn, &ctx, "select 1") : Prepare(conn, "select 1");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr("[Korvelin SQL Driver] Connection is closed"));
  }
}

}  // namespace
}  // namespace korvelinsql
