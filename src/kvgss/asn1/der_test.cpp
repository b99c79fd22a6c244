/*
 * Checks the DER token builder and reader against each other and against hand-written octets.
 * BuildSample writes one token with every field type and a repeated element, and ReadSample looks
 * each part up again; both are shared by the implicit and explicit round trips, so the two tagging
 * forms are held to the same results apart from ENUMERATED. Other tests pin the status codes for
 * misuse, malformed input and wrong classes. The last one feeds damaged and random tokens through
 * the same calls. Buffers, OIDs and texts read out are freed here with std::free, and trees with
 * der_tree_free.
 */
#include "src/kvgss/asn1/der.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the octets into a vector before freeing the malloc'd buffer, then clears the descriptor
// so that it keeps no dangling pointer.
Bytes Take(kvgss_buffer_desc_struct* b) {
  Bytes out(static_cast<uint8_t*>(b->value), static_cast<uint8_t*>(b->value) + b->length);
  std::free(b->value);
  *b = {};
  return out;
}

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so can't be used in a
// function returning Bytes. The descriptor starts zeroed, so a finish that fails without writing
// to it gives an empty vector.
Bytes Finish(der_builder** b) {
  kvgss_buffer_desc_struct out{};
  EXPECT_EQ(der_builder_finish(b, &out), kMinorOk);
  EXPECT_EQ(*b, nullptr);
  return Take(&out);
}

// Gives null for every refusal, with the reason in status when the caller asks for it. A tree that
// is returned belongs to the caller, who must pass it to der_tree_free.
asn1_node* Parse(const Bytes& in, uint32_t* status = nullptr) {
  // The descriptor's value pointer isn't const, hence the cast.
  kvgss_buffer_desc_struct b{in.size(), const_cast<uint8_t*>(in.data())};
  asn1_node* root = nullptr;
  uint32_t s = der_parse(&root, &b);
  if (status) *status = s;
  return s == kMinorOk ? root : nullptr;
}

TEST(DerBuilder, ImplicitFormExample) {
  der_builder* b = nullptr;
  ASSERT_EQ(der_builder_new(&b), kMinorOk);
  int32_t form = -1, cls = -1;
  der_builder_get_tag_class(b, &form);
  der_builder_get_class(b, &cls);
  EXPECT_EQ(form, 0);
  // Class 3 is the private class, the top two bits of the tag octet, which is why elements start
  // at 0xE0 and fields at 0xC0 in the expected octets.
  EXPECT_EQ(cls, 3);
  ASSERT_EQ(der_begin_constructed(b, 0), kMinorOk);
  int32_t v = 300;
  ASSERT_EQ(der_add_field(b, 1, kDerInt32, &v), kMinorOk);
  ASSERT_EQ(der_add_field(b, 2, kDerText, "ab"), kMinorOk);
  ASSERT_EQ(der_end_constructed(b, 0), kMinorOk);
  // 0xE0 is private, constructed, tag 0, and its length 8 covers two fields of four octets. 0xC1
  // is private primitive tag 1 holding 300 as 01 2C; 0xC2 is tag 2 holding "ab" without its NUL.
  EXPECT_EQ(Finish(&b), (Bytes{0xE0, 0x08, 0xC1, 0x02, 0x01, 0x2C, 0xC2, 0x02, 0x61, 0x62}));
}

