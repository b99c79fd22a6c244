// No password stays behind in memory the driver gives back: a whole logon
// and close through the generic SQL layer (the pool keeps the connection
// string), the driver's parameters, the Connect message and its wrap, a
// request, the Logoff, with KV2 through the security library against the
// test gateway, while every block freed on the test's thread is searched
// for a piece of the password (freed_memory_watch.h). The gateway serves on
// threads of its own, unwatched: it reads the password by design.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "korvelinsql/korvelin_driver.h"
#include "korvsso/freed_memory_watch.h"
#include "platform/sql/sql.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

constexpr char kPassword[] = "Qx7-Pw9-Zr4k";

TEST(FreedSecrets, ALogonAndCloseLeaveNoPassword) {
  ASSERT_TRUE(registerKorvelinDriver().ok());
  testgateway::GatewayOptions o;
  o.scenario = testgateway::programScenario();
  o.scenario.logon.users = {{"alice", kPassword}};
  auto g = testgateway::TestGateway::Start(o);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "every message protected" : "the Connect protected");
    const std::string dsn = fmt::format(
        R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}","https_port":"1","user":"alice",)"
        R"("password":"{}","encryptdata":"{}"}})",
        (*g)->Port(), kPassword, encrypt);
    int hits = 0;
    std::string first;
    kv::Error pinged, closed;
    {
      freedmemory::Watch watch(kPassword);
      {
        auto db = kv::sql::DB::Open("korvelin", dsn);
        pinged = (*db)->Ping(kv::Context::Background());
        closed = (*db)->Close();
      }
      hits = watch.Hits();
      first = watch.FirstHit();
    }
    // Checked after the watch: a failure's own text may hold the password.
    EXPECT_TRUE(pinged.ok()) << pinged.Text();
    EXPECT_TRUE(closed.ok()) << closed.Text();
    EXPECT_EQ(hits, 0) << hits << " freed block(s) held the password, first: [" << first << "]";
  }
  EXPECT_EQ((*g)->Sessions().back().logoffs, 1);
  EXPECT_EQ((*g)->Sessions().back().protectedAnswers, 1);  // the ping of the second round
}

}  // namespace
}  // namespace korvelinsql
