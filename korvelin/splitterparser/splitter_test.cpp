/*
 * Checks the splitter grammar through the parser registry and through the statement functions
 * built on it. Each test registers the grammar first; most then compare statement texts, end
 * positions or the statement found at a cursor. Positions count lines from 1 and characters from
 * 0, and a statement's end is the position just after its last character. Tests that expect
 * messages capture standard error around the call.
 */
#include "korvelin/splitterparser/splitter.h"

#include <gtest/gtest.h>

#include "BufferedTokenStream.h"
#include "Parser.h"
#include "tree/ParseTreeWalker.h"
#include "Token.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/statement_split.h"

namespace kv::splitterparser {
namespace {

using korvelinparser::Position;

class Splitter : public testing::Test {
 protected:
  // Runs before each test, which works because only the first call registers anything.
  void SetUp() override { Register(); }
};

struct SplitCase {
  std::string text;
  std::vector<std::string> sqls;
  std::vector<Position> offsets;
};

// Parses the text and returns the walker after it has visited the whole tree. The parser, and the
// tree it owns, end with this function, so callers may read only what the walker collected.
std::unique_ptr<korvelinparser::KorvelinTreeWalker> Walk(const std::string& text) {
  // Held across both the parse and the walk, until the walker is returned.
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto p = korvelinparser::CreateParser("splitter", "0", "0", korvelinparser::NewCharStream(text));
  EXPECT_TRUE(p.ok());
  (*p)->Runtime().removeErrorListeners();
  auto* tree = (*p)->RunMainParseRule();
  auto w = korvelinparser::CreateTreeWalker("splitter", "0", "0", text);
  EXPECT_TRUE(w.ok());
  antlr4::tree::ParseTreeWalker::DEFAULT.walk(w->get(), tree);
  return std::move(*w);
}

TEST_F(Splitter, StatementsAndOffsets) {
  // The texts of a case join up to the whole input, blanks and comments included, except where
  // there is no statement at all. Characters are code points, not bytes: in the accented case the
  // first statement has two and ends at 2, and the next adds four and ends at 6. An unclosed quote
  // does not swallow the semicolon after it.
  const std::vector<SplitCase> cases = {
      {"SELECT 1; SELECT 2;", {"SELECT 1;", " SELECT 2;"}, {{1, 9}, {1, 19}}},
      {"SELECT ';' ;", {"SELECT ';' ;"}, {{1, 12}}},
      {"SELECT \"a;b\" ;", {"SELECT \"a;b\" ;"}, {{1, 14}}},
      {"SELECT 'it''s'; X;", {"SELECT 'it''s';", " X;"}, {{1, 15}, {1, 18}}},
      {"SELECT 'abc; SELECT 2;", {"SELECT 'abc;", " SELECT 2;"}, {{1, 12}, {1, 22}}},
      {"-- note; still a comment\nSELECT 1;", {"-- note; still a comment\nSELECT 1;"}, {{2, 9}}},
      {"/* a; b */ x;\n y /* ; */;", {"/* a; b */ x;", "\n y /* ; */;"}, {{1, 13}, {2, 11}}},
      {"\xC3\xA9; \xC3\xA9\xC3\xA9;", {"\xC3\xA9;", " \xC3\xA9\xC3\xA9;"}, {{1, 2}, {1, 6}}},
      {"", {}, {}},
      {"  -- only a comment\n /* and another */ ", {}, {}},
      {";;", {";", ";"}, {{1, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(korvelinparser::FallbackSplit(c.text), c.sqls) << c.text;
    auto w = Walk(c.text);
    auto offsets = w->GetSQLOffsets();
    // Stops the test on a mismatch, since the loop below indexes both lists by the same number.
    ASSERT_EQ(offsets.size(), c.offsets.size()) << c.text;
    for (size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_EQ(offsets[i].Line, c.offsets[i].Line) << c.text << " #" << i;
      EXPECT_EQ(offsets[i].Character, c.offsets[i].Character) << c.text << " #" << i;
    }
    EXPECT_TRUE(w->GetAliases().empty());
  }
}

// The input has 18 characters, so the missing semicolon is noticed at column 18, where the input
// ends. The last statement is still returned, with no semicolon added to its text.
TEST_F(Splitter, MissingFinalSemicolonIsRepairedAndReported) {
  testing::internal::CaptureStderr();  // the log's destination in a test program
  auto sqls = korvelinparser::FallbackSplit("SELECT 1; SELECT 2");
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sqls, (std::vector<std::string>{"SELECT 1;", " SELECT 2"}));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Logged as the run time's console listener words it; it names the end of input.
  EXPECT_NE(err.find("line 1:18"), std::string::npos) << err;
  EXPECT_NE(err.find("'<EOF>'"), std::string::npos) << err;
}

TEST_F(Splitter, SplitSQLFallsBackWithoutAGrammarForTheKey) {
  // The fixture registers nothing under this key, so the cut is the splitter's own, and the
  // semicolon inside the quotes ends nothing.
  EXPECT_EQ(korvelinparser::SplitSQL("korvelin", "15.10", "ryx", "SELECT 1; SELECT 'x;y';"),
            (std::vector<std::string>{"SELECT 1;", " SELECT 'x;y';"}));
}

// A statement holds the cursor when its end lies strictly after it. At {1, 9} the first statement,
// which ends at 9, is already over and the second is returned; at {1, 19} none is left. A line
// break belongs to the statement that follows it.
TEST_F(Splitter, StatementAtCursor) {
  const struct {
    std::string text;
    Position cursor;
    std::string want;
  } cases[] = {
      {"SELECT 1; SELECT 2;", {1, 5}, "SELECT 1;"},
      {"SELECT 1; SELECT 2;", {1, 0}, "SELECT 1;"},
      {"SELECT 1; SELECT 2;", {1, 9}, " SELECT 2;"},
      {"SELECT 1; SELECT 2;", {1, 19}, ""},
      {"SELECT 1;\nSELECT 2;", {2, 3}, "\nSELECT 2;"},
      {"SELECT a FROM t", {1, 15}, ""},
      {"SELECT a FROM t", {1, 14}, "SELECT a FROM t"},
      {"", {1, 0}, ""},
  };
  for (const auto& c : cases) {
    // Some of the texts lack a final semicolon, and the message about that would otherwise clutter
    // the test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(korvelinparser::GetSQLContainingPosition(c.text, c.cursor), c.want)
        << c.text << " @" << c.cursor.Text();
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(Splitter, FactoryAndParserDefaults) {
  auto marker = korvelinparser::GetCompletionToken("splitter", "0", "0");
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(*marker, "!%^&");

  auto p = korvelinparser::CreateParser("splitter", "0", "0", korvelinparser::NewCharStream("SELECT a"));
  ASSERT_TRUE(p.ok());
  auto& parser = **p;
  EXPECT_EQ(parser.RunAliasesRule().error().Text(), "This parser does not have an alias rule");
  EXPECT_EQ(parser.GetParameterTokenType(), -1);
  EXPECT_EQ(parser.GetNamedParameterTokenType(), -1);
  EXPECT_EQ(parser.GetObjectScope(), nullptr);
  EXPECT_TRUE(parser.GetTokenInfo().empty());

  // The run time's usual factory: one token per character, each with the
  // column of its first character.
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  // Filling the stream and listing its tokens need the buffered type; the general token stream has
  // neither.
  auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>(parser.Runtime().getTokenStream());
  ASSERT_NE(tokens, nullptr);
  // Nothing has been parsed yet, so the lexer must be run to the end here before the tokens are
  // listed.
  tokens->fill();
  std::vector<size_t> columns;
  for (auto* t : tokens->getTokens())
    if (t->getType() != antlr4::Token::EOF) columns.push_back(t->getCharPositionInLine());
  EXPECT_EQ(columns, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(parser.IsKeyword(tokens->get(0)));
  // Token 7 is the "a", which would be a name in SQL; the splitter parser does not class it as
  // one.
  EXPECT_FALSE(parser.IsName(tokens->get(7)));
}

// The second factory differs only in its marker, so reading the old marker back shows that it did
// not replace the first.
TEST_F(Splitter, SecondRegistrationKeepsTheFirst) {
  auto other = std::make_shared<korvelinparser::ParserFactory>();
  other->GetCompletionToken = [] { return std::string("other"); };
  testing::internal::CaptureStderr();
  korvelinparser::RegisterParserFactory("splitter", "0", "0", other);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("already registered. Ignoring"), std::string::npos);
  EXPECT_EQ(*korvelinparser::GetCompletionToken("splitter", "0", "0"), "!%^&");
}

}  // namespace
}  // namespace kv::splitterparser
