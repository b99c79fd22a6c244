/*
 * Checks the mechanism look-ups, property readers, QOP level conversions and element walks against
 * a registry configured from the built-in tree with fake function tables. The fixture configures
 * the registry anew before each test and resets it afterwards, so a test may disable mechanisms
 * without affecting the next one. The tests take their OIDs from registry records by position,
 * which ties them to the order of mechanisms in that tree. Failing calls are checked by their
 * major status and in several places also by the minor they leave behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <cstring>
#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/access_more.h"
#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/mech/mech_test_util.h"

namespace kvgss {
namespace {

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t minor = 0;
    ASSERT_EQ(testing::ConfigureBuiltin(&minor, nullptr), 0u);
  }
  // The initialiser table outlives the registry, so it is put back as well; otherwise the fake
  // tables would still be installed for whatever runs next in this process.
  void TearDown() override {
    kvgss_testing_reset_registry();
    kvgss_set_initialisers_for_testing(nullptr, 0);
  }
};

TEST_F(AccessTest, LookUps) {
  uint32_t minor = 0;
  const kvgss_OID_desc_struct* oid = nullptr;
  ASSERT_EQ(gssp_mechstr_to_oid(&minor, "kv2", &oid), 0u);
  // Compares addresses, not contents: the look-up hands out the registry's own OID, so the caller
  // has nothing to release.
  EXPECT_EQ(oid, &kvgss_registry_record(0)->oid);
  ASSERT_EQ(gssp_oidstr_to_oid(&minor, "1.3.6.1.4.1.30517.4.302.1.4", &oid), 0u);
  EXPECT_EQ(oid, &kvgss_registry_record(5)->oid);
  EXPECT_EQ(gssp_oidstr_to_oid(&minor, "1.3.6.1.5.5.2", &oid), kGssBadMech);  // SPNEGO is not usable
  const char* name = nullptr;
  ASSERT_EQ(gssp_oid_to_mechstr(&minor, &kvgss_registry_record(2)->oid, &name), 0u);
  EXPECT_STREQ(name, "SPNEGO");
  // A null OID stands for the default mechanism, which is record 0 in this tree.
  ASSERT_EQ(gssp_oid_to_mechstr(&minor, nullptr, &name), 0u);
  EXPECT_STREQ(name, "KV2");
  const char* text = nullptr;
  // Found in upper case although the registry's own spelling is "ldap", as the look-up further
  // down shows.
  ASSERT_EQ(gssp_find_mech_oidstr(&minor, "LDAP", &text), 0u);
  EXPECT_STREQ(text, "1.3.6.1.4.1.1637.1.1012.1.20");
  // Starts at 7 so that the 0 below can only have come from the call.
  int32_t index = 7;
  gssp_oid_to_mechindex(&minor, nullptr, &index);
  EXPECT_EQ(index, 0);
  // Record 2 has a name, as seen above, but no mechanism index because it is not usable.
  gssp_oid_to_mechindex(&minor, &kvgss_registry_record(2)->oid, &index);
  EXPECT_EQ(index, -1);

  const kvgss_OID_desc_struct* ldap = &kvgss_registry_record(3)->oid;
  // Disabling works in one direction: the name no longer leads to the OID, while the OID still
  // leads to the name, so a disabled mechanism can still be named in messages.
  ASSERT_EQ(gssp_disable_mech(&minor, ldap), 0u);
  EXPECT_EQ(gssp_mechstr_to_oid(&minor, "ldap", &oid), kGssBadMech);
  ASSERT_EQ(gssp_oid_to_mechstr(&minor, ldap, &name), 0u);
  EXPECT_STREQ(name, "ldap");
  gssp_disable_mech(&minor, &kvgss_registry_record(0)->oid);
  gssp_oid_to_mechindex(&minor, nullptr, &index);
  EXPECT_EQ(index, -1);  // the default mechanism is disabled
}

TEST_F(AccessTest, PropertiesAndQopLevels) {
  uint32_t minor = 0;
  const kvgss_OID_desc_struct* kv2 = &kvgss_registry_record(0)->oid;
  const kvgss_OID_desc_struct* krb5 = &kvgss_registry_record(1)->oid;
  int32_t v = 0;
  ASSERT_EQ(gssp_get_number_mech_property(&minor, kv2, 17, &v), 0u);
  EXPECT_EQ(v, 20);
  ASSERT_EQ(gssp_get_bool_mech_property(&minor, kv2, 16, &v), 0u);
  EXPECT_EQ(v, 1);
  // Property 17 was just read as the number 20, so the boolean reader must refuse it. The minor
  // checked below belongs to the next call, for the unlisted id 999.
  EXPECT_EQ(gssp_get_bool_mech_property(&minor, kv2, 17, &v), kGssFailure);
  EXPECT_EQ(gssp_get_bool_mech_property(&minor, kv2, 999, &v), kGssFailure);
  EXPECT_EQ(minor, 0xE1000076u);

  kvgss_buffer_desc_struct props{};
  ASSERT_EQ(gssp_inquire_mech_properties(&minor, kv2, &props), 0u);
  uint32_t kind = 0;
  char* text = nullptr;
  // The number pointer may be null when text is expected. The text is a separate allocation that
  // the caller frees, independent of the property buffer.
  ASSERT_EQ(gssp_find_property_in_buffer(&minor, &props, 100, &kind, nullptr, &text), 0u);
  EXPECT_EQ(kind, kPropText);
  EXPECT_EQ(std::string(text).size(), 160u);
  std::free(text);
  gssp_release_buffer(nullptr, &props);
  uint16_t id = 0;
  gssp_property_id_by_name(&minor, "mechanismrank", &id);
  EXPECT_EQ(id, 17);
  const char* name = nullptr;
  gssp_property_name_by_id(&minor, 111, &name);
  EXPECT_STREQ(name, "MechanismIgnoresQop");

  // A full level name matches in either case, but a one-letter form must be the capital: "M" gives
  // 2 while "m" is refused. A shortened name such as "Med" is refused too.
  struct Case {
    const char* name;
    uint32_t want_major;
    int32_t want;
  } cases[] = {{"medium", 0, 2}, {"MEDIUM", 0, 2}, {"M", 0, 2}, {"D", 0, 0}, {"high", 0, 3},
               {"m", kGssBadQop, 0}, {"Med", kGssBadQop, 0}};
  for (const auto& c : cases) {
    kvgss_buffer_desc_struct b{std::strlen(c.name), const_cast<char*>(c.name)};
    int32_t level = -1;
    EXPECT_EQ(gssp_qop_level_from_name(&minor, kv2, &b, &level), c.want_major) << c.name;
    if (!c.want_major) {
      EXPECT_EQ(level, c.want) << c.name;
    }
  }
  kvgss_buffer_desc_struct low{3, const_cast<char*>("Low")}, out{};
  int32_t level = -1;
  // For this mechanism the name conversion fails, while the level check accepts the same buffer
  // and answers 0. The -1 start value shows that the 0 was written.
  EXPECT_EQ(gssp_qop_level_from_name(&minor, krb5, &low, &level), kGssFailure);
  EXPECT_EQ(minor, 0xE10000ECu);
  ASSERT_EQ(gssp_check_qop_level(&minor, krb5, &low, &level), 0u);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(gssp_default_qop_name(&minor, krb5, 3, &out), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(out.value), out.length), "Default");
  gssp_release_buffer(nullptr, &out);
  ASSERT_EQ(gssp_qop_level_to_name(&minor, kv2, 2, &out), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(out.value), out.length), "Medium");
  gssp_release_buffer(nullptr, &out);
  // Levels run from 0 to 3, so 4 is the first value out of range.
  EXPECT_EQ(gssp_qop_level_to_name(&minor, kv2, 4, &out), kGssBadQop);
  // The fake tables fill no QOP slots.
  EXPECT_EQ(gssp_qop_string_to_int(&minor, kv2, &low, &level), kGssUnavailable);
  EXPECT_EQ(minor, 0xE1000067u);
  alg_qop_head h{};
  EXPECT_EQ(gssp_get_algorithm_qop(&minor, kv2, 0, &h), kGssFailure);
  EXPECT_EQ(minor, 0xE10000E9u);
}

// Records one visit as element:count, plus the first attribute's name if there is one, for example
// "NegotiatedMechanism:2:Enable". attrs[0] is read only when count is not zero.
void Collect(void* user, const char* element, uint32_t count, const config_tree_attr* attrs) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  out->push_back(std::string(element) + ":" + std::to_string(count) + (count ? std::string(":") + attrs[0].name : ""));
}

TEST_F(AccessTest, WalksAndBuilders) {
  uint32_t minor = 0;
  const kvgss_OID_desc_struct* kv2 = &kvgss_registry_record(0)->oid;
  kvgss_buffer_desc_struct props{};
  ASSERT_EQ(gssp_inquire_mech_properties(&minor, kv2, &props), 0u);
  const uint8_t* cursor = nullptr;
  int records = 0;
  uint16_t id = 0;
  uint32_t kind = 0;
  int32_t number = 0;
  char* text = nullptr;
  // The end of the walk also returns major 0, so the loop must test the minor as well or it would
  // never stop.
  while (gssp_next_property(&minor, &props, &cursor, &id, &kind, &number, &text) == 0 && minor == kMinorOk) {
    ++records;
    if (kind == kPropText) {
      std::free(text);
      text = nullptr;
    }
  }
  EXPECT_EQ(records, 26);
  EXPECT_EQ(minor, 0xE1000073u);  // the walk is over

  // Built straight from the tree, the buffer equals the registry's.
  kvgss_buffer_desc_struct built{};
  ASSERT_EQ(gssp_build_mech_properties(&minor, kvgss_security_tree(), "1.3.6.1.4.1.1637.1.1012.1.1.9", &built), 0u);
  ASSERT_EQ(built.length, props.length);
  EXPECT_EQ(std::memcmp(built.value, props.value, props.length), 0);
  gssp_release_buffer(nullptr, &built);
  gssp_release_buffer(nullptr, &props);
  // No Mechanism in the tree has this ObjectId, so nothing is built and built needs no release.
  EXPECT_EQ(gssp_build_mech_properties(&minor, kvgss_security_tree(), "1.2.3", &built), kGssFailure);
  EXPECT_EQ(minor, 0xE10000FEu);

  kvgss_buffer_desc_struct rec{};
  ASSERT_EQ(gssp_get_mech_property_by_name(&minor, kv2, "mechanismrank", &rec), 0u);
  EXPECT_EQ(rec.length, 12u);
  gssp_release_buffer(nullptr, &rec);

  kvgss_buffer_desc_struct nm{4, const_cast<char*>("ldap")}, oid_text{};
  const kvgss_OID_desc_struct* oid = nullptr;
  ASSERT_EQ(gssp_inquire_mech_oid(&minor, &nm, &oid, &oid_text), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(oid_text.value), oid_text.length), "1.3.6.1.4.1.1637.1.1012.1.20");
  gssp_release_buffer(nullptr, &oid_text);

  // KVNEGO's other elements: its four NegotiatedMechanism children.
  std::vector<std::string> seen;
  ASSERT_EQ(gssp_for_each_mech_setting(&minor, &kvgss_registry_record(4)->oid, &seen, Collect), 0u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "NegotiatedMechanism:2:Enable");
  seen.clear();
  // This element has no attributes, so Collect adds no name after the count.
  ASSERT_EQ(gssp_for_each_mech_setting(&minor, &kvgss_registry_record(5)->oid, &seen, Collect), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"JwtMechAlgorithms:0"}));

  // The stopping walk ends at the second NegotiatedMechanism; the callback keeps its copy.
  static int calls = 0;
  calls = 0;
  auto stop_second = [](uint32_t*, uint64_t, const char*, int32_t, uint32_t, config_tree_attr* attrs) -> uint32_t {
    if (++calls < 2) return 0;
    // The call that stops the walk owns its attribute copy and must release it; the earlier call,
    // which returned 0, leaves its copy alone.
    config_tree_release(attrs);
    return 0x77;
  };
  EXPECT_EQ(gssp_for_each_mech_setting_until(&minor, &kvgss_registry_record(4)->oid, 0, stop_second), 0x77u);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kvgss
