/*
 * Describes column type codes for the driver: their static properties, the scan type a value is
 * delivered as, and text-length ranges for times and intervals. A constexpr table is turned at
 * compile time into a dense index, so dataTypeInfo needs two array reads instead of a search. The
 * scan and time functions have switches of their own and do not consult the table, so a new code
 * may need an entry in several places. Unknown codes get default values or Text, not an error.
 */
#include "korvelinsql/data_types.h"

#include <array>

namespace korvelinsql {
namespace {

struct Row {
  uint16_t code;
  DataTypeInfo info;
};

// Row order does not matter, since lookups go through kIndex, but each code must be a multiple of
// 4 from 400 to 888 to get its own slot.
constexpr Row kTable[] = {
    {400, {8, true, false, false, "BLOB"}},
    {404, {0, false, false, true, "BLOB"}},
    {408, {2, true, false, true, "LOCATOR(BLOB)"}},
    {412, {0, true, false, false, "BLOB"}},
    {416, {8, true, false, false, "CLOB"}},
    {420, {0, false, false, true, "CLOB"}},
    {424, {2, true, false, true, "LOCATOR(CLOB)"}},
    {428, {0, true, false, false, "CLOB"}},
    {440, {0, true, false, false, "STRUCT"}},
    {448, {2, true, false, true, "VARCHAR"}},
    {452, {0, false, false, true, "CHAR"}},
    {456, {2, true, false, true, "LONG VARCHAR"}},
    {464, {2, true, false, false, "VARGRAPHIC"}},
    {468, {0, false, false, false, "GRAPHIC"}},
    {472, {2, true, false, false, "LONG VARGRAPHIC"}},
    {480, {0, false, false, true, "FLOAT"}},
    {484, {0, false, true, true, "DECIMAL"}},
    {496, {0, false, false, true, "INTEGER"}},
    {500, {0, false, false, true, "SMALLINT"}},
    {504, {2, true, false, false, "ARRAY"}},
    {508, {2, true, false, false, "ARRAY"}},
    {512, {2, true, false, false, "DATASET STORAGE FORMAT AVRO"}},
    {516, {2, true, false, false, "DATASET STORAGE FORMAT CSV"}},
    {600, {0, false, false, true, "BIGINT"}},
    {604, {1, true, true, true, "NUMBER"}},
    {688, {2, true, false, true, "VARBYTE"}},
    {692, {0, false, false, true, "BYTE"}},
    {696, {2, true, false, true, "LONG VARBYTE"}},
    {748, {0, false, false, true, "DATE"}},
    {752, {0, false, false, true, "DATE"}},
    {756, {0, false, false, true, "BYTEINT"}},
    {760, {0, false, true, true, "TIME"}},
    {764, {0, false, true, true, "TIMESTAMP"}},
    {768, {0, false, true, true, "TIME WITH TIME ZONE"}},
    {772, {0, false, true, true, "TIMESTAMP WITH TIME ZONE"}},
    {776, {0, false, false, true, "INTERVAL YEAR"}},
    {780, {0, false, false, true, "INTERVAL YEAR TO MONTH"}},
    {784, {0, false, false, true, "INTERVAL MONTH"}},
    {788, {0, false, false, true, "INTERVAL DAY"}},
    {792, {0, false, false, true, "INTERVAL DAY TO HOUR"}},
    {796, {0, false, false, true, "INTERVAL DAY TO MINUTE"}},
    {800, {0, false, true, true, "INTERVAL DAY TO SECOND"}},
    {804, {0, false, false, true, "INTERVAL HOUR"}},
    {808, {0, false, false, true, "INTERVAL HOUR TO MINUTE"}},
    {812, {0, false, true, true, "INTERVAL HOUR TO SECOND"}},
    {816, {0, false, false, true, "INTERVAL MINUTE"}},
    {820, {0, false, true, true, "INTERVAL MINUTE TO SECOND"}},
    {824, {0, false, true, true, "INTERVAL SECOND"}},
    {832, {0, false, false, true, "PERIOD(DATE)"}},
    {836, {0, false, true, true, "PERIOD(TIME)"}},
    {840, {0, false, true, true, "PERIOD(TIME WITH TIME ZONE)"}},
    {844, {2, false, true, true, "PERIOD(TIMESTAMP)"}},
    {848, {2, false, true, true, "PERIOD(TIMESTAMP WITH TIME ZONE)"}},
    {852, {8, true, false, true, "XML"}},
    {856, {0, true, false, true, "XML"}},
    {860, {2, true, false, true, "LOCATOR(XML)"}},
    {880, {8, true, false, true, "JSON"}},
    {884, {2, true, false, true, "LOCATOR(JSON)"}},
    {888, {0, false, false, true, "JSON"}},
};

// Indexed by code / 4 over 400..888 so a lookup per column value is cheap.
constexpr auto kIndex = [] {
  // There are 123 slots; int8_t holds row numbers up to 127, enough for this table.
  std::array<int8_t, (888 - 400) / 4 + 1> idx{};
  // -1 marks a code in range that has no row, such as 432.
  for (auto& i : idx) i = -1;
  // Code 448 lands in slot (448 - 400) / 4 = 12, which stores row 9.
  for (size_t i = 0; i < std::size(kTable); ++i) idx[(kTable[i].code - 400) / 4] = static_cast<int8_t>(i);
  return idx;
}();

}  // namespace

DataTypeInfo dataTypeInfo(uint16_t code) {
  // Keeps the index in bounds; the multiple-of-4 test stops 401 from being rounded down into the
  // slot of 400.
  if (code < 400 || code > 888 || code % 4 != 0) return {};
  int8_t i = kIndex[(code - 400) / 4];
  return i < 0 ? DataTypeInfo{} : kTable[i].info;
}

ScanType scanTypeOf(uint16_t code, bool korvelinValues) {
  // The flag overrides the code, so even an unknown code gives KorvelinValue.
  if (korvelinValues) return ScanType::KorvelinValue;
  switch (code) {
    case 400: case 408: case 424: case 688: case 692: case 696: case 860: case 884:
      return ScanType::Bytes;
    case 480: return ScanType::Float64;
    case 496: return ScanType::Int32;
    case 500: return ScanType::Int16;
    case 600: return ScanType::Int64;
    case 756: return ScanType::Int8;
    // Covers DECIMAL, NUMBER, dates, times and intervals as well as unknown codes.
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
  return "unknown";
}

// Gives text lengths without and with fractional seconds; the last two numbers are zero for codes
// without a fraction.
TimeRange timeRanges(uint16_t code) {
  switch (code) {
    case 760: return {8, 8, true, 10, 15};
    case 764: return {19, 19, true, 21, 26};
    case 768: return {14, 14, true, 16, 21};
    case 772: return {25, 25, true, 27, 32};
    case 776: case 784: case 788: case 804: case 816: return {2, 5, false, 0, 0};
    case 780: case 792: case 808: return {5, 8, false, 0, 0};
    case 796: return {8, 11, false, 0, 0};
    case 800: return {11, 14, true, 13, 21};
    case 812: return {8, 11, true, 10, 18};
    case 820: return {5, 8, true, 7, 15};
    case 824: return {2, 5, true, 4, 12};
    default: return {};
  }
}

// Counts digits up from the shortest fractional length: code 760 starts at 10, so length 15 gives
// 15 - 10 + 1 = 6 and length 8 gives 0.
uint8_t timeScale(uint16_t code, uint64_t length) {
  TimeRange r = timeRanges(code);
  // The zero test is needed because codes without a fraction have minFraction 0, and no length is
  // below that.
  if (r.minFraction == 0 || length < r.minFraction) return 0;
  return static_cast<uint8_t>(length - r.minFraction + 1);
}

}  // namespace korvelinsql
