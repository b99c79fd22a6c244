// Discovery through the process's real resolver, with the names answered by
// libnss-wrapper from testdata/discovery_hosts (CMakeLists.txt preloads it).
//
// nss_wrapper hands a name it does not know on to the system's own resolver,
// which would send a DNS query. Names that must not resolve therefore never
// reach the resolver: GuardedResolver answers them itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/concurrent_connect.h"
#include "korvelinsql/transport/host_discovery.h"
#include "korvelinsql/transport/testing/test_certs.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class GuardedResolver : public HostResolver {
 public:
  GuardedResolver() {
    const char* path = std::getenv("NSS_WRAPPER_HOSTS");
    // With the variable unset the set stays empty, Lookup refuses every name and active() reports
    // false.
    if (!path) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string addr, name;
      words >> addr;
      while (words >> name) names_.insert(name);
    }
  }
  // Names are compared exactly, including case. A listed name goes on to the real resolver, so the
  // addresses still come from nss_wrapper and not from this class.
  kv::Result<std::vector<std::string>> Lookup(std::string_view name) override {
    if (!names_.count(std::string(name))) return kv::Error("lookup " + std::string(name) + ": no such host");
    return systemResolver().Lookup(name);
  }
  bool active() const { return !names_.empty(); }

 private:
  std::set<std::string> names_;
};

class NssDiscovery : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, which matters because some tests
  // call systemResolver() directly, past the guard.
  void SetUp() override {
    ASSERT_TRUE(resolver.active()) << "run through ctest: it sets LD_PRELOAD=libnss_wrapper.so and NSS_WRAPPER_HOSTS";
  }
  GuardedResolver resolver;
};

TEST_F(NssDiscovery, SystemResolverAnswersFromTheHostsFile) {
  auto one = systemResolver().Lookup("dbcop2.test");
  ASSERT_TRUE(one.ok()) << one.error().Text();
  EXPECT_THAT(*one, ElementsAre("127.0.0.3"));
  auto dual = systemResolver().Lookup("dual.test");
  ASSERT_TRUE(dual.ok()) << dual.error().Text();
  // The two address families may come back in either order, so just the set is checked.
  EXPECT_THAT(*dual, UnorderedElementsAre("127.0.0.5", "::1"));
  // A malformed name fails inside the resolver without a query being sent.
  auto bad = systemResolver().Lookup("bad..test");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Text(), HasSubstr("lookup bad..test: "));
}

TEST_F(NssDiscovery, NumberedNamesRotateOverTheLoopbackAddresses) {
  ConParams p;
  p.M_sHostName = "db.test";
  KorvelinConnection conn(p);
  std::vector<std::string> firsts;
  // Four calls make two full turns over the two names. The turn moves on with each call, even on
  // the same connection object.
  for (int i = 0; i < 4; ++i) {
    auto got = discoverCops(conn, resolver);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    ASSERT_EQ(got->size(), 2u);
    firsts.push_back(got->front().m_sHostName);
    // Rotation changes the order alone: each call still returns both addresses.
    EXPECT_THAT(*got, UnorderedElementsAre(nameAddress{"dbcop1.test", "127.0.0.2"},
                                           nameAddress{"dbcop2.test", "127.0.0.3"}));
  }
  // The entries are compared with each other, not with a fixed name, so the test holds whichever
  // name the rotation starts at.
  EXPECT_NE(firsts[0], firsts[1]);
  EXPECT_EQ(firsts[0], firsts[2]);
  EXPECT_EQ(firsts[1], firsts[3]);
}

TEST_F(NssDiscovery, CoplastMustResolve) {
  ConParams p;
  p.M_sHostName = "db.test";
  p.M_bCopLast = true;
  KorvelinConnection conn(p);
  auto got = discoverCops(conn, resolver);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->size(), 2u);  // dbcoplast's own address is not listed

  // M_bCopLast is still set from above. The expected text shows how the name is formed: "coplast"
  // goes after the first label, so nodb.test becomes nodbcoplast.test.
  p.M_sHostName = "nodb.test";
  KorvelinConnection missing(p);
  auto err = discoverCops(missing, resolver);
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.error().Text(), HasSubstr("Hostname lookup failed for nodbcoplast.test"));
}


