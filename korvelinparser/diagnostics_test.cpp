#include "korvelinparser/diagnostics.h"

#include <mutex>
#include <random>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "CommonToken.h"
#include "NoViableAltException.h"
#include "atn/ATN.h"
#include "atn/RuleStartState.h"
#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/two_stage_parse.h"

namespace kv::korvelinparser {
namespace {

using Strings = std::vector<std::string>;

class Diagnostics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
  }
  static DiagnosticList Errors(const std::string& text) {
    auto d = GetParseErrors("korvelin", "17.20", "ryx", text);
    EXPECT_TRUE(d.ok()) << d.error().Text();
    return d.ok() ? *d : DiagnosticList{};
  }
};

TEST_F(Diagnostics, ListenerRangesCoverTheOffendingToken) {
  struct Case {
    const char* text;
    Range want;
    const char* encountered;
  } cases[] = {
      // Columns of the first character below 1 become 1.
      {"FRM", {{0, 1}, {0, 3}}, "FRM"},
      {"ABORT FRM", {{0, 6}, {0, 9}}, "FRM"},
      {"SELECT a\nFROM t ORDER FRM", {{1, 13}, {1, 16}}, "FRM"},
      // The end of input covers nothing.
      {"SELECT a FROM", {{0, 13}, {0, 13}}, "<EOF>"},
  };
  for (const auto& c : cases) {
    auto list = Errors(c.text);
    ASSERT_FALSE(list.GetDiagnostics().empty()) << c.text;
    const Diagnostic& d = list.GetDiagnostics().front();
    EXPECT_EQ(d.GetRange().Text(), c.want.Text()) << c.text;
    EXPECT_EQ(d.GetEncountered(), c.encountered) << c.text;
    EXPECT_EQ(d.GetSource(), "parser");
    EXPECT_EQ(d.GetSeverity(), 1);
    EXPECT_EQ(d.GetCode(), 0);
  }
}

TEST_F(Diagnostics, ExpectedNamesAreSortedBeforeTheirPrefixesGo) {
  // KW_FOREIGN < KW_TABLE < NAME: NAME stays last once the prefixes are gone.
  auto list = Errors("SELECT a FROM");
  ASSERT_EQ(list.GetDiagnostics().size(), 1u);
  EXPECT_EQ(list.GetDiagnostics()[0].GetExpected(), (Strings{"'('", "FOREIGN", "TABLE", "NAME"}));
  EXPECT_EQ(Errors("SELECT a FROM t ORDER FRM").GetDiagnostics()[0].GetExpected(), (Strings{"BY"}));
}

// An error reported again while recovering (the same decision tried once
// more) says nothing new: it is listed once.
TEST_F(Diagnostics, AnErrorIsListedOnce) {
  for (const char* text : {"SELECT * FROM t WHERE", "SELECT * FROM t WHERE ;", "SELECT * FROM t\nWHERE\n"}) {
    auto list = Errors(text);
    EXPECT_EQ(list.GetDiagnostics().size(), 1u) << text;
  }
}

// The strategy's own test for the next token before each loop iteration
// and block: errors where a loop, a block or a rule's end meets a token it
// cannot take, and texts without errors, give the trees, diagnostics and
// candidates of the run time's own test.
TEST_F(Diagnostics, SyncAgreesWithTheRunTime) {
  class RunTimeSync : public MyErrorStrategy {
   public:
    using MyErrorStrategy::MyErrorStrategy;
    void sync(antlr4::Parser* recognizer) override { antlr4::DefaultErrorStrategy::sync(recognizer); }
  };
  struct Outcome {
    std::string tree;
    Strings diagnostics;
    Strings items;
  };
  auto parse = [](const std::string& text, bool runTime) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto made = CreateParser("korvelin", "17.20", "ryx", NewCharStream(text));
    EXPECT_TRUE(made.ok());
    KorvelinParser& p = **made;
    DiagnosticList diagnostics;
    CompletionList completions;
    p.SetIncludeCompletions(true);
    auto strategy = runTime ? std::make_shared<RunTimeSync>(&p, &completions, &diagnostics)
                            : std::make_shared<MyErrorStrategy>(&p, &completions, &diagnostics);
    MyErrorListener listener(&completions, &diagnostics, strategy.get());
    auto* tree = ParseInStages(p, [&] { return p.RunMainParseRule(); }, strategy, &listener,
                               PredictionStages::kFullContextOnly);
    Outcome out{tree->toStringTree(&p.Runtime()), {}, {}};
    for (const auto& d : diagnostics.GetDiagnostics()) {
      std::string line = d.GetRange().Text() + " " + d.GetEncountered() + " " + d.GetSource();
      for (const auto& e : d.GetExpected()) line += " " + e;
      out.diagnostics.push_back(line);
    }
    for (const auto& item : completions.GetItems())
      out.items.push_back(std::to_string(static_cast<int>(item.GetKind())) + " " + item.GetLabel());
    return out;
  };
  for (const char* text : {
           "SELECT a, b c d, FROM t;",            // a list item too many, a list's comma before FROM
           "SELECT a FROM t, u v w WHERE x = 1;",  // extraneous tokens in the FROM list
           "SELECT a FROM t GROUP 1 ORDER BY 2;",  // a clause missing its BY
           "SELECT (a, b FROM t;",                 // an unclosed parenthesis
           "INSERT INTO t VALUES (1,, 2);",
           "CREATE TABLE t (a INTEGER, b, PRIMARY INDEX (a);",
           "SELECT x.!%^& FROM t; SELECT 1",       // the completion marker inside a statement
           "SELECT a FROM t WHERE !%^&",
           "UPDATE t SET a = 1, b = WHERE c = 2;",
           "SELECT CASE WHEN a THEN 1 ELSE END FROM t;",
           "SELECT a FROM t; SELECT b FROM u WHERE c IN (1, 2, ) ;",
           "SELECT a, b,",                        // texts that end inside a list
           "CREATE TABLE t (a INTEGER,",
           "SELECT a FROM t WHERE a IN (1, 2",
           "SELECT a FROM t;",
       }) {
    const Outcome ours = parse(text, false);
    const Outcome theirs = parse(text, true);
    EXPECT_EQ(ours.tree, theirs.tree) << text;
    EXPECT_EQ(ours.diagnostics, theirs.diagnostics) << text;
    EXPECT_EQ(ours.items, theirs.items) << text;
  }
}