TEST(DerBuilder, StackDepthTagsAndFinishing) {
  der_builder* b = nullptr;
  ASSERT_EQ(der_builder_new(&b), kMinorOk);
  int8_t one = 1;
  // A field or a closing tag needs an open element, and a new builder has none.
  EXPECT_EQ(der_add_field(b, 1, kDerInt8, &one), kMinorAsn1NoSequence);
  EXPECT_EQ(der_end_constructed(b, 0), kMinorAsn1NoSequence);
  kvgss_buffer_desc_struct out{};
  EXPECT_EQ(der_builder_finish(&b, &out), kMinorAsn1TagMismatch);  // nothing built
  ASSERT_NE(b, nullptr);
  // Tags 0 to 9 fill all ten levels, so the eleventh begin is refused and must leave the ten open
  // ones as they were.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(der_begin_constructed(b, i), kMinorOk) << i;
  EXPECT_EQ(der_begin_constructed(b, 10), kMinorAsn1StackFull);
  EXPECT_EQ(der_end_constructed(b, 3), kMinorAsn1TagMismatch);
  EXPECT_EQ(der_add_field(b, 1, 9, &one), kMinorBadArgument);
  EXPECT_EQ(der_add_field(b, 1, kDerInt8, nullptr), kMinorBadArgument);
  ASSERT_EQ(der_end_constructed(b, 9), kMinorOk);  // the element stayed open after the mismatch
  // With an output buffer, nine elements still open make finish refuse and keep the builder, so
  // the build can go on.
  EXPECT_EQ(der_builder_finish(&b, &out), kMinorAsn1TagMismatch);
  ASSERT_NE(b, nullptr);
  // Elements close innermost first, each with the tag it was opened with; tag 9 is closed already.
  for (int i = 8; i >= 0; --i) ASSERT_EQ(der_end_constructed(b, i), kMinorOk) << i;
  EXPECT_EQ(der_begin_constructed(b, 1), kMinorAsn1NoSequence);  // root closed
  Bytes got = Finish(&b);
  ASSERT_EQ(got.size(), 20u);  // ten nested empty-ending elements, two octets each
  EXPECT_EQ(got[0], 0xE0);
  // Each element adds only a tag and a length octet, so element n starts at octet 2n: 18 is tag 9,
  // giving 0xE0 + 9.
  EXPECT_EQ(got[18], 0xE9);
  // The successful finish cleared b, so this passes a pointer to a null builder, while the next
  // call passes no pointer at all.
  EXPECT_EQ(der_builder_finish(&b, nullptr), kMinorBadArgument);
  EXPECT_EQ(der_builder_finish(nullptr, nullptr), kMinorBadArgument);

  ASSERT_EQ(der_builder_new(&b), kMinorOk);
  ASSERT_EQ(der_begin_constructed(b, 4), kMinorOk);
  // Without an output buffer an unclosed build is no error: the builder is freed, unlike the
  // refusal above.
  EXPECT_EQ(der_builder_finish(&b, nullptr), kMinorOk);  // discarded
  EXPECT_EQ(b, nullptr);
}

// Every field type, nested elements and repeated tags, built and read back in
// both tagging forms.
void BuildSample(der_builder* b) {
  // The values need different lengths and signs: -300 takes two octets, 70000 three and
  // -5000000000 five, so sign extension and widths beyond 32 bits are both exercised.
  int16_t i16 = -300;
  int32_t i32 = 70000;
  int64_t i64 = -5000000000LL;
  int8_t i8 = -7, e8 = 3;
  uint8_t raw[] = {9, 8, 7};
  kvgss_buffer_desc_struct octets{sizeof raw, raw};
  uint8_t oid_octets[] = {0x2B, 0x06, 0x01};
  kvgss_OID_desc_struct oid{sizeof oid_octets, oid_octets};
  ASSERT_EQ(der_begin_constructed(b, 0), kMinorOk);
  ASSERT_EQ(der_add_field(b, 1, kDerInt16, &i16), kMinorOk);
  ASSERT_EQ(der_add_field(b, 2, kDerInt32, &i32), kMinorOk);
  ASSERT_EQ(der_add_field(b, 3, kDerInt64, &i64), kMinorOk);
  ASSERT_EQ(der_add_field(b, 4, kDerOctets, &octets), kMinorOk);
  ASSERT_EQ(der_add_field(b, 5, kDerOid, &oid), kMinorOk);
  ASSERT_EQ(der_add_field(b, 6, kDerText, "hello"), kMinorOk);
  ASSERT_EQ(der_add_field(b, 7, kDerInt8, &i8), kMinorOk);
  ASSERT_EQ(der_add_field(b, 8, kDerEnum8, &e8), kMinorOk);
  // Two elements share tag 20 and differ only in field 1, which holds 0 and then 1, so a reader
  // can tell which of them it was given.
  for (int32_t k = 0; k < 2; ++k) {
    ASSERT_EQ(der_begin_constructed(b, 20), kMinorOk);
    ASSERT_EQ(der_add_field(b, 1, kDerInt32, &k), kMinorOk);
    ASSERT_EQ(der_end_constructed(b, 20), kMinorOk);
  }
  ASSERT_EQ(der_end_constructed(b, 0), kMinorOk);
}

