/*
 * Protects and opens messages under a session key, makes and checks MICs, and builds the token
 * header these carry. A caller builds the header first; the protecting calls read its protection
 * flag, write the final length into it, then hash and encrypt, and the opening calls take the
 * steps back. What is hashed depends on the key's flags and the layout: a plain digest, a digest
 * with a key digest mixed in, or a MAC. Work values live in the key's `digest` and `received`
 * buffers, so two calls must not use one key at the same time.
 */
#include "src/kvgss/protect/protect.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string.h>
#include <vector>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/protect/der_fields.h"

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;

// Room past the size a cipher announces, which it may write into as it
// works (an update step can write up to a block ahead of the final one): one
// AES block on every output area a cipher writes.
constexpr uint32_t kCipherSlack = 16;
// The tag an AEAD mode hands out beside its ciphertext.
constexpr uint32_t kAeadTagLength = 16;

uint32_t Report(shared_status_mapper map, uint32_t* minor, uint32_t value, uint32_t major) {
  if (minor) *minor = map ? map(value) : value;
  return major;
}
uint32_t Ok(shared_status_mapper map, uint32_t* minor) { return Report(map, minor, kSharedOk, kGssComplete); }
uint32_t Fail(shared_status_mapper map, uint32_t* minor, uint32_t value) {
  return Report(map, minor, value, kGssFailure);
}

