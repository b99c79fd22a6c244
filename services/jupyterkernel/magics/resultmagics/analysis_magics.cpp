/*
 * Runs one column analysis and turns its rows into a message for the front end. The four handlers
 * differ only in the Kind they pass to analyse, which checks the parameters, calls the matching
 * service method and wraps the rows as {"values":[...]}. The display form adds metadata built from
 * a fixed column table for that kind. The services sit in a mutex-guarded slot read at call time,
 * so a handler that runs while the slot is empty fails with an error.
 */
#include "services/jupyterkernel/magics/resultmagics/analysis_magics.h"

#include <mutex>
#include <utility>
#include <vector>

#include "services/jupyterkernel/magics/resultmagics/common.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel::magics::results {

namespace {

using ojson = nlohmann::ordered_json;

struct Slot {
  std::mutex mu;
  std::shared_ptr<AnalysisServices> s;
};
// Built on first use, so the slot is ready even for a call made during static initialisation.
Slot& S() {
  static Slot s;
  return s;
}

// Returns a copy of the shared pointer, so a running analysis keeps its services alive if the slot
// is replaced meanwhile, and the lock is not held during the analysis.
std::shared_ptr<AnalysisServices> Services() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().s;
}

enum class Kind { kValue, kFrequency, kHistogram, kStatistics };

struct Family {
  const char* label;
  std::vector<std::pair<const char*, const char*>> columns;  // title, display width
};

// The tables are function statics, so the returned reference stays valid. The titles are fixed
// here and not read from the rows; a change to an analysis's row members needs the same change
// here.
const Family& FamilyOf(Kind k) {
  static const Family value{"ValueAnalysis",
                            {{"Column", "128"}, {"Type", "50"}, {"Count", "10"}, {"Null", "10"}, {"Unique", "10"},
                             {"Blank", "10"}, {"Zero", "10"}, {"Positive", "10"}, {"Negative", "10"}}};
  static const Family frequency{"FrequencyAnalysis",
                                {{"Column", "128"}, {"Value", "50"}, {"Count", "10"}, {"Percent", "10"}}};
  static const Family histogram{"HistogramAnalysis",
                                {{"Column", "128"}, {"Bin", "50"}, {"Begin", "50"}, {"End", "50"}, {"Count", "50"},
                                 {"Percent", "50"}}};
  static const Family statistics{"StatisticsAnalysis",
                                 {{"Column", "128"}, {"Count", "50"}, {"Minimum", "50"}, {"Maximum", "50"},
                                  {"Mean", "50"}, {"STD", "50"}}};
  switch (k) {
    case Kind::kValue: return value;
    case Kind::kFrequency: return frequency;
    case Kind::kHistogram: return histogram;
    case Kind::kStatistics: break;
  }
  return statistics;
}

// Checks run in a fixed order and stop at the first failure, before a service method that queries
// is called. Defaults are filled in on the way: the active profile, "all" columns and 10 bins.
MagicOutcome analyse(Kind kind, const ParamMap& params) {
  auto services = Services();
  if (!services) return Fail(Error("column analysis is not available in this build"));
  AnalysisRequest r;
  r.profile = Param(params, "connectname");
  r.fn = Param(params, "fn");
  r.database = Param(params, "dbname");
  r.table = Param(params, "tablename");
  r.columns = Param(params, "columns");
  r.zebLocation = Param(params, "zeblocation");
  const bool navigator = Param(params, "navflag") == "true";
  // The navigator has to name its profile; a cell without one falls back to the active profile.
  if (r.profile.empty()) {
    if (navigator) return Fail(Error("connectname parameter is required"));
    r.profile = services->ActiveProfile();
    if (r.profile.empty()) return Fail(Error("no active connection"));
  }
  if (r.fn.empty()) return Fail(Error("fn parameter is required"));
  if (r.database.empty()) return Fail(Error("dbname is required"));
  if (r.table.empty()) return Fail(Error("tablename is required"));
  if (r.zebLocation.empty()) return Fail(Error("zeblocation parameter is required"));
  if (r.columns.empty()) r.columns = "all";
  // The other kinds leave bins empty.
  if (kind == Kind::kHistogram) {
    r.bins = Param(params, "bins");
    if (r.bins.empty()) r.bins = "10";
  }

  Result<ojson> rows = kind == Kind::kValue       ? services->ValueAnalysis(r)
                       : kind == Kind::kFrequency ? services->FrequencyAnalysis(r)
                       : kind == Kind::kHistogram ? services->HistogramAnalysis(r)
                                                  : services->StatisticsAnalysis(r);
  if (!rows.ok()) return Fail(rows.error());
  // An answer that is not an array counts as no rows: a JSON null gives {"values":[]} and a
  // totalRowCount of 0.
  ojson list = rows->is_array() ? *rows : ojson::array();
  std::string rowsJSON;
  // dump throws on strings that are not valid UTF-8. The message then goes out with empty data,
  // whereas a failure on the metadata below ends the magic.
  try {
    rowsJSON = ojson{{"values", list}}.dump();
  } catch (const std::exception& e) {
    log::Errorf("Unable to serialise the analysis rows: {}", e.what());
  }

  DataMessage m;
  m.data = std::move(rowsJSON);
  // The navigator gets the rows alone and no metadata.
  if (navigator) {
    m.type = "datadictionary";
    return MagicOutcome{std::move(m), Error()};
  }
  const Family& f = FamilyOf(kind);
  ojson cols = ojson::array();
  // columnNumber counts from 0, and the width goes out as a string: the first column of each kind
  // is number 0 with length "128".
  for (size_t i = 0; i < f.columns.size(); ++i) {
    cols.push_back(ojson{{"columnName", f.columns[i].first},
                         {"columnNumber", i},
                         {"columnTypeName", "string"},
                         {"length", f.columns[i].second}});
  }
  ojson md{{"columnMetadata", std::move(cols)},
           {"resultSetID", f.label},
           {"tmw", "true"},
           {"totalRowCount", list.size()}};
  try {
    m.metadata = md.dump();
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  m.type = "resultset";
  return MagicOutcome{std::move(m), Error()};
}

}  // namespace

// A null pointer empties the slot, after which the magics report that analysis is not available.
void SetAnalysisServices(std::shared_ptr<AnalysisServices> services) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().s = std::move(services);
}

MagicOutcome valueAnalysisHandler(const ParamMap& p, const MsgReceipt&) { return analyse(Kind::kValue, p); }
MagicOutcome frequencyAnalysisHandler(const ParamMap& p, const MsgReceipt&) { return analyse(Kind::kFrequency, p); }
MagicOutcome histogramAnalysisHandler(const ParamMap& p, const MsgReceipt&) { return analyse(Kind::kHistogram, p); }
MagicOutcome statisticsAnalysisHandler(const ParamMap& p, const MsgReceipt&) {
  return analyse(Kind::kStatistics, p);
}

// The table holds plain functions that look up the services when they run, so replacing the
// services needs no new registration.
void RegisterAnalysisMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%valueanalysis", valueAnalysisHandler);
  t.Register("%frequencyanalysis", frequencyAnalysisHandler);
  t.Register("%histogramanalysis", histogramAnalysisHandler);
  t.Register("%statisticsanalysis", statisticsAnalysisHandler);
}

}  // namespace kv::jupyterkernel::magics::results
