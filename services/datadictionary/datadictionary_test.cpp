/*
 * Exercises the dictionary's name and record functions against a fake connection, and the ArcCache
 * template on its own. The fixture installs a connection provider that hands out one fake per
 * test. The fake answers by searching the SQL text and keeps what it was sent, so a cache hit
 * shows as a statement count that does not grow. Because the service and its cache outlive a test,
 * separation between tests rests on distinct profile names.
 */
#include "services/datadictionary/datadictionary.h"

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/datadictionary/fake_catalog_test_util.h"
#include "services/dao/factory/factory.h"
#include "services/datadictionary/name_cache.h"

namespace kv::datadictionary {
namespace {

using dao::datadictionary::testing::Answer;
using dao::datadictionary::testing::FakeCatalog;
using V = std::vector<std::string>;

// A catalog of two databases, a user, tables, views and index names; the
// statements it receives are counted by the fake.
Answer Catalog(const std::string& sql, const sql::Args& args) {
  // Builds a result with a single Name column, one row per string and no error, the form the name
  // lists are read from.
  auto names = [](V v) {
    Answer a{{"Name"}, {}, {}};
    for (auto& n : v) a.rows.push_back({n});
    return a;
  };
  // This listing is recognised before the arguments are looked at, so it gets the same four rows
  // whatever is bound.
  if (sql.find("DBKind FROM") != std::string::npos)
    return Answer{{"Name", "DBKind"},
                  {{std::string("Sales"), std::string("D ")},
                   {std::string("alice"), std::string("U")},
                   {std::string("HR"), std::string("D")},
                   {sql::Value(), std::string("D")}},
                  {}};
  // The first bound argument has to be a string, since std::get throws on a variant that holds
  // another type. Statements without arguments count as having an empty database name.
  const std::string db = args.empty() ? "" : std::get<std::string>(args[0]);
  // Tested ahead of the kind checks, so a statement bound to this database fails whichever list it
  // asks for.
  if (db == "broken") return Answer{{}, {}, Error("[Error 3523] no access")};
  // The match is on the literal kind list. If the service spelled the list differently, the
  // statement would fall through to the empty answer below and the name tests would fail.
  if (sql.find("TableKind IN ('T', 'O')") != std::string::npos) return names({"ORDERS", "Ünit"});
  if (sql.find("TableKind IN ('V')") != std::string::npos) return names({"OrderView"});
  if (sql.find("IndexType IN ('J')") != std::string::npos) return names({"J1", "J2"});
  if (sql.find("IndexType IN ('N')") != std::string::npos) return names({"H1"});
  if (sql.find("ColumnName) AS Name") != std::string::npos) return names({"amount", "id"});
  return Answer{};
}

// Gives each test a fresh fake behind its own profile, while the service and the registry are
// started once for the suite.
class DictionaryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The size is set before the service is started, so the setting is already there at that
    // point.
    config::Registry::Instance().Set("cachesize", 100);
    Service::GetInstance();
    // The registry installs itself as the factory's connection source on its
    // first use; the tests' own sources go in after that.
    connectionmanagement::Service::GetInstance();
  }
  void SetUp() override {
    // A new fake starts with no recorded statements, so the counts in a test are absolute.
    fake_ = std::make_shared<FakeCatalog>();
    fake_->answer = Catalog;
    // Each test its own profile name, so the process-wide cache starts empty for it.
    profile_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The lambda captures this fixture, so it must not stay installed after the test; TearDown
    // takes it out.
    dao::factory::SetMetaConnectionProvider(
        [this](const Context&, const std::string& p) -> kv::Result<dao::factory::Conn> {
          if (p != profile_) return Error("Profile=" + p + " does not exist");
          // Each connection wraps the same shared fake, so statements from separate calls add up
          // in one list.
          return dao::factory::Conn(fake_);
        });
  }
  void TearDown() override { dao::factory::SetMetaConnectionProvider(nullptr); }
  size_t Sent() { return fake_->sent().size(); }

  Context bg_ = Context::Background();
  std::shared_ptr<FakeCatalog> fake_;
  std::string profile_;
};

// The four rows split by kind: three of kind D give the databases and the one of kind U gives
// alice. One statement serves both lists.
TEST_F(DictionaryTest, DatabasesAndUsersShareOneCatalogRead) {
  auto dbs = GetDatabaseNames(bg_, profile_);
  ASSERT_TRUE(dbs.ok()) << dbs.error().Text();
  EXPECT_EQ(*dbs, (V{"Sales", "HR", ""}));  // kinds trimmed; a NULL name is empty text
  auto users = GetUserNames(bg_, profile_);
  ASSERT_TRUE(users.ok());
  EXPECT_EQ(*users, V{"alice"});
  EXPECT_EQ(Sent(), 1u);
  EXPECT_EQ(&Service::GetInstance(), &Service::GetInstance());  // a second start keeps the cache
  ASSERT_TRUE(GetDatabaseNames(bg_, profile_).ok());
  EXPECT_EQ(Sent(), 1u);
}

