/*
 * Checks discoverCops, which turns a connection's host name into an ordered list of name and
 * address pairs, against a fake resolver, with no network involved. Each discovery asks the
 * resolver for names in sequence, and the fake records those questions, so the tests can check
 * both the resulting list and the lookups that led to it. The starting name of the list rotates
 * from one discovery to the next, and that turn is kept per host rather than per connection. Tests
 * whose order depends on the turn therefore sort the addresses, or take the first start as they
 * find it and check only how it advances.
 */
#include "korvelinsql/transport/host_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/testing/test_capture.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Answers from a table; every other name fails. With `wildcard` set every
// name resolves to 10.9.9.9 (never dialled: discovery only resolves).
class FakeResolver : public HostResolver {
 public:
  explicit FakeResolver(std::map<std::string, std::vector<std::string>> table, bool wildcard = false)
      : table_(std::move(table)), wildcard_(wildcard) {}
  kv::Result<std::vector<std::string>> Lookup(std::string_view name) override {
    // The concurrent test calls this from eight threads on one resolver, and appending to `asked`
    // unguarded would be a data race.
    std::lock_guard lock(mu_);
    // Recorded before the table is consulted, so failed lookups show up in `asked` too, in call
    // order and with repeats kept.
    asked.emplace_back(name);
    auto it = table_.find(std::string(name));
    if (it != table_.end()) return it->second;
    if (wildcard_) return std::vector<std::string>{"10.9.9.9"};
    return kv::Error("lookup " + std::string(name) + ": no such host");
  }
  // Read by the tests without the lock, which holds only because they do so after discoverCops has
  // returned on their own thread.
  std::vector<std::string> asked;

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> table_;
  bool wildcard_;
};

KorvelinConnection connFor(std::string host, bool cop = true, bool coplast = false) {
  ConParams p;
  p.M_sHostName = std::move(host);
  p.M_bCop = cop;
  p.M_bCopLast = coplast;
  return KorvelinConnection(std::move(p));
}

