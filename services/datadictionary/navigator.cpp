// The navigator's operations over the catalog access object. A failure of a
// catalog query is logged here with its cause; a failure to get the access
// object was logged where it happened.
#include "services/datadictionary/navigator.h"

#include <fmt/format.h>

#include "services/datadictionary/conversions.h"
#include "services/datadictionary/datadictionary.h"
#include "services/logging/logging.h"

namespace kv::datadictionary {

namespace {

// Builds an object with one key that holds the converted items in their original order. The ToJson
// overloads for list responses below go through it.
template <typename T, typename F>
dd::ordered_json ListJson(const char* key, const std::vector<T>& items, F conv) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  dd::ordered_json list = dd::ordered_json::array();
  for (const auto& i : items) list.push_back(conv(i));
  dd::ordered_json j = dd::ordered_json::object();
  j[key] = std::move(list);
  return j;
}

// Gives the conversion of one record type a name that can be passed as an argument; dd::ToJson
// serves several types, so its bare name would not let the compiler deduce F.
template <typename T>
dd::ordered_json RecordJson(const T& r) {
  return dd::ToJson(r);
}

// A new error with exactly this text; the cause is logged with it.
Error Logged(const std::string& text, const Error& cause) {
  log::Errorf("{}: {}", text, cause);
  return Error(text);
}

}  // namespace

dd::ordered_json ToJson(const GetDatabasesResponse& r) { return ListJson("databases", r.databases, RecordJson<dd::JSONDatabase>); }
dd::ordered_json ToJson(const GetTablesResponse& r) { return ListJson("tables", r.tables, RecordJson<dd::JSONTableView>); }
dd::ordered_json ToJson(const GetViewsResponse& r) { return ListJson("views", r.views, RecordJson<dd::JSONTableView>); }
dd::ordered_json ToJson(const GetColumnsResponse& r) { return ListJson("columns", r.columns, RecordJson<dd::JSONColumn>); }
dd::ordered_json ToJson(const GetColumnDistResponse& r) {
  return ListJson("columndists", r.columndists, RecordJson<dd::JSONColumnDist>);
}
// The inner braces form a key and value pair, so a count of 5 gives the object {"rowcount": 5} and
// not an array.
dd::ordered_json ToJson(const GetRowCountResponse& r) { return dd::ordered_json{{"rowcount", r.rowcount}}; }
dd::ordered_json ToJson(const GetShowObjectResponse& r) { return dd::ordered_json{{"ddl", r.ddl}}; }
// The four analysis responses share the key "values"; a reader tells them apart by the request
// made, not by the key.
dd::ordered_json ToJson(const GetValAnalysisValuesResponse& r) {
  return ListJson("values", r.values, RecordJson<dd::ValAnalysisValues>);
}
dd::ordered_json ToJson(const GetFrequencyAnalysisValuesResponse& r) {
  return ListJson("values", r.values, RecordJson<dd::FrequencyAnalysisValues>);
}
dd::ordered_json ToJson(const GetHistogramAnalysisValuesResponse& r) {
  return ListJson("values", r.values, RecordJson<dd::HistogramAnalysisValues>);
}
dd::ordered_json ToJson(const GetStatisticsAnalysisValuesResponse& r) {
  return ListJson("values", r.values, RecordJson<dd::StatisticsAnalysisValues>);
}

// ---- typed records ------------------------------------------------------------

