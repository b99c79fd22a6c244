// The built-in configuration's contents, the global sections read from it,
// and the choice of configuration source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/kvgss/alg/dh_groups.h"
#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/config_test_util.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {
namespace {

using namespace kvgss::testing;

// Opens the built-in image anew for each test. The helpers copy query results into standard
// containers and release the tree's own lists, so a test using them has nothing to free. They
// check with EXPECT, so a failed query is reported while the test carries on.
class Builtin : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = TreePtr(config_tree_open_builtin(kvgss_builtin_config_image(), kvgss_builtin_config_size()));
    ASSERT_NE(tree_, nullptr);
  }
  // Starts from -1 because 0 is a real index, that of the root.
  int32_t Child(int32_t at, const char* name) {
    int32_t c = -1;
    EXPECT_EQ(config_tree_find_child(tree_.get(), at, name, &c), 0);
    return c;
  }
  // The map sorts by name, so comparing two of them ignores the order in the image; a repeated
  // name would keep its last value.
  std::map<std::string, std::string> Attrs(int32_t at) {
    config_tree_attr* list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(config_tree_attributes(tree_.get(), at, &n, &list), 0);
    std::map<std::string, std::string> out;
    for (int32_t i = 0; i < n; ++i) out[list[i].name] = list[i].value;
    config_tree_release(list);
    return out;
  }
  // Keeps the words in image order. Their release call also needs the count, unlike that of the
  // other lists.
  std::vector<std::string> Words(int32_t at) {
    char** words = nullptr;
    int32_t n = 0;
    EXPECT_EQ(config_tree_words(tree_.get(), at, &n, &words), 0);
    std::vector<std::string> out(words, words + n);
    config_tree_release_words(words, n);
    return out;
  }
  // The tests go on reading `name` from these copies after the list is released, so the names must
  // live in storage that the tree keeps.
  std::vector<config_tree_child> Children(int32_t at) {
    config_tree_child* list = nullptr;
    int32_t n = 0;
    EXPECT_EQ(config_tree_children(tree_.get(), at, &n, &list), 0);
    std::vector<config_tree_child> out(list, list + n);
    config_tree_release(list);
    return out;
  }
  TreePtr tree_;
};

// Pins the six mechanisms by position. Whole maps and child lists are compared, so an extra
// attribute or child fails as surely as a missing one.
TEST_F(Builtin, MechanismsInOrderWithTheirChildren) {
  int32_t mechs = Child(0, "Mechanisms");
  ASSERT_GE(mechs, 0);
  // Ranks do not follow the list order: KVNEGO stands fifth but has rank 10, ahead of KV2's 20 by
  // number. They are compared as text.
  struct Want {
    const char *name, *iface, *lib, *prefix, *oid, *rank;
    std::vector<std::string> children;
  } want[] = {
      {"KV2", "korvelin", "gssp2kv2", "KV2", "1.3.6.1.4.1.1637.1.1012.1.1.9", "20",
       {"MechanismProperties", "MechQop"}},
      {"KRB5", "sspi", "gssp2sspi", "SSPI", "1.2.840.113554.1.2.2", "40", {"MechanismProperties"}},
      {"SPNEGO", "sspi", "gssp2sspi", "SSPI", "1.3.6.1.5.5.2", "65", {"MechanismProperties"}},
      {"ldap", "custom", "gssp2ldap", "ldapv3", "1.3.6.1.4.1.1637.1.1012.1.20", "70",
       {"MechanismProperties", "MechQop"}},
      {"KVNEGO", "negotiate", "gssp2kvnego", "KVNEGO", "1.3.6.1.4.1.30517.4.302.1.3", "10",
       {"MechanismProperties", "NegotiatedMechanism", "NegotiatedMechanism", "NegotiatedMechanism",
        "NegotiatedMechanism"}},
      {"JWT", "custom", "gssp2jwt", "JWT", "1.3.6.1.4.1.30517.4.302.1.4", "30",
       {"MechanismProperties", "MechQop", "JwtMechAlgorithms"}},
  };
  auto list = Children(mechs);
  // Must hold before the loop, which indexes both the list and want up to 5.
  ASSERT_EQ(list.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const Want& w = want[i];
    EXPECT_STREQ(list[i].name, "Mechanism");
    auto a = Attrs(list[i].index);
    EXPECT_EQ(a, (std::map<std::string, std::string>{{"Name", w.name}, {"InterfaceType", w.iface},
                                                     {"LibraryName", w.lib}, {"Prefix", w.prefix},
                                                     {"ObjectId", w.oid}}));
    // Repeated names are kept, so KVNEGO has to show its four NegotiatedMechanism children after
    // the properties.
    std::vector<std::string> kids;
    for (auto& c : Children(list[i].index)) kids.emplace_back(c.name);
    EXPECT_EQ(kids, w.children) << w.name;
    auto props = Attrs(Child(list[i].index, "MechanismProperties"));
    EXPECT_EQ(props["MechanismRank"], w.rank);
    EXPECT_EQ(props["MechanismEnabled"], "yes");
    // Only the first mechanism, KV2, is marked as the default.
    EXPECT_EQ(props["DefaultMechanism"], i == 0 ? "yes" : "no");
    EXPECT_EQ(props["DefaultNegotiatingMechanism"], "no");
  }
  std::vector<std::string> negotiated;
  // Position 4 is KVNEGO. Its MechanismProperties child is skipped, leaving the negotiated entries
  // in their stored order.
  for (auto& c : Children(list[4].index)) {
    if (std::string(c.name) != "NegotiatedMechanism") continue;
    auto a = Attrs(c.index);
    EXPECT_EQ(a["Enable"], "yes");
    negotiated.push_back(a["ObjectId"]);
  }
  // In terms of the table above these are KRB5, JWT, ldap and KV2; SPNEGO is not among them.
  EXPECT_EQ(negotiated, (std::vector<std::string>{"1.2.840.113554.1.2.2", "1.3.6.1.4.1.30517.4.302.1.4",
                                                  "1.3.6.1.4.1.1637.1.1012.1.20", "1.3.6.1.4.1.1637.1.1012.1.1.9"}));
}

