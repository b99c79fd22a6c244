// Test helpers: configure the registry from the built-in tree or from a
// small hand-made one, with fake mechanism tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/config/image_builder_for_test.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss::testing {

// Counts the runs of the fake initialisers. No helper here sets it back, so compare it with a
// value taken before the load.
inline int g_fake_inits = 0;
// Declared ahead because FakeInit stores its address before the definition, which in turn needs
// the registry.
inline uint32_t FakeIndicate(uint32_t* minor, kvgss_OID_set* out);

// Each N has its own static table, filled afresh on each call, so changes a test made to it do not
// survive the next initialisation.
template <int N>
const kvgss_mech_function_table* FakeInit() {
  static kvgss_mech_function_table t;
  ++g_fake_inits;
  std::memset(&t, 0, sizeof t);
  t.version = N == 9 ? 2 : 1;  // 9: an unsupported version
  t.indicate_mechs = FakeIndicate;
  return &t;
}

// The first five names are those of the built-in table; the sixth offers the unsupported version.
// Both configure helpers pass the count 6 as a literal, so it must follow a change here.
inline const kvgss_mech_initialiser kFakeInits[] = {
    {"KV2_init", FakeInit<0>}, {"ldapv3_init", FakeInit<1>}, {"SSPI_init", FakeInit<2>},
    {"KVNEGO_init", FakeInit<3>}, {"JWT_init", FakeInit<4>}, {"OLD_init", FakeInit<9>},
};

// Lists every registered mechanism's OID (the library keeps the usable ones).
inline uint32_t FakeIndicate(uint32_t* minor, kvgss_OID_set* out) {
  gssp_create_empty_oid_set(minor, out);
  for (int32_t i = 0; i < kvgss_registry_count(); ++i)
    gssp_add_oid_set_member(minor, &kvgss_registry_record(i)->oid, out);
  return 0;
}

// Configures from the built-in tree; returns the load status and the trail.
inline uint32_t ConfigureBuiltin(uint32_t* minor, std::string* trail, bool fake = true) {
  kvgss_testing_reset_registry();
  kvgss_set_initialisers_for_testing(fake ? kFakeInits : nullptr, fake ? 6 : 0);
  kvgss_trail_take();
  return kvgss_load_mechanisms(minor, trail, false);
}

// A small tree: vocabularies, four global QOPs and the given mechanisms.
inline Node SmallTree(std::vector<Node> mechanisms) {
  // A vocabulary maps the names used elsewhere in the tree to numbers written as text, for example
  // K256 to "256".
  auto vocab = [](const char* name, std::vector<std::pair<std::string, std::string>> a) {
    return Node{name, a, {""}, {}};
  };
  // Only the label, key length, mode and integrity algorithm vary; the other attributes are the
  // same for each QOP made here.
  auto gqop = [](const char* value, const char* bits, const char* mode, const char* integ) {
    return Node{"GlobalQOP",
                {{"Value", value}, {"ConfidentialityAlgorithm", "AES"}, {"KeyLength", bits}, {"Mode", mode},
                 {"Padding", "PKCS5Padding"}, {"IntegrityAlgorithm", integ}, {"KeyExchangeAlgorithm", "DH"},
                 {"KeyLengthP", "K2048"}},
                {},
                {}};
  };
  // The names used by the global QOPs must also stand in the vocabularies under LegalValues. That
  // holds for Q-BAD too: BLOWFISH is listed there, so the entry differs by its algorithm, not by
  // an unknown name.
  return Node{"KvgssConfigFile",
              {},
              {},
              {Node{"LegalValues",
                    {},
                    {},
                    {vocab("AlgorithmName", {{"AES", "2"}, {"SHA1", "4"}, {"DH", "5"}, {"SHA256", "6"}, {"BLOWFISH", "1"}}),
                     vocab("KeyLength", {{"K128", "128"}, {"K256", "256"}}), vocab("KeyLengthP", {{"K2048", "2048"}}),
                     vocab("Mode", {{"CBC", "1"}, {"GCM96", "9"}, {"CTR", "7"}}),
                     vocab("Padding", {{"PKCS5Padding", "4"}}),
                     vocab("MechanismProperties", {{"MechanismEnabled", "1"}, {"DefaultMechanism", "16"},
                                                   {"MechanismRank", "17"}, {"MechanismIgnoresQop", "111"},
                                                   {"SomeText", "200"}, {"SomeNumber", "201"}})}},
               Node{"GlobalQOPs",
                    {},
                    {},
                    {gqop("Q-CBC", "K128", "CBC", "SHA1"), gqop("Q-GCM96", "K256", "GCM96", "SHA256"),
                     gqop("Q-CTR", "K128", "CTR", "SHA256"),
                     Node{"GlobalQOP",
                          {{"Value", "Q-BAD"}, {"ConfidentialityAlgorithm", "BLOWFISH"}, {"KeyLength", "K128"},
                           {"Mode", "CBC"}, {"Padding", "PKCS5Padding"}, {"IntegrityAlgorithm", "SHA1"},
                           {"KeyExchangeAlgorithm", "DH"}, {"KeyLengthP", "K2048"}},
                          {},
                          {}}}},
               Node{"Mechanisms", {}, {}, std::move(mechanisms)}}};
}

// Builds a Mechanism node whose first child is MechanismProperties, followed by the extra
// children. The entries of props are appended to the three standard ones, so repeating a name adds
// a second attribute instead of replacing the first.
inline Node Mech(const char* name, const char* prefix, const char* oid, bool is_default,
                 std::vector<Node> extra = {}, std::vector<std::pair<std::string, std::string>> props = {}) {
  std::vector<std::pair<std::string, std::string>> p = {{"MechanismEnabled", "yes"},
                                                       {"DefaultMechanism", is_default ? "yes" : "no"},
                                                       {"MechanismIgnoresQop", "no"}};
  p.insert(p.end(), props.begin(), props.end());
  std::vector<Node> children{Node{"MechanismProperties", p, {}, {}}};
  children.insert(children.end(), extra.begin(), extra.end());
  std::vector<std::pair<std::string, std::string>> attrs = {
      {"Name", name}, {"LibraryName", std::string("lib_") + prefix}, {"InterfaceType", "custom"}, {"ObjectId", oid}};
  // An empty prefix leaves the attribute out altogether, which lets a test build a mechanism
  // without one.
  if (prefix[0]) attrs.push_back({"Prefix", prefix});
  return Node{"Mechanism", attrs, {}, children};
}

// Configures from a tree written to a file named by KVGSS_BIN_FILE.
inline uint32_t ConfigureTree(const Node& tree, uint32_t* minor, std::string* trail) {
  kvgss_testing_reset_registry();
  kvgss_set_initialisers_for_testing(kFakeInits, 6);
  kvgss_trail_take();
  static std::string path;
  // Must be a writable array, since mkstemp replaces the six X characters in place.
  char tmpl[] = "/tmp/kvgss_mech_XXXXXX";
  int fd = mkstemp(tmpl);
  // Only the unique name is needed; the stream below opens the file again by its path.
  close(fd);
  path = tmpl;
  auto img = BuildImage(tree);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the load reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
  setenv("KVGSS_BIN_FILE", path.c_str(), 1);
  uint32_t major = kvgss_load_mechanisms(minor, trail, true);
  // Cleared at once so that later loads in this process do not pick up a file that is about to be
  // removed.
  unsetenv("KVGSS_BIN_FILE");
  unlink(path.c_str());
  if (trail) *trail += kvgss_trail_take();
  return major;
}

}  // namespace kvgss::testing
