/*
 * Exercises the profile service through its public calls: adding, changing, reading, deleting and
 * connecting profiles, plus the helpers that mask and remove properties. A store test begins with
 * a fresh store, adds the profiles it needs, and then checks what GetProfile, Read and the
 * preference service give back. Tests that need a connection to succeed call UseStandIn first and
 * then look at the recorded specifications or the connection registry. The services, the registry
 * and the configuration are shared by the whole process, and later checks within a test build on
 * profiles and connections left by earlier ones, so the order of steps matters.
 */
#include "services/profile/profile_service.h"

#include <fstream>
#include <functional>

#include <gmock/gmock.h>

#include "services/preference/preference.h"
#include "services/profile/profile_test_store.h"

namespace kv::profile {
namespace {

namespace cm = kv::connectionmanagement;

Service& Svc() { return Service::GetInstance(); }
// A missing key gives a failed result, which is how the tests tell a removed preference from one
// that is stored. Dereference the result only where the key must exist.
kv::Result<std::string> Pref(const std::string& key) {
  return preference::Service::GetInstance().GetPreference(Context::Background(), key);
}

using ProfileServiceTest = StoreTest;

// Refusals come first, so that the later count of stored profiles also proves that none of them
// left anything behind.
TEST_F(ProfileServiceTest, AddChecksValuesAndStoresPreferences) {
  Context bg = Context::Background();
  struct Case {
    std::string name, host, props, views, want;
  } refused[] = {
      {"", "h", "", "", "Connection name is required"},
      {"p", "", "", "", "Host is required (Host name or IP address)"},
      {"p", "h", "", "Views", "Invalid value for DBVIEWS, must be 'ViewsV' or 'ViewsVX"},
      {"p", "h", "user=x,logmech=jwt", "",
       "The following connection properties (PROPS) are not supported: 'user, logmech=JWT'.\nRemove the properties "
       "and try again.\nRefer to the '%help addconnect' for more information on supported values."},
  };
  // The last row breaks two rules at once and gets one message naming both entries: 'user' without
  // its value, and the mechanism as 'logmech=JWT' although the cell wrote it in lower case.
  for (const auto& c : refused)
    EXPECT_EQ(Svc().HandleAddConnectionRequest("Korvelin", c.name, c.host, "u", c.props, c.views, "", "").Text(),
              c.want);

  // A cell neither chooses the browser logon's program nor stores log-on
  // data; the site's profile file may do both.
  struct Refusal {
    std::string props, want;
  } cellRefusals[] = {
      {"tmode=ANSI,browser=/tmp/x.sh", "The connection property 'browser' chooses the program the browser logon"},
      {"BROWSER = sh -c id", "only the site's profile file (KV_CONFIG) sets it, never a cell"},
      {"tmode=ANSI,logdata=secret", "'logdata' holds log-on data, a secret that a stored profile does not keep"},
  };
  // Key matching must ignore case and the spaces around the name, as "BROWSER = sh -c id" shows.
  // The same texts are expected from "chconnect", so changing a profile is no way round the rule
  // for adding one.
  for (const auto& c : cellRefusals) {
    EXPECT_THAT(Svc().HandleAddConnectionRequest("Korvelin", "p", "h", "u", c.props, "", "", "").Text(),
                ::testing::HasSubstr(c.want))
        << c.props;
    EXPECT_THAT(Svc().ValidateConnectionProperties(c.props, "chconnect").Text(), ::testing::HasSubstr(c.want));
  }
  EXPECT_THAT(Svc().ValidateConnectionProperties("browser=x", "connect").Text(), ::testing::HasSubstr("'browser'"));
  // Log-on data is refused only where it would be stored. For "connect" it is accepted, while
  // 'browser' is refused there too.
  EXPECT_TRUE(Svc().ValidateConnectionProperties("logdata=x", "connect").ok()) << "given when connecting";
  // None of the refused adds above may have stored a profile under their shared name "p".
  EXPECT_FALSE(Svc().GetProfile(bg, "p").ok());

  // With siteFile set, the logdata that was refused above is stored. The view set is given as
  // "VIEWSV" to show that its case does not matter.
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "tmode=ANSI,logdata=secret",
                                               "VIEWSV", "sales", "zebdb", /*siteFile=*/true).ok());
  // The duplicate is refused as a whole: the profile text checked below still has db.host and
  // alice, not the host "other" and the empty user.
  EXPECT_EQ(Svc().HandleAddConnectionRequest("Korvelin", "prod", "other", "", "", "", "", "").Text(),
            "Connection with the name 'prod' already exists");
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "vx", "h", "", "", "ViewsVX", "", "").ok());

  auto p = Svc().GetProfile(bg, "prod");
  ASSERT_TRUE(p.ok());
  // GetProfile gives the property text as stored, with logdata readable; masking belongs to Read,
  // checked further down. Do not show or log this text unmasked.
  EXPECT_EQ(p->String(),
            "ProfileName=prod, Description='', Type='Korvelin', UserName='alice', DBAddress='db.host', "
            "DefaultDB='sales', Properties='tmode=ANSI,logdata=secret', PortNumber='', Catalog=''");
  EXPECT_EQ(*Pref("Profile.prod.views"), ViewsVPreferenceValue());
  EXPECT_EQ(ViewsVPreferenceValue(),
            R"({"COLUMNVIEW":"DBC.ColumnsV","DBSVIEW":"DBC.DatabasesV","INDICESVIEW":"DBC.IndicesV","TABLESVIEW":"DBC.TablesV"})");
  EXPECT_EQ(*Pref("Profile.prod.zeblocation"), "zebdb");
  // "ViewsVX" is a valid choice but writes no view-set preference, so a missing key is the
  // expected state for it.
  EXPECT_FALSE(Pref("Profile.vx.views").ok());

  // What is shown never holds the log-on data.
  auto read = Svc().Read(bg);
  ASSERT_TRUE(read.ok());
  // Two profiles, "prod" and "vx": neither the refused adds nor the duplicate "prod" made an
  // entry.
  ASSERT_EQ(read->ConnectionProfiles.size(), 2u);
  EXPECT_EQ(read->ConnectionProfiles[0].Properties, "tmode=ANSI,logdata=*****");
  EXPECT_EQ(Svc().GetProfile(bg, "nope").error().Text(), "Unable to get profile = nope");

  // JWT is allowed in test mode.
  config::Set("testmode", true);
  // The same mechanism was refused at the start of this test, when the fixture had turned testmode
  // off.
  EXPECT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "j", "h", "", "logmech=JWT", "", "", "").ok());
}

