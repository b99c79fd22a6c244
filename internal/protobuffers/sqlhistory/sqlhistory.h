// The SQL history records as callers see them: one entry of a cell run or
// a data load, and its (never filled) parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::protobuffers::sqlhistory {

struct HistoryItemParameter {
  int64_t HistoryId = 0;
  int32_t ParameterNumber = 0;
  std::string ParameterName;
  std::string SqlDataType;
  std::string InOutType;
  std::string Value;
  std::string OutValue;
};

struct HistoryItem {
  int64_t Id = -1;
  std::string Datetime;
  std::string Source;
  std::string Destination;
  int64_t RowCount = 0;
  std::string Result;
  std::string SqlStatement;
  std::string LanguageType;
  std::string UserId;
  int64_t DbmsTime = 0;
  int64_t FetchTime = 0;
  int64_t ElapsedTime = 0;
  std::string ResultSetId;
  std::vector<HistoryItemParameter> Parameters;
};

// JSON under the declared names; empty and zero members are left out.
void to_json(nlohmann::json& j, const HistoryItemParameter& p);
void to_json(nlohmann::json& j, const HistoryItem& h);

}  // namespace kv::protobuffers::sqlhistory
