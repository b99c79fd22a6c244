// The data dictionary's part of the kernel: the catalog magics, the
// navigator magic, and the analytic library's analyses behind the
// column-analysis magics. The service itself starts with the magics, after
// the command line has set `cachesize`, so that its name cache takes the
// start-up setting rather than one changed before the first completion.
#include <memory>

#include "cmd/main/installers.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/datadictionary/datadictionary.h"
#include "services/datadictionary/navigator.h"
#include "services/jupyterkernel/ddmagics/ddmagics.h"
#include "services/jupyterkernel/magics/resultmagics/analysis_magics.h"

namespace kv::cmdmain {

namespace {

namespace nav = kv::datadictionary;
namespace results = kv::jupyterkernel::magics::results;
using ojson = nlohmann::ordered_json;

template <typename R>
kv::Result<ojson> Rows(const kv::Result<R>& r) {
  if (!r.ok()) return r.error();
  return nav::ToJson(*r)["values"];
}

class DictionaryAnalyses : public results::AnalysisServices {
 public:
  std::string ActiveProfile() override { return kv::connectionmanagement::Service::GetInstance().ActiveProfile(); }
  kv::Result<ojson> ValueAnalysis(const results::AnalysisRequest& r) override {
    return Rows(nav::GetValAnalysisValues(r.profile, r.zebLocation, r.fn, r.database, r.table, r.columns));
  }
  kv::Result<ojson> FrequencyAnalysis(const results::AnalysisRequest& r) override {
    return Rows(nav::GetFrequencyAnalysisValues(r.profile, r.zebLocation, r.fn, r.database, r.table, r.columns));
  }
  kv::Result<ojson> HistogramAnalysis(const results::AnalysisRequest& r) override {
    return Rows(
        nav::GetHistogramAnalysisValues(r.profile, r.zebLocation, r.fn, r.database, r.table, r.columns, r.bins));
  }
  kv::Result<ojson> StatisticsAnalysis(const results::AnalysisRequest& r) override {
    return Rows(nav::GetStatisticsAnalysisValues(r.profile, r.zebLocation, r.fn, r.database, r.table, r.columns));
  }
};

}  // namespace

void InstallDictionary(ShellHandlers& kernel) {
  kernel.services.push_back([] { (void)datadictionary::Service::GetInstance(); });
  jupyterkernel::ddmagics::RegisterDictionaryMagics();
  results::SetAnalysisServices(std::make_shared<DictionaryAnalyses>());
  results::RegisterAnalysisMagics();
}

}  // namespace kv::cmdmain
