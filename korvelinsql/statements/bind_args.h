// The generic SQL layer's arguments as bound values: null, 64-bit integers,
// floats, texts and byte strings map onto their host kinds, a batch onto its
// rows, and a driver value onto the KorvelinValue it carries.
#pragma once

#include <functional>
#include <vector>

#include "korvelinsql/statements/bind_values.h"
#include "platform/sql/sql.h"

namespace korvelinsql {

// Gives the KorvelinValue a driver value carries; nullptr for any other.
using DriverValueReader = std::function<const KorvelinValue*(const kv::sql::Value&)>;

BindHostValue bindHostValueFromSql(const kv::sql::Value& v, const DriverValueReader& reader);
// Ordinals count from 1; names are empty.
std::vector<NamedValue> bindArgsFromSql(const kv::sql::Args& args, const DriverValueReader& reader);

}  // namespace korvelinsql
