// The data dictionary service's start, its name cache and the name lists.
// A list is stored once and never changed: callers get copies of the names.
#include "services/datadictionary/datadictionary.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <mutex>

#include "internal/config/registry.h"
#include "services/dao/factory/factory.h"
#include "services/datadictionary/conversions.h"
#include "services/datadictionary/name_cache.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::datadictionary {

namespace dd = kv::dao::datadictionary;

namespace {

// The kind lists go into cache keys and, unchanged, into the catalog
// statements, so their spelling (blanks included) is part of the key.
constexpr const char* kTables = "('T', 'O')";
constexpr const char* kViews = "('V')";
constexpr const char* kMacros = "('M')";
constexpr const char* kProcedures = "('E', 'P')";
constexpr const char* kFunctions = "('A','B','C','F','L','R','S')";
constexpr const char* kUDTs = "('U')";
constexpr const char* kTriggers = "('G')";
// The two index kinds go through getDatabaseIndexNames, which asks a different DAO call and uses
// "indexKind=" in its keys where the object lists use "tableKind=".
constexpr const char* kHashIndexes = "('N')";
constexpr const char* kJoinIndexes = "('J')";

// What one cache entry holds. Each reader fills one of the two vectors and leaves the other empty.
// Entries are shared as pointers to const, so a list evicted while a caller is still reading it
// stays alive until that caller lets go.
struct CachedList {
  std::vector<dd::DbcDBUserName> rows;  // the database and user list only
  std::vector<std::string> names;
};
using Cache = ArcCache<std::shared_ptr<const CachedList>>;

// Null until Service::GetInstance has run, so reach it through NameCache and not directly.
Cache* theCache = nullptr;
std::once_flag started;

// GetInstance is called for its side effect of building the cache. Its call_once also makes the
// pointer written by one thread visible to the others.
Cache& NameCache() {
  Service::GetInstance();
  return *theCache;
}

// A name that is not text, such as NULL, becomes "" and is not dropped.
std::string TextOf(const sql::Value& v) {
  const std::string* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

// Keeps the order and number of the rows, so the catalog's ordering reaches the caller.
std::vector<std::string> NamesOf(const std::vector<dd::DbcName>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(TextOf(r.Name));
  return out;
}

// Reads a list through the cache: `read` asks the catalog on a miss.
kv::Result<std::shared_ptr<const CachedList>> Cached(
    const std::string& key, const char* foundLine, const char* countLine,
    const std::function<kv::Result<CachedList>(const dd::DAO&)>& read, const Context& ctx,
    const std::string& profileName) {
  // Get and Add are separate steps with the catalog read between them, so two callers that miss on
  // the same key together may each read the catalog and each return the list they read.
  Cache& cache = NameCache();
  if (auto hit = cache.Get(key)) {
    log::Debugf("{}", foundLine);
    // Hands back the shared pointer, not a copy of the list; callers copy out just the names they
    // return.
    return *hit;
  }
  log::Debugf("Names Not in cache, error = {}", "key not found");
  // The DAO is asked for only after a miss, so a hit is answered without going to the factory. Its
  // failure is not logged here because getDataDictionaryDAO has already done so.
  auto dao = getDataDictionaryDAO(ctx, profileName);
  if (!dao.ok()) return dao.error();
  auto list = read(*dao);
  // Leaves before Add, so the next call with this key tries the catalog again.
  if (!list.ok()) {
    log::Errorf("{}", list.error());
    return list.error();
  }
  // Counts whichever vector the reader filled: with no rows and 12 names it logs 12. This must
  // come before the list is moved from below.
  log::Debugf("{}{}", countLine, list->rows.empty() ? list->names.size() : list->rows.size());
  // An empty list that the read reports as success is stored too, so the catalog is not asked
  // again for it until the entry is evicted.
  auto stored = std::make_shared<const CachedList>(std::move(list).value());
  cache.Add(key, stored);
  return stored;
}

// Reads databases and users together and keeps whole rows, because DatabasesOfKind still needs
// each row's kind to split them. The key ends after an empty "databaseName=", while the keys of
// the other lists go on with a further part.
kv::Result<std::shared_ptr<const CachedList>> getDatabaseUserNames(const Context& ctx, const std::string& profile) {
  const std::string key = "profileName=" + profile + "::databaseName=";
  log::Debugf("Data Dictionary GetAllDatabaseNames, key = {}", key);
  // The reader captures ctx and profile by reference, which holds because Cached runs it before
  // returning and does not keep it.
  return Cached(
      key, "GET All Database names from CACHE", "Number Database Names in list = ",
      [&](const dd::DAO& dao) -> kv::Result<CachedList> {
        auto rows = dao.GetDatabaseNames(ctx);
        if (!rows.ok()) return rows.error().Wrapf("Error getting all database names for profilename = '{}'", profile);
        return CachedList{std::move(*rows), {}};
      },
      ctx, profile);
}

// Common path of the object lists. For profile "dev", database "Sales" and kViews the key is
// "profileName=dev::databaseName=Sales::tableKind=('V')". The same kinds text is handed to the DAO
// as it stands.
Names getDatabaseObjectNames(const Context& ctx, const std::string& profile, const std::string& database,
                             const std::string& kinds) {
  const std::string key = "profileName=" + profile + "::databaseName=" + database + "::tableKind=" + kinds;
  log::Debugf("Data Dictionary GetDatabaseObjectNames, key = {}", key);
  auto list = Cached(
      key, "GET Names from CACHE", "Number Names in list = ",
      [&](const dd::DAO& dao) -> kv::Result<CachedList> {
        auto rows = dao.GetDatabaseObjectNames(ctx, database, kinds);
        if (!rows.ok())
          return rows.error().Wrapf("Error getting names for database = '{}', tableKind = '{}'\n", database, kinds);
        return CachedList{{}, NamesOf(*rows)};
      },
      ctx, profile);
  if (!list.ok()) return list.error();
  return (*list)->names;
}

// Mirrors getDatabaseObjectNames for indexes. The "indexKind=" part keeps these entries apart from
// object lists of the same database.
Names getDatabaseIndexNames(const Context& ctx, const std::string& profile, const std::string& database,
                            const std::string& kinds) {
  const std::string key = "profileName=" + profile + "::databaseName=" + database + "::indexKind=" + kinds;
  log::Debugf("Data Dictionary getDatabaseIndexNames, key = {}", key);
  auto list = Cached(
      key, "GET Names from CACHE", "Number Names in list = ",
      [&](const dd::DAO& dao) -> kv::Result<CachedList> {
        auto rows = dao.GetDatabaseIndexNames(ctx, database, kinds);
        if (!rows.ok())
          return rows.error().Wrapf("Error getting index names for database = '{}', indexKind = '{}'\n", database,
                                    kinds);
        return CachedList{{}, NamesOf(*rows)};
      },
      ctx, profile);
  if (!list.ok()) return list.error();
  return (*list)->names;
}

// Filters the shared list on each call and copies only matching names, so the result needs no
// cache entry of its own.
Names DatabasesOfKind(const Context& ctx, const std::string& profile, const char* kind) {
  auto list = getDatabaseUserNames(ctx, profile);
  if (!list.ok()) return list.error();
  std::vector<std::string> out;
  for (const auto& r : (*list)->rows) {
    const std::string* k = std::get_if<std::string>(&r.DBKind);
    // Trimmed so that a padded kind such as "D " still matches "D". A row whose kind is not text
    // falls in neither the database nor the user list.
    if (k && TrimSpace(*k) == kind) out.push_back(TextOf(r.Name));
  }
  return out;
}

// Unicode simple case folding through the C library's wide-character
// tables (the UTF-8 locale's); ASCII-only where that locale is missing.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three; 0xF0 >> 3 is 30, so four. A byte that fits none of these stands as a single code
    // point.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken one byte at a time, which keeps the loop
    // below from reading past the end.
    if (i + size_t(n) > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // Each following byte adds its low six bits. For 0xC3 0xA9 the lead leaves 3, and (3 << 6) |
    // 0x29 gives 233, U+00E9.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

bool EqualFoldUnicode(const std::string& a, const std::string& b) {
  // Created once, on the first call, and kept for the life of the process. Using a locale object
  // leaves the process's global locale untouched.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return EqualFold(a, b);
  std::u32string x = Decode(a), y = Decode(b);
  // Compares numbers of code points, not bytes, so two case forms with UTF-8 encodings of
  // different length can still match. Folding is one to one: "ß" does not match "SS".
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == y[i]) continue;
    // Upper first, then lower, brings together letters that share a capital. Final sigma (U+03C2)
    // and plain sigma (U+03C3) both go through the capital sigma, while lowering alone would leave
    // them different.
    auto fold = [](char32_t c) {
      return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), utf8), utf8));
    };
    if (fold(x[i]) != fold(y[i])) return false;
  }
  return true;
}

}  // namespace

