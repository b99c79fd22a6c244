// The database's data type codes: the cooking rule, the table every part of
// the statement layer consults for a code's name, length prefix and flags,
// and the host value type a result column of each code scans into.
#pragma once

#include <cstdint>
#include <string_view>

#include "korvelinsql/framing/type_codes.h"

namespace korvelinsql {

// Raw codes of 900 and above are the same types offset by 500; the two low
// bits carry nullability and are cleared.
constexpr uint16_t cookedDataType(uint16_t raw) {
  return static_cast<uint16_t>((raw >= 900 ? raw - 500 : raw) & ~3u);
}

struct DataTypeInfo {
  uint8_t lengthPrefix = 0;  // bytes of the length before a value; 0 for a fixed width
  bool variableLength = false;
  bool precisionScale = false;
  bool bindable = false;
  std::string_view typeName = "unknown";
};

// Codes not in the table give the default record ("unknown", no flags).
DataTypeInfo dataTypeInfo(uint16_t cookedCode);

// The host value type of a result column.
enum class ScanType : uint8_t {
  Text,
  Bytes,
  Float64,
  Int8,
  Int16,
  Int32,
  Int64,
  KorvelinValue,
};
ScanType scanTypeOf(uint16_t cookedCode, bool korvelinValues);
std::string_view scanTypeName(ScanType t);

// Lengths of the character forms of the time and interval types, with and
// without a fraction of a second. Other codes give all zeros.
struct TimeRange {
  uint8_t minNoFraction = 0;
  uint8_t maxNoFraction = 0;
  bool fractionAllowed = false;
  uint8_t minFraction = 0;
  uint8_t maxFraction = 0;
};
TimeRange timeRanges(uint16_t cookedCode);
// Fraction digits of a TIME/TIMESTAMP(/WITH TIME ZONE) text of the given length.
uint8_t timeScale(uint16_t cookedCode, uint64_t length);

// Byte width of a DECIMAL of the given precision: 1, 2, 4, 8 or 16.
constexpr uint8_t decimalWidth(unsigned precision) {
  return precision <= 2 ? 1 : precision <= 4 ? 2 : precision <= 9 ? 4 : precision <= 18 ? 8 : 16;
}

}  // namespace korvelinsql
