/*
 * Checks the records against fixed inputs and exact results. Each test builds its own values, so
 * they can run in any order. The text tests compare whole strings or fragments, so a changed
 * format must be changed here too.
 */
#include "korvelinparser/records.h"

#include <gtest/gtest.h>

namespace kv::korvelinparser {
namespace {

TEST(Position, Compare) {
  Position p{2, 5};
  const struct {
    Position other;
    int want;
  } cases[] = {{{2, 7}, -1}, {{1, 9}, 1}, {{2, 5}, 0}, {{3, 0}, -1}, {{2, 4}, 1}};
  // The line decides before the character: {1, 9} sorts before {2, 5} although 9 is greater than
  // 5.
  for (const auto& c : cases) EXPECT_EQ(p.Compare(&c.other), c.want) << c.other.Text();
  EXPECT_EQ(p.Compare(nullptr), 1);
  EXPECT_EQ(p.Compare(&p), 0);
}

TEST(Records, TextForms) {
  Range r{{1, 2}, {3, 4}};
  EXPECT_EQ(r.Text(), "Range[Start Position[Line 1, Column 2], End Position[Line 3, Column 4]]");
  Diagnostic none(r, "x", {});
  none.SetSource("parser");
  // Only the source is set, so severity 1 and code 0 are the defaults, and the empty expected list
  // prints nothing before the bracket.
  EXPECT_EQ(none.Text(),
            "Diagnostic[Range Range[Start Position[Line 1, Column 2], End Position[Line 3, Column 4]], Severity 1, "
            "Code 0, Source parser, Encountered x, Expected ]");
  Diagnostic two(r, "y", {"NAME", "SEMICOLON"});
  EXPECT_NE(two.Text().find("Expected NAME, SEMICOLON]"), std::string::npos);
  EXPECT_EQ((AliasSpec{"t", "db", "tab"}).Text(), "AliasSpec[AliasName: t, DatabaseName: db, ObjectName: tab]");
  TokenInformation none_token{nullptr, 57, kSimpleScope};
  EXPECT_EQ(none_token.Text(), "TokenInformation[Token: <nil>, Scope: korvelinparser.Name, Type: korvelinparser.SimpleScope");
}

TEST(CompletionItem, TextsFallBackToTheLabel) {
  CompletionItem item("TABLE", kItemKeyword);
  EXPECT_EQ(item.GetInsertText(), "TABLE");
  EXPECT_EQ(item.GetSortText(), "TABLE");
  EXPECT_EQ(item.GetFilterText(), "TABLE");
  item.SetInsertText("TABLES");
  EXPECT_EQ(item.GetInsertText(), "TABLES");
  // Setting one text leaves the others on the label.
  EXPECT_EQ(item.GetSortText(), "TABLE");
}

TEST(TokenScope, NameTable) {
  const struct {
    int n;
    const char* name;
  } spots[] = {{0, ""}, {1, "BooleanOperator"}, {3, "Statement"}, {24, "TransactionControlStatement"},
               {42, "BinaryOperator"}, {57, "Name"}, {60, "ToClause"}, {61, ""}, {-1, ""}};
  for (const auto& s : spots) EXPECT_EQ(TokenScopeName(s.n), s.name) << s.n;
  // The round trip fails if a name occurs twice, because the search returns the lower number; the
  // spots above catch shifted entries.
  for (int i = 1; i < kTokenScopeCount; ++i) EXPECT_EQ(TokenScopeByName(TokenScopeName(i)), i);
  EXPECT_EQ(TokenScopeByName("NoSuchScope"), 0);
  EXPECT_EQ(ScopeTypeName(kBeginScope), "BeginScope");
  EXPECT_EQ(ScopeTypeName(kEndScope), "EndScope");
  EXPECT_EQ(ScopeTypeName(kSimpleScope), "SimpleScope");
}

TEST(ScopeBits, AnyWidth) {
  ScopeBits b;
  EXPECT_TRUE(b.Empty());
  b.Set(16);
  b.Set(0);
  b.Set(130);
  EXPECT_TRUE(b.Test(16) && b.Test(0) && b.Test(130));
  // 129 shares a word with 130, while 5000 lies past the last word.
  EXPECT_FALSE(b.Test(1) || b.Test(129) || b.Test(5000));
  // The bits went in as 16, 0, 130 and come out sorted.
  EXPECT_EQ(b.Bits(), (std::vector<unsigned>{0, 16, 130}));
}

}  // namespace
}  // namespace kv::korvelinparser
