/*
 * Checks the field codec against byte strings written in hexadecimal. Writers fill an oversized
 * buffer, whose used part is compared with the expected bytes and with the size predicted
 * beforehand; readers get valid, damaged and cut-off input and must report the right status. The
 * position is watched throughout, since callers chain fields by it.
 */
#include "src/kvgss/protect/der_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of digits into a byte; an odd last digit would be dropped without notice.
Bytes Hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The view points into the vector and does not own it, so it must be taken again whenever another
// vector is to be used.
kvgss_buffer_desc_struct View(Bytes& b) { return {b.size(), b.data()}; }

TEST(DerFieldsTest, WritesIntegersHeadersAndTags) {
  // `value` depends on the kind: the integer itself, the content length a header announces, or the
  // number of content bytes.
  struct Case {
    const char* what;
    int kind;  // 0 integer, 1 constructed header, 2 octets of `length` bytes 0xAB
    int64_t value;
    uint32_t tag;
    const char* expected;
  } cases[] = {
      {"128 tag 4", 0, 128, 4, "c4020080"},
      {"-1 tag 0", 0, -1, 0, "c001ff"},
      {"0", 0, 0, 0, "c00100"},
      {"127", 0, 127, 1, "c1017f"},
      {"-128", 0, -128, 1, "c10180"},
      {"-129", 0, -129, 1, "c102ff7f"},
      {"int64 max", 0, INT64_MAX, 5, "c5087fffffffffffffff"},
      {"int64 min", 0, INT64_MIN, 5, "c5088000000000000000"},
      {"constructed 300", 1, 300, 1, "e182012c"},
      {"tag 31", 2, 0, 31, "df1f00"},
      {"tag 200", 2, 1, 200, "df814801ab"},
      {"octets 130", 2, 130, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler differs from the expected bytes, so a byte left unwritten inside the compared
    // range shows up.
    Bytes out(400, 0xEE);
    kvgss_buffer_desc_struct o = View(out);
    uint64_t pos = 0;
    if (c.kind == 0) {
      ASSERT_EQ(der_put_integer(c.value, c.tag, 0, kDerPrivate, &pos, &o), kMinorOk);
      uint64_t size = 0;
      ASSERT_EQ(der_integer_size(c.value, c.tag, 0, &size), kMinorOk);
      // The predicted size must equal the distance the position moved, because parents are sized
      // from these predictions.
      EXPECT_EQ(size, pos);
    } else if (c.kind == 1) {
      // Writes just the four header bytes; the 300 content bytes are announced but not needed in
      // the buffer.
      ASSERT_EQ(der_put_constructed(static_cast<uint64_t>(c.value), c.tag, 0, kDerPrivate, &pos, &o), kMinorOk);
    } else {
      Bytes data(static_cast<size_t>(c.value), 0xAB);
      kvgss_buffer_desc_struct d = View(data);
      ASSERT_EQ(der_put_octets(&d, c.tag, 0, kDerPrivate, &pos, &o), kMinorOk);
      uint64_t size = 0;
      ASSERT_EQ(der_octets_size(&d, c.tag, 0, &size), kMinorOk);
      EXPECT_EQ(size, pos);
      // Too long to spell out in the table, so only the header is compared: 130 needs the long
      // form 81 82, and 1 + 2 + 130 gives 133.
      if (c.value == 130) {
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Hex("c28182"));
        EXPECT_EQ(pos, 133u);
        continue;
      }
    }
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(pos)), Hex(c.expected));
  }
  uint64_t size = 0;
  Bytes two00(200);
  kvgss_buffer_desc_struct d = View(two00);
  EXPECT_EQ(der_integer_size(0, 0, 0, &size), kMinorOk);
  // Identifier, length and one content byte: even 0 takes a content byte.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(der_octets_size(&d, 2, 0, &size), kMinorOk);
  // 200 is past the short form, so the header takes 3 bytes.
  EXPECT_EQ(size, 203u);
  EXPECT_EQ(der_octets_size(&d, 2, 1, &size), kMinorBadArgument);
}

TEST(DerFieldsTest, WritingRefusesBadArgumentsAndShortBuffers) {
  // One byte short of what 128 with tag 4 needs (C4 02 00 80), so the call that is valid in every
  // other way fails for room alone.
  Bytes out(3);
  kvgss_buffer_desc_struct o = View(out);
  uint64_t pos = 0;
  EXPECT_EQ(der_put_integer(128, 4, 0, 4, &pos, &o), kMinorBadArgument);   // class beyond 3
  EXPECT_EQ(der_put_integer(128, 4, 1, 3, &pos, &o), kMinorBadArgument);   // flag must be 0
  EXPECT_EQ(der_put_integer(128, 4, 0, 3, nullptr, &o), kMinorBadArgument);
  EXPECT_EQ(der_put_integer(128, 4, 0, 3, &pos, &o), kMinorBadArgument);   // needs 4 bytes
  // None of the refused calls may have moved the position.
  EXPECT_EQ(pos, 0u);
  kvgss_buffer_desc_struct empty{0, out.data()};
  EXPECT_EQ(der_put_header(1, 0, 0, 3, &pos, &empty), kMinorBadArgument);
}

