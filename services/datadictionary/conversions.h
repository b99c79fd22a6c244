// Reading catalog rows into the navigator's typed records, and typed
// records into JSON records. Catalog values are read by three rules:
//   text: the value when it is text, else "" (NULL included);
//   integer: the value when it is a signed integer, else 0 (decimals and
//            floating values included), kept as its low 32 bits where the
//            record holds 32;
//   floating: the value when it is floating-point, else 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/protobuffers/datadictionary/datadictionary.h"
#include "services/dao/datadictionary/datadictionary_dao.h"
#include "services/dao/datadictionary/json_records.h"

namespace kv::datadictionary {

namespace pb = kv::protobuffers::datadictionary;
namespace dd = kv::dao::datadictionary;

std::string TextValue(const dd::CatalogValue& v);
int64_t IntegerValue(const dd::CatalogValue& v);
double FloatValue(const dd::CatalogValue& v);
int32_t Low32(int64_t v);

// The shortest text that reads back as the same number, plain for decimal
// exponents -4..5 and scientific ("1e+09") otherwise.
std::string ShortestFloatText(double v);

// A version text read as a number; `dflt` when it is not one.
double VersionNumber(const std::string& version, double dflt);

// Before version 16 the space columns are floating; from 16 on, integers.
pb::Database getUIDatabase(const dd::DbcDatabase& row);
pb::Database getUIDatabase16(const dd::DbcDatabase& row);
pb::Table getUITable(const dd::DbcTable& row);
pb::View getUIView(const dd::DbcTable& row);
pb::Column getUIColumn(const dd::DbcColumn& row);
pb::Column getUIViewColumn(const dd::DbcViewColumn& row);
pb::Index getUIIndex(const dd::DbcIndex& row);

dd::JSONDatabase getJSONDatabase(const pb::Database& d);
dd::JSONTableView getJSONTableView(const pb::Table& t);
dd::JSONColumn getJSONColumn(const pb::Column& c);
dd::JSONColumnDist getJSONColumnDist(const dd::DbcColumnDist& row);
// The index type of the first index row naming the column (exact match).
std::string getIndexType(const std::string& columnName, const std::vector<pb::Index>& indexes);

}  // namespace kv::datadictionary
