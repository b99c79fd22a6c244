// The connect with the real dialer against loopback peers: test gateways
// (plain and TLS with the upgrade), listeners that never accept, and ports
// that refuse. Silent peers are listening sockets whose one-slot accept queue
// is already full, so that a connect to them stays pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "korvelinsql/transport/concurrent_connect.h"
#include "korvelinsql/transport/config_handshake.h"
#include "korvelinsql/transport/testing/test_certs.h"
#include "korvelinsql/transport/transport.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testgateway::GatewayOptions;
using testgateway::Mode;
using testgateway::TestGateway;

int threadCount() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// A listening socket on ip:port (0 picks one); backlog 0 with one queued
// connection makes it silent.
class Listener {
 public:
  Listener(const std::string& ip, uint16_t port, bool silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ip << ":" << port;
    EXPECT_EQ(::listen(fd_, silent ? 0 : 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (silent) {
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
  }
  ~Listener() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1, filler_ = -1;
  uint16_t port_ = 0;
};

// A free port on every address: taken from a socket that is closed again.
uint16_t unusedPort() {
  Listener l("127.0.0.1", 0, false);
  return l.port();
}

class ConnectGateway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("kv-connect-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    root = new testing::TestCert(testing::makeCert({.cn = "Connect Root", .ca = true}));
    auto leaf = testing::makeCert(
        {.cn = "db.test", .dns = {"db.test", "dbcop1.test", "dbcop2.test"}, .ips = {"127.0.0.1", "127.0.0.2"}}, root);
    auto other = testing::makeCert({.cn = "other.test", .dns = {"other.test"}}, root);
    testing::writeFile(file("root.pem"), root->pem());
    testing::writeFile(file("leaf.pem"), leaf.pem());
    testing::writeFile(file("leaf.key"), leaf.keyPem());
    testing::writeFile(file("other.pem"), other.pem());
    testing::writeFile(file("other.key"), other.keyPem());
  }
  static void TearDownTestSuite() {
    delete root;
    fs::remove_all(dir);
  }
  static std::string file(const char* name) { return (dir / name).string(); }

  static std::unique_ptr<TestGateway> gateway(const std::string& host, uint16_t port, bool tls,
                                              Mode mode = Mode::Normal, const char* cert = "leaf") {
    GatewayOptions o;
    o.host = host;
    o.port = port;
    if (tls) {
      o.certFile = file((std::string(cert) + ".pem").c_str());
      o.keyFile = file((std::string(cert) + ".key").c_str());
    }
    o.scenario.mode = mode;
    auto g = TestGateway::Start(o);
    EXPECT_TRUE(g.ok()) << g.error().Text();
    return g.ok() ? std::move(g.value()) : nullptr;
  }

  static std::unique_ptr<KorvelinConnection> conn(const std::string& mode, uint16_t dbs, uint16_t https,
                                                  std::string extra = "") {
    ConParams p;
    std::string json = "{\"sslmode\":\"" + mode + "\",\"host\":\"127.0.0.1\",\"dbs_port\":\"" + std::to_string(dbs) +
                       "\",\"https_port\":\"" + std::to_string(https) + "\"" + extra + "}";
    kv::Error err = ParseConParams(json, p);
    EXPECT_TRUE(err.ok()) << err.Text();
    return std::make_unique<KorvelinConnection>(p);
  }

  static std::vector<nameAddress> at(std::initializer_list<const char*> ips) {
    std::vector<nameAddress> out;
    for (const char* ip : ips) out.push_back({ip, ip});
    return out;
  }

  static inline fs::path dir;
  static inline testing::TestCert* root;
};

TEST_F(ConnectGateway, PreferTakesTheUpgradedTLSConnection) {
  auto tls = gateway("127.0.0.1", 0, true);
  auto plain = gateway("127.0.0.1", 0, false);
  auto c = conn("PREFER", plain->Port(), tls->Port());
  ASSERT_TRUE(connectToHost(*c, at({"127.0.0.1"})).ok());
  ASSERT_TRUE(c->m_socket);
  EXPECT_TRUE(c->m_socket->IsTLS());
  // The host is an address: no name tests; the IP address SAN matches; no
  // root source trusts the test root.
  EXPECT_EQ(c->m_sCertStatus, "V,PU,DU,SR,CN,HU,RU,IY,FN");
  EXPECT_EQ(c->m_sConnectedHostName, "");
  EXPECT_EQ(c->m_nConnectAttempts, 1);
  EXPECT_TRUE(c->m_gtwConfig.m_bSupportsTLS);  // the PREFER usability handshake ran
  // The connection is upgraded and nothing is left unread: it serves another exchange.
  EXPECT_TRUE(configMessageHandshake(*c, c->m_socket.get()).ok());
  EXPECT_EQ(plain->Accepted(), 0);
}

TEST_F(ConnectGateway, IPv6Candidates) {
  GatewayOptions o;
  o.host = "::1";
  auto plain = TestGateway::Start(o);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  o.certFile = file("leaf.pem");
  o.keyFile = file("leaf.key");
  auto tls = TestGateway::Start(o);
  ASSERT_TRUE(tls.ok()) << tls.error().Text();
  auto c = conn("PREFER", (*plain)->Port(), (*tls)->Port());
  ASSERT_TRUE(connectToHost(*c, at({"::1"})).ok());
  EXPECT_EQ(c->m_socket->Address(), "[::1]:" + std::to_string((*tls)->Port()));
  EXPECT_EQ(c->m_sCertStatus, "V,PU,DU,SR,CN,HU,RU,IN,FN");  // no IP SAN for ::1
}

TEST_F(ConnectGateway, VerifyingModes) {
  auto good = gateway("127.0.0.1", 0, true);
  auto wrong = gateway("127.0.0.1", 0, true, Mode::Normal, "other");
  const uint16_t dbs = unusedPort();
  const std::string ca = ",\"sslca\":\"" + file("root.pem") + "\"";

  auto full = conn("VERIFY-FULL", dbs, good->Port(), ca);
  ASSERT_TRUE(connectToHost(*full, at({"127.0.0.1"})).ok());
  EXPECT_EQ(full->m_sCertStatus, "V,PA,DU,SR,CY,HU,RU,IY,FY");

  auto refused = conn("VERIFY-FULL", dbs, wrong->Port(), ca);
  auto err = connectToHost(*refused, at({"127.0.0.1"}));
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.Text(), HasSubstr("[Korvelin SQL Driver] Failed to connect to 127.0.0.1\n"));
  EXPECT_THAT(err.Text(), HasSubstr("Caused by [Version 17.20.7] [Session 0] [Korvelin SQL Driver] TLS certificate "
                                    "verification failed for sslmode=VERIFY-FULL\n"));
  EXPECT_THAT(err.Text(), HasSubstr("IP Address 127.0.0.1 does not match any SANs from certificate: [other.test]"));
  EXPECT_EQ(refused->m_nConnectFailures, 1);
  EXPECT_TRUE(loadConnectFailure("127.0.0.1:" + std::to_string(wrong->Port())));

  auto ca_only = conn("VERIFY-CA", dbs, wrong->Port(), ca);
  EXPECT_TRUE(connectToHost(*ca_only, at({"127.0.0.1"})).ok());
}

TEST_F(ConnectGateway, TheOneCipherSuiteOffered) {
  auto tls = gateway("127.0.0.1", 0, true);  // a P-256 key
  const uint16_t dbs = unusedPort();
  struct Case {
    const char* suite;
    uint16_t version;  // 0: no connection
  } cases[] = {
      {"TLS_AES_256_GCM_SHA384", 0x0304},
      // A TLS 1.2 suite: the client offers no later version.
      {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0x0303},
      // The server has no RSA key for this one.
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    auto cn = conn("REQUIRE", dbs, tls->Port(), std::string(",\"sslcipher\":\"") + c.suite + "\"");
    kv::Error err = connectToHost(*cn, at({"127.0.0.1"}));
    if (!c.version) {
      ASSERT_FALSE(err.ok());
      EXPECT_THAT(err.Text(), HasSubstr("Failed to connect to 127.0.0.1"));
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(negotiatedCipher(*cn->m_socket), c.suite);
    EXPECT_EQ(negotiatedVersion(*cn->m_socket), c.version);
  }
}

TEST_F(ConnectGateway, AllowAndPreferRefuseThePortTheDatabaseDoesNotWant) {
  auto tls = gateway("127.0.0.1", 0, true);
  auto plain = gateway("127.0.0.1", 0, false);
  const uint16_t closed = unusedPort();

  // ALLOW: the plain port is down, but the database says it is enabled.
  auto allow = conn("ALLOW", closed, tls->Port());
  auto err = connectToHost(*allow, at({"127.0.0.1"}));
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.Text(), HasSubstr("sslmode=ALLOW cannot use HTTPS port " + std::to_string(tls->Port()) +
                                    " connection because the database has Korvelin port connections enabled, but a "
                                    "connection cannot be made on Korvelin port " +
                                    std::to_string(closed)));
  EXPECT_EQ(allow->m_nConnectFailures, 2);

  // PREFER: the HTTPS port is down, but the database says HTTPS is enabled.
  auto prefer = conn("PREFER", plain->Port(), closed);
  err = connectToHost(*prefer, at({"127.0.0.1"}));
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.Text(), HasSubstr("sslmode=PREFER cannot use Korvelin port " + std::to_string(plain->Port()) +
                                    " connection because the database has HTTPS connections enabled, but a connection "
                                    "cannot be made on HTTPS port " +
                                    std::to_string(closed)));

