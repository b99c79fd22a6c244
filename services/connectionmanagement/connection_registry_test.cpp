#include "services/connectionmanagement/connection_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/factory/factory.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"

namespace kv::connectionmanagement {
namespace {

namespace fs = std::filesystem;
using sqliteadhoc::Recorder;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep test processes that run side by side from sharing
    // a store file.
    dir_ = fs::temp_directory_path() /
           ("kvregistry-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An ended process with the same number may have left this directory behind; a missing path is
    // not an error here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = (dir_ / "userinfo.db").string();
    data_ = (dir_ / "data.db").string();
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_TRUE(embeddeddb::InitializeAt(store_).ok());
    config::Set("dbpath", store_);
    config::Set("workerpoolsize", 8);
    config::Set("taskbuffersize", 100);
    // The quote in the value lets the connect test see the doubling: 17'2 must reach the query
    // band as 17''2.
    config::Set("versionNum", "17'2");
    dao::factory::ResetDefaultServiceConnection();
    rec_ = std::make_shared<sqliteadhoc::Recorder>();
    svc_.SetDatabaseOpener(sqliteadhoc::MakeOpener(rec_));
  }
  void TearDown() override {
    // Disconnects before the directory is removed, while the database files still exist. Names
    // that were never connected are harmless, as the result is dropped. A test that connects under
    // a name not listed here has to disconnect it itself, as those for "stored" and the generated
    // name do.
    for (const char* p : {"p", "q", "other"}) (void)svc_.DisconnectProfileMap(bg_, p, true);
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // Returns the profile name and the identifier of its first ad-hoc connection. Port and default
  // database stay empty; the data file takes the place of the host.
  kv::Result<std::pair<std::string, std::string>> Connect(const std::string& name, bool active = true,
                                                          const std::string& user = "alice") {
    return svc_.CreateConnection("sqlite", name, data_, "", active, user, "pw", "", "tmode=ANSI");
  }

  Context bg_ = Context::Background();
  fs::path dir_;
  std::string store_, data_;
  std::shared_ptr<sqliteadhoc::Recorder> rec_;
  Service svc_;
};

TEST(Uuid, VersionFourTextsAreDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id.ok());
    ASSERT_EQ(id->size(), 36u);
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth, where
    // the top two bits are fixed to 10, which leaves only 8, 9, a or b.
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ((*id)[dash], '-');
    seen.insert(*id);
  }
  // The set drops duplicates, so one repeated identifier would give a size below 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(QueryBand, ValuesAreQuotedAndSourceOnlyOnMetadata) {
  // An undoubled quote would end the SQL text early, so o'neil has to appear as o''neil.
  EXPECT_EQ(QueryBandSQL("17.", "o'neil", true),
            "SET QUERY_BAND = 'ApplicationName=Plombavine;Version=17.;ClientUser=o''neil;Source=MetadataQuery;' "
            "FOR SESSION;");
  EXPECT_EQ(QueryBandSQL("17.", "bob", false),
            "SET QUERY_BAND = 'ApplicationName=Plombavine;Version=17.;ClientUser=bob;' FOR SESSION;");
}

// The parts are judged separately: "17" keeps its major number although the minor one is absent.
// Absent is nullopt, not 0, so it can't be mistaken for a real version number.
TEST(Version, MajorAndMinorParts) {
  struct Case {
    std::string version;
    std::optional<int32_t> major, minor;
  } cases[] = {{"17.20.03.09", 17, 20}, {"x.y", std::nullopt, std::nullopt}, {"1a.2b", 1, 2},
               {"17", 17, std::nullopt}, {"", std::nullopt, std::nullopt}, {"v16.x20", 16, 20}};
  for (const auto& c : cases) {
    auto [major, minor] = VersionParts(c.version);
    EXPECT_EQ(major, c.major) << c.version;
    EXPECT_EQ(minor, c.minor) << c.version;
  }
}