// Three calls with two spellings send two statements: Sales and SALES are separate cache entries,
// and the repeated Sales is a hit.
TEST_F(DictionaryTest, KeysAreTheArgumentsAsWritten) {
  ASSERT_TRUE(GetTableNames(bg_, profile_, "Sales").ok());
  ASSERT_TRUE(GetTableNames(bg_, profile_, "SALES").ok());
  ASSERT_TRUE(GetTableNames(bg_, profile_, "Sales").ok());
  EXPECT_EQ(Sent(), 2u);
  // The kind list reaches the statement as text; the database is bound.
  EXPECT_NE(fake_->sent()[0].sql.find("TableKind IN ('T', 'O')"), std::string::npos);
  EXPECT_EQ(fake_->sent()[1].args, sql::Args{std::string("SALES")});
}

TEST_F(DictionaryTest, FailuresAreWrappedAndNotCached) {
  auto r = GetViewNames(bg_, profile_, "broken");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Error getting names for database = 'broken', tableKind = '('V')'\n: [Error 3523] no access");
  ASSERT_FALSE(GetViewNames(bg_, profile_, "broken").ok());
  EXPECT_EQ(Sent(), 2u);  // asked again
  auto idx = GetDatabaseHashIndexNames(bg_, profile_, "broken");
  EXPECT_EQ(idx.error().Text(),
            "Error getting index names for database = 'broken', indexKind = '('N')'\n: [Error 3523] no access");
  // Message gives the outer text alone, while Text, used above, also appends the cause. The
  // failure arises while listing tables, before columns are asked for.
  auto cols = GetColumnNames(bg_, profile_, "broken", "x");
  EXPECT_EQ(cols.error().Message(), "Error getting tablelist inorder to get Column Names");
  // Without a connected profile the registry's message comes back unchanged.
  EXPECT_EQ(GetMacroNames(bg_, "offline", "Sales").error().Text(), "Profile=offline does not exist");
}

TEST_F(DictionaryTest, ColumnNamesFindTheObjectIgnoringCase) {
  auto t = GetColumnNames(bg_, profile_, "Sales", "orders");
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(*t, (V{"amount", "id"}));
  // Cached under the name as written: the table's own call hits the entry.
  size_t n = Sent();
  ASSERT_TRUE(GetTableColumnNames(bg_, profile_, "Sales", "orders").ok());
  EXPECT_EQ(Sent(), n);
  // The last statement is still the column query, and it was bound with the caller's spelling, not
  // with ORDERS from the table list.
  EXPECT_EQ(fake_->sent().back().args, (sql::Args{std::string("Sales"), std::string("orders")}));
  EXPECT_TRUE(GetColumnNames(bg_, profile_, "Sales", "üNIT").ok());  // beyond ASCII

  // A name found among the views takes its columns from describing a SELECT on it. The key is that
  // statement's text, with two blanks after FROM and the view spelled as the caller wrote it.
  fake_->described["SELECT * FROM  \"Sales\".\"orderview\""] = {{"b", "INTEGER"}, {"A", "INTEGER"}};
  auto v = GetColumnNames(bg_, profile_, "Sales", "orderview");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(*v, (V{"A", "b"}));

  auto missing = GetColumnNames(bg_, profile_, "Sales", "nosuch");
  EXPECT_EQ(missing.error().Text(),
            "Error getting Columns List, name not found in tables nor views list, object name = 'nosuch'");
}

// One statement per index kind makes two, and the later request for the join list alone adds none.
TEST_F(DictionaryTest, AllIndexNamesAreJoinThenHash) {
  auto all = GetAllDatabaseIndexNames(bg_, profile_, "Sales");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, (V{"J1", "J2", "H1"}));
  EXPECT_EQ(*GetDatabaseJoinIndexNames(bg_, profile_, "Sales"), (V{"J1", "J2"}));  // cached lists unchanged
  EXPECT_EQ(Sent(), 2u);
}

