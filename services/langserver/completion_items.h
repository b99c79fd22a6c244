// The kernel side of code completion: the parse service's answer turned into
// the kernel's completion items, with catalog names for every object kind the
// grammar allows at the cursor, the statement's table aliases and the columns
// behind them, names quoted so that they paste into SQL as they stand, and
// only the candidates that continue what the user has typed.
//
// Catalog names come through `CatalogNames`; a build or a test without a
// data dictionary gets keywords, tokens and aliases only.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvelinparser/records.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::langserver {

struct Position {
  int Line = 0;
  int Character = 0;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position Start;
  Position End;
  bool operator==(const Range&) const = default;
};

struct TextEdit {
  kv::langserver::Range Range;
  std::string NewText;
  bool operator==(const TextEdit&) const = default;
};

// The kernel's item kinds: 0 to 16 are the grammar's completion object kinds,
// then literal text, keyword, other token and table alias.
enum ItemKind : int {
  kUser = 2,
  kDatabase = 3,
  kTable = 4,
  kView = 5,
  kColumn = 6,
  kIndex = 7,
  kDatatype = 8,
  kStoredProcedure = 9,
  kFunction = 10,
  kTrigger = 11,
  kMacro = 13,
  kHashIndex = 14,
  kJoinIndex = 15,
  kText = 21,
  kKeyword = 22,
  kSqlToken = 23,
  kAlias = 24,
};

// A plain value, compared field by field (Data is left out: it is never set).
struct CompletionItem {
  std::string Label;
  int Kind = 0;
  std::string Detail;
  std::string Documentation;
  std::string SortText;
  std::string FilterText;
  std::string InsertText;
  int InsertTextFormat = 0;
  kv::langserver::TextEdit TextEdit;
  std::any Data;

  bool operator==(const CompletionItem& o) const {
    return Label == o.Label && Kind == o.Kind && Detail == o.Detail && Documentation == o.Documentation &&
           SortText == o.SortText && FilterText == o.FilterText && InsertText == o.InsertText &&
           InsertTextFormat == o.InsertTextFormat && TextEdit == o.TextEdit;
  }
};

// The catalog's name lists for one connection profile, exactly as the catalog
// gives them (no quoting, no case change).
class CatalogNames {
 public:
  virtual ~CatalogNames() = default;
  using Names = kv::Result<std::vector<std::string>>;
  virtual Names GetDatabaseNames(const Context& ctx, const std::string& profile) = 0;
  virtual Names GetUserNames(const Context& ctx, const std::string& profile) = 0;
  virtual Names GetTableNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetViewNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetColumnNames(const Context& ctx, const std::string& profile, const std::string& db,
                               const std::string& object) = 0;
  virtual Names GetMacroNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetUDTNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetFunctionNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetProcedureNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetTriggerNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetAllDatabaseIndexNames(const Context& ctx, const std::string& profile, const std::string& db) = 0;
  virtual Names GetDatabaseHashIndexNames(const Context& ctx, const std::string& profile,
                                          const std::string& db) = 0;
  virtual Names GetDatabaseJoinIndexNames(const Context& ctx, const std::string& profile,
                                          const std::string& db) = 0;
};

// Answers every list with "No data dictionary in this build".
std::shared_ptr<CatalogNames> NoCatalogNames();

// Where the default database of a profile comes from.
struct ProfileLogin {
  std::string UserName;
  std::string DefaultDB;
};
class ProfileLogins {
 public:
  virtual ~ProfileLogins() = default;
  // The user and default database the profile was connected with in this
  // process, if it was.
  virtual std::optional<ProfileLogin> ConnectedWith(const std::string& profile) = 0;
  // The stored profile's; its failure names the profile.
  virtual kv::Result<ProfileLogin> Stored(const Context& ctx, const std::string& profile) = 0;
};

// What every item maker needs to know about the cursor.
struct CursorContext {
  std::string Profile;
  int ReplaceCount = 0;
  int Line = 0;       // from 0
  int Character = 0;  // characters before the cursor on its line
  // The grammar's reserved words, shared with the parse's list (none: null).
  std::shared_ptr<const std::set<std::string>> ReservedWords;
  // The database unqualified names are looked for in, when the caller has
  // looked it up (getSchemaName) for this request already.
  std::optional<kv::Result<std::string>> Schema = std::nullopt;
};

