#include "services/dao/factory/factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"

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
