// Hash objects: SHA-1, SHA-256 and SHA-512 digests and HMACs over one buffer.
// The MAC goes through an EVP HMAC key and digest signing with the digest
// looked up by name, so the digest names here are the ones libcrypto knows.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

#include "src/kvgss/alg/alg.h"

namespace kvgss {

// State of one hash object. alg_sha_create fixes the kind, magic and digest size together, and the
// later checks rely on their agreement.
struct alg_sha_object {
  uint32_t magic;
  int32_t kind;  // integrity algorithm number
  // In bytes: 20, 32 or 64, following the kind.
  uint32_t digest_size;
  // The digest most recently computed by alg_sha_digest or alg_sha_verify_digest; 64 bytes hold
  // the largest, SHA-512.
  uint8_t last[64];
  // Room for the longest key accepted, 256 bits; only the first mac_key_length bytes are used.
  uint8_t mac_key[32];
  uint32_t mac_key_length;  // 0 until set
};

namespace {

// SHA-256 and SHA-512 objects share one magic; the kind tells them apart.
constexpr uint32_t kSha1Magic = 0xabcdef90;
constexpr uint32_t kSha2Magic = 0xabcdef96;

int Fail(uint32_t* minor, uint32_t code) {
  if (minor) *minor = code;
  return 0;
}
int Ok(uint32_t* minor) {
  if (minor) *minor = kAlgOk;
  return 1;
}

// The default branch stands for SHA-512, which is sound because alg_sha_create admits only three
// kinds. Md relies on the same rule.
const char* DigestName(int32_t kind) {
  switch (kind) {
    case kAlgSha1: return "SHA1";
    case kAlgSha256: return "SHA256";
    default: return "SHA512";
  }
}

// These are libcrypto's static digest objects and are not freed, unlike the one Hmac fetches.
const EVP_MD* Md(int32_t kind) {
  switch (kind) {
    case kAlgSha1: return EVP_sha1();
    case kAlgSha256: return EVP_sha256();
    default: return EVP_sha512();
  }
}

// Tells a null pointer from an object whose magic does not fit its kind; 0 means it passed.
uint32_t CheckObject(const alg_sha_object* o) {
  if (!o) return kShaNull;
  if (o->magic != (o->kind == kAlgSha1 ? kSha1Magic : kSha2Magic)) return kShaInvalid;
  return 0;
}

// The checks every digest and MAC operation makes before it works.
uint32_t CheckDigest(const alg_sha_object* o, const alg_descriptor* d) {
  if (uint32_t e = CheckObject(o)) return e;
  if (!d || !d->first.data || !d->second.data) return kShaBadArgument;
  // The descriptor's QOP must name the hash this object was made for.
  if (d->qop.integrity != o->kind) return kShaWrongAlgorithm;
  // value_a is the size of the caller's buffer. It is checked for verification too, where the
  // buffer holds the value to compare.
  if (d->second.value_a < o->digest_size) return kShaOutputTooSmall;
  return 0;
}

// HMAC of the first buffer into `out`; 0 or a failure code (`lookup_code`
// when the digest or a context cannot be had and libcrypto says nothing).
uint32_t Hmac(alg_sha_object* o, const alg_descriptor* d, uint8_t* out, uint32_t step_code) {
  EVP_MD* md = EVP_MD_fetch(nullptr, DigestName(o->kind), nullptr);
  EVP_MD_CTX* ctx = md ? EVP_MD_CTX_new() : nullptr;
  if (!md || !ctx) {
    unsigned long err = ERR_get_error();
    // ctx needs no release here: it is null on both ways into this branch.
    EVP_MD_free(md);
    return err ? static_cast<uint32_t>(err) : step_code;
  }
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, o->mac_key, o->mac_key_length);
  // Goes in as the space available in out and comes back as the length written, which must equal
  // the digest size.
  size_t len = o->digest_size;
  uint32_t rc = step_code;
  // The chain stops at the first failing step and leaves rc at step_code; a null key is caught
  // here too.
  if (key && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestSignUpdate(ctx, d->first.data, d->first.length) == 1 &&
      EVP_DigestSignFinal(ctx, out, &len) == 1 && len == o->digest_size) {
    rc = 0;
  }
  // Reached on success and failure alike; the free functions accept null.
  EVP_PKEY_free(key);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return rc;
}

}  // namespace