// An unconnected profile gives an empty text and no error, which keeps it apart from a connected
// one whose version is unknown and falls back to 15.10.
TEST_F(RegistryTest, DatabaseVersionOfConnectedProfiles) {
  EXPECT_EQ(svc_.GetDatabaseVersion("p"), "");  // not connected
  ASSERT_TRUE(Connect("p").ok());
  // Only the Korvelin vendor reads a version; an empty one gives the defaults.
  EXPECT_EQ(svc_.GetDatabaseVersion("p"), "15.10");
}

TEST_F(RegistryTest, ConnectReserveFreeAndDisconnect) {
  auto r = Connect("p");
  // The macro evaluates the streamed text only on failure, so error() is not called on a good
  // result.
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto [profile, id] = *r;
  EXPECT_EQ(profile, "p");
  EXPECT_EQ(svc_.ActiveProfile(), "p");
  EXPECT_EQ(svc_.ActiveConnectionID(), id);
  // A single password shows that the opener ran once: the metadata and the ad-hoc session share
  // one access.
  EXPECT_EQ(rec_->passwords, std::vector<std::string>{"pw"});

  auto bands = rec_->SessionStatements();
  // One connect sets two bands, the metadata session's first and then the ad-hoc session's, so the
  // order of the steps is checked too.
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0], QueryBandSQL("17'2", "alice", true));
  EXPECT_EQ(bands[1], QueryBandSQL("17'2", "alice", false));
  EXPECT_NE(bands[0].find("Version=17''2"), std::string::npos);

  // The reserved connection runs SQL against the stand-in database.
  auto conn = svc_.GetReservedConnection(bg_, id);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto res = (*conn)->RunSQL(bg_, 10, "CREATE TABLE t(a)");
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(*svc_.GetProfileName(id), "p");
  auto meta = svc_.GetMetaConnection(bg_, "p");
  ASSERT_TRUE(meta.ok());
  // The lookup goes from a raw pointer back to the profile; meta holds the shared pointer, so the
  // address stays valid during the call.
  EXPECT_EQ(*svc_.GetProfileNameForConnection(meta->first.get()), "p");
  EXPECT_EQ(svc_.GetProfileNameForConnection(nullptr).error().Text(),
            "No profile found for connection: Reverse Lookup: Connection not found");

  // A name that is already connected is refused; the checks below still use the first connection.
  auto again = Connect("p");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "Profile connection already exists");

  auto second = svc_.GetAdHocConnectionID(bg_, "p");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, id);
  EXPECT_EQ(svc_.GetConnectionID("p", false).empty(), false);

  ASSERT_TRUE(svc_.FreeConnection(bg_, *second).ok());
  // Freeing removes the identifier from the lookup, so a second free is an error. The two messages
  // differ in the spaces around the equals sign, and both spellings are pinned.
  EXPECT_EQ(svc_.FreeConnection(bg_, *second).Text(),
            "Profile associated with connectionID=" + *second + " does not exist");
  EXPECT_EQ(svc_.GetReservedConnection(bg_, *second).error().Text(),
            "Profile associated with connectionID = " + *second + " does not exist");

  auto d = svc_.Disconnect(bg_, {"p"});
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->Status);
  EXPECT_EQ(d->Message, "ok");
  EXPECT_EQ(svc_.ActiveProfile(), "");
  EXPECT_EQ(svc_.ActiveConnectionID(), "");
  EXPECT_FALSE(svc_.IsConnected("p"));
  EXPECT_FALSE(svc_.GetReservedConnection(bg_, id).ok());
  // The counts match although conn and meta still hold their pointers, so closing does not wait
  // for callers to let go.
  EXPECT_EQ(rec_->opens, rec_->closes);

  // Disconnecting an unknown profile succeeds with the same message, so callers need not check
  // first.
  auto none = svc_.Disconnect(bg_, {"never"});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Message, "ok");
}

TEST_F(RegistryTest, ClientUserFallsBackToTheHubUserAndEmptyNamesGetAnIdentifier) {
  ::setenv("JUPYTERHUB_USER", "hub'user", 1);
  // The variable is removed before any check that can end the test, so it can't leak into later
  // ones.
  auto r = Connect("", false, "");
  ::unsetenv("JUPYTERHUB_USER");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->first.size(), 36u);
  EXPECT_EQ(svc_.ActiveProfile(), "");
  EXPECT_NE(rec_->SessionStatements().at(0).find("ClientUser=hub''user;"), std::string::npos);
  ASSERT_TRUE(svc_.DisconnectProfileMap(bg_, r->first, true).ok());
}

