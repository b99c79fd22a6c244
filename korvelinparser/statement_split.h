// Cutting a cell into statements, and finding the statement at a cursor.
// The full SQL grammar knows where each statement ends; when it is not
// registered for the requested version, or reports a syntax error, the small
// splitter grammar (semicolons, quoted texts and comments only) does the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvelinparser/parser.h"
#include "korvelinparser/records.h"

namespace antlr4 {
class Token;
}

namespace kv::korvelinparser {

// The state both statement walkers share. Each statement text starts right
// after the previous statement's last character, so it carries the blanks
// and comments before it.
class KorvelinTreeListener : public KorvelinTreeWalker {
 public:
  explicit KorvelinTreeListener(const std::string& text);

  std::vector<AliasSpec> GetAliases() const override { return Aliases; }
  std::vector<Position> GetSQLOffsets() const override { return SqlOffsets; }
  std::vector<std::string> GetSQLs() const override { return Sqls; }

  void enterEveryRule(antlr4::ParserRuleContext*) override {}
  void exitEveryRule(antlr4::ParserRuleContext*) override {}
  void visitTerminal(antlr4::tree::TerminalNode*) override {}
  void visitErrorNode(antlr4::tree::ErrorNode*) override {}

 protected:
  // Records the statement that ends with `stop`; `endColumn` is the column
  // just after it (grammars differ in which column their tokens carry).
  void CollectStatement(antlr4::Token* stop, int endColumn);

  std::vector<std::string> Sqls;
  std::vector<Position> SqlOffsets;  // line from 1, character from 0
  size_t StmtStartOffset = 0;
  std::vector<AliasSpec> Aliases;
  std::u32string Runes;
};

// The statement texts of `text` as the grammar of the key splits them, with
// the splitter grammar as the fallback.
std::vector<std::string> SplitSQL(const std::string& vendor, const std::string& version,
                                  const std::string& dialect, const std::string& text);
// The statement texts by the splitter grammar alone.
std::vector<std::string> FallbackSplit(const std::string& text);
// The statement that holds the cursor (line from 1, character = characters
// before it on its line): the first statement that ends after it; empty text
// when none does.
std::string GetSQLContainingPosition(const std::string& text, const Position& cursor);

struct SplitterStatements {
  std::vector<std::string> sqls;
  std::vector<Position> offsets;  // just after each statement's last token
};
// The statements and their end positions by the splitter grammar; none when
// its parser or walker cannot be made (reported on standard output).
SplitterStatements SplitWithSplitter(const std::string& text);

}  // namespace kv::korvelinparser
