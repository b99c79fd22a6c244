/*
 * Pins the exact text and HTML that front ends receive for a message. Most tests build a message
 * in memory, run it through AddFrontEndViews and compare the keys it adds to the JSON bundle,
 * while the CSV reader and the two table writers are also called directly. The expected strings
 * are written out whole, so a change of wording, padding or escaping fails here and has to be made
 * on both sides. No state is shared between tests, and their order does not matter.
 */
#include "services/jupyterkernel/result_views.h"

#include <gtest/gtest.h>

namespace kv::jupyterkernel {
namespace {

using Records = std::vector<std::vector<ViewCell>>;

// Sets just the three members the views are tested with; the rest of the message keeps its
// defaults. The strings are taken by value and moved, so literals and built texts both work.
DataMessage Msg(std::string type, std::string metadata, std::string data) {
  DataMessage m;
  m.type = std::move(type);
  m.metadata = std::move(metadata);
  m.data = std::move(data);
  return m;
}

// Starts from an empty object, so comparing the whole result also proves which keys were not
// added, as the JSON cases without a table do. The cut argument stays at its default; a test of a
// canceled run has to call AddFrontEndViews itself.
json Views(const DataMessage& m, std::string_view root = "") {
  json data = json::object();
  AddFrontEndViews(m, data, root);
  return data;
}

TEST(CsvRecords, QuotingAndLimits) {
  // A carriage return is dropped just before a line feed outside quotes and kept inside them:
  // "b\r" in quotes keeps its last character, while the \r\n after the closing quote ends the
  // record. A final line feed adds no empty record. The limit counts the title record too, so 2 of
  // the 4 lines means two records in all.
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    Records want;
  } cases[] = {
      {"quoted fields", "\"a\",\"b\"\n\"1\",\"x\"", 10, {{"a", "b"}, {"1", "x"}}},
      {"plain fields", "id,name\n1,row1", 10, {{"id", "name"}, {"1", "row1"}}},
      {"comma, quote and line feed inside quotes", "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"", 10,
       {{"a,b", "say \"hi\"", "two\nlines"}}},
      {"an empty text is quoted, a NULL is not", "\"\",,\"\"\n,\n", 10,
       {{"", std::nullopt, ""}, {std::nullopt, std::nullopt}}},
      {"carriage returns before line feeds", "a,b\r\n1,2\r\n", 10, {{"a", "b"}, {"1", "2"}}},
      {"a carriage return that ends a quoted value", "\"a\",\"b\r\"\n\"c\r\n\"\r\n", 10,
       {{"a", "b\r"}, {"c\r\n"}}},
      {"at most max records", "1\n2\n3\n4", 2, {{"1"}, {"2"}}},
      {"nothing", "", 10, {}},
  };
  // Cells compare as optionals, so a NULL where an empty text is wanted fails, and the other way
  // round.
  for (const auto& c : cases) EXPECT_EQ(ParseCsvRecords(c.text, c.max), c.want) << c.name;
}

TEST(ResultViews, ResultSetChunkAsHtmlAndPlainTable) {
  // In the raw string four backslashes are JSON for two, so the decoded id separates its folders
  // with doubled backslashes. The views must turn each pair into one slash, giving
  // /home/ada/Korvelin and so on.
  const std::string metadata =
      R"({"resultSetID":"\\\\home\\\\ada\\\\Korvelin\\\\Resultsets\\\\2024.01.02_03.04.05.678_UTC",)"
      R"("totalRowCount":2500,"rowLimit":0,"columnMetadata":[]})";
  // The root ends in a slash here and has none in the later test with "/r"; both must leave a
  // relative path without a leading slash.
  const auto data =
      Views(Msg("resultset", metadata, "\"id\",\"name\"\n\"1\",\"<b>Ada & co</b>\"\n\"22\",\"Grace\""), "/home/ada/");
  // Above the table, and the folder named from the root.
  const std::string note =
      "2 of 2500 rows shown; the whole result set is in Korvelin/Resultsets/2024.01.02_03.04.05.678_UTC/results.csv; "
      "{fn korvelin_write_csv(<file>)} before the query exports every row to a file of yours";
  EXPECT_EQ(data["text/html"],
            "<p>" + HtmlEscape(note) +
                "</p>\n<table>\n<thead><tr><th>id</th><th>name</th></tr></thead>\n<tbody>\n"
                "<tr><td>1</td><td>&lt;b&gt;Ada &amp; co&lt;/b&gt;</td></tr>\n"
                "<tr><td>22</td><td>Grace</td></tr>\n</tbody>\n</table>\n");
  // The widest cells have 2 and 15 characters, so the rule is 3 dashes, a plus and 16 dashes: each
  // side also covers the space beside the bar. The last column is not padded, and no line feed
  // follows the last row.
  EXPECT_EQ(data["text/plain"], note +
                                    "\n"
                                    "id | name\n"
                                    "---+----------------\n"
                                    "1  | <b>Ada & co</b>\n"
                                    "22 | Grace");
  // Outside the root (or without one) the folder keeps its whole path.
  for (std::string_view root : {"/home/eve", ""}) {
    EXPECT_TRUE(Views(Msg("resultset", metadata, "\"n\"\n\"1\""), root)["text/plain"].get<std::string>().starts_with(
        "1 of 2500 rows shown; the whole result set is in /home/ada/Korvelin/Resultsets/"))
        << root;
  }
}

// Fifty rows without a row limit; with one, as many as it keeps, up to the
// thousand rows of the first chunk (which the note then names as the cap).
TEST(ResultViews, AResultSetShowsFiftyRowsOrItsRowLimitUpToAThousand) {
  // Row 0 is the title record, hence the <= in the loop: chunk(3, 2) gives four records, the
  // titles 0 and 1 and then 1000 and 1001 up to 3000 and 3001.
  auto chunk = [](size_t rows, size_t columns) {
    std::string text;
    for (size_t r = 0; r <= rows; ++r) {
      for (size_t c = 0; c < columns; ++c) text += (c ? ",\"" : "\"") + std::to_string(r * 1000 + c) + "\"";
      text += "\n";
    }
    return text;
  };
  // A total of 0, or metadata that cannot be read, counts as unknown once rows are left out: the
  // note then says "the first 50 rows" and gives no total. The cap of 1000 is named when it hides
  // rows: with a limit of 5000 and 3000 rows in all it is, with 1000 of 1000 it is not.
  struct Case {
    std::string metadata;
    size_t rows, columns;  // in the chunk
    size_t shownRows, shownColumns;
    std::string note;
  } cases[] = {
      {R"({"totalRowCount":100000})", 1000, 3, 50, 3, "50 of 100000 rows shown"},
      {R"({"totalRowCount":5000,"rowLimit":2})", 2, 3, 2, 3, "2 of 5000 rows shown"},
      {R"({"totalRowCount":5000,"rowLimit":100})", 100, 3, 100, 3, "100 of 5000 rows shown"},
      {R"({"totalRowCount":100000,"rowLimit":5000})", 1000, 3, 1000, 3,
       "1000 of 100000 rows shown (the views show at most 1000 rows)"},
      {R"({"totalRowCount":3000,"rowLimit":5000})", 1000, 3, 1000, 3,
       "1000 of 3000 rows shown (the views show at most 1000 rows)"},
      {R"({"totalRowCount":1000,"rowLimit":1000})", 1000, 3, 1000, 3, "1000 rows"},
      {R"({"totalRowCount":60,"rowLimit":100})", 60, 3, 60, 3, "60 rows"},
      {R"({"totalRowCount":0})", 1000, 3, 50, 3, "the first 50 rows shown"},
      {"not json", 51, 1, 50, 1, "the first 50 rows shown"},
      {R"({"totalRowCount":3})", 3, 2000, 3, 100, "3 rows and 100 of 2000 columns shown"},
      {R"({"totalRowCount":50})", 50, 100, 50, 100, "50 rows"},
      {"", 1, 1, 1, 1, "1 row"},
  };
  for (const auto& c : cases) {
    const auto data = Views(Msg("resultset", c.metadata, chunk(c.rows, c.columns)));
    const std::string plain = data["text/plain"];
    // The line feed after the note makes this an exact match of the first line. Without it "50
    // rows" would also accept a longer note.
    EXPECT_TRUE(plain.starts_with(c.note + "\n")) << plain.substr(0, 80);
    // The note, the titles, the rule, the rows.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), static_cast<long>(c.shownRows + 2)) << c.metadata;
    // Titles are in <th> and the values are digits, so counting <td> counts the shown cells. Three
    // rows of 2000 columns must give 3 * 100 = 300.
    const std::string html = data["text/html"];
    size_t cells = 0;
    for (size_t at = html.find("<td>"); at != std::string::npos; at = html.find("<td>", at + 1)) ++cells;
    EXPECT_EQ(cells, c.shownRows * c.shownColumns) << c.metadata;
  }
}

// Where the rows left out are, and how to have them all: the stored result
// set holds every row unless a row limit kept fewer; an export reaches all.
TEST(ResultViews, TheNoteOfACutResultNamesWhereEveryRowIs) {
  const std::string id = R"("resultSetID":"\\\\r\\\\Korvelin\\\\Resultsets\\\\F")";
  const std::string file = "Korvelin/Resultsets/F/results.csv";
  const std::string exportAll =
      "; {fn korvelin_write_csv(<file>)} before the query exports every row to a file of yours";
  // When every row is shown, the note names the folder and offers no export. With a row limit the
  // stored file holds just the kept rows, so the note must not call it the whole result set, and
  // it gives the full total if that is known.
  struct Case {
    std::string metadata;
    size_t rows;
    ViewCut cut;
    std::string note;
  } cases[] = {
      {"{" + id + R"(,"totalRowCount":3})", 3, ViewCut::kWhole, "3 rows; the result set is stored in Korvelin/Resultsets/F"},
      {"{" + id + R"(,"totalRowCount":100000})", 1000, ViewCut::kWhole,
       "50 of 100000 rows shown; the whole result set is in " + file + exportAll},
      {"{" + id + R"(,"totalRowCount":100000,"rowLimit":100})", 100, ViewCut::kWhole,
       "100 of 100000 rows shown; rowcount=100 kept 100 rows, in " + file +
           "; {fn korvelin_write_csv(<file>)} before the query exports all 100000 rows to a file of yours"},
      {"{" + id + R"(,"rowLimit":1})", 2, ViewCut::kWhole,
       "the first row shown; the rows kept (rowcount=1) are in " + file + exportAll},
      {"{" + id + R"(,"totalRowCount":100000})", 1000, ViewCut::kCanceled,
       "Canceled: 50 of 100000 rows shown; the whole result set is in " + file + exportAll},
      {"{" + id + R"(,"totalRowCount":100000})", 1000, ViewCut::kConnectionLost,
       "Cut short, the connection was lost: 50 of 100000 rows shown; the whole result set is in " + file +
           exportAll},
  };
  for (const auto& c : cases) {
    std::string chunk = "\"n\"\n";
    // The title is already in the chunk, so this loop adds exactly c.rows values, unlike the
    // lambda of the test above.
    for (size_t r = 0; r < c.rows; ++r) chunk += "\"" + std::to_string(r) + "\"\n";
    json data = json::object();
    // The id decodes to /r/Korvelin/Resultsets/F, so the root "/r" leaves the relative path that
    // the notes expect.
    AddFrontEndViews(Msg("resultset", c.metadata, chunk), data, "/r", c.cut);
    const std::string plain = data["text/plain"];
    EXPECT_EQ(plain.substr(0, plain.find('\n')), c.note) << c.metadata;
    EXPECT_TRUE(data["text/html"].get<std::string>().starts_with("<p>" + HtmlEscape(c.note) + "</p>")) << c.metadata;
  }
}

// A NULL is not an empty text, and a text that reads NULL is not a NULL.
TEST(ResultViews, NullsStandApartFromEveryText) {
  // The three rows are NULL and empty, the texts NULL and null, then empty and NULL. Quoting
  // ignores case, so null gets quotes too, and the quotes count towards the width: 'NULL' makes
  // the first column 6 wide. An empty last cell leaves no space after the bar.
  const auto data =
      Views(Msg("resultset", R"({"totalRowCount":3})", "\"a\",\"b\"\n,\"\"\n\"NULL\",\"null\"\n\"\",\n"));
  EXPECT_EQ(data["text/plain"],
            "3 rows\n"
            "a      | b\n"
            "-------+-------\n"
            "NULL   |\n"
            "'NULL' | 'null'\n"
            "       | NULL");
  EXPECT_EQ(data["text/html"],
            "<p>3 rows</p>\n<table>\n<thead><tr><th>a</th><th>b</th></tr></thead>\n<tbody>\n"
            "<tr><td><i>NULL</i></td><td></td></tr>\n"
            "<tr><td>&#39;NULL&#39;</td><td>&#39;null&#39;</td></tr>\n"
            "<tr><td></td><td><i>NULL</i></td></tr>\n</tbody>\n</table>\n");
}

TEST(ResultViews, HistoryTitlesComeFromTheMetadata) {
  const std::string metadata =
      R"({"columnMetadata":[{"columnName":"History ID"},{"columnName":"Execute Time / &lt;ResultsetID&gt;"}],)"
      R"("historyRequest":"true","totalRowCount":1})";
  // A history chunk has no title record: its first record is already a row. Taking it for titles,
  // as for a result set, would lose that row.
  const auto data = Views(Msg("historydata", metadata, "\"3\",\"2024-01-02\""));
  EXPECT_EQ(data["text/plain"],
            "1 row\n"
            "History ID | Execute Time / <ResultsetID>\n"
            "-----------+-----------------------------\n"
            "3          | 2024-01-02");
  // The entities in the column name are decoded before the table is built and escaped once on
  // output. Without the decoding, HTML would show &amp;lt; and the plain view &lt;.
  const std::string html = data["text/html"];
  EXPECT_NE(html.find("<th>Execute Time / &lt;ResultsetID&gt;</th>"), std::string::npos) << html;
}

TEST(ResultViews, JsonAnswers) {
  // A list of records becomes a table under its member's name.
  auto data = Views(Msg("datadictionary", "", R"({"tables":[{"name":"customers","type":"T"},{"name":"o<x>"}]})"));
  EXPECT_EQ(data["text/plain"],
            "tables:\n"
            "name      | type\n"
            "----------+-----\n"
            "customers | T\n"
            "o<x>      |\n"
            "2 rows");
  EXPECT_EQ(data["text/html"],
            "<p><b>tables</b></p>\n<table>\n<thead><tr><th>name</th><th>type</th></tr></thead>\n<tbody>\n"
            "<tr><td>customers</td><td>T</td></tr>\n<tr><td>o&lt;x&gt;</td><td></td></tr>\n</tbody>\n</table>\n"
            "<p>2 rows</p>\n");

  // Plain members go on lines of their own before the tables.
  data = Views(Msg("datadictionary", "",
                   R"({"message":"Requested sample size of 1 returned.","data":[{"id":1,"b":null}]})"));
  EXPECT_TRUE(data["text/plain"].get<std::string>().starts_with("message: Requested sample size of 1 returned.\n"));
  EXPECT_NE(data["text/plain"].get<std::string>().find("id | b\n---+-----\n1  | NULL\n"), std::string::npos)
      << data["text/plain"];

  // Anything else is shown as indented JSON, without a table.
  data = Views(Msg("datadictionary", "", R"({"rowcount":3})"));
  // Comparing the whole bundle shows that no text/html was added, since an object without a list
  // of records is not a table.
  EXPECT_EQ(data, (json{{"text/plain", "{\n  \"rowcount\": 3\n}"}}));
  data = Views(Msg("navigatorinfo", "", "null"));
  EXPECT_EQ(data, (json{{"text/plain", "null"}}));
  // A list at the top level has no member name to stand above it, yet still becomes a table.
  data = Views(Msg("profiles", "", "[{\"name\":\"demo\"}]"));
  EXPECT_TRUE(data.contains("text/html"));
  // Text that does not parse as JSON is passed on unchanged and must not throw.
  data = Views(Msg("datadictionary", "", "{not json"));
  EXPECT_EQ(data, (json{{"text/plain", "{not json"}}));
}

TEST(ResultViews, HelpReadsAsPlainText) {
  // A </br> with a line feed right after it gives one line break, not two, and a lone </br> gives
  // one as well. Heading marks, asterisks and backquotes go, entities are decoded, and the bars of
  // the table stay.
  DataMessage m = Msg("helpdata", "",
                      "#### Magic Commands:</br>\n**%connect** - Connect.</br>**%table** - Show a `result`.</br>\n"
                      "%connect [name=]&lt;Connection Name&gt;\n| **cop** | true |");
  EXPECT_EQ(Views(m)["text/plain"],
            "Magic Commands:\n%connect - Connect.\n%table - Show a result.\n%connect [name=]<Connection Name>\n"
            "| cop | true |");
}

// A line break in a value is shown, as a return sign in the one line of a
// plain cell and as a break in HTML.
TEST(ResultViews, PlainCellsAlignByCharacterAndStayOnOneLine) {
  TableView t;
  t.columns = {"city", "n"};
  // The third value shows as 10 characters: \r\n becomes one return sign, a lone \r another, and
  // the tab a space. Zürich is therefore padded by 4, which counts ü as one character although it
  // takes two bytes in UTF-8.
  t.rows = {{"Zürich", "1"}, {"two\nlines", "2"}, {"-- a\r\nb\rc\td", "3"}};
  const std::string plain = PlainTable(t);
  EXPECT_NE(plain.find("\nZürich     | 1\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\ntwo\u21b5lines  | 2\n"), std::string::npos) << plain;
  // With no note set, the text ends at the last row, without an empty line after it.
  EXPECT_TRUE(plain.ends_with("\n-- a\u21b5b\u21b5c d | 3")) << plain;
  EXPECT_NE(HtmlTable(t).find("<td>two<br>lines</td>"), std::string::npos);
  EXPECT_NE(HtmlTable(t).find("<td>-- a<br>b<br>c\td</td>"), std::string::npos);

  // 100 characters become 79 and the ellipsis, 80 in all, which is kMaxPlainCell. That is also the
  // column's width, so no padding comes before the bar.
  t.rows = {{std::string(100, 'x'), "3"}};
  EXPECT_NE(PlainTable(t).find("\n" + std::string(79, 'x') + "\u2026 | 3"), std::string::npos) << PlainTable(t);
}

}  // namespace
}  // namespace kv::jupyterkernel
