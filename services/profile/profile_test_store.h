// A fresh store (userinfo.db) per test, and a stand-in database for
// profiles of any vendor.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"

namespace kv::profile {

struct Opened {
  dbaccess::ConnectionSpecification spec;
  std::string password;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("kvprofile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string db = (dir_ / "userinfo.db").string();
    data_ = (dir_ / "data.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    // Configuration outlives a test, so flags one test turned on are put back before the next.
    for (const char* k : {"testmode", "enablejwt"}) config::Set(k, false);
    config::Set("dbpath", db);
    config::Set("dockermode", "standalone");
    config::Set("workerpoolsize", 4);
    config::Set("taskbuffersize", 10);
    config::Set("KRB_USER", "");
    dao::factory::ResetDefaultServiceConnection();
    rec_ = std::make_shared<sqliteadhoc::Recorder>();
  }
  void TearDown() override {
    auto& reg = connectionmanagement::Service::GetInstance();
    // The opener captures this fixture, so it has to be gone from the registry before the fixture
    // is destroyed.
    reg.SetDatabaseOpener(nullptr);
    // Connections outlive the test too. Results are ignored because most tests connect only some
    // of these names or none; a test that connects a profile under another name has to add it
    // here.
    for (const char* p : {"prod", "jwtp", "krb", "nav", "enc"}) (void)reg.Disconnect(Context::Background(), {p});
    dao::factory::ResetDefaultServiceConnection();
    std::filesystem::remove_all(dir_);
  }
  // Every vendor opens the stand-in; the specification and password are kept.
  void UseStandIn() {
    connectionmanagement::Service::GetInstance().SetDatabaseOpener(
        [this](const Context& ctx, const std::string& password,
               const dbaccess::ConnectionSpecification& spec) -> kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>> {
          // Recorded before opening, so an attempt that fails is still counted.
          opened_.push_back({spec, password});
          return sqliteadhoc::OpenAccess(ctx, data_, rec_);
        });
  }

  std::filesystem::path dir_;
  std::string data_;
  // New for each test and shared with the sessions opened, whose opens and closes it counts.
  std::shared_ptr<sqliteadhoc::Recorder> rec_;
  std::vector<Opened> opened_;
};

}  // namespace kv::profile
