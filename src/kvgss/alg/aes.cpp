// AES objects: the nine modes of a QOP over libcrypto's EVP ciphers.
//
// Both ends of a connection must form IVs, tags and padding identically, so
// the rules here are exact: IV material is folded to 16 bytes; the 12-byte-IV
// modes (CCM, GCM96) take folded bytes 4..15; CFB and OFB optionally carry a
// PKCS5-style pad block of their own; no additional authenticated data is used.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/kvgss/alg/alg.h"

namespace kvgss {

struct alg_aes_object {
  // Marks a live object. It is checked before the other fields are used and wiped on free.
  uint32_t magic;
  // Sized for the longest key. Only the first key_bits / 8 bytes are in use; set_key leaves the
  // rest zero.
  uint8_t key[32];
  int32_t key_bits;  // 0 until a key is set
};

namespace {

constexpr uint32_t kAesMagic = 0x7890abcd;
constexpr uint32_t kBlock = 16;

// Fail and Ok let a function report its code and its 0 or 1 result in one return statement; a null
// minor drops the code.
int Fail(uint32_t* minor, uint32_t code) {
  if (minor) *minor = code;
  return 0;
}
int Ok(uint32_t* minor) {
  if (minor) *minor = kAlgOk;
  return 1;
}

bool IsStream(int32_t mode) { return mode == kModeCfb || mode == kModeOfb; }
bool IsAead(int32_t mode) {
  return mode == kModeGcm || mode == kModeCcm || mode == kModeAeadGcm || mode == kModeGcm96;
}
bool ValidKeyBits(int32_t bits) { return bits == 128 || bits == 192 || bits == 256; }

// Rounds up to the next multiple strictly above n, since the padding used here is never empty: 0
// and 15 give 16, while 16 gives 32.
uint32_t RoundedUp(uint32_t n) { return n / kBlock * kBlock + kBlock; }

// The provider's implementation of each cipher, fetched once: handing
// libcrypto a built-in cipher object makes it look the implementation up
// again at every set-up, and a protected session sets one up per message.
const EVP_CIPHER* Fetched(const char* name) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  return c ? c : EVP_get_cipherbyname(name);  // kept for the process's life
}

const EVP_CIPHER* CipherFor(int32_t mode, int32_t bits) {
  // Built on the first call, with the one-time initialisation of a local static covering
  // concurrent callers. The table is never freed, so the pointers stay usable until the process
  // ends.
  static const auto* table = [] {
    // Rows: the modes below; columns: 128, 192 and 256 bits.
    static const char* const names[][3] = {
        {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"}, {"AES-128-CFB", "AES-192-CFB", "AES-256-CFB"},
        {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"}, {"AES-128-OFB", "AES-192-OFB", "AES-256-OFB"},
        {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"}, {"AES-128-CCM", "AES-192-CCM", "AES-256-CCM"},
        {"AES-128-CTR", "AES-192-CTR", "AES-256-CTR"},
    };
    auto* t = new std::array<std::array<const EVP_CIPHER*, 3>, 7>();
    for (size_t m = 0; m < t->size(); ++m)
      for (size_t b = 0; b < 3; ++b) (*t)[m][b] = Fetched(names[m][b]);
    return t;
  }();
  // Whatever is not 128 or 192 lands in the 256 column, so callers must have ruled out an unset
  // key first, as Check does.
  size_t i = bits == 128 ? 0 : bits == 192 ? 1 : 2;
  switch (mode) {
    case kModeCbc: return (*table)[0][i];
    case kModeCfb: return (*table)[1][i];
    case kModeEcb: return (*table)[2][i];
    case kModeOfb: return (*table)[3][i];
    // These three share a cipher and differ only in the IV that Setup and IvFor give it.
    case kModeGcm:
    case kModeAeadGcm:
    case kModeGcm96: return (*table)[4][i];
    case kModeCcm: return (*table)[5][i];
    case kModeCtr: return (*table)[6][i];
    default: return nullptr;
  }
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The IV the EVP call gets: all 16 folded bytes, or bytes 4..15 for the
// 12-byte-IV modes.
const uint8_t* IvFor(int32_t mode, const uint8_t* folded) {
  return (mode == kModeCcm || mode == kModeGcm96) ? folded + 4 : folded;
}

// Cipher set-up shared by both directions; returns 0 or the failing code.
uint32_t Setup(EVP_CIPHER_CTX* ctx, bool enc, const alg_aes_object* o, int32_t mode,
               const uint8_t* folded, const uint8_t* expected_tag, uint32_t tag_length) {
  // Set-up takes two steps: the cipher is selected without key or IV, because the IV length, and
  // for CCM the tag length, must be in place before those are loaded.
  const EVP_CIPHER* cipher = CipherFor(mode, o->key_bits);
  if (!cipher || EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc ? 1 : 0) != 1)
    return kAesNoKey;
  if (mode == kModeGcm || mode == kModeAeadGcm) {
    // GCM in libcrypto assumes 12 bytes unless told otherwise, so without this call the last 4
    // folded bytes would be ignored.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 16, nullptr) != 1) return kAesNoKey;
  } else if (mode == kModeGcm96) {
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1) return kAesNoKey;
  } else if (mode == kModeCcm) {
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1) return kAesNoKey;
    // Encryption sets the tag length; decryption sets the expected tag, which
    // CCM needs before the key and IV.
    void* tag = enc ? nullptr : const_cast<uint8_t*>(expected_tag);
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, enc ? 16 : static_cast<int>(tag_length), tag) != 1)
      return kAesBadArgument;
  }
  // A null cipher keeps the one selected above together with its lengths; only the key and IV are
  // loaded now.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, o->key, IvFor(mode, folded), enc ? 1 : 0) != 1)
    return kAesNoKey;
  // Block padding is applied whatever qop.padding says. On decryption it makes the final call
  // check the pad and strip it.
  if (mode == kModeCbc || mode == kModeEcb) EVP_CIPHER_CTX_set_padding(ctx, 1);
  return 0;
}