TEST_F(DictionaryTest, DatabaseRecordsConvertSpacesByVersion) {
  // The space columns mix types on purpose: a double, an integer and a double. Each version form
  // reads the values of its own type and reports 0 for the others.
  fake_->answer = [](const std::string&, const sql::Args&) {
    return Answer{{"Name", "Type", "PermSpace", "SpoolSpace", "TempSpace", "AccessCount", "LastAccess",
                   "AccountName", "Fallback", "JournalFlag", "OwnerName", "CreatorName", "CommentString"},
                  {{std::string("Sales"), std::string("D"), 1e9, int64_t(1000000000), 12.5, int64_t(7),
                    sql::Value(), std::string("acct"), std::string("N"), std::string("NN"), std::string("dbc"),
                    std::string("dbc"), std::string("")}},
                  {}};
  };
  struct Case {
    std::string version, perm, spool, temp;
  };
  const Case cases[] = {
      {"15.10.01.01", "1e+09", "0", "12.5"},  // floating: an integer column reads as 0
      {"16.20.53.46", "0", "1000000000", "0"},
      {"17.00.00.01", "0", "1000000000", "0"},
      {"xx", "0", "1000000000", "0"},  // not a number: the newer form
  };
  // The profile stays the same while the expected values change, so the records have to be read
  // from the catalog again on each call.
  for (const auto& c : cases) {
    fake_->version = c.version;
    auto dbs = GetDatabasesDAO(bg_, profile_, "");
    ASSERT_TRUE(dbs.ok()) << dbs.error().Text();
    ASSERT_EQ(dbs->size(), 1u);
    const auto& d = (*dbs)[0];
    EXPECT_EQ(std::tie(d.PermSpace, d.SpoolSpace, d.TempSpace), std::tie(c.perm, c.spool, c.temp)) << c.version;
    EXPECT_EQ(d.AccessCount, 7);
    EXPECT_EQ(d.FallBack, "N");
  }
  fake_->answer = [](const std::string&, const sql::Args&) { return Answer{{}, {}, Error("down")}; };
  EXPECT_EQ(GetDatabasesDAO(bg_, profile_, "Sales").error().Text(),
            "Error getting database(s) for profilename = '" + profile_ + "': down");
  EXPECT_EQ(fake_->sent().back().args, sql::Args{std::string("Sales")});
}

// Without a recorded user the band carries the text userName; once the profile's CurrentUser key
// is set, the next call picks it up.
TEST_F(DictionaryTest, QueryBandNamesTheRecordedUser) {
  config::Registry::Instance().Set("versionNum", "3.4");
  ASSERT_TRUE(SetQueryBand(profile_).ok());
  EXPECT_NE(fake_->sent().back().sql.find("ClientUser=userName;"), std::string::npos);
  config::Registry::Instance().Set(profile_ + "CurrentUser", "bob");
  ASSERT_TRUE(SetQueryBand(profile_).ok());
  EXPECT_NE(fake_->sent().back().sql.find("ClientUser=bob;Source=MetadataQuery;"), std::string::npos);
  EXPECT_FALSE(SetQueryBand("offline").ok());
}

// With capacity 1, adding b finds T1 full and drops a without a ghost, and adding c drops b the
// same way. So the evicted keys are a, b and one entry remains.
TEST(ArcCache, CapacityOneEvictsThePreviousEntry) {
  std::vector<std::string> evicted;
  ArcCache<int> c(1, [&](const std::string& k) { evicted.push_back(k); });
  c.Add("a", 1);
  c.Add("b", 2);
  c.Add("c", 3);
  EXPECT_EQ(evicted, (V{"a", "b"}));
  EXPECT_FALSE(c.Get("a"));
  EXPECT_EQ(c.Get("c"), 3);
  EXPECT_EQ(c.Len(), 1u);
}

// The two hot keys sit in T2 and p stays 0 during the scan, so T1 gives up its oldest entry
// whenever room is needed. Of 20 scan keys, scan0 to scan17 leave and scan18 and scan19 stay.
TEST(ArcCache, EntriesUsedTwiceOutliveAScanOfNewOnes) {
  std::vector<std::string> evicted;
  ArcCache<int> c(4, [&](const std::string& k) { evicted.push_back(k); });
  for (const char* k : {"hot1", "hot2"}) {
    c.Add(k, 1);
    ASSERT_TRUE(c.Get(k));  // second use: frequency list
  }
  for (int i = 0; i < 20; ++i) {
    std::string k = "scan" + std::to_string(i);
    if (!c.Get(k)) c.Add(k, i);
    ASSERT_LE(c.Len(), 4u);
  }
  EXPECT_TRUE(c.Get("hot1"));
  EXPECT_TRUE(c.Get("hot2"));
  EXPECT_EQ(evicted.size(), 18u);  // every scan entry but the last two
  // A recently evicted key (a ghost) comes back into the cache, and only
  // an entry of the recency list makes room for it.
  c.Add("scan17", 17);
  EXPECT_EQ(c.Get("scan17"), 17);
  EXPECT_EQ(evicted.back(), "scan18");
  EXPECT_TRUE(c.Get("hot1") && c.Get("hot2"));
  EXPECT_EQ(c.Len(), 4u);
}

}  // namespace
}  // namespace kv::datadictionary