// Each text inspected with the memory of the one before gives what a parse
// of its own gives: edits that keep every token's type and channel (answered
// from the memory) and edits that change them (parsed afresh).
TEST_F(Diagnostics, InspectionMemoryGivesWhatAParseGives) {
  auto all = [](const DiagnosticList& list) {
    Strings out;
    for (const auto& d : list.GetDiagnostics()) out.push_back(d.Text());
    return out;
  };
  const std::string cell =
      "SELECT x.a1, SUM(y.b) AS total FROM db.t1 x WHERE c = 10 AND d LIKE 'x%'\n"
      "GROUP 1;\n"
      "FRM t;\n"
      "-- a note\n"
      "SELECT * FROM t\nWHERE\n;\n"
      "SELECT a FROM t ORDER FRM;\n"
      "CREATE PROCEDURE p () BEGIN DECLARE c1 CURSOR FOR SELECT FROM t1; END;\n"
      "SELECT a FROM";
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = cell;
    return s.replace(s.find(from), from.size(), to);
  };
  struct Row {
    const char* what;
    std::string text;
    VendorVersion key{"korvelin", "17.20", "ryx"};
  };
  const Row rows[] = {
      {"the cell", cell},
      {"a name, same length", edit("x.a1", "x.a2")},
      {"a name, longer", edit("x.a1", "x.a1234")},
      {"a name of other characters", edit("x.a1", "x.\u00e4\u00df1")},
      {"a number", edit("c = 10", "c = 123456")},
      {"a string across lines", edit("'x%'", "'x%\n\nmore'")},
      {"a comment", edit("-- a note", "-- a longer note")},
      {"the offending name", edit("FRM t", "FRMX t")},
      {"the offending name, again", edit("FRM t", "FROMAGE t")},
      {"the last name", edit("ORDER FRM", "ORDER FRMFRM")},
      {"a name before the strategy's report", edit("c1 CURSOR", "c1234 CURSOR")},
      {"a name made a keyword", edit("x.a1", "x.FROM")},
      {"the cell again", cell},
      {"a name made a number", edit("db.t1", "db.1")},
      {"a semicolon deleted", edit("GROUP 1;", "GROUP 1")},
      {"a quote opened", edit("'x%'", "'x%")},
      {"a blank in a name", edit("x.a1", "x.a 1")},
      {"an error mended", edit("GROUP 1", "GROUP BY 1")},
      {"the cell once more", cell},
      {"another grammar", cell, kSplitterKey},
      {"another grammar, a name edited", edit("x.a1", "x.a2"), kSplitterKey},
      {"the SQL grammar after it", edit("x.a1", "x.a3")},
      {"a clean text", "SELECT a FROM t;"},
      {"a clean text, a name edited", "SELECT abc FROM t;"},
  };
  InspectionMemory memory;
  for (const Row& row : rows) {
    const auto& k = row.key;
    auto remembered = GetParseErrors(Context::Background(), k.vendor, k.version, k.dialect, row.text, nullptr,
                                     &memory);
    auto fresh = GetParseErrors(k.vendor, k.version, k.dialect, row.text);
    ASSERT_TRUE(remembered.ok() && fresh.ok()) << row.what;
    EXPECT_EQ(all(*remembered), all(*fresh)) << row.what;
  }
}

