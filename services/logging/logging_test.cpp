/*
 * Checks level names, filtering, quoting, the handover between sinks and the fatal exit by reading
 * the exact lines a sink receives. The logger's state is process-wide, so the tests set the format
 * and level they depend on and finish with SetOutput(nullptr), which puts standard error back.
 * Level and format stay as the last test left them.
 */
#include "services/logging/logging.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::log {
namespace {

// Needs no lock, as the logger calls Write under its own.
class Capture : public Sink {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(Logging, LevelNames) {
  struct Case {
    const char* name;
    Level want;
  } cases[] = {{"WARN", Level::Warn}, {"warning", Level::Warn}, {"Info", Level::Info},
               {"trace", Level::Trace}, {"panic", Level::Panic}, {"fatal", Level::Fatal}};
  for (auto& c : cases) {
    auto l = ParseLevel(c.name);
    ASSERT_TRUE(l.ok()) << c.name;
    EXPECT_EQ(*l, c.want);
  }
  EXPECT_FALSE(ParseLevel("verbose").ok());
}

TEST(Logging, FiltersByLevelAndQuotes) {
  auto cap = std::make_shared<Capture>();
  SetOutput(cap);
  SetFormat(Format::kPlain);
  SetLevel(Level::Info);
  Debugf("hidden {}", 1);
  Infof("two words");
  Warnf("plain");
  Errorf("quote \" and\nnewline");
  // Detaches the sink before the checks, so a failed assertion cannot leave it installed for later
  // tests.
  SetOutput(nullptr);
  ASSERT_EQ(cap->lines.size(), 3u);
  EXPECT_EQ(cap->lines[0], "level=info msg=\"two words\"\n");
  EXPECT_EQ(cap->lines[1], "level=warning msg=plain\n");
  EXPECT_EQ(cap->lines[2], "level=error msg=\"quote \\\" and\\nnewline\"\n");
}

TEST(Logging, FullTimestampForm) {
  std::string e = FormatEntry(Level::Info, "x", Format::kFullTimestamps);
  // time="YYYY-MM-DDTHH:MM:SS<zone>" level=info msg=x
  ASSERT_GT(e.size(), 30u);
  EXPECT_EQ(e.substr(0, 6), "time=\"");
  // The prefix time=" fills indexes 0 to 5 and the year 6 to 9, which puts the first '-' at 10 and
  // the 'T' at 16.
  EXPECT_EQ(e[10], '-');
  EXPECT_EQ(e[16], 'T');
  // Searched for and not indexed, because the zone is either Z or an offset such as +02:00.
  EXPECT_NE(e.find("\" level=info msg=x\n"), std::string::npos);
}

TEST(Logging, HeldEntriesGoFirstToTheNextDestination) {
  SetFormat(Format::kPlain);
  SetLevel(Level::Info);
  SetOutput(std::make_shared<HeldSink>());
  Infof("one");
  Debugf("below the level");
  // Replacing one held sink by another moves "one" into the new one, so it must still come out
  // ahead of "two".
  SetOutput(std::make_shared<HeldSink>());  // held on, as a second set-up step does
  Warnf("two");
  auto file = std::make_shared<Capture>();
  SetOutput(file);
  Infof("three");
  SetOutput(nullptr);
  EXPECT_EQ(file->lines, (std::vector<std::string>{"level=info msg=one\n", "level=warning msg=two\n",
                                                   "level=info msg=three\n"}));

  // Past its bound a held sink drops entries, and says how many.
  auto held = std::make_shared<HeldSink>();
  SetOutput(held);
  const std::string big(HeldSink::kHeldLimit / 2, 'x');
  // Each entry is 524288 bytes of text plus 16 for "level=info msg=" and the line feed. Two would
  // need 1048608, over the limit of 1048576, so the first is held and the other two are dropped.
  for (int i = 0; i < 3; ++i) Infof("{}", big);
  file = std::make_shared<Capture>();
  SetOutput(file);
  SetOutput(nullptr);
  ASSERT_EQ(file->lines.size(), 2u);
  EXPECT_EQ(file->lines[1], "level=warning msg=\"2 start-up log entries did not fit and were dropped\"\n");
}

TEST(LoggingDeathTest, FatalExitsWithOneAndReachesStandardErrorToo) {
  EXPECT_EXIT(Fatalf("boom {}", 1), ::testing::ExitedWithCode(1), "");
  // Wherever the log goes, the fatal line is also on standard error.
  EXPECT_EXIT(
      {
        SetOutput(std::make_shared<Capture>());
        Fatalf("store {} is full", "x");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"store x is full\"");
}

}  // namespace
}  // namespace kv::log
