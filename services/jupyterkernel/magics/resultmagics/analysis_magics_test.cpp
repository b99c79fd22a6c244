/*
 * Drives the analysis magics through cells against a fake data dictionary. The fake writes each
 * call down as one line of text and answers with preset rows or a preset error, so a test can
 * compare both what reached the services and what came back as a message. The tests cover the
 * display form, the navigator form, the column table of each kind, and the order of the parameter
 * checks.
 */
#include "services/jupyterkernel/magics/resultmagics/analysis_magics.h"

#include <gtest/gtest.h>

#include "services/jupyterkernel/magics/magics_test_util.h"

namespace kv::jupyterkernel::magics::results {
namespace {

using magics::testing::Ran;
using magics::testing::RunMagic;
using ojson = nlohmann::ordered_json;

// Plays the data dictionary: records each call and answers with `rows`.
class FakeAnalysis : public AnalysisServices {
 public:
  std::string ActiveProfile() override { return active; }
  Result<ojson> ValueAnalysis(const AnalysisRequest& r) override { return Answer("Values", r); }
  Result<ojson> FrequencyAnalysis(const AnalysisRequest& r) override { return Answer("Frequency", r); }
  Result<ojson> HistogramAnalysis(const AnalysisRequest& r) override { return Answer("Histogram", r); }
  Result<ojson> StatisticsAnalysis(const AnalysisRequest& r) override { return Answer("Statistics", r); }

  // Joins the call as kind|profile|zeblocation|fn|database|table|columns|bins. A value analysis
  // with defaults reads "Values|prod|zeb|f1|sales|orders|all|", where the closing bar is the empty
  // bins.
  Result<ojson> Answer(const std::string& kind, const AnalysisRequest& r) {
    calls.push_back(kind + "|" + r.profile + "|" + r.zebLocation + "|" + r.fn + "|" + r.database + "|" + r.table +
                    "|" + r.columns + "|" + r.bins);
    // A preset error wins over the rows, and the call has already been recorded by then.
    if (!error.ok()) return error;
    return rows;
  }
  // The profile used when a cell gives no connectname.
  std::string active = "prod";
  ojson rows = ojson::array();
  Error error;
  std::vector<std::string> calls;
};

class Analysis : public ::testing::Test {
 protected:
  // The services go in before the magics are registered, as RegisterAnalysisMagics asks. A new
  // fake per test starts with an empty call list.
  void SetUp() override {
    fake_ = std::make_shared<FakeAnalysis>();
    SetAnalysisServices(fake_);
    RegisterAnalysisMagics();
  }
  // Empties the slot, which outlives the fixture, so the fake does not reach a later test.
  void TearDown() override { SetAnalysisServices(nullptr); }
  std::shared_ptr<FakeAnalysis> fake_;
};

// The parameters a display call must have. connectname, columns and bins are left out, so the
// defaults show unless a test puts its own in front.
const std::string kArgs = "fn=f1, dbname=sales, tablename=orders, zeblocation=zeb";

// One row over the defaults: the profile comes from ActiveProfile and the columns become "all".
TEST_F(Analysis, ValueAnalysisOverTheActiveProfileShowsADisplay) {
  fake_->rows = ojson::parse(R"([{"Database":"sales","Table":"orders","Column":"id","Type":"I","Count":3,
    "Null":0,"Unique":3,"Blank":null,"Zero":0,"Positive":3,"Negative":0}])");
  Ran r = RunMagic("%valueanalysis " + kArgs);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"Values|prod|zeb|f1|sales|orders|all|"}));
  ASSERT_TRUE(r.message);
  EXPECT_EQ(r.message->type, "resultset");
  EXPECT_EQ(r.message->data, (ojson{{"values", fake_->rows}}.dump()));
  // Compared as text and not as parsed JSON, so the order of the members is checked as well.
  EXPECT_EQ(r.message->metadata,
            R"({"columnMetadata":[)"
            R"({"columnName":"Column","columnNumber":0,"columnTypeName":"string","length":"128"},)"
            R"({"columnName":"Type","columnNumber":1,"columnTypeName":"string","length":"50"},)"
            R"({"columnName":"Count","columnNumber":2,"columnTypeName":"string","length":"10"},)"
            R"({"columnName":"Null","columnNumber":3,"columnTypeName":"string","length":"10"},)"
            R"({"columnName":"Unique","columnNumber":4,"columnTypeName":"string","length":"10"},)"
            R"({"columnName":"Blank","columnNumber":5,"columnTypeName":"string","length":"10"},)"
            R"({"columnName":"Zero","columnNumber":6,"columnTypeName":"string","length":"10"},)"
            R"({"columnName":"Positive","columnNumber":7,"columnTypeName":"string","length":"10"},)"
            R"({"columnName":"Negative","columnNumber":8,"columnTypeName":"string","length":"10"}],)"
            R"("resultSetID":"ValueAnalysis","tmw":"true","totalRowCount":1})");
  EXPECT_EQ(r.printed, "");
}

