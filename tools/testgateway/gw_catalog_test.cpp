/*
 * Checks the catalog by running request texts on an in-memory SQLite database and comparing the
 * rows, joined into one string. The fixture holds a small schema listed under "demo"; statement
 * fetches SQL from the data dictionary, inner prepares it for use as a subquery, and rows passes
 * it through prepareCatalogRequest and toSqliteDialect before running it. Two tests work without
 * the fixture: one compares the results of catalogType with expected values, the other reads a DBC
 * database attached in place of the built-in one.
 */
#include "tools/testgateway/gw_catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "services/dao/config/sql_catalogue.h"
#include "tools/testgateway/gw_dialect.h"
#include "tools/testgateway/gw_statement.h"

namespace testgateway {
namespace {

// A session's database: the served file's schema in main, the built-in
// catalog attached, listed under "demo".
class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    addDialectFunctions(db_);
    attachCatalog(db_);
    // Unqualified names are created in main, not in the attached DBC, so this schema plays the
    // served file. It covers a primary key, a unique index, a default, a decimal and a view, which
    // the expected strings below rely on.
    exec("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city VARCHAR(30) DEFAULT 'Oslo');"
         "CREATE UNIQUE INDEX by_name ON customers (name);"
         "CREATE TABLE orders (id INTEGER, amount DECIMAL(10,2), day DATE);"
         "CREATE VIEW big AS SELECT * FROM orders WHERE amount > 50;"
         "INSERT INTO customers VALUES (1, 'Ada', 'London'), (2, 'Grace', NULL);");
  }
  // sqlite3_close refuses to close while statements are open, so the helpers must not leave one
  // behind.
  void TearDown() override { sqlite3_close(db_); }

  // A failed ASSERT leaves just this function, so the calling test goes on after reporting it.
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // The rows a request answers, as the session runs it: "a,b;c,d;" with
  // "-" for NULL, or the error text.
  std::string rows(const std::string& request, const std::vector<std::string>& args = {}) {
    // The catalog rewriting comes first and the dialect translation works on its result. The
    // arguments are then bound as text, args[0] to parameter 1.
    std::string sql = toSqliteDialect(prepareCatalogRequest(db_, request, served_));
    ScopedStatement prepared;
    // Returning the message puts the reason into the failed comparison, and keeps an error
    // distinct from an empty result, which is "".
    if (prepareStatement(db_, sql, prepared) != SQLITE_OK) return sqlite3_errmsg(db_);
    sqlite3_stmt* st = prepared.get();
    for (size_t i = 0; i < args.size(); ++i) sqlite3_bind_text(st, int(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // A NULL value comes back as a null pointer, from which a std::string must not be built.
        const unsigned char* v = sqlite3_column_text(st, i);
        out += (i ? "," : "") + std::string(v ? reinterpret_cast<const char*>(v) : "-");
      }
      out += ";";
    }
    return out;
  }

  // A semicolon inside the parentheses of a subquery would be a syntax error.
  static std::string inner(std::string sql) {  // to be read as a subquery
    while (!sql.empty() && (sql.back() == ';' || sql.back() == ' ')) sql.pop_back();
    return sql;
  }

  // A catalog statement as the data dictionary sends it.
  static std::string statement(const char* key, kv::dao::config::Variables vars = {}) {
    // When the lookup fails the test is marked as failed and continues with an empty text.
    auto sql = kv::dao::config::GetSQL(key, "korvelin", "17.00", {vars});
    EXPECT_TRUE(sql.ok()) << key;
    return sql.ok() ? *sql : "";
  }

  sqlite3* db_ = nullptr;
  ServedCatalog served_{"demo", true};
};

