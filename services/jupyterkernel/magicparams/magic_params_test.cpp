/*
 * Runs GetMagicParams on tables of texts and compares parameters, body and first error with what
 * is expected. One table holds texts that must parse without an error, the other texts that must
 * report one at a given line and column. Single tests after them cover the printed forms, bytes
 * that are not UTF-8, and calls from several threads at once.
 */
#include "services/jupyterkernel/magicparams/magic_params.h"

#include <thread>

#include <gtest/gtest.h>

namespace kv::magicparams {
namespace {

using P = MagicParam;

// One text that must parse cleanly. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits or underscores.
struct Case {
  std::string name;
  std::string text;
  bool cell;
  std::vector<MagicParam> params;
  std::string body;
};
// Failure messages name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GetMagicParamsOk : public testing::TestWithParam<Case> {};

TEST_P(GetMagicParamsOk, Parses) {
  const Case& c = GetParam();
  MagicParamsResult r = GetMagicParams(c.text, c.cell);
  // The message is evaluated only when the assertion fails, so the optional is not dereferenced
  // while it is empty.
  ASSERT_FALSE(r.error.has_value()) << r.error->Error();
  EXPECT_EQ(r.params, c.params);
  EXPECT_EQ(r.body, c.body);
}

// Empty and BlanksOnly expect no record, yet LoneComma expects two empty ones, since just a single
// empty record is dropped. In CellMagicEmptyBody the body rule covers the line feed alone, so
// nothing is left after it. The two a=x, y texts differ in the cell flag: as a line magic the line
// feed belongs to the value, as a cell magic it starts the body.
INSTANTIATE_TEST_SUITE_P(
    Table, GetMagicParamsOk,
    testing::Values(
        Case{"Empty", "", false, {}, ""},
        Case{"BlanksOnly", "  \t ", false, {}, ""},
        Case{"BareWord", "prod", false, {P{"", "prod"}}, ""},
        Case{"BareWords", "x y", false, {P{"", "x y"}}, ""},
        Case{"Digits", "12", false, {P{"", "12"}}, ""},
        Case{"Named", "a=1, b = 2", false, {P{"a", "1"}, P{"b", "2"}}, ""},
        Case{"NameKeepsCase", "Name=X", false, {P{"Name", "X"}}, ""},
        Case{"QuotedComma", "a=\"x, y\"", false, {P{"a", "x, y"}}, ""},
        Case{"DoubledQuote", "a=\"say \"\"hi\"\"\"", false, {P{"a", "say \"hi\""}}, ""},
        Case{"EmptyQuoted", "a=\"\"", false, {P{"a", ""}}, ""},
        Case{"EmptyThenNamed", "a=,b=1", false, {P{"a", ""}, P{"b", "1"}}, ""},
        Case{"LoneComma", ",", false, {P{"", ""}, P{"", ""}}, ""},
        Case{"QuotedSpansLines", "a=\"x\ny\"", false, {P{"a", "x\ny"}}, ""},
        Case{"LineMagicValueAcrossLines", "a=x\ny", false, {P{"a", "x\ny"}}, ""},
        Case{"LineMagicNameAfterLineFeed", "a=1,\nb=2", false, {P{"a", "1"}, P{"b", "2"}}, ""},
        Case{"CellMagicBody", "a=x\ny", true, {P{"a", "x"}}, "y"},
        Case{"CellMagicMultiLineBody", "prod\nSELECT 1\nFROM t", true, {P{"", "prod"}},
             "SELECT 1\nFROM t"},
        Case{"CellMagicNoBody", "prod", true, {P{"", "prod"}}, ""},
        Case{"CellMagicEmptyBody", "prod\n", true, {P{"", "prod"}}, ""},
        Case{"CellMagicContinuation", "a=1 \\\n, b=2\nbody", true, {P{"a", "1"}, P{"b", "2"}},
             "body"},
        Case{"CellBodyKeepsQuotesAndCommas", "p\nselect 'a,b', \"c\" = 1", true,
             {P{"", "p"}}, "select 'a,b', \"c\" = 1"},
        Case{"LeadingTabsDropped", "\t  a=1", false, {P{"a", "1"}}, ""},
        Case{"Unicode", "a=h\xC3\xA9llo, b=\"\xE2\x82\xAC\"", false,
             {P{"a", "h\xC3\xA9llo"}, P{"b", "\xE2\x82\xAC"}}, ""},
        Case{"ValueWithSymbols", "path=/tmp/x.csv", false, {P{"path", "/tmp/x.csv"}}, ""}),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// One text that must report an error; line counts from 1 and column from 0.
struct ErrorCase {
  std::string name;
  std::string text;
  bool cell;
  std::string type;
  int line;
  int column;
  std::string offending;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class GetMagicParamsError : public testing::TestWithParam<ErrorCase> {};

TEST_P(GetMagicParamsError, ReportsFirstError) {
  const ErrorCase& c = GetParam();
  MagicParamsResult r = GetMagicParams(c.text, c.cell);
  // An ASSERT, as the lines below dereference the optional.
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->GetErrorType(), c.type);
  EXPECT_EQ(r.error->GetLine(), c.line);
  EXPECT_EQ(r.error->GetColumn(), c.column);
  EXPECT_EQ(r.error->GetOffendingText(), c.offending);
}

// Columns can be counted off the text: in a=b=c the second equals sign is at 3, and in a="x"y the
// y is at 5. In UnterminatedInCellBody the quote stands after the seven characters of "select " on
// the second line, hence 2 and 7; a quote left open in the body counts as an error too.
INSTANTIATE_TEST_SUITE_P(
    Table, GetMagicParamsError,
    testing::Values(
        ErrorCase{"SecondEquals", "a=b=c", false, "Unexpected Input", 1, 3, "="},
        ErrorCase{"Unterminated", "a=\"abc", false, "Unterminated Quoted Value", 1, 2, "\"abc"},
        ErrorCase{"UnterminatedInCellBody", "p\nselect \"x", true, "Unterminated Quoted Value",
                  2, 7, "\"x"},
        ErrorCase{"QuoteAfterValue", "a=\"x\"y", false, "Unexpected Input", 1, 5, "y"},
        ErrorCase{"DanglingEquals", "=", false, "Unexpected Input", 1, 0, "="}),
    [](const testing::TestParamInfo<ErrorCase>& i) { return i.param.name; });

TEST(MagicError, TextForm) {
  MagicParamsResult r = GetMagicParams("a=b=c", false);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Error(), "Unexpected Input, Line: 1, Column: 3, Text: '='");
  // The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ((MagicParam{"n", "v"}).ToString(), "MagicParam[Name: n, Value: v]");
}

TEST(GetMagicParams, InvalidUtf8DoesNotThrow) {
  // The bytes FF and FE occur in no valid UTF-8 text. The test pins the name and the lack of an
  // error, and leaves open what the value decodes to.
  MagicParamsResult r = GetMagicParams("a=\xFF\xFE", false);
  EXPECT_FALSE(r.error.has_value());
  ASSERT_EQ(r.params.size(), 1u);
  EXPECT_EQ(r.params[0].Name, "a");
}

// Cells and the language services parse at the same time; the shared DFA
// caches must come out consistent.
TEST(GetMagicParams, ConcurrentCallsAgree) {
  std::vector<std::thread> threads;
  // The threads count mismatches here and the check follows after the joins, so a failure is
  // reported once and not up to 800 times.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Three parameters: name, user with its doubled quote reduced to a"b, and the bare value x
        // y.
        auto r = GetMagicParams("name=Prod, user=\"a\"\"b\", x y", false);
        if (r.error || r.params.size() != 3 || r.params[1].Value != "a\"b") ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kv::magicparams
