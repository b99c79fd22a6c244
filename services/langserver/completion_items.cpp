// Completion items from the parse service's list and the catalog. A name
// list that cannot be read is logged and adds nothing: completion never fails
// because the catalog is unreachable, only when the profile's default
// database cannot be found.
#include "services/langserver/completion_items.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/config/registry.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"
#include "util/utf8.h"

namespace kv::langserver {

namespace {

using korvelinparser::ScopeInfoStruct;

// Builds the reply to a completion request from the parse service's candidate list, the catalog's
// names and the table aliases of the statement. GetCompletionItems splits that list into ready
// items and object scopes, and UpdateCompletionItems turns the scopes into catalog names for the
// database they fall in. UpdateCompletionItemsWithAliases adds aliases and their columns, and the
// free functions then narrow and order the vector. Each stage takes the items by value and hands
// them back, so a caller moves one vector along. The CursorContext shared by the item makers fixes
// the edit range, the reserved words and, when already looked up, the default database.
class NoCatalog : public CatalogNames {
 public:
  Names GetDatabaseNames(const Context&, const std::string&) override { return Missing(); }
  Names GetUserNames(const Context&, const std::string&) override { return Missing(); }
  Names GetTableNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetViewNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetColumnNames(const Context&, const std::string&, const std::string&, const std::string&) override {
    return Missing();
  }
  Names GetMacroNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetUDTNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetFunctionNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetProcedureNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetTriggerNames(const Context&, const std::string&, const std::string&) override { return Missing(); }
  Names GetAllDatabaseIndexNames(const Context&, const std::string&, const std::string&) override {
    return Missing();
  }
  Names GetDatabaseHashIndexNames(const Context&, const std::string&, const std::string&) override {
    return Missing();
  }
  Names GetDatabaseJoinIndexNames(const Context&, const std::string&, const std::string&) override {
    return Missing();
  }

