#include "internal/config/init_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/config/options.h"
#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

// A fresh registry bound to the option table, a temporary folder, and the
// environment variables start-up reads, restored afterwards.
class ConfigStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvinit-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "runtime");
    conn_ = (dir_ / "runtime" / "kernel-0f3c.json").string();
    std::ofstream(conn_) << "{}";
    for (const char* v : {"KORVELIN_JUPYTER_ROOTPATH", "JUPYTERLAB_SETTINGS_DIR", "KV_CONFIG", "HOME"}) {
      const char* old = ::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("JUPYTERLAB_SETTINGS_DIR", (dir_ / "settings").c_str(), 1);
    Bind({});
  }
  void TearDown() override {
    log::SetOutput(log::StderrSink());
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    fs::remove_all(dir_);
  }
  void Bind(std::vector<std::string> args) {
    Registry::Instance().Reset();
    args.push_back("--jupyterconfig=" + conn_);
    std::ostringstream err;
    ASSERT_FALSE(BindCommandLine(args, err)) << err.str();
  }
  std::string ServerFile(const std::string& kind) const {
    return (dir_ / "runtime" / (kind + "-" + std::to_string(platform::ParentPid()) + ".json")).string();
  }

  fs::path dir_;
  std::string conn_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConfigStepsTest, RootPathSources) {
  struct Case {
    std::string env, jpserver, nbserver;  // "" = absent
    std::string root;                     // or the error text
    bool error = false;
  };
  const Case cases[] = {
      {"/nb", R"({"root_dir": "/work"})", "", "/nb"},  // the variable wins over server files
      {"", R"({"root_dir": "/work", "port": 8888})", R"({"notebook_dir": "/nbdir"})", "/work"},
      {"", "", R"({"notebook_dir": "/nbdir"})", "/nbdir"},
      {"", "", "", ""},  // neither: the working folder
      {"", "not json", "", "Unable to unmarshall jpserver file contents: ", true},
      {"", "", R"({"notebook_dir": 3})", "Unable to unmarshall nbserver file contents: ", true},
  };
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
      EXPECT_EQ(r.error().Text().rfind(c.root, 0), 0u) << r.error().Text();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.root);
    }
    // The server time is the modification time of the server file in use.
    const std::string used = !c.jpserver.empty() ? "jpserver" : !c.nbserver.empty() ? "nbserver" : "";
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
  for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{true, true, true}}) {
    fs::remove_all(settings);
    if (c.exists) fs::create_directories(settings);
    if (c.holdsPreferences) std::ofstream(settings / "korvelin_preferences") << "{}";
    checkIfUserSetting();
    EXPECT_EQ(GetBool("kvusersettingsflag"), c.want) << c.exists << c.holdsPreferences;
    EXPECT_TRUE(fs::is_directory(settings));
  }
}

}  // namespace
}  // namespace kv::config
