/*
 * Runs the three validate operations of bind_values.h against host values and compares the
 * converted values, the records and the error texts with fixed expectations. Cases wrap host
 * values with row() or batch(), run one operation on a fresh Fixture and read the outcome back
 * with val() or cell(). The operations replace values in place, so the same vector is input and
 * output. The Fixture's connection keeps the long values that were sent apart, and tests take them
 * out again by token. The later tests also check TypedRows itself: its sharing of bytes with a
 * source and its behavior at a large size.
 */
#include "korvelinsql/statements/bind_values.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "korvelinsql/framing/testing/test_bytes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {

// Lets EXPECT_EQ compare single records and whole vectors of them. It sits outside the unnamed
// namespace so that lookup from inside gtest finds it through the argument type. A field added to
// BindMetadata has to be added here too, or tests will pass while it differs.
bool operator==(const BindMetadata& a, const BindMetadata& b) {
  return a.m_uCookedDataType == b.m_uCookedDataType && a.m_uNullableDataType == b.m_uNullableDataType &&
         a.m_uByteCount == b.m_uByteCount && a.m_uPrecision == b.m_uPrecision && a.m_uScale == b.m_uScale &&
         a.m_uIntervalDigits == b.m_uIntervalDigits && a.m_uServerDataType == b.m_uServerDataType;
}
// gtest picks this up by name to show a record when a comparison fails. Precision and scale go
// through int because an 8-bit integer would otherwise be streamed as a character.
void PrintTo(const BindMetadata& m, std::ostream* os) {
  *os << "{" << m.m_uCookedDataType << "," << m.m_uNullableDataType << "," << m.m_uByteCount << ","
      << int(m.m_uPrecision) << "," << int(m.m_uScale) << "," << m.m_uIntervalDigits << "," << m.m_uServerDataType
      << "}";
}

