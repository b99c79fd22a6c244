#include "korvelinparser/completion.h"

#include <cctype>
#include <mutex>

#include <gtest/gtest.h>

#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "util/utf8.h"

namespace kv::korvelinparser {
namespace {

using Strings = std::vector<std::string>;

class Completion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
  }
  static CompletionList Complete(const std::string& text, Position cursor) {
    auto c = GetCompletions("korvelin", "17.20", "ryx", text, cursor);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : CompletionList{};
  }
  // The cursor at the end of a one-line text.
  static CompletionList AtEnd(const std::string& text) {
    return Complete(text, Position{1, static_cast<int>(text.size())});
  }
  static bool HasItem(const CompletionList& l, const std::string& label, int kind) {
    for (const auto& i : l.GetItems())
      if (i.GetLabel() == label && i.GetKind() == kind) return true;
    return false;
  }
  static std::vector<std::pair<int, Strings>> Scopes(const CompletionList& l) {
    std::vector<std::pair<int, Strings>> out;
    for (const auto& i : l.GetItems()) {
      if (i.GetKind() != kItemObjectScope) continue;
      auto s = std::any_cast<ScopeInfoStruct>(i.GetData());
      out.emplace_back(s.GetScope(), s.GetQualifyingNames());
    }
    return out;
  }
};

TEST_F(Completion, NamesBeforeTheCursor) {
  struct Case {
    std::string text;
    Position cursor;
    Strings names;
  } cases[] = {
      {"SELECT t.co", {1, 11}, {"t", "co"}},
      {"SELECT t.", {1, 9}, {"t", ""}},
      {"SELECT co", {1, 9}, {"co"}},
      {"SELECT x ", {1, 9}, {}},           // a blank: the cursor starts a new word
      {"SELECT a.b.c.", {1, 13}, {"b", "c", ""}},  // the nearest three parts
      {"-- note", {1, 5}, {}},             // inside a comment
      {"SELECT 1;\nSELECT db.t", {2, 11}, {"db", "t"}},
      // Line 2, character 0 is the start of the second line.
      {"SELECT a.\nb", {2, 0}, {"a", ""}},
      {"SELECT a.\nb", {2, 1}, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Complete(c.text, c.cursor).GetNames(), c.names) << c.text;
}

TEST_F(Completion, ExpectedTokensAndObjectScopes) {
  auto l = AtEnd("SELECT * FROM ");
  EXPECT_TRUE(l.GetNames().empty());
  EXPECT_TRUE(l.IncludesName());
  EXPECT_TRUE(HasItem(l, "TABLE", kItemKeyword));
  EXPECT_TRUE(HasItem(l, "(", kItemLiteralText));
  EXPECT_TRUE(HasItem(l, "NAME", kItemOtherToken));
  // Tables and views may stand here; nothing qualifies them yet.
  EXPECT_EQ(Scopes(l), (std::vector<std::pair<int, Strings>>{{4, {""}}, {5, {""}}}));
  // Every reserved word, without its prefix.
  EXPECT_GT(l.GetKeywords().size(), 400u);
  EXPECT_TRUE(l.GetKeywords().count("SELECT"));
  EXPECT_FALSE(l.GetKeywords().count("KW_SELECT"));

  EXPECT_EQ(Scopes(AtEnd("SELECT t.co")), (std::vector<std::pair<int, Strings>>{{6, {"t", "co"}}}));
}

TEST_F(Completion, ItemsAreSortedWithoutRepeats) {
  for (const char* text : {"SELECT a FROM t WHERE x = ", "HELP ", "SELECT * FROM "}) {
    auto l = AtEnd(text);
    const auto& items = l.GetItems();
    ASSERT_FALSE(items.empty()) << text;
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      const auto& a = items[i];
      const auto& b = items[i + 1];
      EXPECT_TRUE(a.GetKind() < b.GetKind() || (a.GetKind() == b.GetKind() && a.GetLabel() <= b.GetLabel()));
      if (a.GetKind() != kItemObjectScope) {
        EXPECT_FALSE(a.GetKind() == b.GetKind() && a.GetLabel() == b.GetLabel()) << text << " " << a.GetLabel();
      }
    }
  }
}

