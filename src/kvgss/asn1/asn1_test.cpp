/*
 * Checks the ASN.1 tree API by comparing octets written out by hand with what the encoder
 * produces, then reading octets back through the decoder and the typed getters. EncodeOf and
 * DecodeOf wrap the two directions with their status checks, and Take turns a returned buffer into
 * a vector while releasing it. Attached children are freed with their root, so the tests free
 * roots and unattached nodes. Order matters in the tree tests, because encoding a filled
 * constructed node closes it to further children.
 */
#include "src/kvgss/asn1/asn1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the octets out, then frees the storage, so it suits malloc'd buffers that the caller
// owns. Clearing the descriptor keeps a second use from freeing the pointer again.
Bytes Take(kvgss_buffer_desc_struct* b) {
  Bytes out(static_cast<uint8_t*>(b->value), static_cast<uint8_t*>(b->value) + b->length);
  std::free(b->value);
  b->value = nullptr;
  b->length = 0;
  return out;
}

Bytes EncodeOf(asn1_node* n) {
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  EXPECT_EQ(asn1_encode(&minor, n, &out), kGssComplete);
  EXPECT_EQ(minor, kMinorOk);
  return Take(&out);
}

// Decodes, expecting success; the caller frees.
asn1_node* DecodeOf(const Bytes& in, uint32_t* major = nullptr) {
  kvgss_buffer_desc_struct b{in.size(), const_cast<uint8_t*>(in.data())};
  asn1_node* n = nullptr;
  uint32_t minor = 0;
  uint32_t m = asn1_decode(&minor, &b, &n);
  if (major) *major = m;
  if (m != kGssComplete) {
    // A refusal must carry this minor code too, so a decode that fails for another reason shows up
    // even where a refusal was expected.
    EXPECT_EQ(minor, kMinorBadArgument);
    return nullptr;
  }
  return n;
}

