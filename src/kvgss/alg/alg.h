// The security client's algorithm layer: hash, AES and Diffie-Hellman objects
// over libcrypto, the named algorithm registry and protection objects that pair
// a cipher with a hash for one QOP.
//
// Everything here is C-style on purpose: every operation takes an out minor
// status last and returns 1 for success (minor kAlgOk or the object's own
// success) and 0 for failure. Nothing throws. libcrypto is reached only from
// this folder, so the rest of the library never sees an OpenSSL type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvgss {

// ---- Minor status codes of the algorithm layer ----------------------------
inline constexpr uint32_t kAlgOk = 0x240000c8;
inline constexpr uint32_t kAlgNotInitialized = 0xe40000c9;
inline constexpr uint32_t kAlgNullContext = 0xe40000ca;
inline constexpr uint32_t kAlgNotLoaded = 0xe40000cb;
inline constexpr uint32_t kAlgBadParameter = 0xe40000cc;
inline constexpr uint32_t kAlgNoMemory = 0xe40000cd;
inline constexpr uint32_t kAlgNoMutex = 0xe40000ce;
inline constexpr uint32_t kAlgRandomFailed = 0xe40000d1;
inline constexpr uint32_t kAlgLockWaitFailed = 0x24000129;
inline constexpr uint32_t kAlgUnlockFailed = 0x2400012a;

// Diffie-Hellman.
inline constexpr uint32_t kDhNull = 0xe40000d2;
inline constexpr uint32_t kDhInvalid = 0xe40000d3;
inline constexpr uint32_t kDhBadSize = 0xe40000d4;
inline constexpr uint32_t kDhCreateFailed = 0xe40000d6;
inline constexpr uint32_t kDhBufferTooSmall = 0xe40000d8;
inline constexpr uint32_t kDhAlreadyGenerated = 0xe40000d9;
inline constexpr uint32_t kDhSetPFailed = 0xe40000da;
inline constexpr uint32_t kDhSetGFailed = 0xe40000db;
inline constexpr uint32_t kDhBadWhich = 0xe40000dc;
inline constexpr uint32_t kDhNoP = 0xe40000dd;
inline constexpr uint32_t kDhNoG = 0xe40000de;
inline constexpr uint32_t kDhNoPublic = 0xe40000df;
inline constexpr uint32_t kDhNoSecret = 0xe40000e0;
inline constexpr uint32_t kDhBadState = 0xe40000e3;
inline constexpr uint32_t kDhGenerateFailed = 0xe40000e4;
inline constexpr uint32_t kDhComputeFailed = 0xe40000e7;
inline constexpr uint32_t kDhNullArgument = 0xe40000ee;

// AES.
inline constexpr uint32_t kAesNoMemory = 0xe4000104;
inline constexpr uint32_t kAesNull = 0xe4000105;
inline constexpr uint32_t kAesInvalid = 0xe4000106;
inline constexpr uint32_t kAesNoKey = 0xe4000107;
inline constexpr uint32_t kAesNotAes = 0xe4000108;
inline constexpr uint32_t kAesBadArgument = 0xe4000109;
inline constexpr uint32_t kAesShortKey = 0xe400010a;
inline constexpr uint32_t kAesBadKeyLength = 0xe400010b;
inline constexpr uint32_t kAesKeyTooShortForLength = 0xe400010c;
inline constexpr uint32_t kAesEncKeyFailed = 0xe400010d;
inline constexpr uint32_t kAesDecKeyFailed = 0xe400010e;
inline constexpr uint32_t kAesFinalFailed = 0xe400010f;
inline constexpr uint32_t kAesBadPadding = 0xe4000110;
inline constexpr uint32_t kAesBadMode = 0xe4000111;
inline constexpr uint32_t kAesOutputTooSmall = 0xe4000112;
inline constexpr uint32_t kAesKeyLengthMismatch = 0xe4000113;
inline constexpr uint32_t kAesBadCipherLength = 0xe4000114;
inline constexpr uint32_t kAesBadPadValue = 0xe4000116;
inline constexpr uint32_t kAesPadMismatch = 0xe4000117;
inline constexpr uint32_t kAesTagFailed = 0xe4000146;
inline constexpr uint32_t kAesGetTagFailed = 0xe4000147;
inline constexpr uint32_t kAesNoCipherContext = 0xe4000166;

// Hashes.
inline constexpr uint32_t kShaNoMemory = 0xe4000122;
inline constexpr uint32_t kShaNull = 0xe4000123;
inline constexpr uint32_t kShaInvalid = 0xe4000124;
inline constexpr uint32_t kShaWrongAlgorithm = 0xe4000125;
inline constexpr uint32_t kShaBadArgument = 0xe4000126;
inline constexpr uint32_t kShaOutputTooSmall = 0xe4000127;
inline constexpr uint32_t kShaBadDigestLength = 0xe4000128;
inline constexpr uint32_t kShaMismatch = 0xe400012b;
inline constexpr uint32_t kShaNoMacKey = 0xe4000148;
inline constexpr uint32_t kShaMacFailed = 0xe4000149;
inline constexpr uint32_t kShaVerifyMacFailed = 0xe400014a;
inline constexpr uint32_t kShaMacKeyTooShort = 0xe400014b;
inline constexpr uint32_t kShaMacKeyBadLength = 0xe400014c;
inline constexpr uint32_t kShaMacKeyShorterThanLength = 0xe400014d;

