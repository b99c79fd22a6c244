/*
 * Checks how completion candidates are gathered, spelled, filtered and ordered before a reply goes
 * out. The fixture feeds CompletionItems from two in-memory fakes: one answers name lists by key,
 * the other tells which user and default database a profile has. A fixture test sends a scope
 * number and the name parts typed so far through UpdateCompletionItems, then compares the labels
 * and kinds that come back. The other tests call the free functions and the static
 * GetCompletionItems directly on hand-made input, with no catalog behind them.
 */
#include "services/langserver/completion_items.h"

#include <map>

#include <gtest/gtest.h>

#include "internal/config/registry.h"

namespace kv::langserver {
namespace {

using Strings = std::vector<std::string>;
using korvelinparser::ScopeInfoStruct;

// Name lists by "kind:db[:object]"; a missing key fails.
class FakeCatalog : public CatalogNames {
 public:
  std::map<std::string, Strings> lists;
  Strings asked;

  // An empty list and a missing one differ: "views:dev" is present with no names and succeeds,
  // while "views:hr" has no entry and returns an error. Tests make a lookup fail by erasing its
  // key.
  Names Get(const std::string& key) {
    asked.push_back(key);
    auto it = lists.find(key);
    if (it == lists.end()) return kv::Error("no list " + key);
    return it->second;
  }
  Names GetDatabaseNames(const Context&, const std::string&) override { return Get("databases"); }
  Names GetUserNames(const Context&, const std::string&) override { return Get("users"); }
  Names GetTableNames(const Context&, const std::string&, const std::string& db) override { return Get("tables:" + db); }
  Names GetViewNames(const Context&, const std::string&, const std::string& db) override { return Get("views:" + db); }
  Names GetColumnNames(const Context&, const std::string&, const std::string& db, const std::string& o) override {
    return Get("columns:" + db + ":" + o);
  }
  Names GetMacroNames(const Context&, const std::string&, const std::string& db) override { return Get("macros:" + db); }
  Names GetUDTNames(const Context&, const std::string&, const std::string& db) override { return Get("types:" + db); }
  Names GetFunctionNames(const Context&, const std::string&, const std::string& db) override {
    return Get("functions:" + db);
  }
  Names GetProcedureNames(const Context&, const std::string&, const std::string& db) override {
    return Get("procedures:" + db);
  }
  Names GetTriggerNames(const Context&, const std::string&, const std::string& db) override {
    return Get("triggers:" + db);
  }
  Names GetAllDatabaseIndexNames(const Context&, const std::string&, const std::string& db) override {
    return Get("indexes:" + db);
  }
  Names GetDatabaseHashIndexNames(const Context&, const std::string&, const std::string& db) override {
    return Get("hashindexes:" + db);
  }
  Names GetDatabaseJoinIndexNames(const Context&, const std::string&, const std::string& db) override {
    return Get("joinindexes:" + db);
  }
};

// Holds the two sources of a profile's login apart, so a test can fill one, the other or both. A
// profile absent from connected gives nullopt, which is no error and leaves the stored login to
// decide; one absent from stored is an error whose text the tests compare word for word.
class FakeLogins : public ProfileLogins {
 public:
  std::map<std::string, ProfileLogin> connected, stored;
  std::optional<ProfileLogin> ConnectedWith(const std::string& p) override {
    auto it = connected.find(p);
    return it == connected.end() ? std::nullopt : std::optional(it->second);
  }
  kv::Result<ProfileLogin> Stored(const Context&, const std::string& p) override {
    auto it = stored.find(p);
    if (it == stored.end()) return kv::Error("Unable to get profile = " + p);
    return it->second;
  }
};

class Items : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lookups with no database part land in "dev", the default database of the "prod" profile
    // below, so the sales and dev lists hold different names and a result shows which database was
    // asked. "Order Lines" has a space so that its label must come back quoted.
    catalog->lists = {{"databases", {"sales", "hr"}},
                      {"users", {"alice"}},
                      {"tables:sales", {"orders", "Order Lines"}},
                      {"tables:dev", {"scratch"}},
                      {"views:sales", {"v_orders"}},
                      {"views:dev", {}},
                      {"columns:sales:orders", {"id", "total"}},
                      {"columns:dev:orders", {"dev_id"}},
                      {"macros:dev", {"m1"}},
                      {"types:dev", {}},
                      {"functions:dev", {"f1"}},
                      {"procedures:dev", {}},
                      {"triggers:dev", {}}};
    // The user comes first, then the default database.
    logins->stored["prod"] = {"bob", "dev"};
  }
  // (label, kind) of each item, in order.
  static std::vector<std::pair<std::string, int>> Shape(const std::vector<CompletionItem>& items) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& i : items) out.emplace_back(i.Label, i.Kind);
    return out;
  }
  // Sends a single scope request at the fixture's cursor. A failed result is recorded as a test
  // failure before the empty vector is returned, so an expectation of emptiness can't hide an
  // error.
  std::vector<CompletionItem> Update(int scope, Strings names) {
    auto r = items.UpdateCompletionItems(Context::Background(), {}, {ScopeInfoStruct(scope, std::move(names))}, at);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? *r : std::vector<CompletionItem>{};
  }

  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  std::shared_ptr<FakeLogins> logins = std::make_shared<FakeLogins>();
  // Must stay declared after catalog and logins: members are initialized in declaration order, and
  // this one is built from both pointers. Sharing them lets a test alter the fakes afterwards and
  // have the next call see the change.
  CompletionItems items{catalog, logins};
  // Profile, count of typed characters to replace, zero-based line, character, reserved words. The
  // handler also passes a schema it has already looked up; it is left out here, so the default
  // database is found through the fake logins.
  CursorContext at{"prod", 2, 0, 14,
                   std::make_shared<const std::set<std::string>>(std::set<std::string>{"SELECT", "FROM"})};
};