// Gateways on the addresses of dbcop1.test, dbcop2.test and dbcoplast.test,
// each with a plain and a TLS listener on the same two ports.
class NssConnect : public NssDiscovery {
 protected:
  // The gateways are started once and shared by the whole suite, so their Accepted() counts add up
  // from one test to the next.
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = (fs::temp_directory_path() / ("kv-nss-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    auto root = testing::makeCert({.cn = "Nss Root", .ca = true});
    auto leaf = testing::makeCert({.cn = "db.test",
                                   .dns = {"db.test", "dbcop1.test", "dbcop2.test", "dbcoplast.test"},
                                   .ips = {"127.0.0.2", "127.0.0.3", "127.0.0.4"}},
                                  &root);
    testing::writeFile(dir + "/root.pem", root.pem());
    testing::writeFile(dir + "/leaf.pem", leaf.pem());
    testing::writeFile(dir + "/leaf.key", leaf.keyPem());
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
      testgateway::GatewayOptions plain;
      plain.host = host;
      plain.port = dbsPort;
      auto p = testgateway::TestGateway::Start(plain);
      ASSERT_TRUE(p.ok()) << p.error().Text();
      dbsPort = (*p)->Port();
      // The copy carries the plain listener's port, so it has to be replaced before Start.
      testgateway::GatewayOptions tls = plain;
      tls.port = httpsPort;
      tls.certFile = dir + "/leaf.pem";
      tls.keyFile = dir + "/leaf.key";
      auto t = testgateway::TestGateway::Start(tls);
      ASSERT_TRUE(t.ok()) << t.error().Text();
      httpsPort = (*t)->Port();
      gateways[std::string(host) + "/plain"] = std::move(*p);
      gateways[std::string(host) + "/tls"] = std::move(*t);
    }
  }
  static void TearDownTestSuite() {
    // The map is static and would otherwise keep the gateways until the process exits; they are
    // stopped before their certificate files go.
    gateways.clear();
    std::filesystem::remove_all(dir);
  }

  // Goes through ParseConParams so that settings derived from the JSON are filled in as for a real
  // caller. Ports and flags are passed as JSON strings. The check is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  static std::unique_ptr<KorvelinConnection> conn(const std::string& mode, bool coplast = false) {
    ConParams p;
    std::string json = fmt::format(
        R"({{"host":"db.test","sslmode":"{}","dbs_port":"{}","https_port":"{}","sslca":"{}/root.pem","coplast":"{}"}})",
        mode, dbsPort, httpsPort, dir, coplast ? "true" : "false");
    kv::Error err = ParseConParams(json, p);
    EXPECT_TRUE(err.ok()) << err.Text();
    return std::make_unique<KorvelinConnection>(p);
  }
  // at() throws on a mistyped key, where operator[] would insert a null gateway and dereference
  // it.
  static int accepted(const std::string& key) { return gateways.at(key)->Accepted(); }

  static inline std::string dir;
  static inline uint16_t dbsPort = 0, httpsPort = 0;
  static inline std::map<std::string, std::unique_ptr<testgateway::TestGateway>> gateways;
};

// Successive connections to db.test start at the next numbered name; PREFER
// takes the TLS port of the first address, ALLOW its plain port.
TEST_F(NssConnect, DiscoveredGatewaysTakeTurns) {
  std::vector<std::string> winners;
  for (int i = 0; i < 4; ++i) {
    // Rounds 0 and 1 use PREFER, 2 and 3 ALLOW. Each round has a new connection, so the turn must
    // carry over between connection objects.
    auto c = conn(i < 2 ? "PREFER" : "ALLOW");
    auto addrs = discoverCops(*c, resolver);
    ASSERT_TRUE(addrs.ok()) << addrs.error().Text();
    ASSERT_TRUE(connectToHost(*c, *addrs).ok()) << i;
    EXPECT_EQ(c->m_sConnectedHostName, addrs->front().m_sHostName);
    EXPECT_EQ(hostFromAddr(c->m_socket->Address()), addrs->front().m_sAddress);
    EXPECT_EQ(c->m_socket->IsTLS(), i < 2);
    if (i < 2) {
      EXPECT_EQ(c->m_sCertStatus, "V,PA,DU,SR,CY,HY,RY,IY,FY");
    }
    winners.push_back(c->m_sConnectedHostName);
  }
  EXPECT_NE(winners[0], winners[1]);
  EXPECT_EQ(winners[0], winners[2]);
  EXPECT_EQ(winners[1], winners[3]);
  // Sums are used because either address may come first. The totals are exact, so they need this
  // to be the first test in the suite that connects to these gateways.
  EXPECT_EQ(accepted("127.0.0.2/tls") + accepted("127.0.0.3/tls"), 2);
  EXPECT_EQ(accepted("127.0.0.2/plain") + accepted("127.0.0.3/plain"), 2);
}

