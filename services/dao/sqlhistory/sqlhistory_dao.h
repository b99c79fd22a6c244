// The SQL history DAO: rows of the store's `historyItem` table. Every
// value, filter texts included, is bound as a parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/dao/factory/factory.h"
#include "services/dbaccess/dbaccess.h"

namespace kv::dao::sqlhistory {

// One row of the history. Number fields start at 0 and texts start empty, so an unfilled one looks
// the same as a stored 0 or "". ResultSetID is the one field that can say "absent" apart from
// empty text.
struct HistoryItem {
  int64_t ID = 0;
  std::string DateTime;
  std::string Source;
  std::string Destination;
  int64_t RowCount = 0;
  std::string Result;
  std::string SQLStatement;
  std::string LanguageType;
  std::string UserID;
  int64_t ElapsedTime = 0;
  int64_t DbmsTime = 0;
  int64_t FetchTime = 0;
  std::optional<std::string> ResultSetID;
  std::string String() const;
};
const sql::RecordType<HistoryItem>& HistoryItemColumns();

// What a caller may narrow, page and sort by. HistoryID and Limit start at 0, so an explicit 0
// cannot be told from an unset field. Offset starts at -1 instead, which leaves 0 usable as a real
// offset.
struct HistoryFilter {
  int64_t HistoryID = 0;
  std::string Connection;
  std::string Command;
  std::string Status;
  int64_t Limit = 0;
  int64_t Offset = -1;
  // With IsAsc left false, the defaults ask for id in descending order.
  std::string OrderBy = "id";
  bool IsAsc = false;
  std::string String() const;
};

// The filtered statement and its bound values.
std::pair<std::string, sql::Args> buildFilterQuery(const std::string& base, const HistoryFilter& f);

// Holds nothing but the shared connection, so copies of a DAO work on the same one. Failures come
// back inside kv::Result, which callers must test before using the value.
class DAO {
 public:
  explicit DAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) : conn_(std::move(conn)) {}

  kv::Result<dbaccess::ActivityCountResult> Create(const Context& ctx, const HistoryItem& h);
  // The result is an item or an error; its type has no third state for a missing row.
  kv::Result<HistoryItem> ReadByID(const Context& ctx, int64_t id);
  kv::Result<std::vector<HistoryItem>> ReadFromID(const Context& ctx, int64_t lowest, int64_t limit);
  kv::Result<std::vector<HistoryItem>> ReadRange(const Context& ctx, int64_t first, int64_t last);
  kv::Result<std::vector<HistoryItem>> ReadWithFilter(const Context& ctx, const HistoryFilter& f);
  // The limit is 32 bits here but 64 in ReadFromID and HistoryFilter, so a wider value passed as
  // it is would be narrowed.
  kv::Result<std::vector<HistoryItem>> ReadAll(const Context& ctx, int32_t limit, int64_t skip);
  kv::Result<dbaccess::ActivityCountResult> UpdateAll(const Context& ctx, const HistoryItem& h);
  kv::Result<dbaccess::ActivityCountResult> UpdateRowCount(const Context& ctx, int64_t id, int64_t v);
  kv::Result<dbaccess::ActivityCountResult> UpdateFetchTime(const Context& ctx, int64_t id, int64_t v);
  kv::Result<dbaccess::ActivityCountResult> UpdateResult(const Context& ctx, int64_t id, const std::string& v);
  kv::Result<dbaccess::ActivityCountResult> UpdateDbmsTime(const Context& ctx, int64_t id, int64_t v);
  kv::Result<dbaccess::ActivityCountResult> UpdateElapsedTime(const Context& ctx, int64_t id, int64_t v);
  kv::Result<dbaccess::ActivityCountResult> Delete(const Context& ctx, int64_t id);
  kv::Result<dbaccess::ActivityCountResult> DeleteRange(const Context& ctx, int64_t first, int64_t last);
  kv::Result<dbaccess::ActivityCountResult> DeleteAll(const Context& ctx);

 private:
  kv::Result<dbaccess::ActivityCountResult> Exec(const Context& ctx, const char* key, const sql::Args& args);
  kv::Result<std::vector<HistoryItem>> Query(const Context& ctx, const std::string& sql, const sql::Args& args);
  // Shared ownership: the connection object lives at least as long as a DAO that holds it.
  std::shared_ptr<dbaccess::StructuredSQLConnection> conn_;
};

// The return type is erased, so a caller must std::any_cast to exactly the type stored. Another
// type throws std::bad_any_cast, or gives null in the pointer form of the cast.
std::any GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn);
// The factory gives this DAO the store connection kept for the history.
inline constexpr const char* kDAOName = factory::kHistoryDAO;

}  // namespace kv::dao::sqlhistory
