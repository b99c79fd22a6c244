// Row forms of the gateway's data types: what a stored SQLite value becomes
// in a row, as the database writes each type.
#include "tools/testgateway/gw_types.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace testgateway {
namespace {

SqlValue Text(std::string s) {
  SqlValue v;
  v.type = SQLITE_TEXT;
  v.s = std::move(s);
  return v;
}

// The row bytes of `stored` in a result column of the declared type, or
// "unfit" when the value cannot take the column's form.
std::string Row(const std::string& declared, const SqlValue& stored) {
  Buf out;
  if (!encodeValue(out, sessionForm(*declaredType(declared)), stored)) return "unfit";
  return std::string(out.begin(), out.end());
}

TEST(RowForms, CharactersTimesAndWideDecimals) {
  const std::string max38(38, '9');
  struct Case {
    std::string declared, stored, want;
  } cases[] = {
      // CHAR(n) counts characters, padded to the session's 3n bytes.
      {"CHAR(3)", "äöü", "äöü   "},
      {"CHAR(3)", "ab", "ab" + std::string(7, ' ')},
      {"CHAR(3)", "abcd", "unfit"},
      // Times written in full at the column's scale.
      {"TIME(3)", "1:02:03", "01:02:03.000"},
      {"TIME(0)", "23:59:59", "23:59:59"},
      {"TIME(0)", "10:00:00.5", "unfit"},
      {"TIMESTAMP(2)", "2024-02-29 08:30:07.5", "2024-02-29 08:30:07.50"},
      {"TIME(0) WITH TIME ZONE", "10:00:00", "10:00:00+00:00"},
      {"TIMESTAMP(1) WITH TIME ZONE", "2024-01-01 00:00:00-00:30", "2024-01-01 00:00:00.0-00:30"},
      {"TIME(0)", "noon", "unfit"},
  };
  for (const auto& c : cases) EXPECT_EQ(Row(c.declared, Text(c.stored)), c.want) << c.declared << " " << c.stored;

  // SQLite keeps a SECOND interval as a number; it is written at the
  // column's scale all the same, right-aligned as every interval.
  SqlValue real, integer;
  real.type = SQLITE_FLOAT;
  real.d = 5.25;
  integer.type = SQLITE_INTEGER;
  integer.i = 0;
  struct Stored {
    std::string declared;
    SqlValue stored;
    std::string want;
  } numbers[] = {
      {"INTERVAL SECOND(2,3)", real, "  5.250"},
      {"INTERVAL SECOND(2,3)", integer, "  0.000"},
      {"INTERVAL SECOND(4)", integer, "    0.000000"},
      {"INTERVAL DAY(4)", integer, "    0"},
      {"INTERVAL DAY(4) TO SECOND(1)", Text("-1 00:00:00.5"), "   -1 00:00:00.5"},
  };
  for (const auto& c : numbers) EXPECT_EQ(Row(c.declared, c.stored), c.want) << c.declared;

  // 38 digits fit the widest DECIMAL: 16 bytes, 10^38 - 1 at the top.
  Buf out;
  ASSERT_TRUE(encodeValue(out, *declaredType("DECIMAL(38,0)"), Text(max38)));
  EXPECT_EQ(decimalText(out.data(), out.size(), 0), max38);
  out.clear();
  ASSERT_TRUE(encodeValue(out, *declaredType("DECIMAL(38,2)"), Text("-" + max38.substr(2) + ".99")));
  EXPECT_EQ(decimalText(out.data(), out.size(), 2), "-" + max38.substr(2) + ".99");
  EXPECT_FALSE(encodeValue(out, *declaredType("DECIMAL(38,0)"), Text("1" + std::string(38, '0'))));
  out.clear();
  ASSERT_TRUE(encodeValue(out, *declaredType("NUMBER"), Text(max38)));
  EXPECT_EQ(decimalText(out.data() + 3, out.size() - 3, 0), max38);  // length byte, 16-bit scale
}

}  // namespace
}  // namespace testgateway
