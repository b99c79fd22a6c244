#include <gtest/gtest.h>

#include "src/kvgss/asn1/asn1.h"
#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

using testing::Bytes;
using testing::Hex;

std::string Encode(asn1_node* n) {
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  EXPECT_EQ(asn1_encode(&minor, n, &out), kGssComplete);
  std::string s = Hex(out);
  gssp_release_buffer(nullptr, &out);
  return s;
}

TEST(Asn1Test, IntegersEncodeMinimallyAndReadBack) {
  struct Case {
    int64_t v;
    const char* content;
  } cases[] = {{0, "00"},    {127, "7F"},    {128, "00 80"},  {256, "01 00"}, {2048, "08 00"},
               {-1, "FF"},   {-128, "80"},   {-129, "FF 7F"}, {INT64_MAX, "7F FF FF FF FF FF FF FF"},
               {INT64_MIN, "80 00 00 00 00 00 00 00"}};
  for (const auto& c : cases) {
    asn1_node* n = nullptr;
    ASSERT_EQ(asn1_new_integer(nullptr, 0, 2, c.v, &n), kGssComplete);
    EXPECT_EQ(Hex(n->content), c.content) << c.v;
    int64_t back = 0;
    ASSERT_EQ(asn1_get_integer(nullptr, n, &back), kGssComplete);
    EXPECT_EQ(back, c.v);
    asn1_free(nullptr, n);
  }
  struct Read {
    const char* content;
    bool ok;
    int64_t want;
  } reads[] = {{"00 FF", true, 255},       {"FF 7F", true, -129},  {"FF FF FF 80", true, -128},
               {"00 00 00 01", true, 1},   {"01 02 03 04 05 06 07 08 09", false, 0},
               {"00 01 02 03 04 05 06 07 08", true, 0x0102030405060708}};
  for (const auto& r : reads) {
    auto bytes = Bytes(r.content);
    kvgss_buffer_desc_struct c{bytes.size(), bytes.data()};
    asn1_node* n = nullptr;
    asn1_new_primitive(nullptr, 0, 2, &c, &n);
    int64_t v = 0;
    uint32_t minor = 0;
    EXPECT_EQ(asn1_get_integer(&minor, n, &v) == kGssComplete, r.ok) << r.content;
    if (r.ok) {
      EXPECT_EQ(v, r.want) << r.content;
    } else {
      EXPECT_EQ(minor, kMinorBadArgument);
    }
    asn1_free(nullptr, n);
  }
}

TEST(Asn1Test, HeadersTagsAndLengths) {
  asn1_node* n = nullptr;
  std::vector<uint8_t> content(200, 0xAB);
  kvgss_buffer_desc_struct c{content.size(), content.data()};
  ASSERT_EQ(asn1_new_primitive(nullptr, 3, 200, &c, &n), kGssComplete);
  EXPECT_EQ(Encode(n).substr(0, 17), "DF 81 48 81 C8 AB");
  asn1_free(nullptr, n);
  std::vector<uint8_t> big(300, 1);
  kvgss_buffer_desc_struct b{big.size(), big.data()};
  asn1_new_primitive(nullptr, 0, 4, &b, &n);
  EXPECT_EQ(Encode(n).substr(0, 14), "04 82 01 2C 01");
  asn1_free(nullptr, n);

  asn1_node* bools = nullptr;
  asn1_new_constructed(nullptr, 0, 16, &bools);
  asn1_add_boolean(nullptr, 2, 1, 7, bools);
  asn1_add_boolean(nullptr, 2, 2, 0, bools);
  EXPECT_EQ(Encode(bools), "30 06 81 01 FF 82 01 00");
  asn1_free(nullptr, bools);
}