TEST_F(Catalog, TheDictionaryStatementsListTheServedFile) {
  const std::string tables = statement("Table.selectAllNames", {{"viewName", "DBC.TablesVX"}, {"tableKind", "('T', 'O')"}});
  const std::string views = statement("Table.selectAllNames", {{"viewName", "DBC.TablesV"}, {"tableKind", "('V')"}});
  struct Case {
    std::string sql;
    std::vector<std::string> args;
    std::string want;
  };
  // The tables are listed under "demo" alone, so asking for "main" finds nothing. In the index
  // case the key entry has no name and number 1, while by_name is SQLite's index 0 and so gets
  // number 2.
  const Case cases[] = {
      {statement("Database.selectAllNames", {{"viewName", "DBC.DatabasesVX"}}), {}, "demo,D;"},
      {tables, {"demo"}, "customers;orders;"},
      {tables, {"DEMO"}, "customers;orders;"},  // names compare without regard to case
      {tables, {"main"}, ""},
      {views, {"demo"}, "big;"},
      {statement("Column.selectAllNames", {{"viewName", "DBC.ColumnsVX"}}), {"demo", "Customers"}, "city;id;name;"},
      {statement("Table.selectTableKind", {{"viewName", "DBC.TablesVX"}}), {"demo", "BIG"}, "V;"},
      {statement("IndexConstraint.selectAll", {{"viewName", "DBC.IndicesVX"}}), {"demo", "customers"},
       "-,id,K,Y,1,1,0,-;by_name,name,U,Y,2,1,0,-;"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql, c.args), c.want) << c.sql;

  // A table's columns with their types, lengths, defaults and nullability.
  const std::string columns = "SELECT ColumnId, Name, ColumnType, \"Length\", DefaultValue, Nullable, \"TotalDigits\", "
                              "\"FractionalDigits\", CharType FROM (" +
                              inner(statement("Column.selectAll", {{"viewName", "DBC.ColumnsVX"}})) + ") ORDER BY 1";
  // The id is not nullable through its key although it lacks NOT NULL, and the TEXT column is
  // listed with 64000 bytes. CharType is 1 for the two character columns and NULL for the id.
  EXPECT_EQ(rows(columns, {"demo", "customers"}),
            "1,id,I,4,-,N,-,-,-;2,name,CV,64000,-,N,-,-,1;3,city,CV,30,'Oslo',Y,-,-,1;");
  // DECIMAL(10,2) shows a length of 8 next to its digits 10 and 2; INTEGER and DATE have a length
  // but no digits.
  EXPECT_EQ(rows(columns, {"demo", "orders"}), "1,id,I,4,-,Y,-,-,-;2,amount,D,8,-,Y,10,2,-;3,day,DA,4,-,Y,-,-,-;");
  // The data load's own column query.
  EXPECT_EQ(rows("SELECT ColumnId, TRIM (TRAILING FROM ColumnName) AS ColumnName, TRIM(TRAILING FROM ColumnType) AS "
                 "ColumnType,  DecimalTotalDigits AS \"TotalDigits\", CharType, DecimalFractionalDigits AS "
                 "\"FractionalDigits\" FROM DBC.ColumnsV WHERE DatabaseName=? AND TableName=? ORDER BY 1;",
                 {"demo", "orders"}),
            "1,id,I,-,-,-;2,amount,D,10,-,2;3,day,DA,-,-,-;");

  // Each read sees the schema as it is now.
  exec("CREATE TABLE later (x INTEGER)");
  // The same query text now finds the new table without attaching the catalog again, because
  // preparing the request refills it.
  EXPECT_EQ(rows(tables, {"demo"}), "customers;later;orders;");
}

TEST_F(Catalog, TablesListTheirKindAndViewText) {
  const std::string sql = statement("Table.selectAll", {{"viewName", "DBC.TablesVX"}});
  // The view's SQL comes from RequestText, which the refill sets for views and leaves NULL for
  // tables.
  EXPECT_EQ(rows("SELECT Name, \"Type\", RawTableKind, \"Sql\" FROM (" + inner(sql) + ")",
                 {"demo", "V"}),
            "big,V,V,CREATE VIEW big AS SELECT * FROM orders WHERE amount > 50;");
}

