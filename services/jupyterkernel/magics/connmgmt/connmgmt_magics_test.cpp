/*
 * Checks the connection magics from cell text to outcome: RunMagic runs a cell, and the tests
 * compare the error, the printed text and the message it yields with exact expectations. The
 * fixture gives every test a fresh store, the registered handlers and blank per-profile settings,
 * and its helpers read the stored profile and preferences directly, so a change is confirmed in
 * the store as well as in the reply. State is shared through the service singletons and the
 * process-wide config, so the steps within a test build on one another and their order matters.
 */
#include "services/jupyterkernel/magics/connmgmt/connmgmt_magics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/connectionmanagement/connection_registry.h"
#include "services/jupyterkernel/magics/magics.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/preference/preference.h"
#include "services/profile/profile_service.h"
#include "services/profile/profile_test_store.h"

namespace kv::jupyterkernel::magics {
namespace {

using testing::Ran;
using testing::RunMagic;

// The magics over the real profile service, preference service and
// connection registry on a fresh store; connected profiles open an SQLite
// stand-in.
class ConnMgmt : public profile::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    config::Set("ConnectionManagementAllowed", "true");
    // ProfileLine prefers a profile's CurrentDB setting to its stored database even while the
    // profile is disconnected, so a value left by another test would alter the expected listings.
    for (const char* p : {"prod", "test"}) {
      config::Set(std::string(p) + "CurrentUser", "");
      config::Set(std::string(p) + "CurrentDB", "");
    }
    RegisterConnectionManagementMagics();
    UseStandIn();
  }
  // The result is dropped because many tests never connect this profile or have already removed
  // it. The disconnect runs before the base class takes its store down.
  void TearDown() override {
    (void)connectionmanagement::Service::GetInstance().Disconnect(Context::Background(), {"test"});
    StoreTest::TearDown();
  }

  // A failed read gives a marker instead of an empty string, so a deleted preference cannot be
  // mistaken for one stored empty.
  static std::string Pref(const std::string& key) {
    auto v = preference::Service::GetInstance().GetPreference(Context::Background(), key);
    return v.ok() ? *v : "<none>";
  }
  static profile::Profile Stored(const std::string& name) {
    auto p = profile::Service::GetInstance().GetProfile(Context::Background(), name);
    // ASSERT_TRUE needs a function returning void, so this records the failure and hands back a
    // default profile, and the caller's own comparisons still run.
    EXPECT_TRUE(p.ok()) << name;
    return p.ok() ? *p : profile::Profile{};
  }
  // Connects as %connect does, recording the user and database it settled on.
  static void Connect(const std::string& name, bool makeActive) {
    auto a = profile::Service::GetInstance().HandleConnectionRequest(name, "", "pw", "", makeActive, "", false);
    ASSERT_TRUE(a.err.ok()) << a.err.Text();
    // %lsconnect takes a connected profile's user from this setting and not from the profile, so
    // without it the USER part would be blank.
    config::Set(name + "CurrentUser", a.userName);
    config::Set(name + "CurrentDB", a.defaultDB);
  }
};