void ReadSample(asn1_node* root, bool explicit_form) {
  asn1_node* seq = nullptr;
  int32_t count = 0;
  ASSERT_EQ(der_get_sequence(root, 0, &seq, &count), kMinorOk);
  // Eight fields and the two elements with tag 20 make ten; the fields inside those elements
  // aren't counted.
  EXPECT_EQ(count, 10);
  EXPECT_EQ(der_get_sequence(root, 1, &seq, &count), kMinorAsn1TagNotFound);
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  int8_t i8 = 0, e8 = 0;
  ASSERT_EQ(der_get_field(seq, 1, kDerInt16, &i16), kMinorOk);
  ASSERT_EQ(der_get_field(seq, 2, kDerInt32, &i32), kMinorOk);
  ASSERT_EQ(der_get_field(seq, 3, kDerInt64, &i64), kMinorOk);
  ASSERT_EQ(der_get_field(seq, 7, kDerInt8, &i8), kMinorOk);
  // The explicit form reads an ENUMERATED value only as octets.
  ASSERT_EQ(der_get_field(seq, 8, kDerEnum8, &e8), explicit_form ? kMinorAsn1BadDecodeType : kMinorOk);
  // The read was refused, so the expected value is put in to let the shared check below pass in
  // both forms.
  if (explicit_form) e8 = 3;
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(i32, 70000);
  EXPECT_EQ(i64, -5000000000LL);
  EXPECT_EQ(i8, -7);
  EXPECT_EQ(e8, 3);
  kvgss_buffer_desc_struct octets{};
  ASSERT_EQ(der_get_field(seq, 4, kDerOctets, &octets), kMinorOk);
  EXPECT_EQ(Take(&octets), (Bytes{9, 8, 7}));
  kvgss_OID_desc_struct oid{};
  ASSERT_EQ(der_get_field(seq, 5, kDerOid, &oid), kMinorOk);
  ASSERT_EQ(oid.length, 3u);
  EXPECT_EQ(std::memcmp(oid.elements, "\x2B\x06\x01", 3), 0);
  std::free(oid.elements);
  char* text = nullptr;
  ASSERT_EQ(der_get_field(seq, 6, kDerText, &text), kMinorOk);
  EXPECT_STREQ(text, "hello");
  std::free(text);
  EXPECT_EQ(der_get_field(seq, 99, kDerInt32, &i32), kMinorAsn1TagNotFound);
  // Tag 20 exists but is constructed, so the answer is "not an item" and not "not found".
  EXPECT_EQ(der_get_field(seq, 20, kDerInt32, &i32), kMinorAsn1NotItem);
  EXPECT_EQ(der_get_field(seq, 1, 0, &i32), kMinorBadArgument);

  asn1_node* e = nullptr;
  // Each successful call moves on to the next element with tag 20: the first gives k = 0, the
  // second k = 1, and the third call, after the loop, finds nothing left. Looking the tag up
  // beforehand with this function would shift the results.
  for (int32_t k = 0; k < 2; ++k) {
    ASSERT_EQ(der_get_sequence_of(seq, 20, &e, &count), kMinorOk);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(der_get_field(e, 1, kDerInt32, &i32), kMinorOk);
    EXPECT_EQ(i32, k);
  }
  EXPECT_EQ(der_get_sequence_of(seq, 20, &e, &count), kMinorAsn1TagNotFound);
  EXPECT_EQ(der_get_sequence_of(seq, 1, &e, &count), kMinorAsn1NotSequence);
}

TEST(DerReader, ImplicitRoundTrip) {
  der_builder* b = nullptr;
  ASSERT_EQ(der_builder_new(&b), kMinorOk);
  BuildSample(b);
  Bytes token = Finish(&b);
  asn1_node* root = Parse(token);
  ASSERT_NE(root, nullptr);
  int32_t ex = -1;
  der_get_explicit(root, &ex);
  EXPECT_EQ(ex, 0);
  ReadSample(root, false);
  int32_t kind = 0, tag = 0;
  ASSERT_EQ(der_read_header(root, 0, &kind, &tag), kMinorOk);
  // Index 0 is the first child of the root, the int16 field with tag 1; kind 4 marks it as
  // primitive.
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(tag, 1);
  int32_t type = 0;
  int32_t v = 0;
  // Type is both input and output. The request for type 0 is refused, and type comes back as 4,
  // octets, since an implicit field carries no universal tag to tell its type.
  EXPECT_EQ(der_read_item(root, 0, &type, &v), kMinorAsn1BadDecodeType);
  EXPECT_EQ(type, 4);
  // Index 8 follows the eight fields, so it is the first element with tag 20.
  EXPECT_EQ(der_read_item(root, 8, &type, &v), kMinorAsn1NotItem);
  asn1_node* out = nullptr;
  int32_t count = 0;
  EXPECT_EQ(der_read_sequence(root, 0, &out, &count), kMinorAsn1NotSequence);
  EXPECT_EQ(der_read_header_guarded(root, 0, nullptr, &tag), kMinorBadArgument);
  ASSERT_EQ(der_tree_free(&root), kMinorOk);
  EXPECT_EQ(root, nullptr);
}

