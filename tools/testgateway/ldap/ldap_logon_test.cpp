// An LDAP logon through the real driver and security client against the
// test gateway's LDAP acceptor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/statement_runners.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::TestGateway;

// Starts a new gateway for each test, with LDAP among its offered mechanisms and one known user.
// The tests then log on through the driver itself, so both sides of the exchange run.
class LdapLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installStatementRunners(); }
  void SetUp() override {
    GatewayOptions o;
    o.scenario = testgateway::programScenario();
    auto ldap = testgateway::ldapAuthMechBody();
    ASSERT_TRUE(ldap.ok()) << ldap.error().Text();
    o.scenario.authMechBodies.push_back(*ldap);
    o.scenario.logon.mech = testgateway::LogonMech::Ldap;
    // The space, quote and "@" also have a meaning in a logon name, so this password shows that
    // composing and reading the name keep them intact.
    o.scenario.logon.users = {{"alice", "s3 \"cret@/"}};
    auto g = TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gateway = std::move(*g);
  }
  // Reads the port from the running gateway, so it can be called only after SetUp() has started
  // one.
  ConParams params(const std::string& user, const std::string& password) {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = "DISABLE";
    p.m_nSSLModeLevel = 1;
    p.M_sUserName = user;
    p.M_sPassword = password;
    p.M_sLogMech = "LDAP";
    p.M_uConnectTimeoutMs = 5000;
    p.M_uDbsPort = gateway->Port();
    p.M_uHTTPSPort = 1;  // nothing listens there
    p.M_bEncryptData = true;  // SQL requests and answers protected too
    return p;
  }
  std::unique_ptr<TestGateway> gateway;
};

TEST_F(LdapLogon, RightPasswordLogsOnAndProtectsTheSession) {
  auto conn = newKorvelinConnection(params("alice", "s3 \"cret@/"));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE((*conn)->m_bLoggedOn);
  auto sessions = gateway->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The credential travelled in the security exchange; the Connect carries
  // none, and was protected with the agreed keys.
  EXPECT_EQ(sessions[0].logon, "");
  EXPECT_TRUE(sessions[0].connectProtected);
  // The acceptor needs two client tokens at the least, the offer and the key; a separate logon
  // makes a third.
  EXPECT_GE(sessions[0].ssoSteps.size(), 2u);
  EXPECT_TRUE(Ping(**conn, nullptr).ok());
  EXPECT_EQ(gateway->Sessions()[0].protectedAnswers, 1);  // the SQL answer too
  EXPECT_EQ(gateway->Sessions()[0].clearAnswers, 0);
  EXPECT_TRUE(Close(**conn).ok());
  EXPECT_EQ(gateway->Sessions()[0].logoffs, 1);
}

TEST_F(LdapLogon, WrongCredentialsAreRefused) {
  // A known user with a wrong password, and an unknown user with a password that is right for
  // someone else. Both must end in the same message.
  struct Case {
    std::string user, password;
  } cases[] = {{"alice", "wrong"}, {"bob", "s3 \"cret@/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto conn = newKorvelinConnection(params(c.user, c.password));
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error().Text(), HasSubstr("The UserId, Password or Account is invalid."));
    // The error text may be shown or logged, so it must not repeat the password.
    EXPECT_THAT(conn.error().Text(), ::testing::Not(HasSubstr(c.password)));
  }
}

}  // namespace
}  // namespace korvelinsql
