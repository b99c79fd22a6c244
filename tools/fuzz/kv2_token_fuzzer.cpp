// KV2 context tokens from a peer: the initiator reading an acceptor's answer
// (announced lengths, flags, primes, the QOP selection, the Diffie-Hellman
// value), the acceptor reading an offer, and the acceptor reading the second
// token with or without key confirmation. Inputs are raw tokens, or patches
// on genuine ones so that the fuzzer gets past the header checks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kv2/kv2_test_util.h"

using namespace kvgss;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kVerifyDhKey = 27;

struct World {
  const kvgss_mech_function_table* t = nullptr;
  Bytes first;        // an initiator's first token
  Bytes answer[2];    // an acceptor's answer, without and with confirmation
  Bytes second[2];    // an initiator's second token for that answer
};

Bytes Copy(const kvgss_buffer_desc_struct& b) {
  auto* p = static_cast<const uint8_t*>(b.value);
  return Bytes(p, p + b.length);
}

World* Make() {
  auto* w = new World();
  std::string trail;
  w->t = kv2test::ConfigureKv2(&trail);
  if (!w->t) std::abort();
  for (int confirm = 0; confirm < 2; ++confirm) {
    kv2test::SetKv2Bool(kVerifyDhKey, confirm);
    kv2test::Peers p(w->t);
    kv2test::Buffer a, b;
    if (p.Init(nullptr, &a) != 1 || p.Accept(&a.b, &b) != 1) std::abort();
    w->first = a.Bytes();
    w->answer[confirm] = b.Bytes();
    if (p.Init(&b.b, &a) > 1) std::abort();
    w->second[confirm] = a.Bytes();
  }
  return w;
}

Bytes Input(const uint8_t* data, size_t size, bool patch, const Bytes& genuine) {
  if (!patch) return Bytes(data, data + size);
  Bytes m = genuine;
  size_t i = 0;
  for (; i + 1 < size && !m.empty(); i += 2) m[data[i] % m.size()] ^= data[i + 1];
  if (i < size && !m.empty()) m.resize(data[i] % (m.size() + 1));
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = Make();
  if (size < 1) return 0;
  const int role = data[0] % 3;
  const bool patch = (data[0] & 0x80) != 0;
  const int confirm = (data[0] >> 6) & 1;
  kv2test::SetKv2Bool(kVerifyDhKey, confirm);
  kv2test::Peers p(w->t);
  kv2test::Buffer a, b;
  if (role == 0) {
    if (p.Init(nullptr, &a) != 1) std::abort();
    Bytes token = Input(data + 1, size - 1, patch, w->answer[confirm]);
    kvgss_buffer_desc_struct in{token.size(), token.data()};
    if (p.Init(&in, &a) == 1 && size > 1) {
      uint8_t verdict = data[size - 1] & 1;
      kvgss_buffer_desc_struct v{1, &verdict};
      p.Init(&v, &b);
    }
  } else if (role == 1) {
    Bytes token = Input(data + 1, size - 1, patch, w->first);
    kvgss_buffer_desc_struct in{token.size(), token.data()};
    p.Accept(&in, &b);
  } else {
    kvgss_buffer_desc_struct first{w->first.size(), w->first.data()};
    if (p.Accept(&first, &b) != 1) std::abort();
    Bytes token = Input(data + 1, size - 1, patch, w->second[confirm]);
    kvgss_buffer_desc_struct in{token.size(), token.data()};
    p.Accept(&in, &a);
  }
  return 0;
}