Service& Service::GetInstance() {
  static Service* instance = nullptr;
  // Runs the start-up once, with concurrent first callers waiting until it is done. The cache size
  // is read here only, so a later change of the option does not resize the cache.
  std::call_once(started, [] {
    log::Debugf("In initializeService - Data Dictionary Service");
    int64_t size = config::GetInt("cachesize");
    log::Debugf("Cache Size = {}", size);
    // Checked before the cast to size_t below, where a negative size would turn into an enormous
    // capacity.
    if (size < 1) {
      // No cache can hold fewer than one list; keep the option's default.
      log::Warnf("cachesize {} is not a valid capacity; using 100", size);
      size = 100;
    }
    // The callback only logs: an evicted list is released by its last shared pointer.
    theCache = new Cache(static_cast<size_t>(size), [](const std::string& key) {
      log::Debugf("evicted key:{}", key);
    });
    instance = new Service();
  });
  return *instance;
}

// The factory returns a std::any that must hold a dd::DAO by value. If the factory's entry changed
// type, the cast would throw std::bad_any_cast instead of returning an Error.
kv::Result<dd::DAO> getDataDictionaryDAO(const Context& ctx, const std::string& profileName) {
  auto any = dao::factory::Factory{}.GetDAO(profileName, ctx, "DataDictionary");
  if (!any.ok()) {
    log::Errorf("Can't get Data Dictionary DAO: {}", any.error());
    return any.error();
  }
  return std::any_cast<dd::DAO>(*any);
}