kv::Result<std::vector<pb::Table>> GetTablesDAO(const Context& ctx, const std::string& profile,
                                                const std::string& database, const std::string& table) {
  log::Debugf("Get Tables for profile = '{}', database name = '{}'", profile, database);
  // The error is passed on without a log entry or added text, since it was logged where it arose.
  auto dao = getDataDictionaryDAO(ctx, profile);
  if (!dao.ok()) return dao.error();
  // Kind T also brings in tables stored as kind O, and an empty table name does not narrow the
  // list: the gateway test gets both of its tables that way.
  auto rows = dao->GetTables(ctx, database, "T", table);
  if (!rows.ok()) {
    // Wrapping puts this text in front and keeps the cause behind it, so the log entry and the
    // returned error tell the same story.
    Error e = rows.error().Wrapf("Error getting table(s) for database name = '{}'", database);
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("Number Tables in list = {}", rows->size());
  std::vector<pb::Table> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(getUITable(r));
  return out;
}

kv::Result<std::vector<pb::View>> GetViewsDAO(const Context& ctx, const std::string& profile,
                                              const std::string& database, const std::string& view) {
  log::Debugf("Get Views for profile = '{}', database name = '{}'", profile, database);
  auto dao = getDataDictionaryDAO(ctx, profile);
  if (!dao.ok()) return dao.error();
  // Views come from the same catalog call as tables, with kind V. The rows have the same form, and
  // getUIView turns them into view records.
  auto rows = dao->GetTables(ctx, database, "V", view);
  if (!rows.ok()) {
    Error e = rows.error().Wrapf("Error getting view(s) for database name = '{}'", database);
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("Number Tables in list = {}", rows->size());
  std::vector<pb::View> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(getUIView(r));
  return out;
}

kv::Result<std::vector<pb::Column>> GetColumnsDAO(const Context& ctx, const std::string& profile,
                                                  const std::string& database, const std::string& object,
                                                  const std::string& kind) {
  log::Debugf("Get Columns for profile ='{}', database ='{}', name ='{}', kind='{}'", profile, database, object, kind);
  auto dao = getDataDictionaryDAO(ctx, profile);
  if (!dao.ok()) return dao.error();
  std::vector<pb::Column> out;
  // The comparison is with T alone; any other kind takes the view branch. GetColumns below passes
  // just T or V.
  if (kind == "T") {
    auto rows = dao->GetColumns(ctx, database, object);
    if (!rows.ok()) {
      Error e = rows.error().Wrapf("Error getting columns(s) for table name = '{}'", object);
      log::Errorf("{}", e);
      return e;
    }
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back(getUIColumn(r));
  } else {
    // View columns come from a different query with its own row type and converter, but both
    // branches fill the same list of pb::Column.
    auto rows = dao->GetViewColumns(ctx, database, object);
    if (!rows.ok()) {
      Error e = rows.error().Wrapf("Error getting columns(s) for view name = '{}'", object);
      log::Errorf("{}", e);
      return e;
    }
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back(getUIViewColumn(r));
  }
  log::Debugf("Number columns in list = {}", out.size());
  return out;
}

kv::Result<std::vector<pb::Index>> GetIndexesDAO(const Context& ctx, const std::string& profile,
                                                 const std::string& database, const std::string& table) {
  log::Debugf("Get Indexes for profile ='{}', database ='{}', tableName ='{}'", profile, database, table);
  auto dao = getDataDictionaryDAO(ctx, profile);
  if (!dao.ok()) return dao.error();
  // Fetches the indexes of one object. GetColumns below also calls this with a view's name, so the
  // object need not be a table.
  auto rows = dao->GetIndexes(ctx, database, table);
  if (!rows.ok()) {
    Error e = rows.error().Wrapf("Error getting indexes(s) for table name = '{}'", table);
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("Number indexes in list = {}", rows->size());
  std::vector<pb::Index> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(getUIIndex(r));
  return out;
}

// ---- responses ----------------------------------------------------------------

kv::Result<GetDatabasesResponse> GetDatabases(const std::string& profile) {
  auto dbs = GetDatabasesDAO(Context::Background(), profile, "");
  // The cause is formatted into the text, not wrapped, so the caller gets a single flat message.
  // The other list operations below do the same.
  if (!dbs.ok()) return Error(fmt::format("Unable to get Databases List, ERROR = '{}'", dbs.error()));
  GetDatabasesResponse r;
  for (const auto& d : *dbs) r.databases.push_back(getJSONDatabase(d));
  log::Debugf("REST: number of Databases = {}", r.databases.size());
  return r;
}

kv::Result<GetTablesResponse> GetTables(const std::string& profile, const std::string& database,
                                        const std::string& table) {
  // Rows pass through two conversions: GetTablesDAO makes typed records of them, and the loop
  // below turns those into the JSON form.
  auto tables = GetTablesDAO(Context::Background(), profile, database, table);
  // Nothing is logged here, because GetTablesDAO has already logged a failed query.
  if (!tables.ok()) return Error(fmt::format("Unable to get Tables List, ERROR = '{}'", tables.error()));
  GetTablesResponse r;
  for (const auto& t : *tables) r.tables.push_back(getJSONTableView(t));
  log::Debugf("REST: number of Tables = {}", r.tables.size());
  return r;
}

kv::Result<GetViewsResponse> GetViews(const std::string& profile, const std::string& database,
                                      const std::string& view) {
  // An empty view name is handed on as it is, so the choice between one view and a whole list is
  // left to the query.
  auto views = GetViewsDAO(Context::Background(), profile, database, view);
  if (!views.ok()) return Error(fmt::format("Unable to get Views List, ERROR = '{}'", views.error()));
  GetViewsResponse r;
  for (const auto& v : *views) r.views.push_back(getJSONTableView(v));
  log::Debugf("REST: number of Tables = {}", r.views.size());
  return r;
}

kv::Result<GetColumnsResponse> GetColumns(const std::string& profile, const std::string& database,
                                          const std::string& table, const std::string& view) {
  // A view name takes precedence. With table orders and view recent the object is recent with kind
  // V; with an empty view it is orders with kind T.
  const std::string object = view.empty() ? table : view;
  const std::string kind = view.empty() ? "T" : "V";
  Context bg = Context::Background();
  // Indexes are read before the columns, for views as well. If this fails the call ends, so a
  // column list is never returned without its index information.
  auto indexes = GetIndexesDAO(bg, profile, database, object);
  if (!indexes.ok())
    return Error(fmt::format("Unable to get Column Index List for object '{}.{}',\n ERROR = '{}'", database, object,
                             indexes.error()));
  log::Debugf("REST: number of column indexes = {}", indexes->size());
  auto columns = GetColumnsDAO(bg, profile, database, object, kind);
  if (!columns.ok())
    return Error(fmt::format("Unable to get Column List for object '{}.{}',\n ERROR = '{}'", database, object,
                             columns.error()));
  GetColumnsResponse r;
  for (const auto& c : *columns) {
    dd::JSONColumn j = getJSONColumn(c);
    // The catalog's column records do not supply this field here; it is worked out by looking the
    // column's name up in the full index list, which is why that list is loaded once before the
    // loop.
    j.IndexType = getIndexType(c.Name, *indexes);
    r.columns.push_back(std::move(j));
  }
  log::Debugf("REST: number of columns = {}", r.columns.size());
  return r;
}

kv::Result<GetRowCountResponse> GetRowCount(const std::string& profile, const std::string& database,
                                            const std::string& object) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  // The text names the objects asked for, which the access object's own error need not know. It is
  // not logged again here.
  if (!dao.ok())
    return Error(fmt::format(
        "Error getting Data Dictionary DAO for rowcount for database name = '{}', objectname = '{}', error = '{}'",
        database, object, dao.error()));
  auto row = dao->GetRowCount(bg, database, object);
  if (!row.ok())
    return Logged(fmt::format("Error getting rowcount for database name = '{}', objectname = '{}', error = '{}'",
                              database, object, row.error()),
                  row.error());
  log::Debugf("RowCount = {}", row->String());
  // The query yields one row rather than a list, and its count is turned into an integer for the
  // response.
  return GetRowCountResponse{IntegerValue(row->RowCount)};
}

kv::Result<GetColumnDistResponse> GetColumnDist(const std::string& profile, const std::string& database,
                                                const std::string& table, const std::string& column) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok())
    return Error(fmt::format(
        "Error getting Data Dictionary DAO for database name = '{}', tablename = '{}', columnName = '{}', error = '{}'",
        database, table, column, dao.error()));
  // One distribution query covers a single column; its rows are converted one by one and keep the
  // order in which the query returned them.
  auto rows = dao->GetColumnDistribution(bg, database, table, column);
  if (!rows.ok())
    return Logged(fmt::format("Error getting column distribution for database name = '{}', tablename = '{}', "
                              "columnName = '{}', error = '{}'",
                              database, table, column, rows.error()),
                  rows.error());
  GetColumnDistResponse r;
  for (const auto& d : *rows) r.columndists.push_back(getJSONColumnDist(d));
  log::Debugf("Number column dst = {}", r.columndists.size());
  return r;
}

