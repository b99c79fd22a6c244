/*
 * Stores, reads and deletes entries of the SQL history through a DAO obtained anew for each call.
 * Entries are converted between the service's type and the database's type at this border, and
 * passwords in the SQL text are masked on the way in. An entry may name a result-set folder, and
 * deleting the entry removes that folder first and the row second. Before a folder is removed, its
 * path is checked to lie directly under the configured results root.
 */
#include "services/sqlhistory/sqlhistory_service.h"

#include <filesystem>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/dao/factory/factory.h"
#include "services/logging/logging.h"
#include "util/passwordmasking/password_masking.h"

namespace kv::sqlhistory {

namespace fs = std::filesystem;
namespace d = kv::dao::sqlhistory;

namespace {

// The DAO comes back as a std::any, and the cast throws std::bad_any_cast if the name is
// registered with another type.
kv::Result<d::DAO> getSQLHistoryDAO(const Context& ctx) {
  auto dao = dao::factory::Factory{}.GetDAO("Service", ctx, d::kDAOName);
  if (!dao.ok()) {
    Error e = dao.error().Wrap("Can't get History DAO");
    log::Errorf("{}", e);
    return e;
  }
  return std::any_cast<d::DAO>(*dao);
}

d::HistoryItem getDBHistoryItem(const HistoryItem& h) {
  d::HistoryItem r;
  r.ID = h.Id;
  r.DateTime = h.Datetime;
  r.Source = h.Source;
  r.Destination = h.Destination;
  r.RowCount = h.RowCount;
  r.Result = h.Result;
  // Adding and updating both pass through here, so the statement is masked in either case. Masking
  // is not undone on reading: FromDB() returns the text as stored.
  r.SQLStatement = GetPasswordMaskedSQL(h.SqlStatement);
  r.LanguageType = h.LanguageType;
  r.UserID = h.UserId;
  r.ElapsedTime = h.ElapsedTime;
  r.DbmsTime = h.DbmsTime;
  r.FetchTime = h.FetchTime;
  r.ResultSetID = h.ResultSetId;
  return r;
}

HistoryItem FromDB(const d::HistoryItem& r) {
  HistoryItem h;
  h.Id = r.ID;
  h.Datetime = r.DateTime;
  h.Source = r.Source;
  h.Destination = r.Destination;
  h.RowCount = r.RowCount;
  h.Result = r.Result;
  h.SqlStatement = r.SQLStatement;
  h.LanguageType = r.LanguageType;
  h.UserId = r.UserID;
  h.ElapsedTime = r.ElapsedTime;
  h.DbmsTime = r.DbmsTime;
  h.FetchTime = r.FetchTime;
  // A missing ID and an empty one both read as "", so callers cannot tell them apart.
  h.ResultSetId = r.ResultSetID.value_or("");
  return h;
}

// Removes the entry's folder; a folder that is gone is no error.
Error RemoveFolder(const std::string& resultSetPath) {
  log::Debugf("Deleting history result set ID = {}", resultSetPath);
  auto dir = ResultSetFolderOnDisk(resultSetPath);
  if (!dir.ok()) {
    // Never remove anything outside the results root; the entry still goes.
    log::Errorf("Not removing result set folder '{}': {}", resultSetPath, dir.error());
    return {};
  }
  // The error_code form reports failures without throwing. A failure is returned to the caller,
  // which then leaves the database row in place.
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Error("unlinkat " + *dir + ": " + ec.message());
  return {};
}

}  // namespace

// Accepts only a direct child of the results root. With a root of /data/results,
// "\data\results\42" becomes /data/results/42, while /data/results/a/b is refused because its
// parent is not the root.
kv::Result<std::string> ResultSetFolderOnDisk(const std::string& resultSetPath) {
  std::string text = resultSetPath;
  for (char& c : text)
    if (c == '\\') c = '/';
  fs::path p(text);
  std::string name = p.filename().string();
  // A path ending in a slash has an empty file name, and joining that to the root would yield the
  // root itself; ".." would yield the folder above it.
  if (name.empty() || name == "." || name == "..") return Error("not a result set folder");
  // Both sides are canonicalized before the comparison, so links and ".." in the parent path are
  // resolved. The weak form also accepts parts that do not exist.
  fs::path root = fs::weakly_canonical(fs::path(config::GetString("kvpath")) / config::GetString("resultsetdir"));
  fs::path parent = fs::weakly_canonical(p.parent_path());
  if (parent != root) return Error("not under the results root");
  // The last part is not resolved: if it is a link, remove_all() removes the link and not its
  // target.
  return (root / name).string();
}

kv::Result<int64_t> AddHistoryItem(const Context&, const HistoryItem& item) {
  log::Debugf("Add History item ");
  // The caller's context is ignored in favour of a background one, so a cancelled request still
  // gets its history entry. UpdateAll() does the same.
  Context bg = Context::Background();
  auto dao = getSQLHistoryDAO(bg);
  if (!dao.ok()) return dao.error();
  d::HistoryItem row = getDBHistoryItem(item);
  auto r = dao->Create(bg, row);
  if (!r.ok()) {
    Error e = r.error().Wrap("Add HistoryItem error");
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("Add History, Update Count = {}", r->Count);
  return static_cast<int64_t>(r->LastInsertId);
}

Error UpdateAll(const Context&, const HistoryItem& item) {
  log::Infof("Update All for history ID = {}", item.Id);
  Context bg = Context::Background();
  auto dao = getSQLHistoryDAO(bg);
  if (!dao.ok()) return dao.error();
  auto r = dao->UpdateAll(bg, getDBHistoryItem(item));
  if (!r.ok()) {
    log::Errorf("Update History Item ERROR:{}", r.error());
    return r.error();
  }
  log::Debugf("Update History Item, Update Count = {}", r->Count);
  return {};
}

kv::Result<std::vector<HistoryItem>> GetSQLHistoryItem(const Context& ctx, int64_t id) {
  log::Debugf("History ReadById, id = {}", id);
  auto dao = getSQLHistoryDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto r = dao->ReadByID(ctx, id);
  if (!r.ok()) {
    Error e = r.error().Wrap("Error Getting History item");
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("History item: {}", r->String());
  return std::vector<HistoryItem>{FromDB(*r)};
}

kv::Result<std::vector<HistoryItem>> GetSQLHistoryWithFilter(const Context& ctx, const HistoryFilter& filter) {
  log::Debugf("SQLHistory Read, Filter: {}", filter.String());
  auto dao = getSQLHistoryDAO(ctx);
  if (!dao.ok()) return dao.error();
  kv::Result<std::vector<d::HistoryItem>> rows = Error();
  // An ID overrides all other criteria of the filter; 0 means that none was given.
  if (filter.HistoryID != 0) {
    auto one = dao->ReadByID(ctx, filter.HistoryID);
    rows = one.ok() ? kv::Result<std::vector<d::HistoryItem>>(std::vector<d::HistoryItem>{*one})
                    : kv::Result<std::vector<d::HistoryItem>>(one.error());
  } else {
    rows = dao->ReadWithFilter(ctx, filter);
  }
  if (!rows.ok()) {
    Error e = rows.error().Wrap("Error reading History items");
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("Number History Items read = {}", rows->size());
  std::vector<HistoryItem> out;
  for (const auto& r : *rows) out.push_back(FromDB(r));
  return out;
}

kv::Result<dbaccess::ActivityCountResult> DeleteHistoryItem(const Context& ctx, int64_t id) {
  log::Infof("History Delete Single item, id = {}", id);
  auto dao = getSQLHistoryDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto item = dao->ReadByID(ctx, id);
  if (!item.ok()) return item.error();
  // Folder before row: if removing the folder fails, the entry stays and the deletion can be
  // repeated. If only the row deletion fails, a repeat still works, because a folder that is
  // already gone counts as removed.
  if (item->ResultSetID && !item->ResultSetID->empty())
    if (Error e = RemoveFolder(*item->ResultSetID); !e.ok()) return e;
  auto r = dao->Delete(ctx, id);
  if (!r.ok()) {
    Error e = r.error().Wrapf("Failed to delete History item for id = '{}'", id);
    log::Errorf("{}", e);
    return e;
  }
  return r;
}

kv::Result<dbaccess::ActivityCountResult> DeleteHistoryItemRange(const Context& ctx, int64_t first, int64_t last) {
  log::Infof("History Delete item range, start = {}, end = {}", first, last);
  auto dao = getSQLHistoryDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto items = dao->ReadRange(ctx, first, last);
  if (!items.ok()) return items.error();
  // Stops at the first folder that cannot be removed. Folders before it are gone by then, but no
  // row of the range has been deleted, so the same range can be tried again.
  for (const auto& it : *items)
    if (it.ResultSetID && !it.ResultSetID->empty())
      if (Error e = RemoveFolder(*it.ResultSetID); !e.ok()) return e;
  auto r = dao->DeleteRange(ctx, first, last);
  if (!r.ok()) {
    Error e = r.error().Wrapf("Failed to delete History items for range {}-{}", first, last);
    log::Errorf("{}", e);
    return e;
  }
  return r;
}

}  // namespace kv::sqlhistory
