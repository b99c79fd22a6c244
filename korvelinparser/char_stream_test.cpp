/*
 * Checks lenient decoding byte by byte, then the stream's size, lookahead and text on input that
 * mixes valid and invalid bytes.
 */
#include "korvelinparser/char_stream.h"

#include <gtest/gtest.h>

#include "misc/Interval.h"

namespace kv::korvelinparser {
namespace {

TEST(DecodeUtf8Lenient, WellFormedAndIllFormed) {
  // In ED A0 80 the second byte is above the 9F allowed after ED, so each of the three bytes is
  // replaced separately. The last case gives its length because a plain literal would end at the
  // zero.
  const struct {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"abc", U"abc"},
      {"\xC3\xA9", U"\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xFF", U"\uFFFD"},
      {"a\x80z", U"a\uFFFDz"},                    // lone continuation byte
      {"\xC0\xAF", U"\uFFFD\uFFFD"},              // overlong lead is never valid
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},    // overlong three-byte form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", U"\uFFFD"},                    // truncated at the end: one maximal subpart
      {"\xE2\x82z", U"\uFFFDz"},
      {"\xF0\x9F\x98", U"\uFFFD"},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUtf8Lenient(c.in), c.want) << c.in;
}

TEST(CodePointStream, CountsCodePointsAndGivesTextBack) {
  // Six bytes make four code points, the last one a replacement for FF. The interval includes both
  // ends, so 0 to 3 covers them all.
  auto s = NewCharStream("\xC3\xA9t\xC3\xA9\xFF");
  EXPECT_EQ(s->size(), 4u);
  EXPECT_EQ(s->LA(1), 0xE9u);
  EXPECT_EQ(s->getText(antlr4::misc::Interval(size_t{0}, size_t{3})), "\xC3\xA9t\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(EncodeUtf8(DecodeUtf8Lenient("x\xF0\x9F\x98\x80y")), "x\xF0\x9F\x98\x80y");
}

}  // namespace
}  // namespace kv::korvelinparser
