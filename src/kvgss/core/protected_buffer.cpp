/*
 * Encrypts and decrypts buffers with one cipher object shared by the whole process. Initialization
 * must come first: it draws a random key, loads it into the object and publishes the object under
 * a mutex, and until then both directions fail with kMinorNoAlgContext. Encryption returns a new
 * allocation holding the IV followed by the ciphertext, and decryption takes the IV back from the
 * front of its input. The output descriptor is written only on success, and the caller then owns
 * its memory.
 */
#include "src/kvgss/core/protected_buffer.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

constexpr uint32_t kIvSize = 16;
// The 128 here must agree with the 16-byte key drawn in gssp_init_buffer_protection.
constexpr alg_qop_head kProtectionQop{1, kAlgAes, kAlgNone, 128, kModeOfb, kPaddingPkcs5, 0, 0};

std::mutex g_lock;
alg_qop_object* g_protection = nullptr;

alg_qop_object* Protection() {
  std::lock_guard<std::mutex> lock(g_lock);
  // The pointer may be used after the lock is dropped because the object is neither replaced nor
  // freed once it has been published.
  return g_protection;
}

}  // namespace

uint32_t gssp_init_buffer_protection(uint32_t* minor) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_protection) return Done(minor);
  uint32_t alg_minor = 0;
  uint8_t key[16];
  if (!alg_initialize(&alg_minor) || !alg_random_bytes(key, sizeof key, &alg_minor))
    return Status(minor, alg_minor, kGssFailure);
  alg_qop_object* o = alg_qop_create(&kProtectionQop, &alg_minor);
  if (!o) {
    OPENSSL_cleanse(key, sizeof key);
    return Status(minor, alg_minor, kGssFailure);
  }
  int ok = alg_set_cipher_key(o, &kProtectionQop, key, sizeof key, &alg_minor);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    alg_qop_free(o, nullptr);
    return Status(minor, alg_minor, kGssFailure);
  }
  // Published last, so Protection() cannot return an object that has no key yet.
  g_protection = o;
  return Done(minor);
}

uint32_t gssp_encrypt_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out) {
  // An empty secret still needs a non-null value pointer; a null value counts as no input.
  const bool has_in = in && in->value;
  if (!has_in && !out) return Done(minor);
  if (!has_in) return Status(minor, kMinorCannotEncrypt, kGssCallInaccessibleRead);
  if (!out) return Status(minor, kMinorCannotEncrypt, kGssCallInaccessibleWrite);
  alg_qop_object* o = Protection();
  if (!o) return Status(minor, kMinorNoAlgContext, kGssFailure);
  // Keeps the casts to 32 bits lossless and leaves 64 bytes of headroom: 16 for the IV and up to
  // 48 for padding, so kIvSize + size does not wrap.
  if (in->length > UINT32_MAX - 64) return Status(minor, kMinorCannotEncrypt, kGssFailure);

  uint32_t alg_minor = 0;
  alg_descriptor d{};
  d.qop = kProtectionQop;
  d.first = {static_cast<uint8_t*>(in->value), static_cast<uint32_t>(in->length), static_cast<uint32_t>(in->length)};
  if (!alg_encrypt_size(o, &d, &alg_minor)) return Status(minor, alg_minor, kGssFailure);
  const uint32_t size = d.second.value_a;
  auto* area = static_cast<uint8_t*>(std::malloc(kIvSize + size));
  if (!area) return Status(minor, kMinorNoMemory, kGssFailure);
  d.iv = area;
  d.iv_length = kIvSize;
  d.second = {area + kIvSize, 0, size};
  if (!alg_random_bytes(area, kIvSize, &alg_minor) || !alg_encrypt(o, &d, &alg_minor)) {
    OPENSSL_cleanse(area, kIvSize + size);
    std::free(area);
    return Status(minor, alg_minor, kGssFailure);
  }
  out->value = area;
  out->length = kIvSize + d.second.value_a;
  return Done(minor);
}

uint32_t gssp_decrypt_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out) {
  const bool has_in = in && in->value;
  if (!has_in && !out) return Done(minor);
  if (!has_in) return Status(minor, kMinorCannotDecrypt, kGssCallInaccessibleRead);
  if (!out) return Status(minor, kMinorCannotDecrypt, kGssCallInaccessibleWrite);
  alg_qop_object* o = Protection();
  if (!o) return Status(minor, kMinorNoAlgContext, kGssFailure);
  // There must be at least one byte after the IV, and the upper bound keeps the cast of n
  // lossless.
  if (in->length <= kIvSize || in->length > UINT32_MAX) return Status(minor, kMinorCannotDecrypt, kGssFailure);

  auto* src = static_cast<uint8_t*>(in->value);
  const auto n = static_cast<uint32_t>(in->length - kIvSize);
  auto* area = static_cast<uint8_t*>(std::malloc(n));
  if (!area) return Status(minor, kMinorNoMemory, kGssFailure);
  uint32_t alg_minor = 0;
  alg_descriptor d{};
  d.qop = kProtectionQop;
  d.iv = src;
  d.iv_length = kIvSize;
  d.first = {area, 0, n};
  d.second = {src + kIvSize, n, 0};
  if (!alg_decrypt(o, &d, &alg_minor)) {
    // The area may already hold part of the plaintext, so it is wiped before it is freed.
    OPENSSL_cleanse(area, n);
    std::free(area);
    return Status(minor, alg_minor, kGssFailure);
  }
  out->value = area;
  out->length = d.first.length;
  return Done(minor);
}

}  // namespace kvgss
