/*
 * Runs the preference service and its DAO against a real database file in a scratch directory. The
 * suite creates the database once and registers its path before the first test touches the
 * service. The service is a singleton and the rows stay between tests, so what one test writes is
 * visible to those after it, and some checks depend on the order in which the tests run.
 */
#include "services/preference/preference.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/factory/factory.h"
#include "services/dao/preference/preference_dao.h"

namespace kv::preference {
namespace {

namespace fs = std::filesystem;

class PreferenceTest : public ::testing::Test {
 protected:
  // Runs before any fixture object exists. That order matters: svc_ is initialised with the
  // fixture, and the first GetInstance already reads the store, so the database and "dbpath" have
  // to be ready.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kvpref-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    config::Registry::Instance().Set("dbpath", db);
  }
  static void TearDownTestSuite() {
    // Resets the default connection before its database file is deleted.
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  static fs::path dir_;
  Context bg_ = Context::Background();
  Service& svc_ = Service::GetInstance();
};
fs::path PreferenceTest::dir_;

TEST_F(PreferenceTest, RoundTripsThroughTheService) {
  struct Case {
    std::string key, value;
  };
  // Covers an empty value, keys that differ only in case, and quotes in both key and value, which
  // must come back unaltered.
  const Case cases[] = {{"historymaxsize", "10"}, {"empty", ""}, {"Mixed", "upper"}, {"mixed", "lower"},
                        {"quote'd", "it's \"x\""}};
  for (const auto& c : cases) ASSERT_TRUE(svc_.WritePreference(bg_, c.key, c.value).ok()) << c.key;
  for (const auto& c : cases) {
    auto v = svc_.GetPreference(bg_, c.key);
    ASSERT_TRUE(v.ok()) << c.key;
    EXPECT_EQ(*v, c.value) << c.key;  // keys differing in case are two preferences
  }
  ASSERT_TRUE(svc_.WritePreference(bg_, "historymaxsize", "20").ok());
  EXPECT_EQ(*svc_.GetPreference(bg_, "historymaxsize"), "20");
  auto all = svc_.GetAllPreferences(bg_);
  EXPECT_EQ(all->count("historymaxsize"), 1u);
  // Five cases were written and the second write of "historymaxsize" replaced its row, so the
  // count stays 5. This holds only while no earlier test has left other keys in the database.
  EXPECT_EQ(all->size(), 5u);

  ASSERT_TRUE(svc_.DeletePreference(bg_, "historymaxsize").ok());
  ASSERT_TRUE(svc_.DeletePreference(bg_, "historymaxsize").ok());  // a missing key deletes fine
  auto missing = svc_.GetPreference(bg_, "historymaxsize");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrKeyNotFound()));
  EXPECT_EQ(missing.error().Text(), "Key Not Found");
}

TEST_F(PreferenceTest, SnapshotIsReplacedNotChanged) {
  auto before = svc_.GetAllPreferences(bg_);
  // The write changes the store alone; the key first appears in the map built by the next
  // GetAllPreferences, while the older map stays as it was.
  ASSERT_TRUE(svc_.WritePreference(bg_, "newkey", "v").ok());
  EXPECT_EQ(before->count("newkey"), 0u);
  EXPECT_EQ(svc_.GetAllPreferences(bg_)->count("newkey"), 1u);
  EXPECT_EQ(before->count("newkey"), 0u);
}

// Goes to the DAO directly, since the service has no update call and hides the text of read
// errors.
TEST_F(PreferenceTest, DAOReadsAndUpdatesByExactKey) {
  auto d = dao::factory::Factory{}.GetDAO("Service", bg_, dao::preference::kDAOName);
  ASSERT_TRUE(d.ok());
  auto dao = std::any_cast<dao::preference::DAO>(*d);
  ASSERT_TRUE(dao.Create(bg_, {"k1", "a"}).ok());
  auto up = dao.Update(bg_, "k1", "b");
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->Count, 1u);
  EXPECT_EQ(*dao.ReadByID(bg_, "k1"), "b");
  EXPECT_EQ(dao.ReadByID(bg_, "K1").error().Text(), "No preference found with Key = 'K1'");
  auto all = dao.ReadAll(bg_);
  ASSERT_TRUE(all.ok());
  // Strictly less means that the rows come sorted by key and also that no key appears twice.
  for (size_t i = 1; i < all->size(); ++i) EXPECT_LT((*all)[i - 1].Key, (*all)[i].Key);
  EXPECT_EQ(dao::preference::Preference({"k", "v"}).String(), "Key=k, Value='v'");
}

TEST_F(PreferenceTest, StoreFailuresSurfaceAsTheServiceErrors) {
  ASSERT_TRUE(svc_.WritePreference(bg_, "kept", "1").ok());
  // From here each attempt to connect fails, which stands for a store lost while the service is
  // running.
  dao::factory::SetServiceConnectionProvider(
      [](const Context&) -> kv::Result<dao::factory::Conn> { return Error("store is gone"); });
  // The previous test stored "newkey", so in the usual order the error comes from the connection
  // and not from an absent row.
  EXPECT_TRUE(svc_.GetPreference(bg_, "newkey").error().Is(ErrKeyNotFound()));
  EXPECT_EQ(svc_.WritePreference(bg_, "k", "v").Text(), "Can't get Preference DAO: store is gone");
  EXPECT_EQ(svc_.DeletePreference(bg_, "k").Text(), "Can't get Preference DAO: store is gone");
  // A failed read publishes an empty snapshot in place of the last good one.
  EXPECT_TRUE(svc_.GetAllPreferences(bg_)->empty());
  // Null brings the default connection back; "kept", written at the start, is then readable again,
  // so the snapshot cannot be empty.
  dao::factory::SetServiceConnectionProvider(nullptr);
  EXPECT_FALSE(svc_.GetAllPreferences(bg_)->empty());
}

}  // namespace
}  // namespace kv::preference
