// Cross-checks the built-in image cell by cell against tables kept apart from
// its generator: testdata/mechanism_properties.txt (one row per property:
// name, identifier, then the text for KV2 KRB5 SPNEGO ldap KVNEGO JWT, with -
// for absent, "" for empty and $160 / $512 for a Diffie-Hellman value of that
// many hex digits) and the QOP and JWT lists below.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/kvgss/alg/dh_groups.h"
#include "src/kvgss/config/config_tree.h"

namespace kvgss {
namespace {

// Opens the image anew for each test. The tests use element 0 as the root without asking the tree
// for it.
class BuiltinTable : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = config_tree_open_builtin(config_tree_builtin_image(), config_tree_builtin_size());
    ASSERT_NE(tree_, nullptr);
  }
  void TearDown() override { config_tree_free(tree_); }
  int32_t Child(int32_t parent, const char* name) {
    int32_t c = -1;
    config_tree_find_child(tree_, parent, name, &c);
    return c;
  }
  // Takes every child whatever its name, so a stray element in a section changes the sizes and
  // positions checked below.
  std::vector<int32_t> Children(int32_t parent) {
    config_tree_child* list = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(config_tree_children(tree_, parent, &n, &list), 0);
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(list[i].index);
    config_tree_release(list);
    return out;
  }
  // A map sorts by name, so comparisons don't depend on the order in the image, and a repeated
  // name would leave only its last value. Texts are copied before the list is released.
  std::map<std::string, std::string> Attrs(int32_t e) {
    config_tree_attr* list = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(config_tree_attributes(tree_, e, &n, &list), 0);
    std::map<std::string, std::string> out;
    for (uint32_t i = 0; i < n; ++i) out[list[i].name] = list[i].value;
    config_tree_release(list);
    return out;
  }
  config_tree* tree_ = nullptr;
};

// Works in both directions: each table cell is looked up in the image, and the totals at the end
// show that the image holds nothing more.
TEST_F(BuiltinTable, EveryMechanismPropertyCell) {
  const char* mechs[] = {"KV2", "KRB5", "SPNEGO", "ldap", "KVNEGO", "JWT"};
  std::vector<std::map<std::string, std::string>> props;
  // One map per mechanism in image order, so props[m] belongs to column m of the table and to
  // mechs[m].
  for (int32_t m : Children(Child(0, "Mechanisms"))) props.push_back(Attrs(Child(m, "MechanismProperties")));
  ASSERT_EQ(props.size(), 6u);
  // Maps each legal property name to its identifier, the second column of the table.
  auto vocab = Attrs(Child(Child(0, "LegalValues"), "MechanismProperties"));
  // The texts behind the $ cells, keyed by property name. A $ cell for any other property makes
  // dh.at throw and fails the test.
  const std::map<std::string, std::string> dh = {
      {"DHKeyP", std::string(dh_group_for_bits(640)->prime_hex)},
      {"DHKeyG", std::string(dh_group_for_bits(640)->generator_hex)},
      {"DHKeyP2048", std::string(dh_group_for_bits(2048)->prime_hex)},
      {"DHKeyG2048", std::string(dh_group_for_bits(2048)->generator_hex)},
  };
  // The path is relative, so the working directory decides whether the file is found.
  std::ifstream in("testdata/mechanism_properties.txt");
  ASSERT_TRUE(in) << "the test runs in its source folder";
  std::string line;
  size_t rows = 0, present = 0;
  while (std::getline(in, line)) {
    // Cells are split at white space, which is why an empty text has to be written as two quotes.
    std::istringstream cells(line);
    std::string name, id;
    cells >> name >> id;
    // Indexing a map adds a missing name with an empty text, so an unknown property fails here and
    // also raises the vocabulary size checked at the end.
    EXPECT_EQ(vocab[name], id) << name;
    for (size_t m = 0; m < 6; ++m) {
      std::string cell;
      cells >> cell;
      auto it = props[m].find(name);
      // A dash means the attribute must not exist at all; an empty value fails too.
      if (cell == "-") {
        EXPECT_EQ(it, props[m].end()) << mechs[m] << " has " << name;
        continue;
      }
      ++present;
      ASSERT_NE(it, props[m].end()) << mechs[m] << " lacks " << name;
      // Two quotes stand for an empty text, $ takes the group's value, and anything else is
      // literal. For $160 under DHKeyP, want becomes the 640-bit prime.
      std::string want = cell == "\"\"" ? "" : cell[0] == '$' ? dh.at(name) : cell;
      if (cell[0] == '$') {
        // The number after $ is a length in hex digits, four bits each: 640 / 4 = 160 and 2048 / 4
        // = 512.
        EXPECT_EQ(want.size(), std::stoul(cell.substr(1))) << name;
      }
      EXPECT_EQ(it->second, want) << mechs[m] << " " << name;
    }
    ++rows;
  }
  // Guards against a shortened table, which would otherwise pass with fewer checks.
  EXPECT_EQ(rows, 67u);
  size_t total = 0;
  for (const auto& p : props) total += p.size();
  // present counts the cells that aren't a dash. Each of them was found in the image, so an equal
  // total leaves no room for an attribute the table doesn't list.
  EXPECT_EQ(total, present);  // nothing beyond the table
  // The identifiers that no built-in mechanism uses complete the 77 names.
  for (auto [name, id] : std::map<std::string, std::string>{{"ProxySupported", "59"},
                                                            {"CertificateFile", "60"},
                                                            {"PrivateKeyFile", "61"},
                                                            {"PrivateKeyPassword", "62"},
                                                            {"PrivateKeyPasswordProtected", "63"},
                                                            {"CACertFile", "64"},
                                                            {"CACertDir", "65"},
                                                            {"SigningHashAlgorithm", "66"},
                                                            {"KorvelinKeyTab", "110"},
                                                            {"LdapServicePasswordFile", "117"}})
    EXPECT_EQ(vocab[name], id) << name;
  // The 67 table rows and the ten names above. A name missing from the vocabulary would have been
  // added by the indexing and shown up here as well.
  EXPECT_EQ(vocab.size(), 77u);
}