using Pairs = std::vector<std::pair<std::string, int>>;

TEST(ObjectNames, QuotedWhereSqlNeedsIt) {
  // One upper-case entry is enough to have both "select" and "Select" quoted, since the reserved
  // word check ignores case. The other reasons for quotes in the table are a space, a leading
  // digit, an inner quote and a letter outside ASCII; $, # and _ need none.
  const std::set<std::string> reserved{"SELECT"};
  const std::pair<const char*, const char*> cases[] = {
      {"orders", "orders"},           {"Order Lines", "\"Order Lines\""}, {"2019_sales", "\"2019_sales\""},
      {"select", "\"select\""},       {"Select", "\"Select\""},           {"a\"b", "\"a\"\"b\""},
      {"$x#_1", "$x#_1"},             {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& [name, label] : cases) {
    EXPECT_EQ(getDBObjectName(name, reserved), label) << name;
    // The way back must undo the quoting exactly: the label "a""b" gives a"b again, and a label
    // without quotes comes back as it is.
    EXPECT_EQ(getOriginalDBObjectName(label), name) << label;
  }
}

// The numbers in the expected pairs are the kinds that KindTypeName spells out: 2 user, 3
// database, 4 table, 5 view, 6 column, 10 function, 13 macro. Order counts in these comparisons.
TEST_F(Items, CatalogNamesByScopeAndQualifyingNames) {
  // A database and an empty last part: that database's tables only.
  EXPECT_EQ(Shape(Update(4, {"sales", ""})), (Pairs{{"orders", 4}, {"\"Order Lines\"", 4}}));
  // Nothing qualifies the name yet: databases, users, tables of the default.
  EXPECT_EQ(Shape(Update(4, {""})), (Pairs{{"sales", 3}, {"hr", 3}, {"alice", 2}, {"scratch", 4}}));
  // Columns: of the named object with three parts, the objects of the
  // database with two.
  EXPECT_EQ(Shape(Update(6, {"sales", "orders", ""})), (Pairs{{"id", 6}, {"total", 6}}));
  // With two parts the user has yet to pick an object, so tables come first and then views, under
  // their own kinds 4 and 5 rather than 6.
  EXPECT_EQ(Shape(Update(6, {"sales", ""})), (Pairs{{"orders", 4}, {"\"Order Lines\"", 4}, {"v_orders", 5}}));
  EXPECT_EQ(Shape(Update(6, {"\"sales\"", "\"orders\"", ""})), (Pairs{{"id", 6}, {"total", 6}}));  // unquoted first
  // Scope 1 gives what scope 4 gives and adds the default database's functions and macros. Its
  // views, types, procedures and triggers are empty lists in the fixture and add nothing.
  EXPECT_EQ(Shape(Update(1, {""})),
            (Pairs{{"sales", 3}, {"hr", 3}, {"alice", 2}, {"scratch", 4}, {"f1", 10}, {"m1", 13}}));
  EXPECT_EQ(Shape(Update(2, {""})), (Pairs{{"alice", 2}}));
  // Scope 3 lists the databases whatever qualifies the name, here two unknown parts.
  EXPECT_EQ(Shape(Update(3, {"x", "y"})), (Pairs{{"sales", 3}, {"hr", 3}}));
  // Scopes 0 and 16 give an empty success, not an error, or Update would fail the test.
  EXPECT_TRUE(Update(0, {""}).empty());
  EXPECT_TRUE(Update(16, {"sales", ""}).empty());
  // A qualifying name holding a comma counts as two parts.
  EXPECT_EQ(Shape(Update(4, {"sales,"})), (Pairs{{"orders", 4}, {"\"Order Lines\"", 4}}));

  // Every item replaces the typed characters before the cursor.
  auto one = Update(4, {"sales", ""});
  // The cursor is at character 14 with 2 typed characters, so the edit starts at 14 - 2 = 12 and
  // ends at the cursor.
  EXPECT_EQ(one[0].TextEdit, (TextEdit{Range{{0, 12}, {0, 14}}, "orders"}));
}

TEST_F(Items, RepeatsRemovedAndFailedListsSkipped) {
  // Both requests yield the two sales tables. The first occurrence keeps its place, and the second
  // request adds just v_orders.
  auto r = items.UpdateCompletionItems(Context::Background(), {},
                                       {ScopeInfoStruct(4, {"sales", ""}), ScopeInfoStruct(6, {"sales", ""})}, at);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Shape(*r), (Pairs{{"orders", 4}, {"\"Order Lines\"", 4}, {"v_orders", 5}}));

  // Without the user list the combined list is empty, databases included.
  catalog->lists.erase("users");
  EXPECT_EQ(Shape(Update(4, {""})), (Pairs{{"scratch", 4}}));
  catalog->lists.erase("tables:dev");
  // With both lists gone the call still succeeds and returns nothing: a failed name list costs its
  // own names, not the whole answer.
  EXPECT_TRUE(Update(4, {""}).empty());
}

