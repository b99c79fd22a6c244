/*
 * Checks how mechanism records are filled by configuring a settings tree, loading a record by name
 * and comparing its fields with the expected conversions and fallbacks. The load takes no tree, so
 * it reads the configuration made last, and each test must configure before it loads. The final
 * test needs no tree: it calls the hexadecimal decoder and the property-to-text conversion
 * directly.
 */
#include "src/kvgss/mechconfig/mech_config.h"

#include <gtest/gtest.h>

#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/mech_test_util.h"

namespace kvgss {
namespace {

using testing::Node;

// Keeps a loaded record for the length of a scope. The destructor releases it even when an ASSERT
// leaves the test early, and whatever the load returned, because a failing walk over the settings
// also leaves a record behind.
struct Loaded {
  mech_config* c = nullptr;
  uint32_t major = 0, minor = 0;
  explicit Loaded(const char* name) { major = load_mech_config(&minor, name, &c); }
  ~Loaded() { release_mech_config(&c); }
};

// A small tree with one "ldap" mechanism carrying the given properties and
// settings; the vocabulary names every property the record reads.
uint32_t ConfigureLdap(std::vector<std::pair<std::string, std::string>> props, std::vector<Node> settings = {}) {
  Node tree = testing::SmallTree({testing::Mech("ldap", "ldapv3", "1.3.6.1.4.1.1637.1.1012.1.20", true,
                                                std::move(settings), std::move(props))});
  // A reference into the tree, not a copy, so the names added below are part of what gets
  // configured. The two indexes depend on the layout SmallTree builds.
  auto& vocab = tree.children[0].children[5].attrs;
  for (auto [n, id] : std::initializer_list<std::pair<const char*, const char*>>{
           {"LdapServerPort", "29"}, {"LdapBaseFQDN", "32"}, {"LdapGroupBaseFQDN", "34"}, {"LdapUserBaseFQDN", "35"},
           {"LdapServiceBindRequired", "44"}, {"SigningHashAlgorithm", "66"}, {"DHKeyG", "101"},
           {"DHKeyP", "100"}, {"LdapClientDebug", "38"}, {"LdapSystemFQDN", "31"}, {"LdapServerName", "28"},
           {"ReplayDetection", "20"}})
    vocab.push_back({n, id});
  // The minor status is dropped; callers see only the returned status and compare it with 0.
  uint32_t minor = 0;
  return testing::ConfigureTree(tree, &minor, nullptr);
}

TEST(MechConfig, BuiltinLdapAndJwt) {
  uint32_t minor = 0;
  ASSERT_EQ(testing::ConfigureBuiltin(&minor, nullptr), 0u);
  Loaded l("LDAP");  // names match without regard to case
  ASSERT_EQ(l.major, 0u);
  EXPECT_EQ(l.minor, kMinorOk);
  EXPECT_EQ(l.c->default_name, "default_LDAP");
  EXPECT_EQ(l.c->LdapServerPort, 389);
  EXPECT_EQ(l.c->MechanismRank, 0);  // a number, read as yes/no
  EXPECT_EQ(l.c->ReplayDetection, 1);
  EXPECT_EQ(l.c->DelegateCredentials, 0);
  EXPECT_EQ(l.c->LdapClientMechanism, "simple");
  EXPECT_EQ(l.c->LdapSystemFQDN, std::nullopt);  // empty is none
  EXPECT_EQ(l.c->LdapBaseFQDN, "");
  EXPECT_EQ(l.c->LdapUserBaseFQDN, "");
  EXPECT_EQ(l.c->LdapServerName, "");  // an empty text that stays
  // 80 bytes come from 160 hexadecimal digits; the 2048-bit prime below takes 256 bytes.
  EXPECT_EQ(l.c->DHKeyP.length, 80u);
  EXPECT_EQ(l.c->DHKeyP2048.length, 256u);
  EXPECT_EQ(l.c->DHKeyG.bytes[79], 5);

  Loaded j("JWT");
  ASSERT_EQ(j.major, 0u);
  EXPECT_EQ(j.c->JWTSkewTime, 300);
  EXPECT_EQ(j.c->JWTKeyCacheRefreshTime, 1440);
  EXPECT_EQ(j.c->JWTVerificationKeyFile, "");
  EXPECT_EQ(j.c->GenerateCredentialFromLogon, 1);

  mech_config* none = nullptr;
  // An empty name is refused in the same way as a missing one.
  EXPECT_EQ(load_mech_config(&minor, "", &none), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorMechConfigArgument);
  EXPECT_EQ(load_mech_config(&minor, "ldap", nullptr), kGssCallInaccessibleRead);
  // The name lookup fails before anything is allocated, which is why the pointer must still be
  // null below.
  EXPECT_NE(load_mech_config(&minor, "nosuch", &none), 0u);
  EXPECT_EQ(none, nullptr);
}

TEST(MechConfig, ConversionsAndDefaults) {
  // The first row shows an empty group base taking the base "dc=x", and the hash name matching in
  // lower case. In the second, port -5 falls back to 389, and "yes" for the debug level is not a
  // number, so it gives -1. In the third, a port that is text also gives 389, an unlisted hash
  // gives 0, and with no base at all the group base is an empty text.
  struct Case {
    std::vector<std::pair<std::string, std::string>> props;
    int32_t port;
    std::string group_base;
    int32_t hash;
    int32_t debug;
  } cases[] = {
      {{{"LdapServerPort", "636"}, {"LdapBaseFQDN", "dc=x"}, {"LdapGroupBaseFQDN", ""}, {"SigningHashAlgorithm", "sha512"}},
       636, "dc=x", 7, 0},
      {{{"LdapServerPort", "-5"}, {"LdapGroupBaseFQDN", "ou=g"}, {"SigningHashAlgorithm", "SHA256"}, {"LdapClientDebug", "yes"}},
       389, "ou=g", 6, -1},
      {{{"LdapServerPort", "ldaps"}, {"SigningHashAlgorithm", "MD5"}, {"LdapClientDebug", "7"}}, 389, "", 0, 7},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ConfigureLdap(c.props), 0u);
    Loaded l("ldap");
    ASSERT_EQ(l.major, 0u);
    EXPECT_EQ(l.c->LdapServerPort, c.port);
    EXPECT_EQ(l.c->LdapGroupBaseFQDN, c.group_base);
    EXPECT_EQ(l.c->SigningHashAlgorithm, c.hash);
    EXPECT_EQ(l.c->LdapClientDebug, c.debug);
  }
  // The generator written with its 5 first.
  ASSERT_EQ(ConfigureLdap({{"DHKeyG", "05" + std::string(158, '0')}}), 0u);
  Loaded l("ldap");
  ASSERT_EQ(l.c->DHKeyG.length, 80u);
  EXPECT_EQ(l.c->DHKeyG.bytes[79], 5);
  EXPECT_EQ(l.c->DHKeyG.bytes[0], 0);
}

TEST(MechConfig, IdentitySettings) {
  // The filter is the one difference between the two searches, so it alone decides the change in
  // the results below.
  auto search = [](bool with_filter) {
    std::vector<std::pair<std::string, std::string>> a = {{"Match", "m"}, {"Base", "b"},     {"Scope", "any"},
                                                          {"BindName", "n"}, {"DatabaseName", "d"}};
    if (with_filter) a.push_back({"filter", "(uid=x)"});
    return Node{"IdentitySearch", a, {}, {}};
  };
  ASSERT_EQ(ConfigureLdap({{"LdapServiceBindRequired", "no"}}, {search(false)}), 0u);
  {
    // The inner scope releases this record before the library is configured again.
    Loaded l("ldap");
    EXPECT_EQ(l.c->identity_mapping, 0);
    EXPECT_EQ(l.c->LdapServiceBindRequired, 0);
  }
  ASSERT_EQ(ConfigureLdap({{"LdapServiceBindRequired", "no"}}, {search(true)}), 0u);
  {
    Loaded l("ldap");
    EXPECT_EQ(l.c->identity_mapping, 1);
    // The property says "no", yet a search that counts as identity mapping turns the service bind
    // on.
    EXPECT_EQ(l.c->LdapServiceBindRequired, 1);
  }
  // A pattern map also counts as identity mapping, but unlike a search it leaves the service bind
  // off.
  ASSERT_EQ(ConfigureLdap({}, {Node{"IdentityMap", {{"Match", "m"}, {"Pattern", "p"}, {"BindName", "b"}, {"DatabaseName", "d"}}, {}, {}}}), 0u);
  Loaded l("ldap");
  EXPECT_EQ(l.c->identity_mapping, 1);
  EXPECT_EQ(l.c->LdapServiceBindRequired, 0);
}

TEST(MechConfig, HexDecoding) {
  uint8_t area[4] = {9, 9, 9, 9};
  dh_value v{};
  EXPECT_TRUE(hex_to_bytes(&v, "0aFf1", area, 4));  // the odd last digit is ignored
  EXPECT_EQ(v.length, 2u);
  EXPECT_EQ(area[0], 0x0a);
  EXPECT_EQ(area[1], 0xff);
  // Two bytes were decoded, so the rest of the area keeps its earlier content.
  EXPECT_EQ(area[2], 9);
  EXPECT_FALSE(hex_to_bytes(&v, "0g", area, 4));
  EXPECT_EQ(v.length, 0u);
  // The first digit was valid, yet nothing was stored: 0x0a is left from the successful call
  // above.
  EXPECT_EQ(area[0], 0x0a);
  // Ten digits need five bytes and the area has four.
  EXPECT_FALSE(hex_to_bytes(&v, "0011223344", area, 4));  // longer than the area
  EXPECT_EQ(area[0], 0x0a);
  EXPECT_EQ(property_to_text(kPropYesNo, 1, nullptr), "yes");
  EXPECT_EQ(property_to_text(kPropNumber, -3, nullptr), "-3");
  EXPECT_EQ(property_to_text(kPropText, 0, "t"), "t");
  EXPECT_EQ(property_to_text(9, 0, "t"), std::nullopt);
}

}  // namespace
}  // namespace kvgss