  // ALLOW takes the plain port first when it is up.
  auto allowPlain = conn("ALLOW", plain->Port(), tls->Port());
  ASSERT_TRUE(connectToHost(*allowPlain, at({"127.0.0.1"})).ok());
  EXPECT_FALSE(allowPlain->m_socket->IsTLS());
  EXPECT_EQ(allowPlain->m_sCertStatus, "");
}

// Holds TLS attempts until the plain candidate has been refused, so that
// the plain one is tested first.
class HoldTLSDialer : public AttemptDialer {
 public:
  explicit HoldTLSDialer(std::string plain) : plain_(std::move(plain)) {}
  kv::Result<std::unique_ptr<Socket>> Dial(const KorvelinConnection& conn, const socketAddress& target,
                                           std::optional<Clock::time_point> deadline, int cancelFd) override {
    if (target.m_configTLS) {
      while (!loadConnectFailure(plain_)) {
        pollfd p{cancelFd, POLLIN, 0};
        if (::poll(&p, 1, 1) == 1) return kv::Error("canceled");
      }
    }
    return systemDialer().Dial(conn, target, deadline, cancelFd);
  }

 private:
  std::string plain_;
};

TEST_F(ConnectGateway, PreferRefusesAnEarlierPlainConnectionAndTheTLSOneStillWins) {
  auto tls = gateway("127.0.0.1", 0, true);
  auto plain = gateway("127.0.0.1", 0, false);
  auto c = conn("PREFER", plain->Port(), tls->Port(), ",\"concurrent_interval\":\"1\"");
  HoldTLSDialer d("127.0.0.1:" + std::to_string(plain->Port()));
  ASSERT_TRUE(connectToHost(*c, at({"127.0.0.1"}), d).ok());
  EXPECT_TRUE(c->m_socket->IsTLS());
  EXPECT_EQ(c->m_nConnectAttempts, 2);
  EXPECT_EQ(c->m_nConnectFailures, 1);
}