TEST_F(RegistryTest, FailuresRegisterNothingOrKeepWhatWasThere) {
  // The vendor switch: the Korvelin database is not reachable in this build.
  auto k = svc_.CreateConnection("korvelin", "p", "127.0.0.1", "1025", true, "u", "pw", "", "");
  ASSERT_FALSE(k.ok());
  EXPECT_NE(k.error().Text().find("Korvelin database access is not available in this build"), std::string::npos);
  EXPECT_FALSE(svc_.IsConnected("p"));
  EXPECT_EQ(svc_.ActiveProfile(), "");

  // The opener's error must come through unchanged, without a prefix. Assigning an empty Error
  // switches the failure off again.
  rec_->failOpen = Error("Connection Failure");
  EXPECT_EQ(Connect("p").error().Text(), "Connection Failure");
  EXPECT_FALSE(svc_.IsConnected("p"));
  rec_->failOpen = Error();

  // A reserve failure after the connect leaves the existing connections alone.
  auto r = Connect("p");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  rec_->failAdHoc = Error("no sessions");
  // The reserve fails on an access that is already open, and the identifier from the connect must
  // still resolve.
  EXPECT_FALSE(svc_.Reserve(bg_, {"p"}).ok());
  EXPECT_TRUE(svc_.GetReservedConnection(bg_, r->second).ok());
  rec_->failAdHoc = Error();

  EXPECT_EQ(svc_.Reserve(bg_, {"unknown"}).error().Text(), "Profile=unknown does not exist");
  EXPECT_EQ(svc_.GetMetaConnection(bg_, "unknown").error().Text(), "Profile=unknown does not exist");
  EXPECT_EQ(svc_.GetProfileName("x").error().Text(), "No profile found for connectionID");
}

// The connection may end between the metadata session's logon and the
// ad-hoc session's: whichever step fails, the connect leaves nothing behind,
// and the next one connects and makes the profile active.
TEST_F(RegistryTest, AConnectThatFailsHalfWayLeavesNoEntry) {
  struct Case {
    const char* name;
    // A pointer to member picks the recorder field to fail, so one loop body covers the three
    // steps at which a connect can break.
    Error Recorder::*failure;
    const char* text;
  } cases[] = {
      {"second session", &Recorder::failAdHoc, "Connection failure"},
      {"metadata query band", &Recorder::failMetaBand,
       "Unable to set QueryBand for structured connection: Connection failure"},
      {"ad-hoc query band", &Recorder::failAdHocBand, "Unable to set QueryBand for adhoc connection: Connection failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*rec_).*c.failure = Error("Connection failure");
    auto failed = Connect("p");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Text(), c.text);
    EXPECT_FALSE(svc_.IsConnected("p"));
    EXPECT_EQ(svc_.GetConnectionID("p", false), "");
    EXPECT_EQ(svc_.ActiveProfile(), "");
    // The counts run on over the rows; they can be compared directly because each row disconnects
    // at its end.
    EXPECT_EQ(rec_->opens, rec_->closes);  // the access was closed

    (*rec_).*c.failure = Error();
    auto r = Connect("p");
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(svc_.ActiveProfile(), "p");
    EXPECT_EQ(svc_.ActiveConnectionID(), r->second);
    EXPECT_TRUE(svc_.GetReservedConnection(bg_, r->second).ok());
    // Without this disconnect the next row would get "Profile connection already exists" instead
    // of its own failure.
    ASSERT_TRUE(svc_.Disconnect(bg_, {"p"}).ok());
  }
}

