/*
 * Captures standard output and checks what the log writes: the form of a line, which bits let
 * which levels through, and that a disabled level formats nothing. The last point is proved with
 * an argument type whose formatter counts its own runs in a global. The hex dump is compared as
 * plain text, without capturing.
 */
#include "korvelinsql/outcome/driver_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/outcome/testing/test_capture.h"

namespace {
// Global because fmt creates the formatter itself and leaves no way to hand it a counter.
int gFormatted = 0;
struct Counted {};
}  // namespace

// Stands outside korvelinsql because a template can only be specialised from a namespace that
// encloses its own.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted&, format_context& ctx) const {
    ++gFormatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace korvelinsql {
namespace {

using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

void emitAll(uint64_t bits) {
  Tracef(bits, "t{}", 1);
  Debugf(bits, "d{}", 2);
  if (bits & kLogDump) dumpLogHexDump("dumptitle", asBytes("xyz"));
  Timingf(bits, "m{}", 3);
}

TEST(DriverLog, LineFormatNamesTheCaller) {
  testing::StdoutCapture cap;
  Debugf(kLogDebug, "hello {}", 42);
  std::string out = cap.Take();
  EXPECT_THAT(out, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}\\.[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                                "\\[thread [0-9]+\\] BEXAL-DEBUG driver_log_test\\.cpp:[0-9]+ hello 42\n"));
}

TEST(DriverLog, BitsSelectLevels) {
  // The masks are sums of the bits: 3 is trace and debug (1 + 2), 12 is dump and timing (4 + 8).
  struct Case {
    uint64_t bits;
    std::vector<std::string> present, absent;
  } cases[] = {
      {0, {}, {"BEXAL"}},
      {3, {"BEXAL-TRACE", "BEXAL-DEBUG"}, {"BEXAL-DUMP", "BEXAL-TIMING"}},
      {12, {"BEXAL-DUMP", "BEXAL-TIMING", "|xyz|"}, {"BEXAL-TRACE", "BEXAL-DEBUG"}},
  };
  for (const auto& c : cases) {
    testing::StdoutCapture cap;
    emitAll(c.bits);
    std::string out = cap.Take();
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << c.bits << " " << p;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << c.bits << " " << a;
  }
}

TEST(DriverLog, NothingFormattedWhenOff) {
  gFormatted = 0;
  testing::StdoutCapture cap;
  // The mask holds other bits on purpose: the level's own bit decides, not a nonzero mask.
  Debugf(kLogTrace | kLogDump, "{}", Counted{});
  Tracef(kLogDebug, "{}", Counted{});
  EXPECT_EQ(gFormatted, 0);
  Debugf(kLogDebug, "{}", Counted{});
  EXPECT_EQ(gFormatted, 1);
  EXPECT_NE(cap.Take().find("counted"), std::string::npos);
}

TEST(HexDump, CanonicalForm) {
  // 20 bytes: 16 fill the first row and 4 the second, where the two unprintable ones show as dots.
  std::string text = "Hello, world! 0123\x01\x7f";
  EXPECT_EQ(hexDump(asBytes(text)),
            "00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 20 30 31  |Hello, world! 01|\n"
            "00000010  32 33 01 7f                                       |23..|\n");
  EXPECT_EQ(hexDump({}), "");
  // The ninth cell falls just past the gap in the middle of the row.
  Bytes nine(9, 'A');
  EXPECT_EQ(hexDump(nine), "00000000  41 41 41 41 41 41 41 41  41                       |AAAAAAAAA|\n");
}

}  // namespace
}  // namespace korvelinsql
