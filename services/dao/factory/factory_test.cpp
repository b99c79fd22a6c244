#include "services/dao/factory/factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/dao/factory/checkpoint_schedule.h"

namespace kv::dao::factory {
namespace {

namespace fs = std::filesystem;

struct EchoDAO {
  Conn conn;
};
const bool registered = Register("Echo", [](Conn c) { return std::any(EchoDAO{c}); });

TEST(Factory, ServiceSelectsTheStoreAndOtherNamesTheirProfile) {
  ASSERT_TRUE(registered);
  fs::path dir = fs::temp_directory_path() / ("kvfactory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string db = (dir / "userinfo.db").string();
  ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
  config::Registry::Instance().Set("dbpath", db);
  Context bg = Context::Background();
  Factory f;

  auto dao = f.GetDAO("Service", bg, "Echo");
  ASSERT_TRUE(dao.ok()) << dao.error().Text();
  auto echo = std::any_cast<EchoDAO>(*dao);
  ASSERT_TRUE(echo.conn);
  EXPECT_TRUE(echo.conn->ExecuteSQL(bg, "INSERT INTO preference VALUES ('a', 'b')").ok());
  auto again = std::any_cast<EchoDAO>(*f.GetDAO("Service", bg, "Echo"));
  EXPECT_EQ(again.conn, echo.conn);  // one store connection for the process

  struct Case {
    std::string profile, dao, text;
  };
  const Case cases[] = {
      {"Service", "Nothing", "No DAO registered for 'Nothing'"},  // before any connection is sought
      {"service", "Echo", "Profile=service does not exist"},      // the name is case-sensitive
      {"prod", "Echo", "Profile=prod does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.GetDAO(c.profile, bg, c.dao).error().Text(), c.text);

  SetMetaConnectionProvider([&](const Context&, const std::string& p) -> kv::Result<Conn> {
    if (p == "prod") return echo.conn;
    return Error("Meta connection for profile=" + p + " does not exist");
  });
  EXPECT_EQ(std::any_cast<EchoDAO>(*f.GetDAO("prod", bg, "Echo")).conn, echo.conn);
  EXPECT_EQ(f.GetDAO("dev", bg, "Echo").error().Text(), "Meta connection for profile=dev does not exist");
  SetMetaConnectionProvider(nullptr);

  ResetDefaultServiceConnection();
  fs::remove_all(dir);
}

// A new, empty store in `dir` (made anew), the one the kernel's store
// connections open from now on.
void UseNewStore(const fs::path& dir, std::string* db) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  *db = (dir / "userinfo.db").string();
  ASSERT_TRUE(embeddeddb::InitializeAt(*db).ok());
  config::Registry::Instance().Set("dbpath", *db);
  ResetDefaultServiceConnection();
}

// The sync level of the session a connection writes on, read back through
// a row it writes.
std::string WrittenSync(dbaccess::StructuredSQLConnection& conn, const std::string& key) {
  Context bg = Context::Background();
  auto w = conn.ExecuteSQL(bg, "INSERT INTO preference SELECT ?, synchronous FROM pragma_synchronous", {key});
  if (!w.ok()) return w.error().Text();
  struct Pref {
    std::string Key, Value;
  };
  static const sql::RecordType<Pref> type = {sql::Col("Key", &Pref::Key), sql::Col("Value", &Pref::Value)};
  auto rows = dbaccess::RunStructuredQuery(conn, bg, "SELECT Key, Value FROM preference WHERE Key = '" + key + "'", type);
  if (!rows.ok() || rows->size() != 1) return "no row";
  return (*rows)[0].Value;
}

// The history's connection commits without a sync (the rest of the store
// keeps full sync), and what it committed is in the file for the next
// reader even when the process is killed right after the commit, before
// any checkpoint or close.
TEST(Factory, HistoryCommitsDoNotWaitForTheDiskYetOutliveAKill) {
  // The death test's child runs this test again from the top in a new
  // process: it finds the store through the environment.
  const char* inherited = std::getenv("KV_HISTSYNC_DIR");
  fs::path dir = inherited ? fs::path(inherited) : fs::temp_directory_path() / ("kvhistsync-" + std::to_string(::getpid()));
  ::setenv("KV_HISTSYNC_DIR", dir.c_str(), 1);
  std::string db;
  ASSERT_NO_FATAL_FAILURE(UseNewStore(dir, &db));
  Context bg = Context::Background();
  auto service = DefaultServiceConnection(bg);
  auto history = DefaultHistoryConnection(bg);
  ASSERT_TRUE(service.ok() && history.ok());
  EXPECT_NE(*service, *history);
  EXPECT_EQ(WrittenSync(**service, "service"), "2");  // FULL
  EXPECT_EQ(WrittenSync(**history, "history"), "1");  // NORMAL
  ResetDefaultServiceConnection();

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto h = DefaultHistoryConnection(Context::Background());
        if (!h.ok()) std::_Exit(1);
        for (int i = 0; i < 3; ++i)
          if (!(*h)->ExecuteSQL(Context::Background(),
                                "INSERT INTO historyItem (dateTime, source, rowCount, elapsedTime) VALUES ('d', 's', 0, 0)")
                   .ok())
            std::_Exit(2);
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  sql::sqlitedriver::Register();
  auto reader = sql::DB::Open(sql::sqlitedriver::kDriverName, db);
  ASSERT_TRUE(reader.ok());
  auto rows = (*reader)->Query(bg, "SELECT count(*) FROM historyItem");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  auto more = (*rows)->Next();
  ASSERT_TRUE(more.ok() && *more);
  EXPECT_EQ(std::get<int64_t>((*rows)->Row()[0]), 3);
  rows->reset();
  (*reader)->Close();
  ::unsetenv("KV_HISTSYNC_DIR");
  fs::remove_all(dir);
}

// The checkpoint waits for a quiet store, each commit putting it off, or
// runs at once when the log is long.
TEST(CheckpointSchedule, RunsOnceTheStoreIsQuietOrItsLogIsLong) {
  using namespace std::chrono_literals;
  const auto t0 = CheckpointSchedule::Clock::time_point{} + 1h;
  CheckpointSchedule s(3, 6, 100ms);
  struct Step {
    std::chrono::milliseconds at;  // of the commit
    bool dueAtOnce;                // what Committed says
    bool pending;
    std::chrono::milliseconds runsAt;  // when pending
  };
  const Step steps[] = {
      {0ms, false, false, 0ms},    {10ms, false, false, 0ms},  {20ms, false, true, 120ms},
      {50ms, false, true, 150ms},  {60ms, false, true, 160ms}, {80ms, true, true, 80ms},
      {90ms, false, true, 90ms},  // past the long log's count it stays at once
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.at.count());
    EXPECT_EQ(s.Committed(t0 + st.at), st.dueAtOnce);
    EXPECT_EQ(s.Pending(), st.pending);
    if (st.pending) {
      EXPECT_EQ(s.RunsAt(), t0 + st.runsAt);
    }
  }
  s.Started();
  EXPECT_FALSE(s.Pending());
  EXPECT_FALSE(s.Committed(t0 + 95ms));
  EXPECT_FALSE(s.Pending());
}

// The checkpoint sequence number in the log's header: it changes each time
// the log starts over.
uint32_t LogSequence(const std::string& db) {
  std::ifstream wal(db + "-wal", std::ios::binary);
  unsigned char b[16] = {};
  wal.read(reinterpret_cast<char*>(b), sizeof b);
  return uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15];
}

// Once enough entries are in the log and the store is quiet, the log is
// written back and starts over, with no further history write.
TEST(Factory, TheHistoryLogStartsOverOnceTheStoreIsQuiet) {
  fs::path dir = fs::temp_directory_path() / ("kvcheckpoint-" + std::to_string(::getpid()));
  std::string db;
  ASSERT_NO_FATAL_FAILURE(UseNewStore(dir, &db));
  Context bg = Context::Background();
  auto history = DefaultHistoryConnection(bg);
  ASSERT_TRUE(history.ok()) << history.error().Text();
  const std::string insert =
      "INSERT INTO historyItem (dateTime, source, rowCount, elapsedTime) VALUES ('d', 's', 0, 0)";
  ASSERT_TRUE((*history)->ExecuteSQL(bg, insert).ok());
  const uint32_t first = LogSequence(db);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE((*history)->ExecuteSQL(bg, insert).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (LogSequence(db) == first && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(LogSequence(db), first);
  ResetDefaultServiceConnection();
  fs::remove_all(dir);
}

struct Pref {
  std::string Key, Value;
};

// A store that fails says which file and what failed; one removed while the
// kernel runs is made anew; a closed one stays closed.
TEST(Factory, TheStoreNamesItsFileWhenItFailsAndComesBackWhenRemoved) {
  fs::path dir = fs::temp_directory_path() / ("kvstore-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Config");
  std::string db = (dir / "Config" / "userinfo.db").string();
  ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
  config::Registry::Instance().Set("dbpath", db);
  ResetDefaultServiceConnection();
  Context bg = Context::Background();
  static const sql::RecordType<Pref> type = {sql::Col("Key", &Pref::Key), sql::Col("Value", &Pref::Value)};

  auto conn = DefaultServiceConnection(bg);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  ASSERT_TRUE((*conn)->ExecuteSQL(bg, "INSERT INTO preference VALUES ('a', 'b')").ok());

  // Removed, folder and all: the next use makes a new, empty store there.
  fs::remove_all(dir / "Config");
  conn = DefaultServiceConnection(bg);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto written = (*conn)->ExecuteSQL(bg, "INSERT INTO preference VALUES ('c', 'd')");
  ASSERT_TRUE(written.ok()) << written.error().Text();
  // A statement's own failure is not the file's.
  auto bad = (*conn)->ExecuteSQL(bg, "INSERT INTO nosuch VALUES (1)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().find("kernel's store"), std::string::npos) << bad.error().Text();
  auto rows = dbaccess::RunStructuredQuery(**conn, bg, "SELECT Key, Value FROM preference", type);
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Key, "c");
  EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The files (the database, its log and the log's index) stop being a
  // database under the open connection.
  for (const std::string& file : {db, db + "-wal", db + "-shm"}) {
    if (!fs::exists(file)) continue;
    std::ofstream junk(file, std::ios::in | std::ios::out | std::ios::binary);
    junk << std::string(4096, 'x');
  }
  auto w = (*conn)->ExecuteSQL(bg, "INSERT INTO preference VALUES ('e', 'f')");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().Text().rfind("Unable to write the kernel's store " + db + ": ", 0), 0u) << w.error().Text();
  auto r = dbaccess::RunStructuredQuery(**conn, bg, "SELECT Key, Value FROM preference", type);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("Unable to read the kernel's store " + db + ": ", 0), 0u) << r.error().Text();
  CloseDefaultServiceConnection();
  EXPECT_EQ(DefaultServiceConnection(bg).error().Text(), "The kernel's store is closed");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::dao::factory