// Every cell of the property table, read back through the tree: the table
// file is the generator's input, so this checks the image and the queries.
TEST_F(Builtin, PropertyValuesMatchTheTable) {
  // This order has to match both the mechanisms in the tree and the columns of the text file: the
  // names are paired with the former by index and with the latter by reading order.
  const char* mechs[] = {"KV2", "KRB5", "SPNEGO", "ldap", "KVNEGO", "JWT"};
  std::map<std::string, std::map<std::string, std::string>> props;
  auto list = Children(Child(0, "Mechanisms"));
  for (size_t i = 0; i < list.size(); ++i) props[mechs[i]] = Attrs(Child(list[i].index, "MechanismProperties"));
  const dh_group* g640 = dh_group_for_bits(640);
  const dh_group* g2048 = dh_group_for_bits(2048);
  ASSERT_TRUE(g640 && g2048);
  std::ifstream in("mechanism_properties.txt");
  ASSERT_TRUE(in) << "run from the source folder";
  std::string line;
  int rows = 0;
  size_t total = 0;
  // Maps each property name to its id, which the second column of the text file must repeat.
  std::map<std::string, std::string> vocab = Attrs(Child(Child(0, "LegalValues"), "MechanismProperties"));
  while (std::getline(in, line)) {
    // A row is the property name, its id and then one cell per mechanism, all separated by white
    // space.
    std::istringstream cells(line);
    std::string name, id;
    cells >> name >> id;
    EXPECT_EQ(vocab[name], id) << name;
    for (const char* m : mechs) {
      std::string cell;
      cells >> cell;
      auto it = props[m].find(name);
      // A dash means the attribute must be absaltogether absent, which is different from being
      // present with an empty value.
      if (cell == "-") {
        EXPECT_EQ(it, props[m].end()) << m << " " << name;
        continue;
      }
      ASSERT_NE(it, props[m].end()) << m << " " << name;
      // An empty value is spelled as two quotation marks in the file, since white-space reading
      // could not deliver an empty cell.
      std::string want = cell == "\"\"" ? "" : cell;
      // For the four DH names the cell only tells that the property is present; the value comes
      // from the group tables.
      if (name == "DHKeyP") want = g640->prime_hex;
      if (name == "DHKeyG") want = g640->generator_hex;
      if (name == "DHKeyP2048") want = g2048->prime_hex;
      if (name == "DHKeyG2048") want = g2048->generator_hex;
      EXPECT_EQ(it->second, want) << m << " " << name;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 67);
  // Counts what the tree holds, not the cells read, so an attribute that the file does not list
  // would push the total past 213.
  for (auto& [m, p] : props) total += p.size();
  EXPECT_EQ(total, 213u);
  // Looking up an unknown name in vocab inserts it, so the size also shows that no row named a
  // property outside the vocabulary. Ten of the 77 names have no row.
  EXPECT_EQ(vocab.size(), 77u);
  // Spot values, independent of the table file.
  EXPECT_EQ(props["KV2"]["AuthenticationSupported"], "no");
  EXPECT_EQ(props["ldap"]["LdapClientTlsReqCert"], "demand");
  EXPECT_EQ(props["JWT"]["JWTTokenSizeLimit"], "4096");
  EXPECT_EQ(props["KRB5"]["LdapClientRandomDevice"], "/dev/urandom");
  EXPECT_EQ(props["KVNEGO"].count("AnonymousAuthentication"), 0u);
  // Four bits per hex digit: 640 / 4 = 160 digits here, and 2048 / 4 = 512 for the larger group.
  EXPECT_EQ(props["KV2"]["DHKeyP"].size(), 160u);
  EXPECT_EQ(props["JWT"]["DHKeyG2048"].size(), 512u);
  // The generator is as wide as its prime, so its significant digit is the last one.
  EXPECT_EQ(props["JWT"]["DHKeyG2048"].back(), '5');
}

// Checks the QOP and algorithm lists by position, since their order is part of the contents.
TEST_F(Builtin, QopsAlgorithmsAndVocabularies) {
  auto list = Children(Child(0, "Mechanisms"));
  // Takes a mechanism's position in the list: 0 is KV2, 3 is ldap and 5 is JWT.
  auto qop_text = [&](int mech) { return Words(Child(list[mech].index, "MechQop")); };
  std::vector<std::string> kv2 = qop_text(0);
  ASSERT_EQ(kv2.size(), 12u);
  EXPECT_EQ(kv2[0], "AES-K128_GCM96_PKCS5Padding_SHA2_DH-K2048");
  EXPECT_EQ(kv2[5], "AES-K256_AEADGCM_PKCS5Padding_SHA2_DH-K2048");
  EXPECT_EQ(kv2[7], "AES-K128_CBC_PKCS5Padding_SHA1_DH-K2048");
  EXPECT_EQ(kv2[11], "AES-K256_CBC_PKCS5Padding_SHA1_DH-K2048");
  // ldap must list exactly the same QOPs as KV2, in the same order.
  EXPECT_EQ(qop_text(3), kv2);
  std::vector<std::string> jwt = qop_text(5);
  ASSERT_EQ(jwt.size(), 12u);
  // JWT orders its list differently: the CBC entries begin at 9 here, against 7 or earlier for
  // KV2.
  EXPECT_EQ(jwt[8], "AES-K256_GCM_PKCS5Padding_SHA2_DH-K2048");
  EXPECT_EQ(jwt[9], "AES-K128_CBC_PKCS5Padding_SHA1_DH-K2048");
  EXPECT_EQ(Attrs(Child(list[0].index, "MechQop"))["Value"], "Default");

  auto qops = Children(Child(0, "GlobalQOPs"));
  ASSERT_EQ(qops.size(), 18u);
  const char* modes[] = {"CBC", "GCM", "CCM", "CTR", "AEADGCM", "GCM96"};
  // Six modes with three key lengths each. For i = 4, 4 / 3 picks GCM and 128 + 64 * 1 gives 192,
  // so the expected name is AES-K192_GCM_PKCS5Padding_SHA2_DH-K2048.
  for (size_t i = 0; i < 18; ++i) {
    auto a = Attrs(qops[i].index);
    std::string mode = modes[i / 3], bits = std::to_string(128 + 64 * (i % 3));
    std::string sha = mode == "CBC" ? "SHA1" : "SHA2";
    EXPECT_EQ(a["Value"], "AES-K" + bits + "_" + mode + "_PKCS5Padding_" + sha + "_DH-K2048");
    EXPECT_EQ(a["KeyLength"], "K" + bits);
    EXPECT_EQ(a["Mode"], mode);
    // The QOP name says SHA2 where this attribute says SHA256; for CBC both say SHA1.
    EXPECT_EQ(a["IntegrityAlgorithm"], mode == "CBC" ? "SHA1" : "SHA256");
    EXPECT_EQ(a["ConfidentialityAlgorithm"], "AES");
    EXPECT_EQ(a["KeyExchangeAlgorithm"], "DH");
    EXPECT_EQ(a["KeyLengthP"], "K2048");
    EXPECT_EQ(a["Padding"], "PKCS5Padding");
  }
  auto algs = Children(Child(0, "JWTAlgorithms"));
  ASSERT_EQ(algs.size(), 11u);
  std::vector<std::string> values;
  for (auto& c : algs) values.push_back(Attrs(c.index)["Value"]);
  EXPECT_EQ(values.front(), "JWSA_RS256");
  EXPECT_EQ(values[9], "JWEA_RSA-OAEP");
  EXPECT_EQ(Attrs(algs[10].index)["JWTAlgorithmType"], "CEA");
  // The JWT mechanism must name every global algorithm, in the global order.
  EXPECT_EQ(Words(Child(list[5].index, "JwtMechAlgorithms")), values);

  int32_t legal = Child(0, "LegalValues");
  EXPECT_EQ(Attrs(Child(legal, "AlgorithmName"))["DIFFIE_HELLMAN"], "5");
  EXPECT_EQ(Attrs(Child(legal, "Mode"))["GCM96"], "9");
  EXPECT_EQ(Attrs(Child(legal, "Padding")).count("SSL3Padding"), 1u);
  EXPECT_EQ(Attrs(Child(legal, "JWTAlgorithmName")).size(), 20u);
  EXPECT_EQ(Words(Child(legal, "InterfaceType")),
            (std::vector<std::string>{"gss", "sspi", "korvelin", "custom", "negotiate"}));
  auto header = Attrs(Child(0, "Header"));
  EXPECT_EQ(header["ConfigFileType"], "User");
  EXPECT_EQ(header["Version"], "1");
  // Attributes of every element are in ASCII order of their names.
  for (int32_t e = 0; e <= 65; ++e) {
    config_tree_attr* a = nullptr;
    int32_t n = 0;
    config_tree_attributes(tree_.get(), e, &n, &a);
    // Strictly less, so two attributes of the same name fail as well. An element with fewer than
    // two attributes has nothing to compare.
    for (int32_t i = 1; i < n; ++i) EXPECT_LT(std::string(a[i - 1].name), std::string(a[i].name)) << e;
    config_tree_release(a);
  }
}

TEST_F(Builtin, GlobalSectionsReadWithoutWarning) {
  // Empties what earlier tests left in the trail, so that the check below sees this call's lines
  // alone.
  kvgss_trail_take();
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_read_global_sections(&minor, tree_.get()), kGssComplete);
  EXPECT_EQ(minor, kMinorOk);
  EXPECT_EQ(kvgss_trail_take(), "");
  // The counts of 77 and 18 agree with those that the tests above get by querying the tree
  // directly.
  kvgss_vocabularies& v = kvgss_global_vocabularies();
  EXPECT_EQ(v.algorithm_name.count, 9);
  EXPECT_EQ(v.key_length.count, 9);
  EXPECT_EQ(v.key_length_p.count, 1);
  EXPECT_EQ(v.mode.count, 10);
  EXPECT_EQ(v.padding.count, 5);
  EXPECT_EQ(v.mech_properties.count, 77);
  EXPECT_EQ(v.global_qop_count, 18);

  // Vocabulary and QOP look-ups ignore case; element look-ups do not.
  config_tree_attr qop[] = {{"Mode", "gcm96"}, {"KeyLength", "K256"}};
  const char* text = nullptr;
  // Two steps: "mode" finds the attribute Mode with the value gcm96, and that value finds GCM96 in
  // the vocabulary, whose value is 9.
  EXPECT_EQ(kvgss_legal_value_of("mode", &text, qop, 2, v.mode), 0);
  EXPECT_STREQ(text, "9");
  // The qop array has no Padding attribute, so the first step already fails.
  EXPECT_EQ(kvgss_legal_value_of("Padding", &text, qop, 2, v.padding), 1);
  config_tree_attr props[] = {{"mechanismenabled", "yes"}};
  EXPECT_STREQ(kvgss_find_property(props, 1, "MechanismEnabled"), "yes");
  EXPECT_EQ(kvgss_find_property(props, 1, "MechanismRank"), nullptr);
  int32_t q = kvgss_find_global_qop(tree_.get(), "aes-k256_gcm96_pkcs5padding_sha2_dh-k2048");
  ASSERT_GE(q, 0);
  const char* mode = nullptr;
  config_tree_attribute(tree_.get(), q, "Mode", &mode);
  // The tree's own spelling comes back, although the look-up was made in lower case.
  EXPECT_STREQ(mode, "GCM96");
  EXPECT_EQ(kvgss_find_global_qop(tree_.get(), "AES-K64_GCM"), -1);
  EXPECT_EQ(gssp_strcasecmp("AbC", "aBc"), 0);
  EXPECT_NE(gssp_strcasecmp("abc", "abcd"), 0);
  // The vocabularies are process-wide, so they are given back before another test fills them.
  kvgss_release_vocabularies();
}

