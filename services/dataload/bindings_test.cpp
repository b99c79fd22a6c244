/*
 * Checks how a single CSV field turns into a bound value, by flattening each result to a short
 * string and comparing it with the expected one. Bind builds the metadata of a one-column table
 * through Col, hands it with the field to getKorvelinTypeBindings and passes the result to
 * Describe. A failure of the call and an error carried by the typed value both come out with the
 * same "error:" prefix, so a table row does not tell which of the two occurred. The tests share no
 * state and can run in any order.
 */
#include "services/dataload/bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "korvelinsql/statements/sql_value.h"

namespace kv::dataload {
namespace {

// The type is the catalog's code, trailing blanks included where a row needs them. For a decimal
// column the length is the number of digits and the precision is the scale, so DECIMAL(10,2) is
// Col("D", 10, 2).
dbaccess::ColumnMetadata Col(std::string type, int32_t length = 0, int32_t precision = 0) {
  dbaccess::ColumnMetadata c;
  c.Name = "c";
  c.Type = std::move(type);
  c.Length = length;
  c.Precision = precision;
  return c;
}

// "<code> <hex bytes>" of a typed value ("<code> '<text>'" of a character
// form), "null <code> <count>" of a typed null, "text:<t>", "bytes:<hex>",
// "NULL", or "error:<text>".
std::string Describe(const kv::Result<Bound>& b) {
  // This has to come first, since a failed result holds no value to look at below.
  if (!b.ok()) return "error:" + b.error().Text();
  const sql::Value& v = b->value;
  if (const auto* k = korvelinsql::korvelinValueOf(v)) {
    // The value's own error is looked at before its validity and its bytes, so a value the driver
    // refused is never described as a null or as data.
    if (!k->Err().ok()) {
      std::string t = k->Err().Text();
      // When the text has no line feed, find gives npos and substr keeps all of it.
      return "error:" + t.substr(0, t.find('\n'));  // without the driver's frame lines
    }
    if (!k->Valid()) return fmt::format("null {} {}", k->CookedDataType(), k->ByteCount());
    const uint16_t code = k->CookedDataType();
    // The character, date, time and timestamp forms are readable as text; other codes are shown
    // byte by byte.
    if (code == 448 || code == 452 || code == 748 || (code >= 760 && code <= 772))
      return fmt::format("{} '{}'", code, k->String());
    std::string hex;
    auto bytes = k->CopyBytes();
    for (uint8_t c : *bytes) hex += fmt::format("{:02x}", c);
    return fmt::format("{} {}", k->CookedDataType(), hex);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return "text:" + *s;
  if (const auto* bytes = std::get_if<sql::Bytes>(&v)) {
    std::string hex;
    for (uint8_t c : *bytes) hex += fmt::format("{:02x}", c);
    return "bytes:" + hex;
  }
  if (sql::IsNull(v)) return "NULL";
  // No expected text is "?", so a value of an unforeseen alternative fails its row.
  return "?";
}

std::string Bind(const std::string& type, const std::string& field, bool bulk = false, int32_t len = 0,
                 int32_t prec = 0) {
  return Describe(getKorvelinTypeBindings(Col(type, len, prec), field, bulk));
}

// Comparing bit patterns is stricter than comparing doubles: -0.0 equals 0.0 as a number, but its
// pattern begins with 8. The digits run from the most significant byte down, the order in which
// the F rows expect the bytes.
std::string DoubleHex(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return fmt::format("{:016x}", bits);
}

// Columns here have length and precision 0, so decimals keep the scale they are written with:
// 12.50 is 1250, or 04e2. In the bulk form the first two bytes are the scale and trailing zeros
// are dropped, so +12.50 becomes 0001 followed by 7d, which is 125.
TEST(Bindings, TypedValuesByColumnType) {
  struct Case {
    std::string type, field;
    bool bulk;
    std::string want;
  } cases[] = {
      {"CV", "héllo", false, "448 'héllo'"},
      {"CF  ", "ab", false, "452 'ab'"},
      {"CF", "ab", true, "448 'ab'"},
      {"CV", std::string(32001, 'x'), false, "448 '" + std::string(32001, 'x') + "'"},
      {"CV", std::string(32001, 'x'), true,
       "error:a fast load sends at most 32000 bytes of a character field, this one has 32001"},
      {"BV", "0x4142", false, "688 4142"},  // VARBYTE stays VARBYTE, unpadded
      {"BF", "0x4142", false, "692 4142"},
      {"BF", "4142", true, "688 4142"},
      {"BV", "0X4142", false, "error:invalid hexadecimal digit 'X'"},
      {"BV", "414", false, "error:odd length hexadecimal text"},
      {"I1", "-128", false, "756 80"},
      {"I1", "200", false, "error:parsing \"200\": value out of range"},
      {"I2", "40000", false, "error:parsing \"40000\": value out of range"},
      {"I2", "-2", false, "500 fffe"},
      {"I", "+7", false, "496 00000007"},
      {"I", "id", false, "error:parsing \"id\": invalid syntax"},
      {"I", "1.0", false, "error:parsing \"1.0\": invalid syntax"},
      {"I8", "-9223372036854775808", false, "600 8000000000000000"},
      {"I8", "1.5e3", false, "600 00000000000005dc"},
      {"I8", "1e30", false, "error:parsing \"1e30\": value out of range"},
      {"F", "1e-1", false, "480 " + DoubleHex(0.1)},
      {"F", "0.1", false, "480 " + DoubleHex(0.1)},
      {"F", "16777217", false, "480 " + DoubleHex(16777217.0)},
      {"F", "-0", false, "480 " + DoubleHex(-0.0)},
      {"F", "4.9e-324", false, "480 " + DoubleHex(4.9e-324)},
      {"F", "3e-5", false, "480 " + DoubleHex(3e-5)},
      {"F", "1.7976931348623157e308", false, "480 " + DoubleHex(1.7976931348623157e308)},
      {"F", "1e309", false, "error:parsing \"1e309\": value out of range"},
      {"F", "inf", false, "error:parsing \"inf\": value out of range"},
      {"F", "nan", false, "error:parsing \"nan\": value out of range"},
      {"F", "x1", false, "error:parsing \"x1\": invalid syntax"},
      {"D", "1.5e3", false, "484 0000000059682f00"},  // 1500.000000: 1500000000 at scale 6
      {"D", "12.50", false, "484 04e2"},
      {"D", "12,5", false, "error:parsing \"12,5\": invalid syntax"},
      {"D", "7", true, "604 000007"},
      {"D", "+12.50", true, "604 00017d"},  // 125 at scale 1
      {"D", "12,5", true, "error:parsing \"12,5\": invalid syntax"},
      {"D", "1" + std::string(309, '0'), true,
       "error:parsing \"1" + std::string(309, '0') + "\": value out of range"},  // beyond a 64-bit number
      {"N", "1.2.3", false, "error:Value must contain one decimal point at most: 1.2.3"},
      {"DA", "2022-13-45", false, "748 '2022-13-45'"},
      {"DA", "5/1/2022", false, "error:Date format doesn't match yyyy-mm-dd"},
      // Times go out as the driver checks them: two-digit hours, a point.
      {"AT", "7:05:09.25", false, "760 '07:05:09.25'"},
      {"AT", "07:05:09,123456", false, "760 '07:05:09.123456'"},
      {"AT", "07:05:09.1234567", false,
       "error:parsing time \"07:05:09.1234567\": the fraction of a second needs one to six digits"},
      {"AT", "24:00:00", false, "error:parsing time \"24:00:00\": hour out of range"},
      {"AT", "10:00:00 x", false, "error:parsing time \"10:00:00 x\": extra text \" x\""},
      {"TS", "2024-02-29 3:59:59", false, "764 '2024-02-29 03:59:59'"},
      {"TS", "2023-02-29 10:00:00", false, "error:parsing time \"2023-02-29 10:00:00\": day out of range"},
      {"TZ", "1:00:00-00:30", false, "768 '01:00:00-00:30'"},
      {"TZ", "10:00:00", false, "error:parsing time \"10:00:00\": time zone must be +hh:mm or -hh:mm"},
      {"SZ", "2024-01-02 03:04:05.5+05:30", false, "772 '2024-01-02 03:04:05.5+05:30'"},
      {"PD", "2024-01-01", false, "error:Period value must contain one comma: 2024-01-01"},
      {"PT", "10:00:00,25:00:00", false, "error:Invalid time value 25:00:00"},
      {"DS", "5 10:00:00", false, "text:5 10:00:00"},
      {"CO", "text", false, "error:Column Type 'CHARACTER LARGE OBJECT' not supported."},
      {"ZZ", "x", false, "error:Column Type '' not supported."},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the trailing text names the row that
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(Bind(c.type, c.field, c.bulk), c.want) << c.type << " " << c.field << " bulk=" << c.bulk;
}

// The last case is 38 nines, which at scale 1 would need 39 digits.
TEST(Bindings, DecimalsTakeTheColumnScale) {
  // DECIMAL(10,2): 1.5 goes as 150 at scale 2 in the column's eight bytes,
  // so a batch's values agree; one with more digits keeps its own scale.
  EXPECT_EQ(Bind("D", "1.5", false, 10, 2), "484 0000000000000096");
  // Three decimals do not fit scale 2, so the value goes as 1255 at scale 3, which is 04e7 in two
  // bytes.
  EXPECT_EQ(Bind("D", "1.255", false, 10, 2), "484 04e7");
  // A value the scale would take past 38 digits is refused here, not in the batch.
  EXPECT_EQ(Bind("D", std::string(38, '9'), false, 38, 1),
            "error:Desired scale 1 is too large for decimal value " + std::string(38, '9'));
}

// A blank CO field is a null although text in such a column is refused, so blankness must be
// settled before an unsupported type is turned down.
TEST(Bindings, BlankFieldsAreNullsOfTheColumnType) {
  struct Case {
    std::string type;
    bool bulk;
    int32_t length, precision;
    std::string want;
  } cases[] = {
      {"I", false, 0, 0, "null 496 4"},       {"I8", false, 0, 0, "null 600 8"},
      {"I2", false, 0, 0, "null 500 2"},      {"I1", false, 0, 0, "null 756 1"},
      {"F", false, 0, 0, "null 480 8"},       {"D", false, 12, 2, "null 484 8"},
      {"D", true, 12, 2, "null 604 0"},       {"CF", false, 10, 0, "null 452 5"},
      {"CF", true, 10, 0, "null 448 0"},      {"BV", false, 0, 0, "null 688 0"},
      {"BV", true, 0, 0, "null 688 0"},       {"BF", false, 0, 0, "null 692 0"},
      {"BF", true, 0, 0, "null 688 0"},       {"BO", false, 0, 0, "null 688 0"},
      {"CV", false, 0, 0, "NULL"},
      {"DA", false, 0, 0, "NULL"},            {"CO", false, 0, 0, "NULL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bind(c.type, "  \t", c.bulk, c.length, c.precision), c.want) << c.type << " bulk=" << c.bulk;
  // The byte total counts a typed null's byte count and a blank's length.
  EXPECT_EQ(getKorvelinTypeBindings(Col("I"), " ", false)->bytes, 4u);
  EXPECT_EQ(getKorvelinTypeBindings(Col("CV"), "   ", false)->bytes, 3u);
}

// The position splits the text at the exponent letter, in either case: 2.5E2 with position 3 is
// 2.5 times ten squared. An error quotes only the part that failed to parse, "x" or "5.5", not the
// whole field.
TEST(Bindings, ExponentNumbers) {
  EXPECT_EQ(*convertExpNum(1, "1e-1"), 0.1);
  EXPECT_EQ(*convertExpNum(3, "2.5E2"), 250.0);
  // Overflow is a result here, not an error, whereas the same text bound to an F column is refused
  // as out of range.
  EXPECT_TRUE(std::isinf(*convertExpNum(1, "1e309")));
  EXPECT_EQ(*convertExpNum(1, "1e-324"), 0.0);
  EXPECT_EQ(convertExpNum(1, "xe5").error().Text(), "parsing \"x\": invalid syntax");
  EXPECT_EQ(convertExpNum(1, "1e5.5").error().Text(), "parsing \"5.5\": invalid syntax");
}

TEST(Bindings, ColumnTypeNames) {
  EXPECT_EQ(ColumnTypeName("I "), "INTEGER");
  EXPECT_EQ(ColumnTypeName("PM"), "PERIOD(TIMESTAMP WITH TIME ZONE)");
  EXPECT_EQ(ColumnTypeName("??"), "STGEOMETRY");
  EXPECT_EQ(ColumnTypeName("Q"), "");
}

}  // namespace
}  // namespace kv::dataload
