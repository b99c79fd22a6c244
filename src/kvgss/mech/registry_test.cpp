/*
 * Drives the mechanism registry from configuration to finished records, with either the embedded
 * configuration or small trees built in the test. A test configures, checks the major, the minor
 * and often the message trail, then reads records by index, which follows the order of the
 * Mechanism elements. Registry state is process-wide, so the fixture clears it after each test. A
 * fault in the default mechanism or in a configured QOP ends configuration, while a fault in
 * another mechanism only leaves that one unusable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/mech_test_util.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {
namespace {

using testing::ConfigureBuiltin;
using testing::ConfigureTree;
using testing::Mech;
using testing::Node;
using testing::SmallTree;

// googletest runs TearDown even after a failed ASSERT, so a test that stops early still leaves no
// records, client hooks or test initialisers to the next one.
class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kvgss_testing_reset_registry();
    kvgss_set_initialisers_for_testing(nullptr, 0);
  }
};

// The record's property of that identifier: kind and number (or text length).
std::pair<uint32_t, int64_t> Prop(const kvgss_mech_record* r, uint16_t id, uint16_t* size = nullptr) {
  // A record is a 16-bit identifier, a 16-bit length, a 32-bit kind and then the value from offset
  // 8. The bound of 12 is that 8-byte header plus the 4 bytes a number takes, so no read passes
  // the end of the buffer.
  for (uint64_t at = 0; at + 12 <= r->property_length;) {
    const uint8_t* p = r->properties + at;
    uint16_t pid, len;
    uint32_t kind;
    std::memcpy(&pid, p, 2);
    std::memcpy(&len, p + 2, 2);
    std::memcpy(&kind, p + 4, 4);
    if (pid == id) {
      if (size) *size = len;
      // Text has its own 16-bit length at offset 8, and that is returned instead of the
      // characters. The record length in *size is larger, as it covers the header too.
      if (kind == kPropText) {
        uint16_t n;
        std::memcpy(&n, p + 8, 2);
        return {kind, n};
      }
      int32_t v;
      std::memcpy(&v, p + 8, 4);
      return {kind, v};
    }
    // The length counts the whole record, header included, so adding it lands on the next
    // identifier. It must not be zero, or the walk would stay in place.
    at += len;
  }
  // Kind 0 is none of the three property kinds, so an absent property can be told from a number
  // whose value is 0.
  return {0, 0};
}

TEST_F(RegistryTest, BuiltinConfiguration) {
  uint32_t minor = 0;
  std::string trail;
  ASSERT_EQ(ConfigureBuiltin(&minor, &trail), 0u) << std::hex << minor << trail;
  EXPECT_EQ(minor, kMinorOk);
  EXPECT_EQ(trail.find("ConfigureWarning"), std::string::npos) << trail;
  EXPECT_NE(trail.find("Embedded configuration used in korvgss."), std::string::npos);
  ASSERT_EQ(kvgss_registry_count(), 6);
  const char* names[] = {"KV2", "KRB5", "SPNEGO", "ldap", "KVNEGO", "JWT"};
  // SPNEGO alone is unusable, yet it keeps its record and its index. A usable count therefore
  // differs from kvgss_registry_count().
  const int usable[] = {1, 1, 0, 1, 1, 1};
  const uint32_t defaults[] = {12, 0, 0, 12, 0, 12};
  for (int i = 0; i < 6; ++i) {
    const kvgss_mech_record* r = kvgss_registry_record(i);
    EXPECT_STREQ(r->name, names[i]);
    EXPECT_EQ(r->usable, usable[i]) << names[i];
    EXPECT_EQ(r->level_count[0], defaults[i]) << names[i];
    // Only the Default list is filled by this configuration. Levels without a MechQop stay empty
    // and do not take over the Default entries.
    EXPECT_EQ(r->level_count[1] + r->level_count[2] + r->level_count[3], 0u);
    EXPECT_EQ(r->has_legacy, 0);
  }
  EXPECT_EQ(kvgss_registry_default_index(), 0);
  const kvgss_mech_record* kv2 = kvgss_registry_record(0);
  EXPECT_EQ(kv2->property_attr_count, 26u);
  EXPECT_EQ(Prop(kv2, 17), (std::pair<uint32_t, int64_t>{kPropNumber, 20}));
  EXPECT_EQ(Prop(kv2, 16), (std::pair<uint32_t, int64_t>{kPropYesNo, 1}));
  uint16_t size = 0;
  EXPECT_EQ(Prop(kv2, 100, &size), (std::pair<uint32_t, int64_t>{kPropText, 160}));
  // The 8-byte header, the 2-byte text length and 160 bytes of text make 170, so the record holds
  // 2 further bytes after the text.
  EXPECT_EQ(size, 172);
  // Every record counted: 26 of them fill the buffer exactly.
  int records = 0;
  for (uint64_t at = 0; at < kv2->property_length; ++records) {
    uint16_t len;
    std::memcpy(&len, kv2->properties + at + 2, 2);
    at += len;
  }
  EXPECT_EQ(records, 26);
  // The first Default QOP is AES-K128_GCM96_..._SHA2.
  const alg_qop& q = kv2->levels[0][0];
  // The 0 in seventh place is the QOP level, which equals the index of the Default list the entry
  // was read from.
  EXPECT_EQ((std::vector<int32_t>{q.head.in_use, q.head.confidentiality, q.head.integrity, q.head.key_length,
                                  q.head.mode, q.head.padding, q.qop_level, q.key_exchange, q.key_exchange_length}),
            (std::vector<int32_t>{1, 2, 6, 128, 9, 4, 0, 5, 2048}));
  EXPECT_EQ(kv2->oid.length, 13u);

  // KRB5 and SPNEGO share a library and prefix; SPNEGO is never loaded.
  EXPECT_EQ(testing::g_fake_inits > 0, true);
  // Available OIDs: each usable mechanism once.
  ASSERT_EQ(kvgss_collect_mech_oids(&minor), 0u);
  const kvgss_OID_set_desc_struct* set = kvgss_registry_available_oids();
  ASSERT_NE(set, nullptr);
  // Six records less the unusable SPNEGO leave five OIDs.
  EXPECT_EQ(set->count, 5u);
}

TEST_F(RegistryTest, PlaceholderMechanismsLoadButAskToBeDisabled) {
  uint32_t minor = 0;
  ASSERT_EQ(ConfigureBuiltin(&minor, nullptr, /*fake=*/false), 0u);
  const kvgss_mech_record* kv2 = kvgss_registry_record(0);
  // Usable means that a function table was loaded. It does not promise that the mechanism accepts
  // being configured, which is refused just below.
  ASSERT_TRUE(kv2->usable);
  ASSERT_NE(kv2->table.configure, nullptr);
  uint32_t m = 0;
  EXPECT_EQ(kv2->table.configure(&m, 1, nullptr, nullptr), kGssFailure);
  EXPECT_EQ(m, kMinorMechDisabled);
}

