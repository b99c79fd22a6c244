/*
 * Runs the start-up steps against real files in a temporary folder and checks what they return or
 * leave in the registry. The fixture's base class supplies that folder and the server file paths.
 * Each table-driven test puts files and environment variables into a known state at the top of its
 * loop, because both outlive a case and would otherwise decide the next one.
 */
#include "internal/config/init_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/config/config_test_util.h"
#include "internal/config/options.h"
#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

class ConfigStepsTest : public testing::ConfigFolderTest {
 protected:
  ConfigStepsTest() : ConfigFolderTest("kvinit") {}
};

TEST_F(ConfigStepsTest, RootPathSources) {
  struct Case {
    std::string env, jpserver, nbserver;  // "" = absent
    std::string root;                     // or the error text
    bool error = false;
  };
  // The rows follow the order of precedence: the variable, jpserver, nbserver, then nothing. The
  // error rows hold only the start of the message, since the cause follows the wrapping text.
  const Case cases[] = {
      {"/nb", R"({"root_dir": "/work"})", "", "/nb"},  // the variable wins over server files
      {"", R"({"root_dir": "/work", "port": 8888})", R"({"notebook_dir": "/nbdir"})", "/work"},
      {"", "", R"({"notebook_dir": "/nbdir"})", "/nbdir"},
      {"", "", "", ""},  // neither: the working folder
      {"", "not json", "", "Unable to unmarshall jpserver file contents: ", true},
      {"", "", R"({"notebook_dir": 3})", "Unable to unmarshall nbserver file contents: ", true},
  };
  // Both files are deleted first: a jpserver file left from the second row would win over the
  // nbserver file of the third.
  for (const auto& c : cases) {
    fs::remove(ServerFile("jpserver"));
    fs::remove(ServerFile("nbserver"));
    Bind({});
    if (!c.env.empty()) ::setenv("KORVELIN_JUPYTER_ROOTPATH", c.env.c_str(), 1);
    else ::unsetenv("KORVELIN_JUPYTER_ROOTPATH");
    if (!c.jpserver.empty()) std::ofstream(ServerFile("jpserver")) << c.jpserver;
    if (!c.nbserver.empty()) std::ofstream(ServerFile("nbserver")) << c.nbserver;
    auto r = getRootPath();
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.jpserver << c.nbserver;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(r.error().Text().rfind(c.root, 0), 0u) << r.error().Text();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.root);
    }
    // The server time is the modification time of the server file in use.
    const std::string used = !c.jpserver.empty() ? "jpserver" : !c.nbserver.empty() ? "nbserver" : "";
    // With the variable set, getRootPath returns before it looks at a server file, so there is no
    // time to compare.
    if (c.env.empty() && !used.empty()) {
      struct stat st {};
      ::stat(ServerFile(used).c_str(), &st);
      EXPECT_EQ(GetString("JPServerTime"), std::to_string(st.st_mtime)) << used;
    }
  }
  ::unsetenv("KORVELIN_JUPYTER_ROOTPATH");
}

TEST_F(ConfigStepsTest, UserSettingsFlag) {
  fs::path settings = dir_ / "settings";
  struct Case {
    bool exists, holdsPreferences, want;
  };
  // Missing folder, empty folder, folder with preferences: only the last may set the flag.
  for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{true, true, true}}) {
    fs::remove_all(settings);
    if (c.exists) fs::create_directories(settings);
    if (c.holdsPreferences) std::ofstream(settings / "korvelin_preferences") << "{}";
    checkIfUserSetting();
    EXPECT_EQ(GetBool("kvusersettingsflag"), c.want) << c.exists << c.holdsPreferences;
    // Holds for the first case too, because checkIfUserSetting creates the folder when it is
    // missing.
    EXPECT_TRUE(fs::is_directory(settings));
  }
}

// The folder JupyterLab keeps its user settings in: JUPYTERLAB_SETTINGS_DIR,
// else its configuration folder's lab/user-settings (JUPYTER_CONFIG_DIR, or
// ~/.jupyter).
TEST_F(ConfigStepsTest, UserSettingsFolderIsJupyterLabs) {
  struct Case {
    bool settingsVar, configVar;
    fs::path folder;
  };
  // Each row drops one more variable, so the next source in line has to be used. The last row
  // expects the home folder to be dir_/home.
  const Case cases[] = {
      {true, true, dir_ / "settings"},
      {false, true, dir_ / "config" / "lab" / "user-settings"},
      {false, false, dir_ / "home" / ".jupyter" / "lab" / "user-settings"},
  };
  for (const Case& c : cases) {
    // With the three candidate trees gone, the marker made below exists in the expected folder
    // alone; looking in one of the others would give false.
    fs::remove_all(dir_ / "settings");
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "home");
    if (c.settingsVar) ::setenv("JUPYTERLAB_SETTINGS_DIR", (dir_ / "settings").c_str(), 1);
    else ::unsetenv("JUPYTERLAB_SETTINGS_DIR");
    if (c.configVar) ::setenv("JUPYTER_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    else ::unsetenv("JUPYTER_CONFIG_DIR");
    // A directory serves as the marker, since the check asks only whether something of that name
    // exists.
    fs::create_directories(c.folder / "korvelin_preferences");
    checkIfUserSetting();
    EXPECT_TRUE(GetBool("kvusersettingsflag")) << c.folder;
  }
}

}  // namespace
}  // namespace kv::config
