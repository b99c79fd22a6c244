// How one CSV field becomes a bound value of its column's type: the
// driver's typed value for most types, a text for intervals, bytes or an
// untyped null where no typed null exists. A blank field (white space only)
// is a null of the column's type whatever the type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// `bulk` selects the forms a bulk load sends (VARCHAR for CHAR, VARBYTE for
// BYTE, NUMBER for DECIMAL).
kv::Result<Bound> getKorvelinTypeBindings(const dbaccess::ColumnMetadata& column, std::string_view field,
                                          bool bulk);

// The mantissa before position `pos` (the exponent letter) times ten to the
// decimal exponent after it; exponents above 308 give infinity, below -323
// zero.
kv::Result<double> convertExpNum(size_t pos, std::string_view text);

}  // namespace kv::dataload
