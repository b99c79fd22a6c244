/*
 * Checks the rewriting of request texts in two ways. The comment test runs the rewritten text on
 * an in-memory SQLite database through RowsOf and compares rows, since what counts there is which
 * statements SQLite gets to read. The other tests compare strings, so even the blanks a rewrite
 * leaves behind are pinned.
 */
#include "tools/testgateway/gw_dialect.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace testgateway {
namespace {

TEST(Dialect, RewritesTheCatalogSpellingsOutsideQuotesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A rewrite replaces text only up to the last keyword it consumes: "TRIM (TRAILING FROM" becomes
  // "RTRIM(" and the blank before TableName is copied, hence "RTRIM( TableName)". "MIN ?" stays
  // because its IN follows a name character, and the last entry stays unquoted because types are
  // quoted only in a CREATE TABLE text.
  const Case cases[] = {
      {"SELECT TRIM (TRAILING FROM TableName) AS Name", "SELECT RTRIM( TableName) AS Name"},
      {"SELECT trim( trailing from c), TRIM(TRAILING FROM d)", "SELECT RTRIM( c), RTRIM( d)"},
      {"WHERE \"Type\" IN ? AND x IN (?)", "WHERE \"Type\" IN (?) AND x IN (?)"},
      {"SELECT 'TRIM (TRAILING FROM x) IN ?' AS t", "SELECT 'TRIM (TRAILING FROM x) IN ?' AS t"},
      {"SELECT \"a\"\"IN ?\" FROM LTRIM(x)", "SELECT \"a\"\"IN ?\" FROM LTRIM(x)"},
      {"SELECT MIN ?, TRIM(x)", "SELECT MIN ?, TRIM(x)"},  // other words stay
      {"SELECT 'open", "SELECT 'open"},
      {"SELECT * FROM t SAMPLE 10;", "SELECT * FROM t LIMIT 10;"},
      {"-- not SAMPLE 10, it's\rSELECT * FROM t /* SAMPLE 3 */ SAMPLE 5",
       "-- not SAMPLE 10, it's\nSELECT * FROM t /* SAMPLE 3 */ LIMIT 5"},
      {"SELECT sample FROM t SAMPLE .5", "SELECT sample FROM t SAMPLE .5"},  // a fraction has no LIMIT form
      {"create table t(p PERIOD(TIMESTAMP(0) WITH TIME ZONE) not null, d interval day(2) to second(4), "
       "z time(3) with time zone, ts timestamp, i interval year)",
       "create table t(p \"PERIOD(TIMESTAMP(0) WITH TIME ZONE)\" not null, d \"interval day(2) to second(4)\", "
       "z \"time(3) with time zone\", ts timestamp, i \"interval year\")"},
      {"SELECT PERIOD(a, b), TIME WITH TIME ZONE FROM t", "SELECT PERIOD(a, b), TIME WITH TIME ZONE FROM t"},
  };
  for (const auto& c : cases) EXPECT_EQ(toSqliteDialect(c.in), c.out) << c.in;
}

// The rows SQLite gives for a request after the rewrite, each row's values
// joined with "|"; every statement of the request is run, the rows of the
// last one that has any are kept.
std::vector<std::string> RowsOf(sqlite3* db, const std::string& request) {
  const std::string sql = toSqliteDialect(request);
  std::vector<std::string> rows;
  const char* at = sql.c_str();
  const char* end = at + sql.size();
  while (at < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    // A compile error comes back as a single row holding SQLite's message, so the failed
    // comparison shows the reason.
    if (sqlite3_prepare_v2(db, at, int(end - at), &st, &tail) != SQLITE_OK)
      return {"error: " + std::string(sqlite3_errmsg(db))};
    // This must come before the null check: a remainder of blanks or comments compiles to no
    // statement, and skipping it without moving on would compile the same text for ever.
    at = tail;
    if (!st) continue;
    std::vector<std::string> these;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        // An SQL NULL arrives as a null pointer, which a std::string must not be built from.
        row += (i ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : std::string("NULL"));
      }
      these.push_back(row);
    }
    sqlite3_finalize(st);
    if (!these.empty()) rows = these;
  }
  return rows;
}