// Version 1 is needed for the table to be accepted, as an unsupported version leaves a mechanism
// out. Every slot is null, and the null configure slot is what tells this table from the
// placeholder. It is static because the caller receives a pointer to it.
const kvgss_mech_function_table* RealKv2() {
  static kvgss_mech_function_table t{};
  t.version = 1;
  return &t;
}

TEST_F(RegistryTest, ABuiltInEntryCanBeReplacedByItsImplementation) {
  // Only a name already in the built-in table can be replaced. An unknown name is refused, not
  // added.
  EXPECT_FALSE(kvgss_set_builtin_init("libsomething_init", RealKv2));
  ASSERT_TRUE(kvgss_set_builtin_init("KV2_init", RealKv2));
  uint32_t minor = 0;
  ASSERT_EQ(ConfigureBuiltin(&minor, nullptr, /*fake=*/false), 0u);
  EXPECT_EQ(kvgss_registry_record(0)->table.configure, nullptr);  // the real table, not the placeholder
  EXPECT_NE(kvgss_registry_record(3)->table.configure, nullptr);  // ldap still a placeholder
  // The fixture's TearDown does not name this entry, so the test withdraws its own function here.
  kvgss_set_builtin_init("KV2_init", nullptr);
}

TEST_F(RegistryTest, DefaultMechanismChoice) {
  const char* kv2 = "1.3.6.1.4.1.1637.1.1012.1.1.9";
  const char* jwt = "1.3.6.1.4.1.30517.4.302.1.4";
  uint32_t minor = 0;
  std::string trail;
  // Two mechanisms both marked as default are an error, even though each could be loaded. Neither
  // is picked by order.
  EXPECT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true), Mech("JWT", "JWT", jwt, true)}), &minor, &trail),
            kGssFailure);
  EXPECT_EQ(minor, 0xE1000097u);

  // No default: the first enabled mechanism, which here cannot be loaded.
  EXPECT_EQ(ConfigureTree(SmallTree({Mech("X", "NOPE", "1.2.3", false), Mech("JWT", "JWT", jwt, false)}), &minor,
                          &trail),
            kGssFailure);
  // The choice falls on the first enabled mechanism before its loading result counts, so there is
  // no fallback to the second, although that one turns out usable. The minor differs from the one
  // for two defaults.
  EXPECT_EQ(minor, 0xE1000098u);
  EXPECT_NE(trail.find("liblib_NOPE.so: LoadLibrary failed, error"), std::string::npos) << trail;
  // Records outlive a failed configuration, so the state it reached can still be read.
  EXPECT_TRUE(kvgss_registry_record(1)->usable);

  // An unsupported table version leaves that mechanism out.
  ASSERT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true), Mech("OLD", "OLD", "1.2.4", false)}), &minor,
                          &trail),
            0u);
  EXPECT_NE(trail.find("Unsupported function table version for mechanism OLD"), std::string::npos);
  // KV2 is the default and loads, so configuration as a whole succeeds with the other record
  // merely marked unusable.
  EXPECT_FALSE(kvgss_registry_record(1)->usable);

  // A missing Prefix skips that mechanism with a warning.
  ASSERT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true), Mech("NoPrefix", "", "1.2.5", false)}), &minor,
                            &trail),
            0u);
  EXPECT_NE(trail.find("ConfigureWarning: "), std::string::npos);
  EXPECT_FALSE(kvgss_registry_record(1)->usable);
  EXPECT_TRUE(kvgss_registry_record(0)->usable);
}

