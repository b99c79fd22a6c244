/*
 * Stores the history of executed SQL statements and reads it back by id, id range, page or filter.
 * Writes funnel through Exec, which resolves a catalogue key to SQL and runs it; reads resolve
 * their own SQL and pass it to Query, which maps rows through the shared column table. Only the
 * filtered read builds its SQL text at run time, by extending a catalogue base statement.
 * Arguments are bound by position throughout, so their order must match the placeholders.
 */
#include "services/dao/sqlhistory/sqlhistory_dao.h"

#include <fmt/format.h>

#include "services/dao/config/sql_catalogue.h"
#include "services/dao/factory/factory.h"
#include "services/logging/logging.h"

namespace kv::dao::sqlhistory {

namespace {
const bool kRegistered = factory::Register(kDAOName, GetDAO);

kv::Result<std::string> Statement(const char* key) { return config::GetSQL(key, "sqlite", ""); }

template <typename M>
sql::Field<HistoryItem> Col(std::string column, M HistoryItem::*member) {
  return sql::Field<HistoryItem>{std::move(column), [member](HistoryItem& h, const sql::Value& v) -> Error {
                                   if (sql::IsNull(v)) {
                                     // NULL becomes the member type's zero value, such as 0 for an
                                     // integer or "" for text, so it cannot be told from a stored
                                     // zero or empty string afterwards.
                                     h.*member = M{};
                                     return {};
                                   }
                                   return sql::Convert(v, h.*member);
                                 }};
}

// An absent optional is bound as a default-constructed Value rather than as empty text, which
// keeps "no result set" distinct from an empty id.
sql::Value Opt(const std::optional<std::string>& s) { return s ? sql::Value(*s) : sql::Value(); }
}  // namespace

std::string HistoryItem::String() const {
  return fmt::format(
      "ID={}, DateTime='{}', Source='{}', Destination='{}', RowCount='{}', Result='{}', SQLStatement='{}', "
      "LanguageType='{}', UserID='{}', DbmsTime='{}', FetchTime='{}', ElapsedTime='{}', ResultSetID='{}'",
      ID, DateTime, Source, Destination, RowCount, Result, SQLStatement, LanguageType, UserID, DbmsTime, FetchTime,
      ElapsedTime, ResultSetID.value_or(""));
}

std::string HistoryFilter::String() const {
  return fmt::format("HistoryID={}, Connection='{}', Command='{}', Status='{}', Limit={}, Offset={}, OrderBy='{}', IsAsc={}",
                     HistoryID, Connection, Command, Status, Limit, Offset, OrderBy, IsAsc);
}

const sql::RecordType<HistoryItem>& HistoryItemColumns() {
  // Most columns use the local Col above, with its NULL rule. resultSetId goes through sql::Col
  // instead, because its member is an optional.
  static const sql::RecordType<HistoryItem> t = {
      Col("id", &HistoryItem::ID),
      Col("dateTime", &HistoryItem::DateTime),
      Col("source", &HistoryItem::Source),
      Col("destination", &HistoryItem::Destination),
      Col("rowCount", &HistoryItem::RowCount),
      Col("result", &HistoryItem::Result),
      Col("sqlStatement", &HistoryItem::SQLStatement),
      Col("languageType", &HistoryItem::LanguageType),
      Col("userId", &HistoryItem::UserID),
      Col("elapsedTime", &HistoryItem::ElapsedTime),
      Col("dbmsTime", &HistoryItem::DbmsTime),
      Col("fetchTime", &HistoryItem::FetchTime),
      sql::Col("resultSetId", &HistoryItem::ResultSetID),
  };
  return t;
}

// Each condition adds one placeholder and one argument together, which keeps the two in the same
// order. With Connection "prod", Status "Succ", Offset -1, Limit 50 and IsAsc false, the base
// gains " WHERE 1=1 AND source LIKE ? AND result LIKE ? ORDER BY id DESC limit ?" and the
// arguments are "%prod%", "Succ%" and 50.
std::pair<std::string, sql::Args> buildFilterQuery(const std::string& base, const HistoryFilter& f) {
  // The always-true condition lets every later one start with AND, whichever comes first. The base
  // statement must therefore not bring its own WHERE clause.
  std::string q = base + " WHERE 1=1";
  sql::Args args;
  if (!f.Connection.empty()) {
    // The query so far is passed as an argument, not as the format string, so braces in it are
    // left alone.
    q = fmt::format("{} AND {} LIKE ?", q, "source");
    args.emplace_back("%" + f.Connection + "%");
  }
  if (!f.Command.empty()) {
    q = fmt::format("{} AND {} LIKE ?", q, "sqlStatement");
    args.emplace_back("%" + f.Command + "%");
  }
  if (!f.Status.empty()) {
    q = fmt::format("{} AND {} LIKE ?", q, "result");
    // Status matches as a prefix, unlike the two filters above, which match anywhere in the text.
    args.emplace_back(f.Status + "%");
  }
  // Offset is a lowest id, not a number of rows to skip. Only -1 turns it off; 0 still adds the
  // condition.
  if (f.Offset != -1) {
    q = fmt::format("{} AND id >= ?", q);
    args.emplace_back(f.Offset);
  }
  q = fmt::format("{} ORDER BY id {} limit ?", q, f.IsAsc ? "ASC" : "DESC");
  // Limit has no "off" value here: it is bound even when 0, which asks for no rows. It must come
  // last, after the arguments of the conditions.
  args.emplace_back(f.Limit);
  // Logs the number of arguments, not their values.
  log::Debugf("Read history query: {} args : {}", q, args.size());
  return {q, args};
}

std::any GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) {
  (void)kRegistered;
  return DAO(std::move(conn));
}

