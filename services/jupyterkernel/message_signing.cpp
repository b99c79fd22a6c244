// Message signatures over OpenSSL's EVP MAC interface (HMAC with SHA-256).
#include "services/jupyterkernel/message_signing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kv::jupyterkernel {
namespace {

constexpr size_t kDigestSize = 32;
using Digest = std::array<unsigned char, kDigestSize>;

// Fetching the MAC implementation and keying a context cost more than
// hashing a small message, so each thread keeps one keyed context for the
// last key it saw and duplicates it per message.
struct KeyedMac {
  std::string key;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx{nullptr, &EVP_MAC_CTX_free};
};

EVP_MAC* hmacImplementation() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process's life
  return mac;
}

template <typename Text>
Result<Digest> hmacSha256(std::string_view key, std::span<const Text> frames) {
  thread_local KeyedMac keyed;
  if (!keyed.ctx || keyed.key != key) {
    EVP_MAC* mac = hmacImplementation();
    if (!mac) return Error("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> fresh(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
    if (!fresh) return Error("Unable to create HMAC context");
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(fresh.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
      return Error("Unable to initialise HMAC-SHA256");
    }
    keyed.key.assign(key);
    keyed.ctx = std::move(fresh);
  }
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_dup(keyed.ctx.get()), &EVP_MAC_CTX_free);
  if (!ctx) return Error("Unable to create HMAC context");
  for (const auto& f : frames) {
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(f.data()), f.size()) != 1) {
      return Error("Unable to feed HMAC-SHA256");
    }
  }
  Digest out{};
  size_t len = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != kDigestSize) {
    return Error("Unable to finish HMAC-SHA256");
  }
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
  auto digest = hmacSha256<std::string>(key, frames);
  if (!digest.ok()) return digest.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kDigestSize * 2);
  for (unsigned char b : *digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

Error CheckSignatureHex(std::string_view signature) {
  for (size_t i = 0; i < signature.size(); ++i) {
    // The frame comes from any peer: its bytes are named by value only.
    if (hexValue(signature[i]) < 0)
      return Error::Format("invalid byte 0x{:02x} at offset {}", static_cast<unsigned char>(signature[i]), i);
  }
  if (signature.size() % 2 != 0) return Error::Format("odd length {}", signature.size());
  return Error();
}

bool VerifyFrames(std::string_view key, std::string_view signature,
                  std::span<const std::string_view> frames) {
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
  auto digest = hmacSha256<std::string_view>(key, frames);
  if (!digest.ok()) return false;
  return CRYPTO_memcmp(given.data(), digest->data(), kDigestSize) == 0;
}

bool VerifyFrames(std::string_view key, std::string_view signature,
                  std::span<const std::string> frames) {
  std::vector<std::string_view> views(frames.begin(), frames.end());
  return VerifyFrames(key, signature, std::span<const std::string_view>(views));
}

}  // namespace kv::jupyterkernel