TEST_F(Items, DefaultDatabaseOfTheProfile) {
  Context ctx = Context::Background();
  EXPECT_EQ(*items.getSchemaName(ctx, "prod"), "dev");
  // An empty default database falls back to the user's own name.
  logins->stored["nodb"] = {"carol", ""};
  EXPECT_EQ(*items.getSchemaName(ctx, "nodb"), "carol");
  // How the profile was connected in this process wins over the store.
  logins->connected["prod"] = {"bob", "sales"};
  EXPECT_EQ(*items.getSchemaName(ctx, "prod"), "sales");

  // Neither connected nor stored. Unlike a failed name list, a failed profile lookup ends the call
  // when the default database is needed, and its error text comes through unchanged.
  at.Profile = "missing";
  auto failed = items.UpdateCompletionItems(ctx, {}, {ScopeInfoStruct(4, {""})}, at);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "Unable to get profile = missing");
  korvelinparser::CompletionList list;
  list.SetIncludesName(true);
  list.GetAliases().push_back({"t", "", "orders"});
  CompletionItem given;
  given.Label = "kept";
  // The alias step returns items and error side by side, so the items passed in survive a failure.
  // The handler relies on this: it logs the error and goes on with the returned candidates.
  auto [kept, err] = items.UpdateCompletionItemsWithAliases(ctx, {given}, list, at);
  EXPECT_EQ(err.Text(), "Unable to get profile = missing");
  EXPECT_EQ(Shape(kept), (Pairs{{"kept", 0}}));
}

TEST_F(Items, AliasesAndTheirColumns) {
  korvelinparser::CompletionList list;
  // Alias, database, object. An empty database means the profile's default, so t stands for
  // dev.orders with column dev_id, and s for sales.orders with id and total.
  list.GetAliases() = {{"t", "", "orders"}, {"s", "sales", "orders"}};
  // The list is shared between calls, so both the names and the flag are set anew each time.
  auto run = [&](Strings names, bool includesName) {
    list.GetNames() = std::move(names);
    list.SetIncludesName(includesName);
    auto [out, err] = items.UpdateCompletionItemsWithAliases(Context::Background(), {}, list, at);
    EXPECT_TRUE(err.ok());
    return Shape(out);
  };
  // "t." : the columns behind t, not the alias itself.
  EXPECT_EQ(run({"T", ""}, false), (Pairs{{"dev_id", 6}}));
  // This alias names its database, so its columns come from sales, not from dev. The call above
  // also shows that "T" finds the alias t in spite of its case.
  EXPECT_EQ(run({"s", ""}, false), (Pairs{{"id", 6}, {"total", 6}}));
  // A name expected and nothing written: each alias, then its columns.
  EXPECT_EQ(run({}, true), (Pairs{{"t", 24}, {"dev_id", 6}, {"s", 24}, {"id", 6}, {"total", 6}}));
  // A name begun: the aliases and their columns, for the prefix to narrow.
  EXPECT_EQ(run({"x"}, false), (Pairs{{"t", 24}, {"dev_id", 6}, {"s", 24}, {"id", 6}, {"total", 6}}));
  EXPECT_TRUE(run({}, false).empty());
  // Three parts are more than an alias and a column, so nothing is offered even where a name is
  // expected.
  EXPECT_TRUE(run({"a", "b", "c"}, true).empty());
}