// ---- Algorithm numbers of a QOP -------------------------------------------
inline constexpr int32_t kAlgNone = 0;
inline constexpr int32_t kAlgAes = 2;
inline constexpr int32_t kAlgSha1 = 4;
inline constexpr int32_t kAlgDh = 5;
inline constexpr int32_t kAlgSha256 = 6;
inline constexpr int32_t kAlgSha512 = 7;

inline constexpr int32_t kModeCbc = 1;
inline constexpr int32_t kModeCfb = 2;
inline constexpr int32_t kModeEcb = 3;
inline constexpr int32_t kModeOfb = 4;
inline constexpr int32_t kModeGcm = 5;
inline constexpr int32_t kModeCcm = 6;
inline constexpr int32_t kModeCtr = 7;
inline constexpr int32_t kModeAeadGcm = 8;
inline constexpr int32_t kModeGcm96 = 9;

inline constexpr int32_t kPaddingNone = 0;
inline constexpr int32_t kPaddingPkcs5 = 4;

// The first eight fields of an algorithm QOP record.
struct alg_qop_head {
  int32_t in_use;
  int32_t confidentiality;  // kAlgAes or kAlgNone
  int32_t integrity;        // kAlgSha1, kAlgSha256, kAlgSha512 or kAlgNone
  int32_t key_length;       // bits: 128, 192, 256
  int32_t mode;             // kModeCbc ... kModeGcm96
  int32_t padding;          // kPaddingNone or kPaddingPkcs5
  int32_t reserved1;
  int32_t reserved2;
};

// The whole algorithm QOP record: the head and the key-exchange fields.
// qop_level 999 marks a level for which the peer supports none of the QOPs.
struct alg_qop {
  alg_qop_head head;
  int32_t qop_level;
  int32_t key_exchange;         // kAlgDh
  int32_t key_exchange_length;  // bits
};

struct alg_buffer {
  uint8_t* data;
  uint32_t length;
  uint32_t capacity;
};

struct alg_buffer2 {
  uint8_t* data;
  uint32_t value_a;
  uint32_t value_b;
};

// Argument of the cipher and hash operations.
//  encrypt: plaintext in `first` -> ciphertext in `second` (capacity value_b,
//           length written to value_a);
//  decrypt: ciphertext in `second` (length value_a) -> plaintext in `first`
//           (capacity `first.capacity`, length written to `first.length`);
//  digest/MAC: data in `first` -> `second` (capacity value_a, length value_b).
// AEAD encryption allocates a 16-byte `tag` that the caller then owns and
// releases with alg_release_tag; AEAD decryption reads the expected tag.
struct alg_descriptor {
  alg_buffer first;
  alg_buffer2 second;
  alg_qop_head qop;
  uint8_t* iv;
  uint32_t iv_length;
  uint8_t* tag;
  uint32_t tag_length;
};

struct alg_short_descriptor {
  alg_buffer first;
  alg_buffer2 second;
  alg_qop_head qop;
};

void alg_release_tag(alg_descriptor* desc);

// ---- Registry ------------------------------------------------------------
using alg_create_fn = void* (*)(uint32_t* minor);
using alg_free_fn = int (*)(void* object, uint32_t* minor);
using alg_key_fn = int (*)(void* object, const alg_qop_head* qop, const uint8_t* key,
                           uint32_t key_length, uint32_t* minor);
using alg_op_fn = int (*)(void* object, alg_descriptor* desc, uint32_t* minor);

struct alg_cipher_entry {
  const char* name;
  alg_create_fn create;
  alg_key_fn set_key;
  alg_free_fn free;
  void* unused;
  alg_op_fn decrypt_size;
  alg_op_fn encrypt_size;
  alg_op_fn encrypt;
  alg_op_fn decrypt;
};

struct alg_hash_entry {
  const char* name;
  alg_create_fn create;
  alg_free_fn free;
  alg_op_fn digest_size;
  alg_op_fn digest;
  alg_op_fn verify_digest;
  void* unused;
  alg_op_fn mac;
  alg_op_fn verify_mac;
  alg_key_fn set_mac_key;
};

// Exact-name look-ups ("AES"; "SHA1", "SHA256", "SHA512"); null when absent
// or before initialisation.
const alg_cipher_entry* alg_find_cipher(const char* name);
const alg_hash_entry* alg_find_hash(const char* name);

// ---- Layer ----------------------------------------------------------------
int alg_initialize(uint32_t* minor);
int alg_random_bytes(uint8_t* buffer, uint32_t length, uint32_t* minor);

