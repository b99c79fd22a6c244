// A KVNEGO logon through the real driver and security client against the
// test gateway: the negotiation settles on KV2, the only candidate both
// sides can run, and the session is protected with its keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/connection_ops.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon.h"
#include "korvelinsql/statement_runners.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/kvnego/kvnego_acceptor.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::TestGateway;

class KvnegoLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installStatementRunners(); }
  std::unique_ptr<TestGateway> start(std::map<std::string, std::string> users) {
    GatewayOptions o;
    o.scenario = testgateway::programScenario();
    auto body = testgateway::kvnegoAuthMechBody();
    EXPECT_TRUE(body.ok()) << body.error().Text();
    if (body.ok()) o.scenario.authMechBodies.push_back(*body);
    o.scenario.logon.mech = testgateway::LogonMech::Kvnego;
    o.scenario.logon.users = std::move(users);
    auto g = TestGateway::Start(o);
    EXPECT_TRUE(g.ok()) << g.error().Text();
    return g.ok() ? std::move(*g) : nullptr;
  }
  ConParams params(uint16_t port) {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = "DISABLE";
    p.m_nSSLModeLevel = 1;
    p.M_sUserName = "alice";
    p.M_sPassword = "s3cret";
    p.M_sLogMech = "KVNEGO";
    p.M_uConnectTimeoutMs = 5000;
    p.M_uDbsPort = port;
    p.M_uHTTPSPort = 1;  // nothing listens there
    p.M_bEncryptData = true;  // SQL requests and answers protected too
    return p;
  }
};

TEST_F(KvnegoLogon, NegotiatesKv2AndProtectsTheSession) {
  auto g = start({});
  ASSERT_NE(g, nullptr);
  auto conn = newKorvelinConnection(params(g->Port()));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto s = g->Sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].connectProtected);
  EXPECT_EQ(s[0].ssoSteps.size(), 2u);  // NegTokenInit, then the last NegTokenResp
  EXPECT_FALSE(Ping(**conn, nullptr));
  EXPECT_EQ(g->Sessions()[0].protectedAnswers, 1);  // the SQL answer too
  EXPECT_EQ(g->Sessions()[0].clearAnswers, 0);
  EXPECT_FALSE(Close(**conn));
}

TEST_F(KvnegoLogon, AGatewayWithUsersRefusesWhatItCannotCheck) {
  auto g = start({{"alice", "s3cret"}});
  ASSERT_NE(g, nullptr);
  auto conn = newKorvelinConnection(params(g->Port()));
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.error().Text(), HasSubstr("The UserId, Password or Account is invalid."));
}

}  // namespace
}  // namespace korvelinsql
