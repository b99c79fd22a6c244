/*
 * Checks the type code table and the parsers that turn metadata parcels into ColumnLists, then the
 * JSON form of that metadata. Parcels are put together byte by byte with the test helpers, so the
 * order of the fields in a test is the wire layout the parser must follow. The parsers fill the
 * lists passed to them, and names, metadata and scan types are matched by position. Tests that
 * need a second clean result declare their own ColumnLists.
 */
#include "korvelinsql/statements/data_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/framing/testing/test_bytes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/column_metadata.h"

namespace korvelinsql {
namespace {

using namespace testbytes;
using ::testing::HasSubstr;

// Cooking first removes the offset and then the two low bits: 1245 becomes 745 and then 744, 1285
// becomes 785 and then 784. Codes such as 888 and 892 lie below 900 and keep their value. 892 and
// 396 have no table row and must give the default record.
TEST(DataTypes, CookingAndTable) {
  struct Case {
    uint16_t raw, cooked;
    std::string_view name;
    uint8_t prefix;
    bool var, precScale, bindable;
  } cases[] = {
      {448, 448, "VARCHAR", 2, true, false, true},
      {449, 448, "VARCHAR", 2, true, false, true},
      {1245, 744, "unknown", 0, false, false, false},
      {1285, 784, "INTERVAL MONTH", 0, false, false, true},
      {901, 400, "BLOB", 8, true, false, false},
      {605, 604, "NUMBER", 1, true, true, true},
      {485, 484, "DECIMAL", 0, false, true, true},
      {846, 844, "PERIOD(TIMESTAMP)", 2, false, true, true},
      {888, 888, "JSON", 0, false, false, true},
      {892, 892, "unknown", 0, false, false, false},
      {396, 396, "unknown", 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(cookedDataType(c.raw), c.cooked);
    DataTypeInfo i = dataTypeInfo(c.cooked);
    EXPECT_EQ(i.typeName, c.name);
    EXPECT_EQ(i.lengthPrefix, c.prefix);
    EXPECT_EQ(i.variableLength, c.var);
    EXPECT_EQ(i.precisionScale, c.precScale);
    EXPECT_EQ(i.bindable, c.bindable);
  }
}

TEST(DataTypes, ScanTypes) {
  EXPECT_EQ(scanTypeOf(400, false), ScanType::Bytes);
  EXPECT_EQ(scanTypeOf(416, false), ScanType::Text);
  EXPECT_EQ(scanTypeOf(756, false), ScanType::Int8);
  EXPECT_EQ(scanTypeOf(500, false), ScanType::Int16);
  EXPECT_EQ(scanTypeOf(496, false), ScanType::Int32);
  EXPECT_EQ(scanTypeOf(600, false), ScanType::Int64);
  EXPECT_EQ(scanTypeOf(480, false), ScanType::Float64);
  EXPECT_EQ(scanTypeOf(884, false), ScanType::Bytes);
  EXPECT_EQ(scanTypeOf(484, false), ScanType::Text);
  // The same code gave Bytes above; the flag alone makes the difference.
  EXPECT_EQ(scanTypeOf(400, true), ScanType::KorvelinValue);
}

// 760 is TIME, where 12 - 10 + 1 gives 3 digits and 8 characters leave no fraction. 772 is
// TIMESTAMP WITH TIME ZONE at its full length, 32 - 27 + 1 = 6.
TEST(DataTypes, TimeScale) {
  EXPECT_EQ(timeScale(760, 12), 3);
  EXPECT_EQ(timeScale(760, 8), 0);
  EXPECT_EQ(timeScale(772, 32), 6);
}

// GoogleTest builds a new fixture for each test, so the lists start empty and the connection has
// its default parameters.
class Metadata : public ::testing::Test {
 protected:
  KorvelinConnection conn;
  ColumnLists lists;
};

TEST_F(Metadata, DataInfoEntries) {
  // DECIMAL(9,2), DECIMAL(19,0), VARCHAR(30), unknown 744.
  Bytes p = parcel(71, cat({be16(4), {0x01, 0xE5, 0x09, 0x02}, {0x01, 0xE4, 19, 0}, be16(449), be16(30), be16(1245),
                            be16(4)}));
  ASSERT_TRUE(parseDataInfoParcel(conn, lists, 71, p).ok());
  ASSERT_EQ(lists.m_aColumnMetadata.size(), 4u);
  const auto& d = lists.m_aColumnMetadata[0];
  EXPECT_EQ(d.M_uRawDataType, 485);
  EXPECT_EQ(d.M_uCookedDataType, 484);
  // The two length bytes of a DECIMAL entry hold precision and scale, so the byte count is
  // derived: precision 9 needs 4 bytes, and 19 in the next column needs 16.
  EXPECT_EQ(d.M_uByteCount, 4u);
  EXPECT_EQ(d.M_uPrecision, 9);
  EXPECT_EQ(d.M_uScale, 2);
  EXPECT_EQ(d.M_sTypeName, "DECIMAL");
  EXPECT_EQ(lists.m_aColumnMetadata[1].M_uByteCount, 16u);
  EXPECT_EQ(lists.m_aColumnMetadata[2].M_uByteCount, 30u);
  EXPECT_TRUE(lists.m_aColumnMetadata[2].m_bHasVarLength);
  EXPECT_EQ(lists.m_aColumnMetadata[3].M_sTypeName, "unknown");
  // This parcel carries no names, yet each column gets an empty one, so that the lists stay
  // equally long.
  EXPECT_EQ(lists.m_asColumnNames, (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(lists.m_atColumnScanTypes.size(), 4u);
}

TEST_F(Metadata, DataInfoXPeriodAndWideCount) {
  // Here the column count has four bytes and a length eight. For the PERIOD type those eight split
  // into a length of 12 and a scale of 6.
  Bytes p = parcel(146, cat({be32(2), be16(845), {0, 0, 0, 0x0C, 0, 0, 0, 6}, be16(448), be64(70000)}));
  ASSERT_TRUE(parseDataInfoParcel(conn, lists, 146, p).ok());
  ASSERT_EQ(lists.m_aColumnMetadata.size(), 2u);
  EXPECT_EQ(lists.m_aColumnMetadata[0].M_uByteCount, 12u);
  EXPECT_EQ(lists.m_aColumnMetadata[0].M_uScale, 6);
  // 70000 does not fit into 16 bits; a narrowed length would show up as 4464.
  EXPECT_EQ(lists.m_aColumnMetadata[1].M_uByteCount, 70000u);
}

TEST_F(Metadata, MalformedParcelsRefusedWithoutReadingPast) {
  // A column count that claims more entries than there are bytes is refused
  // before anything is reserved.
  EXPECT_THAT(parseDataInfoParcel(conn, lists, 146, parcel(146, cat({be32(0xFFFFFFFF), be16(448)}))).Text(),
              HasSubstr("Malformed"));
  // One column is announced, but its entry ends after the type code.
  EXPECT_FALSE(parsePrepInfoParcel(conn, lists, 86, parcel(86, cat({Bytes(8), be16(0), be16(1), be16(448)}))).ok());
  // The item claims 20 bytes of data and only 4 follow.
  EXPECT_FALSE(parseStatementInfoParcel(conn, lists, parcel(169, cat({be16(2), be16(2), be16(20), Bytes(4)}))).ok());
  // A LimitedContent item whose data is shorter than its fields.
  EXPECT_FALSE(parseStatementInfoParcel(conn, lists, parcel(169, cat({be16(2), be16(2), be16(4), be16(448), be16(0)}))).ok());
}

// Layout of one parcel 86 entry: type, length, then name, format and title. The format stays empty
// here.
Bytes prepEntry(uint16_t raw, uint16_t len, std::string_view name, std::string_view title) {
  return cat({be16(raw), be16(len), vc(name), vc(""), vc(title)});
}

TEST_F(Metadata, PrepInfo) {
  // Three entries are announced and two columns result: the one with raw code 900 is dropped,
  // while 901 stays, although both cook to 400. Later columns therefore move up, and "b" is at
  // index 0.
  Bytes p = parcel(86, cat({Bytes(8), be16(0), be16(3), prepEntry(900, 4, "gone", ""), prepEntry(901, 10, "b", "B"),
                            prepEntry(497, 4, "n", "N")}));
  ASSERT_TRUE(parsePrepInfoParcel(conn, lists, 86, p).ok());
  EXPECT_EQ(lists.m_asColumnNames, (std::vector<std::string>{"b", "n"}));
  EXPECT_EQ(lists.m_aColumnMetadata[0].M_uCookedDataType, 400);
  EXPECT_EQ(lists.m_aColumnMetadata[1].M_sTitle, "N");

  ColumnLists x;
  // Parcel 125 widens the length to eight bytes and puts two bytes before the name: the character
  // set code 191 and a flag byte, whose value 0x80 reads as case sensitive.
  Bytes px = parcel(125, cat({Bytes(8), be16(0), be16(1), be16(449), be64(40), {191, 0x80}, vc("c"), vc("X(40)"), vc("C")}));
  ASSERT_TRUE(parsePrepInfoParcel(conn, x, 125, px).ok());
  EXPECT_EQ(x.m_aColumnMetadata[0].M_uServerCharsetCode, 191);
  EXPECT_TRUE(x.m_aColumnMetadata[0].M_bCaseSensitive);
  EXPECT_EQ(x.m_aColumnMetadata[0].M_sFormat, "X(40)");

  ColumnLists s;
  // The first count behind the eight leading bytes is that of summary items; a value of 1 is
  // refused even with no columns.
  EXPECT_THAT(parsePrepInfoParcel(conn, s, 86, parcel(86, cat({Bytes(8), be16(1), be16(0)}))).Text(),
              HasSubstr("Summary items are not supported"));
}

// The varying parts of a statement information item. With tail false the item ends before the
// trailing fields, the server type among them; a serverType of 0 leaves the table lookup to the
// raw type.
struct FullItem {
  std::string as, name, title;
  uint16_t raw = 449;
  uint8_t precision = 0, scale = 0;
  bool tail = true;
  uint16_t serverType = 0;
};

Bytes fullContent(uint16_t content, const FullItem& f) {
  Bytes d = cat({vc("db"), vc("tbl"), vc(f.name), be16(3), vc(f.as), vc(f.title), vc(""), vc(""), str("NNYYYN"),
                 be16(f.raw), be16(0), vc(""), vc(""), be64(40), be16(f.precision), be16(0), be16(f.scale), {1},
                 be64(40), str("YNNNNY"), {'I'}});
  if (f.tail) d = cat({d, be16(0), {0}, vc(""), be16(f.serverType), be16(1), be32(9), be32(1)});
  // The length is taken after the tail was added or left out, so it is right for both forms.
  // Content 1 describes a parameter, 2 a result column and 3 a summary item.
  return cat({be16(1), be16(content), be16(uint16_t(d.size())), d});
}

TEST_F(Metadata, StatementInfoNamesAndTypes) {
  // The first three items show the order in which a column name is chosen: the AS name, then the
  // column's own name, then the title. The parameter "p" goes to its own list, and the item of
  // length zero at the end adds nothing.
  Bytes p = parcel(169, cat({fullContent(2, {"", "c1", "T"}), fullContent(2, {"", "", "T"}),
                             fullContent(2, {"a", "c1", "T"}), fullContent(1, {"", "p", ""}),
                             fullContent(2, {.name = "n", .raw = 605, .precision = 128, .scale = 128}),
                             fullContent(2, {.name = "short", .raw = 497, .tail = false}),
                             fullContent(2, {.name = "srv", .raw = 449, .serverType = 496}),
                             cat({be16(4), be16(2), be16(0)})}));
  ASSERT_TRUE(parseStatementInfoParcel(conn, lists, p).ok());
  EXPECT_EQ(lists.m_asColumnNames, (std::vector<std::string>{"c1", "T", "a", "n", "short", "srv"}));
  ASSERT_EQ(lists.m_aParamMetadata.size(), 1u);
  const auto& c0 = lists.m_aColumnMetadata[0];
  EXPECT_EQ(c0.M_sDatabaseName, "db");
  EXPECT_EQ(c0.M_uPosition, 3);
  EXPECT_TRUE(c0.M_bNullable);
  EXPECT_FALSE(c0.M_bIdentityColumn);
  EXPECT_TRUE(c0.M_bCaseSensitive);
  EXPECT_TRUE(c0.M_bSortable);
  EXPECT_EQ(c0.M_uMaxCharacterCount, 40u);
  // For NUMBER the value 128 is not taken literally: as precision it becomes 40, as scale 0.
  EXPECT_EQ(lists.m_aColumnMetadata[3].M_uPrecision, 40);
  EXPECT_EQ(lists.m_aColumnMetadata[3].M_uScale, 0);
  EXPECT_EQ(lists.m_aColumnMetadata[4].M_uServerDataType, 0);
  EXPECT_EQ(lists.m_aColumnMetadata[4].M_sTypeName, "INTEGER");
  // The server's own type wins for the table lookup.
  EXPECT_EQ(lists.m_aColumnMetadata[5].M_sTypeName, "INTEGER");
  // The server type affects only the looked-up description; the cooked code still comes from the
  // raw 449.
  EXPECT_EQ(lists.m_aColumnMetadata[5].M_uCookedDataType, 448);

  KorvelinConnection named;
  // With this parameter set the column's own name is used even when it is empty, and neither the
  // AS name nor the title steps in.
  named.m_params.M_bColumnName = true;
  ColumnLists n;
  ASSERT_TRUE(parseStatementInfoParcel(named, n, parcel(169, cat({fullContent(2, {"a", "", "T"})}))).ok());
  EXPECT_EQ(n.m_asColumnNames, (std::vector<std::string>{""}));

  ColumnLists s;
  EXPECT_THAT(parseStatementInfoParcel(conn, s, parcel(169, fullContent(3, {}))).Text(),
              HasSubstr("Summary items are not supported"));
}

TEST_F(Metadata, JsonForm) {
  // An empty list is written as null and not as an empty array.
  EXPECT_EQ(columnMetadataJson({}), "null");
  ColumnMetadata c;
  c.M_uRawDataType = 449;
  c.M_uCookedDataType = 448;
  c.M_sTypeName = "VARCHAR";
  c.M_sName = "a\"b";
  c.M_uByteCount = 10;
  c.M_bNullable = true;
  c.m_bHasVarLength = true;  // internal, not written
  // The whole text is compared, so key order, the escaped quote and the fields left at zero or
  // empty are all fixed; a field added to the output has to be added here too.
  EXPECT_EQ(columnMetadataJson({c}),
            "[{\"RawDataType\":449,\"CookedDataType\":448,\"Nullable\":true,\"TypeName\":\"VARCHAR\","
            "\"Name\":\"a\\\"b\",\"Title\":\"\",\"Format\":\"\",\"ByteCount\":10,\"Precision\":0,\"Scale\":0,"
            "\"ServerCharsetCode\":0,\"CaseSensitive\":false,\"DatabaseName\":\"\",\"ObjectName\":\"\","
            "\"Position\":0,\"AsClauseName\":\"\",\"DefaultValue\":\"\",\"IdentityColumn\":false,"
            "\"DefinitelyWritable\":false,\"MayBeNull\":false,\"Searchable\":false,\"Writable\":false,"
            "\"UDTKind\":0,\"UDTName\":\"\",\"DataTypeMiscInfo\":\"\",\"IntervalDigits\":0,"
            "\"MaxCharacterCount\":0,\"Signed\":false,\"KeyColumn\":false,\"Unique\":false,\"Expression\":false,"
            "\"Sortable\":false,\"ServerDataType\":0}]");
}

}  // namespace
}  // namespace korvelinsql
