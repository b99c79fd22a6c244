// Wrap and unwrap throughput per configured QOP, and the time of one whole
// 2048-bit logon exchange, over KV2's table in one process.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/kvgss/kv2/kv2_test_util.h"

namespace kvgss {
namespace {

using kv2test::Buffer;

const kvgss_mech_function_table* Table() {
  static const kvgss_mech_function_table* t = [] {
    std::string trail;
    return kv2test::ConfigureKv2(&trail);
  }();
  return t;
}

std::vector<alg_qop> BuiltinQops() {
  kvgss_mech_record* r = kv2test::Kv2Record();
  return std::vector<alg_qop>(r->levels[0], r->levels[0] + r->level_count[0]);
}

void BM_WrapUnwrap(benchmark::State& state) {
  const auto* t = Table();
  if (!t) {
    state.SkipWithError("configuration failed");
    return;
  }
  static const std::vector<alg_qop> qops = BuiltinQops();
  const alg_qop& q = qops[static_cast<size_t>(state.range(0))];
  state.SetLabel("AES-" + std::to_string(q.head.key_length) + " mode " + std::to_string(q.head.mode) + " hash " +
                 std::to_string(q.head.integrity));
  kv2test::Levels levels({&q});
  kv2test::Peers p(t);
  if (p.Handshake() != 0) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(1)), 0x5A);
  kvgss_buffer_desc_struct in{msg.size(), msg.data()};
  for (auto _ : state) {
    Buffer wrapped, plain;
    uint32_t minor = 0;
    t->wrap(&minor, p.ictx, 1, 0, &in, nullptr, &wrapped.b);
    if (t->unwrap(&minor, p.actx, &wrapped.b, &plain.b, nullptr, nullptr) != 0) {
      state.SkipWithError("unwrap failed");
      break;
    }
    benchmark::DoNotOptimize(plain.b.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_WrapUnwrap)->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {1024, 65536}});

void BM_Logon2048(benchmark::State& state) {
  const auto* t = Table();
  if (!t) {
    state.SkipWithError("configuration failed");
    return;
  }
  kv2test::SetKv2Bool(27, static_cast<int32_t>(state.range(0)));
  state.SetLabel(state.range(0) ? "with confirmation" : "without confirmation");
  for (auto _ : state) {
    kv2test::Peers p(t);
    if (p.Handshake() != 0) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  kv2test::SetKv2Bool(27, 0);
}
BENCHMARK(BM_Logon2048)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvgss

BENCHMARK_MAIN();
