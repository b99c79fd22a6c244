// Test fixture for the start-up steps: a fresh registry bound to the option
// table, a temporary folder with a kernel connection file, and the
// environment variables start-up reads, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/config/options.h"
#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::config::testing {

class ConfigFolderTest : public ::testing::Test {
 protected:
  // prefix names the temporary folder, so that parallel test programs never share one.
  explicit ConfigFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + "-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "runtime");
    conn_ = (dir_ / "runtime" / "kernel-0f3c.json").string();
    std::ofstream(conn_) << "{}";
    for (const char* v : {"KORVELIN_JUPYTER_ROOTPATH", "JUPYTERLAB_SETTINGS_DIR", "JUPYTER_CONFIG_DIR", "KV_CONFIG", "HOME"}) {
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
    std::filesystem::remove_all(dir_);
  }
  void Bind(std::vector<std::string> args) {
    Registry::Instance().Reset();
    args.push_back("--jupyterconfig=" + conn_);
    std::ostringstream err;
    ASSERT_FALSE(BindCommandLine(args, err)) << err.str();
  }
  // The Jupyter server's file of the given kind ("jpserver", "nbserver") for the parent process.
  std::string ServerFile(const std::string& kind) const {
    return (dir_ / "runtime" / (kind + "-" + std::to_string(platform::ParentPid()) + ".json")).string();
  }

  std::filesystem::path dir_;
  std::string conn_;

 private:
  std::string prefix_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kv::config::testing
