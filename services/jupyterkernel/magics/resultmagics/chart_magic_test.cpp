/*
 * Drives the %chart magic end to end: cells go through RunMagic against result sets written to a
 * test data folder, and the tests compare the returned chart JSON, the specification saved under
 * Charts and the error texts. The Chart fixture stores one two-row result set and keeps its id in
 * id_; Draw runs a cell that has to succeed and parses its data, while Csv rereads the stored CSV
 * as the expected value. A cell without an id draws the newest result set, so a test that writes
 * another one has to pass id_ to reach the fixture's. Two tests outside the fixture call the axis,
 * path and escaping functions directly.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"
#include "services/jupyterkernel/magics/resultmagics/resultmagics_test_util.h"

namespace kv::jupyterkernel::magics::results {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::DataFolder;
using testing::Q;
using testing::Ran;
using testing::RunMagic;

// With an empty parameter the column type decides, in either case ("decimal" gives quantitative),
// and an unknown or empty type falls back to nominal. A parameter wins over the column: q, n, o
// and t are expanded, and other text passes through as it is, so "Q" stays "Q".
TEST(AxisType, LettersNamesAndColumnTypes) {
  struct Case {
    std::string param, column, want;
  };
  const std::vector<Case> cases = {
      {"", "INTEGER", "quantitative"}, {"", "decimal", "quantitative"}, {"", "TIMESTAMP", "temporal"},
      {"", "VARCHAR", "nominal"},      {"", "", "nominal"},             {"q", "VARCHAR", "quantitative"},
      {"n", "INTEGER", "nominal"},     {"o", "", "ordinal"},            {"t", "", "temporal"},
      {"ordinal", "INTEGER", "ordinal"}, {"Q", "", "Q"},
  };
  for (const auto& c : cases) EXPECT_EQ(getAxisType(c.param, c.column), c.want) << c.param << "/" << c.column;
}

class Chart : public DataFolder {
 protected:
  // The three column types cover the quantitative, temporal and nominal defaults. The Region
  // values hold a quote, a backslash and a line feed, so the CSV comes back equal only if it is
  // escaped correctly inside the JSON.
  void SetUp() override {
    DataFolder::SetUp();
    id_ = Write({{0, "Year", "INTEGER", 4, 0, 0, false},
                 {1, "At", "TIMESTAMP", 26, 0, 0, false},
                 {2, "Region", "VARCHAR", 20, 0, 0, false}},
                {{"2020", "2020-01-01 00:00:00", "north \"N\""}, {"2021", "2021-01-01 00:00:00", "a\\b\nc"}});
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. An absent message
  // therefore has to be handled by hand: a null json is returned instead of dereferencing it.
  json Draw(const std::string& cell) {
    Ran r = RunMagic(cell);
    EXPECT_EQ(r.error, "") << cell;
    if (!r.message) return json();
    EXPECT_EQ(r.message->type, "chartdata");
    EXPECT_EQ(r.message->metadata, "");
    return json::parse(r.message->data);
  }
  // Reads the result set named by id_ even after a test has written a newer one.
  std::string Csv() { return *platform::ReadFile((data_ / "Resultsets" / id_ / "results.csv").string()); }
  // Also the name of the folder under Resultsets and the stem of the chart file saved under
  // Charts.
  std::string id_;
};

TEST_F(Chart, TwoColumnNamesDrawABarChartAndSaveItsFile) {
  // The names are typed in lower case while the columns are "Year" and "At", so this also covers
  // matching without regard to case. The first positional name becomes x, the second y.
  Ran r = RunMagic("%chart year, at");
  ASSERT_EQ(r.error, "");
  // Members in the order of the chart specification.
  nlohmann::ordered_json c = nlohmann::ordered_json::parse(r.message->data);
  // ordered_json keeps the members as they stand in the text; plain nlohmann::json sorts them by
  // key and would hide a change of order.
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "mark", "encoding", "data"}));
  EXPECT_EQ(c["$schema"], "https://vega.github.io/schema/vega-lite/v3.json");
  // The cell gives neither mark nor color, so these are the defaults. Comparing dumped text rather
  // than parsed values also fixes the member order inside the object.
  EXPECT_EQ(c["mark"].dump(), R"({"type":"bar","color":"#4C78A8"})");
  // The fields as the metadata spells them, the titles as typed.
  EXPECT_EQ(c["encoding"].dump(),
            R"({"x":{"field":"Year","type":"quantitative","axis":{"grid":true,"title":"year"}},)"
            R"("y":{"field":"At","type":"temporal","axis":{"grid":true,"title":"at"}}})");
  // The CSV text survives quotes, backslashes and line feeds.
  EXPECT_EQ(c["data"]["format"]["type"], "csv");
  EXPECT_EQ(c["data"]["values"], Csv());

  const fs::path file = data_ / "Charts" / (id_ + ".json");
  // Has to hold before the permissions and the contents are read below.
  ASSERT_TRUE(fs::exists(file));
  // The saved chart must have exactly mode 0600; the mask drops the set-id and sticky bits from
  // the comparison.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string saved = *platform::ReadFile(file.string());
  // The saved file links to the CSV instead of holding its rows. The path is relative to the
  // Charts folder and uses backslashes, which JSON doubles: the text "..\\Resultsets\\" parses to
  // "..\Resultsets\".
  EXPECT_NE(saved.find(R"("url":"..\\Resultsets\\)" + id_ + R"(\\results.csv")"), std::string::npos) << saved;
  EXPECT_EQ(json::parse(saved)["encoding"], json::parse(r.message->data)["encoding"]);

  // Shown again from the file: the CSV inlined, the members in key order.
  Ran again = RunMagic("%chart spec=" + id_ + ".json");
  ASSERT_EQ(again.error, "");
  json shown = json::parse(again.message->data);
  EXPECT_EQ(shown["data"]["values"], Csv());
  EXPECT_EQ(shown["data"]["format"]["type"], "csv");
  // The url has to go once the values are inlined, or the data section would name two sources.
  EXPECT_FALSE(shown["data"].contains("url"));
  // dump() writes sorted keys without spaces, so this is equal only if the message was already in
  // that form.
  EXPECT_EQ(again.message->data, shown.dump());
}

TEST_F(Chart, OptionalParametersReachTheEncoding) {
  // Option values are read without regard to case: FALSE, TRUE and Descending come out as false,
  // true and "descending". Each parameter ending in x or y should reach just that axis, so the two
  // encodings below must differ.
  json c = Draw("%chart x=Region, y=year, mark=line, color=red, labelx=Where, gridy=FALSE, binx=TRUE, "
                 "sorty=Descending, typex=o, aggregatey=sum, timeunitx=year, groupingcol=region, title=T, "
                 "width=300, sample=5, id=0");
  EXPECT_EQ(c["title"], "T");
  // The width stays the text that was typed, while sample below becomes a JSON number. A height
  // that was not given leaves no member behind.
  EXPECT_EQ(c["width"], "300");
  EXPECT_FALSE(c.contains("height"));
  EXPECT_EQ(c["transform"], json::parse(R"([{"sample":5}])"));
  EXPECT_EQ(c["mark"], json::parse(R"({"type":"line","color":"red"})"));
  // groupingcol turns into the color encoding, with the name as the metadata spells it and the
  // type taken from the VARCHAR column.
  EXPECT_EQ(c["encoding"]["color"], json::parse(R"({"field":"Region","type":"nominal"})"));
  // typex=o overrides the nominal type that VARCHAR would give, and labelx replaces the typed name
  // as the axis title.
  EXPECT_EQ(c["encoding"]["x"], json::parse(R"({"field":"Region","type":"ordinal","bin":true,"timeUnit":"year",
                                                "axis":{"grid":true,"title":"Where"}})"));
  // Without typey the INTEGER column makes this axis quantitative, and without labely the title is
  // the name as typed.
  EXPECT_EQ(c["encoding"]["y"], json::parse(R"({"field":"Year","type":"quantitative","aggregate":"sum",
                                                "sort":"descending","axis":{"grid":false,"title":"year"}})"));
}

TEST_F(Chart, PartsAndOtherResultSets) {
  std::vector<std::vector<std::string>> rows;
  // 1500 rows make one full part of 1000 and a second of 500, so part 2 starts at row 1001.
  for (int i = 1; i <= 1500; ++i) rows.push_back({std::to_string(i), std::to_string(i * 2)});
  // This result set is now the newest, so the cells below without an id draw it.
  const std::string big = Write({{0, "a", "INTEGER", 4, 0, 0, false}, {1, "b", "INTEGER", 4, 0, 0, false}}, rows);
  // A later part repeats the header line. The line feed goes before each row, so the expected text
  // ends without one.
  std::string part2 = "\"a\",\"b\"";
  for (int i = 1001; i <= 1500; ++i) part2 += "\n" + Q(std::to_string(i)) + "," + Q(std::to_string(i * 2));
  EXPECT_EQ(Draw("%chart a, b, part=2")["data"]["values"], part2);
  // Without a part the whole file is drawn, so the length must match the file on disk and not that
  // of one part.
  EXPECT_EQ(Draw("%chart a, b")["data"]["values"].get<std::string>().size(),
            platform::ReadFile((data_ / "Resultsets" / big / "results.csv").string())->size());
  EXPECT_EQ(Draw("%chart year, at, id=" + id_)["data"]["values"], Csv());
  // The history number works as an id just as the result set id does.
  EXPECT_EQ(Draw("%chart year, at, id=" + std::to_string(History(id_)))["data"]["values"], Csv());
}

TEST_F(Chart, RefusesBadParametersBeforeReading) {
  // A newest result set without rows and without the columns year and at. Cells that name those
  // columns and still get a parameter error show that the parameters are checked before the data.
  const std::string empty = Write({{0, "a", "INTEGER", 4, 0, 0, false}}, {});
  struct Case {
    std::string cell, error;
  };
  // The texts are compared whole, so the trailing space after "result set " counts. A part past
  // the end (9) gives the same error as a result set without rows.
  const std::vector<Case> cases = {
      {"%chart", "X column name required"},
      {"%chart year", "Y column name required"},
      {"%chart year, at, binx=yes", "binx value must be true or false"},
      {"%chart year, at, biny=1", "biny value must be true or false"},
      {"%chart year, at, sortx=up", "sortx value must be ascending or descending"},
      {"%chart year, at, sorty=", "sorty value must be ascending or descending"},
      {"%chart year, at, gridx=yes", "gridx value must be true or false"},
      {"%chart year, at, sample=ten", "sample value must be a whole number of 0 or more"},
      {"%chart year, at, part=x", "parsing \"x\": invalid syntax"},
      {"%chart nope, at, id=" + id_, "x column name 'nope' is not a column in this result set "},
      {"%chart year, nope, id=" + id_, "y column name 'nope' is not a column in this result set "},
      {"%chart a, a, part=1", "Empty result set"},
      {"%chart year, at, id=" + id_ + ", part=9", "Empty result set"},
      {"%chart year, at, id=../" + id_, "Unable to get chart data: Invalid result set id '../" + id_ + "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  // Leaving out the part asks for the full CSV, so the same result set without rows fails with a
  // read error here instead of "Empty result set".
  EXPECT_TRUE(RunMagic("%chart a, a").error.starts_with("Unable to get chart data: Unable to read full result set"))
      << RunMagic("%chart a, a").error;
  // A chart that could not be drawn must not leave a specification file behind.
  EXPECT_FALSE(fs::exists(data_ / "Charts" / (empty + ".json")));
}

TEST_F(Chart, SpecificationFiles) {
  fs::create_directories(data_ / "Charts");
  fs::create_directories(root_ / "notes");
  // ASSERT_TRUE is allowed here because the lambda returns void, but a failure only leaves the
  // lambda; the test itself goes on.
  auto write = [](const fs::path& p, const std::string& text) {
    ASSERT_TRUE(platform::WriteFileAtomic(p.string(), text).ok());
  };
  // The space after the first comma matters: parsing and dumping the text again would drop it, so
  // the equality below shows that the file's text is passed on untouched.
  const std::string inline_ = R"({"mark":"bar", "data":{"values":[{"a":1}]}})";
  write(data_ / "Charts" / "inline.json", inline_);
  write(root_ / "notes" / "nodata.json", R"({"mark":"bar"})");
  write(root_ / "notes" / "withurl.json", R"({"mark":"bar","data":{"url":"rows.csv","format":{"type":"csv"}}})");
  write(root_ / "notes" / "rows.csv", "\"a\"\n\"1\"\n");
  write(root_ / "notes" / "rows.json", R"([{"a":2}])");
  write(root_ / "notes" / "bad.json", "[1,");
  write(root_ / "notes" / "escape.json", R"({"data":{"url":"../../../outside.csv"}})");
  write(dir_ / "outside.csv", "secret");

  // Inline values and nothing else asked: the file's text as it is.
  Ran same = RunMagic("%chart spec=inline.json");
  ASSERT_EQ(same.error, "");
  EXPECT_EQ(same.message->data, inline_);

  // rows.csv is found beside the specification. Its text replaces the url, while the format member
  // stays.
  EXPECT_EQ(json::parse(RunMagic("%chart spec=notes/withurl.json").message->data),
            json::parse(R"({"mark":"bar","data":{"values":"\"a\"\n\"1\"\n","format":{"type":"csv"}}})"));
  // An absolute name is accepted when it lies under the root. data= takes the place of the
  // specification's url, and a JSON file goes in as an array, not as quoted text.
  EXPECT_EQ(json::parse(RunMagic("%chart spec=" + (root_ / "notes" / "withurl.json").string() + ", data=rows.json")
                            .message->data),
            json::parse(R"({"mark":"bar","data":{"values":[{"a":2}],"format":{"type":"csv"}}})"));
  // A part ends without the line feed that closes the stored file, hence the shortened expected
  // text.
  json byId = json::parse(RunMagic("%chart spec=notes/withurl.json, id=" + id_ + ", part=1").message->data);
  EXPECT_EQ(byId["data"]["values"], Csv().substr(0, Csv().size() - 1));
  // Asking for an id replaces inline values too, and the CSV format has to be added because
  // inline.json has none.
  EXPECT_EQ(json::parse(RunMagic("%chart spec=inline.json, id=0").message->data)["data"]["format"]["type"], "csv");

  struct Case {
    std::string cell, error;
  };
  // No x.csv is written, so the first case shows that the clash of data and id is reported before
  // the data file is looked for.
  const std::vector<Case> cases = {
      {"%chart spec=inline.json, data=x.csv, id=1", "Cannot specify both 'data' and 'id' parameters"},
      {"%chart spec=notes/nodata.json, id=1",
       "'id' magic parameter not supported for chart spec with nested data section"},
      {"%chart spec=notes/nodata.json, data=rows.csv",
       "'data' magic parameter not supported for chart spec with nested data section"},
      {"%chart spec=notes/withurl.json, id=" + id_ + ", part=5",
       "Unable to retrieve data for resultSetID=" + id_ + ", part=5"},
      {"%chart spec=notes/bad.json", "Unable to unmarshal chart spec: syntax error in chart specification"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  // A file that is not there, or is refused: a relative name says where it
  // was looked for.
  const std::string inCharts = " (a name without a folder is taken in the kernel's Charts folder, " +
                               (data_ / "Charts").string() + ")";
  const std::string underRoot = " (a name with a folder is taken under the JupyterLab root, " + root_.string() + ")";
  const std::string fromSpec = " (data names are taken from the specification's folder, " +
                               (root_ / "notes").string() + ")";
  const std::vector<std::pair<std::string, std::string>> where = {
      {"%chart spec=missing.json", inCharts},
      {"%chart spec=notes/missing.json", underRoot},
      {"%chart spec=notes/escape.json", fromSpec},
      {"%chart spec=notes/withurl.json, data=nothere.json", fromSpec},
      {"%chart spec=notes/withurl.json, data=../../outside.csv", fromSpec},
      {"%chart spec=" + (root_ / "missing.json").string(), ""},
  };
  for (const auto& [cell, tail] : where) {
    const std::string error = RunMagic(cell).error;
    EXPECT_NE(error, "") << cell;
    EXPECT_TRUE(error.ends_with(tail)) << cell << ": " << error;
    // ends_with("") holds for any text, so the absence of a hint for an absolute name needs its
    // own check.
    if (tail.empty()) {
      EXPECT_EQ(error.find(" is taken"), std::string::npos) << error;
    }
  }
  // bad.json stops after "[1,", so data that does not parse must be an error too.
  EXPECT_NE(RunMagic("%chart spec=notes/withurl.json, data=bad.json").error, "");
  // Files outside the JupyterLab root are not read, nor the data folder's
  // stored results through a file the user names.
  write(root_ / "notes" / "peek.json", R"({"data":{"url":"../Korvelin/Resultsets/x/results.csv"}})");
  // This test writes nothing at Korvelin/Resultsets/x, so those refusals come from where the path
  // leads and not from a failed open. The rule stands in the middle of the message, before the
  // folder hint, which is why it is searched for.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"%chart spec=notes/escape.json", "lies outside the JupyterLab root"},
      {"%chart spec=notes/withurl.json, data=../../outside.csv", "lies outside the JupyterLab root"},
      {"%chart spec=" + (dir_ / "outside.csv").string(), "lies outside the JupyterLab root"},
      {"%chart spec=notes/withurl.json, data=../Korvelin/Resultsets/x/results.csv", "lies in the kernel's data folder"},
      {"%chart spec=notes/peek.json", "lies in the kernel's data folder"},
  };
  for (const auto& [cell, rule] : refused) {
    Ran r = RunMagic(cell);
    EXPECT_TRUE(r.error.starts_with("Chart file refused: The file ")) << cell << ": " << r.error;
    EXPECT_NE(r.error.find(rule), std::string::npos) << cell << ": " << r.error;
  }
}

// Both folders have to be configured before the calls. Absolute names come back unchanged, drive
// letters included; "sub\c.json" gets forward slashes and goes under the root, and a bare name
// goes to Charts.
TEST(ChartPath, AbsoluteRelativeAndBareNames) {
  config::Set("jupyterlabroot", "/lab");
  config::Set("kvpath", "/lab/Korvelin");
  EXPECT_EQ(getChartPath("/abs/c.json"), "/abs/c.json");
  EXPECT_EQ(getChartPath("C:\\c.json"), "C:\\c.json");
  EXPECT_EQ(getChartPath("sub\\c.json"), "/lab/sub/c.json");
  EXPECT_EQ(getChartPath("sub/c.json"), "/lab/sub/c.json");
  EXPECT_EQ(getChartPath("c.json"), "/lab/Korvelin/Charts/c.json");
  // The result is a quoted JSON string: the final line feed becomes the two characters \n, which
  // the raw literal spells out.
  EXPECT_EQ(escapeCSV("\"a\",\"b\\c\"\n"), R"("\"a\",\"b\\c\"\n")");
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::results
