// Completion latency on a 200-line cell (40 five-line statements), through
// the whole complete_request handler (parse of the statement at the cursor,
// placeholder parse, splitter and alias parses, items, filtering, reply),
// with the cursor at one of several places per iteration. Each iteration is
// timed on its own; the counters give the 50th and 95th percentiles in
// milliseconds. The warm-up pass before timing fills the grammar's shared
// prediction tables, as a kernel's first requests do.
//
// The peer in the same run is one parse of the whole cell with the SQL
// grammar, the cost a completion would have if it parsed every statement.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/antlr/antlr_input.h"
#include "internal/config/registry.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/parser.h"
#include "services/langserver/handlers.h"
#include "services/logging/logging.h"

namespace {

using kv::jupyterkernel::json;

struct Cursor {
  long long pos;
};

std::string Cell() {
  std::string cell;
  for (int i = 0; i < 40; ++i) {
    cell += "SELECT x.a" + std::to_string(i) + ", SUM(y.b) AS total, MAX(c)\n";
    cell += "FROM db.t" + std::to_string(i % 7) + " x JOIN u y ON x.k = y.k\n";
    cell += "WHERE c = " + std::to_string(i) + " AND d LIKE 'x%'\n";
    cell += "GROUP BY 1\n";
    cell += "ORDER BY 1;" + std::string(i + 1 < 40 ? "\n" : "");
  }
  return cell;
}

// Places a user completes at: after "FROM " in a middle statement, after
// "x." in a select list, inside a WHERE clause, and at the very end.
std::vector<long long> Cursors(const std::string& cell) {
  std::vector<long long> out;
  size_t from = cell.find("FROM db.t", cell.size() / 2);
  out.push_back(static_cast<long long>(from + 5));
  size_t dot = cell.find("x.a", cell.size() / 3);
  out.push_back(static_cast<long long>(dot + 2));
  size_t where = cell.find("WHERE c", cell.size() / 4);
  out.push_back(static_cast<long long>(where + 6));
  out.push_back(static_cast<long long>(cell.size()));
  return out;
}

class Discard : public kv::jupyterkernel::MessageSender {
 public:
  kv::Error Send(kv::jupyterkernel::Channel, kv::jupyterkernel::Frames) override { return {}; }
};

class NoConnection : public kv::langserver::KernelState {
 public:
  std::string ActiveProfile() override { return ""; }
  std::string DatabaseVersion(const std::string&) override { return "17.20"; }
  kv::Result<std::string> ProfileName(const std::string&) override { return kv::Error("none"); }
};

// A stored profile, as a user's kernel has one: without it every request
// logs that the profile cannot be read, and the benchmark would time that.
class StoredProfile : public kv::langserver::ProfileLogins {
 public:
  std::optional<kv::langserver::ProfileLogin> ConnectedWith(const std::string&) override { return std::nullopt; }
  kv::Result<kv::langserver::ProfileLogin> Stored(const kv::Context&, const std::string&) override {
    return kv::langserver::ProfileLogin{"analyst", "shop"};
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    kv::splitterparser::Register();
    kv::korvelin::Register();
    kv::config::Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
    kv::log::SetLevel(kv::log::Level::Warn);
  });
}

void BM_CompleteRequest200Lines(benchmark::State& state) {
  Setup();
  const std::string cell = Cell();
  const auto cursors = Cursors(cell);
  kv::langserver::LanguageServer server(std::make_shared<NoConnection>(), kv::langserver::NoCatalogNames(),
                                        std::make_shared<StoredProfile>());
  kv::jupyterkernel::MsgReceipt r;
  r.msg.header.msgType = "complete_request";
  r.sockets.sender = std::make_shared<Discard>();
  auto request = [&](long long pos) {
    r.msg.content = json{{"code", cell}, {"cursor_pos", pos}};
    return server.HandleCompleteRequest(r);
  };
  for (long long pos : cursors) (void)request(pos);  // warm-up

  std::vector<double> ms;
  size_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    kv::Error err = request(cursors[n++ % cursors.size()]);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (err) state.SkipWithError(err.Text().c_str());
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
}
BENCHMARK(BM_CompleteRequest200Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseWholeCell200Lines(benchmark::State& state) {
  Setup();
  const std::string cell = Cell();
  {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto warm = kv::korvelinparser::CreateParser("korvelin", "17.20", "ryx", kv::korvelinparser::NewCharStream(cell));
    benchmark::DoNotOptimize((*warm)->RunMainParseRule());
  }
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto p = kv::korvelinparser::CreateParser("korvelin", "17.20", "ryx", kv::korvelinparser::NewCharStream(cell));
    benchmark::DoNotOptimize((*p)->RunMainParseRule());
  }
}
BENCHMARK(BM_ParseWholeCell200Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
