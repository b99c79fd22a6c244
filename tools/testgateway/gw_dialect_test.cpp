#include "tools/testgateway/gw_dialect.h"

#include <gtest/gtest.h>

namespace testgateway {
namespace {

TEST(Dialect, RewritesTheCatalogSpellingsOutsideQuotesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"SELECT TRIM (TRAILING FROM TableName) AS Name", "SELECT RTRIM( TableName) AS Name"},
      {"SELECT trim( trailing from c), TRIM(TRAILING FROM d)", "SELECT RTRIM( c), RTRIM( d)"},
      {"WHERE \"Type\" IN ? AND x IN (?)", "WHERE \"Type\" IN (?) AND x IN (?)"},
      {"SELECT 'TRIM (TRAILING FROM x) IN ?' AS t", "SELECT 'TRIM (TRAILING FROM x) IN ?' AS t"},
      {"SELECT \"a\"\"IN ?\" FROM LTRIM(x)", "SELECT \"a\"\"IN ?\" FROM LTRIM(x)"},
      {"SELECT MIN ?, TRIM(x)", "SELECT MIN ?, TRIM(x)"},  // other words stay
      {"SELECT 'open", "SELECT 'open"},
      {"SELECT * FROM t SAMPLE 10;", "SELECT * FROM t LIMIT 10;"},
      {"SELECT sample FROM t SAMPLE .5", "SELECT sample FROM t SAMPLE .5"},  // a fraction has no LIMIT form
      {"create table t(p PERIOD(TIMESTAMP(0) WITH TIME ZONE) not null, d interval day(2) to second(4), "
       "z time(3) with time zone, ts timestamp, i interval year)",
       "create table t(p \"PERIOD(TIMESTAMP(0) WITH TIME ZONE)\" not null, d \"interval day(2) to second(4)\", "
       "z \"time(3) with time zone\", ts timestamp, i \"interval year\")"},
      {"SELECT PERIOD(a, b), TIME WITH TIME ZONE FROM t", "SELECT PERIOD(a, b), TIME WITH TIME ZONE FROM t"},
  };
  for (const auto& c : cases) EXPECT_EQ(toSqliteDialect(c.in), c.out) << c.in;
}

TEST(Dialect, RenamesOnlyTheQualifier) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"SELECT * FROM \"demo\".\"t\"", "SELECT * FROM main.\"t\""},
      {"SELECT Demo.t.x FROM DEMO . t", "SELECT main.t.x FROM main . t"},
      {"INSERT INTO demo.t VALUES ('demo.t', \"demo\")", "INSERT INTO main.t VALUES ('demo.t', \"demo\")"},
      {"SELECT demos.t, x.demo.y, demo FROM demo", "SELECT demos.t, x.demo.y, demo FROM demo"},
      {"SELECT 'it''s', demo.t", "SELECT 'it''s', main.t"},
  };
  for (const auto& c : cases) EXPECT_EQ(renameQualifier(c.in, "demo", "main"), c.out) << c.in;
}

TEST(Dialect, ColumnTitlesOfExpressions) {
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
