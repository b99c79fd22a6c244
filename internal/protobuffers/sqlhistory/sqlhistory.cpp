/*
 * Writes history items and their parameters as JSON objects, with two helpers that skip empty
 * texts and zero numbers, so a reader must take a missing key as the empty value.
 */
#include "internal/protobuffers/sqlhistory/sqlhistory.h"

namespace kv::protobuffers::sqlhistory {

namespace {
void Text(nlohmann::json& j, const char* k, const std::string& v) {
  if (!v.empty()) j[k] = v;
}
void Num(nlohmann::json& j, const char* k, int64_t v) {
  if (v != 0) j[k] = v;
}
}  // namespace

void to_json(nlohmann::json& j, const HistoryItemParameter& p) {
  // Starting from an object makes a parameter with nothing set come out as {} and not null.
  j = nlohmann::json::object();
  Num(j, "historyId", p.HistoryId);
  Num(j, "parameterNumber", p.ParameterNumber);
  Text(j, "parameterName", p.ParameterName);
  Text(j, "sqlDataType", p.SqlDataType);
  Text(j, "inOutType", p.InOutType);
  Text(j, "value", p.Value);
  Text(j, "outValue", p.OutValue);
}

void to_json(nlohmann::json& j, const HistoryItem& h) {
  j = nlohmann::json::object();
  // A fresh item has Id -1, which is written; an Id of 0 would be left out.
  Num(j, "id", h.Id);
  Text(j, "datetime", h.Datetime);
  Text(j, "source", h.Source);
  Text(j, "destination", h.Destination);
  Num(j, "rowCount", h.RowCount);
  Text(j, "result", h.Result);
  Text(j, "sqlStatement", h.SqlStatement);
  Text(j, "languageType", h.LanguageType);
  Text(j, "userId", h.UserId);
  Num(j, "dbmsTime", h.DbmsTime);
  Num(j, "fetchTime", h.FetchTime);
  Num(j, "elapsedTime", h.ElapsedTime);
  Text(j, "resultSetId", h.ResultSetId);
  if (!h.Parameters.empty()) j["parameters"] = h.Parameters;
}

}  // namespace kv::protobuffers::sqlhistory