// Cases whose result does not depend on the rotation (at most one name).
TEST(HostDiscovery, ListsAndLookups) {
  struct Case {
    const char* what;
    std::string host;
    bool cop, coplast;
    std::map<std::string, std::vector<std::string>> table;
    // The exact sequence of lookups, failed ones included. For "db1" it is db1cop1, which
    // resolves, then db1cop2, whose failure ends the numbering. An empty list, as for the numeric
    // hosts, demands that the resolver is not asked at all.
    std::vector<std::string> asked;
    std::vector<nameAddress> want;
    std::string error;  // non-empty: the discovery fails with this text
  } cases[] = {
      {"numeric IPv4 is used as it stands", "10.0.0.5", true, true, {}, {},
       {{"10.0.0.5", "10.0.0.5"}}, ""},
      {"numeric IPv6 is used as it stands", "fd00::5", true, false, {}, {},
       {{"fd00::5", "fd00::5"}}, ""},
      {"cop off: host itself in resolver order", "db.example", false, false,
       {{"db.example", {"10.0.0.2", "fd00::2", "10.0.0.1"}}, {"dbcop1.example", {"10.0.0.9"}}},
       {"db.example"},
       {{"db.example", "10.0.0.2"}, {"db.example", "fd00::2"}, {"db.example", "10.0.0.1"}}, ""},
      {"no first numbered name: host itself", "db.example", true, false,
       {{"db.example", {"10.0.0.2"}}, {"dbcop2.example", {"10.0.0.3"}}},
       {"dbcop1.example", "db.example"}, {{"db.example", "10.0.0.2"}}, ""},
      {"host without a dot numbers the whole name", "db1", true, false,
       {{"db1cop1", {"10.0.0.7"}}}, {"db1cop1", "db1cop2"}, {{"db1cop1", "10.0.0.7"}}, ""},
      {"only the first label is numbered", "db.a.example", true, false,
       {{"dbcop1.a.example", {"10.0.0.7"}}}, {"dbcop1.a.example", "dbcop2.a.example"},
       {{"dbcop1.a.example", "10.0.0.7"}}, ""},
      {"nothing resolves", "db.example", true, false, {}, {"dbcop1.example", "db.example"}, {},
       "Hostname lookup failed for db.example"},
      {"coplast unresolvable fails although numbered names exist", "db.example", true, true,
       {{"dbcop1.example", {"10.0.0.2"}}}, {"dbcoplast.example"}, {},
       "Hostname lookup failed for dbcoplast.example"},
      {"coplast addresses are never listed themselves", "db.example", true, true,
       {{"dbcoplast.example", {"10.0.0.4"}}, {"db.example", {"10.0.0.1"}}},
       {"dbcoplast.example", "dbcop1.example", "db.example"}, {{"db.example", "10.0.0.1"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh resolver for each case, so `asked` starts empty.
    FakeResolver r(c.table);
    auto conn = connFor(c.host, c.cop, c.coplast);
    auto got = discoverCops(conn, r);
    // Compared before the split into failure and success, so the failing cases have their lookups
    // checked as well.
    EXPECT_EQ(r.asked, c.asked);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(got.error().Text(), HasSubstr(c.error));
      EXPECT_THAT(got.error().Text(), HasSubstr("Caused by lookup"));  // the resolver's error is kept
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HostDiscovery, CoplastEndsTheNumberingAtItsFirstAddress) {
  FakeResolver r({{"dbcoplast.example", {"10.0.0.4", "10.0.0.5"}},
                  {"dbcop1.example", {"10.0.0.2"}},
                  {"dbcop2.example", {"10.0.0.3"}},
                  {"dbcop3.example", {"10.0.0.4"}},
                  {"dbcop4.example", {"10.0.0.6"}}});
  auto conn = connFor("db.example", true, true);
  auto got = discoverCops(conn, r);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_THAT(r.asked, ElementsAre("dbcoplast.example", "dbcop1.example", "dbcop2.example", "dbcop3.example"));
  std::vector<std::string> addrs;
  for (const auto& e : *got) addrs.push_back(e.m_sAddress);
  // Sorted because the rotation decides which name leads the list.
  std::sort(addrs.begin(), addrs.end());
  EXPECT_THAT(addrs, ElementsAre("10.0.0.2", "10.0.0.3", "10.0.0.4"));  // the matching name stays
}

// With every numbered name resolving, no failed lookup can end the numbering, so only the bound
// does. Numbers start at 1, which makes the last name asked carry the bound itself.
TEST(HostDiscovery, WildcardResolverStopsAtTheBound) {
  FakeResolver r({}, /*wildcard=*/true);
  auto conn = connFor("wild.example");
  auto got = discoverCops(conn, r);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(r.asked.size(), size_t(kMaxNumberedHostNames));
  EXPECT_EQ(r.asked.back(), "wildcop" + std::to_string(kMaxNumberedHostNames) + ".example");
  ASSERT_EQ(got->size(), 1u);  // one shared address
  EXPECT_EQ(got->front().m_sAddress, "10.9.9.9");
}

// Successive discoveries of one host start at the next name each time; an
// address shared by two names is listed once, under whichever comes first.
TEST(HostDiscovery, RotatesPerHostAndKeepsSharedAddressOnce) {
  const std::map<std::string, std::vector<std::string>> table = {
      {"rotcop1.example", {"10.0.1.1", "10.0.0.99"}},
      {"rotcop2.example", {"10.0.1.2"}},
      {"rotcop3.example", {"10.0.0.99", "10.0.1.3"}}};
  FakeResolver r(table);
  auto conn = connFor("rot.example");
  const std::vector<std::string> order = {"rotcop1.example", "rotcop2.example", "rotcop3.example"};
  size_t first = 0;
  for (int i = 0; i < 6; ++i) {
    auto got = discoverCops(conn, r);
    ASSERT_TRUE(got.ok());
    auto it = std::find(order.begin(), order.end(), got->front().m_sHostName);
    ASSERT_NE(it, order.end());
    size_t start = size_t(it - order.begin());
    // The first start is taken as found, not assumed to be 0. If it is 2, the six discoveries must
    // start at 2, 0, 1, 2, 0, 1.
    if (i == 0) first = start;
    EXPECT_EQ(start, (first + i) % 3) << "discovery " << i;
    // Walk the rotated order and check the flattening.
    std::vector<nameAddress> want;
    for (size_t k = 0; k < 3; ++k) {
      const std::string& n = order[(start + k) % 3];
      for (const auto& a : table.at(n))
        if (!containsAddress(want, a)) want.push_back({n, a});
    }
    EXPECT_EQ(*got, want);
  }
  // Another host keeps its own rotation.
  FakeResolver other({{"othcop1.example", {"10.0.2.1"}}, {"othcop2.example", {"10.0.2.2"}}});
  auto c2 = connFor("oth.example");
  // The two initialisers run in order, so these are consecutive turns, and with two names
  // consecutive turns must differ.
  auto a = discoverCops(c2, other), b = discoverCops(c2, other);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->front().m_sHostName, b->front().m_sHostName);
}

// Concurrent discoveries draw their start indexes under one lock: over 40
// discoveries of four names each name starts exactly ten times.
TEST(HostDiscovery, ConcurrentDiscoveriesTakeTurns) {
  // Eight threads make five discoveries each. Any 40 consecutive turns over four names give each
  // name ten, so the starting turn does not matter.
  FakeResolver r({{"concop1.example", {"10.0.3.1"}},
                  {"concop2.example", {"10.0.3.2"}},
                  {"concop3.example", {"10.0.3.3"}},
                  {"concop4.example", {"10.0.3.4"}}});
  std::mutex mu;
  std::map<std::string, int> starts;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each thread has its own connection; only the host name is common, so the turns must be
      // shared through it.
      auto conn = connFor("con.example");
      for (int i = 0; i < 5; ++i) {
        auto got = discoverCops(conn, r);
        ASSERT_TRUE(got.ok());
        // Taken after the discovery has returned, so the discoveries themselves can still overlap.
        std::lock_guard lock(mu);
        ++starts[got->front().m_sHostName];
      }
    });
  for (auto& t : threads) t.join();
  // A name that never came first would be missing from the map, and the loop below would not
  // notice it.
  ASSERT_EQ(starts.size(), 4u);
  for (const auto& [name, n] : starts) EXPECT_EQ(n, 10) << name;
}

// Only a complete, bare address counts: a zone suffix, brackets, or three or five dotted parts
// make it non-numeric.
TEST(HostDiscovery, NumericAddressForms) {
  struct Case {
    const char* text;
    bool numeric;
  } cases[] = {{"127.0.0.1", true},  {"::1", true},        {"fe80::1%eth0", false}, {"db.example", false},
               {"127.0.0", false},   {"1.2.3.4.5", false}, {"", false},             {"[::1]", false}};
  for (const auto& c : cases) EXPECT_EQ(isNumericIPAddress(c.text), c.numeric) << c.text;
}

TEST(HostDiscovery, LogLinesFollowTheBits) {
  FakeResolver r({{"logcop1.example", {"10.0.4.1"}}, {"logcop2.example", {"10.0.4.2"}}});
  auto conn = connFor("log.example");
  conn.m_params.M_uLog = 15;
  testing::StdoutCapture cap;
  ASSERT_TRUE(discoverCops(conn, r).ok());
  std::string out = cap.Take();
  EXPECT_THAT(out, HasSubstr("> enter discoverCops"));
  EXPECT_THAT(out, HasSubstr("< leave discoverCops"));
  EXPECT_THAT(out, HasSubstr("Hostname lookup for logcop1.example took "));
  EXPECT_THAT(out, HasSubstr("and returned 1 address(es) [10.0.4.1]"));
  // logcop3 is not in the table; its failed lookup ends the numbering and must be logged like the
  // successful ones.
  EXPECT_THAT(out, HasSubstr("Hostname lookup for logcop3.example took "));
  EXPECT_THAT(out, HasSubstr("and returned error lookup logcop3.example: no such host"));
  EXPECT_THAT(out, HasSubstr("discoverCops: original [{logcop1.example [10.0.4.1]} {logcop2.example [10.0.4.2]}]"));
  // Only the prefix is checked, since the order after it depends on the turn.
  EXPECT_THAT(out, HasSubstr("discoverCops: rotated "));
}

}  // namespace
}  // namespace korvelinsql
