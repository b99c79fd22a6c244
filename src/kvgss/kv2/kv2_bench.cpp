// Wrap and unwrap throughput per configured QOP, and the time of one whole
// 2048-bit logon exchange, over KV2's table in one process.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/kvgss/kv2/kv2_test_util.h"

namespace kvgss {
namespace {

using kv2test::Buffer;

// The function-local static runs the configuration once per process and keeps its outcome, so the
// benchmarks share one table and a failed attempt stays null for them too.
const kvgss_mech_function_table* Table() {
  static const kvgss_mech_function_table* t = [] {
    std::string trail;
    return kv2test::ConfigureKv2(&trail);
  }();
  return t;
}

// Copies the level 0 records out. Callers check Table() first, because their static copy is taken
// on first use and never refreshed.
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
  // Declared before the peers so that the single chosen QOP is in place when the handshake
  // negotiates.
  kv2test::Levels levels({&q});
  kv2test::Peers p(t);
  if (p.Handshake() != 0) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(1)), 0x5A);
  kvgss_buffer_desc_struct in{msg.size(), msg.data()};
  // The two buffers are created and destroyed inside the loop, so their handling counts in the
  // measured time.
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
  // The message is counted once per iteration although it is both wrapped and unwrapped, so the
  // rate is that of the round trip.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
// Twelve QOP indexes times two sizes give 24 runs. The index is used directly, so level 0 must
// hold at least twelve records.
BENCHMARK(BM_WrapUnwrap)->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {1024, 65536}});

// The peer of BM_WrapUnwrap: the algorithm layer's encryption and decryption
// alone over the same bytes and QOP, so the ratio shows what the message
// layout (header, DER, digest or MAC, copies) costs on top of the cipher.
void BM_CipherOnly(benchmark::State& state) {
  if (!Table()) {
    state.SkipWithError("configuration failed");
    return;
  }
  static const std::vector<alg_qop> qops = BuiltinQops();
  const alg_qop& q = qops[static_cast<size_t>(state.range(0))];
  uint32_t minor = 0;
  alg_qop_object* o = alg_qop_create(&q.head, &minor);
  std::vector<uint8_t> key(32, 7), iv(16, 3);
  alg_set_cipher_key(o, &q.head, key.data(), 32, &minor);
  // Both output buffers get 32 spare bytes so that a result may be longer than the message.
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(1)), 0x5A), ct(msg.size() + 32), pt(msg.size() + 32);
  for (auto _ : state) {
    alg_descriptor e{};
    e.first = {msg.data(), static_cast<uint32_t>(msg.size()), static_cast<uint32_t>(msg.size())};
    e.second = {ct.data(), 0, static_cast<uint32_t>(ct.size())};
    e.qop = q.head;
    e.iv = iv.data();
    e.iv_length = 16;
    alg_encrypt(o, &e, &minor);
    alg_descriptor d{};
    // Decryption runs the descriptor backwards: it reads second, whose length is what alg_encrypt
    // left in value_a, and writes first.
    d.first = {pt.data(), 0, static_cast<uint32_t>(pt.size())};
    d.second = {ct.data(), e.second.value_a, e.second.value_a};
    d.qop = q.head;
    d.iv = iv.data();
    d.iv_length = 16;
    // The tag is borrowed from e, so e's tag may be released only after alg_decrypt has run, on
    // the failure path as well.
    d.tag = e.tag;
    d.tag_length = e.tag_length;
    if (!alg_decrypt(o, &d, &minor)) {
      state.SkipWithError("decrypt failed");
      alg_release_tag(&e);
      break;
    }
    alg_release_tag(&e);
    benchmark::DoNotOptimize(pt.data());
  }
  alg_qop_free(o, nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_CipherOnly)->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {1024, 65536}});

void BM_Logon2048(benchmark::State& state) {
  const auto* t = Table();
  if (!t) {
    state.SkipWithError("configuration failed");
    return;
  }
  kv2test::SetKv2Bool(27, static_cast<int32_t>(state.range(0)));
  state.SetLabel(state.range(0) ? "with confirmation" : "without confirmation");
  // New peers in every iteration make each one pay for both key pairs and both secret
  // computations.
  for (auto _ : state) {
    kv2test::Peers p(t);
    if (p.Handshake() != 0) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  // Failure leaves the loop by break, so this reset is still reached and confirmation does not
  // leak into later runs.
  kv2test::SetKv2Bool(27, 0);
}
BENCHMARK(BM_Logon2048)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvgss

BENCHMARK_MAIN();
