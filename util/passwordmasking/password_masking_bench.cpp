// Cost of masking a cell's SQL before logging it, against the cheapest pass
// that any masking needs (an upper-cased copy searched once for the keyword).
#include <string>

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include "services/logging/logging.h"
#include "util/passwordmasking/password_masking.h"

namespace {

// Repeats a block that mixes comments, quotes and both bare and quoted passwords, then cuts it to
// exactly `size` bytes. The cut may fall inside a comment or a literal.
std::string MakeSql(size_t size) {
  const std::string block =
      "SELECT a, b, 'text, with ''quotes''' FROM db.t WHERE c = 1; -- a line comment\n"
      "/* a block\n comment */ CREATE USER u AS PERM = 1e6, PASSWORD = secret1;\n"
      "MODIFY USER v AS PASSWORD = \"x\"\"y\";\n";
  std::string s;
  while (s.size() < size) s += block;
  s.resize(size);
  return s;
}

void BM_GetPasswordMaskedSQL(benchmark::State& state) {
  // Masking logs at debug and info level, so the level is raised to keep log output out of the
  // timing.
  kv::log::SetLevel(kv::log::Level::Warn);
  const std::string sql = MakeSql(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kv::GetPasswordMaskedSQL(sql));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PeerUpperCaseAndScan(benchmark::State& state) {
  const std::string sql = MakeSql(static_cast<size_t>(state.range(0)));
  // Static, and set up before the loop, so compiling the pattern is not timed.
  static const RE2 keyword("PASSWORD");
  for (auto _ : state) {
    // A fresh copy each round, since the loop below changes it in place.
    std::string upper(sql);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    re2::StringPiece in(upper);
    int n = 0;
    while (RE2::FindAndConsume(&in, keyword)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Both benchmarks run at 10 KiB and 1 MiB, so their throughputs compare directly and show whether
// cost per byte grows with size.
BENCHMARK(BM_GetPasswordMaskedSQL)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerUpperCaseAndScan)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