// Each image lacks one section, and the minor code has to name that section.
TEST(GlobalSections, MissingSectionsFailWithTheirCodes) {
  // Padding and MechanismProperties are absent too, but KeyLengthP is read before them, so its
  // code is the one reported.
  Node legal_without_p{"LegalValues",
                       {},
                       {},
                       {{"AlgorithmName", {{"AES", "2"}}, {""}, {}}, {"KeyLength", {{"K128", "128"}}, {""}, {}},
                        {"Mode", {{"GCM", "5"}}, {""}, {}}}};
  struct Case {
    const char* name;
    Node root;
    uint32_t minor;
  } cases[] = {
      {"no KeyLengthP", {"KvgssConfigFile", {{"x", "y"}}, {""}, {legal_without_p}}, 0xE10000E5},
      {"no LegalValues", {"KvgssConfigFile", {{"x", "y"}}, {""}, {{"GlobalQOPs", {}, {}, {}}}}, 0xE100009D},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> img = BuildImage(c.root);
    TreePtr t = OpenImage(img);
    ASSERT_NE(t, nullptr) << c.name;
    kvgss_trail_take();
    uint32_t minor = 0;
    EXPECT_EQ(kvgss_read_global_sections(&minor, t.get()), kGssFailure) << c.name;
    EXPECT_EQ(minor, c.minor) << c.name;
    // A match at position 0 means the trail starts with this text; the rest of the warning differs
    // between the cases and is not compared.
    EXPECT_EQ(kvgss_trail_take().rfind("ConfigureWarning: KVGSS Config File: Legal Values", 0), 0u) << c.name;
  }
  // The count of 1 is K128 from the first case. The second case fails at LegalValues itself and
  // leaves the vocabularies as they were.
  EXPECT_EQ(kvgss_global_vocabularies().key_length.count, 1);  // read before the failure
  // A bare root without children, to reach the QOP reader's own failure.
  std::vector<uint8_t> img = BuildImage({"KvgssConfigFile", {{"x", "y"}}, {""}, {}});
  TreePtr t = OpenImage(img);
  uint32_t minor = 0;
  EXPECT_EQ(kvgss_read_global_qops(&minor, 0, t.get()), kGssFailure);
  EXPECT_EQ(minor, 0xE10000B4u);
  EXPECT_EQ(kvgss_trail_take(), "ConfigureWarning: KVGSS Config File: QOP Section: cannot read\n");
  kvgss_release_vocabularies();
}

