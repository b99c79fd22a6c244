// The algorithm layer's state, its registry of named entries, the capability
// list and the protection objects that pair a cipher with a hash for one QOP.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/alg/alg_testing.h"

namespace kvgss {
namespace {

constexpr int kNotInitialised = 1;
constexpr int kInitialising = 2;
constexpr int kReady = 3;

// Moves from kNotInitialised through kInitialising to kReady, and back to kNotInitialised when
// libcrypto setup fails. Ready() accepts kReady alone, so a half-built layer counts as not
// initialised.
std::atomic<int> g_state{kNotInitialised};
// Serialises alg_initialize and alg_testing_reset; readers of g_state do not take it.
std::mutex g_init_lock;

// Returns 0 so that a caller can store the code and fail in a single return statement; minor may
// be null.
int Fail(uint32_t* minor, uint32_t code) {
  if (minor) *minor = code;
  return 0;
}
int Ok(uint32_t* minor) {
  if (minor) *minor = kAlgOk;
  return 1;
}
// The acquire load pairs with the release store in alg_initialize: a thread that sees kReady also
// sees the filled g_ciphers and g_hashes.
bool Ready() { return g_state.load(std::memory_order_acquire) == kReady; }

// Registry operations are typed on void*; these adapters restore the type.
template <auto F>
int OpAes(void* o, alg_descriptor* d, uint32_t* m) {
  return F(static_cast<alg_aes_object*>(o), d, m);
}
template <auto F>
int OpSha(void* o, alg_descriptor* d, uint32_t* m) {
  return F(static_cast<alg_sha_object*>(o), d, m);
}
// An entry's create slot takes only the minor pointer, so the algorithm number is fixed as a
// template argument, giving one function per hash.
template <int32_t Kind>
void* CreateSha(uint32_t* m) {
  return alg_sha_create(Kind, m);
}

// The initialisers are positional. The four operations at the end share one function type, so
// swapping two of them would still compile; note that decrypt_size stands before encrypt_size. The
// null slot is the entry's unused member.
const alg_cipher_entry kAesEntry = {
    "AES",
    [](uint32_t* m) -> void* { return alg_aes_create(m); },
    [](void* o, const alg_qop_head* q, const uint8_t* k, uint32_t n, uint32_t* m) {
      return alg_aes_set_key(static_cast<alg_aes_object*>(o), q, k, n, m);
    },
    [](void* o, uint32_t* m) { return alg_aes_free(static_cast<alg_aes_object*>(o), m); },
    nullptr,
    OpAes<alg_aes_decrypt_size>,
    OpAes<alg_aes_encrypt_size>,
    OpAes<alg_aes_encrypt>,
    OpAes<alg_aes_decrypt>,
};

// Builds the same table for each hash; only the name and the Kind given to CreateSha differ, since
// later calls read the kind from the object itself. The order of the initialisers matters here
// too.
template <int32_t Kind>
constexpr alg_hash_entry ShaEntry(const char* name) {
  return alg_hash_entry{
      name,
      CreateSha<Kind>,
      [](void* o, uint32_t* m) { return alg_sha_free(static_cast<alg_sha_object*>(o), m); },
      OpSha<alg_sha_digest_size>,
      OpSha<alg_sha_digest>,
      OpSha<alg_sha_verify_digest>,
      nullptr,
      OpSha<alg_sha_mac>,
      OpSha<alg_sha_verify_mac>,
      [](void* o, const alg_qop_head* q, const uint8_t* k, uint32_t n, uint32_t* m) {
        return alg_sha_set_mac_key(static_cast<alg_sha_object*>(o), q, k, n, m);
      },
  };
}

const alg_hash_entry kShaEntries[] = {ShaEntry<kAlgSha1>("SHA1"), ShaEntry<kAlgSha256>("SHA256"),
                                      ShaEntry<kAlgSha512>("SHA512")};

// Filled at initialisation; the fourth hash slot stays empty.
const alg_cipher_entry* g_ciphers[1] = {};
const alg_hash_entry* g_hashes[4] = {};

// Each row is a tag and value, then a second tag and value that narrow it; -1 in both marks a row
// with no second pair. The length 17 is repeated as the count in alg_get_capabilities, so the two
// must change together.
constexpr alg_capability kCapabilities[17] = {
    {kCapConfidentiality, kAlgAes, kCapMode, kModeCbc},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeEcb},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeOfb},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeCfb},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeGcm},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeCcm},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeCtr},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeAeadGcm},
    {kCapConfidentiality, kAlgAes, kCapMode, kModeGcm96},
    {kCapConfidentiality, kAlgAes, kCapPadding, kPaddingPkcs5},
    {kCapConfidentiality, kAlgAes, kCapKeyLength, 128},
    {kCapConfidentiality, kAlgAes, kCapKeyLength, 192},
    {kCapConfidentiality, kAlgAes, kCapKeyLength, 256},
    {kCapIntegrity, kAlgSha1, -1, -1},
    {kCapIntegrity, kAlgSha256, -1, -1},
    {kCapIntegrity, kAlgSha512, -1, -1},
    {kCapKeyExchange, kAlgDh, kCapKeyExchangeLength, 2048},
};