kv::Result<GetShowObjectResponse> GetShowObject(const std::string& profile, const std::string& database,
                                                const std::string& object, const std::string& objectType) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok())
    return Error(fmt::format("Error getting Data Dictionary DAO for show for objectname = '{}', error = '{}'", object,
                             dao.error()));
  // Without a database the object's name stands alone; otherwise both parts are joined. Quoting is
  // done here, so ShowDDL receives a finished name, and the messages below show it in that form.
  const std::string name = database.empty() ? dd::QuoteName(object) : dd::QualifiedName(database, object);
  auto rows = dao->ShowDDL(bg, objectType, name);
  // This text leaves the cause out, unlike the other operations, so the reason for the failure is
  // found in the log and not in the returned error.
  if (!rows.ok()) return Logged(fmt::format("Error getting SHOW DDL for object name = '{}'", name), rows.error());
  // A query can succeed and still return no rows. This check has to come before front(), which is
  // undefined on an empty vector.
  if (rows->empty()) return Error(fmt::format("SHOW for object name = '{}' returned no DDL", name));
  // The response is taken from the first row; further rows are not looked at.
  GetShowObjectResponse r{TextValue(rows->front().Ddl)};
  log::Debugf("Show DDL = {}", r.ddl);
  return r;
}

kv::Result<dbaccess::MappedQueryResult> SampleData(const std::string& profile, const std::string& database,
                                                   const std::string& table, int sampleSize) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok())
    return Error(fmt::format("Error getting Data Dictionary DAO for database name = '{}', tablename = '{}', error = '{}'",
                             database, table, dao.error()));
  // The sample size is passed on as given, so any limit on it has to come from the caller or the
  // query.
  auto sample = dao->GetSampleData(bg, database, table, sampleSize);
  if (!sample.ok())
    return Logged(fmt::format("Error getting sample data for database name = '{}', tablename = '{}', error = '{}'",
                              database, table, sample.error()),
                  sample.error());
  log::Debugf("Number sample data = {}", sample->rows.size());
  // The query's own result is returned as it stands, columns and rows together, since the columns
  // depend on the table and no fixed record type would fit.
  return sample;
}

