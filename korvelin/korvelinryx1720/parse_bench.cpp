// Parsing a 300-statement cell with the SQL grammar, against splitting the
// same cell with the splitter grammar (the peer: the cheapest full pass over
// the text). The first iteration warms the shared prediction caches, as a
// running kernel's first cell does.
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/statement_split.h"

namespace {

std::string Cell() {
  std::string cell;
  for (int i = 0; i < 300; ++i) {
    cell += "SELECT a" + std::to_string(i) + ", SUM(b) FROM db.t" + std::to_string(i % 7) + " x JOIN u y ON x.k = y.k" +
            " WHERE c = " + std::to_string(i) + " AND d LIKE 'x%' GROUP BY 1 ORDER BY 1;\n";
  }
  return cell;
}

void BM_ParseSqlGrammar(benchmark::State& state) {
  kv::korvelin::Register();
  const std::string cell = Cell();
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto p = kv::korvelinparser::CreateParser("korvelin", "17.20", "ryx", kv::korvelinparser::NewCharStream(cell));
    benchmark::DoNotOptimize((*p)->RunMainParseRule());
  }
}
BENCHMARK(BM_ParseSqlGrammar)->Unit(benchmark::kMillisecond);

void BM_SplitSplitterGrammar(benchmark::State& state) {
  kv::splitterparser::Register();
  const std::string cell = Cell();
  for (auto _ : state) benchmark::DoNotOptimize(kv::korvelinparser::FallbackSplit(cell));
}
BENCHMARK(BM_SplitSplitterGrammar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
