// Message signatures: HMAC with SHA-256 over libsodium, whose first use sets
// up nothing (OpenSSL's first MAC loads its configuration and providers,
// milliseconds that would fall on a start's first reply).
#include "services/jupyterkernel/message_signing.h"

#include <sodium.h>

#include <array>
#include <string>

namespace kv::jupyterkernel {
namespace {

constexpr size_t kDigestSize = crypto_auth_hmacsha256_BYTES;
using Digest = std::array<unsigned char, kDigestSize>;

// Keying costs two compressions of the hash, more than a small message
// does: each thread keeps the keyed state for the last key it saw and
// copies it per message.
struct KeyedMac {
  std::string key;
  crypto_auth_hmacsha256_state state{};
  ~KeyedMac() { sodium_memzero(&state, sizeof state); }
};

Result<Digest> hmacSha256(std::string_view key, std::span<const std::string> frames) {
  static const bool ready = sodium_init() >= 0;  // once, before the library's first use
  if (!ready) return Error("HMAC is not available");
  thread_local KeyedMac keyed;
  if (keyed.key != key) {
    if (crypto_auth_hmacsha256_init(&keyed.state, reinterpret_cast<const unsigned char*>(key.data()), key.size()) != 0)
      return Error("Unable to initialise HMAC-SHA256");
    keyed.key.assign(key);
  }
  crypto_auth_hmacsha256_state state = keyed.state;
  for (const auto& f : frames)
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(f.data()), f.size());
  Digest out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> SignFrames(std::string_view key, std::span<const std::string> frames) {
  if (key.empty()) return std::string();
  auto digest = hmacSha256(key, frames);
  if (!digest) return digest.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kDigestSize * 2);
  for (unsigned char b : *digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

bool VerifyFrames(std::string_view key, std::string_view signature,
                  std::span<const std::string> frames) {
  if (key.empty()) return true;
  // Only a signature of exactly the digest's length can match; anything else
  // (short, long, odd, non-hex) is refused before any comparison.
  if (signature.size() != kDigestSize * 2) return false;
  Digest given{};
  for (size_t i = 0; i < kDigestSize; ++i) {
    int hi = hexValue(signature[2 * i]);
    int lo = hexValue(signature[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    given[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  auto digest = hmacSha256(key, frames);
  if (!digest) return false;
  return sodium_memcmp(given.data(), digest->data(), kDigestSize) == 0;
}

}  // namespace kv::jupyterkernel
