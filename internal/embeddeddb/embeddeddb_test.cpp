#include "internal/embeddeddb/embeddeddb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/sql/scan.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"

namespace kv::embeddeddb {
namespace {

namespace fs = std::filesystem;

class EmbeddedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvembedded-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / kFileName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Tables() {
    auto db = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
    auto rows = std::move(db->Query(Context::Background(),
                                    "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")).value();
    std::vector<std::string> names;
    auto lists = sql::ScanLists(*rows);
    for (auto& row : *lists) names.push_back(std::get<std::string>(row[0]));
    return names;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(EmbeddedDbTest, FirstStartCreatesOwnerOnlyFileWithFourTablesAndSecondKeepsRows) {
  ASSERT_TRUE(InitializeAt(path_).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(Tables(), (std::vector<std::string>{"connectionprofile", "historyItem", "historyItemParameter",
                                                "preference"}));

  auto db = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
  ASSERT_TRUE(db->Exec(Context::Background(), "INSERT INTO preference VALUES ('k', 'v')").ok());
  db->Close();
  ASSERT_TRUE(InitializeAt(path_).ok());  // second start
  db = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
  auto rows = std::move(db->Query(Context::Background(), "SELECT Value FROM preference WHERE Key = 'k'")).value();
  EXPECT_EQ(sql::ScanLists(*rows)->size(), 1u);
}

TEST_F(EmbeddedDbTest, FailuresNameTheirStep) {
  Error e = InitializeAt((dir_ / "no" / "such" / kFileName).string());
  EXPECT_EQ(e.Text(), "Error opening embedded database: unable to open database file");

  {
    std::ofstream junk(path_);
    junk << std::string(4096, 'x');
  }
  e = InitializeAt(path_);
  EXPECT_EQ(e.Text(), "Error creating table: file is not a database");
}

}  // namespace
}  // namespace kv::embeddeddb