TEST(Asn1Test, TreesRoundTripAndKeepTheirEncoding) {
  asn1_node* root = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(asn1_new_constructed(&minor, 3, 0, &root), kGssComplete);
  asn1_node* inner = nullptr;
  asn1_new_constructed(&minor, 3, 5, &inner);
  // An empty constructed node that was encoded and then gains a child is
  // encoded with its new length.
  EXPECT_EQ(Encode(inner), "E5 00");
  char text[] = "ab";
  kvgss_buffer_desc_struct t{2, text};
  ASSERT_EQ(asn1_add_primitive(&minor, 3, 1, &t, inner), kGssComplete);
  EXPECT_EQ(Encode(inner), "E5 04 C1 02 61 62");
  ASSERT_EQ(asn1_add_child(&minor, inner, root), kGssComplete);
  EXPECT_EQ(asn1_free(&minor, inner), kGssFailure);  // belongs to a parent
  asn1_node* num = nullptr;
  asn1_new_integer(&minor, 3, 2, 300, &num);
  asn1_add_child(&minor, num, root);
  const std::string first = Encode(root);
  EXPECT_EQ(first, "E0 0A E5 04 C1 02 61 62 C2 02 01 2C");
  EXPECT_EQ(Encode(root), first);
  // Encoded with children: no more children.
  asn1_node* late = nullptr;
  asn1_new_boolean(&minor, 0, 1, 1, &late);
  EXPECT_EQ(asn1_add_child(&minor, late, root), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  asn1_free(nullptr, late);

  auto bytes = Bytes(first);
  kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
  asn1_node* back = nullptr;
  ASSERT_EQ(asn1_decode(&minor, &in, &back), kGssComplete);
  EXPECT_EQ(Encode(back), first);
  uint32_t count = 0, cls = 9, tag = 9, constructed = 9;
  asn1_child_count(nullptr, back, &count);
  EXPECT_EQ(count, 2u);
  asn1_node* child = nullptr;
  ASSERT_EQ(asn1_child(nullptr, back, 0, &child), kGssComplete);
  asn1_get_tag(nullptr, child, &cls, &tag, &constructed);
  EXPECT_EQ((std::vector<uint32_t>{cls, tag, constructed}), (std::vector<uint32_t>{3, 5, 1}));
  EXPECT_EQ(asn1_child(&minor, back, 2, &child), kGssFailure);
  asn1_free(nullptr, back);
  ASSERT_EQ(asn1_free(&minor, root), kGssComplete);
}

TEST(Asn1Test, DecodeRefusals) {
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {"30 00", true},
      {"30", false},
      {"04 05", false},
      {"04 03 01 02", false},            // content runs past the input
      {"04 80 01 AA", true},             // a bare 0x80 takes the next octet as the length
      {"04 89 00 00 00 00 00 00 00 00 01 AA", false},  // nine length octets
      {"04 81 01 AA 00 00", true},       // octets after the element are ignored
      {"1F 81", false},                  // tag never ends
      {"1F 90 80 80 80 80 01 00", false},  // tag above 32 bits
      {"30 03 04 05 00", false},         // a child that runs past its parent
      {"01 01 7F", true},
  };
  for (const auto& c : cases) {
    auto bytes = Bytes(c.in);
    kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
    asn1_node* n = nullptr;
    uint32_t minor = 0;
    EXPECT_EQ(asn1_decode(&minor, &in, &n) == kGssComplete, c.ok) << c.in;
    if (n) asn1_free(nullptr, n);
  }
  auto bytes = Bytes("30 00");
  kvgss_buffer_desc_struct in{bytes.size(), bytes.data()};
  asn1_node* n = nullptr;
  ASSERT_EQ(asn1_decode(nullptr, &in, &n), kGssComplete);
  uint32_t cls, tag, constructed, count;
  asn1_get_tag(nullptr, n, &cls, &tag, &constructed);
  asn1_child_count(nullptr, n, &count);
  EXPECT_EQ((std::vector<uint32_t>{cls, tag, constructed, count}), (std::vector<uint32_t>{0, 16, 1, 0}));
  asn1_free(nullptr, n);

  // Nesting deeper than the limit is refused.
  std::vector<uint8_t> deep;
  for (int i = 0; i < kAsn1MaxDepth + 2; ++i) deep.insert(deep.begin(), {0x30, static_cast<uint8_t>(deep.size())});
  kvgss_buffer_desc_struct d{deep.size(), deep.data()};
  uint32_t minor = 0;
  EXPECT_EQ(asn1_decode(&minor, &d, &n), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
}

TEST(Asn1Test, BooleansAndArgumentChecks) {
  struct Case {
    const char* content;
    bool ok;
    int want;
  } cases[] = {{"00", true, 0}, {"FF", true, 1}, {"01", false, 0}, {"FF 00", false, 0}};
  for (const auto& c : cases) {
    auto bytes = Bytes(c.content);
    kvgss_buffer_desc_struct b{bytes.size(), bytes.data()};
    asn1_node* n = nullptr;
    asn1_new_primitive(nullptr, 0, 1, &b, &n);
    int v = -1;
    EXPECT_EQ(asn1_get_boolean(nullptr, n, &v) == kGssComplete, c.ok) << c.content;
    if (c.ok) {
      EXPECT_EQ(v, c.want);
    }
    asn1_free(nullptr, n);
  }
  asn1_node* n = nullptr;
  uint32_t minor = 0;
  EXPECT_EQ(asn1_new_constructed(&minor, 4, 1, &n), kGssFailure);
  EXPECT_EQ(asn1_new_primitive(&minor, 0, 1, nullptr, nullptr), kGssFailure);
  asn1_new_primitive(&minor, 0, 4, nullptr, &n);
  asn1_node* child = nullptr;
  asn1_new_boolean(&minor, 0, 1, 1, &child);
  EXPECT_EQ(asn1_add_child(&minor, child, n), kGssFailure);  // primitive parent
  asn1_free(nullptr, child);
  asn1_free(nullptr, n);
}

}  // namespace
}  // namespace kvgss
