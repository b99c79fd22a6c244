#include "internal/startup/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/config/config_test_util.h"
#include "internal/config/options.h"
#include "internal/config/registry.h"
#include "internal/config/user_files.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/platform.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/dao/factory/factory.h"
#include "services/logging/logging.h"

namespace kv::startup {
namespace {

namespace fs = std::filesystem;
using config::BindCommandLine;
using config::GetBool;
using config::GetInt;
using config::GetString;
using config::Registry;
using config::Set;

// The start-up fixture of the registry's steps; the store connection made
// by a test is dropped after it.
class StartupTest : public config::testing::ConfigFolderTest {
 protected:
  StartupTest() : ConfigFolderTest("kvstartup") {}
  void TearDown() override {
    dao::factory::ResetDefaultServiceConnection();
    ConfigFolderTest::TearDown();
  }
  static int Mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
};

TEST_F(StartupTest, DataFolderUnderTheServerRootWithFoldersOwnerOnly) {
  fs::path root = dir_ / "lab";
  std::ofstream(ServerFile("jpserver")) << nlohmann::json{{"root_dir", root.string()}}.dump();
  InitConfig();
  fs::path kv = root / "Korvelin";
  EXPECT_EQ(GetString("jupyterlabroot"), root.string());
  EXPECT_EQ(GetString("kvpath"), kv.string());
  EXPECT_EQ(GetString("dbpath"), (kv / "Config" / "userinfo.db").string());
  EXPECT_EQ(GetString("kernelinfopath"), (kv / "KernelInfo").string());
  EXPECT_EQ(GetString("sqltype"), "sqlite");
  for (const char* sub : {"", "Config", "Log"}) EXPECT_EQ(Mode(kv / sub), 0700) << sub;
  // The charts, stored results and saved images get their folders when the
  // first of them is written.
  for (const char* sub : {"Charts", "Resultsets", "Images"}) EXPECT_FALSE(fs::exists(kv / sub)) << sub;
  EXPECT_EQ(Mode(kv / "Config" / "userinfo.db"), 0600);
  EXPECT_EQ(Mode(kv / "Log" / "kernel.log"), 0600);
  EXPECT_EQ(GetString("ConnectionManagementAllowed"), "true");  // KV_CONFIG unset
  EXPECT_FALSE(GetBool("kvusersettingsflag"));                   // the settings folder was created
  EXPECT_TRUE(fs::is_directory(dir_ / "settings"));
  EXPECT_EQ(GetString("sqlite.Preference.insert"), "INSERT OR REPLACE INTO preference (Key, Value) VALUES (?, ?);");
}

TEST_F(StartupTest, WithoutRootTheDataFolderIsUnderTheWorkingFolder) {
  fs::path work = dir_ / "work";
  fs::create_directories(work);
  fs::path before = fs::current_path();
  fs::current_path(work);
  InitConfig();
  fs::current_path(before);
  EXPECT_EQ(GetString("kvpath"), "Korvelin");
  EXPECT_TRUE(fs::exists(work / "Korvelin" / "Config" / "userinfo.db"));
}

TEST_F(StartupTest, PrecedenceOfStoredPreferencesOptionsAndRunTimeValues) {
  fs::path root = dir_ / "lab";
  ::setenv("KORVELIN_JUPYTER_ROOTPATH", root.c_str(), 1);
  fs::path db = root / "Korvelin" / "Config" / "userinfo.db";
  fs::create_directories(db.parent_path());
  ASSERT_TRUE(embeddeddb::InitializeAt(db.string()).ok());
  {
    sql::sqlitedriver::Register();
    auto store = *sql::DB::Open(sql::sqlitedriver::kDriverName, db.string());
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"rowlimit", "10"}, {"historymaxsize", "7"}, {"Profile.p.views", "{}"}, {"dockermode", "zentrova"},
             {"EnableJWT", "true"}, {"testmode", "true"}, {"ConnectionManagementAllowed", "false"},
             // Stored by an earlier kernel that let a notebook set them.
             {"jupyterlabroot", "/"}, {"KVPath", "/tmp"}, {"imagesdir", "../../.."}, {"resultsetdir", "/etc"}})
      ASSERT_TRUE(store->Exec(Context::Background(), "INSERT INTO preference VALUES (?, ?)", {k, v}).ok());
  }
  Bind({"--rowlimit=20", "--batchsize=6000", "--dockermode=standalone"});
  InitConfig();

  struct Case {
    std::string key, want;
  };
  const Case cases[] = {
      {"rowlimit", "10"},         // a stored preference beats the option given
      {"batchsize", "6000"},      // an option beats the default
      {"historymaxsize", "7"},    // a stored preference beats the default
      {"cachesize", "100"},       // the default stands
      {"dockermode", "standalone"},  // site policy: never from a preference
      {"enablejwt", "false"},
      {"testmode", "false"},
      {"ConnectionManagementAllowed", "true"},
      // The site's folders: never from a preference.
      {"jupyterlabroot", root.string()},
      {"kvpath", (root / "Korvelin").string()},
      {"imagesdir", "Images"},
      {"resultsetdir", "Resultsets"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetString(c.key), c.want) << c.key;
  // So the file rule is still judged against the site's root.
  EXPECT_FALSE(config::CheckUserFile("/etc/passwd").ok());
  EXPECT_TRUE(config::CheckUserFile((root / "notes.csv").string()).ok());
  EXPECT_FALSE(Registry::Instance().Get("Profile.p.views"));  // per-profile preferences stay out
  Set("rowlimit", 30);
  EXPECT_EQ(GetInt("rowlimit"), 30);  // a value set at run time wins
}

TEST_F(StartupTest, TestModeUsesTheHomeFolder) {
  Bind({"--testmode"});
  InitConfig();
  EXPECT_EQ(GetString("kvpath"), (dir_ / "home" / "Korvelin" / "test").string());
  EXPECT_EQ(GetString("jupyterlabroot"), (dir_ / "home").string());
  EXPECT_EQ(GetString("ConnectionManagementAllowed"), "true");
  EXPECT_TRUE(fs::exists(dir_ / "home" / "Korvelin" / "test" / "Config" / "userinfo.db"));
  EXPECT_FALSE(Registry::Instance().Get("JPServerTime"));
}

}  // namespace
}  // namespace kv::startup
