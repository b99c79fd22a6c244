/*
 * Checks how the site file is parsed and applied, using the store that the StoreTest base sets up.
 * A fixture test writes its own site.yaml, runs ProcessPredefinedProfile and compares config
 * values, preferences and stored profiles. The step remembers its stamp as a preference, so runs
 * within one test build on each other: an unchanged server time stands for a later kernel, a
 * changed one for a new server start. The property string and the parser are tested without the
 * fixture.
 */
#include "services/profile/predefined_profile.h"

#include <fstream>

#include "services/preference/preference.h"
#include "services/profile/profile_service.h"
#include "services/profile/profile_test_store.h"

namespace kv::profile {
namespace {

class SiteProfileTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fixed time makes a second run in the same test look like another kernel of the same
    // server.
    config::Set("JPServerTime", "1700000000");
    // Emptied so that a value found later must have been set by the step under test.
    config::Set("ConnectionManagementAllowed", "");
    ::unsetenv("KV_CONFIG");
  }
  // The environment belongs to the whole process, so a path left set would reach the next test.
  void TearDown() override {
    ::unsetenv("KV_CONFIG");
    StoreTest::TearDown();
  }
  // Rewrites the same path each time. With a server time set, new content alone does not cause the
  // file to be applied.
  void UseFile(const std::string& text) {
    std::string path = (dir_ / "site.yaml").string();
    std::ofstream(path) << text;
    ::setenv("KV_CONFIG", path.c_str(), 1);
  }
  // The marker keeps an absent preference apart from one stored as "".
  std::string Pref(const std::string& key) {
    auto v = preference::Service::GetInstance().GetPreference(Context::Background(), key);
    return v.ok() ? *v : "<none>";
  }
  std::string Stored(const std::string& name) {
    auto p = Service::GetInstance().GetProfile(Context::Background(), name);
    return p.ok() ? p->String() : "<none>";
  }
};

// Covers a full entry, a name created and then deleted, a logon mechanism that is refused, and an
// unknown option. The quoted " False " keeps its spaces to test the trimming, and the unquoted
// port tests reading a number as text.
const char* kFile = R"(
connectionManagementAllowed: " False "
connectionProfiles:
  - connectionName: prod
    databaseHostOrIP: db.host
    databaseUserName: alice
    defaultDatabase: sales
    dbviews: ViewsV
    zeblocation: zeb
    creationOption: Create
    connectionProperties:
      cop: "true"
      dbsport: 1026
      encryptdata: "false"
      logmech: ldap
  - connectionName: old
    databaseHostOrIP: h
    creationOption: Create
  - connectionName: old
    creationOption: delete
  - connectionName: j
    databaseHostOrIP: h
    creationOption: create
    connectionProperties:
      logmech: jwt
  - connectionName: x
    creationOption: Replace
)";

TEST(SiteProfileProperties, ItemsInOrderWithoutBlanks) {
  EXPECT_EQ(createPropertyString("true", "", "false", "", "", "ldap", "", ""), "cop=true,encryptdata=false,logmech=ldap");
  // The port is the fourth argument but the second item of the output.
  EXPECT_EQ(createPropertyString("", "x", "", "1026", "debug", "", " on", "ANSI"),
            "coplast=x,dbs_port=1026,log=debug,sip_support= on,tmode=ANSI");
  EXPECT_EQ(createPropertyString(" ", "", "", "", "", "", "", ""), "");
}

TEST_F(SiteProfileTest, WithoutAFileManagementIsAllowed) {
  ProcessPredefinedProfile();
  EXPECT_EQ(config::GetString("ConnectionManagementAllowed"), "true");
  EXPECT_EQ(Pref("ConnectionManagementAllowed"), "true");
  EXPECT_EQ(Pref("JPServerTime"), "1700000000");
}