// When the marked text records no object scope but an error expected a name,
// a second parse with a placeholder glued to the marker finds the scope; the
// placeholder never shows in the qualifying names.
TEST_F(Completion, PlaceholderFindsTheScopeWhereNoNameIsWritten) {
  const std::string text = "SELECT * FROM db.t WHERE ";
  {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto first = getParseArtifacts({"korvelin", "17.20", "ryx"}, text + kCompletionMarker, false, true);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ((*first)->ObjectScope(), nullptr);
    ASSERT_TRUE((*first)->Completions().IncludesName());
  }
  auto scopes = Scopes(AtEnd(text));
  ASSERT_FALSE(scopes.empty());
  for (const auto& [kind, names] : scopes)
    for (const auto& n : names) EXPECT_EQ(n.find("FakeName"), std::string::npos);
}

// The placeholder parse ends once its marker is behind it: the grammar
// records object scopes only with a marker just ahead, so the scope is the
// whole parse's, at every cursor (two markers, or one in a comment, too).
TEST_F(Completion, PlaceholderParseEndsAtTheMarkerWithTheWholeScope) {
  const std::string glued = " " + FakeName() + kCompletionMarker;
  const std::string texts[] = {
      "SELECT x.a, SUM(y.b) FROM db.t x JOIN u y ON x.k = y.k WHERE x.c = 1 GROUP BY 1;",
      "UPDATE t SET a = a + 1 WHERE b IN (SELECT b FROM db.u WHERE c > 0);",
      "SELECT a FROM t -- note\nWHERE b = !%^& AND c = 'x';",
      "SELECT a /* c */ FROM db.t",
  };
  const VendorVersion key{"korvelin", "17.20", "ryx"};
  auto scopeOf = [&](const std::string& text, bool untilMarker) {
    ParseOptions o;
    o.includeCompletions = true;
    o.stages = PredictionStages::kFullContextRemembered;
    o.buildTree = false;
    o.untilLastMarker = untilMarker;
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto a = getParseArtifacts(key, text, o);
    EXPECT_TRUE(a.ok());
    const ScopeInfoStructInternal* s = a.ok() ? (*a)->ObjectScope() : nullptr;
    if (s == nullptr) return std::string("none");
    std::string out;
    for (unsigned k = 0; k <= 16; ++k) out += s->GetScopes().Test(k) ? '1' : '0';
    for (const auto& n : s->GetQualifyingNames()) out += " " + n;
    return out;
  };
  size_t scoped = 0;
  for (const auto& text : texts) {
    for (size_t at = 0; at <= text.size(); ++at) {
      const std::string marked = text.substr(0, at) + glued + text.substr(at);
      const std::string whole = scopeOf(marked, false);
      EXPECT_EQ(scopeOf(marked, true), whole) << marked;
      if (whole != "none") ++scoped;
    }
  }
  EXPECT_GT(scoped, 20u);
}

// A caller that reads no object scope and no aliases gets the same
// candidates, names and keywords without the parses that find those; the
// aliases are asked about once the names are known.
TEST_F(Completion, ACallerMaySpareScopesAndAliases) {
  struct Case {
    std::string text;
    Position cursor;
  } cases[] = {
      {"SELECT * FROM ", {1, 14}},
      {"SELECT t.co FROM db.t t", {1, 11}},
      {"SELECT a FROM t WHERE ", {1, 22}},
      {"SELECT a, b FROM db.t WHERE c = 1;\nSELECT x.", {2, 9}},
  };
  for (const auto& c : cases) {
    auto whole = GetCompletions("korvelin", "17.20", "ryx", c.text, c.cursor);
    std::vector<Strings> asked;
    CompletionWants wants;
    wants.objectScopes = false;
    wants.aliases = [&](const CompletionList& l) {
      asked.push_back(l.GetNames());
      return false;
    };
    auto spared = GetCompletions(kv::Context::Background(), "korvelin", "17.20", "ryx", c.text, c.cursor,
                                 PredictionStages::kTwoStage, nullptr, wants);
    ASSERT_TRUE(whole.ok() && spared.ok()) << c.text;
    std::vector<std::pair<int, std::string>> a, b;
    for (const auto& i : whole->GetItems())
      if (i.GetKind() != kItemObjectScope) a.emplace_back(i.GetKind(), i.GetLabel());
    for (const auto& i : spared->GetItems()) b.emplace_back(i.GetKind(), i.GetLabel());
    EXPECT_EQ(a, b) << c.text;
    EXPECT_EQ(spared->GetNames(), whole->GetNames()) << c.text;
    EXPECT_EQ(spared->IncludesName(), whole->IncludesName()) << c.text;
    EXPECT_EQ(spared->GetKeywords(), whole->GetKeywords()) << c.text;
    EXPECT_TRUE(spared->GetAliases().empty()) << c.text;
    EXPECT_EQ(asked, std::vector<Strings>{whole->GetNames()}) << c.text;
  }
}