TEST_F(RegistryTest, SpecificationsFromTheStoreAndTheSpecMap) {
  EXPECT_EQ(svc_.getProfileSpec(bg_, "stored").error().Text(), "Connection specification does not exist");
  auto conn = svc_.GetServiceDBConnection(bg_);
  ASSERT_TRUE(conn.ok());
  // The row holds 1025 in its port column and dbs_port=1026 among its properties, so the checks
  // below can tell which one wins.
  ASSERT_TRUE((*conn)
                  ->ExecuteSQL(bg_,
                               "INSERT INTO connectionprofile VALUES ('stored', 'd', 'sqlite', NULL, ?, NULL, "
                               "'logmech=ldap,dbs_port=1026', '1025', NULL)",
                               {data_})
                  .ok());
  auto spec = svc_.getProfileSpec(bg_, "stored");
  ASSERT_TRUE(spec.ok()) << spec.error().Text();
  EXPECT_EQ(spec->UserName, "");  // a NULL column is empty, not "null"
  EXPECT_EQ(spec->DefaultDB, "");
  // The property beats the column. It is also taken out of the property list, which in turn gains
  // encryptdata=true.
  EXPECT_EQ(spec->PortNumber, "1026");
  EXPECT_EQ(PropertiesText(spec->ConnectionProperties), "logmech=ldap,encryptdata=true");
  // Built from the row, not kept: the logon mechanism is known only for
  // profiles that CreateConnection built.
  EXPECT_EQ(svc_.GetProfileLogmechProperty("stored"), "");
  EXPECT_FALSE(svc_.GetConnectionSpec("stored").second);

  // The stored profile connects through Connect.
  auto c = svc_.Connect(bg_, {"stored", "pw"});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->DatabaseProductName, "Korvelin");
  ASSERT_TRUE(svc_.DisconnectProfileMap(bg_, "stored", true).ok());

  // The key is written LOG_MECH here and logmech in the stored row; the lookup below must find
  // this spelling as well.
  ASSERT_TRUE(svc_.CreateConnection("sqlite", "q", data_, "", false, "u", "pw", "", "LOG_MECH=krb5").ok());
  EXPECT_EQ(svc_.GetProfileLogmechProperty("q"), "krb5");
  EXPECT_TRUE(svc_.GetConnectionSpec("q").second);
}

TEST_F(RegistryTest, ReconnectReplacesTheConnectionAndAFailureKeepsTheProfileLost) {
  auto r = Connect("p");
  ASSERT_TRUE(r.ok());
  std::string id = r->second;
  auto meta = svc_.GetMetaConnection(bg_, "p");
  ASSERT_TRUE(meta.ok());

  ASSERT_TRUE(svc_.HandleReconnect("p", id, "pw2").ok());
  // Nothing else was lost: the first entry still answers the metadata
  // connection; the reconnected identifier lives in a new entry, and
  // further reserves come from it.
  auto meta2 = svc_.GetMetaConnection(bg_, "p");
  ASSERT_TRUE(meta2.ok());
  // Comparing the pointers proves that the metadata session is the same one, not an equal
  // replacement.
  EXPECT_EQ(meta2->first, meta->first);
  EXPECT_TRUE(svc_.GetReservedConnection(bg_, id).ok());
  // One open for the connect and one for the reconnect. The reserve that follows adds none, as it
  // uses the newest entry's access.
  EXPECT_EQ(rec_->opens, 2);
  auto more = svc_.GetAdHocConnectionID(bg_, "p");
  ASSERT_TRUE(more.ok());
  EXPECT_EQ(rec_->opens, 2);

  // The database goes away under every session; the reconnect fails.
  rec_->lostOpens = rec_->opens;
  // Setting lostOpens to the current count, 2, marks both accesses opened so far as lost; one
  // opened later is not affected.
  EXPECT_TRUE(svc_.ProfileLost("p"));
  rec_->failOpen = Error("Connection failure");
  Error e = svc_.HandleReconnect("p", id, "pw3");
  EXPECT_EQ(e.Text(), "Connection failure");
  // The profile stays, active and lost, with its identifiers: the next use
  // finds it lost and tries again.
  EXPECT_EQ(svc_.ActiveProfile(), "p");
  EXPECT_EQ(svc_.ActiveConnectionID(), id);
  EXPECT_TRUE(svc_.IsConnected("p"));
  EXPECT_TRUE(svc_.ProfileLost("p"));
  // A lost connection is still handed out by its identifier, so a caller has to ask Lost() or
  // ProfileLost() itself.
  EXPECT_TRUE(svc_.GetReservedConnection(bg_, *more).ok());
  EXPECT_EQ(rec_->opens, 2);

  // The database is back: one reconnect replaces every lost session.
  rec_->failOpen = Error();
  ASSERT_TRUE(svc_.HandleReconnect("p", id, "pw4").ok());
  EXPECT_FALSE(svc_.ProfileLost("p"));
  // The failed attempt was not counted, so 2 becomes 3: one log-on replaces the metadata session
  // and both identifiers.
  EXPECT_EQ(rec_->opens, 3);
  EXPECT_EQ(rec_->closes, 2);  // both lost accesses are let go
  for (const auto& k : {id, *more}) {
    auto c = svc_.GetReservedConnection(bg_, k);
    ASSERT_TRUE(c.ok()) << k;
    EXPECT_FALSE((*c)->Lost()) << k;
  }
  auto meta3 = svc_.GetMetaConnection(bg_, "p");
  ASSERT_TRUE(meta3.ok());
  EXPECT_FALSE(meta3->first->Lost());
  EXPECT_EQ(*svc_.GetProfileName(*more), "p");
}

