/*
 * Checks the text conversions at several levels: whole buffers, code pages through iconv, the
 * cursor-based UTF steps, and the conversion of a name. The two table-driven tests write input and
 * expected output as hex text, which Bytes and Hex turn into memory and back. UTF-16 and UTF-32
 * rows are spelled low byte first, so they assume a little-endian host. The direct tests look at
 * what a table cannot show: where the cursors stop, and which output stays untouched.
 */
#include <gtest/gtest.h>

#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/text_convert.h"

namespace kvgss {
namespace {

using testing::Bytes;
using testing::Hex;

// A null want marks a row whose conversion must fail; want_minor is compared in both cases.
struct Case {
  uint32_t from, to;
  const char* in;
  uint32_t want_minor;
  const char* want;
};

// Worked row: F0 9F 98 80 is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits 0x3D give
// D83D and whose lower ten bits 0x200 give DE00, stored as 3D D8 00 DE.
TEST(TextConvertTest, WholeBufferConversions) {
  // The failing rows keep two faults apart. Input cut short, such as a lone C3 or a high surrogate
  // at the end, is insufficient. Input that no further byte could repair is illegal: C0 lies below
  // the first legal lead C2, ED A0 would encode a surrogate, and F4 90 would pass U+10FFFF.
  const Case cases[] = {
      {kFormUtf8, kFormUtf16, "C3 A9", kMinorOk, "E9 00"},
      {kFormUtf8, kFormUtf32, "C3 A9", kMinorOk, "E9 00 00 00"},
      {kFormUtf8, kFormUtf16, "F0 9F 98 80", kMinorOk, "3D D8 00 DE"},
      {kFormUtf8, kFormUtf32, "F0 9F 98 80", kMinorOk, "00 F6 01 00"},
      {kFormUtf16, kFormUtf8, "3D D8 00 DE 41 00", kMinorOk, "F0 9F 98 80 41"},
      {kFormUtf16, kFormUtf8, "FF FF", kMinorOk, "EF BF BF"},
      {kFormUtf16, kFormUtf32, "3D D8 00 DE", kMinorOk, "00 F6 01 00"},
      {kFormUtf32, kFormUtf16, "00 F6 01 00", kMinorOk, "3D D8 00 DE"},
      // Only characters above U+FFFF: the first guess is far too small.
      {kFormUtf32, kFormUtf8, "00 F6 01 00 01 F6 01 00 02 F6 01 00", kMinorOk, "F0 9F 98 80 F0 9F 98 81 F0 9F 98 82"},
      {kFormUtf8, kFormUtf8, "C3", kMinorOk, "C3"},  // same form: a copy
      {kFormUtf8, kFormUtf16, "C3", kMinorUtfInsufficient, nullptr},
      {kFormUtf8, kFormUtf16, "C0 80", kMinorUtfIllegal, nullptr},
      {kFormUtf8, kFormUtf16, "ED A0 80", kMinorUtfIllegal, nullptr},
      {kFormUtf8, kFormUtf32, "F4 90 80 80", kMinorUtfIllegal, nullptr},
      {kFormUtf16, kFormUtf8, "3D D8", kMinorUtfInsufficient, nullptr},
      {kFormUtf16, kFormUtf8, "00 DE 41 00", kMinorUtfIllegal, nullptr},
      {kFormUtf16, kFormUtf8, "41 00 42", kMinorUtfInsufficient, nullptr},
      {kFormUtf32, kFormUtf8, "00 00 11 00", kMinorUtfIllegal, nullptr},
      {kFormUtf32, kFormUtf16, "00 D8 00 00", kMinorUtfIllegal, nullptr},
      {kFormIso8859_1, kFormUtf8, "E9 41", kMinorOk, "E9 41"},  // a plain copy
      {kFormUtf8, kFormIso8859_1, "C3 A9", kMinorOk, "E9"},
      {kFormUtf8, kFormIso8859_1, "E2 82 AC", kMinorIconvInvalid, nullptr},
      {kFormUtf8, kFormIbm1047, "41", kMinorUtfBadParameter, nullptr},
      {kFormIbm1047, kFormUtf8, "C1", kMinorUtfBadParameter, nullptr},
      {kFormUtf16, kFormIso8859_1, "41 00", kMinorUtfBadParameter, nullptr},
      {6, kFormUtf8, "41", kMinorUtfBadParameter, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " " + c.in);
    auto bytes = Bytes(c.in);
    kvgss_buffer_desc_struct in{bytes.size(), bytes.data()}, out{0, nullptr};
    gssp_conversion conv{c.from, c.to, 0};
    uint32_t minor = 0;
    uint32_t major = gssp_utf_convert(&minor, &in, &out, &conv);
    EXPECT_EQ(minor, c.want_minor);
    if (c.want) {
      // Asserted rather than expected, because out has no meaningful content to compare after a
      // failure.
      ASSERT_EQ(major, kGssComplete);
      EXPECT_EQ(Hex(out), c.want);
      gssp_release_buffer(nullptr, &out);
    } else {
      EXPECT_NE(major, kGssComplete);
      EXPECT_EQ(out.value, nullptr);
    }
  }
  // Input without bytes is refused as an unreadable argument; it does not produce an empty result.
  kvgss_buffer_desc_struct empty{0, nullptr}, out{};
  gssp_conversion conv{kFormUtf8, kFormUtf16, 0};
  uint32_t minor = 0;
  EXPECT_EQ(gssp_utf_convert(&minor, &empty, &out, &conv), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorUtfBadParameter);
}

// Here ISO8859-1 E9 really becomes C3 A9, whereas gssp_utf_convert copies the same byte unchanged.
TEST(TextConvertTest, CodePagesThroughIconv) {
  struct CpCase {
    uint32_t from, to;
    const char* in;
    // Size of the output area in bytes. Two E9 characters need four bytes as UTF-8, so a room of 3
    // must report that space ran out.
    size_t room;
    uint32_t want_major, want_minor;
    const char* want;
  } cases[] = {
      {kFormUtf8, kFormIbm1047, "41 C3 A9", 8, kGssComplete, kMinorOk, "C1 51"},
      {kFormIbm1047, kFormUtf8, "C1 51", 8, kGssComplete, kMinorOk, "41 C3 A9"},
      {kFormIso8859_1, kFormUtf8, "E9", 8, kGssComplete, kMinorOk, "C3 A9"},
      {kFormUtf8, kFormIso8859_1, "C3 A9", 8, kGssComplete, kMinorOk, "E9"},
      {kFormIso8859_1, kFormUtf8, "E9 E9", 3, 0x20D0000, kMinorIconvNoSpace, nullptr},
      {kFormUtf8, kFormIbm1047, "41 C3", 8, 0x10D0000, kMinorIconvIncomplete, nullptr},
      {kFormUtf8, kFormIbm1047, "41 FF 41", 8, 0x10D0000, kMinorIconvInvalid, nullptr},
      {kFormUtf8, kFormUtf16, "41", 8, kGssFailure, kMinorUtfBadParameter, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto bytes = Bytes(c.in);
    std::vector<uint8_t> area(c.room);
    const uint8_t* s = bytes.data();
    uint8_t* t = area.data();
    gssp_conversion conv{c.from, c.to, 0};
    uint32_t minor = 0;
    EXPECT_EQ(kvgss_convert_code_page(&minor, &s, s + bytes.size(), &t, t + area.size(), &conv), c.want_major);
    EXPECT_EQ(minor, c.want_minor);
    if (c.want) {
      // The output cursor has moved past the written bytes, so its distance from the start of the
      // area is the result's length.
      EXPECT_EQ(Hex(area.data(), static_cast<size_t>(t - area.data())), c.want);
    }
  }
  // An empty input range is a read error and an empty output range a write error. The second call
  // reuses s and t, so it counts on the first refusal leaving them in place.
  uint8_t b = 0x41, o[4];
  const uint8_t* s = &b;
  uint8_t* t = o;
  gssp_conversion conv{kFormUtf8, kFormIbm1047, 0};
  uint32_t minor = 0;
  EXPECT_EQ(kvgss_convert_code_page(&minor, &s, s, &t, t + 4, &conv), kGssCallInaccessibleRead);
  EXPECT_EQ(kvgss_convert_code_page(&minor, &s, s + 1, &t, t, &conv), kGssCallInaccessibleWrite);
}

TEST(TextConvertTest, StepsStopBeforeACharacterThatDoesNotFit) {
  // U+1F600 needs two UTF-16 units; with room for one the step stops before it.
  const uint8_t in[] = {0x41, 0xF0, 0x9F, 0x98, 0x80};
  // The letter A takes the first unit, which leaves one for a character that needs two.
  uint16_t out[2] = {0, 0};
  const uint8_t* s = in;
  uint16_t* t = out;
  EXPECT_EQ(utf8_to_utf16(&s, in + 5, &t, out + 2, 0), kUtfTargetExhausted);
  EXPECT_EQ(s, in + 1);
  EXPECT_EQ(t, out + 1);
  // UTF-32 input above U+10FFFF: U+FFFD in UTF-8, and the rest converted.
  const uint32_t big[] = {0x110000, 0x41};
  uint8_t u8[8];
  const uint32_t* bs = big;
  uint8_t* u = u8;
  EXPECT_EQ(utf32_to_utf8(&bs, big + 2, &u, u8 + 8, 0), kUtfSourceIllegal);
  EXPECT_EQ(testing::Hex(u8, static_cast<size_t>(u - u8)), "EF BF BD 41");
  // Lenient mode lets an unpaired surrogate through.
  const uint16_t lone[] = {0xDC00};
  const uint16_t* ls = lone;
  uint32_t u32[2];
  uint32_t* lt = u32;
  EXPECT_EQ(utf16_to_utf32(&ls, lone + 1, &lt, u32 + 2, 1), kUtfOk);
  EXPECT_EQ(u32[0], 0xDC00u);

  // E0 A0 80 is U+0800, the smallest value that needs three bytes. E0 9F 80 would give 0x7C0,
  // which fits in two, so it is overlong and refused.
  const uint8_t legal[] = {0xE0, 0xA0, 0x80}, illegal[] = {0xE0, 0x9F, 0x80};
  EXPECT_TRUE(utf8_sequence_is_legal(legal, legal + 3));
  EXPECT_FALSE(utf8_sequence_is_legal(illegal, illegal + 3));
  EXPECT_FALSE(utf8_sequence_is_legal(legal, legal + 2));
  // A length above 4 is refused before a byte is read, so the three-byte array is not overrun.
  EXPECT_FALSE(utf8_is_legal(legal, 5));
}

TEST(TextConvertTest, ConvertNameTakesTheFirstUtfComponent) {
  char text[] = "ab";
  kvgss_buffer_desc_struct in{2, text};
  gssp_name* name = nullptr;
  ASSERT_EQ(gssp_import_name(nullptr, &in, gssp_nt_default(), &name), kGssComplete);
  kvgss_buffer_desc_struct out{};
  // Source 0 and reserved 7 are deliberately wrong, to show that the call overwrites both fields.
  gssp_conversion conv{0, kFormUtf16, 7};
  ASSERT_EQ(gssp_utf_convert_name(nullptr, name, &out, &conv), kGssComplete);
  EXPECT_EQ(Hex(out), "61 00 62 00");
  EXPECT_EQ(conv.source, kFormUtf8);
  EXPECT_EQ(conv.reserved, 0u);
  gssp_release_buffer(nullptr, &out);
  conv.target = kFormIso8859_1;
  uint32_t minor = 0;
  EXPECT_EQ(gssp_utf_convert_name(&minor, name, &out, &conv), kGssCallInaccessibleRead);
  gssp_release_name(nullptr, &name);

  // A name without a UTF component leaves the output untouched.
  gssp_name_component comp{gssp_nt_default(), {2, text}};
  // Built by hand on the stack, so it must not go to gssp_release_name.
  gssp_name plain{1, &comp, 0};
  // Length 9 is a marker larger than the real text; this buffer must be neither read nor released.
  kvgss_buffer_desc_struct untouched{9, text};
  conv.target = kFormUtf8;
  EXPECT_EQ(gssp_utf_convert_name(&minor, &plain, &untouched, &conv), kGssComplete);
  EXPECT_EQ(untouched.length, 9u);
}

}  // namespace
}  // namespace kvgss