TEST_F(Completion, AliasesOfTheStatementAtTheCursor) {
  using A = AliasSpec;
  const std::string one = "SELECT * FROM db.tab AS t, tab2 u, db.x, y WHERE ";
  EXPECT_EQ(AtEnd(one).GetAliases(), (std::vector<A>{{"t", "db", "tab"}, {"u", "", "tab2"}, {"x", "db", "x"},
                                                     {"y", "", "y"}}));
  const std::string two = "SELECT * FROM a x;\nSELECT * FROM b y WHERE y.";
  EXPECT_EQ(Complete(two, {2, 26}).GetAliases(), (std::vector<A>{{"y", "", "b"}}));
  EXPECT_EQ(Complete(two, {1, 14}).GetAliases(), (std::vector<A>{{"x", "", "a"}}));
  // After the last terminated statement a new one begins: no aliases, and
  // the statement starters are offered.
  auto fresh = Complete("SELECT * FROM a x;\n", {2, 0});
  EXPECT_TRUE(fresh.GetAliases().empty());
  EXPECT_TRUE(HasItem(fresh, "SELECT", kItemKeyword));
}

// Completion parses the statement at the cursor, not the whole cell; in
// cells whose statements hold no syntax error the replies are the whole
// text's at every cursor but one kind: inside the first word of a later
// statement (a keyword being typed there) the cut parses it as a first
// statement, where the whole parse has it follow a semicolon. (Where another
// statement holds an error the replies may differ too: that error is the
// whole parse's as well.)
TEST_F(Completion, TheStatementAtTheCursorGivesTheWholeTextsReply) {
  const std::string cells[] = {
      "SELECT a, b FROM db.t x WHERE x.c = 1;\nSELECT * FROM u y JOIN v z ON y.k = z.k;\nUPDATE w SET c = 2;",
      "CREATE TABLE t2 (a INTEGER, b VARCHAR(10));\nINSERT INTO t2 VALUES (1, 'x;y');\nSELECT COUNT(*) FROM t2",
      "DELETE FROM db.t WHERE a IN (SELECT a FROM u); /* ; */ SELECT 1 AS one -- last\n",
  };
  auto reply = [](const CompletionList& l) {
    std::string out;
    for (const auto& i : l.GetItems()) {
      out += std::to_string(i.GetKind()) + ":" + i.GetLabel();
      if (i.GetKind() == kItemObjectScope) {
        auto s = std::any_cast<ScopeInfoStruct>(i.GetData());
        out += std::to_string(s.GetScope());
        for (const auto& n : s.GetQualifyingNames()) out += "." + n;
      }
      out += " ";
    }
    out += "| names";
    for (const auto& n : l.GetNames()) out += " " + n;
    out += l.IncludesName() ? " | name" : " | no name";
    out += " | aliases";
    for (const auto& a : l.GetAliases()) out += " " + a.Text();
    out += " | " + std::to_string(l.GetKeywords().size()) + " keywords";
    return out;
  };
  auto insideLaterFirstWord = [](const std::string& t, size_t i) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if (i == 0 || i >= t.size() || !word(t[i - 1]) || !word(t[i])) return false;
    size_t b = i;
    while (b > 0 && word(t[b - 1])) --b;
    for (;;) {
      while (b > 0 && std::isspace(static_cast<unsigned char>(t[b - 1]))) --b;
      if (b < 2 || t.compare(b - 2, 2, "*/") != 0) return b > 0 && t[b - 1] == ';';
      b = t.rfind("/*", b - 2);
      if (b == std::string::npos) return false;
    }
  };
  CompletionWants whole;
  whole.wholeText = true;
  size_t cursors = 0, differing = 0;
  for (const auto& text : cells) {
    int line = 1, character = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      const Position at{line, character};
      auto cut = GetCompletions(kv::Context::Background(), "korvelin", "17.20", "ryx", text, at);
      auto all = GetCompletions(kv::Context::Background(), "korvelin", "17.20", "ryx", text, at,
                                PredictionStages::kTwoStage, nullptr, whole);
      ASSERT_TRUE(cut.ok() && all.ok()) << text;
      if (reply(*cut) != reply(*all)) {
        ++differing;
        EXPECT_TRUE(insideLaterFirstWord(text, i)) << text << " at " << line << ":" << character << "\n"
                                                   << reply(*cut) << "\n" << reply(*all);
      }
      ++cursors;
      if (i < text.size() && text[i] == '\n') {
        ++line;
        character = 0;
      } else {
        ++character;
      }
    }
  }
  EXPECT_GT(cursors, 250u);
  EXPECT_LT(differing, 10u);
}

