// Protected messages from a peer: the private-class DER field readers, the
// structured message decoder and every opening routine (legacy, sequenced,
// structured) over keys of several QOPs. Inputs are raw messages, or patches
// on a genuine message so that the fuzzer reaches the cryptographic checks.
// An opening may only succeed when it returns exactly what was protected.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/protect/der_fields.h"
#include "src/kvgss/protect/protect.h"

using namespace kvgss;

namespace {

struct Setup {
  uint32_t flags;
  int32_t mode, bits, integrity;
};
constexpr Setup kSetups[] = {
    {0x15, kModeGcm96, 128, kAlgSha256}, {0x15, kModeGcm, 256, kAlgSha256}, {0x15, kModeCbc, 192, kAlgSha1},
    {0x15, kModeCtr, 128, kAlgSha512},   {0x15, kModeCcm, 128, kAlgSha256}, {1, kModeCbc, 128, kAlgSha256},
    {1, kModeOfb, 256, kAlgSha1},        {0, kModeCbc, 256, kAlgSha256},
};
constexpr size_t kSetupCount = sizeof kSetups / sizeof kSetups[0];

struct Keys {
  alg_qop_object* object[kSetupCount];
  session_key* key[kSetupCount];
  std::vector<uint8_t> genuine[kSetupCount][2];  // without and with confidentiality
};

const std::vector<uint8_t> kPlain(37, 0x61);

void Protect(session_key* k, uint32_t flags, bool conf, std::vector<uint8_t>* out) {
  uint8_t h[16];
  if (flags & kCtxSequenced)
    token_header_build(kKindSequenced, kTypeWrap, 0, 0, flags, conf ? kProtectionEncrypted : 0, 0, 0, 9, h);
  else
    token_header_build(kKindPlain, kTypeLegacyWrap, 2, 0, 0, conf ? kProtectionEncrypted : 0, 0, 0, 0, h);
  kvgss_buffer_desc_struct in{kPlain.size(), const_cast<uint8_t*>(kPlain.data())}, msg{};
  if (flags & kCtxStructured) {
    kvgss_buffer_desc_struct tag{}, mac{}, body{};
    if (protect_message_structured(nullptr, nullptr, k, &in, h, &tag, &mac, &body) == 0)
      encode_protected_message(nullptr, &body, h, &mac, &tag, &msg);
    std::free(tag.value);
    std::free(mac.value);
    std::free(body.value);
  } else {
    protect_message(nullptr, nullptr, k, &in, h, &msg);
  }
  auto* p = static_cast<uint8_t*>(msg.value);
  out->assign(p, p + msg.length);
  std::free(msg.value);
}

Keys* Make() {
  auto* keys = new Keys();
  uint32_t minor = 0;
  alg_initialize(&minor);
  uint8_t material[64];
  for (int i = 0; i < 64; ++i) material[i] = static_cast<uint8_t>(i * 13 + 1);
  for (size_t i = 0; i < kSetupCount; ++i) {
    const Setup& s = kSetups[i];
    alg_qop_head q{1, kAlgAes, s.integrity, s.bits, s.mode, kPaddingPkcs5, 0, 0};
    keys->object[i] = alg_qop_create(&q, &minor);
    alg_set_cipher_key(keys->object[i], &q, material, s.bits / 8, &minor);
    alg_set_mac_key(keys->object[i], &q, material, s.bits / 8, &minor);
    session_key_create(nullptr, &minor, keys->object[i], &q, material, s.bits / 8, s.flags, &keys->key[i]);
    for (int conf = 0; conf < 2; ++conf) Protect(keys->key[i], s.flags, conf != 0, &keys->genuine[i][conf]);
  }
  return keys;
}

void Open(session_key* k, uint32_t flags, const std::vector<uint8_t>& m) {
  kvgss_buffer_desc_struct in{m.size(), const_cast<uint8_t*>(m.data())}, out{};
  uint32_t major;
  if (flags & kCtxStructured) {
    kvgss_buffer_desc_struct body{}, mac{}, tag{};
    uint8_t h[16];
    major = decode_protected_message(nullptr, &body, h, &mac, &tag, &in);
    if (major == 0) major = unprotect_message_structured(nullptr, nullptr, k, &body, h, &tag, &mac, &out);
  } else {
    major = unprotect_message(nullptr, nullptr, k, &in, &out);
  }
  if (major == 0) {
    // Only a genuine message opens, and only to what was protected.
    if (out.length != kPlain.size() || std::memcmp(out.value, kPlain.data(), kPlain.size()) != 0) std::abort();
  } else if (out.value) {
    std::abort();  // no partial plaintext on failure
  }
  std::free(out.value);
}

void WalkFields(const uint8_t* data, size_t size) {
  kvgss_buffer_desc_struct b{size, const_cast<uint8_t*>(data)};
  uint64_t pos = 0;
  for (int steps = 0; steps < 64 && pos < size; ++steps) {
    uint64_t start = pos, len = 0;
    int cls = 0, constructed = 0;
    uint32_t tag = 0;
    if (der_get_header(&b, &pos, &len, &cls, &constructed, &tag) != kMinorOk) break;
    if (len > size - pos) std::abort();
    uint64_t p2 = start;
    int64_t v = 0;
    der_get_integer(&b, tag, &p2, &cls, &v);
    kvgss_buffer_desc_struct octets{};
    uint64_t p3 = start;
    if (der_get_octets(&b, tag, &p3, &cls, &octets) == kMinorOk) std::free(octets.value);
    if (!constructed) pos += len;  // step into constructed elements
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Keys* keys = Make();
  if (size < 2) return 0;
  const size_t which = data[0] % kSetupCount;
  const int conf = (data[0] >> 4) & 1;
  const bool patch = (data[0] & 0x80) != 0;
  const Setup& s = kSetups[which];
  std::vector<uint8_t> m;
  if (patch) {
    // Pairs (offset, xor) applied to the genuine message; a last odd byte cuts it.
    m = keys->genuine[which][conf];
    size_t i = 1;
    for (; i + 1 < size && !m.empty(); i += 2) m[data[i] % m.size()] ^= data[i + 1];
    if (i < size && !m.empty()) m.resize(data[i] % (m.size() + 1));
  } else {
    m.assign(data + 1, data + size);
  }
  Open(keys->key[which], s.flags, m);
  WalkFields(data + 1, size - 1);
  return 0;
}