 private:
  // An error rather than an empty list, so this catalog takes the same path as one that cannot be
  // read: the readers log the message and add no items.
  static Names Missing() { return kv::Error("No data dictionary in this build"); }
};

// One object kind's name list: how to read it and what to log when it fails.
struct ObjectList {
  int kind;
  // A pointer to a virtual member, so a call through it still reaches the override of whichever
  // catalog is installed.
  CatalogNames::Names (CatalogNames::*read)(const Context&, const std::string&, const std::string&);
  const char* failure;
};

// The table also decides which scope kinds are answered: a kind without a row gets no names.
// Databases, users and columns have no row because their readers take a different set of
// arguments.
constexpr ObjectList kObjectLists[] = {
    {kTable, &CatalogNames::GetTableNames, "Getting tables failed..."},
    {kView, &CatalogNames::GetViewNames, "Getting views failed..."},
    {kMacro, &CatalogNames::GetMacroNames, "Getting macros failed..."},
    {kDatatype, &CatalogNames::GetUDTNames, "Getting user defined types failed..."},
    {kFunction, &CatalogNames::GetFunctionNames, "Getting Functions failed..."},
    {kStoredProcedure, &CatalogNames::GetProcedureNames, "Getting Procedures failed..."},
    {kTrigger, &CatalogNames::GetTriggerNames, "Getting Triggers failed..."},
    {kIndex, &CatalogNames::GetAllDatabaseIndexNames, "Getting Indexes failed..."},
    {kHashIndex, &CatalogNames::GetDatabaseHashIndexNames, "Getting Hash-Indexes failed..."},
    {kJoinIndex, &CatalogNames::GetDatabaseJoinIndexNames, "Getting Join-Indexes failed..."},
};

// The pointer refers to the constant table and stays valid for the whole run; null means the kind
// has no name list.
const ObjectList* FindList(int kind) {
  for (const auto& l : kObjectLists)
    if (l.kind == kind) return &l;
  return nullptr;
}

// Gives callers a set to search even when the context holds a null pointer. The result is a
// reference, so it must not outlive the context's shared pointer.
const std::set<std::string>& Reserved(const CursorContext& c) {
  static const std::set<std::string> none;
  return c.ReservedWords ? *c.ReservedWords : none;
}

CompletionItem NameItem(const std::string& label, int kind, const CursorContext& c) {
  CompletionItem item;
  item.Label = label;
  item.Kind = kind;
  // The edit covers the characters already typed and ends at the cursor: with Character 10 and
  // ReplaceCount 3 it replaces 7 to 10. The label doubles as the new text, so it must already be
  // quoted as SQL needs it.
  item.TextEdit = TextEdit{Range{{c.Line, c.Character - c.ReplaceCount}, {c.Line, c.Character}}, label};
  return item;
}

void Append(std::vector<CompletionItem>& to, std::vector<CompletionItem> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Each end is trimmed on its own, so a name whose closing quote is not typed yet still loses the
// opening one. The second empty check matters for a lone quote, which the first step has already
// used up.
std::string StripOneQuotePair(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// Used for the debug log only. Scope 4 with names db and t next to scope 5 without names reads [{4
// [db t]} {5 []}].
std::string ScopesText(const std::vector<ScopeInfoStruct>& scopes) {
  std::string out = "[";
  for (size_t i = 0; i < scopes.size(); ++i) {
    out += fmt::format("{}{{{} [{}]}}", i ? " " : "", scopes[i].GetScope(),
                       fmt::join(scopes[i].GetQualifyingNames(), " "));
  }
  return out + "]";
}

// Every field the items compare on, for removing repeats in one pass.
std::string ItemKey(const CompletionItem& i) {
  const auto& r = i.TextEdit.Range;
  // The separator keeps neighbouring fields apart, so that "ab" followed by "c" differs from "a"
  // followed by "bc". Keep the fields in step with CompletionItem's operator==, or unequal items
  // could be dropped as repeats.
  return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{},{},{},{}\x1f{}", i.Label, i.Kind, i.Detail,
                     i.Documentation, i.SortText, i.FilterText, i.InsertText, i.InsertTextFormat, r.Start.Line,
                     r.Start.Character, r.End.Line, r.End.Character, i.TextEdit.NewText);
}

// The first of several equal items survives and the order is kept. The key is built before the
// item is moved from.
std::vector<CompletionItem> getUniqueDataDictionaryObjects(std::vector<CompletionItem> items) {
  std::unordered_set<std::string> seen;
  std::vector<CompletionItem> out;
  out.reserve(items.size());
  for (auto& i : items)
    if (seen.insert(ItemKey(i)).second) out.push_back(std::move(i));
  return out;
}

}  // namespace

std::shared_ptr<CatalogNames> NoCatalogNames() { return std::make_shared<NoCatalog>(); }

std::string getDBObjectName(const std::string& name, const std::set<std::string>& reservedWords) {
  static const RE2 kNotPlain("[^A-Za-z0-9$#_]");
  static const RE2 kLeadingDigit("^[0-9]");
  // Inner quotes are handled first because the later branch only wraps the name: a"b becomes
  // "a""b".
  if (name.find('"') != std::string::npos) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  // The lookup uses the upper-cased name, so the reserved words must be stored in upper case. A
  // name with a space, a leading digit as in 1st, or a letter outside ASCII is wrapped as well.
  if (RE2::PartialMatch(name, kNotPlain) || RE2::PartialMatch(name, kLeadingDigit) ||
      reservedWords.count(kv::ToUpper(name)))
    return "\"" + name + "\"";
  return name;
}

// Doubled quotes are undone before the enclosing pair goes: "a""b" first becomes "a"b" and then
// a"b.
std::string getOriginalDBObjectName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    if (name[i] == '"' && i + 1 < name.size() && name[i + 1] == '"') ++i;
  }
  return StripOneQuotePair(out);
}