// Common checks of every cipher operation, in the order callers see them.
uint32_t Check(const alg_aes_object* o, const alg_descriptor* d, bool check_aes, bool check_keylen) {
  // The object is tested before the descriptor, so an unkeyed object reports kAesNoKey even when d
  // is null. The two flags drop tests for some callers: the size functions do not compare key
  // lengths, for example.
  if (!o) return kAesNull;
  if (o->magic != kAesMagic) return kAesInvalid;
  if (o->key_bits == 0) return kAesNoKey;
  if (!d) return kAesBadArgument;
  if (check_aes && d->qop.confidentiality != kAlgAes) return kAesNotAes;
  // A range test on the mode codes; a code inside the range without a cipher would still be
  // stopped by the null result of CipherFor.
  if (d->qop.mode < kModeCbc || d->qop.mode > kModeGcm96) return kAesBadMode;
  if (check_keylen) {
    if (!ValidKeyBits(d->qop.key_length)) return kAesBadKeyLength;
    if (d->qop.key_length != o->key_bits) return kAesKeyLengthMismatch;
  }
  return 0;
}

// A libcrypto stream pass (CFB/OFB) over `in` into `out`.
uint32_t StreamPass(const alg_aes_object* o, bool enc, int32_t mode, const uint8_t* folded,
                    const uint8_t* in, uint32_t n, uint8_t* out) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return kAesNoCipherContext;
  if (uint32_t e = Setup(ctx.get(), enc, o, mode, folded, nullptr, 0)) return e;
  int outl = 0;
  // No final call is needed, because a stream mode emits every byte during the update and holds
  // nothing back. Empty input skips the update and counts as success.
  if (n > 0 && EVP_CipherUpdate(ctx.get(), out, &outl, in, static_cast<int>(n)) != 1)
    return kAesBadArgument;
  return 0;
}

}  // namespace

// Frees the tag that alg_aes_encrypt allocated. Clearing the pointer makes a second call do
// nothing. It must not be given a descriptor whose tag points at memory that did not come from
// malloc.
void alg_release_tag(alg_descriptor* desc) {
  if (!desc || !desc->tag) return;
  std::free(desc->tag);
  desc->tag = nullptr;
  desc->tag_length = 0;
}

alg_aes_object* alg_aes_create(uint32_t* minor) {
  // Zeroed memory leaves key_bits at 0, which is what makes Check refuse the object until a key is
  // set.
  auto* o = static_cast<alg_aes_object*>(std::calloc(1, sizeof(alg_aes_object)));
  if (!o) {
    Fail(minor, kAesNoMemory);
    return nullptr;
  }
  o->magic = kAesMagic;
  Ok(minor);
  return o;
}