// Working bytes that every path writes before it reads them, so they are
// not zero-filled first; wiped when they held plaintext.
class Scratch {
 public:
  // Running out of memory throws here, whereas an Out has to be tested after construction. The
  // size is kept so that the destructor can wipe the whole area on any way out of the scope.
  explicit Scratch(uint64_t n, bool wipe) : n_(n), wipe_(wipe), p_(std::make_unique_for_overwrite<uint8_t[]>(n ? n : 1)) {}
  ~Scratch() {
    if (wipe_) protect_wipe(p_.get(), n_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  uint8_t* data() { return p_.get(); }
  uint64_t size() const { return n_; }

 private:
  uint64_t n_;
  bool wipe_;
  std::unique_ptr<uint8_t[]> p_;
};

// A malloc'ed output made in place: handed out whole by `give`, or wiped
// and freed when a step fails.
class Out {
 public:
  explicit Out(uint64_t capacity) : cap_(capacity), p_(static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1))) {}
  ~Out() {
    if (p_) {
      protect_wipe(p_, cap_);
      std::free(p_);
    }
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  uint8_t* data() { return p_; }
  uint64_t capacity() const { return cap_; }
  // The first `length` bytes become the output; the rest of the area is
  // wiped first (decryption may have written there).
  void give(uint64_t length, kvgss_buffer_desc_struct* out) {
    // `length` must not exceed the capacity, or the subtraction wraps round to a huge count.
    protect_wipe(p_ + length, cap_ - length);
    out->value = p_;
    out->length = length;
    // Ownership has passed to `out`; without this the destructor would wipe and free the caller's
    // data.
    p_ = nullptr;
  }

 private:
  uint64_t cap_;
  uint8_t* p_;
};

// Modes whose tag is sent along as a part of its own in the structured layout. kModeGcm and
// kModeCcm are not in MacLess, so they carry a MAC beside the tag.
bool IsAead(int32_t mode) {
  return mode == kModeGcm || mode == kModeCcm || mode == kModeAeadGcm || mode == kModeGcm96;
}
// For these modes the structured layout leaves the MAC out: it is neither made, counted in the
// header's length nor asked for on opening.
bool MacLess(int32_t mode) { return mode == kModeAeadGcm || mode == kModeGcm96; }

const uint8_t* Data(const kvgss_buffer_desc_struct* b) { return static_cast<const uint8_t*>(b->value); }

// Forgets the pointer without freeing it, so a buffer that still owns memory has to be released
// before it is passed as an output.
void Clear(kvgss_buffer_desc_struct* b) {
  if (!b) return;
  b->length = 0;
  b->value = nullptr;
}

// A malloc'ed copy of `bytes` into `out`; false when memory runs out.
bool Give(const uint8_t* bytes, uint64_t n, kvgss_buffer_desc_struct* out) {
  void* p = std::malloc(n ? n : 1);
  if (!p) return false;
  if (n) std::memcpy(p, bytes, n);
  out->value = p;
  out->length = n;
  return true;
}

void WipeFree(kvgss_buffer_desc_struct* b) {
  if (!b || !b->value) return;
  protect_wipe(b->value, b->length);
  std::free(b->value);
  Clear(b);
}

// ---- Algorithm calls ----------------------------------------------------------
// Each returns 0 or the algorithm layer's minor.
using HashStep = int (*)(alg_qop_object*, alg_descriptor*, uint32_t*);
// Runs a digest or MAC step over `n` bytes at `data`, the hash in `hash`.
uint32_t Hash(HashStep step, session_key* k, const uint8_t* data, uint64_t n, alg_buffer2 hash) {
  // The descriptor takes writable pointers and 32-bit lengths, so `n` has to fit in 32 bits. The
  // step returns nonzero on success, which is turned round here so that a nonzero result is an
  // error.
  alg_descriptor d{};
  d.first = {const_cast<uint8_t*>(data), static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
  d.second = hash;
  d.qop = k->qop;
  uint32_t m = 0;
  return step(k->object, &d, &m) ? 0 : m;
}
// The verifying steps compare against the key's own copy of the expected hash.
uint32_t VerifyHash(HashStep step, session_key* k, const uint8_t* data, uint64_t n, const uint8_t* expected) {
  // `expected` may be const message data or the key's own `digest`; the copy gives the step a
  // writable buffer. Exactly hash_length bytes are read, so callers check that many are there.
  std::memcpy(k->received, expected, k->hash_length);
  return Hash(step, k, data, n, {k->received, k->hash_length, k->hash_length});
}
uint32_t Digest(session_key* k, const uint8_t* data, uint64_t n, uint8_t* out) {
  return Hash(alg_digest, k, data, n, {out, k->hash_length, 0});
}
uint32_t Mac(session_key* k, const uint8_t* data, uint64_t n, uint8_t* out) {
  return Hash(alg_mac, k, data, n, {out, k->hash_length, 0});
}
uint32_t VerifyDigest(session_key* k, const uint8_t* data, uint64_t n, const uint8_t* expected) {
  return VerifyHash(alg_verify_digest, k, data, n, expected);
}
uint32_t VerifyMac(session_key* k, const uint8_t* data, uint64_t n, const uint8_t* expected) {
  return VerifyHash(alg_verify_mac, k, data, n, expected);
}
// Asks for the ciphertext size without encrypting. With AES in CBC mode and PKCS5 padding, 21
// bytes give 32 and 32 give 48, as the padding adds at least one byte.
uint32_t EncryptSize(session_key* k, uint64_t n, uint32_t* size) {
  alg_descriptor d{};
  d.first.length = static_cast<uint32_t>(n);
  d.qop = k->qop;
  uint32_t m = 0;
  if (!alg_encrypt_size(k->object, &d, &m)) return m;
  *size = d.second.value_a;
  return 0;
}
uint32_t DecryptSize(session_key* k, uint64_t n, uint32_t* size) {
  alg_descriptor d{};
  d.second.value_a = static_cast<uint32_t>(n);
  d.qop = k->qop;
  uint32_t m = 0;
  if (!alg_decrypt_size(k->object, &d, &m)) return m;
  *size = d.first.length;
  return 0;
}
// Encrypts `n` bytes at `in` into `out`, which has room for `capacity`
// bytes (the encrypted size and the cipher's slack); the ciphertext's
// length goes to `*length`, an AEAD mode's tag to `tag` (emptied otherwise).
uint32_t Encrypt(session_key* k, const uint8_t* in, uint64_t n, const uint8_t* iv, uint32_t iv_length, uint8_t* out,
                 uint64_t capacity, uint32_t* length, Bytes* tag) {
  alg_descriptor d{};
  d.first = {const_cast<uint8_t*>(in), static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
  d.second = {out, 0, static_cast<uint32_t>(capacity)};
  d.qop = k->qop;
  d.iv = const_cast<uint8_t*>(iv);
  d.iv_length = iv_length;
  uint32_t m = 0;
  if (!alg_encrypt(k->object, &d, &m)) {
    alg_release_tag(&d);
    return m;
  }
  *length = d.second.value_a;
  if (tag) tag->clear();
  // The tag belongs to the descriptor, which releases it next, so its bytes are copied out.
  if (d.tag && tag) tag->assign(d.tag, d.tag + d.tag_length);
  alg_release_tag(&d);
  return 0;
}
// The room Encrypt needs for `n` bytes.
uint32_t EncryptRoom(session_key* k, uint64_t n, uint64_t* room) {
  uint32_t size = 0;
  if (uint32_t e = EncryptSize(k, n, &size)) return e;
  *room = uint64_t(size) + kCipherSlack;
  return 0;
}
// Encrypts `p` with `iv` into a new output area and puts the token header
// behind the ciphertext; with `set_length` the header first takes the
// ciphertext's length (known only once encrypted). The whole becomes
// `*output`.
uint32_t EncryptBeforeHeader(session_key* k, Scratch& p, const uint8_t* iv, uint32_t iv_length, uint8_t* header,
                             bool set_length, kvgss_buffer_desc_struct* output) {
  // `iv` may be the header itself, as in the sequenced form; its length must then be in place
  // before the call and `set_length` false, or the receiver would start from another IV than the
  // sender. A ciphertext of 32 bytes and a 16-byte header give a message of 48.
  uint64_t room = 0;
  if (uint32_t e = EncryptRoom(k, p.size(), &room)) return e;
  Out message(room + kTokenHeaderSize);
  if (!message) return kSharedNoMemory;
  uint32_t c = 0;
  if (uint32_t e = Encrypt(k, p.data(), p.size(), iv, iv_length, message.data(), room, &c, nullptr)) return e;
  if (set_length) token_header_set_length(c, header);
  std::memcpy(message.data() + c, header, kTokenHeaderSize);
  message.give(uint64_t(c) + kTokenHeaderSize, output);
  return 0;
}
// Decrypts `n` bytes at `in` into a new output area (the decrypted size and
// the cipher's slack); the plaintext's length goes to `*length`.
uint32_t Decrypt(session_key* k, const uint8_t* in, uint64_t n, const uint8_t* iv, uint32_t iv_length,
                 const uint8_t* tag, uint32_t tag_length, std::unique_ptr<Out>* out, uint64_t* length) {
  uint32_t size = 0;
  if (uint32_t e = DecryptSize(k, n, &size)) return e;
  *out = std::make_unique<Out>(uint64_t(size) + kCipherSlack);
  // The area is held by `out` before the cipher runs, so whatever a failed decryption wrote is
  // wiped and freed when the caller's pointer goes out of scope.
  if (!**out) return kSharedNoMemory;
  alg_descriptor d{};
  d.first = {(*out)->data(), 0, static_cast<uint32_t>((*out)->capacity())};
  d.second = {const_cast<uint8_t*>(in), static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
  d.qop = k->qop;
  d.iv = const_cast<uint8_t*>(iv);
  d.iv_length = iv_length;
  d.tag = const_cast<uint8_t*>(tag);
  d.tag_length = tag_length;
  uint32_t m = 0;
  if (!alg_decrypt(k->object, &d, &m)) return m;
  *length = d.first.length;
  return 0;
}

// Lengths are cast to uint32_t for the algorithm layer. Callers pass the input length plus the
// digest and a margin of 32 or 48, so that the header added later still fits.
bool Fits32(uint64_t n) { return n <= 0xFFFFFFF0u; }

// A codec status as 0 for success.
uint32_t Der(uint32_t status) { return status == kMinorOk ? 0 : status; }

bool Sequenced(const session_key* k) { return (k->flags & kCtxSequenced) != 0; }
bool Structured(const session_key* k) { return (k->flags & kCtxStructured) != 0; }

}  // namespace

// explicit_bzero is not dropped by the optimiser, as a memset of memory about to be freed may be.
// Null data is accepted, which session_key_release relies on for a half-built key.
void protect_wipe(void* data, uint64_t length) {
  if (data && length) explicit_bzero(data, length);
}

// Two forms share the same bytes. With bit 0 of `flags` set, a wrap or MIC header holds protection
// and sender in byte 2, the qop in byte 3 and the sequence in bytes 8 to 15, and `step` is
// dropped. Otherwise byte 2 is the step, byte 3 the direction and byte 12 the protection, and qop
// and sequence are dropped.
void token_header_build(uint8_t kind, uint8_t type, uint8_t step, uint8_t direction, uint32_t flags,
                        uint8_t protection, uint8_t qop_index, uint32_t length, uint64_t sequence, uint8_t* header) {
  // Bytes a form leaves unused must be zero, as whole headers are hashed and compared.
  std::memset(header, 0, kTokenHeaderSize);
  header[0] = kind;
  header[1] = type;
  if ((flags & 1) && (type == kTypeWrap || type == kTypeMic)) {
    header[2] = static_cast<uint8_t>(protection | (direction == 1 ? kProtectionAcceptor : 0));
    header[3] = qop_index;
    // High byte first: sequence 0x0102030405 puts 01 into byte 11 and 05 into byte 15.
    for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
  } else {
    header[2] = step;
    header[3] = direction;
    // The context flags travel in the first step's tokens alone, high byte first. In other headers
    // of this form bytes 8 to 11 stay zero, which token_header_check demands from type 3 up.
    if ((type == kTypeInitiatorToken || type == kTypeAcceptorToken) && step == 1)
      for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(flags >> (24 - 8 * i));
    header[12] = protection;
  }
  token_header_set_length(length, header);
}

// Wrap and MIC types are valid just with the sequenced kind, and their bytes 2 and 3 are not
// looked at here. Other types must be 1 to 5 with step 1 or 2 and direction 0 or 1, under either
// kind. `copy` may be null and is written only after the checks pass.
uint32_t token_header_check(const uint8_t* h, uint8_t* copy) {
  if (!h) return kSharedBadHeader;
  const uint8_t kind = h[0], type = h[1];
  if (kind != kKindPlain && kind != kKindSequenced) return kSharedBadHeader;
  if (type == kTypeWrap || type == kTypeMic) {
    if (kind != kKindSequenced) return kSharedBadHeader;
  } else {
    if (type < 1 || type > 5 || (h[2] != 1 && h[2] != 2) || h[3] > 1) return kSharedBadHeader;
    if (type >= 3 && (h[8] | h[9] | h[10] | h[11])) return kSharedBadHeader;
  }
  if (copy) std::memcpy(copy, h, kTokenHeaderSize);
  return kSharedOk;
}

// Copies the qop but borrows `object`, which must outlive the key. The material is not kept: a
// sequenced key stores its digest, which the sequenced plain layout mixes into what it hashes.
uint32_t session_key_create(shared_status_mapper map, uint32_t* minor, alg_qop_object* object, const alg_qop_head* qop,
                            const uint8_t* material, uint32_t material_length, uint32_t flags, session_key** out) {
  if (!out) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  *out = nullptr;
  if (!object || !qop || !material) return Fail(map, minor, kSharedNoInput);
  auto* k = static_cast<session_key*>(std::calloc(1, sizeof(session_key)));
  if (!k) return Fail(map, minor, kSharedNoMemory);
  k->object = object;
  k->qop = *qop;
  k->flags = flags;
  alg_descriptor d{};
  d.qop = *qop;
  uint32_t m = 0;
  if (!alg_digest_size(object, &d, &m)) {
    std::free(k);
    return Fail(map, minor, m);
  }
  k->hash_length = d.second.value_b;
  k->digest = static_cast<uint8_t*>(std::calloc(1, k->hash_length));
  k->received = static_cast<uint8_t*>(std::calloc(1, k->hash_length));
  k->header = static_cast<uint8_t*>(std::calloc(1, kTokenHeaderSize));
  if (flags & kCtxSequenced) k->key_digest = static_cast<uint8_t*>(std::calloc(1, k->hash_length));
  // One check covers the four allocations, because calloc left the members null and the release
  // call copes with null ones.
  if (!k->digest || !k->received || !k->header || ((flags & kCtxSequenced) && !k->key_digest)) {
    session_key_release(nullptr, nullptr, &k);
    return Fail(map, minor, kSharedNoMemory);
  }
  if (flags & kCtxSequenced) {
    // Digest works from the object, qop and hash length set above, so it has to come after them.
    if (uint32_t e = Digest(k, material, material_length, k->key_digest)) {
      session_key_release(nullptr, nullptr, &k);
      return Fail(map, minor, e);
    }
  }
  *out = k;
  return Ok(map, minor);
}

// The algorithm object stays with its owner. A null `key` or an already released one still reports
// success.
uint32_t session_key_release(shared_status_mapper map, uint32_t* minor, session_key** key) {
  if (key && *key) {
    session_key* k = *key;
    for (uint8_t* p : {k->key_digest, k->digest, k->received}) {
      protect_wipe(p, k->hash_length);
      std::free(p);
    }
    protect_wipe(k->header, kTokenHeaderSize);
    std::free(k->header);
    // The struct goes last, since its hash length is needed to wipe the buffers.
    protect_wipe(k, sizeof *k);
    std::free(k);
    *key = nullptr;
  }
  return Ok(map, minor);
}

// ---- Plain layouts ------------------------------------------------------------------

uint32_t protect_message(shared_status_mapper map, uint32_t* minor, session_key* k,
                         const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* output) {
  if (!output) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  Clear(output);
  if (!k || !input || !header || (input->length && !input->value)) return Fail(map, minor, kSharedNoInput);
  const uint32_t L = k->hash_length;
  const uint64_t n = input->length;
  if (!Fits32(n + L + 32)) return Fail(map, minor, kSharedNoInput);
  const bool conf = (token_header_param_raw(header) & kProtectionEncrypted) != 0;
  // The digest covers input, key digest and header in that order, then takes the key digest's
  // place, so the key digest itself is not sent. The receiver puts it back to check.
  if (Sequenced(k)) {
    if (!k->key_digest) return Fail(map, minor, kSharedNoKeyDigest);
    if (conf) {
      uint32_t s = 0;
      // The header is hashed, encrypted and used as the IV, so its length has to be final before
      // any of these. With 5 input bytes, a 32-byte digest and a 16-byte header, 53 bytes become
      // 64 under CBC with PKCS5 padding; the length says 64 and the message is 80 bytes long.
      if (uint32_t e = EncryptSize(k, n + L + kTokenHeaderSize, &s)) return Fail(map, minor, e);
      token_header_set_length(s, header);
      Scratch p(n + L + kTokenHeaderSize, true);
      if (n) std::memcpy(p.data(), input->value, n);
      std::memcpy(p.data() + n, k->key_digest, L);
      std::memcpy(p.data() + n + L, header, kTokenHeaderSize);
      if (uint32_t e = Digest(k, p.data(), p.size(), k->digest)) return Fail(map, minor, e);
      std::memcpy(p.data() + n, k->digest, L);
      if (uint32_t e = EncryptBeforeHeader(k, p, header, kTokenHeaderSize, header, false, output))
        return Fail(map, minor, e);
    } else {
      // In the clear the length counts the whole message, trailing header included: 5 + 32 + 16 =
      // 53.
      token_header_set_length(static_cast<uint32_t>(n + L + kTokenHeaderSize), header);
      Out message(n + L + kTokenHeaderSize);
      if (!message) return Fail(map, minor, kSharedNoMemory);
      if (n) std::memcpy(message.data(), input->value, n);
      std::memcpy(message.data() + n, k->key_digest, L);
      std::memcpy(message.data() + n + L, header, kTokenHeaderSize);
      if (uint32_t e = Digest(k, message.data(), n + L + kTokenHeaderSize, k->digest)) return Fail(map, minor, e);
      std::memcpy(message.data() + n, k->digest, L);
      message.give(n + L + kTokenHeaderSize, output);
    }
  } else if (conf) {
    Scratch p(n + L, true);
    if (n) std::memcpy(p.data(), input->value, n);
    if (uint32_t e = Digest(k, Data(input), n, p.data() + n)) return Fail(map, minor, e);
    // The IV is a single zero byte, and unprotect_message has to pass the same. Since the header
    // is neither hashed nor encrypted in this form, its length can wait until the ciphertext
    // exists.
    const uint8_t zero = 0;
    if (uint32_t e = EncryptBeforeHeader(k, p, &zero, 1, header, true, output)) return Fail(map, minor, e);
  } else {
    token_header_set_length(static_cast<uint32_t>(n + L + kTokenHeaderSize), header);
    Out message(n + L + kTokenHeaderSize);
    if (!message) return Fail(map, minor, kSharedNoMemory);
    if (n) std::memcpy(message.data(), input->value, n);
    if (uint32_t e = Digest(k, Data(input), n, message.data() + n)) return Fail(map, minor, e);
    std::memcpy(message.data() + n + L, header, kTokenHeaderSize);
    message.give(n + L + kTokenHeaderSize, output);
  }
  return Ok(map, minor);
}

uint32_t unprotect_message(shared_status_mapper map, uint32_t* minor, session_key* k,
                           const kvgss_buffer_desc_struct* input, kvgss_buffer_desc_struct* output) {
  if (!output) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  Clear(output);
  if (!k || !input || !input->value) return Fail(map, minor, kSharedNoInput);
  const uint32_t L = k->hash_length;
  const uint64_t m = input->length;
  // The header and the digest must both be there before anything is read.
  if (m < kTokenHeaderSize + static_cast<uint64_t>(L)) return Fail(map, minor, kSharedMissingPart);
  const uint8_t* msg = Data(input);
  const uint8_t* header = msg + m - kTokenHeaderSize;
  const bool conf = (token_header_param_raw(header) & kProtectionEncrypted) != 0;
  // The body is opened in the output's own area; only its plaintext part is
  // handed out.
  std::unique_ptr<Out> body;
  uint64_t size = 0;
  if (Sequenced(k)) {
    // The message must be of the form the key was made for: a legacy message is refused under a
    // sequenced key, and the other way round further down.
    if (header[0] != kKindSequenced || header[1] != kTypeWrap) return Fail(map, minor, kSharedBadHeader);
    if (!k->key_digest) return Fail(map, minor, kSharedNoKeyDigest);
    if (conf) {
      if (uint32_t e = Decrypt(k, msg, m - kTokenHeaderSize, header, kTokenHeaderSize, nullptr, 0, &body, &size))
        return Fail(map, minor, e);
      // Guards the subtraction that gives `at`: the plaintext has to hold digest and inner header
      // even for an empty input.
      if (size < kTokenHeaderSize + static_cast<uint64_t>(L)) return Fail(map, minor, kSharedHeaderMismatch);
      // The copy of the header inside the ciphertext must equal the one in the open, which ties
      // the visible fields to the encrypted body.
      if (std::memcmp(body->data() + size - kTokenHeaderSize, header, kTokenHeaderSize) != 0)
        return Fail(map, minor, kSharedHeaderMismatch);
    } else {
      // The check writes the key digest into the text, so it works on a copy, which then becomes
      // the output.
      body = std::make_unique<Out>(m);
      if (!*body) return Fail(map, minor, kSharedNoMemory);
      std::memcpy(body->data(), msg, m);
      size = m;
    }
    // Where the input ends: 53 bytes with a 32-byte digest and a 16-byte header give 5.
    const uint64_t at = size - kTokenHeaderSize - L;
    // The received digest is saved before the key digest takes its place, which restores the bytes
    // the sender hashed.
    std::memcpy(k->digest, body->data() + at, L);
    std::memcpy(body->data() + at, k->key_digest, L);
    if (uint32_t e = VerifyDigest(k, body->data(), size, k->digest)) return Fail(map, minor, e);
    // Hands out the input alone; the key digest and header still behind it are wiped.
    body->give(at, output);
  } else {
    if (header[0] != kKindPlain || header[1] != kTypeLegacyWrap) return Fail(map, minor, kSharedBadHeader);
    if (conf) {
      const uint8_t zero = 0;
      if (uint32_t e = Decrypt(k, msg, m - kTokenHeaderSize, &zero, 1, nullptr, 0, &body, &size))
        return Fail(map, minor, e);
      if (size < L) return Fail(map, minor, kSharedMissingPart);
      const uint64_t at = size - L;
      if (uint32_t e = VerifyDigest(k, body->data(), at, body->data() + at)) return Fail(map, minor, e);
      body->give(at, output);
    } else {
      const uint64_t at = m - kTokenHeaderSize - L;
      if (uint32_t e = VerifyDigest(k, msg, at, msg + at)) return Fail(map, minor, e);
      if (!Give(msg, at, output)) return Fail(map, minor, kSharedNoMemory);
    }
  }
  return Ok(map, minor);
}

// ---- Structured layout ------------------------------------------------------------------

uint32_t protect_message_structured(shared_status_mapper map, uint32_t* minor, session_key* k,
                                    const kvgss_buffer_desc_struct* input, uint8_t* header,
                                    kvgss_buffer_desc_struct* tag, kvgss_buffer_desc_struct* mac,
                                    kvgss_buffer_desc_struct* body) {
  if (!tag || !mac || !body) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  // All three parts are emptied first, so that a failure leaves the caller nothing to free.
  Clear(tag);
  Clear(mac);
  Clear(body);
  if (!k || !input || !header || (input->length && !input->value)) return Fail(map, minor, kSharedNoInput);
  const uint32_t L = k->hash_length;
  const uint64_t n = input->length;
  if (!Fits32(n + L + 48)) return Fail(map, minor, kSharedNoInput);
  const bool conf = (token_header_param_raw(header) & kProtectionEncrypted) != 0;
  const int32_t mode = k->qop.mode;
  std::unique_ptr<Out> out_body;
  uint64_t body_length = 0;
  Bytes out_tag;
  bool with_mac = true;
  if (conf) {
    uint32_t s = 0;
    // The header is encrypted behind the input and also serves as the IV, so its length has to be
    // set first. With 5 bytes of input, CBC with PKCS5 padding and a 32-byte MAC, 21 bytes become
    // 32 and the length is 32 + 32 + 16 = 80. A tag is not counted.
    if (uint32_t e = EncryptSize(k, n + kTokenHeaderSize, &s)) return Fail(map, minor, e);
    const uint32_t M = MacLess(mode) ? 0 : L;
    token_header_set_length(s + M + kTokenHeaderSize, header);
    Scratch p(n + kTokenHeaderSize, true);
    if (n) std::memcpy(p.data(), input->value, n);
    std::memcpy(p.data() + n, header, kTokenHeaderSize);
    const uint64_t room = uint64_t(s) + kCipherSlack;
    out_body = std::make_unique<Out>(room);
    if (!*out_body) return Fail(map, minor, kSharedNoMemory);
    uint32_t c = 0;
    if (uint32_t e = Encrypt(k, p.data(), p.size(), header, kTokenHeaderSize, out_body->data(), room, &c, &out_tag))
      return Fail(map, minor, e);
    body_length = c;
    with_mac = !MacLess(mode);
    // The MAC is taken over the ciphertext, so the receiver can check it before decrypting.
    if (with_mac)
      if (uint32_t e = Mac(k, out_body->data(), body_length, k->digest)) return Fail(map, minor, e);
    if (!IsAead(mode)) out_tag.clear();
  } else {
    token_header_set_length(static_cast<uint32_t>(n + kTokenHeaderSize + L), header);
    // In the clear the MAC covers input and header, though the body handed out is the input alone;
    // the header travels as a field of its own.
    Scratch signed_part(n + kTokenHeaderSize, false);
    if (n) std::memcpy(signed_part.data(), input->value, n);
    std::memcpy(signed_part.data() + n, header, kTokenHeaderSize);
    if (uint32_t e = Mac(k, signed_part.data(), signed_part.size(), k->digest)) return Fail(map, minor, e);
    out_body = std::make_unique<Out>(n);
    if (!*out_body) return Fail(map, minor, kSharedNoMemory);
    if (n) std::memcpy(out_body->data(), input->value, n);
    body_length = n;
  }
  // The tag is copied last, so when memory runs out here the MAC is the only part that can need
  // freeing; the body still belongs to `out_body`.
  if ((with_mac && !Give(k->digest, L, mac)) || (!out_tag.empty() && !Give(out_tag.data(), out_tag.size(), tag))) {
    WipeFree(mac);
    return Fail(map, minor, kSharedNoMemory);
  }
  out_body->give(body_length, body);
  return Ok(map, minor);
}

namespace {

// The header travels as DER integers tagged 0 to 5: four single bytes, the length and the
// sequence. Encoder and decoder both count on this order.
constexpr int kHeaderFields = 6;

int64_t HeaderField(const uint8_t* h, int i) {
  switch (i) {
    case 0: case 1: case 2: case 3: return h[i];
    case 4: return token_header_length(h);
    // A sequence from 2^63 up turns negative here; the decoder casts it back, so the 64 bits
    // survive.
    default: return static_cast<int64_t>(token_header_sequence(h));
  }
}

uint32_t IntSize(int64_t v, uint32_t tag) {
  uint64_t s = 0;
  der_integer_size(v, tag, 0, &s);
  return static_cast<uint32_t>(s);
}

}  // namespace

// Works in two passes: sizes first, so that one allocation fits, then the writing in the same
// order. The outer element has tag 0 and holds the body (tag 0), the header (tag 1) and, when not
// empty, the MAC (tag 2) and the cipher's tag (tag 3). The parts are copied and stay with the
// caller.
uint32_t encode_protected_message(uint32_t* minor, const kvgss_buffer_desc_struct* body, const uint8_t* header,
                                  const kvgss_buffer_desc_struct* mac, const kvgss_buffer_desc_struct* tag,
                                  kvgss_buffer_desc_struct* message) {
  if (!message) return Report(nullptr, minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  Clear(message);
  if (!body || !header) return Report(nullptr, minor, kMinorBadArgument, kGssFailure);
  uint64_t header_content = 0;
  for (int i = 0; i < kHeaderFields; ++i) header_content += IntSize(HeaderField(header, i), i);
  uint32_t hl = 0;
  der_header_length(1, header_content, &hl);
  uint64_t content = 0, s = 0;
  der_octets_size(body, 0, 0, &s);
  content += s + hl + header_content;
  // An empty part is left out entirely rather than written with length 0, and the decoder then
  // leaves it empty.
  const bool has_mac = mac && mac->length, has_tag = tag && tag->length;
  if (has_mac) der_octets_size(mac, 2, 0, &s), content += s;
  if (has_tag) der_octets_size(tag, 3, 0, &s), content += s;
  der_header_length(0, content, &hl);
  const uint64_t total = hl + content;
  kvgss_buffer_desc_struct out{total, std::malloc(total)};
  if (!out.value) return Report(nullptr, minor, kMinorNoMemory, kGssFailure);
  uint64_t pos = 0;
  uint32_t e = Der(der_put_constructed(content, 0, 0, kDerPrivate, &pos, &out));
  if (!e) e = Der(der_put_octets(body, 0, 0, kDerPrivate, &pos, &out));
  if (!e) e = Der(der_put_constructed(header_content, 1, 0, kDerPrivate, &pos, &out));
  for (int i = 0; i < kHeaderFields && !e; ++i) e = Der(der_put_integer(HeaderField(header, i), i, 0, kDerPrivate, &pos, &out));
  if (!e && has_mac) e = Der(der_put_octets(mac, 2, 0, kDerPrivate, &pos, &out));
  if (!e && has_tag) e = Der(der_put_octets(tag, 3, 0, kDerPrivate, &pos, &out));
  // A `pos` off the computed total means that sizes and writing disagree, so the message is thrown
  // away.
  if (e || pos != total) {
    std::free(out.value);
    return Report(nullptr, minor, e ? e : kMinorBadArgument, kGssFailure);
  }
  *message = out;
  return Report(nullptr, minor, kMinorOk, kGssComplete);
}

// Gives the form of protect_message_structured followed by encode_protected_message, but lets the
// cipher write straight into the finished message, which saves copying the body. That needs the
// sizes before encrypting, and so a cipher that keeps to the size it announced.
uint32_t protect_message_encoded(shared_status_mapper map, uint32_t* minor, session_key* k,
                                 const kvgss_buffer_desc_struct* input, uint8_t* header,
                                 kvgss_buffer_desc_struct* output) {
  if (!output) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  Clear(output);
  if (!k || !input || !header || (input->length && !input->value)) return Fail(map, minor, kSharedNoInput);
  const uint32_t L = k->hash_length;
  const uint64_t n = input->length;
  const int32_t mode = k->qop.mode;
  const bool conf = (token_header_param_raw(header) & kProtectionEncrypted) != 0;
  // The parts one by one, then the message around them.
  auto in_parts = [&]() -> uint32_t {
    // The three parts are owned here, and are wiped and freed whether or not the encoding worked.
    kvgss_buffer_desc_struct tag{}, mac{}, body{};
    uint32_t major = protect_message_structured(map, minor, k, input, header, &tag, &mac, &body);
    if (!major) major = encode_protected_message(minor, &body, header, &mac, &tag, output);
    WipeFree(&tag);
    WipeFree(&mac);
    WipeFree(&body);
    return major;
  };
  // A body in the clear is the input itself: it is copied either way.
  if (!conf || !Fits32(n + L + 48)) return in_parts();
  uint32_t s = 0;
  if (uint32_t e = EncryptSize(k, n + kTokenHeaderSize, &s)) return Fail(map, minor, e);
  const uint32_t M = MacLess(mode) ? 0 : L;
  const uint32_t T = IsAead(mode) ? kAeadTagLength : 0;
  // Set before the sizes below, because the DER size of the length field depends on its value.
  token_header_set_length(s + M + kTokenHeaderSize, header);
  // The sizes encode_protected_message gives such parts.
  uint64_t header_content = 0;
  for (int i = 0; i < kHeaderFields; ++i) header_content += IntSize(HeaderField(header, i), i);
  uint32_t hh = 0, hb = 0, hm = 0, ht = 0, ho = 0;
  der_header_length(1, header_content, &hh);
  der_header_length(0, s, &hb);
  der_header_length(2, M, &hm);
  der_header_length(3, T, &ht);
  const uint64_t content = hb + uint64_t(s) + hh + header_content + (M ? hm + M : 0) + (T ? ht + T : 0);
  der_header_length(0, content, &ho);
  const uint64_t total = ho + content;
  // The cipher has its slack past the body.
  Out message(total + kCipherSlack);
  if (!message) return Fail(map, minor, kSharedNoMemory);
  kvgss_buffer_desc_struct out{total + kCipherSlack, message.data()};
  uint64_t pos = 0;
  uint32_t e = Der(der_put_constructed(content, 0, 0, kDerPrivate, &pos, &out));
  // Only the body's tag and length are written; the cipher fills in the content from `body_at` on.
  if (!e) e = Der(der_put_header(s, 0, 0, kDerPrivate, &pos, &out));
  if (e) return Report(nullptr, minor, e, kGssFailure);
  const uint64_t body_at = pos;
  uint32_t c = 0;
  Bytes tag;
  {
    // The plaintext copy lives in this block alone, so it is wiped as soon as the cipher is done.
    Scratch p(n + kTokenHeaderSize, true);
    if (n) std::memcpy(p.data(), input->value, n);
    std::memcpy(p.data() + n, header, kTokenHeaderSize);
    if (uint32_t f = Encrypt(k, p.data(), p.size(), header, kTokenHeaderSize, message.data() + body_at,
                             uint64_t(s) + kCipherSlack, &c, &tag))
      return Fail(map, minor, f);
  }
  if (!IsAead(mode)) tag.clear();
  // A cipher that gave another length than it announced: the parts one by one.
  if (c != s || tag.size() != T) return in_parts();
  // The slack the cipher may have written into lies where header, MAC and tag go, so these are
  // written after the encryption.
  pos = body_at + s;
  e = Der(der_put_constructed(header_content, 1, 0, kDerPrivate, &pos, &out));
  for (int i = 0; i < kHeaderFields && !e; ++i)
    e = Der(der_put_integer(HeaderField(header, i), i, 0, kDerPrivate, &pos, &out));
  if (!e && M) {
    if (uint32_t f = Mac(k, message.data() + body_at, s, k->digest)) return Fail(map, minor, f);
    const kvgss_buffer_desc_struct mac{L, k->digest};
    e = Der(der_put_octets(&mac, 2, 0, kDerPrivate, &pos, &out));
  }
  if (!e && T) {
    const kvgss_buffer_desc_struct t{T, tag.data()};
    e = Der(der_put_octets(&t, 3, 0, kDerPrivate, &pos, &out));
  }
  if (e || pos != total) return Report(nullptr, minor, e ? e : kMinorBadArgument, kGssFailure);
  message.give(total, output);
  return Ok(map, minor);
}

// Body, MAC and tag are set to point into `message`, so they must not be freed and last as long as
// it does. `header` is a copy in the byte form the other calls expect; it may have been written
// even when the call fails later.
uint32_t decode_protected_message(uint32_t* minor, kvgss_buffer_desc_struct* body, uint8_t* header,
                                  kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* tag,
                                  const kvgss_buffer_desc_struct* message) {
  if (!body || !header || !mac || !tag) return Report(nullptr, minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  Clear(body);
  Clear(mac);
  Clear(tag);
  // Takes back the pointers already set, so a failure leaves none of the parts.
  auto bad = [&](uint32_t code) {
    Clear(body);
    Clear(mac);
    Clear(tag);
    return Report(nullptr, minor, code, kGssFailure);
  };
  if (!message || !message->value || message->length < 2) return bad(kDerBadLength);
  const auto* p = Data(message);
  uint64_t pos = 0, len = 0;
  int cls = 0, constructed = 0;
  uint32_t t = 0;
  if (uint32_t e = Der(der_get_header(message, &pos, &len, &cls, &constructed, &t))) return bad(e);
  if (cls != kDerPrivate || !constructed || t != 0) return bad(kDerBadEncoding);
  if (pos + len != message->length) return bad(kDerBadEncoding);  // nothing may trail the message
  // Walk the children in order: body, header, then optional MAC and tag.
  uint64_t cursor = pos, consumed = 0;
  bool have_body = false, have_header = false;
  uint32_t last = 0;
  for (;;) {
    // der_next_element moves `cursor` past the element, so its start is kept to read the prefix
    // again and find where the content begins.
    uint64_t start = cursor;
    int present = 0;
    if (uint32_t e = Der(der_next_element(message, &cursor, len, &t, &consumed, &present))) return bad(e);
    if (!present) break;
    uint64_t ep = start, el = 0;
    der_get_header(message, &ep, &el, &cls, &constructed, &t);
    const bool want_constructed = t == 1;
    if (cls != kDerPrivate || constructed != (want_constructed ? 1 : 0)) return bad(kDerBadEncoding);
    // Body first, then header, then the optional MAC and tag, each once.
    if (t > 3 || (!have_body ? t != 0 : (t <= last || (t >= 2 && !have_header)))) return bad(kDerBadEncoding);
    // Tags have to rise from child to child: 0, 1, 3 passes, while 0, 2 lacks the header and 0, 1,
    // 1 repeats it.
    last = t;
    switch (t) {
      case 0:
        have_body = true;
        body->value = const_cast<uint8_t*>(p + ep);
        body->length = el;
        break;
      case 1: {
        have_header = true;
        // Ends with the header element but starts at the message, so offsets stay the same and an
        // integer cannot reach into the next part.
        kvgss_buffer_desc_struct inner{ep + el, message->value};
        uint64_t ip = ep;
        int64_t v[kHeaderFields];
        for (int i = 0; i < kHeaderFields; ++i) {
          // Too few fields are caught here, surplus bytes by the check after the loop.
          if (ip >= ep + el) return bad(kDerBadEncoding);
          if (uint32_t e = Der(der_get_integer(&inner, static_cast<uint32_t>(i), &ip, &cls, &v[i]))) return bad(e);
          if (cls != kDerPrivate) return bad(kDerBadEncoding);
        }
        if (ip != ep + el) return bad(kDerBadEncoding);
        // The ranges are checked before the casts; 256 would otherwise turn into 0 unnoticed.
        for (int i = 0; i < 4; ++i)
          if (v[i] < 0 || v[i] > 255) return bad(kDerBadEncoding);
        if (v[4] < 0 || v[4] > 0xFFFFFFFFll) return bad(kDerBadEncoding);
        std::memset(header, 0, kTokenHeaderSize);
        for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(v[i]);
        token_header_set_length(static_cast<uint32_t>(v[4]), header);
        // Any 64-bit value is taken, and the cast undoes the sign HeaderField may have given it:
        // -1 becomes eight bytes of 0xFF.
        for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(v[5]) >> (56 - 8 * i));
        break;
      }
      case 2:
        mac->value = const_cast<uint8_t*>(p + ep);
        mac->length = el;
        break;
      case 3:
        tag->value = const_cast<uint8_t*>(p + ep);
        tag->length = el;
        break;
    }
  }
  // An outer element without children ends the loop at once and is refused here, as is a body
  // without a header.
  if (!have_body || !have_header) return bad(kDerBadEncoding);
  return Report(nullptr, minor, kMinorOk, kGssComplete);
}

uint32_t unprotect_message_structured(shared_status_mapper map, uint32_t* minor, session_key* k,
                                      const kvgss_buffer_desc_struct* body, const uint8_t* header,
                                      const kvgss_buffer_desc_struct* tag, const kvgss_buffer_desc_struct* mac,
                                      kvgss_buffer_desc_struct* output) {
  if (!output) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  Clear(output);
  if (!k || !body || !header) return Fail(map, minor, kSharedNoInput);
  if (header[0] != kKindSequenced || header[1] != kTypeWrap) return Fail(map, minor, kSharedBadHeader);
  const uint32_t L = k->hash_length;
  const bool conf = (header[2] & kProtectionEncrypted) != 0;
  const int32_t mode = k->qop.mode;
  const bool has_mac = mac && mac->value && mac->length;
  const uint8_t* b = body->length ? Data(body) : nullptr;
  if (conf) {
    // The MAC is checked before anything is decrypted. Modes that go without one rely on the tag
    // given to the cipher.
    if (!MacLess(mode)) {
      // The exact length matters, because VerifyHash copies hash_length bytes from it.
      if (!has_mac || mac->length != L) return Fail(map, minor, kSharedMissingPart);
      if (uint32_t e = VerifyMac(k, b ? b : header, body->length, Data(mac))) return Fail(map, minor, e);
    }
    const bool has_tag = tag && tag->value && tag->length;
    // Even an empty input encrypts to something, as the header goes with it.
    if (!body->length) return Fail(map, minor, kSharedMissingPart);
    std::unique_ptr<Out> plain;
    uint64_t size = 0;
    if (uint32_t e = Decrypt(k, b, body->length, header, kTokenHeaderSize, has_tag ? Data(tag) : nullptr,
                             has_tag ? static_cast<uint32_t>(tag->length) : 0, &plain, &size))
      return Fail(map, minor, e);
    // The sender encrypted input || header: the header must come back.
    if (size < kTokenHeaderSize || std::memcmp(plain->data() + size - kTokenHeaderSize, header, kTokenHeaderSize) != 0)
      return Fail(map, minor, kSharedHeaderMismatch);
    // Drops the inner header: 21 decrypted bytes with a 16-byte header give 5.
    plain->give(size - kTokenHeaderSize, output);
  } else {
    if (!has_mac || mac->length != L) return Fail(map, minor, kSharedMissingPart);
    // Puts together the bytes the sender signed, since body and header arrive as separate parts.
    Scratch signed_part(body->length + kTokenHeaderSize, false);
    if (body->length) std::memcpy(signed_part.data(), b, body->length);
    std::memcpy(signed_part.data() + body->length, header, kTokenHeaderSize);
    if (uint32_t e = VerifyMac(k, signed_part.data(), signed_part.size(), Data(mac))) return Fail(map, minor, e);
    if (!Give(b, body->length, output)) return Fail(map, minor, kSharedNoMemory);
  }
  return Ok(map, minor);
}

// ---- MIC -----------------------------------------------------------------------------

namespace {

// The MIC value of `message` under `header` into k->digest.
uint32_t MicValue(session_key* k, const kvgss_buffer_desc_struct* message, const uint8_t* header) {
  const uint8_t* m = message->length ? Data(message) : nullptr;
  const uint64_t n = message->length;
  // Without a sequence the digest covers the message alone, neither header nor key digest. For an
  // empty message the header's address stands in as a non-null pointer with length 0.
  if (!Sequenced(k)) return Digest(k, m ? m : header, n, k->digest);
  Bytes data(m, m + n);
  // The sequenced plain form mixes in the key digest in front of the header; the structured form
  // leaves it out, because its MAC is keyed already.
  if (!Structured(k)) {
    if (!k->key_digest) return kSharedNoKeyDigest;
    data.insert(data.end(), k->key_digest, k->key_digest + k->hash_length);
  }
  data.insert(data.end(), header, header + kTokenHeaderSize);
  return Structured(k) ? Mac(k, data.data(), data.size(), k->digest) : Digest(k, data.data(), data.size(), k->digest);
}

}  // namespace

// The token is the value followed by the header. The header's length field counts the value alone,
// so a 32-byte digest gives a length of 32 and, with a 16-byte header, a token of 48.
uint32_t make_mic(shared_status_mapper map, uint32_t* minor, session_key* k, const kvgss_buffer_desc_struct* message,
                  uint8_t* header, kvgss_buffer_desc_struct* token) {
  if (!token) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  Clear(token);
  if (!k || !message || !header || (message->length && !message->value)) return Fail(map, minor, kSharedNoInput);
  // Comes before MicValue, which hashes the header in the sequenced forms.
  token_header_set_length(k->hash_length, header);
  if (uint32_t e = MicValue(k, message, header)) return Fail(map, minor, e);
  Bytes t(k->digest, k->digest + k->hash_length);
  t.insert(t.end(), header, header + kTokenHeaderSize);
  if (!Give(t.data(), t.size(), token)) return Fail(map, minor, kSharedNoMemory);
  return Ok(map, minor);
}

// Recomputes the value over the header that came in the token, so in the sequenced forms a changed
// sequence number or direction shows up as a mismatch. A token that is too short or of the wrong
// kind is reported as defective, a wrong value as a bad MIC.
uint32_t check_mic(shared_status_mapper map, uint32_t* minor, session_key* k, const kvgss_buffer_desc_struct* message,
                   const kvgss_buffer_desc_struct* token) {
  if (!k || !message || !token || !token->value || (message->length && !message->value))
    return Fail(map, minor, kSharedNoInput);
  const uint32_t L = k->hash_length;
  if (token->length < kTokenHeaderSize + static_cast<uint64_t>(L))
    return Report(map, minor, kSharedMissingPart, kGssDefectiveToken);
  const uint8_t* header = Data(token) + token->length - kTokenHeaderSize;
  const bool ok = Sequenced(k) ? (header[0] == kKindSequenced && header[1] == kTypeMic)
                               : (header[0] == kKindPlain && header[1] == kTypeLegacyMic);
  if (!ok) return Report(map, minor, kSharedBadHeader, kGssDefectiveToken);
  uint8_t h[kTokenHeaderSize];
  std::memcpy(h, header, kTokenHeaderSize);
  // Has to be kept apart from `k->digest`, which MicValue overwrites.
  std::memcpy(k->received, Data(token), L);
  uint32_t e = MicValue(k, message, h);
  if (e == kSharedNoKeyDigest) return Fail(map, minor, e);
  if (e) return Fail(map, minor, e);
  // Constant-time comparison; a mismatch reports the hash's own mismatch code.
  uint8_t diff = 0;
  for (uint32_t i = 0; i < L; ++i) diff |= static_cast<uint8_t>(k->digest[i] ^ k->received[i]);
  if (diff) return Report(map, minor, kShaMismatch, kGssBadMic);
  return Ok(map, minor);
}

// Works back from the output size by taking off what protection adds: the trailing header, for
// encryption the growth of the cipher and the inner header, then the digest. For a key without the
// structured flag, 100 bytes in the clear with a 32-byte digest leave 100 - 16 - 32 = 52.
uint32_t protect_size_limit(shared_status_mapper map, uint32_t* minor, session_key* k, int confidentiality,
                            uint32_t output_size, uint32_t* largest_input) {
  if (!largest_input) return Report(map, minor, kSharedNoOutput, kGssCallInaccessibleWrite);
  *largest_input = 0;
  if (!k) return Fail(map, minor, kSharedNoInput);
  // Too small for a header is an answer of 0, not an error.
  if (output_size < kTokenHeaderSize) return Ok(map, minor);
  const uint32_t L = k->hash_length;
  uint32_t a = output_size - kTokenHeaderSize;
  uint32_t result = 0;
  if (confidentiality) {
    if (uint32_t e = DecryptSize(k, a, &a)) return Fail(map, minor, e);
    // The comparisons come first because the subtractions are unsigned and would wrap for a small
    // `a`.
    result = (a >= kTokenHeaderSize && a - kTokenHeaderSize > L) ? a - kTokenHeaderSize - L : 0;
  } else {
    result = a > L ? a - L : 0;
  }
  if (Structured(k)) result += 48;
  *largest_input = result;
  return Ok(map, minor);
}

// ---- User-property records -----------------------------------------------------------

namespace {

// A record is six bytes of head (type, record length and value length, low byte first), the value
// from byte 6 and zeros up to `record_length`, which has to be at least 6 + n.
void PutRecord(Bytes* out, uint16_t type, const uint8_t* value, uint16_t n, uint16_t record_length) {
  size_t at = out->size();
  out->resize(at + record_length, 0);
  // Taken after the resize, which may move the storage.
  uint8_t* r = out->data() + at;
  r[0] = static_cast<uint8_t>(type);
  r[1] = static_cast<uint8_t>(type >> 8);
  r[2] = static_cast<uint8_t>(record_length);
  r[3] = static_cast<uint8_t>(record_length >> 8);
  r[4] = static_cast<uint8_t>(n);
  r[5] = static_cast<uint8_t>(n >> 8);
  if (n) std::memcpy(r + 6, value, n);
}

// Leaves at least one zero after the value and rounds up to a multiple of 4: a value of 5 bytes
// gives 12, one of 6 gives 16.
uint16_t RecordLength(uint32_t n) { return static_cast<uint16_t>((6 + n + 1 + 3) / 4 * 4); }

}  // namespace

// With records given, the flag is changed in them in place and `out` gets the three new records
// without a flag record. With none given, a fresh flag record leads the list.
uint32_t build_mech_user_properties(shared_status_mapper map, uint32_t* minor, kvgss_buffer_desc_struct* existing,
                                    kvgss_buffer_desc_struct* out, uint8_t flag, const char* name,
                                    const char* dotted_oid, const kvgss_OID_desc_struct* oid) {
  if (!out || !name || !dotted_oid || !oid || (oid->length && !oid->elements)) return Fail(map, minor, kSharedNoInput);
  Clear(out);
  const size_t nl = std::strlen(name), dl = std::strlen(dotted_oid);
  // Keeps the record length within its 16-bit field: 0xFF00 bytes give a record of 65288, below
  // 65536.
  if (nl > 0xFF00 || dl > 0xFF00 || oid->length > 0xFF00) return Fail(map, minor, kSharedNoInput);
  Bytes records;
  if (existing && existing->value) {
    // Walk the given records; a record that does not fit ends the walk.
    auto* p = static_cast<uint8_t*>(existing->value);
    uint64_t at = 0;
    while (existing->length - at >= 8) {
      uint16_t type = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
      uint16_t size = static_cast<uint16_t>(p[at + 2] | p[at + 3] << 8);
      // A record under 8 bytes would not reach byte 7, and a size of 0 would keep the loop in
      // place.
      if (size < 8 || size > existing->length - at) break;
      // Byte 7 is the second value byte, matching the {0, flag} pair written for a new record.
      if (type == kUserRecordFlag) p[at + 7] = flag;
      at += size;
    }
  } else {
    const uint8_t value[2] = {0, flag};
    PutRecord(&records, kUserRecordFlag, value, 2, kFlagRecordLength);
  }
  PutRecord(&records, kUserRecordName, reinterpret_cast<const uint8_t*>(name), static_cast<uint16_t>(nl),
            RecordLength(nl));
  PutRecord(&records, kUserRecordDottedOid, reinterpret_cast<const uint8_t*>(dotted_oid), static_cast<uint16_t>(dl),
            RecordLength(dl));
  PutRecord(&records, kUserRecordOid, static_cast<const uint8_t*>(oid->elements), static_cast<uint16_t>(oid->length),
            RecordLength(oid->length));
  if (!Give(records.data(), records.size(), out)) return Fail(map, minor, kSharedNoMemory);
  return Ok(map, minor);
}

}  // namespace kvgss