TEST(ParserCandidates, KindsDetailsAndScopeRequests) {
  korvelinparser::CompletionList list;
  list.AddItem(korvelinparser::CompletionItem(",", korvelinparser::kItemLiteralText));
  list.AddItem(korvelinparser::CompletionItem("SELECT", korvelinparser::kItemKeyword));
  list.AddItem(korvelinparser::CompletionItem("NAME", korvelinparser::kItemOtherToken));
  list.AddItem(korvelinparser::CompletionItem("", korvelinparser::kItemOtherToken));  // no candidate
  korvelinparser::CompletionItem scope("", korvelinparser::kItemObjectScope);
  // A scope entry carries no text of its own; the request in its data is what
  // UpdateCompletionItems later turns into catalog names.
  scope.SetData(ScopeInfoStruct(4, {"db", ""}));
  list.AddItem(scope);

  auto out = CompletionItems::GetCompletionItems(list, 1, 5, {}, 2);
  // Five entries went in: three become items, the blank one is dropped and the scope entry moves
  // to Scopes. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(out.Items.size(), 3u);
  EXPECT_EQ(out.Items[0].Kind, kText);
  EXPECT_EQ(out.Items[0].Detail, "Any ',' literal can be used here.");
  EXPECT_EQ(out.Items[1].Kind, kKeyword);
  EXPECT_EQ(out.Items[1].Detail, "");
  EXPECT_EQ(out.Items[1].TextEdit, (TextEdit{Range{{1, 3}, {1, 5}}, "SELECT"}));
  EXPECT_EQ(out.Items[2].Kind, kSqlToken);
  ASSERT_EQ(out.Scopes.size(), 1u);
  EXPECT_EQ(out.Scopes[0].GetScope(), 4);
  EXPECT_EQ(out.Scopes[0].GetQualifyingNames(), (Strings{"db", ""}));
}

TEST(Filter, KeepsWhatContinuesThePrefix) {
  auto item = [](const std::string& text) {
    CompletionItem i;
    i.Label = text;
    i.TextEdit.NewText = text;
    return i;
  };
  std::vector<CompletionItem> all{item("select"), item("SELECT"), item("orders"), item("\"orders\""), item("")};
  auto labels = [](const std::vector<CompletionItem>& v) {
    Strings out;
    for (const auto& i : v) out.push_back(i.Label);
    return out;
  };
  const Context ctx = Context::Background();
  // The comparison heeds case, so SELECT does not continue "sel".
  EXPECT_EQ(labels(FilterCompletionItems(ctx, all, "sel")), (Strings{"select"}));
  // An opening quote is disregarded on both sides: "ord with its quote finds orders as well as
  // "orders".
  EXPECT_EQ(labels(FilterCompletionItems(ctx, all, "\"ord")), (Strings{"orders", "\"orders\""}));
  // A lone quote lets through whatever has text and drops the blank item, while the empty prefix
  // below keeps that one too.
  EXPECT_EQ(labels(FilterCompletionItems(ctx, all, "\"")), (Strings{"select", "SELECT", "orders", "\"orders\""}));
  EXPECT_EQ(FilterCompletionItems(ctx, all, "").size(), all.size());
}