// Checks shared by the wrappers: ready layer, an object holding the part.
uint32_t CheckCipher(const alg_qop_object* o) {
  // The state is tested before the object, so an unready layer reports kAlgNotInitialized even for
  // a null object.
  if (!Ready()) return kAlgNotInitialized;
  // Also covers a valid object whose QOP asked for no cipher: alg_qop_create leaves both members
  // null then.
  if (!o || !o->cipher || !o->cipher_entry) return kAlgNullContext;
  return 0;
}
uint32_t CheckHash(const alg_qop_object* o) {
  if (!Ready()) return kAlgNotInitialized;
  if (!o || !o->hash || !o->hash_entry) return kAlgNullContext;
  return 0;
}

// The member pointer picks which slot of the entry to run, so the cipher operations share one set
// of checks. The descriptor is passed on unchecked, and the callee's result and minor code go back
// unchanged.
int CallCipher(alg_qop_object* o, alg_op_fn alg_cipher_entry::*op, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckCipher(o)) return Fail(minor, e);
  alg_op_fn f = o->cipher_entry->*op;
  if (!f) return Fail(minor, kAlgNotLoaded);
  return f(o->cipher, d, minor);
}
// Hash counterpart of CallCipher; the same object can pass one and fail the other, as its two
// halves are independent.
int CallHash(alg_qop_object* o, alg_op_fn alg_hash_entry::*op, alg_descriptor* d, uint32_t* minor) {
  if (uint32_t e = CheckHash(o)) return Fail(minor, e);
  alg_op_fn f = o->hash_entry->*op;
  if (!f) return Fail(minor, kAlgNotLoaded);
  return f(o->hash, d, minor);
}

// Short forms: a full descriptor with one zero byte of IV material (sixteen
// zero bytes after folding); the resulting lengths are copied back.
int CallShort(alg_qop_object* o, alg_op_fn alg_cipher_entry::*op, alg_short_descriptor* s, bool need_data,
              uint32_t* minor) {
  if (uint32_t e = CheckCipher(o)) return Fail(minor, e);
  // Size queries pass need_data as false, because they may come with null buffers; encryption and
  // decryption need both.
  if (!s || (need_data && (!s->first.data || !s->second.data))) return Fail(minor, kAlgBadParameter);
  uint8_t zero = 0;
  // The buffers are copied into a local descriptor, so lengths the operation writes land in d and
  // not in *s. The IV pointer refers to a stack byte and is good only for this call.
  alg_descriptor d{s->first, s->second, s->qop, &zero, 1, nullptr, 0};
  int rc = CallCipher(o, op, &d, minor);
  // Encryption reports its length in second.value_a and decryption in first.length; copying both
  // serves either direction. For example, 21 bytes of plaintext under PKCS5 padding come back as
  // value_a 32.
  s->first.length = d.first.length;
  s->second.value_a = d.second.value_a;
  // Runs whether or not the call succeeded, since d goes out of scope here and the caller never
  // sees it.
  alg_release_tag(&d);
  return rc;
}

}  // namespace

// Can be called repeatedly and from several threads. The first test avoids the lock once the layer
// is ready; the second, under the lock, lets threads that waited skip work already done by
// another.
int alg_initialize(uint32_t* minor) {
  if (Ready()) return Ok(minor);
  std::lock_guard<std::mutex> lock(g_init_lock);
  if (g_state.load() != kReady) {
    g_state.store(kInitialising);
    // The tables must be filled before kReady is stored, because lookups read them without the
    // lock.
    g_ciphers[0] = &kAesEntry;
    for (int i = 0; i < 3; ++i) g_hashes[i] = &kShaEntries[i];
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1) {
      // Going back to the first state lets a later call try again; the filled tables stay
      // unreachable, as the lookups test Ready() first.
      g_state.store(kNotInitialised);
      return Fail(minor, kAlgNotInitialized);
    }
    g_state.store(kReady, std::memory_order_release);
  }
  return Ok(minor);
}