// Gives each test its own folder. The install paths, the trail, the security tree and the
// environment variable outlive a test, so they are cleared around each one.
class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvgss_sources_XXXXXX";
    // mkdtemp writes the final name into tmpl, and dir_ copies it before that array goes out of
    // scope.
    dir_ = mkdtemp(tmpl);
    kvgss_clear_install_paths();
    kvgss_trail_take();
  }
  void TearDown() override {
    unsetenv("KVGSS_BIN_FILE");
    kvgss_clear_install_paths();
    kvgss_set_security_config_tree(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// Runs the same load twice, first with no install path recorded and then with a file in place.
TEST_F(Sources, BuiltinUnlessAFileIsFound) {
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_load_config(&minor), kGssComplete);
  EXPECT_EQ(kvgss_trail_take(), "Embedded configuration used in korvgss.\n");
  int flag = 0;
  config_tree_is_builtin(kvgss_security_config_tree(), &flag);
  EXPECT_EQ(flag, 1);

  EXPECT_EQ(kvgss_set_install_paths(&minor, "", 0), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorNoLibraryPath);
  ASSERT_EQ(kvgss_set_install_paths(&minor, dir_.data(), dir_.size()), kGssComplete);
  EXPECT_EQ(kvgss_current_install_paths().library_folder, dir_ + "/bin/");
  // The paths are worked out from the folder name alone; the file and its folder are created only
  // afterwards.
  const std::string file = kvgss_current_install_paths().config_file;
  EXPECT_EQ(file, dir_ + "/korvgss/etc/kvgssconfig.bin");
  std::filesystem::create_directories(dir_ + "/korvgss/etc");
  WriteFile(file, BuiltinImage());
  ASSERT_EQ(kvgss_load_config(&minor), kGssComplete);
  EXPECT_EQ(kvgss_trail_take(), "kvgssconfig.bin used in korvgss.\n");
  // flag still holds 1 from the first load, so the 0 has to come from this call.
  config_tree_is_builtin(kvgss_security_config_tree(), &flag);
  EXPECT_EQ(flag, 0);
}

// Goes through the refusals in order: variable unset, file missing, and use of the variable not
// allowed.
TEST_F(Sources, AlternateFileOnlyWhenAllowedAndSet) {
  uint32_t minor = 0;
  EXPECT_EQ(kvgss_load_alt_config(&minor, true), kGssFailure);
  EXPECT_EQ(minor, kMinorAltBinFile);
  EXPECT_EQ(kvgss_trail_take(), "KVGSS_BIN_FILE not set.\n");
  std::string path = dir_ + "/alt.bin";
  setenv("KVGSS_BIN_FILE", path.c_str(), 1);
  // The variable is set now but the file does not exist yet, which gives a different trail line.
  EXPECT_EQ(kvgss_load_alt_config(&minor, true), kGssFailure);
  EXPECT_EQ(kvgss_trail_take(), "Alt bin file failed to open.\n");
  WriteFile(path, BuiltinImage());
  // Variable and file are both good here, so the flag alone causes the refusal, with the same text
  // as for an unset variable.
  EXPECT_EQ(kvgss_load_alt_config(&minor, false), kGssFailure);  // not consulted
  EXPECT_EQ(kvgss_trail_take(), "KVGSS_BIN_FILE not set.\n");
  ASSERT_EQ(kvgss_load_alt_config(&minor, true), kGssComplete);
  EXPECT_EQ(kvgss_trail_take(), "");
  EXPECT_STREQ(kvgss_security_config_tree()->path, path.c_str());
}

// The callbacks take no context argument, so the test passes them its folders and the wanted
// failure through these globals.
std::string g_install, g_client;
uint32_t g_install_minor = 0;
// A nonzero g_install_minor makes it fail with that code and leave the folder untouched.
uint32_t InstallFolder(uint32_t* minor, const char*, std::string* folder) {
  if (g_install_minor) {
    *minor = g_install_minor;
    return kGssFailure;
  }
  *folder = g_install;
  return kGssComplete;
}
bool ClientPath(std::string* path) {
  *path = g_client;
  return true;
}

// The order matters: each call differs from the one before by one file, one time or one callback
// result.
TEST_F(Sources, SiteFileNewerThanCompiledTreeFails) {
  g_install = dir_ + "/inst";
  g_client = dir_ + "/client";
  g_install_minor = 0;
  kvgss_client_install host{InstallFolder, ClientPath};
  uint32_t minor = 0;
  // Without a host there is nothing to ask, which counts as success with no paths set.
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20", nullptr), kGssComplete);
  EXPECT_TRUE(kvgss_current_install_paths().config_file.empty());
  ASSERT_EQ(kvgss_find_client_paths(&minor, "17.20", &host), kGssComplete);  // no site file
  // The path is recorded although no compiled file exists; without a site file that is not an
  // error.
  const std::string compiled = kvgss_current_install_paths().config_file;
  const std::string site = g_client + "/etc/site/KvgssUserConfigFile.xml";
  std::filesystem::create_directories(g_client + "/etc/site");
  WriteFile(site, {'<', '/', '>'});
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20", &host), kGssFailure);  // compiled tree missing
  EXPECT_EQ(minor, kMinorSiteFileNewer);
  std::filesystem::create_directories(g_install + "/korvgss/etc");
  WriteFile(compiled, BuiltinImage());
  // One second older fails, while equal and newer times pass.
  struct {
    time_t compiled, site;
    uint32_t major;
  } cases[] = {{2000, 2001, kGssFailure}, {2001, 2001, kGssComplete}, {2002, 2001, kGssComplete}};
  for (auto c : cases) {
    SetMtime(compiled, c.compiled);
    SetMtime(site, c.site);
    EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20", &host), c.major) << c.compiled;
  }
  // This code alone means that there is no installation, and it is turned into success without
  // paths. The other code, set further down, is passed on to the caller.
  g_install_minor = kMinorNoInstallPath;
  // Needed because the earlier calls recorded a path, which would hide whether this call set one.
  kvgss_clear_install_paths();
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20", &host), kGssComplete);
  EXPECT_TRUE(kvgss_current_install_paths().config_file.empty());
  g_install_minor = 0xE1000065;
  EXPECT_EQ(kvgss_find_client_paths(&minor, "17.20", &host), kGssFailure);
  EXPECT_EQ(minor, 0xE1000065u);
}

}  // namespace
}  // namespace kvgss