TEST(DerFieldsTest, ReadsIntegers) {
  // The first two rows carry redundant sign bytes, which reading accepts: 00 00 00 80 is 128 and
  // FF FF 80 is -128. The nine-byte rows fail because more than 64 bits of value remain after such
  // bytes are skipped, or because a positive value would reach the sign bit.
  struct Case {
    const char* bytes;
    uint32_t tag;
    uint32_t status;
    int64_t value;
  } cases[] = {
      {"c40400000080", 4, kMinorOk, 128},
      {"c003ffff80", 0, kMinorOk, -128},
      {"c00100", 0, kMinorOk, 0},
      {"c001ff", 0, kMinorOk, -1},
      {"c5087fffffffffffffff", 5, kMinorOk, INT64_MAX},
      {"c5088000000000000000", 5, kMinorOk, INT64_MIN},
      {"c009010203040506070809", 0, kDerBadEncoding, 0},      // nine significant bytes
      {"c009008000000000000000", 0, kDerBadEncoding, 0},      // positive beyond int64
      {"c000", 0, kDerBadEncoding, 0},                        // no content byte
      {"e00100", 0, kDerBadEncoding, 0},                      // constructed
      {"c10100", 0, kDerBadEncoding, 0},                      // other tag
      {"c00201", 0, kDerBadLength, 0},                        // content past the end
      {"c0", 0, kDerBadLength, 0},                            // one byte only
      {"c08900000000000000000101", 0, kDerBadEncoding, 0},    // nine length octets
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes in = Hex(c.bytes);
    kvgss_buffer_desc_struct b = View(in);
    uint64_t pos = 0;
    // Neither -1 nor 42 is an expected result, so a successful read that failed to store its
    // outputs would be noticed.
    int cls = -1;
    int64_t v = 42;
    ASSERT_EQ(der_get_integer(&b, c.tag, &pos, &cls, &v), c.status);
    if (c.status == kMinorOk) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(cls, kDerPrivate);
      EXPECT_EQ(pos, in.size());
    } else {
      // A failed read leaves the position at the start, so the caller can try the same element
      // again.
      EXPECT_EQ(pos, 0u);
    }
  }
}

TEST(DerFieldsTest, ReadsOctetsAndHeaders) {
  // The header announces five content bytes but three follow.
  Bytes five = Hex("c205010203");
  kvgss_buffer_desc_struct b = View(five);
  kvgss_buffer_desc_struct got{};
  uint64_t pos = 0;
  int cls = 0;
  EXPECT_EQ(der_get_octets(&b, 2, &pos, &cls, &got), kDerBadLength);
  Bytes longer = Hex("c2050102030405ff");
  b = View(longer);
  // Asking for the wrong tag must leave the position alone, since the next call reads the same
  // element from it.
  EXPECT_EQ(der_get_octets(&b, 3, &pos, &cls, &got), kDerBadEncoding);
  ASSERT_EQ(der_get_octets(&b, 2, &pos, &cls, &got), kMinorOk);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(got.value), static_cast<uint8_t*>(got.value) + got.length), Hex("0102030405"));
  // Two header and five content bytes; the trailing ff is not touched.
  EXPECT_EQ(pos, 7u);
  std::free(got.value);

  // Tag and length are compared only for rows that succeed. A cut inside the tag is an encoding
  // error, while a complete tag with no length byte after it is a length error.
  struct Case {
    const char* bytes;
    uint32_t status;
    uint32_t tag;
    uint64_t length;
  } headers[] = {
      {"df814800", kMinorOk, 200, 0},
      {"df8148", kDerBadLength, 0, 0},         // no length byte after the tag
      {"df81", kDerBadEncoding, 0, 0},         // cut inside the tag
      {"dfffffffff0f00", kDerBadEncoding, 0, 0},  // tag beyond 32 bits
      {"e182012c", kDerBadLength, 1, 300},     // content beyond the buffer
      {"e180", kDerBadEncoding, 0, 0},         // indefinite length
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.bytes);
    Bytes in = Hex(h.bytes);
    kvgss_buffer_desc_struct hb = View(in);
    uint64_t p = 0, len = 0;
    int c = 0, constructed = 0;
    uint32_t tag = 0;
    ASSERT_EQ(der_get_header(&hb, &p, &len, &c, &constructed, &tag), h.status);
    if (h.status == kMinorOk) {
      EXPECT_EQ(tag, h.tag);
      EXPECT_EQ(len, h.length);
    }
  }
}

TEST(DerFieldsTest, StepsOverChildren) {
  // E0 { C0 02 aa bb, E1 { C0 01 01 }, C3 00 }
  Bytes in = Hex("e00bc002aabbe103c00101c300");
  kvgss_buffer_desc_struct b = View(in);
  // Starts behind the parent's two header bytes, whose 0B announces 11 content bytes. The children
  // take 4 + 5 + 2 = 11, and the next call reports the end.
  uint64_t cursor = 2, consumed = 0;
  std::vector<uint32_t> tags;
  for (;;) {
    uint32_t tag = 0;
    int present = 0;
    ASSERT_EQ(der_next_element(&b, &cursor, 11, &tag, &consumed, &present), kMinorOk);
    if (!present) break;
    tags.push_back(tag);
  }
  EXPECT_EQ(tags, (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_EQ(consumed, 11u);
  // A child that reaches past its parent's end, and a lone trailing byte.
  uint64_t c2 = 2, k2 = 0;
  uint32_t tag = 0;
  int present = 0;
  // The first child takes 4 bytes and the parent is said to hold 3; the buffer itself is long
  // enough, so only the parent's limit can refuse it.
  EXPECT_EQ(der_next_element(&b, &c2, 3, &tag, &k2, &present), kDerBadLength);
  Bytes one = Hex("e001c0");
  kvgss_buffer_desc_struct ob = View(one);
  uint64_t c3 = 2, k3 = 0;
  // One byte is left in both parent and buffer, too few for an identifier and a length.
  EXPECT_EQ(der_next_element(&ob, &c3, 1, &tag, &k3, &present), kDerBadLength);
}

}  // namespace
}  // namespace kvgss
