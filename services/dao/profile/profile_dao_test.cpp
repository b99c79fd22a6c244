/*
 * Exercises the profile DAO against a real embedded database in a temporary directory. The fixture
 * creates the database, points the configuration at it and gets the DAO through the factory, so
 * registration is covered as well. One test walks a row through its life in table mode; the other
 * switches the configuration to hosted mode and checks that stored rows no longer show.
 */
#include "services/dao/profile/profile_dao.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/factory/factory.h"

namespace kv::dao::profile {
namespace {

namespace fs = std::filesystem;

// A profile with a name and nothing else.
Profile Named(const std::string& name) {
  Profile p;
  p.ProfileName = name;
  return p;
}

class ProfileDAOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories; the remove_all below clears leftovers from an earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("kvprofiledao-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    kv::config::Set("dbpath", db);
    kv::config::Set("dockermode", "standalone");
    // The default connection outlives a single test, so it is dropped once "dbpath" names the new
    // database and before the factory is asked for a DAO.
    factory::ResetDefaultServiceConnection();
    auto dao = factory::Factory{}.GetDAO("Service", bg_, kDAOName);
    ASSERT_TRUE(dao.ok()) << dao.error().Text();
    dao_ = std::make_unique<DAO>(std::any_cast<DAO>(*dao));
  }
  void TearDown() override {
    factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  Context bg_ = Context::Background();
  fs::path dir_;
  std::unique_ptr<DAO> dao_;
};

TEST_F(ProfileDAOTest, RowsRoundTripAndUpdateOverlaysOnlyGivenFields) {
  Profile p{"prod", "d", "Korvelin", "alice", "db.host", "sales", "tmode=ANSI", "1025", ""};
  auto c = dao_->Create(bg_, p);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->Count, 1u);
  EXPECT_FALSE(dao_->Create(bg_, p).ok());  // primary key

  auto got = dao_->ReadByID(bg_, "prod");
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->String(), p.String());
  auto none = dao_->ReadByID(bg_, "nope");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  Profile onlyDesc;
  onlyDesc.ProfileName = "prod";
  onlyDesc.Description = "new";
  ASSERT_TRUE(dao_->Update(bg_, onlyDesc).ok());
  Profile want = p;
  want.Description = "new";
  EXPECT_EQ((*dao_->ReadByID(bg_, "prod"))->String(), want.String());
  // Update looks the row up first, so an unknown name fails instead of reporting zero rows
  // changed.
  EXPECT_FALSE(dao_->Update(bg_, Named("nope")).ok());

  Profile cleared = want;
  cleared.UserName.clear();
  ASSERT_TRUE(dao_->Replace(bg_, cleared).ok());
  EXPECT_EQ((*dao_->ReadByID(bg_, "prod"))->UserName, "");

  ASSERT_TRUE(dao_->Create(bg_, Named("a")).ok());
  auto conn = factory::DefaultServiceConnection(bg_);
  // Raw SQL is needed to leave the other columns unset, since Create would bind empty strings for
  // them.
  ASSERT_TRUE((*conn)->ExecuteSQL(bg_, "INSERT INTO connectionprofile (Profilename) VALUES ('n')").ok());
  auto all = dao_->ReadAll(bg_);
  ASSERT_TRUE(all.ok()) << all.error().Text();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].ProfileName, "a");
  EXPECT_EQ((*all)[1].ProfileName, "n");
  EXPECT_EQ((*all)[1].UserName, "");  // NULL reads as empty
  EXPECT_EQ(dao_->Delete(bg_, "a")->Count, 1u);
  // Three rows were present ("a", "n", "prod") and "a" has just been deleted, which leaves two.
  EXPECT_EQ(dao_->DeleteAll(bg_)->Count, 2u);
}

TEST_F(ProfileDAOTest, HostedModeAnswersTheSiteProfileOnly) {
  // This row exists only to show that hosted reads ignore the table.
  ASSERT_TRUE(dao_->Create(bg_, Named("stored")).ok());
  kv::config::Set("dockermode", "zentrova");
  kv::config::Set("SiteProfileName", "site");
  kv::config::Set("SQLEngineIP", "10.1.2.3");
  auto all = dao_->ReadAll(bg_);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].String(),
            "ProfileName=site, Description='Connection to SQL Engine', Type='Korvelin', UserName='', "
            "DBAddress='10.1.2.3', DefaultDB='', Properties='', PortNumber='1025', Catalog=''");
  EXPECT_EQ(dao_->ReadByID(bg_, "stored").error().Text(), "Profile not found");
  ASSERT_TRUE(*dao_->ReadByID(bg_, "site"));
  // The configuration is shared across the process. SetUp sets this key too, so an ASSERT that
  // leaves the test early does not carry hosted mode into the next test of this fixture.
  kv::config::Set("dockermode", "standalone");
}

}  // namespace
}  // namespace kv::dao::profile