TEST_F(RegistryTest, SharedTablesQopListsAndProperties) {
  const char* kv2 = "1.3.6.1.4.1.1637.1.1012.1.1.9";
  uint32_t minor = 0;
  std::string trail;
  Node medium{"MechQop", {{"Value", "Medium"}}, {"Q-GCM96"}, {}};
  // One element can list several QOPs separated by a space, and the small letters of q-gcm96 are
  // accepted. Both names count towards the two Default entries checked below.
  Node dflt{"MechQop", {{"Value", "Default"}}, {"Q-CBC q-gcm96"}, {}};
  Node nego{"NegotiatedMechanism", {{"ObjectId", kv2}}, {}, {}};
  // The counter is global and earlier tests add to it, so it must start at zero for the exact
  // count of 1 below.
  testing::g_fake_inits = 0;
  ASSERT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true, {dflt, medium, nego},
                                          {{"SomeNumber", "+15"}, {"SomeText", "12345678901"}}),
                                     Mech("KV2B", "KV2", "1.2.6", false, {}, {{"SomeNumber", "4294967296"}})}),
                          &minor, &trail),
            0u)
      << std::hex << minor << trail;
  const kvgss_mech_record* a = kvgss_registry_record(0);
  const kvgss_mech_record* b = kvgss_registry_record(1);
  EXPECT_EQ(testing::g_fake_inits, 1);  // the second shares the first's table
  EXPECT_TRUE(b->usable);
  // Each record holds its table by value, so sharing shows as equal function pointers and not as
  // one table address.
  EXPECT_EQ(a->table.indicate_mechs, b->table.indicate_mechs);
  EXPECT_EQ(a->level_count[0], 2u);
  EXPECT_EQ(a->level_count[2], 1u);
  // Index 2 is Medium in the order Default, Low, Medium, High, and the entry carries the same
  // number as its level.
  EXPECT_EQ(a->levels[2][0].qop_level, 2);
  EXPECT_EQ(a->levels[2][0].head.mode, 9);
  EXPECT_EQ(a->level_count[1] + a->level_count[3], 0u);
  ASSERT_EQ(a->negotiated_count, 1u);
  EXPECT_EQ(a->negotiated[0].enabled, 1);  // no Enable: enabled, with a warning
  EXPECT_NE(trail.find("ConfigureWarning: Negotiated Mechanism object ID not found"), std::string::npos) << trail;
  // The leading plus sign is accepted and the value is stored as the number 15.
  EXPECT_EQ(Prop(a, 201), (std::pair<uint32_t, int64_t>{kPropNumber, 15}));
  // For text the second value is a length: eleven characters, one digit more than gssp_is_number
  // takes.
  EXPECT_EQ(Prop(a, 200), (std::pair<uint32_t, int64_t>{kPropText, 11}));
  EXPECT_EQ(Prop(b, 201), (std::pair<uint32_t, int64_t>{kPropText, 10}));  // beyond 32 bits: text

  // A QOP name that no GlobalQOP defines ends configuration.
  Node unknown{"MechQop", {{"Value", "Default"}}, {"Q-NONE"}, {}};
  EXPECT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true, {unknown})}), &minor, &trail), kGssFailure);
  EXPECT_EQ(minor, 0xE10000B7u);
  // A configured QOP this library cannot serve ends configuration too.
  Node bad{"MechQop", {{"Value", "Default"}}, {"Q-BAD"}, {}};
  // This minor is not the one for an undefined name, so a name that resolves but cannot be served
  // is reported separately.
  EXPECT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true, {bad})}), &minor, &trail), kGssFailure);
  EXPECT_EQ(minor, 0xE10000DDu);
}