int alg_aes_free(alg_aes_object* o, uint32_t* minor) {
  if (!o) return Fail(minor, kAesNull);
  if (o->magic != kAesMagic) return Fail(minor, kAesInvalid);
  // Wipes the key with a call that the compiler may not drop as a dead store, and the magic with
  // it.
  OPENSSL_cleanse(o, sizeof(*o));
  std::free(o);
  return Ok(minor);
}

// Loads a key whose size comes from the QOP in bits, while key_length counts the bytes supplied.
// All checks come before the first write, so a refused call leaves the previous key in force.
int alg_aes_set_key(alg_aes_object* o, const alg_qop_head* qop, const uint8_t* key,
                    uint32_t key_length, uint32_t* minor) {
  if (!o) return Fail(minor, kAesNull);
  if (o->magic != kAesMagic) return Fail(minor, kAesInvalid);
  if (!qop || !key) return Fail(minor, kAesBadArgument);
  if (qop->confidentiality != kAlgAes) return Fail(minor, kAesNotAes);
  if (key_length < 16) return Fail(minor, kAesShortKey);
  if (!ValidKeyBits(qop->key_length)) return Fail(minor, kAesBadKeyLength);
  // For 192 bits this is 24 bytes; longer input is accepted and its tail ignored.
  uint32_t need = static_cast<uint32_t>(qop->key_length) / 8;
  if (key_length < need) return Fail(minor, kAesKeyTooShortForLength);
  // Clearing all 32 bytes first means that a shorter key leaves no tail of a longer one behind.
  OPENSSL_cleanse(o->key, sizeof(o->key));
  std::memcpy(o->key, key, need);
  o->key_bits = qop->key_length;
  return Ok(minor);
}

// Turns IV material of any length into exactly t bytes. A null descriptor or IV gives all zeros,
// and short material is zero-filled at the end.
int alg_fold_bytes(const alg_descriptor* desc, uint8_t* target, uint32_t t, uint32_t* minor) {
  const uint8_t* iv = desc ? desc->iv : nullptr;
  uint32_t n = (desc && iv) ? desc->iv_length : 0;
  std::memset(target, 0, t);
  if (n <= t) {
    if (n) std::memcpy(target, iv, n);
  } else {
    std::memcpy(target, iv, t);
    // Each byte past the first t is added modulo 256 to the position it wraps to. With t = 16 and
    // 40 bytes of material, target[0] becomes iv[0] + iv[16] + iv[32], while target[8] gets only
    // iv[8] + iv[24].
    for (uint32_t i = t; i < n; ++i) target[(i - t) % t] = static_cast<uint8_t>(target[(i - t) % t] + iv[i]);
  }
  return Ok(minor);
}

// Reads the plaintext length from first.length and leaves the ciphertext length in second.value_a.
// The tag of an AEAD mode is not counted, as it travels in its own buffer.
int alg_aes_encrypt_size(alg_aes_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = Check(o, d, true, false)) return Fail(minor, e);
  uint32_t n = d->first.length;
  int32_t mode = d->qop.mode;
  if (mode == kModeCbc || mode == kModeEcb) {
    d->second.value_a = RoundedUp(n);
  } else if (IsStream(mode)) {
    if (d->qop.padding == kPaddingNone) d->second.value_a = n;
    else if (d->qop.padding == kPaddingPkcs5) d->second.value_a = RoundedUp(n);
    else return Fail(minor, kAesBadPadding);
  } else {
    d->second.value_a = n;
  }
  return Ok(minor);
}

// Gives a length that is enough for the plaintext, not always the exact one, because the pad is
// unknown until the data is decrypted. alg_aes_decrypt later stores the real length.
int alg_aes_decrypt_size(alg_aes_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = Check(o, d, true, false)) return Fail(minor, e);
  uint32_t n = d->second.value_a;
  if (IsStream(d->qop.mode)) {
    if (d->qop.padding == kPaddingNone) {
      d->first.length = n;
    } else if (d->qop.padding == kPaddingPkcs5) {
      if (n < kBlock) return Fail(minor, kAesFinalFailed);
      // At least one byte of the last block is padding, so 32 bytes of ciphertext hold at most 31
      // of plaintext.
      d->first.length = n - n % kBlock - 1;
    } else {
      return Fail(minor, kAesBadPadding);
    }
  } else {
    d->first.length = n;
  }
  return Ok(minor);
}