TEST_F(Diagnostics, CleanTextAndMissingParser) {
  EXPECT_TRUE(Errors("SELECT a FROM t; SELECT 1").GetDiagnostics().empty());
  auto missing = GetParseErrors("korvelin", "16.20", "ryx", "SELECT 1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "No parser for Vendor korvelin Version 16.20 Dialect ryx");
}

// A one-token choice without a viable alternative reaches no listener: the
// strategy reports it from the current token, as displayed, keeping the
// names' prefixes.
TEST_F(Diagnostics, StrategyReportsWhatNoListenerHeard) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  for (const char* text : {"FRM", "!%^&"}) {
    auto made = CreateParser("korvelin", "17.20", "ryx", NewCharStream(text));
    ASSERT_TRUE(made.ok());
    auto& rt = (*made)->Runtime();
    rt.removeErrorListeners();
    DiagnosticList diagnostics;
    CompletionList completions;
    auto strategy = std::make_shared<MyErrorStrategy>(made->get(), &completions, &diagnostics);
    rt.setState(rt.getATN().ruleToStartState[0]->stateNumber);  // the start rule's first choice
    strategy->reportError(&rt, antlr4::NoViableAltException(&rt));

    ASSERT_EQ(diagnostics.GetDiagnostics().size(), 1u);
    const Diagnostic& d = diagnostics.GetDiagnostics()[0];
    const auto& expected = d.GetExpected();
    EXPECT_NE(std::find(expected.begin(), expected.end(), "KW_SELECT"), expected.end());
    EXPECT_EQ(d.GetSource(), "");
    if (std::string(text) == "FRM") {
      EXPECT_EQ(d.GetRange().Text(), (Range{{0, 0}, {0, 3}}).Text());
      EXPECT_EQ(d.GetEncountered(), "'FRM'");
      EXPECT_TRUE(completions.GetItems().empty());  // not the marker
    } else {
      // At the marker the expected names become candidates.
      EXPECT_EQ(d.GetEncountered(), "'!%^&'");
      bool select = false;
      for (const auto& i : completions.GetItems()) select |= i.GetLabel() == "SELECT" && i.GetKind() == kItemKeyword;
      EXPECT_TRUE(select);
    }
  }
}

TEST(ExpectedTokenText, ThinningOfUnreservedKeywords) {
  auto uks = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "UK_W" + std::to_string(i) + ", ";
    return s;
  };
  // 21 unreserved keywords and NAME thin to NAME.
  const std::string many = "{" + uks(21) + "NAME}";
  EXPECT_EQ(removeExcessiveUnreservedKeywords(many), "{NAME}");
  const std::string twenty = "{" + uks(20) + "NAME}";
  EXPECT_EQ(removeExcessiveUnreservedKeywords(twenty), twenty);
  // Runs are cut wherever they stand; the ", " before a final run stays.
  const std::string mixed = "{KW_A, " + uks(11) + "NAME, " + uks(10);
  EXPECT_EQ(removeExcessiveUnreservedKeywords(mixed.substr(0, mixed.size() - 2) + "}"), "{KW_A, NAME, }");
  EXPECT_EQ(splitExpectedTokens("KW_A, NAME, "), (Strings{"", "KW_A", "NAME"}));

  // Whatever the pieces, the thinning is what cutting the runs by their
  // pattern, one after the other, gives.
  auto byPattern = [](const std::string& expected) {
    size_t count = 0;
    for (size_t at = expected.find("UK_"); at != std::string::npos; at = expected.find("UK_", at + 3)) ++count;
    if (count <= 20) return expected;
    static const RE2 kRun("(.*?)(?:UK_[A-Z0-9_]+(?:, )?)+(.*)");
    std::string out, rest = expected, before, after;
    while (RE2::FullMatch(rest, kRun, &before, &after)) {
      out += before;
      rest.swap(after);
    }
    return out + rest;
  };
  const std::vector<std::string> pieces = {"UK_A", "UK_B9_C", "UK_", "UK_x", "KW_UK_D", "XUK_E", "NAME", "','",
                                           "'UK_F'", "<EOF>", ", ", ",", " ", "{", "}", "UK_G, UK_H"};
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text = uks(24);
    for (int i = 0, n = static_cast<int>(random() % 30); i < n; ++i) {
      text.insert(random() % (text.size() + 1), pieces[random() % pieces.size()]);
    }
    EXPECT_EQ(removeExcessiveUnreservedKeywords(text), byPattern(text)) << text;
  }
}

TEST(ExpectedTokenText, SplittingAndDisplay) {
  EXPECT_EQ(splitExpectedTokens("NAME, ',', KW_B"), (Strings{"','", "KW_B", "NAME"}));
  EXPECT_EQ(splitExpectedTokens("KW_B"), (Strings{"KW_B"}));
  EXPECT_EQ(TokenDisplay(nullptr), "<no token>");
  antlr4::CommonToken tab(5, "a\tb\n"), eof(antlr4::Token::EOF, ""), empty(7, "");
  EXPECT_EQ(TokenDisplay(&tab), "'a\\tb\\n'");
  EXPECT_EQ(TokenDisplay(&eof), "'<EOF>'");
  EXPECT_EQ(TokenDisplay(&empty), "'<7>'");
}

}  // namespace
}  // namespace kv::korvelinparser