TEST_F(Catalog, NamesQualifiedWithTheDatabaseReachTheFile) {
  // The qualifier is quoted here and bare in the distribution query below; both have to reach
  // main.
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS BIGINT) FROM  \"demo\".\"customers\""), "2;");
  EXPECT_EQ(rows(statement("Sample.selectSampleData",
                           {{"fullyQualifiedTableName", "\"demo\".\"customers\""}, {"sampleSize", "1"}})),
            "1,Ada,London;");
  // Every row lands on one of the units.
  EXPECT_TRUE(std::regex_match(rows(statement("Stats.columnDist", {{"columnName", "\"id\""},
                                                                   {"fullyQualifiedTableName", "demo.customers"}})),
                               std::regex("([0-3],[12];){1,2}")));
  // The qualified name becomes "main"."orders", and the answer is the CREATE text as SQLite stored
  // it.
  EXPECT_EQ(rows(statement("Show.ShowDDL", {{"objectType", "TABLE"}, {"objectName", "\"demo\".\"orders\""}})),
            "CREATE TABLE orders (id INTEGER, amount DECIMAL(10,2), day DATE);");
  // Big finds the view big because the lookup ignores case, and without a qualifier it searches
  // main.
  EXPECT_EQ(rows("SHOW VIEW Big"), "CREATE VIEW big AS SELECT * FROM orders WHERE amount > 50;");
  // An unknown object gives no rows; an SQL error would show up here as message text.
  EXPECT_EQ(rows("SHOW TABLE nosuch"), "");
}

// The catalog's type codes of the types the row forms know, with the digits
// the catalog gives them (decimals, fractional seconds, interval digits).
TEST(CatalogTypes, EveryKindHasItsOwnCode) {
  struct Case {
    std::string declared, code;
    // The value -1 means that the type has no such property. INTERVAL YEAR declares no digits yet
    // expects 2 and 0, the defaults filled in when the type is parsed.
    int total, fractional, length;
  } cases[] = {
      {"INTERVAL DAY(3) TO SECOND(4)", "DS", 3, 4, 18}, {"INTERVAL YEAR", "YR", 2, 0, 3},
      {"PERIOD(DATE)", "PD", -1, -1, 8},                {"PERIOD(TIME(2) WITH TIME ZONE)", "PZ", -1, 2, 16},
      {"PERIOD(TIMESTAMP(3))", "PS", -1, 3, 20},        {"TIMESTAMP(6) WITH TIME ZONE", "SZ", -1, 6, 32},
      {"TIME(0) WITH TIME ZONE", "TZ", -1, 0, 14},      {"TIME(3)", "AT", -1, 3, 12},
      {"DECIMAL(38,2)", "D", 38, 2, 16},                {"CHAR(5)", "CF", -1, -1, 5},
      {"JSON", "JN", -1, -1, 16776192},                 {"TINYINT", "I1", -1, -1, 1},
  };
  for (const auto& c : cases) {
    CatalogType t = catalogType(c.declared);
    EXPECT_EQ(t.code, c.code) << c.declared;
    EXPECT_EQ(t.totalDigits, c.total) << c.declared;
    EXPECT_EQ(t.fractionalDigits, c.fractional) << c.declared;
    EXPECT_EQ(t.length, c.length) << c.declared;
  }
}

// The attached TablesV has just two columns and one row, which a refill would delete.
TEST(CatalogFile, AnAttachedCatalogIsReadAsItStands) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db,
               "ATTACH DATABASE ':memory:' AS DBC; CREATE TABLE DBC.TablesV (DataBaseName TEXT, TableName TEXT);"
               "INSERT INTO DBC.TablesV VALUES ('sales', 'kept'); CREATE TABLE t (x INTEGER);",
               nullptr, nullptr, nullptr);
  // With builtIn false the refill is skipped, and since the database is main no qualifier is
  // renamed.
  std::string sql = prepareCatalogRequest(db, "SELECT TableName FROM DBC.TablesV", {"main", false});
  {
    ScopedStatement st;
    ASSERT_EQ(prepareStatement(db, sql, st), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)), "kept");
    // A second row would mean that table t had been added to the attached catalog.
    EXPECT_EQ(sqlite3_step(st.get()), SQLITE_DONE);
  }
  // The statement above lives in an inner block so that it is gone before the connection is
  // closed.
  sqlite3_close(db);
}

}  // namespace
}  // namespace testgateway
