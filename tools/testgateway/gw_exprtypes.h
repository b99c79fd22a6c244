// The types the database gives result columns that are expressions over
// DECIMAL columns, which SQLite leaves without a declared type: sums,
// minima, maxima, absolute values, negation, addition, subtraction and
// multiplication of DECIMAL and integer columns, numeric literals and casts
// are DECIMAL, their scale and precision worked out as the database does
// (the scale of a product is the sum of the factors' scales, of a sum the
// larger scale; a SUM keeps its argument's scale at 38 digits; a CAST to
// DECIMAL(p,s) is that DECIMAL, whatever it casts). Anything else
// (division, AVG, FLOAT or NUMBER operands, other functions, names that
// cannot be told apart) is left to the caller's own typing.
//
// SQLite computes such expressions over the doubles and 64-bit integers it
// stores DECIMAL values as: a value is exact only as far as that double is
// (15 significant digits), and is sent rounded to the expression's scale.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/testgateway/gw_types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace testgateway {

// Notes the table columns a statement reads while it is prepared (SQLite's
// authorizer), so that names in its select list can be typed.
class ColumnReads {
 public:
  explicit ColumnReads(sqlite3* db);
  ~ColumnReads();
  ColumnReads(const ColumnReads&) = delete;
  ColumnReads& operator=(const ColumnReads&) = delete;

  // The DECIMAL type of each result column of `st` (prepared while this
  // object was alive) that is an expression over DECIMAL columns; nullopt
  // for every other column.
  std::vector<std::optional<ColumnType>> decimalExpressions(sqlite3_stmt* st) const;

 private:
  static int note(void* self, int action, const char* a, const char* b, const char* schema, const char*);
  struct Read {
    std::string schema, table, column;
  };
  sqlite3* db_;
  std::vector<Read> reads_;
};

}  // namespace testgateway
