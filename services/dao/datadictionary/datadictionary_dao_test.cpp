/*
 * Checks the catalog access object against a fake connection that records the statements sent to
 * it and answers with columns and rows chosen by the test. The fixture sets up one embedded
 * database for the suite and a new fake for each test. Make builds an object on that fake; a test
 * then calls an operation and compares the recorded SQL, the bound arguments and the mapped rows.
 * Configuration values and factory providers are shared by the whole process, so tests that
 * install a provider clear it at their end. Version conversion, type names and JSON output need no
 * fixture.
 */
#include "services/dao/datadictionary/datadictionary_dao.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/datadictionary/fake_catalog_test_util.h"
#include "services/dao/datadictionary/json_records.h"
#include "services/dao/factory/factory.h"

namespace kv::dao::datadictionary {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeCatalog;

class DAOTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the directory name keeps test processes that run at the same time from
    // sharing, or deleting, each other's database.
    dir_ = fs::temp_directory_path() / ("kvddao-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string db = (dir_ / "userinfo.db").string();
    // A failed ASSERT returns from this function at once, so "dbpath" is set only after the
    // database has been initialised at that path.
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    config::Registry::Instance().Set("dbpath", db);
  }
  static void TearDownTestSuite() {
    // Reset before the directory goes, so that the factory does not keep a default connection to a
    // database file that has been deleted.
    factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  void SetUp() override {
    // Set again for each test because the registry outlives the fixture: the test of the dbviews
    // choices leaves "other" behind, which would turn the expected VX view names into V names.
    config::Registry::Instance().Set("dbviews", "ViewsVX");
    fake_ = std::make_shared<FakeCatalog>();
  }
  DAO Make(const std::string& version = "17.20.03.11") {
    // The version must be on the fake before GetDAO runs, since DbVersion is derived from it
    // there. A second Make in one test changes the same fake, so statements of both objects land
    // in one record.
    fake_->version = version;
    return GetDAO(fake_);
  }
  // Valid only once a statement has been recorded, as back() on an empty record is undefined.
  // Described statements count too: the view column test reads its SELECT here.
  std::string LastSQL() { return fake_->sent().back().sql; }

  static fs::path dir_;
  Context bg_ = Context::Background();
  std::shared_ptr<FakeCatalog> fake_;
};
fs::path DAOTest::dir_;

TEST(ConvertVersion, NormalisesToMajorDotMinor) {
  struct Case {
    std::string in, out;
  };
  // Two outcomes look alike here. A major part that cannot be used gives the default 16.00 ("7"
  // has no dot, "08" is no octal number), while a one-digit minor part only becomes "00" and the
  // major part stays: "17.2" gives 17.00, not 16.00. "07" is valid octal and keeps its leading
  // zero in the result.
  const Case cases[] = {
      {"17.20.03.11", "17.20"}, {"16.20.53.46", "16.20"}, {"15.10", "15.10"}, {"16.2.1", "16.00"},
      {"17.2", "17.00"},        {"", "16.00"},            {"7", "16.00"},     {"08.1.2", "16.00"},  // octal 08
      {"07.1.2", "07.00"},
      {"abc.de", "16.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(convertVersionNumber(c.in), c.out) << c.in;
}

TEST_F(DAOTest, FactoryBuildsTheObjectFromTheProfilesConnection) {
  // Both lambdas reach fake_ through the running fixture, so they must not stay installed once
  // this test is over.
  factory::SetMetaConnectionProvider(
      [&](const Context&, const std::string&) -> kv::Result<factory::Conn> { return factory::Conn(fake_); });
  factory::SetProfileOfConnectionProvider(
      [&](const dbaccess::StructuredSQLConnection* c) -> kv::Result<std::string> {
        // The profile is found by the connection's address, so another FakeCatalog with equal
        // contents still gets the error below.
        if (c == fake_.get()) return std::string("prod");
        return Error("No profile found for connection");
      });
  auto any = factory::Factory{}.GetDAO("prod", bg_, "DataDictionary");
  ASSERT_TRUE(any.ok()) << any.error().Text();
  // The factory hands the object over inside a std::any; the cast throws unless it holds exactly a
  // DAO value, not a pointer or a shared_ptr.
  auto dao = std::any_cast<DAO>(*any);
  EXPECT_EQ(dao.dbType, "korvelin");
  EXPECT_EQ(dao.DbVersion, "17.20");
  EXPECT_EQ(dao.profileName, "prod");
  // A connection of no profile (or no provider) leaves the name empty.
  EXPECT_EQ(GetDAO(std::make_shared<FakeCatalog>()).profileName, "");
  factory::SetProfileOfConnectionProvider(nullptr);
  // Same connection that gave "prod" above: with the provider gone the name is empty, and building
  // the object still succeeds.
  EXPECT_EQ(Make().profileName, "");
  factory::SetMetaConnectionProvider(nullptr);
}

TEST_F(DAOTest, ViewChoiceWithoutAPreferenceFollowsDbviews) {
  struct Case {
    std::string dbviews, view;
  };
  // The option is compared without regard to case, and only "ViewsVX" keeps the default name. Any
  // other value here loses the final X, so DBC.TablesVX becomes DBC.TablesV.
  const Case cases[] = {
      {"ViewsVX", "DBC.TablesVX"}, {"VIEWSVX", "DBC.TablesVX"}, {"viewsv", "DBC.TablesV"},
      {"", "DBC.TablesV"},         {"other", "DBC.TablesV"},
  };
  DAO dao = Make();
  dao.profileName = "nopref";
  for (const auto& c : cases) {
    config::Registry::Instance().Set("dbviews", c.dbviews);
    EXPECT_EQ(dao.getViewNameforDAO("TABLESVIEW", "DBC.TablesVX"), c.view) << c.dbviews;
  }
}

TEST_F(DAOTest, ViewPreferenceOverridesDbviewsAndBadOnesFallBack) {
  std::map<std::string, std::string> prefs;
  // The provider reads prefs by reference, so later changes to the map take effect without
  // installing it again. For the same reason it has to be cleared before the map goes out of
  // scope.
  factory::SetPreferenceProvider(
      [&](const Context&, const std::string& key) -> kv::Result<std::optional<std::string>> {
        auto it = prefs.find(key);
        // An empty optional means that no preference is stored, which is a successful answer and
        // distinct from a failed lookup.
        if (it == prefs.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
      });
  DAO dao = Make();
  struct Case {
    std::string pref, view;
  };
  // Text that is not a JSON object, or a name that is not plain, falls back to the dbviews choice,
  // which is the VX name because SetUp stored "ViewsVX". A proper object without the member does
  // not fall back and gives an empty name.
  const Case cases[] = {
      {R"({"DBSVIEW":"DBC.DatabasesV","TABLESVIEW":"DBC.TablesV","COLUMNVIEW":"DBC.ColumnsV","INDICESVIEW":"DBC.IndicesV"})",
       "DBC.TablesV"},
      {"not json", "DBC.TablesVX"},
      {R"(["DBC.TablesV"])", "DBC.TablesVX"},
      {R"({"DBSVIEW":"DBC.DatabasesV"})", ""},  // no member: the statement carries the bare variable
      // Only a dotted plain name may stand in the FROM clause.
      {R"({"TABLESVIEW":"DBC.TablesV; DROP TABLE x"})", "DBC.TablesVX"},
  };
  for (const auto& c : cases) {
    prefs["Profile.prod.views"] = c.pref;
    dao.profileName = "prod";
    EXPECT_EQ(dao.getViewNameforDAO("TABLESVIEW", "DBC.TablesVX"), c.view) << c.pref;
  }
  // The missing member reaches the statement as the bare variable name.
  prefs["Profile.prod.views"] = R"({"DBSVIEW":"DBC.DatabasesV"})";
  ASSERT_TRUE(dao.GetDatabaseObjectNames(bg_, "db", "('V')").ok());
  EXPECT_NE(LastSQL().find("FROM viewName WHERE"), std::string::npos) << LastSQL();
  factory::SetPreferenceProvider(nullptr);
}

TEST_F(DAOTest, TablesBindTheirNamesAndMergeTheFlavourFromVersion17) {
  fake_->answer = [](const std::string& sql, const sql::Args&) {
    Answer a;
    // AccessCount and LastAccess are listed twice on purpose. The later value wins: the rows carry
    // 3 and then 4, and the check below expects 4.
    a.columns = {"Name", "Type", "RawTableKind", "AccessCount", "LastAccess", "Queue", "Fallback", "Version",
                 "CreatorName", "CommentString", "Sql", "Commit", "Check", "Journal", "AccessCount", "LastAccess"};
    bool v17 = sql.find("TVMFlavor") != std::string::npos;
    // The flavour column is added only when the statement asks for it; the rows are widened under
    // the same condition, so each row keeps as many values as there are columns.
    if (v17) a.columns.push_back("TVMFlavor");
    auto row = [&](const char* name, sql::Value flavor) {
      std::vector<sql::Value> r = {std::string(name), std::string("T"), std::string("T"), int64_t(3),
                                   std::string("2024"), std::string("N"), std::string("F"), int64_t(1),
                                   std::string("dbc"), sql::Value(), std::string(""), std::string("N"),
                                   std::string("Y"), std::string("N"), int64_t(4), std::string("2025")};
      if (v17) r.push_back(flavor);
      return r;
    };
    // One row for each flavour case: blanks only, a real value, and NULL. Only the real value is
    // joined to the kind, "T" and "OTF" giving "T, OTF"; the other two leave "T" as it was.
    a.rows = {row("plain", std::string("  ")), row("flavoured", std::string("OTF")), row("nulled", sql::Value())};
    return a;
  };
  DAO dao = Make("17.20.03.11");
  auto all = dao.GetTables(bg_, "sales", "T", "");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  // Arguments are compared in order because each one fills the "?" at its position. Without a
  // table name there are two, database and kind; with one, the table name goes between them, as
  // checked further down.
  EXPECT_EQ(fake_->sent().back().args, (sql::Args{std::string("sales"), std::string("T")}));
  EXPECT_NE(LastSQL().find("FROM DBC.TablesVX WHERE DataBaseName=? AND \"Type\" IN ?"), std::string::npos);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(std::get<std::string>((*all)[0].RawTableKind), "T");
  EXPECT_EQ(std::get<std::string>((*all)[1].RawTableKind), "T, OTF");
  EXPECT_EQ(std::get<std::string>((*all)[2].RawTableKind), "T");
  EXPECT_EQ(std::get<std::string>((*all)[1].Check), "");  // the check option is dropped
  EXPECT_EQ(std::get<int64_t>((*all)[1].AccessCount), 4);  // a twice-named column fills one field

  auto one = dao.GetTables(bg_, "sales", "V", "orders");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(fake_->sent().back().args, (sql::Args{std::string("sales"), std::string("orders"), std::string("V")}));

  DAO old = Make("16.20.53.46");  // found under 14.00: no flavour column, rows kept as read
  auto rows = old.GetTables(bg_, "sales", "T", "");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  EXPECT_EQ(LastSQL().find("TVMFlavor"), std::string::npos);
  // The fake sends "Y" in both runs; only the path with the flavour column empties the check
  // option.
  EXPECT_EQ(std::get<std::string>((*rows)[0].Check), "Y");
}

TEST_F(DAOTest, NamesWrittenIntoStatementsAreQuoted) {
  fake_->answer = [](const std::string& sql, const sql::Args&) {
    // Only the count query gets a row, because GetRowCount fails without one. The other operations
    // accept an empty answer, and their SQL text is all that matters here. The two blanks after
    // FROM are part of the statement and must match.
    if (sql.rfind("SELECT CAST(COUNT(*) AS BIGINT) FROM  ", 0) == 0) return Answer{{"Count(*)"}, {{int64_t(40)}}, {}};
    return Answer{};
  };
  DAO dao = Make();
  auto count = dao.GetRowCount(bg_, "sa\"les", "t\"1");
  ASSERT_TRUE(count.ok()) << count.error().Text();
  EXPECT_EQ(std::get<int64_t>(count->RowCount), 40);
  // Each inner double quote is doubled before the name is wrapped, so sa"les is written as
  // "sa""les" and remains one identifier.
  EXPECT_EQ(LastSQL(), "SELECT CAST(COUNT(*) AS BIGINT) FROM  \"sa\"\"les\".\"t\"\"1\"");

  ASSERT_TRUE(dao.GetColumnDistribution(bg_, "db", "t", "c\"x").ok());
  EXPECT_EQ(LastSQL(),
            "SELECT HASHAMP (HASHBUCKET (HASHROW (\"c\"\"x\"))) AS theHashColumn, CAST(COUNT(*) AS BIGINT) FROM "
            "\"db\".\"t\" GROUP BY 1 ORDER BY 1;");
  ASSERT_TRUE(dao.GetSampleData(bg_, "d\"b", "t", 10).ok());
  EXPECT_EQ(LastSQL(), "SELECT * FROM \"d\"\"b\".\"t\" SAMPLE 10;");
  (void)dao.GetViewColumns(bg_, "d\"b", "v");
  // The result above is dropped because nothing is described for this view; the statement is
  // recorded all the same.
  EXPECT_EQ(LastSQL(), "SELECT * FROM  \"d\"\"b\".\"v\"");

  // The analyses carry names inside a literal and the library's database
  // as an identifier; the bin count only as digits.
  ASSERT_TRUE(dao.GetValAnalysisValues(bg_, "zeb", "o'db", "t", "a,b").ok());
  // Two quoting rules meet in one statement: the library's database is an identifier in double
  // quotes, while o'db sits inside a string literal and has its single quote doubled.
  EXPECT_EQ(LastSQL(),
            "call \"zeb\".kv_analyze('Values','database=o''db;tablename=t;columns=a,b;uniques=true');");
  ASSERT_TRUE(dao.GetHistogramAnalysisValues(bg_, "zeb", "db", "t", "a", "10").ok());
  EXPECT_NE(LastSQL().find("bins=10')"), std::string::npos);
  auto bad = dao.GetHistogramAnalysisValues(bg_, "zeb", "db", "t", "a", "10');x");
  // The bin count is written inside the literal, where a quote would end it, so a value with
  // anything but digits is refused.
  EXPECT_FALSE(bad.ok());

  // SHOW takes its object type bare: only a keyword phrase passes.
  ASSERT_TRUE(dao.ShowDDL(bg_, "JOIN INDEX", "\"db\".\"j\"").ok());
  EXPECT_EQ(LastSQL(), "SHOW JOIN INDEX \"db\".\"j\";");
  size_t before = fake_->sent().size();
  // Besides the semicolon and the empty type, trailing blanks and a newline are refused too: words
  // may be separated by single blanks only.
  for (const char* t : {"TABLE x; DELETE", "", "TABLE  ", "VIEW\n"}) EXPECT_FALSE(dao.ShowDDL(bg_, t, "x").ok()) << t;
  EXPECT_EQ(fake_->sent().size(), before);  // nothing was sent for them
}

TEST_F(DAOTest, QueryBandNamesTheUserWithItsQuotesDoubled) {
  // The band's Version comes from this setting, so it is fixed here to let the whole statement be
  // compared.
  config::Registry::Instance().Set("versionNum", "3.4");
  DAO dao = Make();
  ASSERT_TRUE(dao.SetQueryBand(bg_, "").ok());
  EXPECT_EQ(LastSQL(),
            "SET QUERY_BAND = 'ApplicationName=Plombavine;Version=3.4;ClientUser=userName;Source=MetadataQuery;' "
            "FOR SESSION;");
  ASSERT_TRUE(dao.SetQueryBand(bg_, "o'neil").ok());
  EXPECT_NE(LastSQL().find("ClientUser=o''neil;"), std::string::npos) << LastSQL();
}

TEST_F(DAOTest, ViewColumnsComeFromThePreparedStatement) {
  // The third value of the metadata serves two purposes: for the DECIMAL column 2 comes back as
  // the fractional digits with length 0, while for the VARCHAR column 30 comes back as the length
  // with no fractional digits.
  dbaccess::ColumnMetadata amount{"amount", "DECIMAL", 2, 10, true, true, true};
  dbaccess::ColumnMetadata name{"B", "VARCHAR", 30, 0, true, false, false};
  dbaccess::ColumnMetadata lower{"a", "INTEGER", 0, 0, false, false, true};
  // Descriptions are looked up by the exact statement text, two blanks included. A statement
  // without an entry fails, which the "missing" view relies on.
  fake_->described["SELECT * FROM  \"db\".\"v\""] = {lower, amount, name};
  DAO dao = Make();
  auto cols = dao.GetViewColumns(bg_, "db", "v");
  ASSERT_TRUE(cols.ok()) << cols.error().Text();
  ASSERT_EQ(cols->size(), 3u);
  // GetViewColumns keeps the order of the description, so amount is at 1 and B at 2; only
  // GetViewColumnNames sorts.
  const auto& a = (*cols)[1];
  EXPECT_EQ(std::tie(a.Name, a.ColumnType, a.Length, a.FractionalDigits, a.TotalDigits, a.Nullable),
            std::make_tuple(std::string("amount"), std::string("DECIMAL"), 0, 2, 10, true));
  const auto& b = (*cols)[2];
  EXPECT_EQ(std::tie(b.Length, b.FractionalDigits, b.TotalDigits, b.Nullable), std::make_tuple(30, 0, 0, false));

  auto names = dao.GetViewColumnNames(bg_, "db", "v");
  ASSERT_TRUE(names.ok());
  std::vector<std::string> got;
  for (const auto& n : *names) got.push_back(std::get<std::string>(n.Name));
  // Upper case sorts before lower case by byte value ("B" is 0x42, "a" is 0x61), and "a" precedes
  // "amount" as its prefix.
  EXPECT_EQ(got, (std::vector<std::string>{"B", "a", "amount"}));  // byte order
  EXPECT_FALSE(dao.GetViewColumns(bg_, "db", "missing").ok());
}

TEST_F(DAOTest, ConnectionAndMappingFailuresFailTheOperation) {
  fake_->answer = [](const std::string&, const sql::Args&) {
    return Answer{{}, {}, Error("Unable to run structured query: [Error 3807] no such view")};
  };
  DAO dao = Make();
  auto r = dao.GetColumns(bg_, "db", "t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Unable to run structured query: [Error 3807] no such view");
  // A result column with no matching field fails the mapping even though the answer has no rows,
  // so a changed catalog view is noticed on an empty result as well.
  fake_->answer = [](const std::string&, const sql::Args&) { return Answer{{"Name", "Surprise"}, {}, {}}; };
  auto m = dao.GetDatabaseNames(bg_);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().Text().find("missing destination name Surprise"), std::string::npos);
  fake_->answer = nullptr;
  EXPECT_FALSE(dao.GetRowCount(bg_, "db", "t").ok());  // a count without a row
  dao.dbType = "postgres";
  // Statements are looked up by database type among other things, so an unknown type fails with
  // this message. rfind with position 0 tests for a prefix.
  EXPECT_EQ(dao.GetIndexes(bg_, "db", "t").error().Text().rfind("No SQL defined for '", 0), 0u);
}

TEST(ColumnTypes, MapHoldsTheCatalogCodes) {
  const auto& m = ColumnTypeNames();
  // The exact size is pinned, so adding or removing a type code means changing this number as
  // well.
  EXPECT_EQ(m.size(), 44u);
  EXPECT_EQ(m.at("CV"), "VARCHAR");
  EXPECT_EQ(m.at("??"), "STGEOMETRY");
  EXPECT_EQ(m.at("PM"), "PERIOD(TIMESTAMP WITH TIME ZONE)");
  EXPECT_EQ(m.count("XX"), 0u);
}

TEST(JsonRecords, KeysInOrderAndAnalysisValuesUnchanged) {
  JSONColumnDist d{3, 12};
  // The raw string needs its own delimiter j because the key Count(*) is followed by a quote, and
  // that pair would end a plain raw string.
  EXPECT_EQ(ToJson(d).dump(), R"j({"hashamp":3,"Count(*)":12})j");
  // Fields left unset are still written, as empty strings or 0, so a reader finds the full set of
  // keys in a fixed order.
  JSONTableView t;
  t.Name = "orders";
  EXPECT_EQ(ToJson(t).dump(),
            R"({"name":"orders","type":"","rawTableKind":"","creatorName":"","accessCount":0,"lastAccess":"",)"
            R"("version":0,"fallback":"","queue":"","commentString":"","sql":"","commit":"","check":"","journal":""})");
  // Analysis records hold catalog values rather than converted fields: NULL is written as null
  // instead of an empty string, and numbers stay numbers.
  FrequencyAnalysisValues f{std::string("t"), std::string("c"), sql::Value(), int64_t(2), 12.5};
  EXPECT_EQ(ToJson(f).dump(), R"({"Table":"t","Column":"c","Value":null,"Count":2,"Percent":12.5})");
}

}  // namespace
}  // namespace kv::dao::datadictionary
