// Discovery through the process's real resolver, with the names answered by
// libnss-wrapper from testdata/discovery_hosts (CMakeLists.txt preloads it).
//
// nss_wrapper hands a name it does not know on to the system's own resolver,
// which would send a DNS query. Names that must not resolve therefore never
// reach the resolver: GuardedResolver answers them itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "korvelinsql/connection.h"
#include "korvelinsql/host_discovery.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class GuardedResolver : public HostResolver {
 public:
  GuardedResolver() {
    const char* path = std::getenv("NSS_WRAPPER_HOSTS");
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
  for (int i = 0; i < 4; ++i) {
    auto got = discoverCops(conn, resolver);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    ASSERT_EQ(got->size(), 2u);
    firsts.push_back(got->front().m_sHostName);
    EXPECT_THAT(*got, UnorderedElementsAre(nameAddress{"dbcop1.test", "127.0.0.2"},
                                           nameAddress{"dbcop2.test", "127.0.0.3"}));
  }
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

  p.M_sHostName = "nodb.test";
  KorvelinConnection missing(p);
  auto err = discoverCops(missing, resolver);
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.error().Text(), HasSubstr("Hostname lookup failed for nodbcoplast.test"));
}

}  // namespace
}  // namespace korvelinsql