struct alg_capability {
  int32_t tag;
  int32_t value;
  int32_t tag2;    // -1 when there is no second pair
  int32_t value2;  // -1 when there is no second pair
};
inline constexpr int32_t kCapConfidentiality = 16;
inline constexpr int32_t kCapIntegrity = 17;
inline constexpr int32_t kCapKeyExchange = 18;
inline constexpr int32_t kCapMode = 19;
inline constexpr int32_t kCapPadding = 20;
inline constexpr int32_t kCapKeyLength = 21;
inline constexpr int32_t kCapKeyExchangeLength = 22;

// A new copy of the capability list (release with alg_release_capabilities).
int alg_get_capabilities(int32_t* count, alg_capability** list, uint32_t* minor);
void alg_release_capabilities(alg_capability* list);

// ---- Protection objects ---------------------------------------------------
struct alg_qop_object {
  void* cipher;
  void* hash;
  const alg_cipher_entry* cipher_entry;
  const alg_hash_entry* hash_entry;
};

alg_qop_object* alg_qop_create(const alg_qop_head* qop, uint32_t* minor);
int alg_qop_free(alg_qop_object* object, uint32_t* minor);
int alg_set_cipher_key(alg_qop_object* object, const alg_qop_head* qop, const uint8_t* key,
                       uint32_t key_length, uint32_t* minor);
int alg_set_mac_key(alg_qop_object* object, const alg_qop_head* qop, const uint8_t* key,
                    uint32_t key_length, uint32_t* minor);

int alg_encrypt_size(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_decrypt_size(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_encrypt(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_decrypt(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_encrypt_size_short(alg_qop_object* object, alg_short_descriptor* desc, uint32_t* minor);
int alg_decrypt_size_short(alg_qop_object* object, alg_short_descriptor* desc, uint32_t* minor);
int alg_encrypt_short(alg_qop_object* object, alg_short_descriptor* desc, uint32_t* minor);
int alg_decrypt_short(alg_qop_object* object, alg_short_descriptor* desc, uint32_t* minor);

int alg_digest(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_digest_size(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_verify_digest(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_mac(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_verify_mac(alg_qop_object* object, alg_descriptor* desc, uint32_t* minor);

// ---- The objects themselves (what the registry entries call) -------------
struct alg_aes_object;
struct alg_sha_object;

alg_aes_object* alg_aes_create(uint32_t* minor);
int alg_aes_free(alg_aes_object* object, uint32_t* minor);
int alg_aes_set_key(alg_aes_object* object, const alg_qop_head* qop, const uint8_t* key,
                    uint32_t key_length, uint32_t* minor);
int alg_aes_encrypt_size(alg_aes_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_aes_decrypt_size(alg_aes_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_aes_encrypt(alg_aes_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_aes_decrypt(alg_aes_object* object, alg_descriptor* desc, uint32_t* minor);

// IV folding: the descriptor's IV material into `target` (see aes.cpp).
int alg_fold_bytes(const alg_descriptor* desc, uint8_t* target, uint32_t target_length,
                   uint32_t* minor);
// Removes the stream-mode padding of the decrypted last block and appends the
// rest to desc->first; returns 1 or 0 with the code in *result.
int alg_unpad(const uint8_t* last_block, alg_descriptor* desc, uint32_t block_size,
              uint32_t written, uint32_t* result);

// kind: kAlgSha1, kAlgSha256 or kAlgSha512.
alg_sha_object* alg_sha_create(int32_t kind, uint32_t* minor);
int alg_sha_free(alg_sha_object* object, uint32_t* minor);
int alg_sha_digest_size(alg_sha_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_sha_digest(alg_sha_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_sha_verify_digest(alg_sha_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_sha_set_mac_key(alg_sha_object* object, const alg_qop_head* qop, const uint8_t* key,
                        uint32_t key_length, uint32_t* minor);
int alg_sha_mac(alg_sha_object* object, alg_descriptor* desc, uint32_t* minor);
int alg_sha_verify_mac(alg_sha_object* object, alg_descriptor* desc, uint32_t* minor);

// ---- Diffie-Hellman -------------------------------------------------------
// Private values are 512 random bits whatever the prime's size; the peer's
// public value must lie in 2..p-2.
struct alg_dh_object;
inline constexpr int kDhWhichP = 1;
inline constexpr int kDhWhichG = 2;
inline constexpr int kDhWhichPublic = 3;
inline constexpr int kDhWhichSecret = 4;

alg_dh_object* alg_dh_create(int bits, uint32_t* minor);
int alg_dh_free(alg_dh_object* object, uint32_t* minor);
int alg_dh_set(alg_dh_object* object, int which, const uint8_t* bytes, uint32_t length,
               uint32_t* minor);
int alg_dh_get(alg_dh_object* object, int which, uint8_t* buffer, uint32_t* length,
               uint32_t* minor);
int alg_dh_generate_key(alg_dh_object* object, uint32_t* minor);
int alg_dh_compute_secret(alg_dh_object* object, const uint8_t* peer, uint32_t peer_length,
                          uint32_t* minor);

}  // namespace kvgss