int alg_aes_encrypt(alg_aes_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = Check(o, d, false, true)) return Fail(minor, e);
  uint8_t folded[16];
  alg_fold_bytes(d, folded, sizeof folded, nullptr);
  const int32_t mode = d->qop.mode;
  const uint32_t n = d->first.length;
  // value_b is the output capacity. A capacity below the plaintext length counts as a bad
  // argument, while one that only lacks room for the pad gets the next code: for 4 bytes in CBC, 3
  // gives kAesBadArgument and 15 gives kAesOutputTooSmall.
  if (!d->first.data || !d->second.data || n > d->second.value_b) return Fail(minor, kAesBadArgument);
  const bool padded_stream = IsStream(mode) && d->qop.padding == kPaddingPkcs5;
  const uint32_t need = (mode == kModeCbc || mode == kModeEcb || padded_stream) ? RoundedUp(n) : n;
  if (d->second.value_b < need) return Fail(minor, kAesOutputTooSmall);

  if (IsStream(mode)) {
    if (!padded_stream) {
      if (uint32_t e = StreamPass(o, true, mode, folded, d->first.data, n, d->second.data)) return Fail(minor, e);
      d->second.value_a = n;
      return Ok(minor);
    }
    // The pad block is processed last with the running stream state, which is
    // the same as one pass over plaintext||pad.
    uint32_t r = n % kBlock;
    uint32_t full = n - r;
    // The pad goes into a copy because the caller's plaintext buffer need not have room for it.
    uint8_t* padded = static_cast<uint8_t*>(std::malloc(full + kBlock));
    if (!padded) return Fail(minor, kAlgNoMemory);
    std::memcpy(padded, d->first.data, n);
    std::memset(padded + n, static_cast<int>(kBlock - r), kBlock - r);
    uint32_t e = StreamPass(o, true, mode, folded, padded, full + kBlock, d->second.data);
    // The copy holds plaintext, so it is wiped before the result of the pass is looked at, on
    // success and failure alike.
    OPENSSL_cleanse(padded, full + kBlock);
    std::free(padded);
    if (e) return Fail(minor, e);
    d->second.value_a = full + kBlock;
    return Ok(minor);
  }

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(minor, kAesNoCipherContext);
  if (uint32_t e = Setup(ctx.get(), true, o, mode, folded, nullptr, 0)) return Fail(minor, e);
  int outl = 0, finl = 0;
  // The message goes in as one piece, which CCM requires.
  if (EVP_CipherUpdate(ctx.get(), d->second.data, &outl, d->first.data, static_cast<int>(n)) != 1)
    return Fail(minor, kAesBadArgument);
  // For CBC and ECB this writes the padded last block behind the outl bytes already there. For GCM
  // it completes the tag, so the tag can be read only afterwards.
  if (EVP_CipherFinal_ex(ctx.get(), d->second.data + outl, &finl) != 1) return Fail(minor, kAesFinalFailed);
  if (IsAead(mode)) {
    auto* tag = static_cast<uint8_t*>(std::malloc(16));
    if (!tag) return Fail(minor, kAlgNoMemory);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag) != 1) {
      std::free(tag);
      return Fail(minor, kAesGetTagFailed);
    }
    // The descriptor now owns the malloc'ed tag; the caller gives it back through alg_release_tag.
    d->tag = tag;
    d->tag_length = 16;
  }
  d->second.value_a = static_cast<uint32_t>(outl + finl);
  return Ok(minor);
}