alg_sha_object* alg_sha_create(int32_t kind, uint32_t* minor) {
  if (kind != kAlgSha1 && kind != kAlgSha256 && kind != kAlgSha512) {
    Fail(minor, kShaBadArgument);
    return nullptr;
  }
  // Zeroed memory gives mac_key_length 0, the mark of an object without a MAC key.
  auto* o = static_cast<alg_sha_object*>(std::calloc(1, sizeof(alg_sha_object)));
  if (!o) {
    Fail(minor, kShaNoMemory);
    return nullptr;
  }
  o->kind = kind;
  o->magic = kind == kAlgSha1 ? kSha1Magic : kSha2Magic;
  o->digest_size = kind == kAlgSha1 ? 20 : kind == kAlgSha256 ? 32 : 64;
  Ok(minor);
  return o;
}

int alg_sha_free(alg_sha_object* o, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  // The object holds the MAC key, so it is wiped before release; OPENSSL_cleanse is not optimised
  // away as a plain memset could be.
  OPENSSL_cleanse(o, sizeof(*o));
  std::free(o);
  return Ok(minor);
}

// Needs no buffers, only a descriptor, so a caller can ask for the size before allocating.
int alg_sha_digest_size(alg_sha_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  if (!d) return Fail(minor, kShaBadArgument);
  d->second.value_b = o->digest_size;
  return Ok(minor);
}

int alg_sha_digest(alg_sha_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckDigest(o, d)) return Fail(minor, e);
  // The output is cleared before the input is read, so the two buffers must not overlap.
  std::memset(d->second.data, 0, o->digest_size);
  unsigned int len = 0;
  if (EVP_Digest(d->first.data, d->first.length, d->second.data, &len, Md(o->kind), nullptr) != 1)
    return Fail(minor, kShaBadArgument);
  std::memcpy(o->last, d->second.data, o->digest_size);
  d->second.value_b = o->digest_size;
  return Ok(minor);
}

// Recomputes the digest into the object's last field, leaving the caller's expected value
// untouched, and compares the two.
int alg_sha_verify_digest(alg_sha_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckDigest(o, d)) return Fail(minor, e);
  if (d->second.value_b != o->digest_size) return Fail(minor, kShaBadDigestLength);
  unsigned int len = 0;
  if (EVP_Digest(d->first.data, d->first.length, o->last, &len, Md(o->kind), nullptr) != 1)
    return Fail(minor, kShaBadArgument);
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (CRYPTO_memcmp(o->last, d->second.data, o->digest_size) != 0) return Fail(minor, kShaMismatch);
  return Ok(minor);
}

// The QOP's bit count decides how much of the key is kept: with 192 and a 40-byte key, the first
// 24 bytes are stored. Every check comes before the first write, so a refused key leaves the
// previous one in force.
int alg_sha_set_mac_key(alg_sha_object* o, const alg_qop_head* qop, const uint8_t* key,
                        uint32_t key_length, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  if (!qop) return Fail(minor, kShaBadArgument);
  if (!key || key_length < 16) return Fail(minor, kShaMacKeyTooShort);
  uint32_t need = qop->key_length == 128 ? 16 : qop->key_length == 192 ? 24 : qop->key_length == 256 ? 32 : 0;
  if (need == 0) return Fail(minor, kShaMacKeyBadLength);
  if (key_length < need) return Fail(minor, kShaMacKeyShorterThanLength);
  // Clears all 32 bytes so that no tail of a longer earlier key remains behind a shorter one.
  OPENSSL_cleanse(o->mac_key, sizeof(o->mac_key));
  std::memcpy(o->mac_key, key, need);
  o->mac_key_length = need;
  return Ok(minor);
}

int alg_sha_mac(alg_sha_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckDigest(o, d)) return Fail(minor, e);
  if (o->mac_key_length == 0) return Fail(minor, kShaNoMacKey);
  // The MAC is built in a local buffer, so a failure in Hmac leaves the caller's output unchanged.
  uint8_t mac[64];
  if (uint32_t e = Hmac(o, d, mac, kShaMacFailed)) return Fail(minor, e);
  std::memcpy(d->second.data, mac, o->digest_size);
  d->second.value_b = o->digest_size;
  return Ok(minor);
}

int alg_sha_verify_mac(alg_sha_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckDigest(o, d)) return Fail(minor, e);
  // The length must match exactly, so a truncated MAC is refused before any computation.
  if (d->second.value_b != o->digest_size) return Fail(minor, kShaBadDigestLength);
  if (o->mac_key_length == 0) return Fail(minor, kShaNoMacKey);
  uint8_t mac[64];
  if (uint32_t e = Hmac(o, d, mac, kShaVerifyMacFailed)) return Fail(minor, e);
  if (CRYPTO_memcmp(mac, d->second.data, o->digest_size) != 0) return Fail(minor, kShaMismatch);
  return Ok(minor);
}

}  // namespace kvgss
