#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

using testing::Bytes;
using testing::Hex;

std::string Build(int32_t form, const std::function<void(der_builder*)>& body) {
  der_builder* b = nullptr;
  EXPECT_EQ(der_builder_new(&b), kMinorOk);
  der_builder_set_tag_class(b, form);
  body(b);
  kvgss_buffer_desc_struct out{};
  EXPECT_EQ(der_builder_finish(&b, &out), kMinorOk);
  EXPECT_EQ(b, nullptr);
  std::string s = Hex(out);
  gssp_release_buffer(nullptr, &out);
  return s;
}

TEST(DerTest, ImplicitBuildAndRead) {
  const std::string der = Build(0, [](der_builder* b) {
    int32_t v = 300;
    EXPECT_EQ(der_begin_constructed(b, 0), kMinorOk);
    EXPECT_EQ(der_add_field(b, 1, kDerInt32, &v), kMinorOk);
    EXPECT_EQ(der_add_field(b, 2, kDerText, "ab"), kMinorOk);
    EXPECT_EQ(der_end_constructed(b, 0), kMinorOk);
  });
  EXPECT_EQ(der, "E0 08 C1 02 01 2C C2 02 61 62");

  auto bytes = Bytes(der);
  kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
  asn1_node* root = nullptr;
  ASSERT_EQ(der_parse(&root, &in), kMinorOk);
  asn1_node* seq = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(der_get_sequence(root, 0, &seq, &count), kMinorOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(der_get_sequence(root, 1, &seq, &count), kDerTagNotFound);
  int32_t v = 0;
  ASSERT_EQ(der_get_field(root, 1, kDerInt32, &v), kMinorOk);
  EXPECT_EQ(v, 300);
  int16_t small = 0;
  ASSERT_EQ(der_get_field(root, 1, kDerInt16, &small), kMinorOk);
  EXPECT_EQ(small, 300);
  char* text = nullptr;
  ASSERT_EQ(der_get_field(root, 2, kDerText, &text), kMinorOk);
  EXPECT_STREQ(text, "ab");
  std::free(text);
  kvgss_buffer_desc_struct raw{};
  ASSERT_EQ(der_get_field(root, 2, kDerBuffer, &raw), kMinorOk);
  EXPECT_EQ(Hex(raw), "61 62");
  gssp_release_buffer(nullptr, &raw);
  EXPECT_EQ(der_get_field(root, 3, kDerInt32, &v), kDerTagNotFound);
  EXPECT_EQ(der_get_field(root, 1, 9, &v), kMinorBadArgument);
  int type = 9;
  EXPECT_EQ(der_read_item(root, 0, &type, &v), kDerBadDecodeType);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(der_tree_free(&root), kMinorOk);
  EXPECT_EQ(root, nullptr);
}

TEST(DerTest, NestingLimitsAndTagChecks) {
  der_builder* b = nullptr;
  der_builder_new(&b);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(der_begin_constructed(b, i), kMinorOk) << i;
  EXPECT_EQ(der_begin_constructed(b, 10), kDerStackFull);
  EXPECT_EQ(der_end_constructed(b, 8), kDerTagMismatch);
  EXPECT_EQ(der_end_constructed(b, 9), kMinorOk);  // still open after the mismatch
  kvgss_buffer_desc_struct out{};
  EXPECT_EQ(der_builder_finish(&b, &out), kDerTagMismatch);
  ASSERT_NE(b, nullptr);  // unchanged: can still be completed
  for (int i = 8; i >= 0; --i) EXPECT_EQ(der_end_constructed(b, i), kMinorOk);
  EXPECT_EQ(der_end_constructed(b, 0), kDerNoSequence);
  int32_t v = 1;
  EXPECT_EQ(der_add_field(b, 1, kDerInt32, &v), kDerNoSequence);
  ASSERT_EQ(der_builder_finish(&b, &out), kMinorOk);
  EXPECT_EQ(Hex(out).substr(0, 8), "E0 12 E1");
  gssp_release_buffer(nullptr, &out);

  der_builder_new(&b);
  EXPECT_EQ(der_add_field(b, 1, kDerInt32, &v), kDerNoSequence);
  EXPECT_EQ(der_end_constructed(b, 0), kDerNoSequence);
  EXPECT_EQ(der_builder_finish(&b, nullptr), kMinorOk);  // discarded
  EXPECT_EQ(der_builder_finish(nullptr, nullptr), kMinorBadArgument);
}

TEST(DerTest, SequenceOfHandsOutEachElementOnce) {
  const std::string der = Build(0, [](der_builder* b) {
    der_begin_constructed(b, 0);
    for (int8_t i = 1; i <= 2; ++i) {
      der_begin_constructed(b, 5);
      der_add_field(b, 1, kDerInt8, &i);
      der_end_constructed(b, 5);
    }
    der_begin_constructed(b, 6);
    der_begin_constructed(b, 7);
    der_end_constructed(b, 7);
    der_end_constructed(b, 6);
    der_end_constructed(b, 0);
  });
  auto bytes = Bytes(der);
  kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
  asn1_node* root = nullptr;
  ASSERT_EQ(der_parse(&root, &in), kMinorOk);
  for (int8_t want = 1; want <= 2; ++want) {
    asn1_node* e = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(der_get_sequence_of(root, 5, &e, &count), kMinorOk);
    EXPECT_EQ(count, 1u);
    int8_t v = 0;
    ASSERT_EQ(der_get_field(e, 1, kDerInt8, &v), kMinorOk);
    EXPECT_EQ(v, want);
  }
  asn1_node* e = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(der_get_sequence_of(root, 5, &e, &count), kDerTagNotFound);
  int32_t v = 0;
  EXPECT_EQ(der_get_field(root, 6, kDerInt32, &v), kDerNotItem);
  asn1_node* six = nullptr;
  ASSERT_EQ(der_get_sequence_of(root, 6, &six, &count), kMinorOk);
  EXPECT_EQ(der_get_field(six, 7, kDerInt32, &v), kDerNotItem);
  der_tree_free(&root);
}

TEST(DerTest, ParseRefusals) {
  struct Case {
    const char* in;
    uint32_t want;
  } cases[] = {
      {"C1 01 05", kDerNotSequence},  // primitive root
      {"A0 00", kDerBadClass},        // tag 0 but context-specific
      {"30 00", kMinorOk},
      {"E0 00", kMinorOk},
      {"E0 05 00", kMinorBadArgument},
  };
  for (const auto& c : cases) {
    auto bytes = Bytes(c.in);
    kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
    asn1_node* root = nullptr;
    EXPECT_EQ(der_parse(&root, &in), c.want) << c.in;
    if (root) der_tree_free(&root);
  }
}

TEST(DerTest, ExplicitFormRoundTrip) {
  const std::string der = Build(1, [](der_builder* b) {
    int64_t big = -5;
    uint8_t oid_bytes[] = {0x2B, 0x06};
    kvgss_OID_desc_struct oid{2, oid_bytes};
    der_begin_constructed(b, 0);
    EXPECT_EQ(der_add_field(b, 1, kDerInt64, &big), kMinorOk);
    EXPECT_EQ(der_add_field(b, 2, kDerOid, &oid), kMinorOk);
    der_end_constructed(b, 0);
  });
  EXPECT_EQ(der, "E0 0D 30 0B E1 03 02 01 FB E2 04 06 02 2B 06");
  auto bytes = Bytes(der);
  kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
  asn1_node* root = nullptr;
  ASSERT_EQ(der_parse(&root, &in), kMinorOk);
  int32_t flag = 0;
  der_get_explicit(root, &flag);
  EXPECT_EQ(flag, 1);
  int32_t kind = 0, tag = 0;
  ASSERT_EQ(der_read_header(root, 1, &kind, &tag), kMinorOk);
  EXPECT_EQ(kind, 6);
  EXPECT_EQ(tag, 2);
  int64_t v = 0;
  ASSERT_EQ(der_get_field(root, 1, kDerInt64, &v), kMinorOk);
  EXPECT_EQ(v, -5);
  kvgss_OID_desc_struct oid{};
  ASSERT_EQ(der_get_field(root, 2, kDerOid, &oid), kMinorOk);
  EXPECT_EQ(Hex(oid), "2B 06");
  std::free(oid.elements);
  char* text = nullptr;
  int type = kDerText;
  EXPECT_EQ(der_read_item(root, 1, &type, &text), kDerBadDecodeType);  // an OID is not text
  EXPECT_EQ(type, 5);
  der_tree_free(&root);

  int t = 0;
  int32_t u = 0;
  der_type_for_tag(22, &t);
  EXPECT_EQ(t, 6);
  der_tag_for_type(5, &u);
  EXPECT_EQ(u, 6);
}

}  // namespace
}  // namespace kvgss