TEST(Asn1Integer, MinimalOctetsAndReadBack) {
  // A leading octet stays when dropping it would flip the sign: 128 is 00 80 because 80 alone
  // reads as -128, and -129 is FF 7F because 7F alone reads as 127.
  struct Case {
    int64_t value;
    Bytes octets;
  } cases[] = {
      {0, {0x00}},           {127, {0x7F}},         {128, {0x00, 0x80}},
      {256, {0x01, 0x00}},   {2048, {0x08, 0x00}},  {-1, {0xFF}},
      {-128, {0x80}},        {-129, {0xFF, 0x7F}},  {300, {0x01, 0x2C}},
      {INT64_MAX, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {INT64_MIN, {0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    asn1_node* n = nullptr;
    ASSERT_EQ(asn1_new_integer(nullptr, 0, 2, c.value, &n), kGssComplete);
    Bytes want = {0x02, static_cast<uint8_t>(c.octets.size())};
    want.insert(want.end(), c.octets.begin(), c.octets.end());
    EXPECT_EQ(EncodeOf(n), want) << c.value;
    int64_t back = 0;
    EXPECT_EQ(asn1_get_integer(nullptr, n, &back), kGssComplete);
    EXPECT_EQ(back, c.value);
    asn1_free(nullptr, n);
  }
}

TEST(Asn1Integer, ReadingContents) {
  // Contents go in raw through asn1_new_primitive so that padded forms reach the reader. Padding
  // does not change the value: FF FF 80 is -128 and 00 00 00 01 is 1.
  struct Case {
    Bytes content;
    bool ok;
    int64_t value;
  } cases[] = {
      {{0x00, 0xFF}, true, 255},
      {{0xFF, 0x7F}, true, -129},
      {{0xFF, 0xFF, 0xFF}, true, -1},
      {{0x00, 0x00, 0x00, 0x01}, true, 1},
      {{0xFF, 0xFF, 0x80}, true, -128},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},  // nine significant octets
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    kvgss_buffer_desc_struct b{c.content.size(), const_cast<uint8_t*>(c.content.data())};
    asn1_node* n = nullptr;
    ASSERT_EQ(asn1_new_primitive(nullptr, 0, 2, &b, &n), kGssComplete);
    int64_t v = 0;
    uint32_t minor = 0;
    uint32_t major = asn1_get_integer(&minor, n, &v);
    EXPECT_EQ(major == kGssComplete, c.ok) << ::testing::PrintToString(c.content);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(minor, kMinorBadArgument);
    }
    asn1_free(nullptr, n);
  }
  asn1_node* seq = nullptr;
  ASSERT_EQ(asn1_new_constructed(nullptr, 0, 16, &seq), kGssComplete);
  int64_t v = 0;
  EXPECT_EQ(asn1_get_integer(nullptr, seq, &v), kGssFailure);
  asn1_free(nullptr, seq);
}

TEST(Asn1Boolean, EncodesAndReads) {
  asn1_node* t = nullptr;
  // A nonzero flag counts as true: 7 is encoded as FF and reads back as 1.
  ASSERT_EQ(asn1_new_boolean(nullptr, 0, 1, 7, &t), kGssComplete);
  EXPECT_EQ(EncodeOf(t), (Bytes{0x01, 0x01, 0xFF}));
  int v = 0;
  EXPECT_EQ(asn1_get_boolean(nullptr, t, &v), kGssComplete);
  EXPECT_EQ(v, 1);
  asn1_free(nullptr, t);

  // DER allows a BOOLEAN just one content octet, 00 or FF, so 01, two octets and empty content are
  // refused.
  for (const Bytes& bad : {Bytes{0x01}, Bytes{0x00, 0x00}, Bytes{}}) {
    kvgss_buffer_desc_struct b{bad.size(), const_cast<uint8_t*>(bad.data())};
    asn1_node* n = nullptr;
    ASSERT_EQ(asn1_new_primitive(nullptr, 0, 1, &b, &n), kGssComplete);
    uint32_t minor = 0;
    EXPECT_EQ(asn1_get_boolean(&minor, n, &v), kGssFailure);
    EXPECT_EQ(minor, kMinorBadArgument);
    asn1_free(nullptr, n);
  }
}

TEST(Asn1Encode, IdentifierAndLengthForms) {
  // The class sits in the top two bits and a tag up to 30 in the low five: class 2, tag 30 gives
  // 80 | 1E = 9E. From 31 on the low bits are 1F and the tag follows in groups of seven bits, so
  // 200 = 1 * 128 + 72 becomes 81 48. Lengths change form at 128: 127 is 7F, 128 is 81 80.
  struct Case {
    uint32_t cls, tag;
    size_t content;
    Bytes header;
  } cases[] = {
      {3, 200, 0, {0xDF, 0x81, 0x48, 0x00}},
      {0, 4, 200, {0x04, 0x81, 0xC8}},
      {0, 4, 300, {0x04, 0x82, 0x01, 0x2C}},
      {2, 30, 127, {0x9E, 0x7F}},
      {1, 31, 128, {0x5F, 0x1F, 0x81, 0x80}},
  };
  for (const auto& c : cases) {
    Bytes content(c.content, 0xAB);
    kvgss_buffer_desc_struct b{content.size(), content.data()};
    asn1_node* n = nullptr;
    ASSERT_EQ(asn1_new_primitive(nullptr, c.cls, c.tag, &b, &n), kGssComplete);
    Bytes got = EncodeOf(n);
    ASSERT_EQ(got.size(), c.header.size() + c.content);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + c.header.size()), c.header) << c.tag;
    // And the same octets parse back to the same element.
    asn1_node* back = DecodeOf(got);
    ASSERT_NE(back, nullptr);
    // The starting values match no case in the table, so an output left unwritten would be caught.
    uint32_t cls = 9, tag = 0, cons = 9;
    asn1_get_tag(nullptr, back, &cls, &tag, &cons);
    EXPECT_EQ(cls, c.cls);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(cons, 0u);
    EXPECT_EQ(back->content.length, c.content);
    asn1_free(nullptr, back);
    asn1_free(nullptr, n);
  }
}

