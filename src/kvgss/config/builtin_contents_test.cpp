/*
 * Checks what the compiled-in configuration image says and how the library loads it. The fixture
 * opens the image, and its helpers turn the C interface's lists into standard containers,
 * releasing the originals at once, so the tests compare plain values. The first test walks the
 * mechanisms, the second loads the legal values and global QOPs into the process-wide globals and
 * resolves names through them. The last test builds small images with sections left out and
 * expects a specific code for each. Globals and the warning trail outlive a single call, so they
 * are cleared around each use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/alg/dh_groups.h"
#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/config/image_builder_for_test.h"

namespace kvgss {
namespace {

// Opens a new tree for each test. Lookups that find nothing give marker values, not failures, so
// tests can also check that something is missing.
class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = config_tree_open_builtin(config_tree_builtin_image(), config_tree_builtin_size());
    ASSERT_NE(tree_, nullptr);
    ASSERT_EQ(config_tree_root(tree_, &root_), 0);
  }
  // The globals are process-wide, so they are released here, while the tree is still open, and the
  // next test starts without them.
  void TearDown() override {
    kvgss_release_globals();
    config_tree_free(tree_);
  }
  // Ignores the status: -1 stays in place when the child isn't found. In nested calls a missing
  // parent hands -1 on to the next lookup.
  int32_t Child(int32_t parent, const char* name) {
    int32_t c = -1;
    config_tree_find_child(tree_, parent, name, &c);
    return c;
  }
  // Keeps only children with the given name, in the order the library lists them. A null list with
  // a count of zero gives an empty vector.
  std::vector<int32_t> Children(int32_t parent, const char* name) {
    int32_t* list = nullptr;
    uint32_t n = 0;
    config_tree_find_children(tree_, parent, name, &list, &n);
    std::vector<int32_t> out(list, list + n);
    config_tree_release(list);
    return out;
  }
  // Absent and empty are different results: a property set to nothing gives "", a missing one
  // "<absent>".
  std::string Attr(int32_t e, const char* name) {
    const char* t = nullptr;
    config_tree_attribute(tree_, e, name, &t);
    return t ? t : "<absent>";
  }
  // The release call needs the word count as well as the array, so both are kept until the texts
  // are copied.
  std::vector<std::string> Words(int32_t e) {
    char** w = nullptr;
    uint32_t n = 0;
    config_tree_words(tree_, e, &n, &w);
    std::vector<std::string> out(w, w + n);
    config_tree_release_words(w, n);
    return out;
  }
  config_tree* tree_ = nullptr;
  int32_t root_ = -1;
};

TEST_F(BuiltinTest, MechanismsAndTheirProperties) {
  const char* root_name = nullptr;
  config_tree_name(tree_, root_, &root_name);
  EXPECT_STREQ(root_name, "KvgssConfigFile");
  auto mechs = Children(Child(root_, "Mechanisms"), "Mechanism");
  ASSERT_EQ(mechs.size(), 6u);
  const char* names[] = {"KV2", "KRB5", "SPNEGO", "ldap", "KVNEGO", "JWT"};
  const char* oids[] = {"1.3.6.1.4.1.1637.1.1012.1.1.9", "1.2.840.113554.1.2.2", "1.3.6.1.5.5.2",
                        "1.3.6.1.4.1.1637.1.1012.1.20", "1.3.6.1.4.1.30517.4.302.1.3", "1.3.6.1.4.1.30517.4.302.1.4"};
  const char* ranks[] = {"20", "40", "65", "70", "10", "30"};
  // The three arrays run parallel to the image, so this also fixes the order of the mechanisms.
  // KV2, at index 0, must be the only default.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Attr(mechs[i], "Name"), names[i]);
    EXPECT_EQ(Attr(mechs[i], "ObjectId"), oids[i]);
    int32_t props = Child(mechs[i], "MechanismProperties");
    EXPECT_EQ(Attr(props, "MechanismEnabled"), "yes");
    EXPECT_EQ(Attr(props, "MechanismRank"), ranks[i]);
    EXPECT_EQ(Attr(props, "DefaultMechanism"), i == 0 ? "yes" : "no");
  }
  EXPECT_EQ(Attr(mechs[3], "Prefix"), "ldapv3");
  EXPECT_EQ(Attr(mechs[1], "InterfaceType"), "sspi");
  // mech is an index into the names above. LdapServerPort, for example, must be missing from KV2
  // (0) but 389 for KRB5 (1).
  struct Spot {
    size_t mech;
    const char* property;
    const char* want;
  } spots[] = {
      {0, "VerifyDHKey", "no"},           {0, "LdapServerPort", "<absent>"}, {1, "LdapServerPort", "389"},
      {1, "DesiredContextTime", ""},      {2, "GenerateCredentialFromLogon", "<absent>"},
      {3, "LdapClientTlsReqCert", "demand"}, {3, "LdapClientRandomDevice", "/dev/urandom"},
      {4, "AnonymousAuthentication", "<absent>"}, {4, "AuthorizationSupported", "yes"},
      {5, "JWTTokenSizeLimit", "4096"},   {5, "MutualAuthentication", "no"}, {5, "JWTKeyCacheRefreshTime", "1440"},
  };
  for (const auto& s : spots)
    EXPECT_EQ(Attr(Child(mechs[s.mech], "MechanismProperties"), s.property), s.want) << names[s.mech] << " " << s.property;

  // Attribute counts per mechanism, and ASCII order of names everywhere.
  const uint32_t want_counts[] = {26, 40, 39, 55, 17, 36};
  for (size_t i = 0; i < 6; ++i) {
    config_tree_attr* attrs = nullptr;
    uint32_t n = 0;
    config_tree_attributes(tree_, Child(mechs[i], "MechanismProperties"), &n, &attrs);
    EXPECT_EQ(n, want_counts[i]) << names[i];
    // Strictly less, so a duplicate name fails as well as a wrong order. A name sorts before its
    // own extensions, as DHKeyP does before DHKeyP2048.
    for (uint32_t k = 1; k < n; ++k) EXPECT_LT(std::strcmp(attrs[k - 1].name, attrs[k].name), 0);
    config_tree_release(attrs);
  }

  // The DH parameters are the library's groups.
  int32_t kv2 = Child(mechs[0], "MechanismProperties");
  // The unsuffixed names belong to the 640-bit group, the 2048 names to the 2048-bit one;
  // comparing with the library's table keeps image and code in step.
  EXPECT_EQ(Attr(kv2, "DHKeyP"), std::string(dh_group_for_bits(640)->prime_hex));
  EXPECT_EQ(Attr(kv2, "DHKeyP2048"), std::string(dh_group_for_bits(2048)->prime_hex));
  EXPECT_EQ(Attr(kv2, "DHKeyG2048"), std::string(dh_group_for_bits(2048)->generator_hex));
  EXPECT_EQ(Attr(Child(mechs[5], "MechanismProperties"), "DHKeyP"), "<absent>");

  auto qops = Words(Child(mechs[0], "MechQop"));
  ASSERT_EQ(qops.size(), 12u);
  EXPECT_EQ(qops[0], "AES-K128_GCM96_PKCS5Padding_SHA2_DH-K2048");
  EXPECT_EQ(qops[7], "AES-K128_CBC_PKCS5Padding_SHA1_DH-K2048");
  // ldap must offer the same QOPs as KV2 in the same order, while JWT has a list of its own,
  // checked by a few positions.
  EXPECT_EQ(Words(Child(mechs[3], "MechQop")), qops);
  auto jwt_qops = Words(Child(mechs[5], "MechQop"));
  ASSERT_EQ(jwt_qops.size(), 12u);
  EXPECT_EQ(jwt_qops[6], "AES-K128_GCM_PKCS5Padding_SHA2_DH-K2048");
  EXPECT_EQ(jwt_qops[11], "AES-K256_CBC_PKCS5Padding_SHA1_DH-K2048");
  EXPECT_EQ(Attr(Child(mechs[0], "MechQop"), "Value"), "Default");
  // KRB5 has no MechQop element, so Child returns its -1.
  EXPECT_EQ(Child(mechs[1], "MechQop"), -1);

  auto negotiated = Children(mechs[4], "NegotiatedMechanism");
  ASSERT_EQ(negotiated.size(), 4u);
  EXPECT_EQ(Attr(negotiated[0], "ObjectId"), "1.2.840.113554.1.2.2");
  // The last negotiated mechanism is KV2, whose identifier is oids[0]; the first is KRB5.
  EXPECT_EQ(Attr(negotiated[3], "ObjectId"), oids[0]);
  EXPECT_EQ(Attr(negotiated[3], "Enable"), "yes");
  auto algs = Words(Child(mechs[5], "JwtMechAlgorithms"));
  ASSERT_EQ(algs.size(), 11u);
  EXPECT_EQ(algs.front(), "JWSA_RS256");
  EXPECT_EQ(algs.back(), "CEA_A128GCM");
}

TEST_F(BuiltinTest, GlobalSectionsReadWithoutWarnings) {
  // Empties the trail, so that the check after the two reads sees only what they wrote.
  kvgss_trail_take();
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_read_legal_values(&minor, tree_, root_), 0u);
  ASSERT_EQ(kvgss_read_global_qops(&minor, tree_, root_), 0u);
  EXPECT_EQ(kvgss_trail_take(), "");
  const auto& g = kvgss_globals();
  // Counts names, not distinct numbers: DH and DIFFIE_HELLMAN are two entries with one value.
  EXPECT_EQ(g.algorithm_name.count, 9u);
  EXPECT_EQ(g.key_length.count, 9u);
  EXPECT_EQ(g.mode.count, 10u);
  EXPECT_EQ(g.padding.count, 5u);
  EXPECT_EQ(g.mechanism_properties.count, 77u);
  EXPECT_EQ(g.global_qop_count, 18u);
  EXPECT_EQ(Children(Child(root_, "JWTAlgorithms"), "JWTAlgorithm").size(), 11u);
  EXPECT_EQ(Words(Child(Child(root_, "LegalValues"), "InterfaceType")),
            (std::vector<std::string>{"gss", "sspi", "korvelin", "custom", "negotiate"}));

  // A QOP resolves through the vocabularies, ignoring case in names and texts.
  int32_t q = kvgss_find_global_qop(tree_, "aes-k256_gcm96_pkcs5padding_sha2_dh-k2048");
  ASSERT_GE(q, 0);
  config_tree_attr* attrs = nullptr;
  uint32_t n = 0;
  config_tree_attributes(tree_, q, &n, &attrs);
  const char* text = nullptr;
  // Goes from attribute to vocabulary: "mode" finds the QOP's Mode attribute, its text GCM96 is
  // looked up in g.mode, and the result is the text "9".
  ASSERT_EQ(kvgss_legal_value_of("mode", &text, attrs, n, g.mode), 0);
  EXPECT_STREQ(text, "9");
  // Integrity algorithms have no vocabulary of their own here; SHA256 is looked up among the
  // algorithm names and gives "6".
  ASSERT_EQ(kvgss_legal_value_of("IntegrityAlgorithm", &text, attrs, n, g.algorithm_name), 0);
  EXPECT_STREQ(text, "6");
  EXPECT_EQ(kvgss_legal_value_of("NoSuchAttribute", &text, attrs, n, g.mode), 1);
  config_tree_release(attrs);
  // A handmade list with the case changed in the other places: the value of the first entry and
  // the name of the second.
  config_tree_attr lower[] = {{"Mode", "gcm96"}, {"mechanismenabled", "yes"}};
  ASSERT_EQ(kvgss_legal_value_of("Mode", &text, lower, 2, g.mode), 0);
  EXPECT_STREQ(text, "9");
  EXPECT_STREQ(kvgss_find_property(lower, 2, "MechanismEnabled"), "yes");
  EXPECT_EQ(kvgss_find_global_qop(tree_, "AES-K999_GCM96"), -1);
  EXPECT_EQ(gssp_strcasecmp("AbC", "aBc"), 0);
  EXPECT_NE(gssp_strcasecmp("AbC", "aBd"), 0);
}

TEST(GlobalSectionsTest, MissingSectionsFailWithTheirCodes) {
  using testing::Node;
  // A section with a single entry, so that it counts as present; its content doesn't matter to
  // these cases.
  auto vocab = [](const char* name) { return Node{name, {{"X", "1"}}, {""}, {}}; };
  // Case one lacks only KeyLengthP among the six vocabularies that case three supplies. Case two
  // has an empty LegalValues. Case three has all six but no GlobalQOPs, so the first read passes
  // and the second must fail.
  struct Case {
    std::vector<Node> legal;
    bool global_qops;
    uint32_t want;
  } cases[] = {
      {{vocab("AlgorithmName"), vocab("KeyLength"), vocab("Mode"), vocab("Padding"), vocab("MechanismProperties")},
       true, 0xE10000E5},
      {{}, true, 0xE100009E},
      {{vocab("AlgorithmName"), vocab("KeyLength"), vocab("KeyLengthP"), vocab("Mode"), vocab("Padding"),
        vocab("MechanismProperties")},
       false, 0xE10000B4},
  };
  for (const auto& c : cases) {
    std::vector<Node> top{Node{"LegalValues", {}, {}, c.legal}};
    if (c.global_qops) top.push_back(Node{"GlobalQOPs", {}, {}, {Node{"GlobalQOP", {{"Value", "q"}}, {}, {}}}});
    auto img = testing::BuildImage(Node{"KvgssConfigFile", {}, {}, top});
    // The image buffer is declared before the tree and stays in scope until after
    // config_tree_free.
    config_tree* t = config_tree_open_builtin(img.data(), img.size());
    ASSERT_NE(t, nullptr);
    kvgss_trail_take();
    uint32_t minor = 0;
    uint32_t major = kvgss_read_legal_values(&minor, t, 0);
    // Runs only when the first read succeeded, so minor still holds the code of the read that
    // failed.
    if (major == 0) major = kvgss_read_global_qops(&minor, t, 0);
    // 0xD0000 is GSS_S_FAILURE, routine error 13 shifted left by 16; the detail is in the minor
    // code.
    EXPECT_EQ(major, 0xD0000u);
    EXPECT_EQ(minor, c.want);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(kvgss_trail_take().rfind("ConfigureWarning: KVGSS Config File", 0), 0u);
    // Released in each round, so that no case sees vocabularies loaded by the one before.
    kvgss_release_globals();
    config_tree_free(t);
  }
}

}  // namespace
}  // namespace kvgss
