/*
 * Checks the value type both ways: wire bytes to text, and text to wire bytes and back to text.
 * The two large tables drive one loop each, so a new wire form or parser input needs only a new
 * row. The helpers below build values from literal bytes and hex strings, which ties the tests to
 * the exact wire layout and not merely to a round trip. Later tests cover host types, time points,
 * scales, bound nulls and the adjustments made before binding. The tests share no state and can
 * run in any order.
 */
#include "korvelinsql/statements/typed_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvelinsql/framing/testing/test_bytes.h"

namespace korvelinsql {
namespace {

using namespace testbytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Scale comes last here, unlike in Owned, so that most rows can leave it out.
KorvelinValue wire(uint16_t code, const Bytes& b, uint8_t scale = 0) { return KorvelinValue::Owned(code, scale, b); }
// Reads two hex digits per byte; a single digit left at the end is ignored, so expected strings
// need an even length.
Bytes hex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}
// An absent value and a present value of no bytes both come back empty, so a caller that must tell
// them apart also checks Valid().
Bytes bytesOf(const KorvelinValue& v) { return v.CopyBytes().value_or(Bytes{}); }

// Every wire form decodes to its text, built from the byte layouts.
TEST(TypedValues, TextOfEveryWireForm) {
  // A time takes six bytes: seconds and microseconds joined in one 32-bit number, then hour and
  // minute. Here 5250000 gives second 5 and fraction 250000.
  Bytes time1 = cat({be32(5 * 1000000 + 250000), {13, 4}});   // 13:04:05.250000
  Bytes time2 = cat({be32(59 * 1000000), {23, 59}});           // 23:59:59
  // A timestamp takes ten bytes: the same joined seconds, a two-byte year, then month, day, hour
  // and minute. 7000001 reads as 7 seconds and 1 microsecond.
  Bytes ts1 = cat({be32(7 * 1000000 + 1), be16(2024), {2, 29, 8, 30}});
  Bytes ts2 = cat({be32(0), be16(1999), {12, 31, 0, 0}});
  // What scale does depends on the code. For 484 it places the decimal point, for the period codes
  // 836 to 848 any value but 0 turns on a six-digit fraction, and 604 ignores it because its own
  // first two bytes hold the scale: fffe is -2, so the integer 01 prints as 100. Dates count from
  // 1900, so 1240229 plus 19000000 gives 20240229.
  struct Case {
    uint16_t code;
    Bytes bytes;
    uint8_t scale;
    std::string text;
  } cases[] = {
      {448, str("héllo"), 0, "héllo"},
      {452, str("ab  "), 0, "ab  "},
      {416, str("clob"), 0, "clob"},
      {880, str("{\"a\":1}"), 0, "{\"a\":1}"},
      {748, str("2020-01-02"), 0, "2020-01-02"},
      {764, str("2020-01-02 03:04:05.123"), 0, "2020-01-02 03:04:05.123"},
      {800, str(" 12 03:04:05.12"), 0, " 12 03:04:05.12"},
      {496, be32(uint32_t(-42)), 0, "-42"},
      {500, be16(32767), 0, "32767"},
      {600, be64(uint64_t(std::numeric_limits<int64_t>::min())), 0, "-9223372036854775808"},
      {756, {0x80}, 0, "-128"},
      {480, be64(std::bit_cast<uint64_t>(1e6)), 0, "1e+06"},
      {480, be64(std::bit_cast<uint64_t>(123456.0)), 0, "123456"},
      {480, be64(std::bit_cast<uint64_t>(0.00001)), 0, "1e-05"},
      {480, be64(std::bit_cast<uint64_t>(0.0001)), 0, "0.0001"},
      {480, be64(std::bit_cast<uint64_t>(-2.5)), 0, "-2.5"},
      {480, be64(std::bit_cast<uint64_t>(0.1)), 0, "0.1"},
      {480, be64(std::bit_cast<uint64_t>(1.0 / 3)), 0, "0.3333333333333333"},
      {480, be64(std::bit_cast<uint64_t>(1.5e300)), 0, "1.5e+300"},
      {480, be64(std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity())), 0, "-Inf"},
      {480, be64(std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN())), 0, "NaN"},
      {484, {0x05}, 2, ".05"},
      {484, {0xFB}, 1, "-.5"},
      {484, be16(uint16_t(-1234)), 2, "-12.34"},
      {484, {0x00}, 2, ".00"},
      {484, hex("7fffffffffffffffffffffffffffffff"), 0, "170141183460469231731687303715884105727"},
      {484, hex("80000000000000000000000000000000"), 38, "-1.70141183460469231731687303715884105728"},
      {604, {}, 0, "0"},
      {604, hex("fffe01"), 0, "100"},
      {604, cat({be16(1), {15}}), 0, "1.5"},
      // Beyond 128 bits: 2^136, and -2^144 with scale 3.
      {604, cat({be16(0), hex("010000000000000000000000000000000000")}), 0, "87112285931760246646623899502532662132736"},
      {604, cat({be16(3), hex("ff000000000000000000000000000000000000")}), 0,
       "-22300745198530623141535718272648361505980.416"},
      {752, be32(101), 0, "1900-01-01"},
      {752, be32(uint32_t(-8769)), 0, "1899-12-31"},
      {752, be32(1240229), 0, "2024-02-29"},
      {832, cat({be32(1240229), be32(101)}), 0, "2024-02-29,1900-01-01"},
      {836, cat({time1, time2}), 2, "13:04:05.250000,23:59:59.000000"},
      {836, cat({time1, time2}), 0, "13:04:05,23:59:59"},
      {840, cat({time1, {21, 30}, time2, {5, 0}}), 6, "13:04:05.250000+05:30,23:59:59.000000-05:00"},
      {840, cat({time1, {16, 0}, time2, {5, 0}}), 0, "13:04:05+00:00,23:59:59-05:00"},
      {844, cat({ts1, ts2}), 6, "2024-02-29 08:30:07.000001,1999-12-31 00:00:00.000000"},
      {844, cat({ts1, ts2}), 0, "2024-02-29 08:30:07,1999-12-31 00:00:00"},
      {848, cat({ts1, {21, 30}, ts2, {5, 0}}), 0, "2024-02-29 08:30:07+05:30,1999-12-31 00:00:00-05:00"},
      {692, {0xDE, 0xAD}, 0, "dead"},
      {400, {0x00, 0x0F}, 0, "000f"},
      {408, {1, 2}, 0, "0102"},
      {404, be32(7), 0, "00000007"},
      {468, {0xAB}, 0, "ab"},
  };
  // The expected text serves as the trace, which names the failing row, and the loop goes on to
  // the remaining rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wire(c.code, c.bytes, c.scale).String(), c.text);
  }
  // Absence is printed as a word, so it can't be confused with an empty VARCHAR.
  EXPECT_EQ(KorvelinValue::Null(448, 0, 0).String(), "NULL");
}