TEST(Asn1Tree, BuildEncodeDecodeRoundTrip) {
  asn1_node* root = nullptr;
  ASSERT_EQ(asn1_new_constructed(nullptr, 0, 16, &root), kGssComplete);
  asn1_node* inner = nullptr;
  ASSERT_EQ(asn1_new_constructed(nullptr, 2, 1, &inner), kGssComplete);
  Bytes text = {'a', 'b', 'c'};
  kvgss_buffer_desc_struct b{text.size(), text.data()};
  ASSERT_EQ(asn1_add_primitive(nullptr, 0, 12, &b, inner), kGssComplete);
  ASSERT_EQ(asn1_add_boolean(nullptr, 0, 1, 0, inner), kGssComplete);
  ASSERT_EQ(asn1_add_child(nullptr, inner, root), kGssComplete);
  for (int i = 0; i < 25; ++i) {  // past two growth steps of the child array
    asn1_node* k = nullptr;
    ASSERT_EQ(asn1_new_integer(nullptr, 0, 2, i, &k), kGssComplete);
    ASSERT_EQ(asn1_add_child(nullptr, k, root), kGssComplete);
  }
  Bytes first = EncodeOf(root);
  EXPECT_EQ(EncodeOf(root), first);  // stable
  // The inner node holds 5 octets of text element and 3 of BOOLEAN, hence A1 08, and takes 10 with
  // its own header. Each integer takes 3, so the root's length is 10 + 75 = 85, still one
  // short-form octet.
  Bytes want = {0x30, 10 + 25 * 3, 0xA1, 0x08, 0x0C, 0x03, 'a', 'b', 'c', 0x01, 0x01, 0x00};
  for (int i = 0; i < 25; ++i) want.insert(want.end(), {0x02, 0x01, static_cast<uint8_t>(i)});
  EXPECT_EQ(first, want);

  asn1_node* back = DecodeOf(first);
  ASSERT_NE(back, nullptr);
  uint32_t count = 0;
  asn1_child_count(nullptr, back, &count);
  EXPECT_EQ(count, 26u);
  asn1_node* c0 = nullptr;
  ASSERT_EQ(asn1_child(nullptr, back, 0, &c0), kGssComplete);
  EXPECT_EQ(c0->cls, 2u);
  EXPECT_EQ(c0->child_count, 2u);
  EXPECT_EQ(asn1_child(nullptr, back, 26, &c0), kGssFailure);
  EXPECT_EQ(EncodeOf(back), first);
  asn1_free(nullptr, back);
  asn1_free(nullptr, root);
}

TEST(Asn1Tree, OwnershipAndEncodedNodesAreSealed) {
  asn1_node* root = nullptr;
  ASSERT_EQ(asn1_new_constructed(nullptr, 0, 16, &root), kGssComplete);
  asn1_node* a = nullptr;
  ASSERT_EQ(asn1_new_integer(nullptr, 0, 2, 5, &a), kGssComplete);
  ASSERT_EQ(asn1_add_child(nullptr, a, root), kGssComplete);
  uint32_t minor = 0;
  EXPECT_EQ(asn1_free(&minor, a), kGssFailure);  // belongs to root
  EXPECT_EQ(minor, kMinorBadArgument);
  EXPECT_EQ(asn1_add_child(&minor, a, root), kGssFailure);  // already a child
  // The result is discarded; the call is here for its side effect of caching the root's encoding,
  // after which the root takes no more children.
  EncodeOf(root);
  asn1_node* b = nullptr;
  ASSERT_EQ(asn1_new_integer(nullptr, 0, 2, 6, &b), kGssComplete);
  EXPECT_EQ(asn1_add_child(&minor, b, root), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  EXPECT_EQ(asn1_add_child(&minor, b, a), kGssFailure);  // primitive parent
  asn1_free(nullptr, b);
  EXPECT_EQ(asn1_free(&minor, root), kGssComplete);
  EXPECT_EQ(minor, kMinorOk);
  EXPECT_EQ(asn1_new_constructed(&minor, 4, 16, &root), kGssFailure);  // class above 3
  EXPECT_EQ(asn1_new_primitive(&minor, 0, 4, nullptr, nullptr), kGssFailure);
}

// Encoding a constructed node while it is empty does not close it. The add must make the next
// encoding build a new header, 30 03 instead of the earlier 30 00.
TEST(Asn1Tree, EmptyConstructedEncodedThenFilledGetsItsNewLength) {
  asn1_node* root = nullptr;
  ASSERT_EQ(asn1_new_constructed(nullptr, 0, 16, &root), kGssComplete);
  EXPECT_EQ(EncodeOf(root), (Bytes{0x30, 0x00}));
  ASSERT_EQ(asn1_add_boolean(nullptr, 0, 1, 1, root), kGssComplete);
  EXPECT_EQ(EncodeOf(root), (Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}));
  asn1_free(nullptr, root);
}