// The reply's order and what it leaves out, and what may follow a dot.
TEST(Rank, NamesFirstThenKeywordsThenTextsAndOnlyWhatCanBeInserted) {
  auto item = [](const std::string& text, int kind) {
    CompletionItem i;
    i.Label = text;
    i.Kind = kind;
    i.TextEdit.NewText = text;
    return i;
  };
  auto labels = [](const std::vector<CompletionItem>& v) {
    Strings out;
    for (const auto& i : v) out.push_back(i.Label);
    return out;
  };
  using Items = std::vector<CompletionItem>;
  // As the handler gathers them: the catalog's names, the aliases and their
  // columns, then the parser's candidates in kind and label order.
  const Items where{item("demo", kDatabase),  item("bob", kUser),       item("customers", kTable),
                    item("v_orders", kView),  item("m_load", kMacro),   item("c", kAlias),
                    item("city", kColumn),    item("name", kColumn),    item("(", kText),
                    item("+", kText),         item("?", kText),         item("@", kText),
                    item("*", kText),         item("<>", kText),        item("_a", kText),
                    item("ABS", kKeyword),    item("CASE", kKeyword),   item("NAME", kSqlToken),
                    item("STRING_LITERAL", kSqlToken)};
  // The two expected lists belong to separate calls on the same items. afterDot therefore keeps
  // the input order, with demo first, while ranked puts the columns first. In the handler
  // NamesAfterDot runs before the filter and the ranking.
  struct Case {
    const char* name;
    Items items;
    Strings ranked, afterDot;
  } cases[] = {
      {"after WHERE", where,
       {"city", "name", "c", "customers", "v_orders", "m_load", "demo", "bob", "ABS", "CASE", "*", "_a"},
       {"demo", "bob", "customers", "v_orders", "m_load", "city", "name", "*"}},
      {"the kind's own order stays",
       {item("zeta", kColumn), item("alpha", kColumn), item("b", kAlias), item("a", kAlias)},
       {"zeta", "alpha", "b", "a"},
       {"zeta", "alpha"}},
      // After a qualifier whose columns are not known, a lone "*" would be
      // inserted by the front end without asking: nothing is offered.
      {"no name after a dot", {item("*", kText), item("(", kText), item("AND", kKeyword)}, {"AND", "*"}, {}},
      {"only tokens", {item("(", kText), item("NAME", kSqlToken), item(";", kText)}, {}, {}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Ranking orders by kind: columns, aliases, tables, views, macros, databases, users, keywords,
    // then texts. Sorting has to be stable, as zeta stays ahead of alpha. Parser tokens and texts
    // such as "(" or "<>" are dropped, while "*" and "_a" stay.
    EXPECT_EQ(labels(RankCompletionItems(c.items)), c.ranked) << c.name;
    EXPECT_EQ(labels(NamesAfterDot(c.items)), c.afterDot) << c.name;
  }
}

TEST(ReplaceCount, NameCharactersBeforeTheCursor) {
  struct Case {
    std::u32string code;
    size_t cursor;
    int want;
  } cases[] = {
      {U"sel", 3, 3},  {U"SELECT \"ab", 10, 3}, {U"a.bc", 4, 2},  {U"x caf\u00e9\u0663", 7, 5},
      {U"a b", 0, 0},  {U"a$#_", 4, 4},         {U"a-b", 3, 1},   {U"ab", 99, 2},
  };
  // Counts back from the cursor in code points, not bytes. In SELECT "ab with the cursor at 10, b,
  // a and the opening quote count, giving 3; in a.bc the dot stops the count at 2. A cursor of 99
  // in a two-character text is taken as its end.
  for (const auto& c : cases) EXPECT_EQ(GetReplaceCharCount(c.code, c.cursor), c.want);
  EXPECT_FALSE(IsValidObjectCharacter(U'.'));
  EXPECT_FALSE(IsValidObjectCharacter(U' '));
  // Letters outside ASCII count as typed name characters, although getDBObjectName quotes a name
  // that holds é. The two rules are separate and should not be merged.
  EXPECT_TRUE(IsValidObjectCharacter(U'\u4e2d'));
}

TEST(VendorVersion, ChosenFromTheConfiguredList) {
  // Listed from oldest to newest. The handler's fallback walks the versions in reverse and depends
  // on that order to try the newest first.
  config::Registry::Instance().Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
  const std::pair<const char*, const char*> cases[] = {
      {"15.10", "15.10"}, {"15.00", "15.10"}, {"", "15.10"},      {"16.20", "16.20"},
      {"17.00", "17.20"}, {"18.00", "17.20"}, {"9.00", "17.20"},  {"17.20", "17.20"},
  };
  // The table fits a comparison as text: the first listed version not below the given one, or else
  // the last. So 15.00 gives 15.10 and 17.00 gives 17.20, while 9.00 sorts after 17.20 as text and
  // gets the last. An empty version sorts before the rest and gets the first.
  for (const auto& [db, want] : cases) EXPECT_EQ(GetVendorVersion(db), want) << db;
}

}  // namespace
}  // namespace kv::langserver