ConvertedItems CompletionItems::GetCompletionItems(const korvelinparser::CompletionList& list, int line,
                                                   int character, const std::set<std::string>&, int replaceCount) {
  ConvertedItems out;
  for (const auto& item : list.GetItems()) {
    if (item.GetKind() == korvelinparser::kItemObjectScope || item.GetLabel().empty()) {
      // The pointer form of any_cast yields null for other data, so an entry that has no label and
      // carries no scope is dropped without an exception.
      if (const auto* scope = std::any_cast<ScopeInfoStruct>(&item.GetData())) out.Scopes.push_back(*scope);
      continue;
    }
    CompletionItem k;
    switch (item.GetKind()) {
      case korvelinparser::kItemLiteralText: k.Kind = kText; break;
      case korvelinparser::kItemKeyword: k.Kind = kKeyword; break;
      case korvelinparser::kItemOtherToken: k.Kind = kSqlToken; break;
      // The parser's 21 must be mapped here, because the kernel's own 21 is kText and the default
      // branch would pass the number through unchanged.
      case 21: k.Kind = kAlias; break;
      // The remaining kinds keep their number, which is how the grammar's object kinds reach the
      // kernel.
      default: k.Kind = item.GetKind();
    }
    if (k.Kind == kText || k.Kind == kSqlToken) k.Detail = "Any '" + item.GetLabel() + "' literal can be used here.";
    k.Label = item.GetLabel();
    // The new text is the parser's insert text, which may differ from the label shown.
    k.TextEdit = TextEdit{Range{{line, character - replaceCount}, {line, character}}, item.GetInsertText()};
    out.Items.push_back(std::move(k));
  }
  return out;
}

// A login made in this process wins over the stored profile, which is read only when there is
// none. An empty default database falls back to the user name.
kv::Result<std::string> CompletionItems::getSchemaName(const Context& ctx, const std::string& profile) {
  ProfileLogin login;
  if (auto connected = logins_->ConnectedWith(profile)) {
    login = *connected;
  } else {
    auto stored = logins_->Stored(ctx, profile);
    if (!stored.ok()) return stored.error();
    login = *stored;
  }
  return login.DefaultDB.empty() ? login.UserName : login.DefaultDB;
}

kv::Result<std::string> CompletionItems::schemaOf(const Context& ctx, const CursorContext& c) {
  // A schema already looked up is used as it is, even when it holds an error, so a failed lookup
  // is not repeated within the request.
  return c.Schema ? *c.Schema : getSchemaName(ctx, c.Profile);
}

bool CompletionItems::UsesAliases(const korvelinparser::CompletionList& list) {
  const size_t m = list.GetNames().size();
  // No name passes only when the list expects one, one or two names always pass, and three or more
  // never do.
  return m <= 2 && (m > 0 || list.IncludesName());
}

// Databases come before users when both are wanted, and a failure of either read empties the whole
// answer.
std::vector<CompletionItem> CompletionItems::getDatabases(const Context& ctx, const CursorContext& c, Who who) {
  std::vector<CompletionItem> out;
  if (who != Who::kUsers) {
    auto dbs = catalog_->GetDatabaseNames(ctx, c.Profile);
    if (!dbs.ok()) {
      log::Infof("{} {}", who == Who::kDatabases ? "Getting databases failed..." : "Getting all databases failed...",
                 dbs.error());
      return {};
    }
    for (const auto& n : *dbs) out.push_back(NameItem(getDBObjectName(n, Reserved(c)), kDatabase, c));
    if (who == Who::kDatabases) return out;
  }
  auto users = catalog_->GetUserNames(ctx, c.Profile);
  if (!users.ok()) {
    // Databases without users would look like a complete list; give neither.
    log::Infof("{} {}", who == Who::kUsers ? "Getting users failed..." : "Getting all users failed...", users.error());
    return {};
  }
  for (const auto& n : *users) out.push_back(NameItem(getDBObjectName(n, Reserved(c)), kUser, c));
  return out;
}