TEST_F(BuiltinTable, GlobalQopsInOrder) {
  auto qops = Children(Child(0, "GlobalQOPs"));
  ASSERT_EQ(qops.size(), 18u);
  const char* modes[] = {"CBC", "GCM", "CCM", "CTR", "AEADGCM", "GCM96"};
  // Three key lengths for each of six modes: i / 3 picks the mode, i % 3 the length. For i = 4
  // that is GCM and 128 + 64 = 192, so the name is AES-K192_GCM_PKCS5Padding_SHA2_DH-K2048.
  for (size_t i = 0; i < 18; ++i) {
    const std::string mode = modes[i / 3], bits = std::to_string(128 + 64 * (i % 3));
    // CBC is the one mode paired with SHA1. For the others the QOP name says SHA2 while the
    // attribute names SHA256, so the two texts can't be derived from each other directly.
    const bool cbc = mode == "CBC";
    // Compares the whole attribute map, so an extra attribute fails just as a missing or changed
    // one does.
    EXPECT_EQ(Attrs(qops[i]), (std::map<std::string, std::string>{
                                  {"Value", "AES-K" + bits + "_" + mode + "_PKCS5Padding_" +
                                                (cbc ? "SHA1" : "SHA2") + "_DH-K2048"},
                                  {"ConfidentialityAlgorithm", "AES"},
                                  {"KeyLength", "K" + bits},
                                  {"Mode", mode},
                                  {"Padding", "PKCS5Padding"},
                                  {"IntegrityAlgorithm", cbc ? "SHA1" : "SHA256"},
                                  {"KeyExchangeAlgorithm", "DH"},
                                  {"KeyLengthP", "K2048"}}))
        << i;
  }
}

