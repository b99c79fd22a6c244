#include "internal/embeddeddb/embeddeddb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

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

  static std::vector<std::string> Column(sql::DB& db, const std::string& query) {
    auto rows = db.Query(Context::Background(), query);
    if (!rows.ok()) return {"error: " + rows.error().Text()};
    std::vector<std::string> values;
    auto lists = sql::ScanLists(**rows);
    for (auto& row : *lists) values.push_back(std::get<std::string>(row[0]));
    return values;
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

// A file SQLite cannot read is kept, with the log files beside it (here a
// kernel still holds the store), under a name of its own, and a new store
// takes its place; a store that opens is left alone.
TEST_F(EmbeddedDbTest, ADamagedStoreIsKeptAsideWithItsLogFiles) {
  ASSERT_TRUE(InitializeAt(path_).ok());
  auto holder = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
  ASSERT_TRUE(holder->Exec(Context::Background(), "INSERT INTO preference VALUES ('k', 'v')").ok());
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(100, 'x');  // over the file's header
  }
  const auto now = std::chrono::system_clock::now();
  auto notice = OpenOrReplaceDamaged(path_, now);
  ASSERT_TRUE(notice.ok()) << notice.error().Text();

  std::vector<std::string> kept;
  for (const auto& f : fs::directory_iterator(dir_))
    if (f.path().filename().string().starts_with(std::string(kFileName) + ".damaged-"))
      kept.push_back(f.path().filename().string());
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 3u);
  const std::string name = (dir_ / kept[0]).string();
  EXPECT_EQ(kept[1], kept[0] + "-shm");
  EXPECT_EQ(kept[2], kept[0] + "-wal");
  EXPECT_TRUE(platform::ReadFile(name)->starts_with(std::string(100, 'x')));  // the damaged file
  EXPECT_EQ(*notice, "The kernel's store " + path_ + " could not be read (file is not a database). It was kept as " +
                         name +
                         " and a new, empty store was started: the connection profiles, preferences and history "
                         "saved before are in the kept file.");
  EXPECT_EQ(Tables().size(), 4u);
  holder->Close();

  // The same second again: the name is not taken twice.
  {
    std::ofstream junk(path_, std::ios::trunc);
    junk << std::string(4096, 'y');
  }
  auto second = OpenOrReplaceDamaged(path_, now);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->find("It was kept as " + name + "-2 and"), std::string::npos) << *second;
  EXPECT_EQ(*OpenOrReplaceDamaged(path_, now), "");
}

// A start makes a new store and removes the log files a removed one left
// while it holds the folder's lock: another kernel's start, which could
// already have made the new store's own log files, waits for it.
TEST_F(EmbeddedDbTest, StartsTakeTurnsOnTheStoresFolder) {
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another kernel's start
  std::atomic<bool> done{false};
  std::thread start([&] {
    EXPECT_TRUE(InitializeAt(path_).ok());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  EXPECT_FALSE(fs::exists(path_));
  ::close(fd);
  start.join();
  EXPECT_EQ(Tables().size(), 4u);
}

// The store logs ahead. When its file is removed while a kernel still holds
// it (with its log and log index), the store made anew at the same path
// must not read or write through the removed store's log index.
TEST_F(EmbeddedDbTest, StoreLogsAheadAndANewStoreSharesNothingWithARemovedOne) {
  const Context ctx = Context::Background();
  ASSERT_TRUE(InitializeAt(path_).ok());
  auto old = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
  EXPECT_EQ(Column(*old, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  ASSERT_TRUE(old->Exec(ctx, "INSERT INTO preference VALUES ('old', '1')").ok());
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path_ + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600) << suffix;
  }

  fs::remove(path_);
  ASSERT_TRUE(InitializeAt(path_).ok());
  auto fresh = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
  ASSERT_TRUE(fresh->Exec(ctx, "INSERT INTO preference VALUES ('new', '2')").ok());
  (void)old->Exec(ctx, "INSERT INTO preference VALUES ('old', '3')");  // the removed file's holder writes on
  EXPECT_EQ(Column(*fresh, "SELECT Key FROM preference ORDER BY Key"), std::vector<std::string>{"new"});
  old->Close();
  fresh->Close();

  auto again = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
  EXPECT_EQ(Column(*again, "SELECT Key FROM preference ORDER BY Key"), std::vector<std::string>{"new"});
  EXPECT_EQ(Column(*again, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Column(*again, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Another process holds the store's write lock (here another session, on a
// store not made yet, so the start must write its tables): the start tries
// again, and opens the store once the lock is let go.
class LockedStoreTest : public EmbeddedDbTest {
 protected:
  void SetUp() override {
    EmbeddedDbTest::SetUp();
    sql::sqlitedriver::Register();
    sql::sqlitedriver::SetBusyWaitForTesting(/*timeout_ms=*/50, /*notice_ms=*/60000);
    holder_ = *sql::DB::Open(sql::sqlitedriver::kDriverName, path_);
    conn_ = std::move(holder_->Connect(Context::Background())).value();
    ASSERT_TRUE(conn_->Exec(Context::Background(), "BEGIN IMMEDIATE").ok());
  }
  void TearDown() override {
    conn_.reset();
    holder_->Close();
    sql::sqlitedriver::SetBusyWaitForTesting(sql::sqlitedriver::kBusyTimeoutMs, sql::sqlitedriver::kBusyNoticeMs);
    EmbeddedDbTest::TearDown();
  }
  std::shared_ptr<sql::DB> holder_;
  std::unique_ptr<sql::Conn> conn_;
};

TEST_F(LockedStoreTest, AStartTriesAgainAndOpensTheStoreOnceTheLockIsLetGo) {
  std::vector<int> tries;
  auto notice = OpenTryingWhileLocked(path_, std::chrono::system_clock::now(), [&](int tried) {
    tries.push_back(tried);
    ASSERT_TRUE(conn_->Exec(Context::Background(), "COMMIT").ok());
  });
  ASSERT_TRUE(notice.ok()) << notice.error().Text();
  EXPECT_EQ(*notice, "");
  EXPECT_EQ(tries, std::vector<int>{1});
  EXPECT_EQ(Tables().size(), 4u);
}

TEST_F(LockedStoreTest, AStoreLockedAtEveryTryFailsSayingWhoHoldsIt) {
  std::vector<int> tries;
  auto notice = OpenTryingWhileLocked(path_, std::chrono::system_clock::now(), [&](int tried) { tries.push_back(tried); });
  ASSERT_FALSE(notice.ok());
  EXPECT_EQ(tries, (std::vector<int>{1, 2}));
  EXPECT_EQ(notice.error().Text(),
            "The kernel's store " + path_ +
                " is locked by another process, which held its write lock for longer than the kernel waits (60 s at "
                "each of 3 tries): end or finish that process, then start the kernel again");
  EXPECT_TRUE(fs::exists(path_));  // kept, not taken for damaged
}

}  // namespace
}  // namespace kv::embeddeddb
