/*
 * Checks the helpers at their edges: input without a last line feed, a limit met inside a chunk,
 * carries between time units, and cuts that would split a character.
 */
#include "util/kernel_utils.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

TEST(GetNumLinesInFile, CountsLineFeedsOnly) {
  struct Case {
    std::string input;
    int64_t want;
  } cases[] = {{"a\nb\nc\n", 3}, {"a\nb\nc", 2}, {"", 0}, {"\n\n", 2}};
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto n = GetNumLinesInFile(in, 0);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.want) << c.input;
  }
}

TEST(GetNumLinesInFile, LimitStopsEarly) {
  std::string big;
  // Two million bytes, far more than one chunk, so an early stop can be told from a full read.
  for (int i = 0; i < 1'000'000; ++i) big += "x\n";
  std::istringstream in(big);
  auto n = GetNumLinesInFile(in, 10);
  ASSERT_TRUE(n.ok());
  EXPECT_GE(*n, 10);
  // 32768 bytes hold 16384 line feeds, so the count passes the limit of 10 but stays within the
  // first chunk.
  EXPECT_LE(*n, 32768 / 2);  // one chunk of two-byte lines
  EXPECT_LT(in.tellg(), static_cast<std::streamoff>(big.size()));
}

TEST(FmtMilliseconds, Formats) {
  EXPECT_EQ(FmtMilliseconds(0), "00:00:00.000");
  EXPECT_EQ(FmtMilliseconds(59999), "00:00:59.999");
  EXPECT_EQ(FmtMilliseconds(60000), "00:01:00.000");
  EXPECT_EQ(FmtMilliseconds(3'723'004), "01:02:03.004");
  // The two-digit width is a minimum, so 100 hours print in full.
  EXPECT_EQ(FmtMilliseconds(100LL * 3'600'000), "100:00:00.000");
}

TEST(Strings, CaseAndTrim) {
  EXPECT_TRUE(EqualFold("Profile.X", "profile.x"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_EQ(TrimSpace(" \t x y \n"), "x y");
  EXPECT_EQ(ToUpper("sql"), "SQL");
}

TEST(LogExcerpt, CutsLongTextsOnACharacterBoundary) {
  EXPECT_EQ(LogExcerpt("SELECT 1", 8), "SELECT 1");
  EXPECT_EQ(LogExcerpt("SELECT 12", 8), "SELECT 1 ... (9 bytes)");
  // "\xC3\xA9" (one character) would be cut after its first byte.
  EXPECT_EQ(LogExcerpt("abc\xC3\xA9" "def", 4), "abc ... (8 bytes)");
  const std::string huge(3 << 20, 'x');
  // The default limit keeps 1000 bytes, and the 20-byte suffix comes on top of it.
  EXPECT_EQ(LogExcerpt(huge).size(), std::string(1000, 'x').size() + std::string(" ... (3145728 bytes)").size());
}

}  // namespace
}  // namespace kv
