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
  };
  for (const auto& c : cases) EXPECT_EQ(toSqliteDialect(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace testgateway