TEST_F(BuiltinTable, JwtAlgorithmsAndVocabularies) {
  auto algs = Children(Child(0, "JWTAlgorithms"));
  const std::vector<std::vector<std::string>> want = {
      {"JWSA_RS256", "RS256", "JWS"}, {"JWSA_RS384", "RS384", "JWS"}, {"JWSA_RS512", "RS512", "JWS"},
      {"JWSA_PS256", "PS256", "JWS"}, {"JWSA_PS384", "PS384", "JWS"}, {"JWSA_PS512", "PS512", "JWS"},
      {"JWSA_ES256", "ES256", "JWS"}, {"JWSA_ES384", "ES384", "JWS"}, {"JWSA_ES512", "ES512", "JWS"},
      {"JWEA_RSA-OAEP", "RSA-OAEP", "JWE"}, {"CEA_A128GCM", "A128GCM", "CEA"}};
  // Has to stop the test on a mismatch, because the loop indexes want by the image's count.
  ASSERT_EQ(algs.size(), want.size());
  for (size_t i = 0; i < algs.size(); ++i) {
    auto a = Attrs(algs[i]);
    // Only these three attributes are compared, in image order; a missing one reads as an empty
    // text and fails.
    EXPECT_EQ((std::vector<std::string>{a["Value"], a["JWTAlgorithmName"], a["JWTAlgorithmType"]}), want[i]);
  }
  int32_t legal = Child(0, "LegalValues");
  // The numbers have gaps that belong to the expected result: 13 is not assigned, and the content
  // encryption names start at 50.
  EXPECT_EQ(Attrs(Child(legal, "JWTAlgorithmName")),
            (std::map<std::string, std::string>{
                {"NONE", "0"},           {"HS256", "1"},          {"HS384", "2"},          {"HS512", "3"},
                {"RS256", "4"},          {"RS384", "5"},          {"RS512", "6"},          {"ES256", "7"},
                {"ES384", "8"},          {"ES512", "9"},          {"PS256", "10"},         {"PS384", "11"},
                {"PS512", "12"},         {"RSA-OAEP", "14"},      {"A128CBC-HS256", "50"}, {"A192CBC-HS384", "51"},
                {"A256CBC-HS512", "52"}, {"A128GCM", "53"},       {"A192GCM", "54"},       {"A256GCM", "55"}}));
  EXPECT_EQ(Attrs(Child(legal, "JWTAlgorithmType")),
            (std::map<std::string, std::string>{{"JWS", "1"}, {"JWE", "2"}, {"CEA", "3"}}));
  // Two names may share a number: DH and DIFFIE_HELLMAN are both 5, so nine names cover eight
  // values.
  EXPECT_EQ(Attrs(Child(legal, "AlgorithmName")),
            (std::map<std::string, std::string>{{"NONE", "0"}, {"Blowfish", "1"}, {"AES", "2"}, {"MD5", "3"},
                                                {"SHA1", "4"}, {"DH", "5"}, {"DIFFIE_HELLMAN", "5"},
                                                {"SHA256", "6"}, {"SHA512", "7"}}));
  // The number is the text after the K, so K416 must give 416.
  EXPECT_EQ(Attrs(Child(legal, "KeyLength")),
            (std::map<std::string, std::string>{{"K0", "0"}, {"K128", "128"}, {"K192", "192"}, {"K256", "256"},
                                                {"K416", "416"}, {"K448", "448"}, {"K512", "512"},
                                                {"K1024", "1024"}, {"K2048", "2048"}}));
  // GCM and GCM96 are separate modes with the numbers 5 and 9, so a QOP naming one must not
  // resolve to the other.
  EXPECT_EQ(Attrs(Child(legal, "Mode")),
            (std::map<std::string, std::string>{{"NONE", "0"}, {"CBC", "1"}, {"CFB", "2"}, {"ECB", "3"},
                                                {"OFB", "4"}, {"GCM", "5"}, {"CCM", "6"}, {"CTR", "7"},
                                                {"AEADGCM", "8"}, {"GCM96", "9"}}));
  // No name has the number 2; adding one would fail this comparison.
  EXPECT_EQ(Attrs(Child(legal, "Padding")),
            (std::map<std::string, std::string>{{"NoPadding", "0"},
                                                {"OAEPWithDIGESTAndMGFPadding", "1"},
                                                {"PKCS1Padding", "3"},
                                                {"PKCS5Padding", "4"},
                                                {"SSL3Padding", "5"}}));
  // The only length allowed here is K2048, the one that every global QOP names as its KeyLengthP.
  EXPECT_EQ(Attrs(Child(legal, "KeyLengthP")), (std::map<std::string, std::string>{{"K2048", "2048"}}));
}

}  // namespace
}  // namespace kvgss
