/*
 * Checks initLogging, getLogLevel and DoLog through the process-wide logger and registry. The
 * fixture gives each test its own data folder and a cleared registry, then moves the output back
 * to standard error before deleting the folder. The start-up tests look at the installed sink and
 * the files on disk, while the DoLog test swaps in Capture to read the written lines.
 */
#include "internal/config/log_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "services/logging/file_sink.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

class Capture : public log::Sink {
 public:
  // The view is copied into a string, since its characters may be gone once Write returns.
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of parallel runs and of different tests apart.
    dir_ = fs::temp_directory_path() / ("kvlogsetup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    Registry::Instance().Reset();
    Set("kvpath", dir_.string());
    Set("logmaxsize", 1);
    Set("logmaxbackups", 2);
    Set("logcompress", true);
  }
  void TearDown() override {
    // Leave the log file before its folder is deleted, so that no later entry goes to a sink in a
    // removed folder.
    log::SetOutput(log::StderrSink());
    fs::remove_all(dir_);
  }
  std::string LogText() {
    std::ifstream in(dir_ / "Log" / "kernel.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(LogSetupTest, FirstKernelCreatesThePlainFileAndTheNextAppendsWithRotation) {
  initLogging();
  EXPECT_NE(dynamic_cast<log::FileSink*>(log::Output().get()), nullptr);  // never rotated
  log::Infof("first start");
  // Both calls run in one process; the file left by the first is what selects the rotating sink
  // here.
  initLogging();  // a second kernel finds the file
  EXPECT_NE(dynamic_cast<log::RotatingFileSink*>(log::Output().get()), nullptr);
  log::Infof("second start");
  std::string text = LogText();
  EXPECT_NE(text.find("msg=\"first start\""), std::string::npos);
  EXPECT_NE(text.find("msg=\"second start\""), std::string::npos);
  EXPECT_LT(text.find("first start"), text.find("second start"));
  EXPECT_EQ(text.rfind("time=\"", 0), 0u);  // full timestamps
}

TEST_F(LogSetupTest, LogStdoutCreatesNoFile) {
  Set("logstdout", true);
  initLogging();
  EXPECT_EQ(log::Output(), log::StdoutSink());
  EXPECT_TRUE(fs::is_directory(dir_ / "Log"));
  EXPECT_FALSE(fs::exists(dir_ / "Log" / "kernel.log"));
}

TEST_F(LogSetupTest, LevelNames) {
  struct Case {
    std::string name;
    log::Level want;
    bool error;
  };
  const Case cases[] = {{"WARN", log::Level::Warn, false}, {"warning", log::Level::Warn, false},
                        {"trace", log::Level::Trace, false}, {"verbose", log::Level::Debug, true},
                        {"", log::Level::Debug, true}};
  for (const auto& c : cases) {
    Set("loglevel", c.name);
    auto [level, err] = getLogLevel();
    EXPECT_EQ(level, c.want) << c.name;
    EXPECT_EQ(!err.ok(), c.error) << c.name;
  }
}

TEST_F(LogSetupTest, DoLogWritesForTheFourLevelsOnly) {
  auto cap = std::make_shared<Capture>();
  log::SetOutput(cap);
  // With the threshold at debug, entries of the four accepted levels get through, so the counts
  // follow DoLog's own choice.
  log::SetLevel(log::Level::Debug);
  DoLog("sql", "info", "m", "");
  ASSERT_EQ(cap->lines.size(), 1u);
  EXPECT_NE(cap->lines[0].find("level=info msg=\"SQL: m\""), std::string::npos) << cap->lines[0];
  // A message with a detail gives two lines, so the count goes from 1 to 3 and the detail is
  // lines[2].
  DoLog("net", "error", "down", "cable");
  ASSERT_EQ(cap->lines.size(), 3u);
  EXPECT_NE(cap->lines[2].find("msg=\"NET: DETAIL: cable\""), std::string::npos);
  DoLog("sql", "trace", "m", "d");
  // DoLog matches level names by exact case: "INFO" adds no line, although getLogLevel accepts
  // "WARN".
  DoLog("sql", "INFO", "m", "d");
  EXPECT_EQ(cap->lines.size(), 3u);
}

}  // namespace
}  // namespace kv::config