TEST_F(SiteProfileTest, AFileCreatesUpdatesAndDeletesOncePerServerStart) {
  UseFile(kFile);
  ProcessPredefinedProfile();
  EXPECT_EQ(config::GetString("ConnectionManagementAllowed"), "false");
  EXPECT_EQ(Pref("ConnectionManagementAllowed"), "false");
  EXPECT_EQ(Stored("prod"),
            "ProfileName=prod, Description='', Type='Korvelin', UserName='alice', DBAddress='db.host', "
            "DefaultDB='sales', Properties='cop=true,dbs_port=1026,encryptdata=false,logmech=ldap', PortNumber='', "
            "Catalog=''");
  EXPECT_EQ(Pref("Profile.prod.views"), ViewsVPreferenceValue());
  EXPECT_EQ(Pref("Profile.prod.zeblocation"), "zeb");
  // Both entries named old ran in one pass, the delete after the create.
  EXPECT_EQ(Stored("old"), "<none>");
  EXPECT_EQ(Stored("j"), "<none>");  // jwt is refused outside test mode

  // The site's port reaches the connection.
  UseStandIn();
  auto a = Service::GetInstance().HandleConnectionRequest("prod", "", "pw", "", false, "", false);
  ASSERT_TRUE(a.err.ok()) << a.err.Text();
  ASSERT_EQ(opened_.size(), 1u);
  // The port comes from dbs_port in the properties, as the row's PortNumber is empty.
  EXPECT_EQ(opened_[0].spec.PortNumber, "1026");
  EXPECT_EQ(opened_[0].spec.UserName, "alice");
  EXPECT_FALSE(a.encrypt);

  // A later kernel of the same server reads nothing and changes nothing,
  // but still follows the site's rule.
  UseFile(R"(
connectionManagementAllowed: "false"
connectionProfiles:
  - connectionName: prod
    creationOption: Delete
)");
  // Emptied again, so the "false" expected below must come from the second run.
  config::Set("ConnectionManagementAllowed", "");
  ProcessPredefinedProfile();
  // The Delete entry was not run, because the server time is unchanged.
  EXPECT_NE(Stored("prod"), "<none>");
  EXPECT_EQ(config::GetString("ConnectionManagementAllowed"), "false");

  // A new server start: an update clears what the entry leaves out.
  config::Set("JPServerTime", "1700000099");
  UseFile(R"(
connectionManagementAllowed: TRUE
connectionProfiles:
  - connectionName: prod
    databaseHostOrIP: db2
    creationOption: update
  - connectionName: prod
    databaseHostOrIP: again
    creationOption: CREATE
)");
  ProcessPredefinedProfile();
  EXPECT_EQ(config::GetString("ConnectionManagementAllowed"), "true");
  // The CREATE entry after the update is refused because the name exists, so the address stays db2
  // rather than again.
  EXPECT_EQ(Stored("prod"),
            "ProfileName=prod, Description='', Type='Korvelin', UserName='', DBAddress='db2', DefaultDB='', "
            "Properties='', PortNumber='', Catalog=''");
  // The missing dbviews reached the service as "remove", which deletes the views preference.
  EXPECT_EQ(Pref("Profile.prod.views"), "<none>");
  EXPECT_EQ(Pref("Profile.prod.zeblocation"), "<none>");
}

TEST_F(SiteProfileTest, WithoutAServerFileTheSiteFileDecides) {
  config::Set("JPServerTime", "");
  // Stores "" as the stamp, which the stamp of the file named next differs from.
  ProcessPredefinedProfile();  // a first start in the folder, without KV_CONFIG
  const char* one = R"(
connectionProfiles:
  - connectionName: a
    databaseHostOrIP: h
    creationOption: Create
)";
  UseFile(one);
  ProcessPredefinedProfile();
  EXPECT_NE(Stored("a"), "<none>");
  EXPECT_EQ(Pref("JPServerTime"), SiteFileStamp((dir_ / "site.yaml").string()));

  // The same file is not applied again: a profile removed since stays so.
  ASSERT_TRUE(Service::GetInstance().deleteProfile(Context::Background(), "a").ok());
  ProcessPredefinedProfile();
  EXPECT_EQ(Stored("a"), "<none>");

  // An edit is.
  UseFile(std::string(one) + R"(
  - connectionName: b
    databaseHostOrIP: h
    creationOption: Create
)");
  ProcessPredefinedProfile();
  // The longer text changes the size in the stamp, so the whole file is applied again and the
  // deleted profile returns.
  EXPECT_NE(Stored("a"), "<none>");
  EXPECT_NE(Stored("b"), "<none>");
}

TEST_F(SiteProfileTest, AnEmptyListChangesNoProfile) {
  ASSERT_TRUE(Service::GetInstance().HandleAddConnectionRequest("Korvelin", "keep", "h", "", "", "", "", "").ok());
  UseFile("connectionManagementAllowed: \"false\"\nconnectionProfiles: []\n");
  ProcessPredefinedProfile();
  EXPECT_NE(Stored("keep"), "<none>");
  // A file without entries sets the rule in the config registry but writes no preference.
  EXPECT_EQ(Pref("ConnectionManagementAllowed"), "<none>");
  EXPECT_EQ(config::GetString("ConnectionManagementAllowed"), "false");
}

TEST(SiteProfileParse, BadYamlIsRefused) {
  PredefinedProfile p;
  std::string err;
  EXPECT_FALSE(ParsePredefinedProfile("connectionProfiles: [a: {", p, err));
  EXPECT_FALSE(err.empty());
  // Valid YAML, but a number where the list belongs.
  EXPECT_FALSE(ParsePredefinedProfile("connectionProfiles: 3", p, err));
  EXPECT_TRUE(ParsePredefinedProfile("", p, err));
  EXPECT_TRUE(p.ConnectionProfiles.empty());
}

TEST_F(SiteProfileTest, InvalidYamlEndsTheProcess) {
  UseFile("connectionProfiles: [a: {");
  // The call runs in a child process, whose exit code and error output are matched.
  EXPECT_EXIT(ProcessPredefinedProfile(), ::testing::ExitedWithCode(1), "KV_CONFIG yaml file has errors");
}

}  // namespace
}  // namespace kv::profile
