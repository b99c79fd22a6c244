// The navigator's catalog operations for one connected profile: each gets
// the profile's catalog access object, runs one catalog operation, reads
// the rows into typed records and those into JSON records, wrapped in a
// response whose single key names the list. Nothing is cached here.
//
// The first four take the caller's context and return typed records; the
// others run without deadline and return responses, whose failures are
// new errors with the texts the front end shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/protobuffers/datadictionary/datadictionary.h"
#include "services/dao/datadictionary/datadictionary_dao.h"
#include "services/dao/datadictionary/json_records.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::datadictionary {

namespace pb = kv::protobuffers::datadictionary;
namespace dd = kv::dao::datadictionary;

struct GetDatabasesResponse {
  std::vector<dd::JSONDatabase> databases;
};
struct GetTablesResponse {
  std::vector<dd::JSONTableView> tables;
};
struct GetViewsResponse {
  std::vector<dd::JSONTableView> views;
};
struct GetColumnsResponse {
  std::vector<dd::JSONColumn> columns;
};
struct GetColumnDistResponse {
  std::vector<dd::JSONColumnDist> columndists;
};
struct GetRowCountResponse {
  int64_t rowcount = 0;
};
struct GetShowObjectResponse {
  std::string ddl;
};
struct GetValAnalysisValuesResponse {
  std::vector<dd::ValAnalysisValues> values;
};
struct GetFrequencyAnalysisValuesResponse {
  std::vector<dd::FrequencyAnalysisValues> values;
};
struct GetHistogramAnalysisValuesResponse {
  std::vector<dd::HistogramAnalysisValues> values;
};
struct GetStatisticsAnalysisValuesResponse {
  std::vector<dd::StatisticsAnalysisValues> values;
};

// {"<key>": [...]} with the list's records in order; an empty list is [].
dd::ordered_json ToJson(const GetDatabasesResponse& r);
dd::ordered_json ToJson(const GetTablesResponse& r);
dd::ordered_json ToJson(const GetViewsResponse& r);
dd::ordered_json ToJson(const GetColumnsResponse& r);
dd::ordered_json ToJson(const GetColumnDistResponse& r);
dd::ordered_json ToJson(const GetRowCountResponse& r);
dd::ordered_json ToJson(const GetShowObjectResponse& r);
dd::ordered_json ToJson(const GetValAnalysisValuesResponse& r);
dd::ordered_json ToJson(const GetFrequencyAnalysisValuesResponse& r);
dd::ordered_json ToJson(const GetHistogramAnalysisValuesResponse& r);
dd::ordered_json ToJson(const GetStatisticsAnalysisValuesResponse& r);

// Typed records. A missing metadata connection comes back unchanged.
kv::Result<std::vector<pb::Table>> GetTablesDAO(const Context& ctx, const std::string& profile,
                                                const std::string& database, const std::string& table);
kv::Result<std::vector<pb::View>> GetViewsDAO(const Context& ctx, const std::string& profile,
                                              const std::string& database, const std::string& view);
// kind "T": a table's columns from the columns view; any other kind: a
// view's columns from its prepared statement.
kv::Result<std::vector<pb::Column>> GetColumnsDAO(const Context& ctx, const std::string& profile,
                                                  const std::string& database, const std::string& object,
                                                  const std::string& kind);
kv::Result<std::vector<pb::Index>> GetIndexesDAO(const Context& ctx, const std::string& profile,
                                                 const std::string& database, const std::string& table);

// Responses.
kv::Result<GetDatabasesResponse> GetDatabases(const std::string& profile);
kv::Result<GetTablesResponse> GetTables(const std::string& profile, const std::string& database,
                                        const std::string& table);
kv::Result<GetViewsResponse> GetViews(const std::string& profile, const std::string& database,
                                      const std::string& view);
// With a view name, the view's columns; otherwise the table's, each with
// the type of the first index it belongs to.
kv::Result<GetColumnsResponse> GetColumns(const std::string& profile, const std::string& database,
                                          const std::string& table, const std::string& view);
kv::Result<GetRowCountResponse> GetRowCount(const std::string& profile, const std::string& database,
                                            const std::string& object);
kv::Result<GetColumnDistResponse> GetColumnDist(const std::string& profile, const std::string& database,
                                                const std::string& table, const std::string& column);
// database may be empty: the object name then stands alone.
kv::Result<GetShowObjectResponse> GetShowObject(const std::string& profile, const std::string& database,
                                                const std::string& object, const std::string& objectType);
kv::Result<dbaccess::MappedQueryResult> SampleData(const std::string& profile, const std::string& database,
                                                   const std::string& table, int sampleSize);

// The analytic library's analyses; fn names the analysis in error texts only.
kv::Result<GetValAnalysisValuesResponse> GetValAnalysisValues(const std::string& profile, const std::string& zeb,
                                                              const std::string& fn, const std::string& database,
                                                              const std::string& table,
                                                              const std::string& columns);
kv::Result<GetFrequencyAnalysisValuesResponse> GetFrequencyAnalysisValues(
    const std::string& profile, const std::string& zeb, const std::string& fn, const std::string& database,
    const std::string& table, const std::string& columns);
kv::Result<GetHistogramAnalysisValuesResponse> GetHistogramAnalysisValues(
    const std::string& profile, const std::string& zeb, const std::string& fn, const std::string& database,
    const std::string& table, const std::string& columns, const std::string& bins);
kv::Result<GetStatisticsAnalysisValuesResponse> GetStatisticsAnalysisValues(
    const std::string& profile, const std::string& zeb, const std::string& fn, const std::string& database,
    const std::string& table, const std::string& columns);

}  // namespace kv::datadictionary
