/*
 * Checks the per-user address rules by building a small configuration in memory and asking for a
 * verdict. A Policy object turns Filter nodes into a binary image, opens it as a tree and builds
 * the policy cache, in that order. Its Check call then encodes a user record and passes it on with
 * a socket address made by V4 or V6. Verdicts are compared as integers: 1 admits, 0 refuses, and a
 * null tree gives 2.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "src/kvgss/config/image_builder_for_test.h"
#include "src/kvgss/kvgssutil/policy.h"

namespace kvgss {
namespace {

using testing::Node;

// Builds a 16-byte socket address by hand: family in host byte order at offset 0, the IPv4 address
// at offset 4, port left zero.
std::vector<uint8_t> V4(const char* ip) {
  std::vector<uint8_t> s(16, 0);
  uint16_t f = 2;
  std::memcpy(s.data(), &f, 2);
  inet_pton(AF_INET, ip, s.data() + 4);
  return s;
}
// The 28-byte IPv6 form keeps the address at offset 8. The family is the literal 23 and not the
// platform's AF_INET6, whose value differs between systems.
std::vector<uint8_t> V6(const char* ip) {
  std::vector<uint8_t> s(28, 0);
  uint16_t f = 23;
  std::memcpy(s.data(), &f, 2);
  inet_pton(AF_INET6, ip, s.data() + 8);
  return s;
}
// The length field counts the 6-byte header too, and the name has no terminator: "alice" gives
// total 11 and name length 5.
std::vector<uint8_t> User(const std::string& name) {
  std::vector<uint8_t> r(6 + name.size());
  uint16_t kind = 9, len = static_cast<uint16_t>(r.size()), n = static_cast<uint16_t>(name.size());
  std::memcpy(r.data(), &kind, 2);
  std::memcpy(r.data() + 2, &len, 2);
  std::memcpy(r.data() + 4, &n, 2);
  std::memcpy(r.data() + 6, name.data(), name.size());
  return r;
}

// A null type omits the attribute altogether, which is how the tests get the default, restrictive
// behaviour. Rules follow AppliesTo in the order given.
Node Filter(const char* type, const char* tagref, std::vector<std::pair<const char*, const char*>> rules) {
  Node f{"filter", type ? std::vector<std::pair<std::string, std::string>>{{"type", type}}
                        : std::vector<std::pair<std::string, std::string>>{},
         {},
         {Node{"AppliesTo", {{"tagref", tagref}}, {}, {}}}};
  for (auto [kind, ip] : rules) f.children.push_back(Node{kind, {{"ip", ip}}, {}, {}});
  return f;
}

struct Policy {
  std::vector<uint8_t> image;
  config_tree* tree;
  explicit Policy(std::vector<Node> filters) {
    Node root{"Root", {}, {}, {Node{"system", {}, {}, {Node{"users", {}, {}, {Node{"u", {{"tag", "t1"}, {"name", "Alice"}}, {}, {}}}},
                                                      Node{"ipfilters", {}, {}, std::move(filters)}}}}};
    image = testing::BuildImage(root);
    tree = config_tree_open_builtin(image.data(), image.size());
    policy_cache_build(tree);
  }
  // The destructor body runs before members are destroyed, so the image bytes are still there
  // while the cache and then the tree are freed.
  ~Policy() {
    policy_cache_free();
    config_tree_free(tree);
  }
  int Check(const std::string& user, const std::vector<uint8_t>& peer) {
    auto rec = User(user);
    return policy_check_user_address(tree, rec.data(), rec.size(), peer.data(), peer.size());
  }
};

TEST(PolicyTest, RestrictiveAndPermissiveFilters) {
  {
    // Tag "T1" against "t1" and user "ALICE" against "Alice" show that both comparisons ignore
    // case. With no type, an address outside the allow rule is refused.
    Policy p({Filter(nullptr, "T1", {{"allow", "10.1.0.0/16"}})});
    EXPECT_EQ(p.Check("alice", V4("10.1.2.3")), 1);
    EXPECT_EQ(p.Check("ALICE", V4("10.2.0.1")), 0);
    EXPECT_EQ(p.Check("bob", V4("10.2.0.1")), 1);  // the filter applies to Alice only
  }
  {
    Policy p({Filter("Permissive", "t1", {{"deny", "10.1.2.0/24"}})});
    EXPECT_EQ(p.Check("alice", V4("10.1.2.3")), 0);
    EXPECT_EQ(p.Check("alice", V4("10.1.3.3")), 1);
    EXPECT_EQ(p.Check("alice", V4("192.168.0.1")), 1);
  }
  {
    Policy permissive({Filter("permissive", "t1", {{"allow", "10.1.0.0/16"}, {"deny", "10.1.2.0/24"}})});
    EXPECT_EQ(permissive.Check("alice", V4("10.1.2.3")), 1);
  }
  {
    Policy restrictive({Filter(nullptr, "t1", {{"Allow", "10.1.0.0/16"}, {"DENY", "10.1.2.0/24"}})});
    EXPECT_EQ(restrictive.Check("alice", V4("10.1.2.3")), 0);
  }
  {
    // A tagref naming no user entry applies to everyone; a host name never matches.
    Policy p({Filter(nullptr, "nobody", {{"allow", "dbhost.example"}})});
    EXPECT_EQ(p.Check("bob", V4("10.1.2.3")), 0);
  }
  EXPECT_EQ(policy_check_user_address(nullptr, User("a").data(), 7, V4("1.2.3.4").data(), 16), 2);
}

TEST(PolicyTest, AddressForms) {
  Policy p({Filter(nullptr, "t1", {{"allow", "192.168.1.0/255.255.255.0"}})});
  // An IPv4-mapped IPv6 peer is judged by the IPv4 rule, here with a dotted mask instead of a
  // prefix length.
  EXPECT_EQ(p.Check("alice", V6("::ffff:192.168.1.7")), 1);
  EXPECT_EQ(p.Check("alice", V6("::ffff:192.168.2.7")), 0);

  struct Mask {
    uint32_t prefix;
    const char* text;
  } masks[] = {{10, "FFC0::"},
               {64, "FFFF:FFFF:FFFF:FFFF::"},
               {127, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFE"},
               {0, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
               {8, "FF00::"},
               {16, "FFFF::"}};
  for (const auto& m : masks) {
    char* t = policy_ipv6_mask_text(m.prefix);
    EXPECT_STREQ(t, m.text) << m.prefix;
    std::free(t);
  }
  Policy v6({Filter(nullptr, "t1", {{"allow", "2001:db8::/32"}})});
  EXPECT_EQ(v6.Check("alice", V6("2001:db8:1::5")), 1);
  EXPECT_EQ(v6.Check("alice", V6("2001:db9::5")), 0);
  // For IPv6, /0 therefore matches just the written address, while the IPv4 /0 below matches every
  // peer tried.
  Policy zero6({Filter(nullptr, "t1", {{"allow", "2001:db8::1/0"}})});
  EXPECT_EQ(zero6.Check("alice", V6("2001:db8::1")), 1);
  EXPECT_EQ(zero6.Check("alice", V6("2001:db8::2")), 0);
  Policy zero4({Filter(nullptr, "t1", {{"allow", "10.0.0.0/0"}})});
  EXPECT_EQ(zero4.Check("alice", V4("172.16.5.5")), 1);
  Policy hex({Filter(nullptr, "t1", {{"allow", "10.1.0.0/0x10"}})});
  EXPECT_EQ(hex.Check("alice", V4("10.1.9.9")), 1);
  EXPECT_EQ(hex.Check("alice", V4("10.2.9.9")), 0);
}

}  // namespace
}  // namespace kvgss