std::vector<CompletionItem> CompletionItems::getObjects(const Context& ctx, const CursorContext& c, int kind,
                                                        const std::string& db) {
  const ObjectList* list = FindList(kind);
  if (list == nullptr) return {};
  // Calls the reader chosen by the table row on the shared catalog; the name list comes back
  // unquoted and is quoted below.
  auto names = ((*catalog_).*(list->read))(ctx, c.Profile, db);
  if (!names.ok()) {
    log::Infof("{} {}", list->failure, names.error());
    return {};
  }
  if (kind == kIndex) log::Infof("Length of Indexes = {}", names->size());
  std::vector<CompletionItem> out;
  for (const auto& n : *names) out.push_back(NameItem(getDBObjectName(n, Reserved(c)), kind, c));
  return out;
}

// The db and object parts taken from the statement must arrive without their SQL quotes, since the
// catalog is asked for them as they stand; both callers undo the quoting first.
std::vector<CompletionItem> CompletionItems::getColumns(const Context& ctx, const CursorContext& c,
                                                        const std::string& db, const std::string& object) {
  auto names = catalog_->GetColumnNames(ctx, c.Profile, db, object);
  if (!names.ok()) {
    log::Infof("Getting columns failed... {}", names.error());
    return {};
  }
  log::Infof("Length of columns = {}", names->size());
  std::vector<CompletionItem> out;
  for (const auto& n : *names) out.push_back(NameItem(getDBObjectName(n, Reserved(c)), kColumn, c));
  return out;
}

kv::Result<std::vector<CompletionItem>> CompletionItems::UpdateCompletionItems(
    const Context& ctx, std::vector<CompletionItem> items, const std::vector<ScopeInfoStruct>& scopes,
    const CursorContext& c) {
  log::Debugf("enter UpdateCompletionItems, scopeInfoStructs = '{}'\n", ScopesText(scopes));
  // Resolved once before the loop, so an unknown default database fails the call even when no
  // scope would have used it.
  auto schema = schemaOf(ctx, c);
  if (!schema.ok()) return schema.error();
  const std::string& s = *schema;

  std::vector<CompletionItem> found;
  for (const auto& scope : scopes) {
    // A qualifying name that holds a comma counts as two parts.
    std::vector<std::string> parts;
    std::string joined = fmt::format("{}", fmt::join(scope.GetQualifyingNames(), ","));
    size_t from = 0;
    // Always yields at least one part, which makes parts[0] valid even for a scope without names.
    // So n is 1 when nothing qualifies the name, and the names "sales" and "" give n = 2 with q1 =
    // sales.
    for (;;) {
      auto at = joined.find(',', from);
      parts.push_back(getOriginalDBObjectName(joined.substr(from, at == std::string::npos ? at : at - from)));
      if (at == std::string::npos) break;
      from = at + 1;
    }
    const size_t n = parts.size();
    const std::string& q1 = parts[0];
    switch (const int kind = scope.GetScope()) {
      case 1:  // schema
        // This scope ignores its qualifying names and always lists the default database's objects.
        Append(found, getDatabases(ctx, c, Who::kDatabasesAndUsers));
        for (int k : {kTable, kView, kDatatype, kStoredProcedure, kFunction, kTrigger, kMacro})
          Append(found, getObjects(ctx, c, k, s));
        break;
      case kUser:
        Append(found, getDatabases(ctx, c, Who::kUsers));
        break;
      case kDatabase:
        Append(found, getDatabases(ctx, c, Who::kDatabases));
        break;
      case kColumn:
        // Two parts mean a database is written, so its tables and views follow; three mean a
        // database and an object, so that object's columns follow. Any other count starts from the
        // databases, the users and the default database.
        if (n == 2) {
          Append(found, getObjects(ctx, c, kTable, q1));
          Append(found, getObjects(ctx, c, kView, q1));
        } else if (n == 3) {
          Append(found, getColumns(ctx, c, q1, parts[1]));
        } else {
          Append(found, getDatabases(ctx, c, Who::kDatabasesAndUsers));
          Append(found, getObjects(ctx, c, kTable, s));
          Append(found, getObjects(ctx, c, kView, s));
        }
        break;
      default:
        if (FindList(kind) == nullptr) break;  // catalog, event, mrfunction: nothing to offer
        if (n == 2) {
          Append(found, getObjects(ctx, c, kind, q1));
        } else {
          Append(found, getDatabases(ctx, c, Who::kDatabasesAndUsers));
          Append(found, getObjects(ctx, c, kind, s));
        }
    }
  }
  // Only the catalog names are checked for repeats, not the items passed in. Repeats are normal:
  // unqualified table and view scopes both add the databases and users.
  Append(items, getUniqueDataDictionaryObjects(std::move(found)));
  return items;
}