TEST_F(RegistryTest, LegacyQop) {
  const char* kv2 = "1.3.6.1.4.1.1637.1.1012.1.1.9";
  // A number as Value makes the element the legacy QOP, where a level name would fill one of the
  // four lists.
  Node legacy{"MechQop", {{"Value", "5"}}, {"Q-CBC other"}, {}};
  Node dflt{"MechQop", {{"Value", "Default"}}, {"Q-CBC"}, {}};
  uint32_t minor = 0;
  std::string trail;
  ASSERT_EQ(ConfigureTree(SmallTree({Mech("KV2", "KV2", kv2, true, {legacy, dflt})}), &minor, &trail), 0u) << trail;
  const kvgss_mech_record* r = kvgss_registry_record(0);
  EXPECT_EQ(r->has_legacy, 1);
  EXPECT_EQ(r->legacy_number, 5);
  EXPECT_STREQ(r->legacy_id, "0.0.2.128.1.4.4.5");
  ASSERT_NE(r->legacy_oids, nullptr);
  EXPECT_EQ(r->legacy_oids->count, 1u);
  alg_qop_head h{};
  ASSERT_EQ(gssp_get_algorithm_qop(&minor, nullptr, 0, &h), 0u);
  EXPECT_EQ(h.mode, 1);
  // QOP 0 was answered just before, but 1 is neither 0 nor the legacy number 5, so it is refused.
  EXPECT_EQ(gssp_get_algorithm_qop(&minor, nullptr, 1, &h), kGssBadQop);
}

// The limits are those of a signed 32-bit value: 2147483647 passes, 2147483648 fails although it
// has ten digits, and -2147483648 passes. At least one digit must follow the sign, and a trailing
// letter spoils the whole text.
TEST(IsNumberTest, Forms) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"0", true},         {"+15", true},        {"-12", true},  {"+", false},
               {"", false},         {"12345678901", false}, {"2147483647", true}, {"2147483648", false},
               {"-2147483648", true}, {"1a", false},     {"++1", false}};
  for (const auto& c : cases) EXPECT_EQ(gssp_is_number(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kvgss
