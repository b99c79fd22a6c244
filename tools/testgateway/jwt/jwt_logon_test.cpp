// A JWT logon through the real driver and security client against the test
// gateway's JWT acceptor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/statement_runners.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/jwt/hs256.h"
#include "tools/testgateway/jwt/jwt_acceptor.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::TestGateway;

const std::string kKey = "a key made for this test";

// Gives each test its own gateway, which offers JWT and checks tokens under kKey, and builds
// driver parameters that lead to that gateway's port.
class JwtLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installStatementRunners(); }
  void SetUp() override {
    GatewayOptions o;
    o.scenario = testgateway::programScenario();
    auto jwt = testgateway::jwtAuthMechBody();
    ASSERT_TRUE(jwt.ok()) << jwt.error().Text();
    // Offering the mechanism and handling it are set separately: the body announces JWT to the
    // client, while mech and jwtKey set up the gateway's own side of the logon.
    o.scenario.authMechBodies.push_back(*jwt);
    o.scenario.logon.mech = testgateway::LogonMech::Jwt;
    o.scenario.logon.jwtKey = kKey;
    auto g = TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gateway = std::move(*g);
  }
  ConParams params(const std::string& token) {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = "DISABLE";
    p.m_nSSLModeLevel = 1;
    p.M_sLogMech = "JWT";
    p.M_sLogData = "token=" + token;
    p.M_uConnectTimeoutMs = 5000;
    p.M_uDbsPort = gateway->Port();
    p.M_uHTTPSPort = 1;  // nothing listens there
    p.M_bEncryptData = true;  // SQL requests and answers protected too
    return p;
  }
  std::unique_ptr<TestGateway> gateway;
};

TEST_F(JwtLogon, ASignedTokenLogsOnAndProtectsTheSession) {
  // The acceptor compares "exp" with the real clock, so the value has to lie far in the future for
  // the test to keep passing.
  auto conn = newKorvelinConnection(params(testgateway::makeHs256Token(R"({"sub":"alice","exp":4102444800})", kKey)));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->m_bLoggedOn);
  auto sessions = gateway->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].logon, "");
  EXPECT_TRUE(sessions[0].connectProtected);
  EXPECT_TRUE(Ping(**conn, nullptr).ok());
  // One Ping should add exactly one protected answer and no clear one, which shows that the
  // encryption asked for in params() covers SQL traffic after the logon.
  EXPECT_EQ(gateway->Sessions()[0].protectedAnswers, 1);  // the SQL answer too
  EXPECT_EQ(gateway->Sessions()[0].clearAnswers, 0);
  EXPECT_TRUE(Close(**conn).ok());
}

// The refusal has to reach the caller as the acceptor's general text. The token is a credential,
// so the error must not repeat it.
TEST_F(JwtLogon, ATokenSignedWithAnotherKeyIsRefused) {
  const std::string token = testgateway::makeHs256Token(R"({"sub":"alice"})", "not the gateway's key");
  auto conn = newKorvelinConnection(params(token));
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.error().Text(), HasSubstr("The UserId, Password or Account is invalid."));
  EXPECT_THAT(conn.error().Text(), ::testing::Not(HasSubstr(token)));
}

}  // namespace
}  // namespace korvelinsql
