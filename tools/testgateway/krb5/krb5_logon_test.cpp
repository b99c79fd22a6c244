// Kerberos logons through the real driver and security client against the
// test gateway's Kerberos acceptor, with a KDC of a throw-away realm on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/statement_runners.h"
#include "src/kvgss/sspi/sspi.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/krb5/test_kdc.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::TestGateway;
using testgateway::TestKdc;

// The realm is costly to make, so one KDC is held in static members for the whole suite, while
// each test starts its own gateway through Start. A realm that cannot be made leaves kdc_ null and
// its reason in skip_, and the tests then skip instead of failing.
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
    // The suite owns the KDC through a raw pointer from here on. TearDownTestSuite deletes it,
    // which stops the KDC process, and deleting a null pointer after a skipped setup does nothing.
    kdc_ = std::move(*k).release();
  }
  static void TearDownTestSuite() {
    delete kdc_;
    kdc_ = nullptr;
  }
  // GTEST_SKIP returns from this helper only, not from the test that called it, so each test asks
  // IsSkipped() right after Start.
  void Start(uint8_t replyFlags = 0) {
    if (!kdc_) GTEST_SKIP() << "no KDC: " << skip_;
    // The cache path is shared by the suite. A ticket stored by the single sign-on test would
    // otherwise still be there for a later test, and the check that a password logon leaves no
    // cache file would depend on test order.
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
  // Reads the gateway's port, so Start must have succeeded first. An empty user and password ask
  // for a logon with the ticket already in the cache.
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
    p.M_bEncryptData = true;  // SQL requests and answers protected too
    return p;
  }
  std::unique_ptr<TestGateway> gateway;
  static TestKdc* kdc_;
  static std::string skip_;
};
TestKdc* Krb5Logon::kdc_ = nullptr;
std::string Krb5Logon::skip_;

TEST_F(Krb5Logon, PasswordLogonProtectsTheSessionInBothMessageForms) {
  // Each turn calls Start again, which replaces the gateway, so the session list and its counters
  // begin anew for the second message form.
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
    EXPECT_TRUE(Ping(**conn, nullptr).ok());
    // An answer over 64512 bytes is protected in pieces, and read back whole.
    auto rows = QueryContext(**conn, nullptr,
                             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                             "select i, printf('%100d', i) from n",
                             {});
    ASSERT_TRUE(rows.ok()) << rows.error().Text();
    std::vector<kv::sql::Value> row(2);
    int64_t count = 0, sum = 0;
    for (;;) {
      auto more = (*rows)->Next(kv::Context::Background(), row);
      ASSERT_TRUE(more.ok()) << more.error().Text();
      // A false value is the normal end of the rows. A failed read has already stopped the test at
      // the assertion above.
      if (!*more) break;
      ++count;
      sum += std::get<int64_t>(row[0]);
    }
    // The padded column alone makes 2000 x 100 = 200000 bytes, more than three pieces of 64512
    // (193536), so the answer spans at least four.
    EXPECT_EQ(count, 2000);
    // 1 + 2 + ... + 2000 = 2000 x 2001 / 2 = 2001000, so a row that was lost and another read
    // twice would show here even with the right count.
    EXPECT_EQ(sum, 2001000);
    EXPECT_TRUE((*rows)->Close().ok());
    // Sessions() is asked again because the answers were counted after the list above was taken.
    EXPECT_GE(gateway->Sessions()[0].protectedAnswers, 2);
    EXPECT_EQ(gateway->Sessions()[0].clearAnswers, 0);
    EXPECT_TRUE(Close(**conn).ok());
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
  // Must come after Start, which deletes this cache file.
  ASSERT_TRUE(testgateway::storeInitialTicket("bob", "bob-pw", kdc_->ccache()).ok());
  auto conn = newKorvelinConnection(params("", ""));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE(Ping(**conn, nullptr).ok());
  EXPECT_TRUE(Close(**conn).ok());
}

// A TCP port on loopback: listening (connections are taken by the system
// and never answered) or closed again (connections are refused).
class KdcPort {
 public:
  // Port 0 in the zeroed address lets the system choose a free port, and getsockname reads back
  // which one. For the refusing kind the socket is closed only after that, so the number is known
  // while nothing listens on it.
  explicit KdcPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 16), 0);
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!listening) close();
  }
  ~KdcPort() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the socket as closed, so that the destructor after an explicit close() does not close
    // a descriptor number that may by then belong to something else.
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A KDC that never answers must not hold the logon past connect_timeout,
// and neither it nor one that cannot be reached is reported as a wrong
// password.
TEST_F(Krb5Logon, AnUnreachableOrSilentKdcIsReportedAsSuch) {
  Start();
  if (IsSkipped()) return;
  std::stringstream realm;
  realm << std::ifstream(kdc_->dir() + "/krb5.conf").rdbuf();
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returns.
  const std::string own = std::getenv("KRB5_CONFIG");
  KdcPort silent(true), refusing(false);
  struct Case {
    const char* what;
    uint16_t port;
  } cases[] = {{"silent", silent.port()}, {"refusing", refusing.port()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string conf = kdc_->dir() + "/" + c.what + ".conf";
    std::string text = realm.str();
    const std::string at = "127.0.0.1:" + std::to_string(kdc_->port());
    // Without this check, a change in how the configuration writes the address could leave the
    // working KDC in place, and the case would no longer test a dead one.
    ASSERT_NE(text.find(at), std::string::npos);
    text.replace(text.find(at), at.size(), "127.0.0.1:" + std::to_string(c.port));
    std::ofstream(conf) << text;
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    ConParams p = params("alice", "s3cret.pw");
    p.M_uConnectTimeoutMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    auto conn = newKorvelinConnection(p);
    const auto took = std::chrono::steady_clock::now() - start;
    // Restored before the first assertion, since a failing ASSERT returns at once and would leave
    // later tests pointing at the dead KDC.
    setenv("KRB5_CONFIG", own.c_str(), 1);
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error().Text(), HasSubstr("The Kerberos KDC could not be reached within connect_timeout"));
    EXPECT_THAT(conn.error().Text(), HasSubstr("gss_init maj_stat=851968 (0xD0000) min_stat=2148074257 (0x80090311)"));
    // Left alone, the Kerberos library waits about 25 s for a silent KDC.
    EXPECT_LT(took, std::chrono::seconds(12));
  }
  // The abandoned request ends once its connection is refused.
  silent.close();
  // Polls for at most 600 x 50 ms = 30 s and stops as soon as no abandoned call is left.
  for (int i = 0; i < 600 && kvgss::sspi::AbandonedCallsRunning() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(kvgss::sspi::AbandonedCallsRunning(), 0);
}

}  // namespace
}  // namespace korvelinsql