// A comment means nothing wherever it stands and whichever line break ends
// it: a carriage return (as the driver sends every line break), a line feed
// or both; a "--" inside a literal, a quoted name or a block comment opens
// no comment, and a break inside a literal stays the value's own.
TEST(Dialect, ACommentEndsAtTheLineBreakAsTheDatabaseReadsIt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE customers(id INTEGER, name TEXT, city TEXT);"
                         "INSERT INTO customers VALUES (1, 'Ada', 'London'), (2, 'Grace', 'New York')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  struct Case {
    const char* text;  // "~" stands for the line break
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"-- top comment~SELECT 1 AS one;", {"1"}},
      {"SELECT name FROM customers -- every customer~WHERE city = 'London';", {"Ada"}},
      {"SELECT name -- the name~FROM customers ORDER BY id", {"Ada", "Grace"}},
      {"SELECT id -- first~, name -- second~FROM customers WHERE id = 2 -- last", {"2|Grace"}},
      {"-- it's a note~SELECT name FROM customers WHERE city = 'London'", {"Ada"}},
      {"-- one~-- two~~SELECT COUNT(*) FROM customers", {"2"}},
      {"SELECT '--~' || name AS v FROM customers WHERE id = 1", {"--~Ada"}},
      {"SELECT name AS \"a--b\" FROM customers WHERE id = 1", {"Ada"}},
      {"/* a -- b~c */ SELECT name FROM customers WHERE id = 1", {"Ada"}},
      {"SELECT name /* -- ~ */ FROM customers WHERE id = 2", {"Grace"}},
      {"SELECT 1 AS one; -- after the statement~SELECT 2 AS two", {"2"}},
      {"SELECT name FROM customers WHERE id = 1 --", {"Ada"}},
  };
  // With a CR, the first case reaches SQLite with a line feed after "top comment" and gives one
  // row; with the CR left in place the whole text would be a comment and give none.
  for (const char* brk : {"\r", "\n", "\r\n"}) {
    for (const auto& c : cases) {
      std::string text = c.text;
      for (size_t at; (at = text.find('~')) != std::string::npos;) text.replace(at, 1, brk);
      // The expected rows take the same break, because a break inside a literal is data that
      // SQLite hands back unchanged.
      std::vector<std::string> want = c.rows;
      for (auto& w : want)
        for (size_t at; (at = w.find('~')) != std::string::npos;) w.replace(at, 1, brk);
      EXPECT_EQ(RowsOf(db, text), want) << testing::PrintToString(text);
    }
  }
  sqlite3_close(db);
}

TEST(Dialect, TheFirstWordsOfARequestAreReadWithoutItsComments) {
  // The CR stays because a line break is not part of the comment it ends; only the comment itself
  // turns into one blank.
  EXPECT_EQ(withoutComments("-- end the transaction\rET;"), " \rET;");
  EXPECT_EQ(withoutComments("/* x */BT -- y"), " BT  ");
  EXPECT_EQ(withoutComments("SELECT '-- kept', \"/* kept */\""), "SELECT '-- kept', \"/* kept */\"");
}

TEST(Dialect, RenamesOnlyTheQualifier) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the first part of a dotted name is a qualifier: "x.demo.y" stays because a dot stands
  // before demo, and a demo with no dot after it stays as well. Blanks around the dot are allowed
  // and kept, so "DEMO . t" becomes "main . t".
  const Case cases[] = {
      {"SELECT * FROM \"demo\".\"t\"", "SELECT * FROM main.\"t\""},
      {"SELECT Demo.t.x FROM DEMO . t", "SELECT main.t.x FROM main . t"},
      {"INSERT INTO demo.t VALUES ('demo.t', \"demo\")", "INSERT INTO main.t VALUES ('demo.t', \"demo\")"},
      {"SELECT demos.t, x.demo.y, demo FROM demo", "SELECT demos.t, x.demo.y, demo FROM demo"},
      {"SELECT 'it''s', demo.t", "SELECT 'it''s', main.t"},
      {"-- it's demo.t\rSELECT * FROM demo.t /* demo.x */", "-- it's demo.t\rSELECT * FROM main.t /* demo.x */"},
  };
  for (const auto& c : cases) EXPECT_EQ(renameQualifier(c.in, "demo", "main"), c.out) << c.in;
}

TEST(Dialect, ColumnTitlesOfExpressions) {
  // CASTs are peeled from the outside in, each cut at its last " AS ": "cast( cast(x AS INTEGER)
  // as TEXT)" gives "cast(x AS INTEGER)", then "x". Matching ignores case, but a title that is
  // returned keeps its own.
  const std::pair<const char*, const char*> cases[] = {
      {"CAST(COUNT(*) AS BIGINT)", "Count(*)"},
      {"count(*)", "Count(*)"},
      {"cast( cast(x AS INTEGER) as TEXT)", "x"},
      {"COUNT(x)", "COUNT(x)"},
      {"name", "name"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(columnTitle(in), out) << in;
}

}  // namespace
}  // namespace testgateway