namespace {

// Shared by the four analysis operations for a failure to get the access object. fnLead is the
// blank space between the comma after zeb and fn: one blank gives "zeb = 'a', fn = 'b'", two
// blanks widen that gap.
std::string DaoFailure(const char* fnLead, const std::string& zeb, const std::string& fn, const std::string& database,
                       const std::string& table, const std::string& columns, const Error& cause) {
  return fmt::format(
      "Error getting Data Dictionary DAO for zeb = '{}',{}fn = '{}', database name = '{}', tablename = '{}', "
      "columnName = '{}', error = '{}'",
      zeb, fnLead, fn, database, table, columns, cause);
}

}  // namespace

kv::Result<GetValAnalysisValuesResponse> GetValAnalysisValues(const std::string& profile, const std::string& zeb,
                                                              const std::string& fn, const std::string& database,
                                                              const std::string& table,
                                                              const std::string& columns) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok()) return Error(DaoFailure(" ", zeb, fn, database, table, columns, dao.error()));
  // fn is not part of the query; it serves the error texts alone. The same holds for the three
  // operations below.
  auto rows = dao->GetValAnalysisValues(bg, zeb, database, table, columns);
  if (!rows.ok())
    return Logged(fmt::format("Error getting values for zeb = '{}', fn = '{}', database name = '{}', tablename = '{}', "
                              "columnName = '{}', error = '{}'",
                              zeb, fn, database, table, columns, rows.error()),
                  rows.error());
  // The rows already have the response's record type, so they are moved in without a conversion.
  // rows is a local that is not used afterwards.
  return GetValAnalysisValuesResponse{std::move(*rows)};
}

kv::Result<GetFrequencyAnalysisValuesResponse> GetFrequencyAnalysisValues(
    const std::string& profile, const std::string& zeb, const std::string& fn, const std::string& database,
    const std::string& table, const std::string& columns) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok()) return Error(DaoFailure(" ", zeb, fn, database, table, columns, dao.error()));
  // Follows the same steps as the value analysis; what differs is the query, its record type and
  // the wording of the failure.
  auto rows = dao->GetFrequencyAnalysisValues(bg, zeb, database, table, columns);
  if (!rows.ok())
    return Logged(fmt::format("Error getting frequency values for zeb = '{}', fn = '{}', database name = '{}', "
                              "tablename = '{}', columnName = '{}', error = '{}'",
                              zeb, fn, database, table, columns, rows.error()),
                  rows.error());
  return GetFrequencyAnalysisValuesResponse{std::move(*rows)};
}

kv::Result<GetHistogramAnalysisValuesResponse> GetHistogramAnalysisValues(
    const std::string& profile, const std::string& zeb, const std::string& fn, const std::string& database,
    const std::string& table, const std::string& columns, const std::string& bins) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok()) return Error(DaoFailure(" ", zeb, fn, database, table, columns, dao.error()));
  // bins travels as text and is not parsed or checked here, so a bad value shows up, if at all, as
  // a failure of this query.
  auto rows = dao->GetHistogramAnalysisValues(bg, zeb, database, table, columns, bins);
  if (!rows.ok())
    return Logged(fmt::format("Error getting histogram values for fn = '{}', database name = '{}', tablename = '{}', "
                              "columnName = '{}', error = '{}'",
                              fn, database, table, columns, rows.error()),
                  rows.error());
  return GetHistogramAnalysisValuesResponse{std::move(*rows)};
}

kv::Result<GetStatisticsAnalysisValuesResponse> GetStatisticsAnalysisValues(
    const std::string& profile, const std::string& zeb, const std::string& fn, const std::string& database,
    const std::string& table, const std::string& columns) {
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profile);
  if (!dao.ok()) return Error(DaoFailure("  ", zeb, fn, database, table, columns, dao.error()));
  // Several columns can be named in the one columns string; it is handed on whole and not split
  // here.
  auto rows = dao->GetStatisticsAnalysisValues(bg, zeb, database, table, columns);
  if (!rows.ok())
    return Logged(fmt::format("Error getting statistics values for zeb = '{}', fn = '{}', database name = '{}', "
                              "tablename = '{}', columnName = '{}', error = '{}'",
                              zeb, fn, database, table, columns, rows.error()),
                  rows.error());
  // An empty result is not an error here: the response then holds an empty list, which ToJson
  // writes as an empty array.
  return GetStatisticsAnalysisValuesResponse{std::move(*rows)};
}

}  // namespace kv::datadictionary