Names GetDatabaseNames(const Context& ctx, const std::string& profileName) {
  log::Debugf("Get Database Names for profile = {}", profileName);
  auto names = DatabasesOfKind(ctx, profileName, "D");
  if (names.ok()) log::Debugf("Return number of just Databases request = {}", names->size());
  return names;
}

Names GetUserNames(const Context& ctx, const std::string& profileName) {
  log::Debugf("Get User Names for profile = {}", profileName);
  auto names = DatabasesOfKind(ctx, profileName, "U");
  if (names.ok()) log::Debugf("Return number of just Users request = {}", names->size());
  return names;
}

// This and the object wrappers after it differ in the kind list they pass, so each has its own
// cache entry per profile and database. GetColumnNames looks up tables with the same kinds and
// therefore shares this entry.
Names GetTableNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Table Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kTables);
}
Names GetViewNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get View Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kViews);
}
Names GetMacroNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Macro Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kMacros);
}
Names GetProcedureNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Procedure Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kProcedures);
}
Names GetFunctionNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Function Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kFunctions);
}
Names GetUDTNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get UDT Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kUDTs);
}
Names GetTriggerNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Trigger Names for database = {}", database);
  return getDatabaseObjectNames(ctx, profile, database, kTriggers);
}
Names GetDatabaseHashIndexNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Database Hash Index Names for database = {}", database);
  return getDatabaseIndexNames(ctx, profile, database, kHashIndexes);
}
Names GetDatabaseJoinIndexNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get Database Join Index Names for database = {}", database);
  return getDatabaseIndexNames(ctx, profile, database, kJoinIndexes);
}

// Built from the two single-kind lists and their cache entries, with no entry of its own. If
// either read fails the whole call fails, so a caller does not get a partial list.
Names GetAllDatabaseIndexNames(const Context& ctx, const std::string& profile, const std::string& database) {
  log::Debugf("Get All Database Index Names for database = {}", database);
  auto join = getDatabaseIndexNames(ctx, profile, database, kJoinIndexes);
  if (!join.ok()) return join.error();
  auto hash = getDatabaseIndexNames(ctx, profile, database, kHashIndexes);
  if (!hash.ok()) return hash.error();
  // join is this call's own copy of the names, so moving from it leaves the cached list intact.
  std::vector<std::string> out = std::move(*join);
  // Appended without sorting or removing duplicates: join names a, c and hash name b give a, c, b.
  out.insert(out.end(), hash->begin(), hash->end());
  return out;
}

// Does not check the name against the table list; it goes to the DAO as given. Names from the
// catalog stay cached under a key ending in "::tableName=" and the table.
Names GetTableColumnNames(const Context& ctx, const std::string& profile, const std::string& database,
                          const std::string& table) {
  log::Debugf("Get Table Column Names for database = '{}', tableName = '{}'", database, table);
  const std::string key = "profileName=" + profile + "::databaseName=" + database + "::tableName=" + table;
  log::Debugf("Data Dictionary GetTableColumnNames, key = {}", key);
  auto list = Cached(
      key, "GET Names from CACHE", "Number Names in list = ",
      [&](const dd::DAO& dao) -> kv::Result<CachedList> {
        auto rows = dao.GetTableColumnNames(ctx, database, table);
        if (!rows.ok())
          return rows.error().Wrapf("Error getting names for database = '{}', tableName = '{}'\n", database, table);
        return CachedList{{}, NamesOf(*rows)};
      },
      ctx, profile);
  if (!list.ok()) return list.error();
  return (*list)->names;
}