// Resets the state only and leaves the tables as they are. Protection objects still alive can be
// neither used nor freed through alg_qop_free until alg_initialize succeeds again.
void alg_testing_reset() {
  std::lock_guard<std::mutex> lock(g_init_lock);
  g_state.store(kNotInitialised);
}

// Matches the exact, case-sensitive name. A null result can mean an unready layer, a null name or
// an unknown one. The entry returned is static and must not be freed.
const alg_cipher_entry* alg_find_cipher(const char* name) {
  if (!Ready() || !name) return nullptr;
  for (const auto* e : g_ciphers)
    if (e && std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

const alg_hash_entry* alg_find_hash(const char* name) {
  if (!Ready() || !name) return nullptr;
  // The null test is needed because the last slot is never filled.
  for (const auto* e : g_hashes)
    if (e && std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

int alg_random_bytes(uint8_t* buffer, uint32_t length, uint32_t* minor) {
  if (!Ready()) return Fail(minor, kAlgNotInitialized);
  if (!buffer) return Fail(minor, kAlgBadParameter);
  // RAND_bytes returns 1 only on success, so both 0 and -1 end up as kAlgRandomFailed.
  if (RAND_bytes(buffer, static_cast<int>(length)) != 1) return Fail(minor, kAlgRandomFailed);
  return Ok(minor);
}

// Works without initialisation, as it reads only a constant table. The caller owns the returned
// copy and gives it back through alg_release_capabilities; on failure neither output is written.
int alg_get_capabilities(int32_t* count, alg_capability** list, uint32_t* minor) {
  if (!count || !list) return Fail(minor, kAlgBadParameter);
  auto* copy = static_cast<alg_capability*>(std::malloc(sizeof kCapabilities));
  if (!copy) return Fail(minor, kAlgNoMemory);
  std::memcpy(copy, kCapabilities, sizeof kCapabilities);
  *list = copy;
  *count = 17;
  return Ok(minor);
}

void alg_release_capabilities(alg_capability* list) { std::free(list); }

// Builds the parts the QOP names, cipher first and then hash. An algorithm number not recognised
// here leaves that half null and creation still succeeds; operations on that half later fail with
// kAlgNullContext. The caller owns the result and frees it with alg_qop_free.
alg_qop_object* alg_qop_create(const alg_qop_head* qop, uint32_t* minor) {
  if (!Ready()) {
    Fail(minor, kAlgNotInitialized);
    return nullptr;
  }
  if (!qop) {
    Fail(minor, kAlgBadParameter);
    return nullptr;
  }
  // Zeroed memory matters: null members are how the rest of the layer recognises an absent half.
  auto* o = static_cast<alg_qop_object*>(std::calloc(1, sizeof(alg_qop_object)));
  if (!o) {
    Fail(minor, kAlgNoMemory);
    return nullptr;
  }
  if (qop->confidentiality == kAlgAes) {
    o->cipher_entry = alg_find_cipher("AES");
    o->cipher = o->cipher_entry ? o->cipher_entry->create(minor) : nullptr;
    if (!o->cipher) {
      std::free(o);
      return nullptr;
    }
  }
  // Translates the algorithm number into the registry's name; other numbers, kAlgNone among them,
  // give null and skip the hash.
  const char* hash = qop->integrity == kAlgSha1     ? "SHA1"
                     : qop->integrity == kAlgSha256 ? "SHA256"
                     : qop->integrity == kAlgSha512 ? "SHA512"
                                                    : nullptr;
  if (hash) {
    o->hash_entry = alg_find_hash(hash);
    o->hash = o->hash_entry ? o->hash_entry->create(minor) : nullptr;
    if (!o->hash) {
      // The cipher already exists at this point and would leak. Passing nullptr keeps minor at the
      // code of the failed hash creation.
      if (o->cipher) o->cipher_entry->free(o->cipher, nullptr);
      std::free(o);
      return nullptr;
    }
  }
  Ok(minor);
  return o;
}

// Releases both halves before the object, since their entries are reached through it. Results from
// the two halves are dropped, so minor reports only the checks made here.
int alg_qop_free(alg_qop_object* o, uint32_t* minor) {
  if (!Ready()) return Fail(minor, kAlgNotInitialized);
  if (!o) return Fail(minor, kAlgBadParameter);
  if (o->cipher && o->cipher_entry) o->cipher_entry->free(o->cipher, nullptr);
  if (o->hash && o->hash_entry) o->hash_entry->free(o->hash, nullptr);
  std::free(o);
  return Ok(minor);
}

// Needs an object with a cipher half; the key checks are left to the entry's set_key.
int alg_set_cipher_key(alg_qop_object* o, const alg_qop_head* qop, const uint8_t* key, uint32_t n,
                       uint32_t* minor) {
  if (uint32_t e = CheckCipher(o)) return Fail(minor, e);
  if (!o->cipher_entry->set_key) return Fail(minor, kAlgNotLoaded);
  return o->cipher_entry->set_key(o->cipher, qop, key, n, minor);
}

// Needs a hash half. For the SHA entries the QOP's key length, in bits, decides how many bytes of
// key are used.
int alg_set_mac_key(alg_qop_object* o, const alg_qop_head* qop, const uint8_t* key, uint32_t n,
                    uint32_t* minor) {
  if (uint32_t e = CheckHash(o)) return Fail(minor, e);
  if (!o->hash_entry->set_mac_key) return Fail(minor, kAlgNotLoaded);
  return o->hash_entry->set_mac_key(o->hash, qop, key, n, minor);
}

int alg_encrypt_size(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  return CallCipher(o, &alg_cipher_entry::encrypt_size, d, m);
}
int alg_decrypt_size(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  return CallCipher(o, &alg_cipher_entry::decrypt_size, d, m);
}
int alg_encrypt(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  // CallCipher repeats this test, but it has to come first here so that a missing cipher yields
  // kAlgNullContext and not the kAlgBadParameter of the descriptor check.
  if (uint32_t e = CheckCipher(o)) return Fail(m, e);
  // An empty IV is refused in the full form; callers without one use the short form, which
  // supplies its own zero byte.
  if (!d || !d->iv || d->iv_length == 0 || !d->first.data || !d->second.data) return Fail(m, kAlgBadParameter);
  return CallCipher(o, &alg_cipher_entry::encrypt, d, m);
}
// The buffers keep their roles from encryption: second holds the ciphertext to read and first
// receives the plaintext.
int alg_decrypt(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  if (uint32_t e = CheckCipher(o)) return Fail(m, e);
  if (!d || !d->iv || d->iv_length == 0 || !d->first.data || !d->second.data) return Fail(m, kAlgBadParameter);
  return CallCipher(o, &alg_cipher_entry::decrypt, d, m);
}
int alg_encrypt_size_short(alg_qop_object* o, alg_short_descriptor* s, uint32_t* m) {
  return CallShort(o, &alg_cipher_entry::encrypt_size, s, false, m);
}
int alg_decrypt_size_short(alg_qop_object* o, alg_short_descriptor* s, uint32_t* m) {
  return CallShort(o, &alg_cipher_entry::decrypt_size, s, false, m);
}
int alg_encrypt_short(alg_qop_object* o, alg_short_descriptor* s, uint32_t* m) {
  return CallShort(o, &alg_cipher_entry::encrypt, s, true, m);
}
int alg_decrypt_short(alg_qop_object* o, alg_short_descriptor* s, uint32_t* m) {
  return CallShort(o, &alg_cipher_entry::decrypt, s, true, m);
}

// The hash wrappers leave the descriptor to the hash object, whose own checks report kSha codes
// and not kAlgBadParameter.
int alg_digest(alg_qop_object* o, alg_descriptor* d, uint32_t* m) { return CallHash(o, &alg_hash_entry::digest, d, m); }
int alg_digest_size(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  return CallHash(o, &alg_hash_entry::digest_size, d, m);
}
int alg_verify_digest(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  return CallHash(o, &alg_hash_entry::verify_digest, d, m);
}
int alg_mac(alg_qop_object* o, alg_descriptor* d, uint32_t* m) { return CallHash(o, &alg_hash_entry::mac, d, m); }
int alg_verify_mac(alg_qop_object* o, alg_descriptor* d, uint32_t* m) {
  return CallHash(o, &alg_hash_entry::verify_mac, d, m);
}

}  // namespace kvgss