TEST_F(ConnMgmt, AddListChangeAndRemoveAProfile) {
  // The name is never taken from a positional value.
  EXPECT_EQ(RunMagic("%addconnect prod, host=db.host").error, "Connection name is required");

  // Log-on data is a secret a stored profile does not keep, and the browser
  // logon's program is the site's to choose.
  for (const char* props : {"encryptdata=false,logdata=tok-7781", "browser=/bin/sh"}) {
    // Neither refusal may store anything: the accepted %addconnect below uses the same name and
    // would otherwise end with "already exists". The error names the property but must not repeat
    // its value.
    Ran refused = RunMagic(std::string("%addconnect name=prod, host=db.host, props=\"") + props + "\"");
    EXPECT_NE(refused.error.find("The connection property '"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.error.find("tok-7781"), std::string::npos) << refused.error;
  }
  Ran r = RunMagic(
      "%addconnect name=prod, host=db.host, user=alice, database=sales, "
      "props=\"encryptdata=false\", dbviews=VIEWSV, zeblocation=zebdb");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Success: 'prod' connection added");
  EXPECT_EQ(Stored("prod").Type, "Korvelin");
  EXPECT_EQ(RunMagic("%addconnect name=prod, host=other").error, "Connection with the name 'prod' already exists");

  r = RunMagic("%lsconnect");
  // The profile is disconnected, so USER is the stored one, and DATABASE falls back to the stored
  // sales because prodCurrentDB is blank.
  EXPECT_EQ(r.printed,
            "Disconnected: NAME=prod, USER=alice, HOST=db.host, DATABASE=sales, "
            "PROPS=\"encryptdata=false\", DBVIEWS=\"ViewsV\", ZEBLOCATION=zebdb\n");
  EXPECT_FALSE(r.message);

  r = RunMagic("%lsconnect json=true");
  ASSERT_TRUE(r.message);
  EXPECT_EQ(r.message->type, "profiles");
  // Comparing the whole text pins the order of the members too. The connected and active flags are
  // false and the description, port and catalog are empty, so none of them appears.
  EXPECT_EQ(r.message->data,
            R"([{"profilename":"prod","type":"Korvelin","username":"alice","dbaddress":"db.host",)"
            R"("defaultdb":"sales","properties":"encryptdata=false","zeblocation":"zebdb"}])");
  EXPECT_EQ(r.printed, "");
  // Only "true" in lower case asks for JSON.
  EXPECT_EQ(RunMagic("%lsconnect json=True").printed.rfind("Disconnected: NAME=prod", 0), 0u);
  // The name is matched with its case, so PROD filters out prod and the reply is the same as for
  // an empty store. With JSON the handler returns before that check, which gives an empty array
  // instead of the sentence.
  EXPECT_EQ(RunMagic("%lsconnect name=PROD").printed,
            "No connections defined. Use %addconnect to define a connection.\n");
  EXPECT_EQ(RunMagic("%lsconnect name=nosuch, json=true").message->data, "[]");

  // An empty value clears a field, an absent one keeps it; a change without
  // a ZEB location drops it.
  r = RunMagic("%chconnect prod, user=, dbviews=");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Success: 'prod' connection modified\n");
  profile::Profile p = Stored("prod");
  // The handler passes "remove" for the empty user, but an empty string for the absent database,
  // which the service takes as "keep". Host and zeblocation are passed as given, without that
  // translation.
  EXPECT_EQ(p.UserName, "");
  EXPECT_EQ(p.DBAddress, "db.host");
  EXPECT_EQ(p.DefaultDB, "sales");
  EXPECT_EQ(Pref("Profile.prod.zeblocation"), "<none>");
  EXPECT_EQ(Pref("Profile.prod.views"), "<none>");
  EXPECT_EQ(RunMagic("%chconnect name=prod, host=db2, zeblocation=z2").error, "");
  EXPECT_EQ(Stored("prod").DBAddress, "db2");
  EXPECT_EQ(Pref("Profile.prod.zeblocation"), "z2");

  r = RunMagic("%rmconnect prod");
  EXPECT_EQ(r.printed, "Success: connection removed\n");
  EXPECT_EQ(Pref("Profile.prod.zeblocation"), "<none>");
  EXPECT_EQ(RunMagic("%lsconnect").printed, "No connections defined. Use %addconnect to define a connection.\n");
  // With this setting the empty listing leaves out the hint to use %addconnect.
  config::Set("dockermode", "zentrova");
  EXPECT_EQ(RunMagic("%lsconnect name=nosuch").printed, "No connections defined.\n");
}

TEST_F(ConnMgmt, ErrorsEndTheMagicWithNothingPrinted) {
  ASSERT_TRUE(profile::Service::GetInstance().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice",
                                                                          "", "", "", "").ok());
  // Some of these errors come from the handlers' own checks and others from the profile service,
  // and each is compared whole, down to the trailing blank in the DBVIEWS text. The profile prod
  // exists but is never connected, which is what the %disconnect case relies on. %dbviews does not
  // accept the name by position, so "prod, viewsv" counts as having no name.
  const struct {
    const char* cell;
    const char* error;
  } cases[] = {
      {"%addconnect name=x", "Host is required (Host name or IP address)"},
      {"%addconnect name=x, host=h, props=\"password=pw-1\"",
       "The following connection properties (PROPS) are not supported: 'password'.\nRemove the properties and try "
       "again.\nRefer to the '%help addconnect' for more information on supported values."},
      {"%chconnect", "Connection name required"},
      {"%chconnect prod, host=", "Host value cannot be blank"},
      {"%chconnect nosuch, user=bob", "Connection with the name 'nosuch' does not exist"},
      {"%chconnect prod, dbviews=other", "Invalid value for DBVIEWS, must be 'ViewsV' or 'ViewsVX' "},
      {"%rmconnect", "Connection name required"},
      {"%rmconnect nosuch", "Profile does not exist"},
      {"%disconnect", "Profile name must be specified"},
      {"%disconnect prod", "Profile prod not connected"},
      {"%dbviews prod, viewsv", "NAME parameter must be specified"},
      {"%dbviews name=prod", "A dbviews preference value must be specified"},
      {"%dbviews name=prod, value=views", "Invalid value. dbviews preference value must be 'viewsv' or 'viewsvx'"},
      {"%dbviews name=nosuch, viewsv", "Connection with the name 'nosuch' does not exist"},
  };
  for (const auto& c : cases) {
    const Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.error, c.error) << c.cell;
    EXPECT_EQ(r.printed, "") << c.cell;
  }
  // The failed changes, among them user=bob for an unknown profile, must leave the existing one as
  // it was.
  EXPECT_EQ(Stored("prod").UserName, "alice");
}