// The "::viewName=" part of the key keeps a view's columns apart from an entry that
// GetTableColumnNames made for the same name.
Names GetViewColumnNames(const Context& ctx, const std::string& profile, const std::string& database,
                         const std::string& view) {
  log::Debugf("Get View Column Names for database = '{}', viewName = '{}'", database, view);
  const std::string key = "profileName=" + profile + "::databaseName=" + database + "::viewName=" + view;
  log::Debugf("Data Dictionary GetViewColumnNames, key = {}", key);
  auto list = Cached(
      key, "GET Names from CACHE", "Number Names in list = ",
      [&](const dd::DAO& dao) -> kv::Result<CachedList> {
        auto rows = dao.GetViewColumnNames(ctx, database, view);
        if (!rows.ok())
          return rows.error().Wrapf("Error getting names for database = '{}', viewName = '{}'\n", database, view);
        return CachedList{{}, NamesOf(*rows)};
      },
      ctx, profile);
  if (!list.ok()) return list.error();
  return (*list)->names;
}

// Finds out whether the object is a table or a view, then hands over to the matching column
// reader. Both kind lists come through the cache, so repeated lookups in one database usually cost
// no catalog read for them.
Names GetColumnNames(const Context& ctx, const std::string& profile, const std::string& database,
                     const std::string& object) {
  log::Debugf("Get Column Names for database = '{}', object name = '{}'", database, object);
  auto tables = getDatabaseObjectNames(ctx, profile, database, kTables);
  if (!tables.ok()) {
    Error e = tables.error().Wrap("Error getting tablelist inorder to get Column Names");
    log::Errorf("{}", e);
    return e;
  }
  // Passes on the caller's spelling, not t, so the column cache key and the catalog request both
  // use the name as it was written.
  for (const auto& t : *tables)
    if (EqualFoldUnicode(t, object)) return GetTableColumnNames(ctx, profile, database, object);
  // Reached only when no table matched: a name present in both lists is treated as a table, and a
  // table lookup does not need the view list.
  auto views = getDatabaseObjectNames(ctx, profile, database, kViews);
  if (!views.ok()) {
    Error e = views.error().Wrap("Error getting viewlist inorder to get Column Names");
    log::Errorf("{}", e);
    return e;
  }
  for (const auto& v : *views)
    if (EqualFoldUnicode(v, object)) return GetViewColumnNames(ctx, profile, database, object);
  // Since cached lists have no expiry, an object created after they were read also ends up here
  // until they are evicted.
  Error e = Error::Format("Error getting Columns List, name not found in tables nor views list, object name = '{}'",
                          object);
  log::Errorf("{}", e);
  return e;
}

// Takes no context from the caller, so it uses the background one both for getting the DAO and for
// the statement. For profile "dev" the user comes from the option "devCurrentUser".
Error SetQueryBand(const std::string& profileName) {
  const std::string user = config::GetString(profileName + "CurrentUser");
  Context bg = Context::Background();
  auto dao = getDataDictionaryDAO(bg, profileName);
  if (!dao.ok()) return dao.error();
  log::Debugf("Setting QueryBand for Structured connection={}, user={}", profileName, user);
  return dao->SetQueryBand(bg, user);
}

kv::Result<std::vector<protobuffers::datadictionary::Database>> GetDatabasesDAO(const Context& ctx,
                                                                                const std::string& profileName,
                                                                                const std::string& databaseName) {
  log::Debugf("Get Databases for profile = {}", profileName);
  auto dao = getDataDictionaryDAO(ctx, profileName);
  if (!dao.ok()) return dao.error();
  // Decides how the space columns are read. "15.10" gives 15.1 and the floating reader, "16.20"
  // gives 16.2 and the integer one. An empty version, or one that is not a plain number such as
  // "17.20.03", counts as 16.
  double version = VersionNumber(dao->DbVersion, 16);
  auto rows = dao->GetDatabases(ctx, databaseName);
  if (!rows.ok()) {
    Error e = rows.error().Wrapf("Error getting database(s) for profilename = '{}'", profileName);
    log::Errorf("{}", e);
    return e;
  }
  log::Debugf("Number Databases in list = {}", rows->size());
  std::vector<protobuffers::datadictionary::Database> out;
  out.reserve(rows->size());
  // The converter must match the kind of the columns, because a mismatch yields zero space values
  // and no error.
  for (const auto& r : *rows) out.push_back(version >= 16 ? getUIDatabase16(r) : getUIDatabase(r));
  return out;
}

}  // namespace kv::datadictionary
