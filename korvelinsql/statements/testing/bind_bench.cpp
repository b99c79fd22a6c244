// Binding a batch of 100k rows of 10 mixed columns, beside a plain copy of
// the same host values: the ratio shows what conversion and unification
// cost over merely moving the values.
#include <benchmark/benchmark.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/bind_values.h"

namespace korvelinsql {
namespace {

std::shared_ptr<const HostBatch> makeRows(size_t n) {
  auto b = std::make_shared<HostBatch>();
  b->rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto k = static_cast<int64_t>(i);
    b->rows.push_back({int32_t(k), k * 1000, double(k) / 3, std::string("name ") + std::to_string(k),
                       (i % 7 == 0) ? BindHostValue{} : BindHostValue{std::string("x")}, int16_t(k % 1000),
                       ParseKorvelinValueDecimal(std::to_string(k % 1000) + ".25"), int8_t(k % 100),
                       Nullable<int64_t>{k, i % 3 != 0}, std::string(20, 'v')});
  }
  return b;
}

void BM_BindBatch(benchmark::State& state) {
  auto rows = makeRows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    KorvelinConnection con;
    BindContext ctx{con, nullptr, false};
    std::vector<NamedValue> values{NamedValue{"", 1, rows}};
    BindResult r = validateBatchValues(ctx, values);
    if (!r.err.ok()) state.SkipWithError(r.err.Text().c_str());
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CopyHostRows(benchmark::State& state) {
  auto rows = makeRows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    HostBatch copy = *rows;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BindBatch)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyHostRows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelinsql

BENCHMARK_MAIN();