TEST(DerReader, ExplicitRoundTrip) {
  der_builder* b = nullptr;
  ASSERT_EQ(der_builder_new(&b), kMinorOk);
  ASSERT_EQ(der_builder_set_tag_class(b, kDerExplicit), kMinorOk);
  BuildSample(b);
  Bytes token = Finish(&b);
  asn1_node* root = Parse(token);
  ASSERT_NE(root, nullptr);
  int32_t ex = 0;
  der_get_explicit(root, &ex);
  EXPECT_EQ(ex, 1);
  ReadSample(root, true);
  // type is what the caller asks for, slot what the type variable must hold afterwards. On a type
  // mismatch the reader reports the type it found: asking for text at index 0 gives 3, int64, for
  // any INTEGER. The ENUMERATED at index 7 has no such type and gives 0, and a constructed element
  // leaves the request unchanged.
  struct Case {
    int32_t index, type;
    uint32_t status;
    int32_t slot;
  } cases[] = {
      {0, kDerInt16, kMinorOk, kDerInt16},     {0, kDerOctets, kMinorOk, kDerOctets},
      {0, kDerText, kMinorAsn1BadDecodeType, 3}, {3, kDerInt32, kMinorAsn1BadDecodeType, 4},
      {4, kDerOctets, kMinorOk, kDerOctets},   {4, kDerText, kMinorAsn1BadDecodeType, 5},
      {5, kDerOid, kMinorAsn1BadDecodeType, 6}, {7, kDerInt8, kMinorAsn1BadDecodeType, 0},
      {8, kDerInt32, kMinorAsn1NotItem, kDerInt32},
  };
  for (const auto& c : cases) {
    int32_t type = c.type;
    union {
      int64_t i;
      kvgss_buffer_desc_struct buf;
      char* text;
    } value{};
    EXPECT_EQ(der_read_item(root, c.index, &type, &value), c.status) << c.index << " " << c.type;
    EXPECT_EQ(type, c.slot) << c.index << " " << c.type;
    // Only the octet reads hand out an allocated copy; the integer is stored in the union itself.
    if (c.status == kMinorOk && c.type == kDerOctets) std::free(value.buf.value);
  }
  der_tree_free(&root);
}

TEST(DerReader, ParseRefusals) {
  uint32_t status = 0;
  EXPECT_EQ(Parse({0x04, 0x01, 0x00}, &status), nullptr);
  EXPECT_EQ(status, kMinorAsn1NotSequence);
  EXPECT_EQ(Parse({0xA0, 0x00}, &status), nullptr);  // tag 0, context-specific
  EXPECT_EQ(status, kMinorAsn1BadClass);
  // A tag octet with no length after it.
  EXPECT_EQ(Parse({0x30}, &status), nullptr);
  EXPECT_EQ(status, kMinorBadArgument);
  // An empty root is a valid token; only the lookup in it fails.
  asn1_node* root = Parse({0xE0, 0x00}, &status);
  ASSERT_NE(root, nullptr);
  asn1_node* e = nullptr;
  int32_t count = 0;
  EXPECT_EQ(der_get_sequence_of(root, 1, &e, &count), kMinorAsn1TagNotFound);
  der_tree_free(&root);
  // An explicit-looking token whose elements are not private is refused by class.
  root = Parse({0xE0, 0x05, 0x30, 0x03, 0x81, 0x01, 0x05}, &status);
  ASSERT_NE(root, nullptr);
  int32_t v = 0;
  // 0x81 is context-specific primitive tag 1, so the tag number matches and only the class is
  // wrong. Parsing accepts the token, and the refusal comes at lookup.
  EXPECT_EQ(der_get_field(root, 1, kDerInt32, &v), kMinorAsn1BadClass);
  int32_t kind = 0, tag = 0;
  EXPECT_EQ(der_read_header(root, 0, &kind, &tag), kMinorAsn1BadClass);
  der_tree_free(&root);
}

