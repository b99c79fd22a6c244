// Kerberos logons through the real driver and security client against the
// test gateway's Kerberos acceptor, with a KDC of a throw-away realm on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "korvelinsql/connection_ops.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon.h"
#include "korvelinsql/statement_runners.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/krb5/test_kdc.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::TestGateway;
using testgateway::TestKdc;

class Krb5Logon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installStatementRunners();
    TestKdc::Options o;
    o.users = {{"alice", "s3cret.pw"}, {"bob", "bob-pw"}};
    auto k = TestKdc::Start(o);
    if (!k.ok()) {
      skip_ = k.error().Text();
      return;
    }
    kdc_ = std::move(*k).release();
  }
  static void TearDownTestSuite() {
    delete kdc_;
    kdc_ = nullptr;
  }
  void Start(uint8_t replyFlags = 0) {
    if (!kdc_) GTEST_SKIP() << "no KDC: " << skip_;
    std::filesystem::remove(kdc_->ccache());
    GatewayOptions o;
    o.scenario = testgateway::programScenario();
    auto body = testgateway::krb5AuthMechBody();
    ASSERT_TRUE(body.ok()) << body.error().Text();
    o.scenario.authMechBodies.push_back(*body);
    o.scenario.logon.mech = testgateway::LogonMech::Krb5;
    o.scenario.logon.krb5ReplyFlags = replyFlags;
    auto g = TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gateway = std::move(*g);
  }
  ConParams params(const std::string& user, const std::string& password) {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = "DISABLE";
    p.m_nSSLModeLevel = 1;
    p.M_sUserName = user;
    p.M_sPassword = password;
    p.M_sLogMech = "KRB5";
    p.M_uConnectTimeoutMs = 5000;
    p.M_uDbsPort = gateway->Port();
    p.M_uHTTPSPort = 1;  // nothing listens there
    return p;
  }
  std::unique_ptr<TestGateway> gateway;
  static TestKdc* kdc_;
  static std::string skip_;
};
TestKdc* Krb5Logon::kdc_ = nullptr;
std::string Krb5Logon::skip_;

TEST_F(Krb5Logon, PasswordLogonProtectsTheSessionInBothMessageForms) {
  for (uint8_t flags : {uint8_t(0), uint8_t(0x01)}) {
    SCOPED_TRACE(int(flags));
    Start(flags);
    if (IsSkipped()) return;
    auto conn = newKorvelinConnection(params("alice", "s3cret.pw"));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    EXPECT_TRUE((*conn)->m_bLoggedOn);
    auto sessions = gateway->Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].connectProtected);
    EXPECT_GE(sessions[0].ssoSteps.size(), 2u);
    EXPECT_FALSE(Ping(**conn, nullptr));
    EXPECT_FALSE(Close(**conn));
    EXPECT_EQ(gateway->Sessions()[0].logoffs, 1);
  }
  // The password ticket stayed in the logon's private cache.
  EXPECT_FALSE(std::filesystem::exists(kdc_->ccache()));
}

TEST_F(Krb5Logon, WrongPasswordIsRefusedWithoutShowingIt) {
  Start();
  if (IsSkipped()) return;
  auto conn = newKorvelinConnection(params("alice", "not-the-pw"));
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.error().Text(), HasSubstr("gss_init"));
  EXPECT_THAT(conn.error().Text(), ::testing::Not(HasSubstr("not-the-pw")));
}

TEST_F(Krb5Logon, SingleSignOnWithTheUsersTicket) {
  Start();
  if (IsSkipped()) return;
  ASSERT_FALSE(testgateway::storeInitialTicket("bob", "bob-pw", kdc_->ccache()));
  auto conn = newKorvelinConnection(params("", ""));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_FALSE(Ping(**conn, nullptr));
  EXPECT_FALSE(Close(**conn));
}

}  // namespace
}  // namespace korvelinsql