namespace {

using namespace testbytes;

// Two lowercase digits per byte, high half first, so the byte 254 gives "fe" and an empty view
// gives an empty string.
std::string hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// ctx refers to con and params of the same object, so they are declared before it and a Fixture
// must not be copied: the copy's ctx would still point at the original. Because ctx holds a
// pointer to params, a test can add forced types after construction.
struct Fixture {
  KorvelinConnection con;
  ParameterDataTypes params;
  BindContext ctx{con, &params, false};
};

// Numbers the values from 1 in the order given, which is how error texts and the keys of params
// count them. The values are copied because the elements of an initializer list are const.
std::vector<NamedValue> row(std::initializer_list<BindHostValue> vs) {
  std::vector<NamedValue> out;
  int i = 1;
  for (const auto& v : vs) out.push_back(NamedValue{"", i++, v});
  return out;
}

// std::get throws when the value was not replaced by a KorvelinValue, so reading through val()
// also checks that the conversion took place. Callers assert that the operation succeeded first.
const KorvelinValue& val(const std::vector<NamedValue>& vs, size_t i) { return std::get<KorvelinValue>(vs[i].value); }

// The whole batch travels as the single value at position 1, because isBatch and batchRows look
// only at the first value. The pointer is cast to its const form, which is the alternative isBatch
// tests for.
std::vector<NamedValue> batch(std::vector<std::vector<BindHostValue>> rows) {
  auto b = std::make_shared<HostBatch>();
  b->rows = std::move(rows);
  return {NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
}

// A converted batch's value, or an imported record's.
KorvelinValue cell(const std::vector<NamedValue>& vs, size_t r, size_t c) {
  // batchRows gives nullptr for an imported file, whose records stay in their BoundBatch, so the
  // next line reads those. The result is a value of its own; callers that look at its bytes do so
  // within the same expression.
  if (const TypedRows* t = batchRows(vs)) return t->value(r, c);
  return std::get<KorvelinValue>(std::get<std::shared_ptr<BoundBatch>>(vs[0].value)->rows[r][c].value);
}

// 760 is the code of TIME. The value bytes are the text itself, so its length decides whether it
// is a legal TIME and how many fractional digits it has.
KorvelinValue timeValue(std::string_view text) { return KorvelinValue::Owned(760, 0, str(text)); }

// Every host kind binds to its data type with the wire bytes the database reads.
TEST(BindValues, HostTypesBindToTheirDataTypes) {
  struct Case {
    BindHostValue host;
    uint16_t code;
    // False for a NULL, which still has a data type and a byte count but no bytes to compare.
    bool present;
    std::string bytes;  // hex of the value bytes (present values)
    // A NULL of a fixed-width type keeps the width of its type, such as 8 for a 64-bit integer,
    // while a NULL text has length 0.
    uint64_t byteCount;
    // The first fields are the data type, its nullable form (one higher), byte count, precision
    // and scale. For 1.25 the unscaled number is 125, 007d in two bytes, which hold up to four
    // digits, hence {484, 485, 2, 4, 2, 0, 0}.
    BindMetadata record;
  };
  // Integers and doubles are written high byte first: 258 becomes 0000000000000102. A bare absent
  // value has no type to keep and binds as a VARCHAR NULL, while an empty Nullable keeps the type
  // of its kind. The NULL TIMESTAMP (764) also turns into a VARCHAR NULL of length 0, since it
  // would travel as text.
  std::vector<Case> cases = {
      {std::monostate{}, 448, false, "", 0, {448, 449, 0, 0, 0, 0, 0}},
      {int8_t{-2}, 756, true, "fe", 1, {756, 757, 1, 0, 0, 0, 0}},
      {int16_t{0x1234}, 500, true, "1234", 2, {500, 501, 2, 0, 0, 0, 0}},
      {int32_t{-1}, 496, true, "ffffffff", 4, {496, 497, 4, 0, 0, 0, 0}},
      {int64_t{258}, 600, true, "0000000000000102", 8, {600, 601, 8, 0, 0, 0, 0}},
      {1.0, 480, true, "3ff0000000000000", 8, {480, 481, 8, 0, 0, 0, 0}},
      {std::string("abc"), 448, true, "616263", 3, {448, 449, 3, 0, 0, 0, 0}},
      {sharedBytes({1, 2}), 688, true, "0102", 2, {688, 689, 2, 0, 0, 0, 0}},
      {Nullable<int64_t>{5, true}, 600, true, "0000000000000005", 8, {600, 601, 8, 0, 0, 0, 0}},
      {Nullable<int64_t>{}, 600, false, "", 8, {600, 601, 8, 0, 0, 0, 0}},
      {Nullable<double>{}, 480, false, "", 8, {480, 481, 8, 0, 0, 0, 0}},
      {Nullable<std::string>{"x", true}, 448, true, "78", 1, {448, 449, 1, 0, 0, 0, 0}},
      {Nullable<std::string>{}, 448, false, "", 0, {448, 449, 0, 0, 0, 0, 0}},
      // Without a StatementInfo parcel a TIME travels as its text.
      {timeValue("12:34:56"), 448, true, hex(str("12:34:56")), 8, {448, 449, 8, 0, 0, 0, 0}},
      {KorvelinValue::Null(764, 0, 19), 448, false, "", 0, {448, 449, 0, 0, 0, 0, 0}},
      {ParseKorvelinValueDecimal("1.25"), 484, true, "007d", 2, {484, 485, 2, 4, 2, 0, 0}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Fixture f;
    auto vs = row({cases[i].host});
    BindResult r = validateBindValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const KorvelinValue& v = val(vs, 0);
    EXPECT_EQ(v.CookedDataType(), cases[i].code);
    EXPECT_EQ(v.Valid(), cases[i].present);
    // Bytes() is dereferenced only for present values.
    if (cases[i].present) {
      EXPECT_EQ(hex(*v.Bytes()), cases[i].bytes);
    }
    EXPECT_EQ(v.ByteCount(), cases[i].byteCount);
    // An assertion rather than an expectation, because the next line indexes the first record.
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0], cases[i].record);
  }
}

TEST(BindValues, TimeStaysTimeWithStatementInfo) {
  Fixture f;
  // Has to be set before the call, as it decides whether the value keeps code 760 or becomes
  // VARCHAR text. The text has 11 characters, two of them after the point, which gives the
  // precision 11 and scale 2 expected below.
  f.ctx.sendSIP = true;
  auto vs = row({timeValue("12:34:56.12")});
  BindResult r = validateBindValues(f.ctx, vs);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(val(vs, 0).CookedDataType(), 760);
  EXPECT_EQ(r.records[0].m_uScale, 2);
  EXPECT_EQ(r.records[0].m_uPrecision, 11);
}

// Long values travel apart as tokens; the limits are inclusive.
TEST(BindValues, LongValuesBecomeTokens) {
  // The pairs sit on both sides of kMaxInlineText and kMaxInlineBytes. For a token the record
  // states the large fixed maximum of the deferred type, not the four bytes of the token nor the
  // real length of the value.
  struct Case {
    BindHostValue host;
    uint16_t code;
    uint64_t recordBytes;
  };
  std::vector<Case> cases = {
      {std::string(32000, 'a'), 448, 32000},
      {std::string(32001, 'a'), 420, 2097088000},
      {sharedBytes(Bytes(64000, 1)), 688, 64000},
      {sharedBytes(Bytes(64001, 1)), 404, 2097088000},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto vs = row({c.host});
    BindResult r = validateBindValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const KorvelinValue& v = val(vs, 0);
    EXPECT_EQ(v.CookedDataType(), c.code);
    EXPECT_EQ(r.records[0].m_uByteCount, c.recordBytes);
    if (c.code == 420 || c.code == 404) {
      // A fresh connection numbers its tokens from 1, and the value bytes are that number in four
      // bytes, high byte first. Taking token 1 out of the connection must give back the full
      // original value, which the next check measures.
      EXPECT_EQ(hex(*v.Bytes()), "00000001");
      SharedBytes held = f.con.m_deferredLobs.unRegisterDeferredLob(1);
      EXPECT_EQ(held.bytes.size(), c.code == 420 ? 32001u : 64001u);
    } else {
      // A value exactly at the limit stays in the request and registers nothing with the
      // connection.
      EXPECT_EQ(f.con.m_deferredLobs.size(), 0u);
    }
  }
}

TEST(BindValues, RefusedValues) {
  struct Case {
    std::vector<NamedValue> values;
    std::string text;
  };
  // The first case puts the bad value second, so the message shows that parameters are counted
  // from 1 and that a good value ahead does not hide it. The failed decimal "x" carries its parse
  // error inside the value and is refused only when it is bound.
  std::vector<Case> cases = {
      {row({int32_t{1}, true}), "Parameter 2 has an unexpected host data type bool"},
      {row({uint64_t{1}}), "Parameter 1 has an unexpected host data type uint64"},
      {row({TimePoint{}}), "Parameter 1 has an unexpected host data type time point"},
      {row({ParseKorvelinValueDecimal("x")}), "Parameter 1 is an invalid value"},
      {row({KorvelinValue::Owned(484, 0, Bytes(3, 0))}), "Parameter 1 SQL data type DECIMAL 484 invalid length 3"},
      {row({KorvelinValue::Owned(416, 0, Bytes(3, 0))}), "Parameter 1 has unsupported SQL data type CLOB 416"},
      {row({KorvelinValue::Owned(456, 0, Bytes(65536, 'a'))}),
       "Parameter 1 SQL data type LONG VARCHAR 456 length 65536 is too large"},
      {row({KorvelinValue::Owned(604, 0, Bytes(20, 1))}), "Parameter 1 SQL data type NUMBER 604 length 20 is too large"},
  };
  // Not const, because validateBindValues writes to the values it is given.
  for (auto& c : cases) {
    Fixture f;
    f.ctx.sendSIP = true;
    BindResult r = validateBindValues(f.ctx, c.values);
    ASSERT_FALSE(r.err.ok()) << c.text;
    EXPECT_NE(r.err.Text().find("[Korvelin SQL Driver] " + c.text), std::string::npos) << r.err.Text();
  }
  // A TIME text of a length no TIME has.
  Fixture f;
  // With a StatementInfo parcel the value stays a TIME, so its length is checked as one. "12:34"
  // has five characters, while texts of 8, 10 and 11 characters are accepted in other tests.
  f.ctx.sendSIP = true;
  auto vs = row({timeValue("12:34")});
  EXPECT_NE(validateBindValues(f.ctx, vs).err.Text().find("Parameter 1 SQL data type TIME 760 invalid length 5"),
            std::string::npos);
}

TEST(BindValues, TooManyValuesAndForcedNumbersFailBeforeConverting) {
  Fixture f;
  // One more than kMaxBoundParameters. That the first value is still an int32_t afterwards shows
  // the count is checked before any conversion starts.
  std::vector<NamedValue> many(65536, NamedValue{"", 1, int32_t{1}});
  BindResult r = validateBindValues(f.ctx, many);
  EXPECT_NE(r.err.Text().find("Too many bound parameter values: 65536"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<int32_t>(many[0].value));

  // With two values bound, 3 lies past the end, and 0 and -1 lie below the first position.
  for (int k : {3, 0, -1}) {
    Fixture g;
    // Parameter 1 is forced correctly, so it could be converted. It must still be a string after
    // the failure, which holds only if all forced numbers are checked before the first value is
    // touched.
    g.params[1] = {448};
    g.params[k] = {448};
    auto vs = row({std::string("a"), std::string("b")});
    BindResult rr = validateBindValues(g.ctx, vs);
    ASSERT_FALSE(rr.err.ok());
    EXPECT_NE(rr.err.Text().find(k == 3 ? "Parameter number 3 specified in the korvelin_parameter escape function "
                                          "exceeds the parameter count 2"
                                        : "specified in the korvelin_parameter escape function is below 1"),
              std::string::npos)
        << rr.err.Text();
    EXPECT_TRUE(std::holds_alternative<std::string>(vs[0].value)) << k;
  }
}

// Forced data types: the value made from the host value, and the refusals.
TEST(BindValues, ForcedTypes) {
  struct Case {
    // Fields in order are data type, interval digits, byte count, precision and scale, so {484, 0,
    // 0, 10, 2} forces a DECIMAL of 10 digits with 2 after the point.
    escParamDataTypeMetadata forced;
    BindHostValue host;
    uint16_t code;
    bool present;
    std::string bytes;
    uint64_t byteCount;
    uint8_t scale;
  };
  // Forced widths count bytes. Type 452 pads with blanks and cuts without splitting a character:
  // the third text has five bytes, four would end inside the second two-byte letter, so three are
  // kept and one blank fills the width. Type 692 pads with zero bytes instead. The decimal "1.5"
  // at scale 2 is 150, 96 in hex, in the eight bytes that ten digits need. A NULL takes the forced
  // width, not length 0.
  std::vector<Case> cases = {
      {{452, 0, 5}, std::string("ab"), 452, true, hex(str("ab   ")), 5, 0},
      {{452, 0, 5}, std::monostate{}, 452, false, "", 5, 0},
      {{452, 0, 4}, std::string("a\xC3\xA9\xC3\xA9"), 452, true, hex(str("a\xC3\xA9 ")), 4, 0},
      {{484, 0, 0, 10, 2}, std::string("1.5"), 484, true, "0000000000000096", 8, 2},
      {{484, 0, 0, 10, 2}, std::monostate{}, 484, false, "", 8, 2},
      {{480}, std::string("2.5"), 480, true, "4004000000000000", 8, 0},
      {{496}, int64_t{-5}, 496, true, "fffffffb", 4, 0},
      {{500}, int64_t{32767}, 500, true, "7fff", 2, 0},
      {{756}, int64_t{-128}, 756, true, "80", 1, 0},
      {{600}, int64_t{7}, 600, true, "0000000000000007", 8, 0},
      {{692, 0, 4}, sharedBytes({9}), 692, true, "09000000", 4, 0},
      {{692, 0, 4}, std::monostate{}, 692, false, "", 4, 0},
      {{748}, std::string("2024-01-02"), 748, true, hex(str("2024-01-02")), 10, 0},
      {{748}, std::monostate{}, 748, false, "", 10, 0},
      {{424}, sharedBytes({1, 2, 3}), 424, true, "010203", 3, 0},
      {{880}, std::string("{}"), 880, true, hex(str("{}")), 2, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Fixture f;
    f.ctx.sendSIP = true;  // without it a DATE travels as VARCHAR
    // The key is the parameter number counted from 1, matching the ordinal that row() gives the
    // value.
    f.params[1] = cases[i].forced;
    auto vs = row({cases[i].host});
    BindResult r = validateBindValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const KorvelinValue& v = val(vs, 0);
    EXPECT_EQ(v.CookedDataType(), cases[i].code);
    EXPECT_EQ(v.Valid(), cases[i].present);
    if (cases[i].present) {
      EXPECT_EQ(hex(*v.Bytes()), cases[i].bytes);
    }
    EXPECT_EQ(v.ByteCount(), cases[i].byteCount);
    EXPECT_EQ(v.Scale(), cases[i].scale);
  }
}

TEST(BindValues, ForcedTypeRefusals) {
  struct Case {
    escParamDataTypeMetadata forced;
    BindHostValue host;
    std::string text;
  };
  // The host kind must suit the forced type: the text "1" is not parsed into an INTEGER, and a
  // byte locator does not accept an absent value. Cutting 4294967297 to 32 bits would silently
  // store 1. 32768 and -129 lie just outside the ranges whose ends, 32767 and -128, the test above
  // accepts.
  std::vector<Case> cases = {
      {{448}, int64_t{1}, "Parameter 1 VARCHAR value must be string not int64"},
      {{424}, std::monostate{}, "Parameter 1, locator value must be a byte array not nil"},
      {{688}, std::string("a"), "Parameter 1, VARBYTE value must be a byte array not string"},
      {{496}, std::string("1"), "Parameter 1 INTEGER value must be a 64-bit integer not string"},
      {{764}, int32_t{1}, "Parameter 1 TIMESTAMP value must be string not int32"},
      // Out-of-range integers are refused instead of losing their high bits.
      {{496}, int64_t{4294967297}, "value 4294967297 is out of range for INTEGER"},
      {{500}, int64_t{32768}, "value 32768 is out of range for SMALLINT"},
      {{756}, int64_t{-129}, "value -129 is out of range for BYTEINT"},
      {{484, 0, 0, 10, 2}, std::string("1.x"), "Parameter 1 is an invalid value"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.params[1] = c.forced;
    auto vs = row({c.host});
    BindResult r = validateBindValues(f.ctx, vs);
    ASSERT_FALSE(r.err.ok()) << c.text;
    EXPECT_NE(r.err.Text().find(c.text), std::string::npos) << r.err.Text();
  }
}

TEST(BindValues, DatasetFormatsTravelApartWithTheirServerType) {
  Fixture f;
  // A forced 516 or 512 sends the value apart whatever its size: even these few bytes become
  // tokens. The value itself carries the deferred codes 420 and 404, and the format survives only
  // in the record's server data type, which is one above the forced code.
  f.params[1] = {516};
  f.params[2] = {512};
  auto vs = row({std::string("a,b\n"), sharedBytes({1, 2})});
  BindResult r = validateBindValues(f.ctx, vs);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(val(vs, 0).CookedDataType(), 420);
  EXPECT_EQ(val(vs, 1).CookedDataType(), 404);
  EXPECT_EQ(r.records[0].m_uServerDataType, 517);
  EXPECT_EQ(r.records[1].m_uServerDataType, 513);
  EXPECT_EQ(r.records[0].m_uByteCount, 2097088000u);
  // Values are registered in parameter order, so the text is token 1.
  EXPECT_EQ(asString(f.con.m_deferredLobs.unRegisterDeferredLob(1).bytes), "a,b\n");
}

// ---- batches ---------------------------------------------------------------

TEST(BindBatch, UnifiesColumnTypes) {
  {  // A NULL first takes the type of a later value.
    Fixture f;
    auto vs = batch({{std::monostate{}}, {int32_t{7}}});
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    // Row 1 has no type of its own when it is read, so it must be rewritten once row 2 has made
    // the column INTEGER. It stays NULL but gets that type's code and width of 4.
    EXPECT_EQ(cell(vs, 0, 0).CookedDataType(), 496);
    EXPECT_FALSE(cell(vs, 0, 0).Valid());
    EXPECT_EQ(cell(vs, 0, 0).ByteCount(), 4u);
    EXPECT_EQ(r.records[0], (BindMetadata{496, 497, 4, 0, 0, 0, 0}));
  }
  {  // A later NULL takes the column's type.
    Fixture f;
    auto vs = batch({{int16_t{1}}, {std::monostate{}}});
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(cell(vs, 1, 0).CookedDataType(), 500);
    EXPECT_EQ(cell(vs, 1, 0).ByteCount(), 2u);
  }
  {  // A long text sends the earlier and later texts of its column apart too.
    Fixture f;
    // Only the second text is over the limit of 32000. A column has one data type, so the short
    // text already passed and the one still to come must be turned into tokens as well.
    auto vs = batch({{std::string("short")}, {std::string(40000, 'x')}, {std::string("s")}, {std::monostate{}}});
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cell(vs, i, 0).CookedDataType(), 420) << i;
    EXPECT_FALSE(cell(vs, 3, 0).Valid());
    // The NULL has the width of a token but nothing to store, which is why only three values are
    // registered for four rows.
    EXPECT_EQ(cell(vs, 3, 0).ByteCount(), 4u);
    EXPECT_EQ(f.con.m_deferredLobs.size(), 3u);
    // The token is read from the cell instead of being taken as 1, so the check does not depend on
    // whether the first row was registered before or after the long text that changed the column.
    EXPECT_EQ(asString(f.con.m_deferredLobs.unRegisterDeferredLob(
                  static_cast<int32_t>(getU32(*cell(vs, 0, 0).Bytes(), 0))).bytes),
              "short");
    EXPECT_EQ(r.records[0].m_uByteCount, 2097088000u);
  }
}

TEST(BindBatch, Refusals) {
  struct Case {
    std::vector<std::vector<BindHostValue>> rows;
    std::string text;
  };
  // Rows and parameters are counted from 1. A column's types must match exactly: INTEGER is not
  // widened to BIGINT. In the last case the NULL in row 2 does not reset the column, so row 3 is
  // still compared with the VARCHAR of row 1.
  std::vector<Case> cases = {
      {{}, "[Error 500] Empty batch contains no rows"},
      {{{int32_t{1}, int32_t{2}}, {int32_t{1}, int32_t{2}, int32_t{3}}},
       "[Error 501] Batch row 1 bound parameter count 2 differs from batch row 2 bound parameter count 3"},
      {{{int32_t{1}}, {int64_t{2}}},
       "[Error 502] Batch row 2 bound parameter 1 type BIGINT (600) differs from batch row 1 type INTEGER (496)"},
      {{{std::string("a")}, {std::monostate{}}, {int32_t{2}}},
       "[Error 502] Batch row 3 bound parameter 1 type INTEGER (496) differs from batch row 1 type VARCHAR (448)"},
  };
  for (auto& c : cases) {
    Fixture f;
    // With no rows this still yields one bound value, holding an empty HostBatch, so the refusal
    // comes from the row check and not from a missing batch.
    auto vs = batch(c.rows);
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_FALSE(r.err.ok()) << c.text;
    EXPECT_NE(r.err.Text().find(c.text), std::string::npos) << r.err.Text();
  }
}

TEST(BindBatch, SecondPassBringsValuesToTheColumnWidth) {
  {  // DECIMAL 1.5 and 2.25: scale 2, two bytes, precision 4.
    Fixture f;
    // The column takes the largest scale, 2. So 1.5 goes from 15 at scale 1 to 150 at scale 2,
    // 0096 in hex, and keeps its numeric value while its text becomes "1.50".
    auto vs = batch({{ParseKorvelinValueDecimal("1.5")}, {ParseKorvelinValueDecimal("2.25")}});
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(r.records[0], (BindMetadata{484, 485, 2, 4, 2, 0, 0}));
    EXPECT_EQ(hex(*cell(vs, 0, 0).Bytes()), "0096");
    EXPECT_EQ(cell(vs, 0, 0).Scale(), 2);
    EXPECT_EQ(cell(vs, 0, 0).String(), "1.50");
  }
  {  // Raising the scale of a wide value widens the column instead of
     // leaving bytes longer than the record.
    Fixture f;
    // At scale 5 the first number becomes 12345678900000, too large for four bytes, so the column
    // grows to eight bytes and precision 18. The small value and the NULL must follow: 0.12345 is
    // 12345, 3039 in hex, filled up to eight bytes.
    auto vs = batch({{ParseKorvelinValueDecimal("123456789")},
                     {ParseKorvelinValueDecimal("0.12345")},
                     {std::monostate{}}});
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(r.records[0].m_uScale, 5);
    EXPECT_EQ(r.records[0].m_uByteCount, 8u);
    EXPECT_EQ(r.records[0].m_uPrecision, 18);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cell(vs, i, 0).ByteCount(), 8u) << i;
    EXPECT_EQ(cell(vs, 0, 0).String(), "123456789.00000");
    EXPECT_EQ(hex(*cell(vs, 1, 0).Bytes()), "0000000000003039");
  }
  {  // TIME texts of 8 and 10 characters: the shorter is padded with blanks.
    Fixture f;
    f.ctx.sendSIP = true;
    auto vs = batch({{timeValue("12:34:56")}, {timeValue("12:34:56.1")}});
    BindResult r = validateBatchValues(f.ctx, vs);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(asString(*cell(vs, 0, 0).Bytes()), "12:34:56  ");
    EXPECT_EQ(r.records[0].m_uByteCount, 10u);
  }
  {  // A DECIMAL whose scale cannot be raised stops the batch.
    Fixture f;
    // The first value already has 38 digits, and scale 1 would need a 39th. The conflict comes
    // from row 2, but the message names row 1, the value whose scale cannot be raised.
    auto vs = batch({{ParseKorvelinValueDecimal("12345678901234567890123456789012345678")},
                     {ParseKorvelinValueDecimal("0.5")}});
    BindResult r = validateBatchValues(f.ctx, vs);
    EXPECT_NE(r.err.Text().find("Batch row 1 bound parameter 1 is an invalid value"), std::string::npos)
        << r.err.Text();
    EXPECT_NE(r.err.Text().find("Desired scale 1 is too large"), std::string::npos);
  }
}

TEST(BindBatch, ForcedParametersApplyToEveryRow) {
  Fixture f;
  // For a batch the parameter number selects the column. At width 3, "a" gains two blanks, "abcd"
  // loses its last character and the NULL takes width 3, so one record fits all rows.
  f.params[1] = {452, 0, 3};
  auto vs = batch({{std::string("a")}, {std::monostate{}}, {std::string("abcd")}});
  BindResult r = validateBatchValues(f.ctx, vs);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(asString(*cell(vs, 0, 0).Bytes()), "a  ");
  EXPECT_EQ(cell(vs, 1, 0).ByteCount(), 3u);
  EXPECT_EQ(asString(*cell(vs, 2, 0).Bytes()), "abc");
  EXPECT_EQ(r.records[0], (BindMetadata{452, 453, 3, 0, 0, 0, 0}));
}

// A batch of typed rows binds as the same values given as host rows: the
// same records, converted values, values sent apart and refusals; handed
// over, converted in place, it binds the same again.
TEST(BindBatch, TypedRowsBindAsTheirHostRows) {
  auto text = [](std::string s) { return KorvelinValue::Owned(448, 0, str(s)); };
  // The argument fills only the lowest of the four bytes, so it covers 0 to 255.
  auto integer = [](uint8_t v) { return KorvelinValue::Owned(496, 0, Bytes{0, 0, 0, v}); };
  auto date = [](std::string s) { return KorvelinValue::Owned(748, 0, str(s)); };
  auto bytes = [](size_t n) { return KorvelinValue::Owned(688, 0, Bytes(n, 0xAB)); };
  struct Case {
    const char* what;
    // Cells must be a KorvelinValue or std::monostate. The typed rows built below turn any other
    // host kind into an absent cell, and the two batches would no longer hold the same data.
    std::vector<std::vector<BindHostValue>> rows;
    bool sip = false;
  } cases[] = {
      {"a NULL first takes a later type", {{std::monostate{}, text("a")}, {integer(7), std::monostate{}}}},
      {"dates go as their text without StatementInfo",
       {{KorvelinValue::Owned(748, 0, str("2024-01-02")), KorvelinValue::Null(748, 0, 10)}}},
      {"dates stay dates with StatementInfo", {{KorvelinValue::Owned(748, 0, str("2024-01-02"))}}, true},
      {"decimals take the column's scale", {{ParseKorvelinValueDecimal("1.5")}, {ParseKorvelinValueDecimal("2.25")}}},
      {"characters are padded to the column's width",
       {{KorvelinValue::Owned(452, 0, str("a"))}, {KorvelinValue::Owned(452, 0, str("abcd"))}}},
      {"a long text sends its column apart", {{text("short")}, {text(std::string(40000, 'x'))}, {text("s")}}},
      {"a type change refuses the batch", {{integer(1)}, {NewKorvelinValueBigint(2)}}},
      {"a failed value is refused", {{integer(1)}, {ParseKorvelinValueDecimal("1.2.3")}}},
      {"rows of one kind, NULLs among them, keep the longest text and the widest number",
       {{integer(1), text("a"), ParseKorvelinValueNumber("1.5"), date("2024-01-02")},
        {std::monostate{}, text("abcdef"), ParseKorvelinValueNumber("-123456789.125"), std::monostate{}},
        {KorvelinValue::Null(496, 0, 4), std::monostate{}, KorvelinValue::Null(604, 0, 0), KorvelinValue::Null(748, 0, 10)},
        {integer(4), text("ab"), ParseKorvelinValueNumber("7"), date("1999-12-31")}}},
      {"decimals of several widths widen their column",
       {{ParseKorvelinValueDecimal("1.5")}, {ParseKorvelinValueDecimal("123456.5")},
        {ParseKorvelinValueDecimal("12345678901234.25")}, {KorvelinValue::Null(484, 0, 1)}}},
      {"a long text after short ones sends its column apart", {{text("a")}, {text("b")}, {text(std::string(40000, 'y'))}}},
      {"long bytes after short ones send their column apart", {{bytes(3)}, {bytes(5)}, {bytes(70000)}, {bytes(1)}}},
      {"a value too long for its type after others of its kind is refused",
       {{KorvelinValue::Owned(452, 0, str("a"))}, {KorvelinValue::Owned(452, 0, str("b"))},
        {KorvelinValue::Owned(452, 0, str(std::string(70000, 'z')))}}},
      {"a later row of another type refuses the batch", {{integer(1)}, {integer(2)}, {text("3")}}},
  };
  for (const auto& c : cases) {
    // Three separate connections, so that each form registers its own long values and their counts
    // and token numbers can be compared.
    Fixture host, typed, handed;
    host.ctx.sendSIP = typed.ctx.sendSIP = handed.ctx.sendSIP = c.sip;
    auto hostValues = batch(c.rows);
    // Makes a new TypedRows on each call, since the handed-over one is converted in place and must
    // not share cells with the other. The width comes from the first row and cells are added row
    // after row, so the rows of a case need equal lengths.
    auto typedRows = [&] {
      auto rows = std::make_shared<TypedRows>(c.rows[0].size());
      for (const auto& r : c.rows)
        for (const auto& v : r) {
          if (const auto* k = std::get_if<KorvelinValue>(&v)) rows->add(*k);
          else rows->addAbsent();
        }
      return rows;
    };
    auto inPlace = typedRows();
    // Marks these rows as given up by the caller, which lets validateBatchValues convert them
    // without making a copy.
    inPlace->handOver();
    std::vector<NamedValue> typedValues{NamedValue{"", 1, std::shared_ptr<const TypedRows>(typedRows())}};
    std::vector<NamedValue> handedValues{NamedValue{"", 1, std::shared_ptr<const TypedRows>(inPlace)}};
    BindResult a = validateBatchValues(host.ctx, hostValues), b = validateBatchValues(typed.ctx, typedValues);
    BindResult h = validateBatchValues(handed.ctx, handedValues);
    auto message = [](const kv::Error& e) { return e.Text().substr(0, e.Text().find('\n')); };  // without frames
    // Once the messages agree, all three runs have succeeded or failed alike, so testing a.err
    // alone is enough further down.
    ASSERT_EQ(message(a.err), message(b.err)) << c.what;
    ASSERT_EQ(message(a.err), message(h.err)) << c.what;
    // Compared after a refusal too, because the records built before the error come back with it.
    EXPECT_EQ(a.records, b.records) << c.what;
    EXPECT_EQ(a.records, h.records) << c.what;
    EXPECT_EQ(host.con.m_deferredLobs.size(), typed.con.m_deferredLobs.size()) << c.what;
    EXPECT_EQ(host.con.m_deferredLobs.size(), handed.con.m_deferredLobs.size()) << c.what;
    // A refused batch may be left partly converted, so its cells are not compared.
    if (!a.err.ok()) continue;
    // The same object must still be bound, which shows that handed-over rows were converted in
    // place and not replaced.
    EXPECT_EQ(batchRows(handedValues), inPlace.get()) << c.what;
    for (size_t r = 0; r < c.rows.size(); ++r)
      for (size_t col = 0; col < c.rows[r].size(); ++col) {
        // TypeDesc covers validity, code, length and scale, and CopyBytes the content. For columns
        // sent apart the content is the token, so this also requires the three forms to register
        // values in the same order.
        KorvelinValue x = cell(hostValues, r, col), y = cell(typedValues, r, col), z = cell(handedValues, r, col);
        EXPECT_EQ(x.TypeDesc(), y.TypeDesc()) << c.what << " " << r << "," << col;
        EXPECT_EQ(x.CopyBytes(), y.CopyBytes()) << c.what << " " << r << "," << col;
        EXPECT_EQ(x.TypeDesc(), z.TypeDesc()) << c.what << " " << r << "," << col;
        EXPECT_EQ(x.CopyBytes(), z.CopyBytes()) << c.what << " " << r << "," << col;
      }
  }
}

// The converted copy of typed rows reads its source's bytes until a value
// is set, which keeps its own bytes and leaves the source as it was.
TEST(BindBatch, ConvertedTypedRowsShareTheirSourceBytes) {
  // Two columns filled row by row: row 0 holds a text and a NULL, row 1 a failed decimal and an
  // absent cell.
  auto source = std::make_shared<TypedRows>(2);
  source->addText(448, "abc");
  source->add(KorvelinValue::Null(496, 0, 4));
  source->add(ParseKorvelinValueDecimal("x"));
  source->addAbsent();
  auto copy = TypedRows::convertedFrom(source);
  EXPECT_EQ(copy->value(0, 0).Bytes()->data(), source->value(0, 0).Bytes()->data());
  copy->set(0, 0, copy->value(0, 0).Retyped(452, 0));  // same bytes: only the code changes
  EXPECT_EQ(copy->value(0, 0).Bytes()->data(), source->value(0, 0).Bytes()->data());
  // Replaces a NULL by a present value, so the copy now needs storage of its own for this cell.
  // The checks below make sure that the neighboring cell still reads correctly and that the
  // source's cell is still NULL.
  copy->set(0, 1, KorvelinValue::Owned(496, 0, Bytes{0, 0, 0, 9}));
  EXPECT_EQ(copy->value(0, 0).TypeDesc(), "korvelinsql.KorvelinValue(Valid,452 CHAR,3,0)");
  EXPECT_EQ(hex(*copy->value(0, 1).Bytes()), "00000009");
  EXPECT_FALSE(source->value(0, 1).Valid());
  EXPECT_FALSE(copy->value(1, 0).Err().ok());  // a failed value keeps its error
  EXPECT_TRUE(copy->absent(1, 1));
  auto again = TypedRows::convertedFrom(copy);  // a copy of a copy gathers the bytes
  EXPECT_EQ(asString(*again->value(0, 0).Bytes()), "abc");
  EXPECT_EQ(hex(*again->value(0, 1).Bytes()), "00000009");
}

// A batch larger than the heap's blocks (its cells and bytes in large
// blocks, grown several times) reads back every value, and so does its
// converted copy, before and after a value of its is set.
TEST(BindBatch, LargeTypedRowsReadBackWhole) {
  auto source = std::make_shared<TypedRows>(2);
  const size_t rows = 400000;  // 12.8 MB of cells, 6 MB of bytes
  for (size_t r = 0; r < rows; ++r) {
    source->addText(448, "row " + std::to_string(r));
    // Only the low 16 bits of the row number are stored, so values repeat every 65536 rows. Row
    // 69811 stores 4275 and reads back as 000010b3; the expected text below masks the number the
    // same way.
    source->add(KorvelinValue::Owned(496, 0, Bytes{0, 0, uint8_t(r >> 8), uint8_t(r)}));
  }
  auto copy = TypedRows::convertedFrom(source);
  // Changes the copy after its large blocks were filled. The sampling loop stops at row 398920 and
  // does not reach this last row, so there source and copy must still agree; the row itself is
  // checked at the end.
  copy->set(rows - 1, 0, KorvelinValue::Owned(448, 0, str("last")));
  // Looks at 41 rows spread over the whole range, enough to land in different blocks without
  // comparing all 400000.
  for (size_t r = 0; r < rows; r += 9973) {
    EXPECT_EQ(asString(*source->value(r, 0).Bytes()), "row " + std::to_string(r)) << r;
    EXPECT_EQ(asString(*copy->value(r, 0).Bytes()), "row " + std::to_string(r)) << r;
    EXPECT_EQ(hex(*copy->value(r, 1).Bytes()), fmt::format("0000{:02x}{:02x}", (r >> 8) & 0xff, r & 0xff)) << r;
  }
  EXPECT_EQ(asString(*copy->value(rows - 1, 0).Bytes()), "last");
  EXPECT_EQ(asString(*source->value(rows - 1, 0).Bytes()), "row " + std::to_string(rows - 1));
}

TEST(BindImport, LongFieldsTurnTheColumnIntoTokens) {
  Fixture f;
  auto b = std::make_shared<BoundBatch>();
  auto text = [](std::string s) { return NamedValue{"", 1, KorvelinValue::Owned(448, 0, str(s))}; };
  // The second text is one byte over kMaxInlineText. The rows before and after it, the NULL
  // included, must end up with code 420 as well.
  b->rows = {{text("a")}, {text(std::string(32001, 'z'))}, {text("b")},
             {NamedValue{"", 1, KorvelinValue::Null(448, 0, 0)}}};
  // Imported records are bound as a BoundBatch, whose cells are replaced inside it, so cell()
  // reads them through its second branch.
  std::vector<NamedValue> vs{NamedValue{"", 1, b}};
  BindResult r = validateImportedFileValues(f.ctx, vs);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cell(vs, i, 0).CookedDataType(), 420) << i;
  EXPECT_FALSE(cell(vs, 3, 0).Valid());
  // One token for each present text; the NULL changes its type but registers nothing.
  EXPECT_EQ(f.con.m_deferredLobs.size(), 3u);
  EXPECT_EQ(r.records[0].m_uCookedDataType, 420);
}

}  // namespace
}  // namespace korvelinsql