TEST(Asn1Decode, RefusalsAndQuirks) {
  // 04 80 01 09 reads one length octet, 01, and then the content 09. Eight length octets spelling
  // 1 are accepted, whereas nine are refused although they also spell 1. In the tag case five more
  // groups follow the 90, which puts its 10 hex at bit 35, that is 2^39. The huge length is 2^64 -
  // 1, which would wrap if added to a position.
  struct Case {
    const char* name;
    Bytes in;
    bool ok;
  } cases[] = {
      {"empty sequence", {0x30, 0x00}, true},
      {"one octet", {0x30}, false},
      {"length past end", {0x04, 0x05}, false},
      {"two octets with nonzero length", {0x04, 0x81}, false},
      {"content past end", {0x04, 0x03, 0x01, 0x02}, false},
      {"trailing octets ignored", {0x04, 0x01, 0x07, 0xEE, 0xEE}, true},
      {"0x80 takes one length octet", {0x04, 0x80, 0x01, 0x09}, true},
      {"long tag without length octet", {0x1F, 0x81}, false},
      {"nine length octets", {0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, false},
      {"eight length octets", {0x04, 0x88, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, true},
      {"huge length", {0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false},
      {"bad child", {0x30, 0x03, 0x04, 0x05, 0x00}, false},
      {"tag beyond 32 bits", {0x1F, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}, false},
  };
  for (const auto& c : cases) {
    uint32_t major = 0;
    asn1_node* n = DecodeOf(c.in, &major);
    EXPECT_EQ(major == kGssComplete, c.ok) << c.name;
    if (n) asn1_free(nullptr, n);
  }
  asn1_node* n = DecodeOf({0x30, 0x00});
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->constructed, 1u);
  EXPECT_EQ(n->tag, 16u);
  EXPECT_EQ(n->cls, 0u);
  EXPECT_EQ(n->child_count, 0u);
  asn1_free(nullptr, n);
  kvgss_buffer_desc_struct none{4, nullptr};
  uint32_t minor = 0;
  EXPECT_EQ(asn1_decode(&minor, &none, &n), kGssFailure);
}

// Wraps a NULL element in SEQUENCEs, each adding two octets. The single length octet works up to
// 63 wrappers, where the last body wrapped is 126 octets; one more would need the long form.
Bytes Nested(int depth) {
  Bytes b = {0x05, 0x00};
  for (int i = 0; i < depth; ++i) {
    Bytes outer = {0x30, static_cast<uint8_t>(b.size())};
    outer.insert(outer.end(), b.begin(), b.end());
    b = outer;
  }
  return b;
}

TEST(Asn1Decode, NestingIsBounded) {
  // With 32 wrappers the outermost is the root and the NULL sits 32 levels below it, exactly at
  // the limit.
  asn1_node* n = DecodeOf(Nested(kAsn1MaxDecodeDepth));
  ASSERT_NE(n, nullptr);
  asn1_free(nullptr, n);
  uint32_t major = 0;
  EXPECT_EQ(DecodeOf(Nested(kAsn1MaxDecodeDepth + 1), &major), nullptr);
  EXPECT_EQ(major, kGssFailure);
}

TEST(Asn1Accessors, FlagsAndContentCopies) {
  Bytes text = {1, 2, 3};
  kvgss_buffer_desc_struct b{text.size(), text.data()};
  asn1_node* n = nullptr;
  ASSERT_EQ(asn1_new_primitive(nullptr, 1, 9, &b, &n), kGssComplete);
  kvgss_buffer_desc_struct copy{};
  ASSERT_EQ(asn1_get_content(nullptr, n, &copy), kGssComplete);
  EXPECT_NE(copy.value, n->content.value);
  EXPECT_EQ(Take(&copy), text);
  int32_t v = 0;
  asn1_set_explicit(nullptr, n, 1);
  asn1_get_explicit(nullptr, n, &v);
  EXPECT_EQ(v, 1);
  asn1_set_consumed(nullptr, n, 1);
  asn1_get_consumed(nullptr, n, &v);
  EXPECT_EQ(v, 1);
  uint32_t cls = 0;
  asn1_get_class(nullptr, n, &cls);
  EXPECT_EQ(cls, 1u);
  EXPECT_EQ(asn1_get_tag(nullptr, n, nullptr, nullptr, nullptr), kGssComplete);
  asn1_node fake{};
  uint32_t minor = 0;
  EXPECT_EQ(asn1_get_class(&minor, &fake, &cls), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
  asn1_free(nullptr, n);
}

}  // namespace
}  // namespace kvgss