TEST_F(RegistryTest, ReconnectReplacesWhatIsLost) {
  struct Case {
    const char* name;
    bool metaAsked;     // the reconnect names the metadata connection
    bool othersLost;    // the other connections were lost too
    int opensAfter;     // accesses opened, the first connect's included
  } cases[] = {
      {"an ad-hoc connection alone", false, false, 2},
      {"an ad-hoc connection with everything lost", false, true, 2},
      {"the metadata connection alone", true, false, 2},
      {"the metadata connection with everything lost", true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)svc_.DisconnectProfileMap(bg_, "p", true);
    rec_->lostOpens = 0;
    // The recorder counts over all rows, so each row measures from its own start. In the second
    // row base is 2, the connect makes 3 and the reconnect 4, a difference of 2.
    const int base = rec_->opens;
    auto r = Connect("p");
    ASSERT_TRUE(r.ok());
    const std::string id = r->second;
    auto other = svc_.GetAdHocConnectionID(bg_, "p");
    ASSERT_TRUE(other.ok());
    if (c.othersLost) rec_->lostOpens = rec_->opens;
    // An empty identifier asks for the metadata connection.
    ASSERT_TRUE(svc_.HandleReconnect("p", c.metaAsked ? "" : id, "pw").ok());
    EXPECT_EQ(rec_->opens - base, c.opensAfter);
    EXPECT_FALSE(svc_.ProfileLost("p"));
    for (const auto& k : {id, *other}) EXPECT_TRUE(svc_.GetReservedConnection(bg_, k).ok()) << k;
    EXPECT_TRUE(svc_.GetMetaConnection(bg_, "p").ok());
  }
}

// Eight threads each reserve, look up and free ten times on one profile, which exercises the
// registry's locking. GetConnectionID with makeActive also lets them change the active connection
// while others free theirs, so its result is ignored.
TEST_F(RegistryTest, ConcurrentReservationsAndFrees) {
  ASSERT_TRUE(Connect("p").ok());
  std::vector<std::thread> threads;
  // The threads only count failures; the main thread checks the total after joining them all.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto id = svc_.GetAdHocConnectionID(bg_, "p");
        if (!id.ok()) {
          ++failures;
          continue;
        }
        if (!svc_.GetReservedConnection(bg_, *id).ok()) ++failures;
        (void)svc_.GetConnectionID("p", true);
        (void)svc_.GetDatabaseVersion("p");
        if (!svc_.FreeConnection(bg_, *id).ok()) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The identifier from the connect is not freed by the threads, and the profile must outlast all
  // their frees.
  EXPECT_TRUE(svc_.IsConnected("p"));
}

}  // namespace
}  // namespace kv::connectionmanagement
