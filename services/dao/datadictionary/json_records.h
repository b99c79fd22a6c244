// The navigator's JSON records: what the front end receives for databases,
// tables and views, columns and column distributions. Every key is always
// written, in the order declared here; texts as JSON strings, numbers as
// JSON numbers. The analysis rows go out under their own keys with the
// values the database returned (NULL as null).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "services/dao/datadictionary/datadictionary_dao.h"

namespace kv::dao::datadictionary {

using ordered_json = nlohmann::ordered_json;

struct JSONDatabase {
  std::string Name, Type, PermSpace, SpoolSpace, TempSpace;
  int64_t AccessCount = 0;
  std::string LastAccess, AccountName, Fallback, JournalFlag, OwnerName, CreatorName, CommentString;
};

struct JSONTableView {
  std::string Name, Type, RawTableKind, CreatorName;
  int64_t AccessCount = 0;
  std::string LastAccess;
  int64_t Version = 0;
  std::string Fallback, Queue, CommentString, Sql, Commit, Check, Journal;
};

struct JSONColumn {
  std::string Name, Format, Title, ColumnType, UdtName;
  int64_t Length = 0;
  std::string DefaultValue, Nullable, Comment;
  int64_t TotalDigits = 0;
  std::string CharType, SPParameterType;
  int64_t FractionalDigits = 0;
  int64_t ColumnId = 0;
  std::string UpperCase, Compressible, Creator;
  int64_t AccessCount = 0;
  std::string LastAccess, CompressValueList, IndexType;
};

struct JSONColumnDist {
  int64_t Hashamp = 0;
  int64_t Count = 0;  // key "Count(*)"
};

ordered_json ToJson(const JSONDatabase& r);
ordered_json ToJson(const JSONTableView& r);
ordered_json ToJson(const JSONColumn& r);
ordered_json ToJson(const JSONColumnDist& r);
ordered_json ToJson(const ValAnalysisValues& r);
ordered_json ToJson(const FrequencyAnalysisValues& r);
ordered_json ToJson(const HistogramAnalysisValues& r);
ordered_json ToJson(const StatisticsAnalysisValues& r);

// A catalog value as JSON: NULL as null, numbers as numbers, texts as
// strings, bytes as lower-case hexadecimal text.
ordered_json ValueJson(const CatalogValue& v);

}  // namespace kv::dao::datadictionary
