/*
 * These tests run the navigator's catalog operations against a fake catalog instead of a database
 * and compare the resulting JSON, the SQL sent and the error texts. The fixture installs a
 * connection provider that hands out the fake for one profile name and fails for others, so a call
 * travels through the real factory and access object down to canned rows picked by statement text.
 * Tests change the fake's answer between calls and then look at the statements it recorded. The
 * provider is process-wide state, set before each test and cleared after it.
 */
#include "services/datadictionary/navigator.h"

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/datadictionary/fake_catalog_test_util.h"
#include "services/dao/factory/factory.h"

namespace kv::datadictionary {
namespace {

using dao::datadictionary::testing::Answer;
using dao::datadictionary::testing::FakeCatalog;
using sql::Value;

// Makes the value a std::string explicitly, the alternative that std::get reads in OrdersCatalog
// and that the argument comparisons expect.
Value S(const char* s) { return std::string(s); }

// Catalog rows of one table "orders" (columns id, amount; id in the primary
// and a secondary index) and an empty database "empty".
Answer OrdersCatalog(const std::string& sql, const sql::Args& args) {
  // The first bound argument is taken as the database name; std::get throws if a statement binds
  // another type first. A statement without arguments gets "" and goes on to the text matches.
  const std::string db = args.empty() ? "" : std::get<std::string>(args[0]);
  // Tested before the statement text, so every query bound to "empty" succeeds with no rows,
  // whichever list it reads.
  if (db == "empty") return Answer{{"Name"}, {}, {}};
  // Row order matters here: "id" belongs to pk and then sk, and the column test expects the type
  // from pk. The type is padded, "P ", while the expected result is "P".
  if (sql.find("IndexType, UniqueFlag") != std::string::npos)
    return Answer{{"Name", "ColumnName", "IndexType", "Unique", "IndexNumber", "ColumnPosition", "AccessCount",
                   "LastAccess"},
                  {{S("pk"), S("id"), S("P "), S("Y"), int64_t(1), int64_t(1), Value(), Value()},
                   {S("sk"), S("id"), S("S"), S("N"), int64_t(2), int64_t(1), Value(), Value()},
                   {S("sk"), S("AMOUNT"), S("S"), S("N"), int64_t(2), int64_t(2), Value(), Value()}},
                  {}};
  // Several cells hold a type or size the integer reader does not take whole: AccessCount 1.5,
  // Length as the text "8", and AccessCount 0x100000005, which needs more than 32 bits.
  if (sql.find("ColumnFormat") != std::string::npos)
    return Answer{{"ColumnId", "Name", "Format", "Title", "ColumnType", "UdtName", "Length", "DefaultValue",
                   "Nullable", "Comment", "TotalDigits", "CharType", "SPParameterType", "FractionalDigits",
                   "UpperCase", "Compressible", "Creator", "AccessCount", "LastAccess", "CompressValueList"},
                  {{int64_t(1025), S("id"), S("-(10)9"), S("id"), S("I "), Value(), int64_t(4), Value(), S("N"),
                    Value(), Value(), Value(), Value(), Value(), S("N"), S("N"), S("dbc"), 1.5, Value(), Value()},
                   {int64_t(1026), S("amount"), S("---"), S("amount"), S("ZZ"), Value(), S("8"), Value(), S("Y"),
                    Value(), int64_t(10), int64_t(1), Value(), int64_t(2), S("N"), S("N"), S("dbc"),
                    int64_t(0x100000005), Value(), Value()}},
                  {}};
  if (sql.find("RawTableKind") != std::string::npos)
    return Answer{{"Name", "Type", "RawTableKind", "AccessCount", "LastAccess", "Queue", "Fallback", "Version",
                   "CreatorName", "CommentString", "Sql", "Commit", "Check", "Journal", "TVMFlavor"},
                  {{S("orders"), S("T"), S("O"), int64_t(2), S("2024-01-01"), S("N"), S("N"), int64_t(1), S("dbc"),
                    Value(), Value(), S("N"), S("C"), S("N"), Value()}},
                  {}};
  // rfind with position 0 can match only at the start, so this is a prefix test and a SHOW further
  // inside a statement does not count.
  if (sql.rfind("SHOW ", 0) == 0) return Answer{{"Request Text"}, {{S("CREATE TABLE x (a INT);")}}, {}};
  // Unmatched statements succeed with neither columns nor rows; a changed query text therefore
  // shows up as an empty list, not as an error.
  return Answer{};
}

class NavigatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { connectionmanagement::Service::GetInstance(); }
  // A new fake for each test keeps the list of sent statements free of earlier tests' entries,
  // which the checks on sent()[0] rely on.
  void SetUp() override {
    fake_ = std::make_shared<FakeCatalog>();
    fake_->answer = OrdersCatalog;
    // The lambda captures this and reads fake_ when called, so it must not outlive the fixture
    // object; TearDown removes it.
    dao::factory::SetMetaConnectionProvider(
        [this](const Context&, const std::string& p) -> kv::Result<dao::factory::Conn> {
          if (p != "prod") return Error("Profile=" + p + " does not exist");
          return dao::factory::Conn(fake_);
        });
  }
  void TearDown() override { dao::factory::SetMetaConnectionProvider(nullptr); }
  std::shared_ptr<FakeCatalog> fake_;
};

TEST_F(NavigatorTest, TableColumnsCarryTypeNamesAndTheirFirstIndex) {
  auto r = GetColumns("prod", "sales", "orders", "");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto j = ToJson(*r);
  // An ASSERT, because the lines below index both elements.
  ASSERT_EQ(j["columns"].size(), 2u);
  const auto& id = j["columns"][0];
  EXPECT_EQ(id["columnType"], "INTEGER");  // trimmed code looked up
  EXPECT_EQ(id["indexType"], "P");         // the first index row that names it
  // A NULL CharType becomes the text "<nil>", whereas the integer 1 in the other row becomes "1":
  // the value is formatted as text, not read as a string.
  EXPECT_EQ(id["charType"], "<nil>");
  EXPECT_EQ(id["accessCount"], 0);  // a floating value where an integer is read
  EXPECT_EQ(id["columnId"], 1025);
  const auto& amount = j["columns"][1];
  EXPECT_EQ(amount["columnType"], "");  // unknown code
  EXPECT_EQ(amount["indexType"], "");   // "AMOUNT" is another name
  EXPECT_EQ(amount["charType"], "1");
  EXPECT_EQ(amount["length"], 0);       // text where an integer is read
  // 0x100000005 is 4294967301; less 2^32 (4294967296) that leaves 5.
  EXPECT_EQ(amount["accessCount"], 5);  // the low 32 bits
  EXPECT_EQ(j["columns"][0].begin().key(), "name");
  // The 20 catalog columns plus indexType, which is merged in from the index query.
  EXPECT_EQ(j["columns"][0].size(), 21u);
}

TEST_F(NavigatorTest, ViewColumnsCarryOnlyWhatThePreparedStatementTells) {
  // The key has to equal the prepared statement exactly, including the two blanks after FROM. The
  // 2 and 12 come back as fractionalDigits and totalDigits.
  fake_->described["SELECT * FROM  \"sales\".\"v\""] = {{"total", "DECIMAL", 2, 12, true, true, true}};
  auto r = GetColumns("prod", "sales", "ignored", "v");  // the view name wins
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto c = ToJson(*r)["columns"][0];
  EXPECT_EQ(c.dump(),
            R"({"name":"total","format":"","title":"","columnType":"DECIMAL","udtName":"","length":0,)"
            R"("defaultValue":"","nullable":"Y","comment":"","totalDigits":12,"charType":"","sPParameterType":"",)"
            R"("fractionalDigits":2,"columnId":0,"upperCase":"","compressible":"","creator":"","accessCount":0,)"
            R"("lastAccess":"","compressValueList":"","indexType":""})");
  // The index query ran first, for the view's name.
  EXPECT_EQ(fake_->sent()[0].args, (sql::Args{S("sales"), S("v")}));
}

TEST_F(NavigatorTest, TablesAndViewsLeaveTheCheckEmptyAndEmptyListsAreArrays) {
  auto t = GetTables("prod", "sales", "");
  ASSERT_TRUE(t.ok()) << t.error().Text();
  auto j = ToJson(*t);
  // The catalog row does carry "C" in its Check column, yet the response leaves it out.
  EXPECT_EQ(j["tables"][0]["check"], "");
  EXPECT_EQ(j["tables"][0]["rawTableKind"], "O");
  EXPECT_EQ(j["tables"][0]["version"], 1);
  EXPECT_EQ(ToJson(*GetViews("prod", "empty", "")).dump(), R"({"views":[]})");
  // Only the database and the kind are bound: an empty view name adds no argument. This has to
  // stand before the next calls, since back() is the latest statement.
  EXPECT_EQ(fake_->sent().back().args, (sql::Args{S("empty"), S("V")}));
  EXPECT_EQ(ToJson(*GetColumnDist("prod", "empty", "t", "c")).dump(), R"({"columndists":[]})");
  EXPECT_EQ(ToJson(*GetValAnalysisValues("prod", "zeb", "Values", "empty", "t", "c")).dump(), R"({"values":[]})");
}

TEST_F(NavigatorTest, ShowQuotesTheNameAndAnswersTheFirstRow) {
  auto r = GetShowObject("prod", "my\"db", "t", "TABLE");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(ToJson(*r).dump(), R"({"ddl":"CREATE TABLE x (a INT);"})");
  // A quote inside a name is doubled within the quoted identifier: my"db becomes "my""db".
  EXPECT_EQ(fake_->sent().back().sql, "SHOW TABLE \"my\"\"db\".\"t\";");
  ASSERT_TRUE(GetShowObject("prod", "", "t", "VIEW").ok());
  EXPECT_EQ(fake_->sent().back().sql, "SHOW VIEW \"t\";");
  fake_->answer = nullptr;  // SHOW without a row
  EXPECT_FALSE(GetShowObject("prod", "", "t", "VIEW").ok());
  fake_->answer = [](const std::string&, const sql::Args&) { return Answer{{}, {}, Error("[Error 3807] gone")}; };
  EXPECT_EQ(GetShowObject("prod", "db", "t", "TABLE").error().Text(),
            "Error getting SHOW DDL for object name = '\"db\".\"t\"'");  // the cause is only logged
}

TEST_F(NavigatorTest, CountsAndDistributionsReadIntegers) {
  fake_->answer = [](const std::string& sql, const sql::Args&) {
    if (sql.find("theHashColumn") != std::string::npos)
      return Answer{{"theHashColumn", "Count(*)"}, {{int64_t(3), int64_t(12)}, {int64_t(4), 2.0}}, {}};
    return Answer{{"Count(*)"}, {{int64_t(5000000000)}}, {}};
  };
  // 5000000000 does not fit in 32 bits, so the row count keeps its full width, unlike accessCount
  // above.
  EXPECT_EQ(ToJson(*GetRowCount("prod", "db", "t")).dump(), R"({"rowcount":5000000000})");
  // The raw string needs the delimiter j because Count(*)" contains the sequence that would end a
  // plain one. The count 2.0 is a floating value and reads as 0.
  EXPECT_EQ(ToJson(*GetColumnDist("prod", "db", "t", "c")).dump(),
            R"j({"columndists":[{"hashamp":3,"Count(*)":12},{"hashamp":4,"Count(*)":0}]})j");
}

TEST_F(NavigatorTest, FailuresNameTheObjectAndTheCause) {
  struct Case {
    // Wrapping the call in a function lets Case hold operations with different result types, each
    // reduced to its error.
    std::function<Error()> run;
    std::string text;
  };
  const Case cases[] = {
      {[] { return GetTables("offline", "db", "").error(); },
       "Unable to get Tables List, ERROR = 'Profile=offline does not exist'"},
      {[] { return GetDatabases("offline").error(); },
       "Unable to get Databases List, ERROR = 'Profile=offline does not exist'"},
      {[] { return GetRowCount("offline", "db", "t").error(); },
       "Error getting Data Dictionary DAO for rowcount for database name = 'db', objectname = 't', error = "
       "'Profile=offline does not exist'"},
      {[] { return GetStatisticsAnalysisValues("offline", "zeb", "Statistics", "db", "t", "c").error(); },
       "Error getting Data Dictionary DAO for zeb = 'zeb',  fn = 'Statistics', database name = 'db', tablename = "
       "'t', columnName = 'c', error = 'Profile=offline does not exist'"},
      {[] { return GetTablesDAO(Context::Background(), "offline", "db", "").error(); },
       "Profile=offline does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run().Text(), c.text);

  fake_->answer = [](const std::string&, const sql::Args&) { return Answer{{}, {}, Error("down")}; };
  // The index query runs before the column query, so its failure is the one reported: the access
  // object's text sits inside the navigator's.
  EXPECT_EQ(GetColumns("prod", "db", "t", "").error().Text(),
            "Unable to get Column Index List for object 'db.t',\n ERROR = 'Error getting indexes(s) for table name = "
            "'t': down'");
  // The typed call returns the access object's error as it is, without the "Unable to get" text
  // around it.
  EXPECT_EQ(GetViewsDAO(Context::Background(), "prod", "db", "").error().Text(),
            "Error getting view(s) for database name = 'db': down");
  // Sample data takes its failure from mappedError rather than from answer, so it is set
  // separately.
  fake_->mappedError = Error("down");
  EXPECT_EQ(SampleData("prod", "db", "t", 5).error().Text(), "Error getting sample data for database name = 'db', "
                                                              "tablename = 't', error = 'down'");
}

}  // namespace
}  // namespace kv::datadictionary