// Records the attempts in the order the loop starts them (limit 1) and
// refuses each without dialling.
class OrderDialer : public AttemptDialer {
 public:
  // Failing every attempt makes connectToHost walk through its whole candidate list, which leaves
  // the full order in the vector.
  kv::Result<std::unique_ptr<Socket>> Dial(const KorvelinConnection&, const socketAddress& target,
                                           std::optional<Clock::time_point>, int) override {
    order.push_back(target.String());
    return kv::Error("refused by the test");
  }
  std::vector<std::string> order;
};

TEST_F(NssConnect, CandidateOrderFollowsTheMode) {
  for (const std::string mode : {"PREFER", "ALLOW"}) {
    auto c = conn(mode);
    // With a higher limit attempts could overlap and the recorded order would no longer be fixed.
    c->m_params.M_uLCCLimit = 1;
    auto addrs = discoverCops(*c, resolver);
    ASSERT_TRUE(addrs.ok());
    ASSERT_EQ(addrs->size(), 2u);
    OrderDialer d;
    EXPECT_FALSE(connectToHost(*c, *addrs, d).ok());
    const auto& a1 = (*addrs)[0];
    const auto& a2 = (*addrs)[1];
    auto name = [&](const nameAddress& a, uint16_t port) {
      return fmt::format("{}/{}:{}", a.m_sHostName, a.m_sAddress, port);
    };
    uint16_t first = mode == "PREFER" ? httpsPort : dbsPort, second = mode == "PREFER" ? dbsPort : httpsPort;
    // Two addresses with two ports give four attempts. Both ports of the first address come before
    // the second address; the mode decides just which port leads.
    EXPECT_THAT(d.order, ElementsAre(name(a1, first), name(a1, second), name(a2, first), name(a2, second))) << mode;
  }
}

TEST_F(NssConnect, CoplastAddressIsNotDialled) {
  // Other tests share these counters, so the check is for no change and not for zero.
  int before = accepted("127.0.0.4/tls") + accepted("127.0.0.4/plain");
  for (int i = 0; i < 2; ++i) {
    // Two rounds let each numbered name come first once.
    auto c = conn("PREFER", /*coplast=*/true);
    auto addrs = discoverCops(*c, resolver);
    ASSERT_TRUE(addrs.ok());
    ASSERT_TRUE(connectToHost(*c, *addrs).ok());
  }
  EXPECT_EQ(accepted("127.0.0.4/tls") + accepted("127.0.0.4/plain"), before);
}

// KRB5 and KVNEGO name the peer by its reverse name (here from the hosts
// file); other mechanisms keep the host parameter.
TEST(NssLogon, KerberosTargetIsThePeersReverseName) {
  struct Case {
    std::string mech, target;
  } cases[] = {{"krb5", "dbcop1.test"}, {"KVNEGO", "dbcop1.test"}, {"KV2", "127.0.0.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mech);
    testgateway::GatewayOptions o;
    o.host = "127.0.0.2";
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    ConParams p;
    // The host is given as an address, so a target of dbcop1.test can come from the reverse lookup
    // alone.
    p.M_sHostName = "127.0.0.2";
    p.M_sSSLMode = "DISABLE";
    // These parameters bypass ParseConParams, so the numeric level is set by hand next to the mode
    // name.
    p.m_nSSLModeLevel = 1;
    p.M_uDbsPort = (*g)->Port();
    p.M_uHTTPSPort = 1;
    p.M_sLogMech = c.mech;
    p.M_sUserName = "alice";
    p.M_sPassword = "pw";
    // The connection gets a bare pointer to this object, which is declared first so that it is
    // destroyed last.
    testing::ScriptedSecurity sec;
    auto conn = newKorvelinConnection(p, {.security = &sec});
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    EXPECT_EQ(sec.host, c.target);
    EXPECT_TRUE(Close(**conn).ok());
  }
}

}  // namespace
}  // namespace korvelinsql
