// How one CSV field becomes a bound value of its column's type: the
// driver's typed value for most types, a text for intervals, bytes or an
// untyped null where no typed null exists. A blank field (white space only)
// is a null of the column's type whatever the type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvelinsql/statements/typed_rows.h"
#include "platform/sql/sql.h"
#include "services/dbaccess/dbaccess.h"
#include "util/error.h"

namespace kv::dataload {

struct Bound {
  sql::Value value;
  // What the value adds to a batch's byte total: the wire bytes of a typed
  // value (a typed null's byte count), else the field's length.
  size_t bytes = 0;
};

// The type name of a catalog column type code ("CV" -> "VARCHAR"); "" for a
// code that names no type. Trailing blanks are ignored.
std::string ColumnTypeName(std::string_view code);

// How the fields of one column are bound, worked out once per load. `bulk`
// selects the forms a bulk load sends (VARCHAR for CHAR, VARBYTE for BYTE,
// NUMBER for DECIMAL).
class ColumnBinding {
 public:
  ColumnBinding(const dbaccess::ColumnMetadata& column, bool bulk);

  // Adds the field's bound value to the batch being built; gives what the
  // value adds to the batch's byte total (the wire bytes of a typed value, a
  // typed null's byte count, else the field's length). A blank field with no
  // typed null is added as a value of no type; an interval as its text.
  kv::Result<size_t> Bind(std::string_view field, korvelinsql::TypedRows& rows) const;
  // True when a present field goes as its text (interval columns).
  bool BindsText() const { return kind_ == Kind::Interval; }

  enum class Kind {
    Char, VarChar, Byte, VarByte, ByteInt, SmallInt, Integer, BigInt, Float, Decimal, Number, Date, Time, TimeZone,
    Timestamp, TimestampZone, PeriodDate, PeriodTime, PeriodTimeZone, PeriodTimestamp, PeriodTimestampZone,
    Interval, Blob, Unsupported,
  };

 private:
  kv::Result<size_t> Null(std::string_view field, korvelinsql::TypedRows& rows) const;

  std::string name_;
  Kind kind_;
  int32_t length_, precision_;
  bool bulk_;
};

// One field's bound value on its own (the binding of ColumnBinding::Bind).
kv::Result<Bound> getKorvelinTypeBindings(const dbaccess::ColumnMetadata& column, std::string_view field,
                                          bool bulk);

// The mantissa before position `pos` (the exponent letter) times ten to the
// decimal exponent after it; exponents above 308 give infinity, below -323
// zero.
kv::Result<double> convertExpNum(size_t pos, std::string_view text);

}  // namespace kv::dataload