// Two successful changes follow each other, so the second starts from the fields and preferences
// the first one left.
TEST_F(ProfileServiceTest, ModifyReplacesOrKeepsFieldsAndPreferences) {
  Context bg = Context::Background();
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "tmode=ANSI", "ViewsV",
                                               "sales", "zebdb").ok());
  EXPECT_EQ(Svc().HandleModifyConnectionRequest("Korvelin", "nope", "", "", "", "", "", "").Text(),
            "Connection with the name 'nope' does not exist");
  // The refused change must leave "prod" as it was: the ViewsV preference and the other fields are
  // still the starting point for the changes below.
  EXPECT_EQ(Svc().HandleModifyConnectionRequest("Korvelin", "prod", "", "", "", "bad", "", "").Text(),
            "Invalid value for DBVIEWS, must be 'ViewsV' or 'ViewsVX' ");
  EXPECT_NE(Svc().HandleModifyConnectionRequest("Korvelin", "prod", "", "", "password=x", "", "", "").Text().find(
                "'%help chconnect'"),
            std::string::npos);

  // Empty keeps, "remove" empties; no ZEB location removes it; ViewsVX drops the view set.
  ASSERT_TRUE(
      Svc().HandleModifyConnectionRequest("Korvelin", "prod", "remove", "", "cop=true", "ViewsVX", "", "").ok());
  auto p = Svc().GetProfile(bg, "prod");
  EXPECT_EQ(p->DBAddress, "");
  EXPECT_EQ(p->UserName, "alice");
  // A given property text replaces the stored one whole and is not merged into it: tmode=ANSI is
  // gone.
  EXPECT_EQ(p->Properties, "cop=true");
  EXPECT_EQ(p->DefaultDB, "sales");
  EXPECT_FALSE(Pref("Profile.prod.views").ok());
  EXPECT_FALSE(Pref("Profile.prod.zeblocation").ok());

  // The reverse of the first change: the host is set again after being emptied, and both
  // preferences are written anew after their removal, so modifying must be able to create them as
  // well as update them.
  ASSERT_TRUE(
      Svc().HandleModifyConnectionRequest("Korvelin", "prod", "h2", "remove", "", "ViewsV", "remove", "z2").ok());
  // Read again, because p holds the profile as it was before the second change.
  p = Svc().GetProfile(bg, "prod");
  EXPECT_EQ(p->DBAddress, "h2");
  EXPECT_EQ(p->UserName, "");
  EXPECT_EQ(p->DefaultDB, "");
  EXPECT_EQ(*Pref("Profile.prod.views"), ViewsVPreferenceValue());
  EXPECT_EQ(*Pref("Profile.prod.zeblocation"), "z2");
}