// Checks and strips the pad of the last decrypted block, given that `written` bytes of earlier
// blocks are already in the output. For 32 bytes of ciphertext and a pad of 11, it appends 5 bytes
// at offset 16 and sets the length to 21.
int alg_unpad(const uint8_t* last, alg_descriptor* d, uint32_t block, uint32_t written, uint32_t* result) {
  uint32_t pad = last[block - 1];
  if (pad == 0 || pad > block) return Fail(result, kAesBadPadValue);
  uint32_t ct = d->second.value_a;
  if (d->first.capacity < ct - pad) return Fail(result, kAesOutputTooSmall);
  uint8_t bad = 0;
  // Differences are collected over the whole pad without stopping at the first. With a pad value
  // of 4, a last block ending in 0c 04 04 04 leaves 08 in bad and is refused.
  for (uint32_t i = block - pad; i < block; ++i) bad |= static_cast<uint8_t>(last[i] ^ pad);
  if (bad) return Fail(result, kAesPadMismatch);
  std::memcpy(d->first.data + written, last, block - pad);
  d->first.length = ct - pad;
  return Ok(result);
}

int alg_aes_decrypt(alg_aes_object* o, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = Check(o, d, true, true)) return Fail(minor, e);
  uint8_t folded[16];
  alg_fold_bytes(d, folded, sizeof folded, nullptr);
  if (!d->first.data || !d->second.data) return Fail(minor, kAesBadArgument);
  const int32_t mode = d->qop.mode;
  const uint32_t n = d->second.value_a;

  if (IsStream(mode) && d->qop.padding == kPaddingPkcs5) {
    if (n == 0 || n % kBlock) return Fail(minor, kAesBadCipherLength);
    // This is the least the output can need, as the pad takes at most 16 bytes; alg_unpad tests
    // the exact size once the pad is known.
    if (d->first.capacity < n - kBlock) return Fail(minor, kAesOutputTooSmall);
    // Decrypting into scratch memory lets the output buffer be smaller than the ciphertext, since
    // the pad never reaches it.
    auto* work = static_cast<uint8_t*>(std::malloc(n));
    if (!work) return Fail(minor, kAlgNoMemory);
    uint32_t e = StreamPass(o, false, mode, folded, d->second.data, n, work);
    int rc = 0;
    if (e) {
      rc = Fail(minor, e);
    } else {
      if (n > kBlock) std::memcpy(d->first.data, work, n - kBlock);
      rc = alg_unpad(work + n - kBlock, d, kBlock, n - kBlock, minor);
    }
    OPENSSL_cleanse(work, n);
    std::free(work);
    return rc;
  }

  // From here on the output must hold as many bytes as the ciphertext, even for CBC and ECB, whose
  // plaintext ends up shorter.
  if (d->first.capacity < n) return Fail(minor, kAesOutputTooSmall);
  if (IsStream(mode)) {
    if (uint32_t e = StreamPass(o, false, mode, folded, d->second.data, n, d->first.data)) return Fail(minor, e);
    d->first.length = n;
    return Ok(minor);
  }
  // An AEAD decryption without the whole expected tag cannot be authenticated.
  if (IsAead(mode) && (!d->tag || d->tag_length != 16))
    return Fail(minor, mode == kModeCcm ? kAesBadArgument : kAesTagFailed);

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(minor, kAesNoCipherContext);
  // Only CCM uses the tag at this point; the GCM modes receive it after the data, below.
  if (uint32_t e = Setup(ctx.get(), false, o, mode, folded, d->tag, d->tag_length)) return Fail(minor, e);
  int outl = 0, finl = 0;
  if (EVP_CipherUpdate(ctx.get(), d->first.data, &outl, d->second.data, static_cast<int>(n)) != 1) {
    // Plaintext that failed authentication must not stay in the caller's buffer.
    OPENSSL_cleanse(d->first.data, n);
    return Fail(minor, kAesBadArgument);  // for CCM this is also the tag check
  }
  // CCM has already delivered its data and verified its tag in the update, so it has no final
  // step.
  if (mode != kModeCcm) {
    if (IsAead(mode) && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, d->tag) != 1)
      return Fail(minor, kAesTagFailed);
    // The verdict falls here: the tag for the GCM modes, the pad for CBC and ECB. The update has
    // already written plaintext, hence the wipe on failure.
    if (EVP_CipherFinal_ex(ctx.get(), d->first.data + outl, &finl) != 1) {
      OPENSSL_cleanse(d->first.data, n);
      return Fail(minor, IsAead(mode) ? kAesTagFailed : kAesPadMismatch);
    }
  }
  d->first.length = static_cast<uint32_t>(outl + finl);
  return Ok(minor);
}

}  // namespace kvgss
