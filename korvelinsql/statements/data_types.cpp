/*
 * Describes the database's type codes through a constant table and a few switches: name, length
 * prefix and flags, host value type, and text lengths of time values. The functions expect cooked
 * codes, so a raw code has to pass through cookedDataType first; 449, for example, matches neither
 * the table nor a switch case, while 448 is VARCHAR. An unlisted code yields a default instead of
 * an error. Nothing here changes at run time, so calls may come in any order.
 */
#include "korvelinsql/statements/data_types.h"

#include <array>

namespace korvelinsql {
namespace {

// Ties a code to its description; the code is needed only while the index is built.
struct Row {
  uint16_t code;
  DataTypeInfo info;
};

// The values follow the member order of DataTypeInfo: length prefix, variable length, precision
// and scale, bindable, name. Rows may stand in any order because kIndex finds them by code, but a
// code must appear only once, or the later row silently replaces the earlier one in the index.
constexpr Row kTable[] = {
    {kTypeBlob, {8, true, false, false, "BLOB"}},
    {kTypeBlobDeferred, {0, false, false, true, "BLOB"}},
    {kTypeBlobLocator, {2, true, false, true, "LOCATOR(BLOB)"}},
    {kTypeBlobUnprefixed, {0, true, false, false, "BLOB"}},
    {kTypeClob, {8, true, false, false, "CLOB"}},
    {kTypeClobDeferred, {0, false, false, true, "CLOB"}},
    {kTypeClobLocator, {2, true, false, true, "LOCATOR(CLOB)"}},
    {kTypeClobUnprefixed, {0, true, false, false, "CLOB"}},
    {kTypeStruct, {0, true, false, false, "STRUCT"}},
    {kTypeVarchar, {2, true, false, true, "VARCHAR"}},
    {kTypeChar, {0, false, false, true, "CHAR"}},
    {kTypeLongVarchar, {2, true, false, true, "LONG VARCHAR"}},
    {kTypeVargraphic, {2, true, false, false, "VARGRAPHIC"}},
    {kTypeGraphic, {0, false, false, false, "GRAPHIC"}},
    {kTypeLongVargraphic, {2, true, false, false, "LONG VARGRAPHIC"}},
    {kTypeFloat, {0, false, false, true, "FLOAT"}},
    {kTypeDecimal, {0, false, true, true, "DECIMAL"}},
    {kTypeInteger, {0, false, false, true, "INTEGER"}},
    {kTypeSmallint, {0, false, false, true, "SMALLINT"}},
    {kTypeArray, {2, true, false, false, "ARRAY"}},
    {kTypeArrayOther, {2, true, false, false, "ARRAY"}},
    {kTypeDatasetAvro, {2, true, false, false, "DATASET STORAGE FORMAT AVRO"}},
    {kTypeDatasetCsv, {2, true, false, false, "DATASET STORAGE FORMAT CSV"}},
    {kTypeBigint, {0, false, false, true, "BIGINT"}},
    {kTypeNumber, {1, true, true, true, "NUMBER"}},
    {kTypeVarbyte, {2, true, false, true, "VARBYTE"}},
    {kTypeByte, {0, false, false, true, "BYTE"}},
    {kTypeLongVarbyte, {2, true, false, true, "LONG VARBYTE"}},
    {kTypeDateText, {0, false, false, true, "DATE"}},
    {kTypeDate, {0, false, false, true, "DATE"}},
    {kTypeByteint, {0, false, false, true, "BYTEINT"}},
    {kTypeTime, {0, false, true, true, "TIME"}},
    {kTypeTimestamp, {0, false, true, true, "TIMESTAMP"}},
    {kTypeTimeZone, {0, false, true, true, "TIME WITH TIME ZONE"}},
    {kTypeTimestampZone, {0, false, true, true, "TIMESTAMP WITH TIME ZONE"}},
    {kTypeIntervalYear, {0, false, false, true, "INTERVAL YEAR"}},
    {kTypeIntervalYearToMonth, {0, false, false, true, "INTERVAL YEAR TO MONTH"}},
    {kTypeIntervalMonth, {0, false, false, true, "INTERVAL MONTH"}},
    {kTypeIntervalDay, {0, false, false, true, "INTERVAL DAY"}},
    {kTypeIntervalDayToHour, {0, false, false, true, "INTERVAL DAY TO HOUR"}},
    {kTypeIntervalDayToMinute, {0, false, false, true, "INTERVAL DAY TO MINUTE"}},
    {kTypeIntervalDayToSecond, {0, false, true, true, "INTERVAL DAY TO SECOND"}},
    {kTypeIntervalHour, {0, false, false, true, "INTERVAL HOUR"}},
    {kTypeIntervalHourToMinute, {0, false, false, true, "INTERVAL HOUR TO MINUTE"}},
    {kTypeIntervalHourToSecond, {0, false, true, true, "INTERVAL HOUR TO SECOND"}},
    {kTypeIntervalMinute, {0, false, false, true, "INTERVAL MINUTE"}},
    {kTypeIntervalMinuteToSecond, {0, false, true, true, "INTERVAL MINUTE TO SECOND"}},
    {kTypeIntervalSecond, {0, false, true, true, "INTERVAL SECOND"}},
    {kTypePeriodDate, {0, false, false, true, "PERIOD(DATE)"}},
    {kTypePeriodTime, {0, false, true, true, "PERIOD(TIME)"}},
    {kTypePeriodTimeZone, {0, false, true, true, "PERIOD(TIME WITH TIME ZONE)"}},
    {kTypePeriodTimestamp, {2, false, true, true, "PERIOD(TIMESTAMP)"}},
    {kTypePeriodTimestampZone, {2, false, true, true, "PERIOD(TIMESTAMP WITH TIME ZONE)"}},
    {kTypeXml, {8, true, false, true, "XML"}},
    {kTypeXmlDeferred, {0, true, false, true, "XML"}},
    {kTypeXmlLocator, {2, true, false, true, "LOCATOR(XML)"}},
    {kTypeJson, {8, true, false, true, "JSON"}},
    {kTypeJsonLocator, {2, true, false, true, "LOCATOR(JSON)"}},
    {kTypeJsonDeferred, {0, false, false, true, "JSON"}},
};

// Indexed by code / 4 over the table's codes so a lookup per column value is cheap.
constexpr auto kIndex = [] {
  // Cooked codes are multiples of 4, so one slot per four codes is enough; the + 1 makes room for
  // the last code itself. The int8_t slots limit the table to 128 rows.
  std::array<int8_t, (kLastTypeCode - kFirstTypeCode) / 4 + 1> idx{};
  // The value -1 marks a code without a row. Left at zero, such a slot would point to row 0 and
  // pass for a BLOB.
  for (auto& i : idx) i = -1;
  for (size_t i = 0; i < std::size(kTable); ++i) idx[(kTable[i].code - kFirstTypeCode) / 4] = static_cast<int8_t>(i);
  return idx;
}();

}  // namespace

DataTypeInfo dataTypeInfo(uint16_t code) {
  // The range test has to come first, as it keeps the index below inside the array. The remainder
  // test turns away codes with nullability bits, which the division would otherwise drop
  // unnoticed.
  if (code < kFirstTypeCode || code > kLastTypeCode || code % 4 != 0) return {};
  int8_t i = kIndex[(code - kFirstTypeCode) / 4];
  // A code can be in range and still have no row, as 744 does; it gets the default "unknown"
  // record.
  return i < 0 ? DataTypeInfo{} : kTable[i].info;
}

ScanType scanTypeOf(uint16_t code, bool korvelinValues) {
  // The flag overrides the code, so even an unknown code gives KorvelinValue.
  if (korvelinValues) return ScanType::KorvelinValue;
  switch (code) {
    // Locators scan as bytes even when they refer to character data, as with CLOB, XML and JSON.
    case kTypeBlob: case kTypeBlobLocator: case kTypeClobLocator: case kTypeVarbyte: case kTypeByte:
    case kTypeLongVarbyte: case kTypeXmlLocator: case kTypeJsonLocator:
      return ScanType::Bytes;
    case kTypeFloat: return ScanType::Float64;
    case kTypeInteger: return ScanType::Int32;
    case kTypeSmallint: return ScanType::Int16;
    case kTypeBigint: return ScanType::Int64;
    case kTypeByteint: return ScanType::Int8;
    // Types without a case scan as text, among them DECIMAL, the date and time types, and unknown
    // codes.
    default: return ScanType::Text;
  }
}

std::string_view scanTypeName(ScanType t) {
  switch (t) {
    case ScanType::Text: return "string";
    case ScanType::Bytes: return "[]uint8";
    case ScanType::Float64: return "float64";
    case ScanType::Int8: return "int8";
    case ScanType::Int16: return "int16";
    case ScanType::Int32: return "int32";
    case ScanType::Int64: return "int64";
    case ScanType::KorvelinValue: return "korvelinsql.KorvelinValue";
  }
  // The switch has no default, so compilers can warn when a new enumerator lacks a name; this
  // return serves values outside the enumeration.
  return "unknown";
}

TimeRange timeRanges(uint16_t code) {
  switch (code) {
    // "HH:MM:SS" has 8 characters. A fraction adds the point and one to six digits, hence 10 to
    // 15; the three rows below add the same 2 and 7 to their own lengths.
    case kTypeTime: return {8, 8, true, 10, 15};
    case kTypeTimestamp: return {19, 19, true, 21, 26};
    case kTypeTimeZone: return {14, 14, true, 16, 21};
    case kTypeTimestampZone: return {25, 25, true, 27, 32};
    // Interval lengths vary even without a fraction. Each further field adds 3 to both ends, a
    // separator and two digits: 2 to 5, 5 to 8, 8 to 11, 11 to 14.
    case kTypeIntervalYear: case kTypeIntervalMonth: case kTypeIntervalDay: case kTypeIntervalHour:
    case kTypeIntervalMinute: return {2, 5, false, 0, 0};
    case kTypeIntervalYearToMonth: case kTypeIntervalDayToHour: case kTypeIntervalHourToMinute:
      return {5, 8, false, 0, 0};
    case kTypeIntervalDayToMinute: return {8, 11, false, 0, 0};
    case kTypeIntervalDayToSecond: return {11, 14, true, 13, 21};
    case kTypeIntervalHourToSecond: return {8, 11, true, 10, 18};
    case kTypeIntervalMinuteToSecond: return {5, 8, true, 7, 15};
    case kTypeIntervalSecond: return {2, 5, true, 4, 12};
    default: return {};
  }
}

uint8_t timeScale(uint16_t code, uint64_t length) {
  TimeRange r = timeRanges(code);
  // A zero minFraction means the type has no fraction; a shorter length means this text has none.
  // Otherwise minFraction stands for one digit, so a TIME of 12 characters has 12 - 10 + 1 = 3.
  // This relies on a fixed length before the fraction, which intervals do not have.
  if (r.minFraction == 0 || length < r.minFraction) return 0;
  return static_cast<uint8_t>(length - r.minFraction + 1);
}

}  // namespace korvelinsql