// Connects the profile and makes it active before deleting it, so that the delete has a session
// and an active entry to clean up.
TEST_F(ProfileServiceTest, DeleteDisconnectsAndClearsTheActiveProfile) {
  UseStandIn();
  Context bg = Context::Background();
  EXPECT_EQ(Svc().Delete(bg, {"prod"}).error().Text(), "Profile does not exist");
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "", "", "", "").ok());
  // The empty user name falls back to the profile's user, and the sixth argument, makeActive, is
  // off in most other tests but set here.
  auto a = Svc().HandleConnectionRequest("prod", "", "pw", "", true, "", false);
  ASSERT_TRUE(a.err.ok()) << a.err.Text();
  auto& reg = cm::Service::GetInstance();
  EXPECT_EQ(reg.ActiveProfile(), "prod");

  auto d = Svc().Delete(bg, {"prod"});
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_TRUE(d->Status);
  EXPECT_EQ(d->Message, "ok");
  EXPECT_FALSE(reg.IsConnected("prod"));
  EXPECT_EQ(reg.ActiveProfile(), "");
  EXPECT_EQ(reg.ActiveConnectionID(), "");
  EXPECT_FALSE(Svc().GetProfile(bg, "prod").ok());
  EXPECT_EQ(rec_->opens, rec_->closes);
}

