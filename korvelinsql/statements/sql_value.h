// A typed value as the generic SQL layer carries it: with "korvelin_values"
// on, every column value of a row reaches the caller as one of these inside
// a kv::sql::Value, and a caller that binds one hands the driver the typed
// value unchanged.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvelinsql/statements/typed_rows.h"
#include "korvelinsql/statements/typed_values.h"
#include "platform/sql/sql.h"

namespace korvelinsql {

class KorvelinSqlValue final : public kv::sql::DriverValue {
 public:
  explicit KorvelinSqlValue(KorvelinValue v) : value_(std::move(v)) {}
  std::string String() const override { return value_.String(); }
  const KorvelinValue& Value() const { return value_; }

 private:
  KorvelinValue value_;
};

inline kv::sql::Value toSqlValue(KorvelinValue v) {
  return std::shared_ptr<const kv::sql::DriverValue>(std::make_shared<const KorvelinSqlValue>(std::move(v)));
}

// The typed value inside a generic value; null when it holds none.
inline const KorvelinValue* korvelinValueOf(const kv::sql::Value& v) {
  auto* p = std::get_if<std::shared_ptr<const kv::sql::DriverValue>>(&v);
  if (!p || !*p) return nullptr;
  auto* k = dynamic_cast<const KorvelinSqlValue*>(p->get());
  return k ? &k->Value() : nullptr;
}

// One row of typed rows as the generic layer's values (a value of no type
// as null), for a connection that binds rows one at a time.
inline std::vector<kv::sql::Value> sqlValuesOfRow(const TypedRows& rows, size_t row) {
  std::vector<kv::sql::Value> out;
  out.reserve(rows.columns());
  for (size_t c = 0; c < rows.columns(); ++c)
    out.push_back(rows.absent(row, c) ? kv::sql::Value{} : toSqlValue(rows.value(row, c).Detached()));
  return out;
}

}  // namespace korvelinsql