TEST_F(Completion, EmptyTextAndMissingParser) {
  auto empty = GetCompletions("korvelin", "17.20", "ryx", "", {1, 0});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->GetItems().empty());
  EXPECT_TRUE(empty->GetKeywords().empty());
  // The key is looked up before the text is examined.
  auto missing = GetCompletions("korvelin", "16.20", "ryx", "", {1, 0});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "No parser for Vendor korvelin Version 16.20 Dialect ryx");
}

// Every cursor of texts that cut statements in awkward places: quotes and
// comments left open, carriage returns, characters beyond ASCII, a marker
// already in the text.
TEST_F(Completion, AnyCursorOfAwkwardTexts) {
  const std::string texts[] = {
      "SELECT 'a;b' FROM t; SEL\xC3\xA9" "CT \"x\"\"y\".z FROM \"db\".",
      "SELECT 1;\r\nSELECT a -- c;\r\nFROM t /* open",
      "SELECT 'open; SELECT 2;\rSELECT !%^& FROM ;;",
      "\xFF\xFE;\n\n  ",
  };
  for (const auto& text : texts) {
    int line = 1, character = 0;
    const std::u32string runes = kv::DecodeUtf8Lenient(text);
    for (size_t i = 0; i <= runes.size(); ++i) {
      auto c = GetCompletions("korvelin", "17.20", "ryx", text, {line, character});
      ASSERT_TRUE(c.ok()) << text << " at " << i;
      EXPECT_LE(c->GetNames().size(), 3u);
      if (i < runes.size() && runes[i] == U'\n') {
        ++line;
        character = 0;
      } else {
        ++character;
      }
    }
  }
}

TEST(GetOffset, BytesOfALineAndCharacter) {
  const std::string text = "ab\r\ncd";
  EXPECT_EQ(GetOffset(text, {2, 2}), 5u);
  EXPECT_EQ(GetOffset(text, {3, 1}), 6u);  // no such line
  EXPECT_EQ(GetOffset(text, {1, 9}), 2u);  // a short line: where its break begins
  EXPECT_EQ(GetOffset(text, {0, 0}), 0u);
  EXPECT_EQ(GetOffset("x\ny\rz", {3, 1}), 4u);
  EXPECT_EQ(GetOffset("\xC3\xA9t\xC3\xA9", {1, 3}), 3u);  // characters, not bytes
  EXPECT_EQ(GetOffset("ab\n", {2, 1}), 3u);  // nothing after the last break is no line
}

}  // namespace
}  // namespace kv::korvelinparser
