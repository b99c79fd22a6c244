// KVNEGO logons through the real driver and security client against the
// test gateway: the negotiation settles on each candidate the gateway
// accepts (JWT, Kerberos, LDAP, KV2), including Kerberos single sign-on, and
// the session is protected by the chosen candidate's keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/statement_runners.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/jwt/hs256.h"
#include "tools/testgateway/krb5/test_kdc.h"
#include "tools/testgateway/kvnego/kvnego_acceptor.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::TestGateway;
using testgateway::TestKdc;

// The gateway checks tokens with this key and the test signs with it, so a token made here is one
// the gateway accepts.
const std::string kKey = "a key made for this test";

// One KDC serves the whole suite, while each logon gets a gateway of its own from start().
class KvnegoLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installStatementRunners();
    TestKdc::Options o;
    o.users = {{"alice", "s3cret"}, {"bob", "bob-pw"}};
    auto k = TestKdc::Start(o);
    // A KDC that cannot start does not stop the suite: kdc_ stays null and the reason is kept, so
    // each test that needs Kerberos can report it.
    if (k.ok()) kdc_ = std::move(*k).release();
    else kdcMissing_ = k.error().Text();
  }
  static void TearDownTestSuite() {
    delete kdc_;
    kdc_ = nullptr;
  }
  void SetUp() override {
    // Removes the ticket cache before each test, so a ticket stored by the single sign-on test
    // cannot let a user in elsewhere.
    if (kdc_) std::filesystem::remove(kdc_->ccache());
  }
  // Returns null on failure, since a helper with a return value can use only EXPECT; the callers
  // stop with ASSERT_NE. The users go to the gateway, not to the KDC, which has its own list.
  std::unique_ptr<TestGateway> start(std::vector<std::string> mechs, std::map<std::string, std::string> users) {
    GatewayOptions o;
    o.scenario = testgateway::programScenario();
    auto body = testgateway::kvnegoAuthMechBody();
    EXPECT_TRUE(body.ok()) << body.error().Text();
    if (body.ok()) o.scenario.authMechBodies.push_back(*body);
    o.scenario.logon.mech = testgateway::LogonMech::Kvnego;
    o.scenario.logon.kvnegoMechs = std::move(mechs);
    o.scenario.logon.users = std::move(users);
    o.scenario.logon.jwtKey = kKey;
    auto g = TestGateway::Start(o);
    EXPECT_TRUE(g.ok()) << g.error().Text();
    return g.ok() ? std::move(*g) : nullptr;
  }
  ConParams params(uint16_t port, const std::string& user, const std::string& password) {
    ConParams p;
    p.M_sHostName = "127.0.0.1";
    p.M_sSSLMode = "DISABLE";
    p.m_nSSLModeLevel = 1;
    p.M_sUserName = user;
    p.M_sPassword = password;
    p.M_sLogMech = "KVNEGO";
    p.M_uConnectTimeoutMs = 5000;
    p.M_uDbsPort = port;
    p.M_uHTTPSPort = 1;  // nothing listens there
    p.M_bEncryptData = true;  // SQL requests and answers protected too
    return p;
  }
  // A logon and one protected SQL answer; the candidate it settled on.
  std::string logOn(TestGateway& g, const ConParams& p) {
    // A failure returns an empty name, which then also differs from the expected candidate in the
    // caller's comparison.
    auto conn = newKorvelinConnection(p);
    EXPECT_TRUE(conn.ok()) << conn.error().Text();
    if (!conn.ok()) return "";
    auto s = g.Sessions();
    EXPECT_EQ(s.size(), 1u);
    if (s.empty()) return "";
    EXPECT_TRUE(s[0].connectProtected);
    EXPECT_TRUE(Ping(**conn, nullptr).ok());
    // The session list is a copy, so it is fetched again to see the counters after the ping: one
    // protected answer and none in clear.
    s = g.Sessions();
    EXPECT_EQ(s[0].protectedAnswers, 1);  // the SQL answer too
    EXPECT_EQ(s[0].clearAnswers, 0);
    EXPECT_TRUE(Close(**conn).ok());
    return s[0].negotiated;
  }
  static TestKdc* kdc_;
  static std::string kdcMissing_;
};
TestKdc* KvnegoLogon::kdc_ = nullptr;
std::string KvnegoLogon::kdcMissing_;