// The calls made here are checked together at the end, so adding or moving a RunMagic line changes
// the expected list.
TEST_F(Analysis, NavigatorFormAndTheFamily) {
  Ran nav = RunMagic("%frequencyanalysis connectname=dev, navflag=true, columns=\"a,b\", " + kArgs);
  ASSERT_EQ(nav.error, "");
  EXPECT_EQ(nav.message->type, "datadictionary");
  EXPECT_EQ(nav.message->data, R"({"values":[]})");
  EXPECT_EQ(nav.message->metadata, "");
  // Only an exact "true" selects the navigator.
  EXPECT_EQ(RunMagic("%frequencyanalysis navflag=TRUE, " + kArgs).message->type, "resultset");

  // titles lists the display columns as name:width, parted by spaces, in the order they are shown.
  struct Case {
    std::string word, label, titles;
  };
  const std::vector<Case> cases = {
      {"frequencyanalysis", "FrequencyAnalysis", "Column:128 Value:50 Count:10 Percent:10"},
      {"histogramanalysis", "HistogramAnalysis", "Column:128 Bin:50 Begin:50 End:50 Count:50 Percent:50"},
      {"statisticsanalysis", "StatisticsAnalysis", "Column:128 Count:50 Minimum:50 Maximum:50 Mean:50 STD:50"},
  };
  for (const auto& c : cases) {
    Ran r = RunMagic("%" + c.word + " " + kArgs);
    ASSERT_EQ(r.error, "") << c.word;
    auto md = ojson::parse(r.message->metadata);
    EXPECT_EQ(md["resultSetID"], c.label);
    // The fake's rows are still the empty array, so the columns are described even when there is
    // nothing to show.
    EXPECT_EQ(md["totalRowCount"], 0);
    std::string titles;
    for (const auto& col : md["columnMetadata"])
      titles += (titles.empty() ? "" : " ") + col["columnName"].get<std::string>() + ":" + col["length"].get<std::string>();
    EXPECT_EQ(titles, c.titles);
  }
  // Given bins replace the default of 10 that the loop's histogram call used.
  RunMagic("%histogramanalysis bins=20, " + kArgs);
  // In order: the navigator call on dev, the navflag=TRUE call, the three cases of the loop, and
  // the histogram with 20 bins. The quoted column list arrives as one value, a,b.
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{
                              "Frequency|dev|zeb|f1|sales|orders|a,b|",
                              "Frequency|prod|zeb|f1|sales|orders|all|",
                              "Frequency|prod|zeb|f1|sales|orders|all|",
                              "Histogram|prod|zeb|f1|sales|orders|all|10",
                              "Statistics|prod|zeb|f1|sales|orders|all|",
                              "Histogram|prod|zeb|f1|sales|orders|all|20",
                          }));
}

// A failed check must keep the call from the services, while an error from the services must reach
// the user word for word.
TEST_F(Analysis, ChecksComeFirstAndErrorsPassUnchanged) {
  struct Case {
    std::string cell, error;
  };
  // From the second case on, each of the next four supplies one parameter more than the checks
  // have already passed, which pins their order: fn, dbname, tablename, zeblocation. The first has
  // those four but lacks the connectname the navigator form needs.
  const std::vector<Case> cases = {
      {"%valueanalysis navflag=true, " + kArgs, "connectname parameter is required"},
      {"%valueanalysis dbname=sales", "fn parameter is required"},
      {"%valueanalysis fn=f", "dbname is required"},
      {"%valueanalysis fn=f, dbname=d", "tablename is required"},
      {"%valueanalysis fn=f, dbname=d, tablename=t", "zeblocation parameter is required"},
      // Positional values do not count.
      {"%statisticsanalysis f, d, t, z", "fn parameter is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  // With no active profile and no connectname the magic stops, even though the other parameters
  // are complete.
  fake_->active = "";
  EXPECT_EQ(RunMagic("%valueanalysis " + kArgs).error, "no active connection");
  // None of the refused cells above reached the fake.
  EXPECT_TRUE(fake_->calls.empty());
  fake_->active = "prod";
  fake_->error = Error("Error getting values for zeb = 'zeb', fn = 'f1'");
  EXPECT_EQ(RunMagic("%valueanalysis " + kArgs).error, "Error getting values for zeb = 'zeb', fn = 'f1'");
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::results