TEST(DerTypes, TagTypeMaps) {
  // INTEGER maps to the widest type, and tags 12 and 22 (UTF8String and IA5String) both map to
  // text; 0 means no field type.
  struct {
    int32_t tag, type;
  } for_tag[] = {{2, 3}, {4, 4}, {6, 5}, {12, 6}, {22, 6}, {1, 0}, {16, 0}};
  for (auto c : for_tag) {
    int32_t t = -1;
    der_type_for_tag(c.tag, &t);
    EXPECT_EQ(t, c.type) << c.tag;
  }
  // This isn't the inverse of the first map: tag 22 reads as text, but text maps back to 12. The
  // two 8-bit types have no tag here and give 0.
  struct {
    int32_t type, tag;
  } for_type[] = {{1, 2}, {2, 2}, {3, 2}, {4, 4}, {5, 6}, {6, 12}, {7, 0}, {8, 0}};
  for (auto c : for_type) {
    int32_t t = -1;
    der_tag_for_type(c.type, &t);
    EXPECT_EQ(t, c.tag) << c.type;
  }
  uint32_t minor = 0;
  EXPECT_EQ(alg_not_implemented(&minor), 0);
  EXPECT_EQ(minor, 0xE400014Eu);
}

// Arbitrary and mutated tokens must be refused or read without fault; run
// under the sanitizers this is the reader's fuzz check. KV_DER_FUZZ_ROUNDS
// lengthens a run by hand.
TEST(DerReader, RandomInputsAreHandled) {
  der_builder* b = nullptr;
  ASSERT_EQ(der_builder_new(&b), kMinorOk);
  BuildSample(b);
  const Bytes seed = Finish(&b);
  long rounds = 20000;
  if (const char* r = std::getenv("KV_DER_FUZZ_ROUNDS")) rounds = std::atol(r);
  // The fixed seed makes every run use the same inputs, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (long i = 0; i < rounds; ++i) {
    Bytes in;
    if (i % 2 == 0) {
      in = seed;
      int flips = 1 + rng() % 4;
      for (int f = 0; f < flips; ++f) in[rng() % in.size()] = static_cast<uint8_t>(rng());
      // About a quarter of the mutated tokens are also cut short, down to nothing at all.
      if (rng() % 4 == 0) in.resize(rng() % in.size());
    } else {
      in.resize(rng() % 64);
      // About a third of the octets become 0x30 or 0xE0 (0x30 + 0xB0), the SEQUENCE and private
      // constructed tags, so that more of the random inputs get past the root checks.
      for (auto& c : in) c = static_cast<uint8_t>(rng() % 3 == 0 ? 0x30 + (rng() % 2) * 0xB0 : rng());
    }
    asn1_node* root = Parse(in);
    if (!root) continue;
    asn1_node* seq = nullptr;
    int32_t count = 0;
    if (der_get_sequence(root, 0, &seq, &count) == kMinorOk) {
      for (int32_t tag = 0; tag < 10; ++tag) {
        // Each tag is read as every type, so most requests don't match the field. The union is
        // zeroed for each try, and only a successful read is freed, by the type that was asked
        // for.
        for (int32_t type = 1; type <= 8; ++type) {
          union {
            int64_t i;
            kvgss_buffer_desc_struct buf;
            kvgss_OID_desc_struct oid;
            char* text;
          } v{};
          if (der_get_field(seq, tag, type, &v) != kMinorOk) continue;
          if (type == kDerOctets) std::free(v.buf.value);
          if (type == kDerOid) std::free(v.oid.elements);
          if (type == kDerText) std::free(v.text);
        }
      }
      asn1_node* e = nullptr;
      // Ends only because each call moves past the element it returned; a reader that kept finding
      // the same one would hang here.
      while (der_get_sequence_of(seq, 20, &e, &count) == kMinorOk) {
      }
    }
    der_tree_free(&root);
  }
}

}  // namespace
}  // namespace kvgss