TEST_F(KvnegoLogon, SettlesOnEachCandidateTheGatewayAccepts) {
  const std::map<std::string, std::string> users = {{"alice", "s3cret"}};
  // The subject is the user who logs on below, and the expiry lies far in the future so that the
  // token does not run out.
  const std::string token = testgateway::makeHs256Token(R"({"sub":"alice","exp":4102444800})", kKey);
  // Each case gives the accepted candidates, the gateway's users, the client's logon data and the
  // expected winner. KV2 wins only in the case without users; where it is listed beside LDAP or
  // KRB5, the configured user rules it out.
  struct Case {
    std::vector<std::string> accepted;
    std::map<std::string, std::string> users;
    std::string logdata, settles;
    bool needsKdc = false;
  } cases[] = {
      {{"KV2"}, {}, "", "KV2"},
      {{"LDAP", "KV2"}, users, "", "LDAP"},
      {{"JWT", "LDAP"}, users, "token=" + token, "JWT"},
      // JWT comes first in KVNEGO's order, but without a token the client
      // cannot run it.
      {{"JWT", "LDAP"}, users, "", "LDAP"},
      {{"KRB5", "LDAP", "KV2"}, users, "", "KRB5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settles + " of " + ::testing::PrintToString(c.accepted) + (c.logdata.empty() ? "" : " with a token"));
    // Here a missing KDC is a failure, not a skip, because a skip would hide the results of the
    // cases that need no Kerberos.
    if (c.needsKdc && !kdc_) {
      ADD_FAILURE() << "no KDC: " << kdcMissing_;
      continue;
    }
    // A new gateway for each case keeps the session count at one, which logOn expects.
    auto g = start(c.accepted, c.users);
    ASSERT_NE(g, nullptr);
    ConParams p = params(g->Port(), "alice", "s3cret");
    p.M_sLogData = c.logdata;
    EXPECT_EQ(logOn(*g, p), c.settles);
  }
}

TEST_F(KvnegoLogon, KerberosSingleSignOnWithTheUsersTicket) {
  if (!kdc_) GTEST_SKIP() << "no KDC: " << kdcMissing_;
  // The ticket is stored before the logon, as the connection below passes neither user nor
  // password and has nothing else to prove bob with.
  ASSERT_TRUE(testgateway::storeInitialTicket("bob", "bob-pw", kdc_->ccache()).ok());
  // The gateway's password for bob differs from the KDC's on purpose: Krb5Candidate looks only for
  // the name. The known user also keeps KV2 from being accepted.
  auto g = start({"KRB5", "LDAP", "KV2"}, {{"bob", "unused"}});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(logOn(*g, params(g->Port(), "", "")), "KRB5");
}

// The three causes differ, but the client must see the same message for each: a candidate that is
// not accepted, a wrong password and a missing token all end as a refused logon.
TEST_F(KvnegoLogon, ALogonNoAcceptedCandidateLetsInIsRefused) {
  struct Case {
    std::vector<std::string> accepted;
    std::string password;
  } cases[] = {
      {{"KV2"}, "s3cret"},     // KV2 checks no password against known users
      {{"LDAP"}, "not-it"},    // a wrong password
      {{"JWT"}, "s3cret"},     // no token to offer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.accepted));
    auto g = start(c.accepted, {{"alice", "s3cret"}});
    ASSERT_NE(g, nullptr);
    auto conn = newKorvelinConnection(params(g->Port(), "alice", c.password));
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error().Text(), HasSubstr("The UserId, Password or Account is invalid."));
    // The password that was tried must not appear in the error text.
    EXPECT_THAT(conn.error().Text(), ::testing::Not(HasSubstr("not-it")));
  }
}

}  // namespace
}  // namespace korvelinsql