struct ConvertedItems {
  std::vector<CompletionItem> Items;
  std::vector<korvelinparser::ScopeInfoStruct> Scopes;
};

class CompletionItems {
 public:
  CompletionItems(std::shared_ptr<CatalogNames> catalog, std::shared_ptr<ProfileLogins> logins)
      : catalog_(std::move(catalog)), logins_(std::move(logins)) {}

  // The parse service's candidates as kernel items, and the object scopes it
  // asked for.
  static ConvertedItems GetCompletionItems(const korvelinparser::CompletionList& list, int line, int character,
                                           const std::set<std::string>& reservedWords, int replaceCount);
  // `items` followed by the catalog names of every scope request (repeats
  // removed). Fails only when the profile's default database is unknown.
  kv::Result<std::vector<CompletionItem>> UpdateCompletionItems(
      const Context& ctx, std::vector<CompletionItem> items, const std::vector<korvelinparser::ScopeInfoStruct>& scopes,
      const CursorContext& cursor);
  // `items` followed by the statement's aliases and their columns, as far as
  // the names written before the cursor allow (a name begun keeps both). On failure the items come
  // back unchanged with the error.
  std::pair<std::vector<CompletionItem>, Error> UpdateCompletionItemsWithAliases(
      const Context& ctx, std::vector<CompletionItem> items, const korvelinparser::CompletionList& list,
      const CursorContext& cursor);
  // The database unqualified names are looked for in.
  kv::Result<std::string> getSchemaName(const Context& ctx, const std::string& profile);
  // Whether UpdateCompletionItemsWithAliases reads the list's aliases (given
  // a known schema): not when more than two name parts are written, nor
  // when no name is begun and none is expected.
  static bool UsesAliases(const korvelinparser::CompletionList& list);

 private:
  enum class Who { kDatabasesAndUsers, kDatabases, kUsers };
  std::vector<CompletionItem> getDatabases(const Context& ctx, const CursorContext& c, Who who);
  std::vector<CompletionItem> getObjects(const Context& ctx, const CursorContext& c, int kind, const std::string& db);
  std::vector<CompletionItem> getColumns(const Context& ctx, const CursorContext& c, const std::string& db,
                                         const std::string& object);
  kv::Result<std::string> schemaOf(const Context& ctx, const CursorContext& c);

  std::shared_ptr<CatalogNames> catalog_;
  std::shared_ptr<ProfileLogins> logins_;
};

// The items whose new text (less one leading and one trailing double quote)
// begins with the typed prefix (likewise trimmed), case included.
std::vector<CompletionItem> FilterCompletionItems(const Context& ctx, std::vector<CompletionItem> items,
                                                  const std::string& prefix);
// The items that may follow a dot: catalog names, and "*" (t.*). The
// grammar's other candidates there (operators, function keywords, "(") are
// what could follow a complete name, never a qualifier's dot. With no name
// known there, none: not a lone "*".
std::vector<CompletionItem> NamesAfterDot(std::vector<CompletionItem> items);
// The items in the reply's order, names first: columns, aliases, tables,
// views, other objects, databases and users, then keywords, then literal
// texts, each kind in the order it came. Left out are the items a front end
// cannot insert to any use: token kinds and lone operators or punctuation.
std::vector<CompletionItem> RankCompletionItems(std::vector<CompletionItem> items);
// How many characters just before `cursor` (an index in characters) belong
// to the name being typed: object characters and double quotes.
int GetReplaceCharCount(const std::u32string& code, size_t cursor);
// "$", "_", "#", and every Unicode letter and number.
bool IsValidObjectCharacter(char32_t c);
// The registry's `parserversions`, split at commas, in order.
std::vector<std::string> ParserVersions();
// The parser version for a database version, from the `parserversions` list.
std::string GetVendorVersion(const std::string& databaseVersion);

// The name as a label: in double quotes (inner ones doubled) when it holds a
// double quote, a character outside [A-Za-z0-9$#_], begins with a digit, or
// is a reserved word in any case.
std::string getDBObjectName(const std::string& name, const std::set<std::string>& reservedWords);
// The reverse: doubled double quotes undone, one enclosing pair removed.
std::string getOriginalDBObjectName(const std::string& name);

}  // namespace kv::langserver
