// The column analysis magics: %valueanalysis, %frequencyanalysis,
// %histogramanalysis and %statisticsanalysis run one analysis of the
// analytic library over a connected profile's metadata connection and show
// its rows, as navigator JSON ("datadictionary", when navflag is "true") or
// as a result-set display whose data is that JSON.
//
// The analyses themselves belong to the data dictionary; they reach these
// handlers through AnalysisServices, which start-up plugs in
// (SetAnalysisServices) together with the magics (RegisterAnalysisMagics).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "services/jupyterkernel/magic_dispatch.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics::results {

// One analysis call: the profile, the analytic library's database, fn (used
// only in error texts), the table and the column list ("all" for every
// column).
struct AnalysisRequest {
  std::string profile, zebLocation, fn, database, table, columns;
  std::string bins;  // histogram only
};

class AnalysisServices {
 public:
  virtual ~AnalysisServices() = default;
  // The connection registry's active profile ("" when none).
  virtual std::string ActiveProfile() = 0;
  // Each returns the rows (a JSON list of objects, members in the record's
  // order) or the data dictionary's error.
  virtual Result<nlohmann::ordered_json> ValueAnalysis(const AnalysisRequest& r) = 0;
  virtual Result<nlohmann::ordered_json> FrequencyAnalysis(const AnalysisRequest& r) = 0;
  virtual Result<nlohmann::ordered_json> HistogramAnalysis(const AnalysisRequest& r) = 0;
  virtual Result<nlohmann::ordered_json> StatisticsAnalysis(const AnalysisRequest& r) = 0;
};

void SetAnalysisServices(std::shared_ptr<AnalysisServices> services);

// Enters the four magics into the magic table. Call only with services set.
void RegisterAnalysisMagics();

MagicOutcome valueAnalysisHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome frequencyAnalysisHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome histogramAnalysisHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome statisticsAnalysisHandler(const ParamMap& params, const MsgReceipt& receipt);

}  // namespace kv::jupyterkernel::magics::results
