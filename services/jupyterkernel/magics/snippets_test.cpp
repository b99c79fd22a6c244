/*
 * Checks the built-in snippet list, lookups through getSnippets, the printed indentation, the test
 * for snippet cells and the handling of broken text. Lookup() captures what a cell would print,
 * and Printed() builds the expected text from the same list and the same convertToDescription, so
 * the layout itself is pinned separately by literal strings. The tests share the process-wide
 * list, which the fixture reloads around each of them.
 */
#include "services/jupyterkernel/magics/snippets.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/magics/magics_test_util.h"

namespace kv::jupyterkernel::magics {
namespace {

// What getSnippets prints, as the cell's stream text.
std::pair<std::string, std::string> Lookup(const std::string& cell) {
  auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
  MsgReceipt r{jupyterkernel::testing::Request("execute_request"), {}, SocketGroup{sender, ""}};
  Error err;
  {
    // The inner block ends the capture before the sent messages are read.
    CellCapture capture(r);
    err = getSnippets(cell);
  }
  std::string printed;
  for (const auto& m : sender->Sent()) printed += m.msg.content["text"].get<std::string>();
  return {!err.ok() ? err.Text() : "", printed};
}

// Joins the expected listing in the order of `labels`, whereas getSnippets follows the list, so a
// case must name its labels in list order. A label that is not in the list adds nothing.
std::string Printed(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) {
    for (const auto& item : SnippetItems()) {
      if (item.label == l) out += l + ":\n   " + convertToDescription(item.body) + "\n\n";
    }
  }
  return out;
}

// Reloads the built-in text on both sides of a test, because the broken-text test leaves an empty
// list that the next reader would otherwise see.
class Snippets : public ::testing::Test {
 protected:
  void SetUp() override { initializeSnippets(); }
  void TearDown() override { initializeSnippets(); }
};

TEST_F(Snippets, BuiltInListIsWellFormed) {
  const auto& items = SnippetItems();
  ASSERT_EQ(items.size(), 74u);
  EXPECT_EQ(items.front().label, "ALTER FUNCTION");
  EXPECT_EQ(items[2].label, "ALTER TABLE (Add)");
  EXPECT_EQ(items.back().label, "UPDATE (INSERT)");
  // Requires at least one placeholder such as "{databaseName}": braces around letters and digits,
  // the first a lower-case letter.
  const RE2 placeholder(R"(\{[a-z][A-Za-z0-9]*\})");
  for (const auto& item : items) {
    const size_t lines = std::count(item.body.begin(), item.body.end(), '\n') + 1;
    EXPECT_GE(lines, 1u) << item.label;
    EXPECT_LE(lines, 20u) << item.label;
    EXPECT_TRUE(RE2::PartialMatch(item.body, placeholder)) << item.label;
  }
  const auto& heads = SnippetLabels();
  // Fewer heads than items, since labels such as "DELETE" and "DELETE (JOIN)" share one head.
  ASSERT_EQ(heads.size(), 50u);
  EXPECT_EQ(heads.front(), "ALTER FUNCTION");
  EXPECT_EQ(heads[2], "ALTER TABLE");
  EXPECT_EQ(heads.back(), "UPDATE");
  EXPECT_TRUE(contains(heads, "GRANT"));
  EXPECT_FALSE(contains(heads, "GRANT (LOGON)"));
}

// The key is searched as typed apart from its case, so a doubled blank or leading blanks find
// nothing.
TEST_F(Snippets, LookupByWords) {
  struct Case {
    std::string cell;
    std::vector<std::string> labels;  // empty: the lookup fails
  } cases[] = {
      {"DELETE?", {"DELETE", "DELETE (JOIN)"}},
      {"select?",
       {"CREATE MACRO (SELECT)", "CREATE TABLE (SELECT)", "INSERT (SELECT)", "SELECT", "SELECT (AGGREGATE)",
        "SELECT (JOIN)"}},
      {"create table?", {"CREATE TABLE", "CREATE TABLE (COPY)", "CREATE TABLE (SELECT)"}},
      {"create  table?", {}},
      {"  select?", {}},
      {"frobnicate?", {}},
  };
  for (const auto& c : cases) {
    auto [err, printed] = Lookup(c.cell);
    if (c.labels.empty()) {
      EXPECT_EQ(err, "No SQL snippet found for '" + c.cell + "'");
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(err, "") << c.cell;
      EXPECT_EQ(printed, Printed(c.labels)) << c.cell;
    }
  }
  // The exact layout of one listing.
  EXPECT_EQ(Lookup("give?").second, "GIVE:\n   GIVE {databaseName} TO {newOwner};\n\n");
}

TEST_F(Snippets, BodiesAreIndentedByTheirTabs) {
  // The line of "d" starts with two tabs: 3 + 5 + 5 = 13 blanks. The tab inside it becomes five.
  EXPECT_EQ(convertToDescription("a\nb\n\tc\n\t\td\te"), "a\n   b\n        c\n             d     e");
  EXPECT_EQ(convertToDescription(""), "");
}

// One leading blank is accepted, but a blank before the question mark or a line end after it is
// not.
TEST_F(Snippets, WhichCellsAskForSnippets) {
  struct Case {
    std::string cell;
    bool snippet;
  } cases[] = {
      {"select?", true},         {"create table?", true}, {"a b c?", true},  {" select?", true},
      {"?", false},              {"a b c d?", false},     {"sel1?", false},  {"select ?", false},
      {"select?\n", false},      {"select??", false},     {"select", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSQLSnippet(c.cell), c.snippet) << "[" << c.cell << "]";
}

TEST_F(Snippets, ABrokenTextKeepsWhatDecoded) {
  // The number 5 is not an object, so decoding stops there with two items kept.
  initializeSnippetsFrom(R"js([{"label": "X (Y)", "body": "b"}, {"label": " (lead)", "body": "c"}, 5])js");
  ASSERT_EQ(SnippetItems().size(), 2u);
  EXPECT_EQ(SnippetLabels(), (std::vector<std::string>{"X", " (lead)"}));
  initializeSnippetsFrom("not json");
  EXPECT_TRUE(SnippetItems().empty());
  // The empty list counts as decoded, so this lookup does not bring the built-in text back.
  EXPECT_EQ(Lookup("x?").first, "No SQL snippet found for 'x?'");
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
