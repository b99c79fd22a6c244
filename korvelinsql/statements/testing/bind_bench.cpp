// Binding a batch of 100k rows of 10 mixed columns, beside a plain copy of
// the same host values: the ratio shows what conversion and unification
// cost over merely moving the values. And binding 100k typed rows of a data
// load's six columns (handed over, so converted in place), beside one walk
// over their values.
#include <benchmark/benchmark.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/typed_rows.h"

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

// An integer, two texts, a NUMBER, a date and a float, as a bulk load binds them.
std::shared_ptr<TypedRows> makeTypedRows(size_t n) {
  auto t = std::make_shared<TypedRows>(6);
  t->reserve(n, n * 64);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* b = t->addPresent(kTypeInteger, 0, 4);
    putU32(std::span<uint8_t>(b, 4), 0, uint32_t(i));
    t->addText(kTypeVarchar, "customer no. " + std::to_string(i));
    t->addText(kTypeVarchar, "Guadalajara " + std::to_string(i % 997));
    t->add(ParseKorvelinValueNumber(std::to_string(i % 100000) + ".25"));
    t->addText(kTypeDateText, "2011-07-19");
    t->add(NewKorvelinValueFloat(double(i) / 7));
  }
  t->handOver();
  return t;
}

void BM_BindTypedRows(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<NamedValue> values{NamedValue{"", 1, std::shared_ptr<const TypedRows>(makeTypedRows(n))}};
    state.ResumeTiming();
    KorvelinConnection con;
    BindContext ctx{con, nullptr, false};
    BindResult r = validateBatchValues(ctx, values);
    if (!r.err.ok()) state.SkipWithError(r.err.Text().c_str());
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WalkTypedRows(benchmark::State& state) {
  const auto rows = makeTypedRows(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (size_t r = 0; r < rows->rows(); ++r)
      for (size_t c = 0; c < rows->columns(); ++c) bytes += rows->wire(r, c).size;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BindBatch)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindTypedRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkTypedRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyHostRows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelinsql

BENCHMARK_MAIN();