TEST_F(ConnMgmt, ConnectedProfilesAndDisconnect) {
  auto& profiles = profile::Service::GetInstance();
  ASSERT_TRUE(profiles.HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "", "", "sales", "").ok());
  ASSERT_TRUE(profiles.HandleAddConnectionRequest("Korvelin", "test", "t.host", "bob", "", "", "", "").ok());
  Connect("test", false);
  Connect("prod", true);
  // These two lines replace what Connect recorded, so the listing can only show carol and work by
  // reading the settings, since the profile itself holds alice and sales.
  config::Set("prodCurrentUser", "carol");  // the user %connect was given
  config::Set("prodCurrentDB", "work");     // after a DATABASE statement

  EXPECT_EQ(RunMagic("%lsconnect").printed,
            "*Connected:   NAME=prod, USER=carol, HOST=db.host, DATABASE=work\n"
            "Connected:    NAME=test, USER=bob, HOST=t.host\n");
  Ran r = RunMagic("%lsconnect json=true, name=prod");
  ASSERT_TRUE(r.message);
  auto list = nlohmann::json::parse(r.message->data);
  // On a list that is not const, a missing member reads as null, so a flag that was left out fails
  // the comparison instead of throwing.
  EXPECT_EQ(list[0]["connected"], true);
  EXPECT_EQ(list[0]["active"], true);

  EXPECT_EQ(RunMagic("%chconnect prod, database=other").printed,
            "Success: 'prod' connection modified. Disconnect and re-connect for the modified values to take effect. \n");

  auto& registry = connectionmanagement::Service::GetInstance();
  r = RunMagic("%disconnect name=prod");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Success: 'prod' disconnected");
  EXPECT_EQ(registry.ActiveProfile(), "");
  EXPECT_EQ(registry.ActiveConnectionID(), "");
  // Were this to stay "work", it would hide the stored database in the next listing. The user may
  // stay, since a disconnected profile is listed with its stored one.
  EXPECT_EQ(config::GetString("prodCurrentDB"), "");
  EXPECT_EQ(config::GetString("prodCurrentUser"), "carol");
  EXPECT_EQ(RunMagic("%disconnect prod").error, "Profile prod not connected");
  // %lsconnect filters by the named parameter only, so the bare prod is ignored and both profiles
  // are listed. DATABASE=other is the value %chconnect stored while the profile was still
  // connected.
  EXPECT_EQ(RunMagic("%lsconnect prod").printed,
            "Disconnected: NAME=prod, USER=alice, HOST=db.host, DATABASE=other\n"
            "Connected:    NAME=test, USER=bob, HOST=t.host\n");

  // Removing a connected profile closes its connections first.
  EXPECT_EQ(RunMagic("%rmconnect test").error, "");
  // deleteHandler makes no disconnect call of its own, so the closing has to happen within the
  // profile service's Delete.
  EXPECT_FALSE(registry.IsConnected("test"));
}