// A failed catalogue lookup returns before the connection is used, so nothing has been written in
// that case.
kv::Result<dbaccess::ActivityCountResult> DAO::Exec(const Context& ctx, const char* key, const sql::Args& args) {
  auto sql = Statement(key);
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql, args);
}

kv::Result<std::vector<HistoryItem>> DAO::Query(const Context& ctx, const std::string& sql, const sql::Args& args) {
  return dbaccess::RunStructuredQuery(*conn_, ctx, sql, HistoryItemColumns(), args);
}

kv::Result<dbaccess::ActivityCountResult> DAO::Create(const Context& ctx, const HistoryItem& h) {
  // Neither the id nor ResultSetID is bound on insert; UpdateAll is the method here that writes
  // ResultSetID.
  return Exec(ctx, "SQLHistory.insert",
              {h.DateTime, h.Source, h.Destination, h.RowCount, h.Result, h.SQLStatement, h.LanguageType, h.UserID,
               h.ElapsedTime, h.DbmsTime, h.FetchTime});
}

kv::Result<HistoryItem> DAO::ReadByID(const Context& ctx, int64_t id) {
  auto sql = Statement("SQLHistory.selectById");
  if (!sql.ok()) return sql.error();
  auto rows = Query(ctx, *sql, {id});
  if (!rows.ok()) return rows.error();
  if (rows->size() != 1) return Error::Format("No history item found with ID = '{}'", id);
  return std::move(rows->front());
}

kv::Result<std::vector<HistoryItem>> DAO::ReadFromID(const Context& ctx, int64_t lowest, int64_t limit) {
  auto sql = Statement("SQLHistory.selectFromId");
  if (!sql.ok()) return sql.error();
  auto rows = Query(ctx, *sql, {lowest, limit});
  if (!rows.ok()) return rows.error();
  // An empty result is an error here, whereas ReadRange, ReadWithFilter and ReadAll return an
  // empty vector.
  if (rows->empty()) return Error::Format("No history item found with ID >= '{}'", lowest);
  return rows;
}

kv::Result<std::vector<HistoryItem>> DAO::ReadRange(const Context& ctx, int64_t first, int64_t last) {
  auto sql = Statement("SQLHistory.selectRange");
  if (!sql.ok()) return sql.error();
  return Query(ctx, *sql, {first, last});
}

kv::Result<std::vector<HistoryItem>> DAO::ReadWithFilter(const Context& ctx, const HistoryFilter& f) {
  auto base = Statement("SQLHistory.selectBase");
  if (!base.ok()) return base.error();
  auto [q, args] = buildFilterQuery(*base, f);
  return Query(ctx, q, args);
}

kv::Result<std::vector<HistoryItem>> DAO::ReadAll(const Context& ctx, int32_t limit, int64_t skip) {
  auto sql = Statement("SQLHistory.selectAll");
  if (!sql.ok()) return sql.error();
  // The limit is widened so that both arguments are bound as 64-bit integers, limit first and skip
  // second.
  return Query(ctx, *sql, {static_cast<int64_t>(limit), skip});
}

kv::Result<dbaccess::ActivityCountResult> DAO::UpdateAll(const Context& ctx, const HistoryItem& h) {
  // The first eleven values follow the order used by Create; ResultSetID comes next, and the ID
  // that selects the row is last.
  return Exec(ctx, "SQLHistory.updateAll",
              {h.DateTime, h.Source, h.Destination, h.RowCount, h.Result, h.SQLStatement, h.LanguageType, h.UserID,
               h.ElapsedTime, h.DbmsTime, h.FetchTime, Opt(h.ResultSetID), h.ID});
}

kv::Result<dbaccess::ActivityCountResult> DAO::UpdateRowCount(const Context& ctx, int64_t id, int64_t v) {
  // The value comes before the id, the reverse of the parameter order. Both are int64_t, so a swap
  // would compile and write to the wrong row; the same holds for the three time updates below.
  return Exec(ctx, "SQLHistory.updateRowCount", {v, id});
}
kv::Result<dbaccess::ActivityCountResult> DAO::UpdateFetchTime(const Context& ctx, int64_t id, int64_t v) {
  return Exec(ctx, "SQLHistory.updateFetchTime", {v, id});
}
kv::Result<dbaccess::ActivityCountResult> DAO::UpdateResult(const Context& ctx, int64_t id, const std::string& v) {
  return Exec(ctx, "SQLHistory.updateResult", {v, id});
}
kv::Result<dbaccess::ActivityCountResult> DAO::UpdateDbmsTime(const Context& ctx, int64_t id, int64_t v) {
  return Exec(ctx, "SQLHistory.updateDbmsTime", {v, id});
}
kv::Result<dbaccess::ActivityCountResult> DAO::UpdateElapsedTime(const Context& ctx, int64_t id, int64_t v) {
  return Exec(ctx, "SQLHistory.updateElapsedTime", {v, id});
}
kv::Result<dbaccess::ActivityCountResult> DAO::Delete(const Context& ctx, int64_t id) {
  return Exec(ctx, "SQLHistory.delete", {id});
}
kv::Result<dbaccess::ActivityCountResult> DAO::DeleteRange(const Context& ctx, int64_t first, int64_t last) {
  // The bounds are bound in the same order as in ReadRange, first and then last.
  return Exec(ctx, "SQLHistory.deleteRange", {first, last});
}
kv::Result<dbaccess::ActivityCountResult> DAO::DeleteAll(const Context& ctx) {
  return Exec(ctx, "SQLHistory.deleteAll", {});
}

}  // namespace kv::dao::sqlhistory
