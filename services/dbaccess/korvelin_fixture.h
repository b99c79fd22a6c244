// Test fixture: a Korvelin access object opened over the scripted driver.
#pragma once

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/dbaccess/korvelin_access.h"
#include "services/dbaccess/korvelin_test_driver.h"

namespace kv::dbaccess::testing {

inline constexpr const char* kConfigRequest = "{fn korvelin_nativesql}{fn korvelin_provide(config_response)}";

inline Sets ConfigSets(const std::string& json) {
  ScriptSet s;
  s.cols = {"ConfigResponse"};
  s.types = {"VARCHAR"};
  s.rows = {{json}};
  return {s};
}

class KorvelinFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterScriptedDriver();
    TheScript().Reset();
    config::Registry::Instance().Reset();
    Answer([](const std::string&, const sql::Args&) -> kv::Result<Sets> { return Error("unexpected request"); });
  }
  void TearDown() override { TheScript().Reset(); }

  // Answers the configuration request itself and every other request by `fn`.
  void Answer(std::function<kv::Result<Sets>(const std::string&, const sql::Args&)> fn) {
    std::lock_guard l(TheScript().mu);
    TheScript().onQuery = [fn, cfg = configJson_](const std::string& sql, const sql::Args& args) -> kv::Result<Sets> {
      if (sql == kConfigRequest) return ConfigSets(cfg);
      return fn(sql, args);
    };
  }

  ConnectionSpecification Spec(int max = 0) {
    ConnectionSpecification s;
    s.Vendor = "korvelin";
    s.UserName = "alice";
    s.DBAddress = "127.0.0.1";
    s.MaxConnections = max;
    return s;
  }

  kv::Result<std::shared_ptr<DatabaseAccess>> OpenAccess(const ConnectionSpecification& spec,
                                                         KorvelinOpenOptions opts = {}) {
    opts.driverName = kScriptedDriver;
    return NewKorvelinDbAccess(bg_, "secret", spec, opts);
  }
  std::shared_ptr<DatabaseAccess> Open(int max = 0) {
    auto a = OpenAccess(Spec(max));
    EXPECT_TRUE(a.ok()) << a.error().Text();
    return a.ok() ? *a : nullptr;
  }

  Context bg_ = Context::Background();
  std::string configJson_ = R"({"DatabaseVersion":"17.20.03.01","Charset":"UTF8"})";
};

}  // namespace kv::dbaccess::testing