TEST_F(ConnMgmt, DBViewsSetsAndClearsTheViewSet) {
  ASSERT_TRUE(profile::Service::GetInstance().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice",
                                                                          "", "", "", "").ok());
  // Named parameters count towards the position, so the bare value is found under "1". It is
  // lowered before it is checked, hence viewsv in the reply.
  EXPECT_EQ(RunMagic("%dbviews name=prod, VIEWSV").printed,
            "Success: dbviews preference set to: 'viewsv' for connection 'prod'\n");
  const std::string views = Pref("Profile.prod.views");
  EXPECT_EQ(views, profile::ViewsVPreferenceValue());
  EXPECT_EQ(getDBViewsPreference("prod"), ", DBVIEWS=\"ViewsV\"");
  // Setting it again succeeds and leaves it as it was.
  EXPECT_EQ(RunMagic("%dbviews name=prod, value=ViewsV").error, "");
  EXPECT_EQ(Pref("Profile.prod.views"), views);

  // The default view set is stored as no preference at all. The first pass removes the preference,
  // and the second must succeed with nothing left to remove.
  for (int i = 0; i < 2; ++i) {
    const Ran r = RunMagic("%dbviews name=prod, value=ViewsVX");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.printed, "Success: dbviews preference set back to default for connection 'prod'\n");
    EXPECT_EQ(Pref("Profile.prod.views"), "<none>");
  }

  // A view-set preference that is not a JSON object of texts reads as none.
  ASSERT_TRUE(preference::Service::GetInstance().WritePreference(Context::Background(), "Profile.prod.views",
                                                                 "{\"TABLESVIEW\": 3}").ok());
  // The text is valid JSON, but 3 cannot be read as a string, so the conversion throws and the
  // handler's catch returns an empty result.
  EXPECT_EQ(getDBViewsPreference("prod"), "");
  ASSERT_TRUE(preference::Service::GetInstance().DeletePreference(Context::Background(), "Profile.prod.views").ok());
  ASSERT_TRUE(preference::Service::GetInstance().WritePreference(
      Context::Background(), "Profile.prod.views", "{\"TABLESVIEW\":\"DBC.TablesVX\"}").ok());
  // This one decodes, but the view name is compared whole: DBC.TablesVX begins with DBC.TablesV
  // and still does not count as it.
  EXPECT_EQ(getDBViewsPreference("prod"), "");
}

// Registered handlers do not bring back what the deployment withholds.
TEST_F(ConnMgmt, WithheldWhereConnectionManagementIsNotAllowed) {
  for (const char* allowed : {"false", ""}) {
    config::Set("ConnectionManagementAllowed", allowed);
    // The handlers are registered again after the setting changes and before the magics are
    // installed and initialized, so the check covers a table that has just received them.
    RegisterConnectionManagementMagics();
    InstallMagics();
    initializeMagics();
    const std::string listed = RunMagic("%lsmagic").printed;
    EXPECT_EQ(listed.find("%addconnect"), std::string::npos);
    EXPECT_EQ(listed.find("%chconnect"), std::string::npos);
    // The line break makes the match cover the end of the name, while the searches for withheld
    // names omit it and would also catch a longer entry.
    EXPECT_NE(listed.find("%lsconnect\n"), std::string::npos);
    EXPECT_NE(listed.find("%disconnect\n"), std::string::npos);
    for (const char* w : {"%addconnect name=x, host=h", "%rmconnect x", "%chconnect x, user=y"}) {
      const std::string word = std::string(w).substr(0, std::string(w).find(' '));
      EXPECT_EQ(RunMagic(w).error, "'" + word + "' is not a supported command");
    }
  }
  config::Set("ConnectionManagementAllowed", "true");
  RegisterConnectionManagementMagics();
  InstallMagics();
  initializeMagics();
  const std::string listed = RunMagic("%lsmagic").printed;
  // Searching backwards from position 0 can match only at the very start, so this requires the
  // list to open with these six names in this order, whatever follows. The order is not that of
  // registration, where %chconnect comes second.
  EXPECT_EQ(listed.rfind("%addconnect\n%connect\n%disconnect\n%rmconnect\n%chconnect\n%lsconnect\n", 0), 0u)
      << listed;
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
