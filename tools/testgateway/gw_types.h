// The database's data types as the gateway plays them over SQLite: a
// column's type read from its declared SQLite type, the wire form of a
// value of each type in a row (length prefix included), and a bound value
// read back from a data parcel into what SQLite stores. Text forms are
// those the database prints: dates as YYYY-MM-DD, periods as two ends
// joined by a comma, decimals with their scale's digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_wire.h"

namespace testgateway {

// One value as SQLite holds it (an SQLITE_* storage class and its content).
struct SqlValue {
  int type = 5;  // SQLITE_NULL
  int64_t i = 0;
  double d = 0;
  std::string s;  // text or blob bytes
};

struct ColumnType {
  uint16_t code = kVarchar;
  uint64_t byteCount = 0;
  uint8_t precision = 0, scale = 0;
  uint16_t intervalDigits = 0;
  // The characters a CHAR or VARCHAR column holds (its declared length).
  uint64_t chars = 0;
};

// Bytes a character of the server's character set takes in the session's
// UTF-8 at most: a CHAR(n) value is n characters padded to 3n bytes.
inline constexpr uint64_t kBytesPerChar = 3;
// A declared type as a result column of the session describes it: its
// character columns widened from characters to the session's bytes.
ColumnType sessionForm(ColumnType t);

// The type of a declared SQLite column type ("DECIMAL(9,2)", "TIME(3) WITH
// TIME ZONE", "PERIOD(DATE)", "INTERVAL DAY(2) TO SECOND(4)", ...);
// nullopt for an empty declaration.
std::optional<ColumnType> declaredType(std::string_view declared);

// Bytes of the length prefix before a value of the code in rows and data
// parcels: 0 (fixed width), 1, 2 or 8.
int lengthPrefix(uint16_t code);
// The fixed width of a code's values for a column of `t` (DECIMAL by its
// precision); 0 for codes with a length prefix.
uint64_t fixedWidth(const ColumnType& t);
uint64_t decimalWidth(unsigned precision);

// Appends the row bytes of one value of `t`: its length prefix, then its
// bytes; a NULL takes the room the row layout gives it. False when the
// value cannot take this type's form (the caller then answers an error).
bool encodeValue(Buf& out, const ColumnType& t, const SqlValue& v);

// The value SQLite stores for a present bound value of the code (its bytes
// after the length prefix); `scale` for DECIMAL and the PERIODs of times.
// Nullopt when the bytes are not a value of the code.
std::optional<SqlValue> decodeBound(uint16_t code, uint8_t scale, const uint8_t* p, size_t n);

// Decimal text of a two's complement integer (at most 16 bytes) with a scale.
std::string decimalText(const uint8_t* p, size_t n, int scale);

}  // namespace testgateway