// The rows run in order against one registry. "prod" can stand in two of them because the first
// fails for want of a password and leaves nothing connected, so the last one still opens a
// session.
TEST_F(ProfileServiceTest, ConnectDecidesUserMechanismAndProperties) {
  UseStandIn();
  ::setenv("JUPYTERHUB_USER", "hubuser", 1);
  config::Set("testmode", true);  // jwt profiles may be stored
  ASSERT_TRUE(
      Svc().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "tmode=ANSI", "", "sales", "").ok());
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "jwtp", "db.host", "", "logmech=jwt", "", "", "").ok());
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "krb", "db.host", "", "logmech=krb5", "", "", "").ok());
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "nav", "db.host", "bob",
                                               "sip_support=true,tmode=TERA", "", "", "").ok());
  ASSERT_TRUE(
      Svc().HandleAddConnectionRequest("Korvelin", "enc", "db.host", "bob", "encryptdata=false", "", "", "").ok());
  // Set here because the fixture empties it; the "krb" row expects this value as its user.
  config::Set("KRB_USER", "krbuser");

  // wantUser is the user name in the answer, wantPassedUser the one handed to the opener. They
  // differ by mechanism: "krb" answers krbuser but passes no user, while "carol", named in the
  // request, is passed on and the answer's user stays empty.
  struct Case {
    std::string profile, user, password, props;
    bool navigator;
    std::string wantErr, wantUser, wantMech, wantPassedUser, wantProps;
  } cases[] = {
      {"missing", "", "pw", "", false, "Connection 'missing' does not exist", "", "", "", ""},
      {"prod", "", "", "", false, "Password is required", "alice", "", "", ""},
      {"jwtp", "", "", "", false, "", "hubuser", "jwt", "", "logmech=jwt,logmech=jwt,encryptdata=true"},
      {"krb", "", "", "", false, "", "krbuser", "krb5", "", "logmech=krb5,encryptdata=true"},
      {"nav", "", "pw", "", true, "", "bob", "", "bob", "tmode=TERA,encryptdata=true"},
      {"prod", "carol", "pw", "logmech=kv2", false, "", "", "kv2", "carol", "logmech=kv2,encryptdata=true"},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that the size check counts only the sessions this request opened.
    opened_.clear();
    auto a = Svc().HandleConnectionRequest(c.profile, c.user, c.password, "", false, c.props, c.navigator);
    EXPECT_EQ(!a.err.ok() ? a.err.Text() : "", c.wantErr) << c.profile;
    EXPECT_EQ(a.userName, c.wantUser) << c.profile;
    EXPECT_EQ(a.logmech, c.wantMech) << c.profile;
    // A refused request must fail before the opener is called. The answer may still carry the
    // user: the row without a password expects "alice".
    if (!c.wantErr.empty()) {
      EXPECT_TRUE(opened_.empty());
      continue;
    }
    ASSERT_EQ(opened_.size(), 1u) << c.profile;
    EXPECT_EQ(opened_[0].spec.Vendor, "korvelin");
    EXPECT_EQ(opened_[0].spec.UserName, c.wantPassedUser) << c.profile;
    // The request's properties take the place of the profile's: "prod" stores tmode=ANSI, yet the
    // last row passes only logmech=kv2 and the added encryptdata=true. For the navigator,
    // sip_support is dropped and tmode=TERA stays.
    EXPECT_EQ(cm::PropertiesText(opened_[0].spec.ConnectionProperties), c.wantProps) << c.profile;
    EXPECT_FALSE(a.alreadyConnected);
    EXPECT_FALSE(a.connectionID.empty());
  }

  // A connected profile is reused, and made active on request.
  auto again = Svc().HandleConnectionRequest("krb", "", "", "", true, "", false);
  EXPECT_TRUE(again.alreadyConnected);
  // A reused connection is answered without a user name, although the first answer for "krb" gave
  // krbuser.
  EXPECT_EQ(again.userName, "");
  EXPECT_EQ(cm::Service::GetInstance().ActiveConnectionID(), again.connectionID);

  auto enc = Svc().HandleConnectionRequest("enc", "", "pw", "", false, "", false);
  ASSERT_TRUE(enc.err.ok());
  // The profile's own encryptdata=false is respected; the default of true is added only where the
  // properties say nothing.
  EXPECT_FALSE(enc.encrypt);

  // The "carol" row left "prod" connected, so this checks that the default database is answered
  // for a connected profile too.
  EXPECT_EQ(Svc().HandleConnectionRequest("prod", "", "pw", "", false, "", false).defaultDB, "sales");
  ::unsetenv("JUPYTERHUB_USER");
}

// Runs without UseStandIn, so the registry's own opener is used. The failed connect must not leave
// "prod" registered.
TEST_F(ProfileServiceTest, KorvelinProfilesNeedTheDriver) {
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "prod", "127.0.0.1", "alice", "", "", "", "").ok());
  auto a = Svc().HandleConnectionRequest("prod", "", "pw", "", true, "", false);
  EXPECT_EQ(a.err.Text(), "Korvelin database access is not available in this build");
  EXPECT_FALSE(cm::Service::GetInstance().IsConnected("prod"));
}