// Printed text may differ from the input because the wire form keeps no leading zeros, and NUMBER
// also drops trailing ones: 1.50 becomes scale 1 with integer 15 (0f) and prints as 1.5.
TEST(TypedValues, ParsersEncodeAndPrintBack) {
  struct Case {
    std::string_view text;
    // The parsers share one signature, so a plain function pointer lets a single table drive them
    // all.
    KorvelinValue (*parse)(std::string_view);
    uint16_t code;
    // DECIMAL width follows the digit count, so 127 takes two bytes although one would hold it.
    // NUMBER uses the fewest bytes that keep the sign: 128 needs 0080, since 80 alone reads as
    // -128. An empty string is NUMBER zero.
    std::string_view wireHex;
    // What Scale() must report. It stays 0 for NUMBER even when the bytes carry a scale; for
    // periods it is the longer fraction of the two ends, as in 04:05:06.25 beside a whole second,
    // which gives 2.
    uint8_t scale;
    std::string_view printed;
  } cases[] = {
      {"0.05", ParseKorvelinValueDecimal, 484, "05", 2, ".05"},
      {"-0.5", ParseKorvelinValueDecimal, 484, "fb", 1, "-.5"},
      {"12345678901", ParseKorvelinValueDecimal, 484, "00000002dfdc1c35", 0, "12345678901"},
      {"-12.34", ParseKorvelinValueDecimal, 484, "fb2e", 2, "-12.34"},
      {"127", ParseKorvelinValueDecimal, 484, "007f", 0, "127"},  // 3 digits take 2 bytes
      {".5", ParseKorvelinValueDecimal, 484, "05", 1, ".5"},
      {"5.", ParseKorvelinValueDecimal, 484, "05", 0, "5"},
      {"-.5", ParseKorvelinValueDecimal, 484, "fb", 1, "-.5"},
      {"99999999999999999999999999999999999999", ParseKorvelinValueDecimal, 484, "4b3b4ca85a86c47a098a223fffffffff",
       0, "99999999999999999999999999999999999999"},
      {"-9999999999999999999999999999999999999.9", ParseKorvelinValueDecimal, 484,
       "b4c4b357a5793b85f675ddc000000001", 1, "-9999999999999999999999999999999999999.9"},
      {"0", ParseKorvelinValueNumber, 604, "", 0, "0"},
      {"0.000", ParseKorvelinValueNumber, 604, "", 0, "0"},
      {"000", ParseKorvelinValueNumber, 604, "", 0, "0"},
      {"100", ParseKorvelinValueNumber, 604, "fffe01", 0, "100"},
      {"1.50", ParseKorvelinValueNumber, 604, "00010f", 0, "1.5"},
      {"1200", ParseKorvelinValueNumber, 604, "fffe0c", 0, "1200"},
      {"-128", ParseKorvelinValueNumber, 604, "000080", 0, "-128"},
      {"-129", ParseKorvelinValueNumber, 604, "0000ff7f", 0, "-129"},
      {"128", ParseKorvelinValueNumber, 604, "00000080", 0, "128"},
      // Short texts are encoded without the general parser; the bytes are the same.
      {"-0.5", ParseKorvelinValueNumber, 604, "0001fb", 0, "-.5"},
      {"+7", ParseKorvelinValueNumber, 604, "000007", 0, "7"},
      {"0.0500", ParseKorvelinValueNumber, 604, "000205", 0, ".05"},
      {"123456789012345678", ParseKorvelinValueNumber, 604, "000001b69b4ba630f34e", 0, "123456789012345678"},
      {"1234567890123456789", ParseKorvelinValueNumber, 604, "0000112210f47de98115", 0, "1234567890123456789"},
      {"123456789012345678901234567890123456789012345", ParseKorvelinValueNumber, 604,
       "0000058936e527ad679ec3aa92ef5b7c74f1e2df79", 0, "123456789012345678901234567890123456789012345"},
      {"1900-01-01", ParseKorvelinValueDateInteger, 752, "00000065", 0, "1900-01-01"},
      {"1899-12-31", ParseKorvelinValueDateInteger, 752, "ffffddbf", 0, "1899-12-31"},
      {"2024-02-29,2024-03-01", ParseKorvelinValuePeriodDate, 832, "0012eca50012eced", 0, "2024-02-29,2024-03-01"},
      {"1:02:03,04:05:06.25", ParseKorvelinValuePeriodTime, 836, "002dc6c00102005f5e100405", 2,
       "01:02:03.000000,04:05:06.250000"},
      {"10:00:00+05:30,11:00:00.5-05:00", ParseKorvelinValuePeriodTimeWithTimeZone, 840,
       "000000000a00151e0007a1200b000500", 1, "10:00:00.000000+05:30,11:00:00.500000-05:00"},
      {"2024-02-29 08:30:07.000001,1999-12-31 00:00:00", ParseKorvelinValuePeriodTimestamp, 844,
       "006acfc107e8021d081e00000000" "07cf0c1f0000", 6, "2024-02-29 08:30:07.000001,1999-12-31 00:00:00.000000"},
      {"2024-02-29 08:30:07+05:30,1999-12-31 00:00:00-05:00", ParseKorvelinValuePeriodTimestampWithTimeZone, 848,
       "006acfc007e8021d081e151e0000000007cf0c1f00000500", 0, "2024-02-29 08:30:07+05:30,1999-12-31 00:00:00-05:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KorvelinValue v = c.parse(c.text);
    // Stops the whole test at the first input that fails to parse, since the checks below need a
    // value; the error text goes into the report.
    ASSERT_TRUE(v.Err().ok()) << v.Err().Text();
    EXPECT_TRUE(v.Valid());
    EXPECT_EQ(v.CookedDataType(), c.code);
    // Bytes are compared apart from the text, because a wrong encoding paired with an equally
    // wrong decoder would still print correctly.
    EXPECT_EQ(bytesOf(v), hex(c.wireHex));
    EXPECT_EQ(v.Scale(), c.scale);
    EXPECT_EQ(v.String(), c.printed);
  }
}

// A parser returns no separate status, so a caller must look at Err() before using the result. The
// rows cover syntax, range and separator errors, with some bad inputs placed in the second half of
// a period to show that both ends are checked.
TEST(TypedValues, ParserFailuresTravelInsideTheValue) {
  struct Case {
    std::string_view text;
    KorvelinValue (*parse)(std::string_view);
    // Only the start of the message; the offending text or an underlying cause may follow it.
    std::string_view message;
  } cases[] = {
      {"1.2.3", ParseKorvelinValueDecimal, "Value must contain one decimal point at most: 1.2.3"},
      {"1.2.3", ParseKorvelinValueNumber, "Value must contain one decimal point at most: 1.2.3"},
      {"999999999999999999999999999999999999999", ParseKorvelinValueDecimal, "Decimal value is too large: "},
      {"-999999999999999999999999999999999999999", ParseKorvelinValueDecimal, "Decimal value is too large: "},
      {".", ParseKorvelinValueDecimal, "Invalid decimal value ."},
      {"", ParseKorvelinValueNumber, "Invalid decimal value "},
      {"1e5", ParseKorvelinValueDecimal, "Invalid decimal value 1e5"},
      {" 1", ParseKorvelinValueDecimal, "Invalid decimal value  1"},
      {"2023-02-29", ParseKorvelinValueDateInteger, "Invalid date value 2023-02-29"},
      {"2023-2-28", ParseKorvelinValueDateInteger, "Invalid date value 2023-2-28"},
      {"2024-01-01, 2024-01-02", ParseKorvelinValuePeriodDate, "Invalid date value  2024-01-02"},
      {"2024-01-01,2024-01-02,2024-01-03", ParseKorvelinValuePeriodDate, "Period value must contain one comma: "},
      {"24:00:00,01:00:00", ParseKorvelinValuePeriodTime, "Invalid time value 24:00:00"},
      {"10:00:00 +05:00,10:00:00+05:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Invalid time value 10:00:00 "},
      {"10:00:00,10:00:00+05:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Missing time zone 10:00:00"},
      {"10:00:00+x5:00,10:00:00+05:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Invalid time zone hour "},
      {"10:00:00+05:7x,10:00:00+05:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Invalid time zone minute "},
      {"10:00:00-16:00,10:00:00+05:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Invalid time zone hour "},
      {"10:00:00+05:00,10:00:00-25:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Invalid time zone hour "},
      {"10:00:00+05:60,10:00:00+05:00", ParseKorvelinValuePeriodTimeWithTimeZone, "Invalid time zone minute "},
      {"2024-01-01T00:00:00,2024-01-01 00:00:00", ParseKorvelinValuePeriodTimestamp, "Invalid timestamp value "},
      {"abc", ParseKorvelinValueFloat, "invalid number syntax"},
      {"1e999", ParseKorvelinValueFloat, "number out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KorvelinValue v = c.parse(c.text);
    ASSERT_FALSE(v.Err().ok());
    EXPECT_THAT(v.Err().Text(), StartsWith(std::string(c.message)));
    EXPECT_FALSE(v.Valid());
    // A failed value also reports code 0 and no bytes, so nothing of the half-parsed input shows
    // through.
    EXPECT_EQ(v.CookedDataType(), 0);
    EXPECT_EQ(v.ByteCount(), 0u);
  }
  // A NUMBER's scale travels in 16 signed bits: 32768 trailing zeros fit, one more does not.
  const std::string fits = "1" + std::string(32768, '0'), beyond = fits + "0";
  // The trailing zeros move into the scale: integer 1 with scale -32768, the lowest a signed
  // 16-bit number holds. Printing appends the zeros again.
  EXPECT_EQ(ParseKorvelinValueNumber(fits).String(), fits);
  // One more zero would need scale -32769, which must be reported and not wrap round to a positive
  // scale.
  EXPECT_THAT(ParseKorvelinValueNumber(beyond).Err().Text(), HasSubstr("the scale -32769 lies below -32768"));
  // Zones at the ends of what the zone byte holds read back as written.
  EXPECT_EQ(ParseKorvelinValuePeriodTimeWithTimeZone("10:00:00-15:59,10:00:00+15:00").String(),
            "10:00:00-15:59,10:00:00+15:00");
  // A zone west of UTC by less than an hour keeps its sign.
  EXPECT_EQ(ParseKorvelinValuePeriodTimeWithTimeZone("10:00:00-00:30,10:00:00-00:01").String(),
            "10:00:00-00:30,10:00:00-00:01");
  // The same holds for timestamps: -00:59 has zone byte 0 and +00:00 has 16, so the two kinds of
  // zero hour stay apart.
  EXPECT_EQ(ParseKorvelinValuePeriodTimestampWithTimeZone("2024-01-01 00:00:00-00:59,2024-01-01 00:00:00+00:00")
                .String(),
            "2024-01-01 00:00:00-00:59,2024-01-01 00:00:00+00:00");
  // The reader's own complaint travels as the cause.
  EXPECT_THAT(ParseKorvelinValueDateInteger("2023-02-29").Err().Text(), HasSubstr("\nCaused by "));
}

// Host types follow the wire type: integers keep their width, DECIMAL comes out as text so that no
// digits are lost to a double, and an absent value becomes monostate whatever its code.
TEST(TypedValues, ConstructorsAndHostValues) {
  KorvelinValue f = NewKorvelinValueFloat(2.5);
  EXPECT_EQ(bytesOf(f), be64(std::bit_cast<uint64_t>(2.5)));
  EXPECT_EQ(std::get<double>(f.AsHostType()), 2.5);
  EXPECT_EQ(f.AsNullFloat64()->value, 2.5);
  // An empty optional means that the type doesn't convert. That differs from a NULL of a fitting
  // type, which gives a Nullable whose valid flag is false.
  EXPECT_FALSE(f.AsNullInt64().has_value());
  KorvelinValue b = NewKorvelinValueBigint(-2);
  EXPECT_EQ(bytesOf(b), be64(uint64_t(-2)));
  EXPECT_EQ(std::get<int64_t>(b.AsHostType()), -2);
  EXPECT_EQ(b.AsNullInt64()->value, -2);
  EXPECT_EQ(std::get<int8_t>(wire(756, {0xFF}).AsHostType()), -1);
  EXPECT_EQ(std::get<int16_t>(wire(500, be16(uint16_t(-300))).AsHostType()), -300);
  EXPECT_EQ(std::get<int32_t>(wire(496, be32(70000)).AsHostType()), 70000);
  EXPECT_EQ(std::get<std::string>(wire(484, {0x05}, 2).AsHostType()), ".05");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(KorvelinValue::Null(496, 0, 4).AsHostType()));
  // The outer optional is filled, as INTEGER does convert; only the inner flag tells of the NULL.
  EXPECT_FALSE(KorvelinValue::Null(496, 0, 4).AsNullInt64()->valid);
  // A DECIMAL with a scale of 2 isn't offered as an integer, so its fraction can't be dropped
  // unnoticed.
  EXPECT_FALSE(wire(484, {5}, 2).AsNullInt64().has_value());
  EXPECT_TRUE(wire(448, str("x")).AsNullString().valid);

  // A byte string handed out refers to the value's storage and keeps it alive.
  HostValue h;
  {
    // The inner scope destroys v before the bytes are read; without it the check would pass even
    // if h held a bare view.
    KorvelinValue v = wire(688, {1, 2, 3});
    h = v.AsHostType();
  }
  const auto& sb = std::get<SharedBytes>(h);
  EXPECT_EQ(Bytes(sb.bytes.begin(), sb.bytes.end()), (Bytes{1, 2, 3}));

  // The parts are presence, code with type name, byte count and scale; here one byte at scale 2.
  EXPECT_EQ(wire(484, {0x05}, 2).TypeDesc(), "korvelinsql.KorvelinValue(Valid,484 DECIMAL,1,2)");
  EXPECT_EQ(KorvelinValue::Null(448, 0, 0).TypeDesc(), "korvelinsql.KorvelinValue(Null,448 VARCHAR,0,0)");
  // The debug form adds the raw bytes in hex and the decoded text, which helps when the two
  // disagree.
  EXPECT_EQ(wire(496, be32(1)).DebugString(), "Pres,496,INTEGER,4,0 [00000001] = 1");
}

// AsTime gives a point in UTC, so the zone offset is subtracted from the written time.
TEST(TypedValues, AsTime) {
  auto t = wire(772, str("2024-01-02 03:04:05.5+05:30")).AsTime();
  ASSERT_TRUE(t.has_value());
  using namespace std::chrono;
  // 03:04:05.5 at +05:30 is 21:34:05.5 on the day before, so this case also crosses midnight.
  auto expect = sys_days(year(2024) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(500) - hours(5) -
                minutes(30);
  EXPECT_EQ(*t, time_point_cast<system_clock::duration>(expect));
  // A zone west of UTC moves the time forward: 03:04:05 at -05:00 is 08:04:05.
  auto neg = wire(772, str("2024-01-02 03:04:05-05:00")).AsTime();
  EXPECT_EQ(*neg, time_point_cast<system_clock::duration>(sys_days(year(2024) / 1 / 2) + hours(8) + minutes(4) +
                                                          seconds(5)));
  // Without a zone the text names no single instant, so no result is given instead of assuming
  // UTC.
  EXPECT_FALSE(wire(764, str("2024-01-02 03:04:05")).AsTime().has_value());
  // The code fits but the text can't be read; this too gives an empty optional.
  EXPECT_FALSE(wire(772, str("garbage")).AsTime().has_value());
}

// A bound NULL has no bytes to measure, so its byte count is worked out from the type, digits and
// scale.
TEST(TypedValues, ScalesAndBoundNulls) {
  KorvelinValue t = newKorvelinBoundNull(760, 0, 0, 3, 0);
  // Eight characters of hh:mm:ss, a point and three fraction digits make 12.
  EXPECT_EQ(t.ByteCount(), 12u);
  // The raw scale stays 0 while Scale() still answers 3, so the two accessors aren't
  // interchangeable.
  EXPECT_EQ(t.RawScale(), 0);
  EXPECT_EQ(t.Scale(), 3);
  // Scale 6 adds seven characters, the point and six digits, to the 12 that the next line expects
  // at scale 0.
  EXPECT_EQ(newKorvelinBoundNull(800, 0, 2, 6, 0).ByteCount(), 19u);
  EXPECT_EQ(newKorvelinBoundNull(800, 0, 2, 0, 0).ByteCount(), 12u);
  // VARCHAR has no width of its own, so a byte count of 0 stays 0.
  EXPECT_EQ(newKorvelinBoundNull(448, 0, 0, 0, 0).ByteCount(), 0u);
  // 19 digits need the 16-byte form; the scale does not widen it here.
  EXPECT_EQ(newKorvelinBoundNull(484, 19, 0, 2, 0).ByteCount(), 16u);
  EXPECT_EQ(newKorvelinBoundNull(484, 19, 0, 2, 0).Scale(), 2);
  // 19 characters of date and time, seven of fraction and six of zone give 32.
  EXPECT_EQ(newKorvelinBoundNull(772, 0, 0, 6, 0).ByteCount(), 32u);
  EXPECT_EQ(newKorvelinBoundNull(796, 0, 4, 0, 0).ByteCount(), 11u);
  EXPECT_EQ(newKorvelinBoundNull(844, 0, 0, 6, 20).ByteCount(), 20u);
  EXPECT_EQ(newKorvelinBoundNull(824, 0, 2, 3, 0).Scale(), 3);  // NULL interval keeps its scale
  // For a present text value the scale is the number of digits after the point, trailing zeros
  // included, so 12.250 has scale 3.
  EXPECT_EQ(wire(824, str(" 12")).Scale(), 0);
  EXPECT_EQ(wire(824, str(" 12.250")).Scale(), 3);
  EXPECT_EQ(wire(764, str("2020-01-02 03:04:05.12")).Scale(), 2);
  // A binary period has no digits to count, so the scale given with the value is reported.
  EXPECT_EQ(wire(836, Bytes(12), 4).Scale(), 4);
  // VARCHAR has no scale, so the 4 passed in is not reported.
  EXPECT_EQ(wire(448, str("x"), 4).Scale(), 0);
}

TEST(TypedValues, Adjustments) {
  KorvelinValue d = ParseKorvelinValueDecimal("1.5");
  // Raising the scale from 1 to 3 multiplies the integer 15 by 100; 1500 is 5dc in hex.
  d.adjustDecimalScale(10, 3);
  ASSERT_TRUE(d.Err().ok());
  EXPECT_EQ(d.String(), "1.500");
  EXPECT_EQ(bytesOf(d), hex("00000000000005dc"));  // the width of precision 10
  // 37 digits plus two more for the scale make 39, over the limit of 38, so the adjustment must
  // fail.
  KorvelinValue big = ParseKorvelinValueDecimal("1234567890123456789012345678901234567");
  big.adjustDecimalScale(38, 2);
  EXPECT_THAT(big.Err().Text(), StartsWith("Desired scale 2 is too large for decimal value "));
  EXPECT_EQ(big.Scale(), 0);

  // Five digits take four bytes, and the new ones copy the sign: padding fb with zeros would turn
  // -5 into 251.
  EXPECT_EQ(adjustDecimalLength(Bytes{0xFB}, 5, 1), (Bytes{0xFF, 0xFF, 0xFF, 0xFB}));
  // Two digits would fit in one byte, but bytes already present are never cut off.
  EXPECT_EQ(adjustDecimalLength(Bytes{1, 2, 3, 4}, 2, 0), (Bytes{1, 2, 3, 4}));

  // CHAR is filled with blanks up to the declared length.
  KorvelinValue c = wire(452, str("abc"));
  c.adjustByteLength(5, 0);
  EXPECT_EQ(c.String(), "abc  ");
  // The é takes two bytes, so a cut at two bytes would split it. The whole character is dropped
  // and a blank fills the gap.
  KorvelinValue u = wire(452, str("aé"));
  u.adjustByteLength(2, 0);
  EXPECT_EQ(u.String(), "a ");
  // Code 692 holds bytes and not text, so it is filled with zeros instead of blanks.
  KorvelinValue by = wire(692, {1});
  by.adjustByteLength(3, 0);
  EXPECT_EQ(bytesOf(by), (Bytes{1, 0, 0}));
  // Unlike CHAR above, a byte value longer than the declared length is left whole.
  KorvelinValue longer = wire(692, {1, 2, 3});
  longer.adjustByteLength(2, 0);
  EXPECT_EQ(bytesOf(longer), (Bytes{1, 2, 3}));
  // A NULL has nothing to pad, so only the declared count changes.
  KorvelinValue n = KorvelinValue::Null(448, 0, 0);
  n.adjustByteLength(9, 0);
  EXPECT_EQ(n.ByteCount(), 9u);
}

}  // namespace
}  // namespace korvelinsql