std::pair<std::vector<CompletionItem>, Error> CompletionItems::UpdateCompletionItemsWithAliases(
    const Context& ctx, std::vector<CompletionItem> items, const korvelinparser::CompletionList& list,
    const CursorContext& c) {
  const auto& names = list.GetNames();
  const size_t m = names.size();
  // Checked before the schema lookup, so a list whose aliases are not needed cannot fail on the
  // login.
  if (!UsesAliases(list)) return {std::move(items), Error()};
  auto schema = schemaOf(ctx, c);
  if (!schema.ok()) return {std::move(items), schema.error()};

  for (const auto& alias : list.GetAliases()) {
    // Quoted names in the statement name the catalog's objects unquoted.
    const std::string db = alias.DatabaseName.empty() ? *schema : getOriginalDBObjectName(alias.DatabaseName);
    const std::string object = getOriginalDBObjectName(alias.ObjectName);
    if (m <= 1) {
      // With a name begun ("ci") its columns stay candidates, as they were
      // before anything was typed; the prefix filter then narrows them.
      items.push_back(NameItem(alias.AliasName, kAlias, c));
      Append(items, getColumns(ctx, c, db, object));
    } else if (kv::EqualFold(alias.AliasName, names[0])) {
      Append(items, getColumns(ctx, c, db, object));
    }
  }
  return {std::move(items), Error()};
}

std::vector<CompletionItem> FilterCompletionItems(const Context&, std::vector<CompletionItem> items,
                                                  const std::string& prefix) {
  // Without a prefix everything passes, including items whose new text is empty; those are dropped
  // only once a prefix is there.
  if (prefix.empty()) return items;
  log::Debugf("Filtering with prefix: {}", prefix);
  const std::string want = StripOneQuotePair(prefix);
  std::vector<CompletionItem> out;
  for (auto& i : items) {
    if (i.TextEdit.NewText.empty()) continue;
    // Starting rfind at 0 tests only the beginning of the text. Quotes are trimmed on both sides,
    // so "My finds "My Table" and My finds it too.
    if (StripOneQuotePair(i.TextEdit.NewText).rfind(want, 0) == 0) out.push_back(std::move(i));
  }
  return out;
}

std::vector<CompletionItem> NamesAfterDot(std::vector<CompletionItem> items) {
  std::vector<CompletionItem> out;
  bool named = false;
  for (auto& i : items) {
    // The range covers the grammar's object kinds, so aliases, keywords and literal texts,
    // numbered from 21 up, are left out.
    const bool name = i.Kind >= 0 && i.Kind <= 16;
    named = named || name;
    if (name || i.Label == "*") out.push_back(std::move(i));
  }
  // A lone "*" is a list of one, which a front end inserts without asking:
  // with no name known after the qualifier, nothing is offered.
  if (!named) out.clear();
  return out;
}

