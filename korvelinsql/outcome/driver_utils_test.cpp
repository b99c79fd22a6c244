/*
 * Checks the driver's helpers with small literal inputs: text cut and padded to a width, strict
 * numbers, durations, hex digits, map merging and command lines. The command line test also starts
 * a real program, so it needs /bin/true on the machine.
 */
#include "korvelinsql/outcome/driver_utils.h"

#include <gtest/gtest.h>

namespace korvelinsql {
namespace {

TEST(DriverUtils, FixedWidthOnCharacterBoundaries) {
  EXPECT_EQ(asString(fixedWidthBytes("ABCDEFGHIJ", 8, ' ')), "ABCDEFGH");
  EXPECT_EQ(asString(fixedWidthBytes("KV2", 8, ' ')), "KV2     ");
  // Bytes 8 and 9 form one two-byte character: keep 7 bytes and pad one.
  EXPECT_EQ(asString(fixedWidthBytes("abcdefg\xC3\xA9z", 8, ' ')), "abcdefg ");
  EXPECT_EQ(asString(fixedWidthBytes("\xFF\xFEzz", 3, ' ')), "\xFF\xFEz");  // invalid bytes count as one
  EXPECT_EQ(padByteSlice(Bytes(10, 1), 8, 0).size(), 10u);
  // Counts characters, not bytes: the two kept here take three bytes.
  EXPECT_EQ(substringToRune("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(substringToRune("ab", 5), "ab");
}

TEST(DriverUtils, StrictNumbers) {
  EXPECT_EQ(parse10Uint8("255"), 255);
  EXPECT_FALSE(parse10Uint8("256"));
  EXPECT_FALSE(parse10Uint8("+5"));
  EXPECT_FALSE(parse10Uint8(""));
  EXPECT_FALSE(parse10Uint16(" 1"));
  EXPECT_EQ(parse10Uint32("4294967295"), 4294967295u);
  EXPECT_FALSE(parse10Uint32("4294967296"));
  EXPECT_EQ(composeParseAllUint32("16.20.53.09", 2, 3), 162053u);
  // The missing third part still takes up its two digits, as zeros.
  EXPECT_EQ(composeParseAllUint32("17.20", 2, 3), 172000u);
  EXPECT_EQ(composeParseAllUint32("no digits", 2, 3), 0u);
  // Letters only separate the numbers, and the one too large for 32 bits becomes the maximum.
  EXPECT_EQ(parseAllUint32("a99999999999b7"), (std::vector<uint32_t>{4294967295u, 7}));
}

TEST(DriverUtils, Durations) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(formatDuration(nanoseconds(12345678)), "12 ms");
  // Rounded to the nearest millisecond, not cut off.
  EXPECT_EQ(formatDuration(nanoseconds(999999)), "1 ms");
  EXPECT_EQ(formatDuration(nanoseconds(0)), "0 ms");
}

TEST(DriverUtils, HexDigitsAndMaps) {
  Bytes b = {0x00, 0xAB};
  EXPECT_EQ(formatByteSliceAsHexDigits(ByteView(b), "none"), "00ab");
  EXPECT_EQ(formatByteSliceAsHexDigits(std::nullopt, "none"), "none");
  // Present but empty, so the replacement text is not used.
  EXPECT_EQ(formatByteSliceAsHexDigits(ByteView{}, "none"), "");
  auto m = mapStringStringAddAll({{"a", "1"}, {"b", "2"}}, {{"b", "3"}});
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
}

TEST(DriverUtils, CommandLines) {
  EXPECT_EQ(splitCommandLine("  prog   \"a b  c\"d e"), (std::vector<std::string>{"prog", "\"a b  c\"d", "e"}));
  EXPECT_EQ(splitCommandLine("a\tb c"), (std::vector<std::string>{"a\tb", "c"}));  // only blanks separate
  EXPECT_EQ(splitCommandLine("cmd /c start \"title\" \"http://localhost:1/x y\""),
            (std::vector<std::string>{"cmd", "/c", "start", "\"title\"", "\"http://localhost:1/x y\""}));
  for (const char* empty : {"", "   "}) {
    auto r = parseCommandLine(empty);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "Program name is missing from command line");
  }
  // The quotes are gone from the program name, or it could not be found as a file.
  auto d = parseCommandLine("\"/usr/bin/env\" true");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->program, "/usr/bin/env");
  // Success means that the program was started; its exit status is not reported.
  EXPECT_TRUE(execCommandLine("/bin/true").ok());
  EXPECT_FALSE(execCommandLine("/nonexistent/program arg").ok());
  // With duplicates the first position counts.
  EXPECT_EQ(sliceContainsStringIndex({"a", "b", "b"}, "b"), 1);
  EXPECT_EQ(sliceContainsStringIndex({"a"}, "z"), -1);
}

}  // namespace
}  // namespace korvelinsql
