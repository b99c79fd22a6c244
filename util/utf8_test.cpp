/*
 * Checks decoding against expected code points, malformed input included, and that valid text
 * survives decoding and re-encoding.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Utf8, DecodesValidAndReplacesInvalid) {
  struct Case {
    // Literals such as "\xFF" "a" are split because a hex escape would otherwise take the a as
    // another digit.
    std::string in;
    std::u32string want;
  } cases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"h\xC3\xA9", U"h\u00E9"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u20AC\U0001F600"},
      {"\xFF" "a", U"\uFFFD" "a"},                 // stray byte
      {"\xC3", U"\uFFFD"},                        // truncated at the end
      {"\xC0\xAF", U"\uFFFD\uFFFD"},              // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xE2\x82" "x", U"\uFFFD\uFFFD" "x"},      // cut by an ASCII byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeUtf8Lenient(c.in), c.want) << c.in;
  }
}

TEST(Utf8, RoundTripsValidText) {
  // Holds characters of one, two, three and four bytes, so each branch of EncodeUtf8 runs.
  const std::string text = "SELECT 'h\xC3\xA9' \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(EncodeUtf8(DecodeUtf8Lenient(text)), text);
}

}  // namespace
}  // namespace kv
