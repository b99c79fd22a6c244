/*
 * Drives the rotating sink and the plain append sink against real files in a scratch directory
 * that each test gets for itself. The tests write lines of known length, then list the directory
 * and read the files back, so they check what is on disk and not the sinks' own state. Results are
 * inspected right after Write returns, which means rotation, compression and clean-up have to be
 * finished by then.
 */
#include "services/logging/file_sink.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace kv::log {
namespace {

namespace fs = std::filesystem;

// The directory name joins the process id and the test name, so tests running at the same time in
// separate processes do not see each other's backups.
class FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvlogsink-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "kernel.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns every name except the live log, so files that are not backups count too; the age test
  // relies on that.
  std::set<std::string> Backups() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "kernel.log") out.insert(e.path().filename().string());
    return out;
  }
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Gunzip(const std::string& p) {
    gzFile gz = gzopen(p.c_str(), "rb");
    std::string out;
    char buf[4096];
    // gzread gives 0 at the end and -1 on an error, and both end the loop; a damaged backup
    // therefore shows up as text that is too short.
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(FileSinkTest, RotatesBySizeCompressesAndKeepsTheAllowedBackups) {
  RotatingFileSink sink(path_, {/*maxSizeBytes=*/100, /*maxBackups=*/2, /*maxAgeDays=*/0, /*compress=*/true});
  std::string line(40, 'x');
  line += '\n';  // 41 bytes: two lines fit, the third rotates
  // Two lines make 82 bytes and a third would make 123, past 100. Twelve writes thus fill six
  // files through five rotations; the last pair stays in the live file and the count limit leaves
  // two backups.
  for (int i = 0; i < 12; ++i) sink.Write(line);

  auto backups = Backups();
  ASSERT_EQ(backups.size(), 2u);
  for (const auto& b : backups) {
    EXPECT_TRUE(RE2::FullMatch(b, R"(kernel-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)")) << b;
    EXPECT_EQ(Gunzip((dir_ / b).string()), line + line);
    struct stat st {};
    ::stat((dir_ / b).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  EXPECT_EQ(Slurp(path_), line + line);
}

TEST_F(FileSinkTest, UncompressedBackupsKeepTheLogExtensionAndCountZeroKeepsAll) {
  // A line is 61 bytes, so two never fit in 100: each write after the first rotates, and five
  // writes leave four backups.
  RotatingFileSink sink(path_, {100, 0, 0, false});
  std::string line(60, 'y');
  line += '\n';
  for (int i = 0; i < 5; ++i) sink.Write(line);  // every second write rotates
  auto backups = Backups();
  EXPECT_EQ(backups.size(), 4u);
  // The 23 characters are the time, as in 2006-01-02T15-04-05.000.
  for (const auto& b : backups) EXPECT_TRUE(RE2::FullMatch(b, R"(kernel-.{23}\.log)")) << b;
}

TEST_F(FileSinkTest, AgeRuleUsesTheTimeInTheName) {
  // Backups left by earlier kernels: one old, one from now.
  std::string old = (dir_ / "kernel-2020-01-02T03-04-05.006.log.gz").string();
  std::string recent = RotatingFileSink::BackupName(path_, std::chrono::system_clock::now()) + ".gz";
  std::string unrelated = (dir_ / "kernel-notatime.log").string();
  for (const auto& p : {old, recent, unrelated}) std::ofstream(p) << "z";
  { std::ofstream(path_) << "existing\n"; }

  // With a backup count of 0, only the age rule can remove anything here.
  RotatingFileSink sink(path_, {10, 0, /*maxAgeDays=*/1, true});
  // 9 bytes are present and 26 arrive, so 35 would pass the limit of 10 and the old content
  // becomes a backup.
  sink.Write("appended and then rotated\n");  // the existing file is too big for it
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(unrelated));  // not a backup name: left alone
  EXPECT_EQ(Backups().size(), 3u);     // recent, unrelated, and the new backup of "existing"
}

TEST_F(FileSinkTest, ExistingFileIsAppendedTo) {
  { std::ofstream(path_) << "first kernel\n"; }
  {
    // The limit of 1 MiB is far off, so nothing rotates; the inner scope destroys the sink before
    // the file is read.
    RotatingFileSink sink(path_, {1 << 20, 5, 0, true});
    sink.Write("second kernel\n");
  }
  EXPECT_EQ(Slurp(path_), "first kernel\nsecond kernel\n");
  EXPECT_TRUE(Backups().empty());
  auto plain = FileSink::Open(path_);
  ASSERT_TRUE(plain.ok());
  (*plain)->Write("third\n");
  EXPECT_EQ(Slurp(path_), "first kernel\nsecond kernel\nthird\n");
}

}  // namespace
}  // namespace kv::log