// The store cannot be read: connecting says so, not that the profile is missing.
TEST_F(ProfileServiceTest, ConnectingWhenTheStoreCannotBeRead) {
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "", "", "", "").ok());
  std::string db = config::GetString("dbpath");
  {
    // Opening for both reading and writing keeps the file and overwrites its first 4096 bytes in
    // place. The inner block closes the stream, so the damage is written out before the connect
    // below.
    std::ofstream junk(db, std::ios::in | std::ios::out | std::ios::binary);
    junk << std::string(4096, 'x');
  }
  auto a = Svc().HandleConnectionRequest("prod", "", "pw", "", true, "", false);
  ASSERT_FALSE(a.err.ok());
  EXPECT_NE(a.err.Text().find("Unable to read the kernel's store " + db), std::string::npos) << a.err.Text();
  EXPECT_EQ(a.err.Text().find("does not exist"), std::string::npos) << a.err.Text();
}

// No profile is added here: in this mode the site's profile is found by its configured name, and
// reading it is what stores its ZEB location. Both ways of reading have to do so.
TEST_F(ProfileServiceTest, HostedReadsKeepTheSiteProfilesZebLocation) {
  Context bg = Context::Background();
  config::Set("dockermode", "zentrova");
  config::Set("SiteProfileName", "site");
  struct Case {
    const char* road;
    std::function<bool()> read;
  } cases[] = {
      {"GetProfile", [&] { return Svc().GetProfile(bg, "site").ok(); }},
      {"readAllProfiles", [&] { return Svc().readAllProfiles(bg).ok(); }},
  };
  for (const auto& c : cases) {
    (void)preference::Service::GetInstance().DeletePreference(bg, "Profile.site.zeblocation");
    // The preference was deleted just before, so the second row cannot pass on the value stored by
    // the first.
    ASSERT_TRUE(c.read()) << c.road;
    EXPECT_EQ(*Pref("Profile.site.zeblocation"), "ZEB") << c.road;
  }
  // A name that is not the site's is read from nowhere and stores nothing.
  (void)preference::Service::GetInstance().DeletePreference(bg, "Profile.site.zeblocation");
  EXPECT_FALSE(Svc().GetProfile(bg, "other").ok());
  EXPECT_FALSE(Pref("Profile.site.zeblocation").ok());
  EXPECT_FALSE(Pref("Profile.other.zeblocation").ok());
  config::Set("dockermode", "standalone");
}

TEST(Properties, MaskedAndRemoved) {
  // The value runs from the first '=' to the next comma, so "token=xyz" is hidden whole, and the
  // key keeps its case and spacing.
  EXPECT_EQ(MaskedProperties("a=1,LogData = token=xyz,b=2"), "a=1,LogData =*****,b=2");
  EXPECT_EQ(MaskedProperties("plain"), "plain");
  // Names match whatever their case and surrounding spaces: " A =3" goes with "a=1". In the next
  // check "Log_Mech" goes for "logmech", so underscores do not count either.
  EXPECT_EQ(removeProperties("a=1,b=2, A =3,c=4", {"a", "c"}), "b=2");
  // The port, which the parsed list does not hold, stays.
  EXPECT_EQ(removeProperties("dbs_port=1026,sip_support=true,Log_Mech=LDAP,tmode=ANSI", {"sip_support", "logmech"}),
            "dbs_port=1026,tmode=ANSI");
}

}  // namespace
}  // namespace kv::profile

namespace kv::profile {
namespace {

TEST_F(ProfileServiceTest, KorvelinVersionsFromTheDatabaseMetadata) {
  UseStandIn();
  ASSERT_TRUE(Svc().HandleAddConnectionRequest("Korvelin", "prod", "db.host", "alice", "", "", "", "").ok());
  auto& reg = cm::Service::GetInstance();
  auto r = reg.Connect(Context::Background(), {"prod", "pw"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->DatabaseProductName, "Korvelin");
  EXPECT_EQ(r->DatabaseProductVersion, "Korvelin Database 17.20.03.09");
  EXPECT_EQ(r->MajorVersion, 17);
  EXPECT_EQ(r->MinorVersion, 20);
  EXPECT_EQ(reg.GetDatabaseVersion("prod"), "17.20");
  EXPECT_EQ(reg.GetMetaConnection(Context::Background(), "prod")->second, "17.20.03.09");
}

}  // namespace
}  // namespace kv::profile
