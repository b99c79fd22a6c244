#include "services/dao/factory/factory.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace kv::dao::factory