namespace {

// Where an item stands in the reply: the names a statement is written with
// first, the closest to the cursor's statement first (its columns and
// aliases, then its objects, then the databases and users that qualify
// them), then the grammar's keywords, then its literal texts.
int Rank(int kind) {
  switch (kind) {
    case kColumn: return 0;
    case kAlias: return 1;
    case kTable: return 2;
    case kView: return 3;
    case kDatabase:
    case kUser: return 5;
    case kKeyword: return 6;
    case kText: return 7;
    // Object kinds without a case of their own, such as macros or indexes, share rank 4, between
    // views and databases; anything outside the range goes last.
    default: return kind >= 0 && kind <= 16 ? 4 : 8;
  }
}

// What a front end can insert to any use: not a token kind's name ("NAME",
// "STRING_LITERAL", which stand for a text of that kind), nor a lone
// operator or punctuation mark ("(", "+", "?"), which is quicker typed than
// chosen; "*" stays, as it is the whole of a select list or of `t.*`.
bool Insertable(const CompletionItem& i) {
  if (i.Kind == kSqlToken) return false;
  if (i.Kind != kText || i.Label == "*") return true;
  // One letter, digit or underscore is enough to keep a text. The cast is needed because isalnum
  // is undefined for negative char values.
  return std::any_of(i.Label.begin(), i.Label.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

}  // namespace

std::vector<CompletionItem> RankCompletionItems(std::vector<CompletionItem> items) {
  // Removal comes before the sort, so token kinds never need a rank. The stable sort then keeps
  // databases and users, which share a rank, in the order they arrived.
  std::erase_if(items, [](const CompletionItem& i) { return !Insertable(i); });
  std::stable_sort(items.begin(), items.end(),
                   [](const CompletionItem& a, const CompletionItem& b) { return Rank(a.Kind) < Rank(b.Kind); });
  return items;
}

bool IsValidObjectCharacter(char32_t c) {
  if (c == U'$' || c == U'_' || c == U'#') return true;
  // ASCII is settled without the regular expression, which also keeps the argument within the
  // range isalnum accepts.
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  static const RE2 kLetterOrNumber("[\\pL\\pN]");
  return RE2::FullMatch(kv::EncodeUtf8(std::u32string(1, c)), kLetterOrNumber);
}

int GetReplaceCharCount(const std::u32string& code, size_t cursor) {
  // A cursor beyond the end counts as the end. For SELECT t.cu with the cursor at 11 the walk
  // takes u and c, stops at the dot and gives 2. A line break stops it too, so the count never
  // reaches into the previous line.
  size_t i = std::min(cursor, code.size());
  int count = 0;
  while (i > 0 && (IsValidObjectCharacter(code[i - 1]) || code[i - 1] == U'"')) {
    --i;
    ++count;
  }
  return count;
}

std::vector<std::string> ParserVersions() {
  std::vector<std::string> versions;
  const std::string list = config::GetString("parserversions");
  size_t from = 0;
  // The last piece is added before returning, so the result has at least one entry;
  // GetVendorVersion relies on that for front() and back().
  for (;;) {
    auto at = list.find(',', from);
    versions.push_back(list.substr(from, at == std::string::npos ? at : at - from));
    if (at == std::string::npos) return versions;
    from = at + 1;
  }
}

std::string GetVendorVersion(const std::string& databaseVersion) {
  const std::vector<std::string> versions = ParserVersions();
  log::Debugf("Parser versions {} default version: {}", fmt::join(versions, " "), versions.back());
  std::string chosen = versions.back();
  // Versions are compared as text, not as numbers. With the list 16,17,20 a database version of 15
  // gives 16, 17 gives 17, and 18, which matches no entry, keeps the default 20.
  if (databaseVersion <= versions.front()) {
    chosen = versions.front();
  } else {
    // The loop skips both ends: the first entry is handled above and the last is already the
    // default.
    for (size_t i = 1; i + 1 < versions.size(); ++i)
      if (versions[i] == databaseVersion) chosen = versions[i];
  }
  log::Debugf("Parser versions {} version selected: {}", fmt::join(versions, " "), chosen);
  return chosen;
}

}  // namespace kv::langserver