TEST_F(ConnectGateway, SilentPeersAreCancelledOnceAnotherWins) {
  Listener s1("127.0.0.2", 0, true);
  Listener s2("127.0.0.3", s1.port(), true);
  Listener live("127.0.0.4", s1.port(), false);
  const int threadsBefore = threadCount();
  // No time limit of the connect's own: only the cancellation can end the
  // two silent attempts.
  auto c = conn("DISABLE", s1.port(), unusedPort(),
                ",\"connect_timeout\":\"0\",\"concurrent_interval\":\"1\",\"log\":\"8\"");
  ::testing::internal::CaptureStdout();
  auto err = connectToHost(*c, at({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(c->m_socket->Address(), "127.0.0.4:" + std::to_string(s1.port()));
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_FALSE(loadConnectFailure("127.0.0.2:" + std::to_string(s1.port())));
  EXPECT_THAT(log, HasSubstr("Attempting Korvelin connection 3 to 127.0.0.4:"));
  EXPECT_THAT(log, HasSubstr("Discarded connection attempt to 127.0.0.2:"));
  EXPECT_THAT(log, HasSubstr("Discarded connection attempt to 127.0.0.3:"));
}

TEST_F(ConnectGateway, EveryWaitIsBounded) {
  // Three silent TCP peers, tried one after another, each time out.
  Listener s1("127.0.0.2", 0, true);
  Listener s2("127.0.0.3", s1.port(), true);
  Listener s3("127.0.0.4", s1.port(), true);
  Listener live("127.0.0.5", s1.port(), false);
  auto c = conn("DISABLE", s1.port(), unusedPort(), ",\"connect_timeout\":\"100\",\"concurrent_interval\":\"0\"");
  ASSERT_TRUE(connectToHost(*c, at({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})).ok());
  EXPECT_EQ(c->m_nConnectFailures, 3);
  EXPECT_EQ(c->m_socket->Address(), "127.0.0.5:" + std::to_string(s1.port()));

  // A peer that takes the TCP connect but never answers the TLS handshake;
  // one that completes TLS and the upgrade but never answers the handshake
  // request. Both are bounded by connect_timeout (and would be even with 0).
  auto noTLS = gateway("127.0.0.1", 0, false, Mode::Silent);
  auto mute = gateway("127.0.0.1", 0, true, Mode::Silent);
  struct Case {
    uint16_t port;
    const char* mode;
    const char* cause;
  } cases[] = {{noTLS->Port(), "REQUIRE", ": i/o timeout"}, {mute->Port(), "ALLOW", "i/o timeout"}};
  for (const auto& k : cases) {
    auto t = conn(k.mode, unusedPort(), k.port, ",\"connect_timeout\":\"100\"");
    auto err = connectToHost(*t, at({"127.0.0.1"}));
    ASSERT_FALSE(err.ok()) << k.mode;
    EXPECT_THAT(err.Text(), HasSubstr("Failed to connect to 127.0.0.1")) << k.mode;
    EXPECT_THAT(err.Text(), HasSubstr(k.cause)) << k.mode;
  }
}

// What a session says about its own safety, over the modes and certificates:
// the text a user sees after %connect and in %lsconnect.
TEST_F(ConnectGateway, EachSessionSaysHowSafeItIs) {
  auto good = gateway("127.0.0.1", 0, true);
  auto wrong = gateway("127.0.0.1", 0, true, Mode::Normal, "other");
  auto plain = gateway("127.0.0.1", 0, false);
  const uint16_t closed = unusedPort();
  const std::string ca = ",\"sslca\":\"" + file("root.pem") + "\"";
  struct Case {
    const char* mode;
    uint16_t dbs, https;
    std::string extra;
    const char* says;  // empty: the connect is refused
  } cases[] = {
      {"DISABLE", plain->Port(), closed, "", "over plain TCP (sslmode=DISABLE)"},
      {"ALLOW", plain->Port(), good->Port(), "", "over plain TCP (sslmode=ALLOW)"},
      {"PREFER", plain->Port(), good->Port(), "", "over TLS without a verified certificate (sslmode=PREFER)"},
      {"REQUIRE", closed, wrong->Port(), "", "over TLS without a verified certificate (sslmode=REQUIRE)"},
      {"VERIFY-CA", closed, good->Port(), ca,
       "over TLS with a verified certificate, host name not checked (sslmode=VERIFY-CA)"},
      {"VERIFY-CA", closed, wrong->Port(), ca,
       "over TLS with a verified certificate, host name not checked (sslmode=VERIFY-CA)"},
      {"VERIFY-FULL", closed, good->Port(), ca, "over TLS with a verified server (sslmode=VERIFY-FULL)"},
      {"VERIFY-FULL", closed, wrong->Port(), ca, ""},
      {"VERIFY-CA", closed, good->Port(), "", ""},  // no root trusts the test root
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " expecting " + k.says);
    auto c = conn(k.mode, k.dbs, k.https, k.extra);
    EXPECT_EQ(sessionSecurityText(*c), "");  // not connected: says nothing
    const kv::Error err = connectToHost(*c, at({"127.0.0.1"}));
    if (*k.says == '\0') {
      EXPECT_FALSE(err.ok());
      EXPECT_EQ(sessionSecurityText(*c), "");
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(sessionSecurityText(*c), k.says);
  }
}

}  // namespace
}  // namespace korvelinsql
