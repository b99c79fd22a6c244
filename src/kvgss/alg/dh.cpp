// Diffie-Hellman objects over libcrypto's big numbers.
//
// The BN interface is used directly (not EVP key generation) so the private
// value is exactly 512 random bits whatever the prime's size, as both ends
// expect. The peer's public value is refused unless it lies in 2..p-2: values
// outside force the shared secret into a tiny subgroup.
//
// The shared secret is written as its minimal big-endian bytes from the start
// of a zeroed area of the prime's size: a secret with a leading zero byte is
// handed out shifted left with a trailing zero. Peers depend on that form.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdlib>

#include "src/kvgss/alg/alg.h"

namespace kvgss {

// The big numbers and the secret area are allocated once by alg_dh_create and live until
// alg_dh_free. Their mere presence says nothing: flags tells which of them hold usable values.
struct alg_dh_object {
  uint32_t magic;
  uint32_t size;  // bytes
  uint32_t flags;
  BIGNUM* p;
  BIGNUM* g;
  BIGNUM* priv;
  BIGNUM* pub;
  BIGNUM* peer;
  uint8_t* secret;
};

namespace {

constexpr uint32_t kDhMagic = 0x65432100;
// The bits record progress: P and G in either order, then Key, then Secret. Each is set only after
// its step has succeeded.
constexpr uint32_t kFlagP = 0x1;
constexpr uint32_t kFlagG = 0x10;
constexpr uint32_t kFlagKey = 0x100;
constexpr uint32_t kFlagSecret = 0x1000;
constexpr int kPrivateBits = 512;

int Fail(uint32_t* minor, uint32_t code) {
  if (minor) *minor = code;
  return 0;
}
int Ok(uint32_t* minor) {
  if (minor) *minor = kAlgOk;
  return 1;
}

// Returns 0 for a usable object, otherwise the minor code to report, so callers can test and keep
// it in one condition.
uint32_t CheckObject(const alg_dh_object* o) {
  if (!o) return kDhNull;
  if (o->magic != kDhMagic) return kDhInvalid;
  return 0;
}

// Frees the context on every return path. BN_CTX_new may give null, so users test ctx before the
// arithmetic.
struct BnCtx {
  BN_CTX* ctx = BN_CTX_new();
  ~BnCtx() { BN_CTX_free(ctx); }
};

// 2 <= v <= p-2.
bool InRange(const BIGNUM* v, const BIGNUM* p) {
  // The subtraction works on a copy because p itself must stay unchanged. With p = 23 the limit is
  // 21, so 1 and 22 are refused while 2 and 21 pass.
  BIGNUM* limit = BN_dup(p);
  bool ok = limit && BN_sub_word(limit, 2) && BN_cmp(v, BN_value_one()) > 0 && BN_cmp(v, limit) <= 0;
  BN_free(limit);
  return ok;
}

}  // namespace

alg_dh_object* alg_dh_create(int bits, uint32_t* minor) {
  if (bits != 512 && bits != 640 && bits != 1024 && bits != 2048) {
    Fail(minor, kDhBadSize);
    return nullptr;
  }
  // Zeroed memory starts the object with no flags set and null pointers, which the clean-up of a
  // half-built object relies on.
  auto* o = static_cast<alg_dh_object*>(std::calloc(1, sizeof(alg_dh_object)));
  if (!o) {
    Fail(minor, kDhCreateFailed);
    return nullptr;
  }
  o->size = static_cast<uint32_t>(bits) / 8;
  o->p = BN_new();
  o->g = BN_new();
  o->priv = BN_secure_new();
  o->pub = BN_new();
  o->peer = BN_new();
  o->secret = static_cast<uint8_t*>(std::calloc(1, o->size));
  // Set before the allocation check: alg_dh_free refuses an object without the magic, so a partial
  // object would otherwise leak.
  o->magic = kDhMagic;
  if (!o->p || !o->g || !o->priv || !o->pub || !o->peer || !o->secret) {
    alg_dh_free(o, nullptr);
    Fail(minor, kDhCreateFailed);
    return nullptr;
  }
  BN_set_flags(o->priv, BN_FLG_CONSTTIME);
  Ok(minor);
  return o;
}

// Also releases objects that alg_dh_create could only partly build, since the BN free functions
// accept null. The private value and the secret are wiped before their memory is returned.
int alg_dh_free(alg_dh_object* o, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  BN_free(o->p);
  BN_free(o->g);
  BN_clear_free(o->priv);
  BN_free(o->pub);
  BN_free(o->peer);
  if (o->secret) {
    OPENSSL_cleanse(o->secret, o->size);
    std::free(o->secret);
  }
  o->magic = 0;
  std::free(o);
  return Ok(minor);
}

int alg_dh_set(alg_dh_object* o, int which, const uint8_t* bytes, uint32_t length, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  if (!bytes) return Fail(minor, kDhNullArgument);
  if (which != kDhWhichP && which != kDhWhichG) return Fail(minor, kDhBadWhich);
  // The width must match exactly, so short values need leading zeros: generator 5 in a 640-bit
  // group is 79 zero bytes and then 0x05.
  if (length != o->size) return Fail(minor, kDhBadSize);
  // The key pair was computed from the current p and g, so neither may change once it exists.
  if (o->flags & kFlagKey) return Fail(minor, kDhAlreadyGenerated);
  BIGNUM* target = which == kDhWhichP ? o->p : o->g;
  if (!BN_bin2bn(bytes, static_cast<int>(length), target))
    return Fail(minor, which == kDhWhichP ? kDhSetPFailed : kDhSetGFailed);
  o->flags |= which == kDhWhichP ? kFlagP : kFlagG;
  o->flags &= ~(kFlagKey | kFlagSecret);
  return Ok(minor);
}

// On entry *length is the buffer's capacity, on success the group size in bytes; a failure leaves
// it unchanged.
int alg_dh_get(alg_dh_object* o, int which, uint8_t* buffer, uint32_t* length, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  if (!buffer || !length) return Fail(minor, kDhNullArgument);
  if (*length < o->size) return Fail(minor, kDhBufferTooSmall);
  const BIGNUM* v = nullptr;
  switch (which) {
    case kDhWhichP:
      if (!(o->flags & kFlagP)) return Fail(minor, kDhNoP);
      v = o->p;
      break;
    case kDhWhichG:
      if (!(o->flags & kFlagG)) return Fail(minor, kDhNoG);
      v = o->g;
      break;
    case kDhWhichPublic:
      if (!(o->flags & kFlagKey)) return Fail(minor, kDhNoPublic);
      v = o->pub;
      break;
    case kDhWhichSecret:
      if (!(o->flags & kFlagSecret)) return Fail(minor, kDhNoSecret);
      // Copied as stored rather than converted from a number, which keeps the left-aligned form
      // that alg_dh_compute_secret wrote.
      for (uint32_t i = 0; i < o->size; ++i) buffer[i] = o->secret[i];
      *length = o->size;
      return Ok(minor);
    default:
      return Fail(minor, kDhBadWhich);
  }
  // Pads with zeros on the left, so p, g and the public value come out at full width.
  if (BN_bn2binpad(v, buffer, static_cast<int>(o->size)) < 0) return Fail(minor, kDhBufferTooSmall);
  *length = o->size;
  return Ok(minor);
}

// Works once per object and needs both parameters. A failure leaves the Key flag clear, so the
// call may be repeated.
int alg_dh_generate_key(alg_dh_object* o, uint32_t* minor) {
  if (uint32_t e = CheckObject(o)) return Fail(minor, e);
  if ((o->flags & (kFlagP | kFlagG)) != (kFlagP | kFlagG) || (o->flags & kFlagKey))
    return Fail(minor, kDhBadState);
  // An even modulus or a generator outside 2..p-2 cannot give a usable group.
  if (!BN_is_odd(o->p) || !InRange(o->g, o->p)) return Fail(minor, kDhGenerateFailed);
  BnCtx bn;
  // BN_RAND_TOP_ONE forces the top bit, making the private value exactly 512 bits long. The public
  // value is g^priv mod p; the Montgomery routine needs an odd modulus, which the check above has
  // ensured.
  if (!bn.ctx || BN_priv_rand_ex(o->priv, kPrivateBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, bn.ctx) != 1 ||
      BN_mod_exp_mont_consttime(o->pub, o->g, o->priv, o->p, bn.ctx, nullptr) != 1)
    return Fail(minor, kDhGenerateFailed);
  if (static_cast<uint32_t>(BN_num_bytes(o->pub)) > o->size) return Fail(minor, kDhBufferTooSmall);
  o->flags |= kFlagKey;
  return Ok(minor);
}

// Computes peer^priv mod p, once per key pair. A refused peer value does not set the Secret flag,
// so another one may still be tried.
int alg_dh_compute_secret(alg_dh_object* o, const uint8_t* peer, uint32_t peer_length, uint32_t* minor) {
  if (CheckObject(o)) return Fail(minor, kDhNull);
  if (!(o->flags & kFlagKey) || (o->flags & kFlagSecret)) return Fail(minor, kDhBadState);
  if (!peer || peer_length != o->size) return Fail(minor, kDhBufferTooSmall);
  if (!BN_bin2bn(peer, static_cast<int>(peer_length), o->peer) || !InRange(o->peer, o->p))
    return Fail(minor, kDhComputeFailed);
  BnCtx bn;
  BIGNUM* s = BN_secure_new();
  // The chain stops at the first failure, so a null context or result never reaches the
  // exponentiation.
  bool ok = bn.ctx && s && BN_mod_exp_mont_consttime(s, o->peer, o->priv, o->p, bn.ctx, nullptr) == 1 &&
            BN_num_bytes(s) <= static_cast<int>(o->size);
  if (ok) {
    // The whole area is zeroed first because BN_bn2bin writes only the significant bytes. A
    // 79-byte secret in an 80-byte group fills bytes 0 to 78 and leaves byte 79 zero.
    OPENSSL_cleanse(o->secret, o->size);
    BN_bn2bin(s, o->secret);
    o->flags |= kFlagSecret;
  }
  BN_clear_free(s);
  return ok ? Ok(minor) : Fail(minor, kDhComputeFailed);
}

}  // namespace kvgss

#include "src/kvgss/alg/alg_testing.h"

namespace kvgss {
// Needs a generated key. The value has 512 bits, so a length below 64 returns 0 and a larger one
// gets leading zeros.
int alg_dh_testing_private(const alg_dh_object* o, uint8_t* out, uint32_t length) {
  if (CheckObject(o) || !(o->flags & kFlagKey)) return 0;
  return BN_bn2binpad(o->priv, out, static_cast<int>(length)) < 0 ? 0 : 1;
}
}  // namespace kvgss
