// The steps every keyed mechanism takes the same way around the shared
// layouts: building and reading message headers, choosing the layout a
// context agreed on, the message slots' steps after their checks, cutting
// the session keys from the agreed secret, exporting the agreed secret and
// releasing a context.
// What the mechanisms check before and after these steps (and the minors
// they report) stays theirs.
#include <cstdlib>
#include <cstring>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss {

// The sequenced form keeps type, qop and sequence; the plain form swaps in the legacy type, sets
// step 2 and drops flags, qop and sequence. The length goes in as 0 because the protecting calls
// write it once they know the sizes.
void message_header_build(bool sequenced, uint8_t type, uint8_t direction, uint32_t flags, bool conf, int qop,
                          uint64_t sequence, uint8_t* header) {
  const uint8_t protection = conf ? kProtectionEncrypted : 0;
  if (sequenced)
    token_header_build(kKindSequenced, type, 0, direction, flags, protection, static_cast<uint8_t>(qop), 0, sequence,
                       header);
  else
    token_header_build(kKindPlain, type == kTypeMic ? kTypeLegacyMic : kTypeLegacyWrap, 2, direction, 0, protection, 0,
                       0, 0, header);
}

// Wrap and MIC headers carry the sender as a bit of byte 2, the legacy ones as the whole of byte
// 3, so the type has to be looked at first. The result is 1 for the acceptor.
uint8_t message_header_sender(const uint8_t* h) {
  if (h[1] == kTypeWrap || h[1] == kTypeMic) return (h[2] & kProtectionAcceptor) ? 1 : 0;
  return h[3];
}

int message_header_qop(const uint8_t* h) {
  if (h[1] == kTypeWrap || h[1] == kTypeMic) return h[3];
  return static_cast<int>(token_header_word(h));  // legacy: always 0 after the header check
}

// A plain header carries no sequence number, so there is nothing to compare. Nothing is advanced
// here either: keyed_unwrap and keyed_verify_mic take such a verdict, return it once their own
// check has passed, and move the counter.
uint32_t message_sequence_verdict(bool sequenced, uint64_t expected, const uint8_t* h, bool replay_detection,
                                  bool sequence_detection) {
  if (!sequenced) return kGssComplete;
  return token_sequence_status(expected, token_header_sequence(h), replay_detection, sequence_detection);
}

uint32_t wrap_message(shared_status_mapper map, uint32_t* minor, session_key* key, bool structured,
                      const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* output) {
  uint32_t major;
  if (structured) {
    major = protect_message_encoded(map, minor, key, input, header, output);
  } else {
    major = protect_message(map, minor, key, input, header, output);
  }
  if (major) gssp_release_buffer(nullptr, output);
  return major;
}

// The structured layout is decoded into parts that point into `input`, with the decoder's own
// minor on failure. In the plain layout the header is the last kTokenHeaderSize bytes and `body`,
// `mac` and `tag` are left untouched.
uint32_t read_message_header(uint32_t* minor, uint32_t short_minor, bool structured,
                             const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* body,
                             kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* tag) {
  if (structured) return decode_protected_message(minor, body, header, mac, tag, input) ? kGssFailure : 0;
  // Without this check the subtraction below would step in front of the buffer, as with an input
  // of 10 bytes.
  if (input->length < kTokenHeaderSize) {
    if (minor) *minor = short_minor;
    return kGssFailure;
  }
  std::memcpy(header, static_cast<const uint8_t*>(input->value) + input->length - kTokenHeaderSize, kTokenHeaderSize);
  return 0;
}

uint32_t unwrap_message(shared_status_mapper map, uint32_t* minor, session_key* key, bool structured,
                        const kvgss_buffer_desc_struct* input, const kvgss_buffer_desc_struct* body,
                        const uint8_t* header, const kvgss_buffer_desc_struct* tag,
                        const kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* output) {
  // The plain call finds the header at the end of `input` itself, so it gets the whole message and
  // the parts go unused.
  if (structured) return unprotect_message_structured(map, minor, key, body, header, tag, mac, output);
  return unprotect_message(map, minor, key, input, output);
}

namespace {
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}
bool Confidential(const uint8_t* header) { return (token_header_param_raw(header) & kProtectionEncrypted) != 0; }
}  // namespace

// `header` must arrive built, since its protection flag decides whether the body is encrypted; the
// call fills in its length. A failed wrap uses up no number: a send counter of 7 stays 7, and
// becomes 8 on success.
uint32_t keyed_wrap(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key, bool structured,
                    uint8_t* header, const kvgss_buffer_desc_struct* input, uint64_t* send_sequence, int* conf_state,
                    kvgss_buffer_desc_struct* output) {
  uint32_t m = 0;
  if (wrap_message(map, &m, key, structured, input, header, output)) return St(minor, m, kGssFailure);
  ++*send_sequence;
  if (conf_state) *conf_state = Confidential(header) ? 1 : 0;
  return St(minor, ok, kGssComplete);
}

// Resetting first leaves body, MAC and tag empty for the plain layout, where read_message_header
// fills just the header.
uint32_t read_keyed_message(uint32_t* minor, uint32_t short_minor, bool structured,
                            const kvgss_buffer_desc_struct* input, keyed_message* message) {
  *message = {};
  return read_message_header(minor, short_minor, structured, input, message->header, &message->body, &message->mac,
                             &message->tag);
}

// A failure to open the message wins over `verdict`, which is returned only after success. The
// counter goes up by one whatever the verdict says, so an out-of-order message that opens still
// yields its output and counts.
uint32_t keyed_unwrap(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key, bool structured,
                      const kvgss_buffer_desc_struct* input, const keyed_message& message, uint32_t verdict,
                      uint64_t* receive_sequence, int* conf_state, kvgss_buffer_desc_struct* output) {
  uint32_t m = 0;
  if (unwrap_message(map, &m, key, structured, input, &message.body, message.header, &message.tag, &message.mac,
                     output))
    return St(minor, m, kGssFailure);
  ++*receive_sequence;
  if (conf_state) *conf_state = Confidential(message.header) ? 1 : 0;
  return St(minor, ok, verdict);
}

uint32_t keyed_get_mic(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key,
                       const kvgss_buffer_desc_struct* message, uint8_t* header, uint64_t* send_sequence,
                       kvgss_buffer_desc_struct* token) {
  uint32_t m = 0;
  if (make_mic(map, &m, key, message, header, token)) return St(minor, m, kGssFailure);
  ++*send_sequence;
  return St(minor, ok, kGssComplete);
}

uint32_t keyed_verify_mic(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key,
                          const kvgss_buffer_desc_struct* message, const kvgss_buffer_desc_struct* token,
                          uint32_t verdict, uint64_t* receive_sequence) {
  uint32_t m = 0;
  // The major of check_mic is passed on rather than flattened to kGssFailure, so the caller can
  // tell a defective token from a wrong MIC.
  if (uint32_t major = check_mic(map, &m, key, message, token)) return St(minor, m, major);
  ++*receive_sequence;
  return St(minor, ok, verdict);
}

uint32_t keyed_size_limit(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key, int conf,
                          uint32_t size, uint32_t* largest) {
  uint32_t m = 0;
  if (protect_size_limit(map, &m, key, conf, size, largest)) return St(minor, m, kGssFailure);
  return St(minor, ok, kGssComplete);
}

// With `four`, consecutive pieces of the secret serve as cipher and MAC keys: lengths of 128, 192,
// 256 and 128 bits start at bytes 0, 16, 40 and 72 and need 88 bytes. Otherwise one cipher key
// comes from the front of the secret. `objects` and `keys` need four entries set to null
// beforehand in both cases, because a failure releases all four.
uint32_t build_session_keys(shared_status_mapper map, uint32_t* minor, uint32_t failure, uint32_t too_short, bool four,
                            const alg_qop* qops, const alg_qop_head& legacy, const uint8_t* secret, size_t length,
                            uint32_t key_flags, alg_qop_object** objects, session_key** keys) {
  uint32_t offset = 0;
  for (int i = 0; i < (four ? 4 : 1); ++i) {
    const alg_qop_head& q = four ? qops[i].head : legacy;
    // Bits to bytes, so 128 gives 16; a zero or negative length gives 0 and fails the check below
    // with `too_short`.
    const uint32_t kl = q.key_length > 0 ? static_cast<uint32_t>(q.key_length) / 8 : 0;
    uint32_t m = too_short;
    bool ok = kl && offset + kl <= length;
    const uint8_t* material = four ? secret + offset : secret;
    if (ok) {
      objects[i] = alg_qop_create(&q, &m);
      ok = objects[i] && alg_set_cipher_key(objects[i], &q, material, kl, &m);
      if (ok && four) ok = alg_set_mac_key(objects[i], &q, material, kl, &m);
    }
    // The single legacy key hands over the whole secret as its material, not just the bytes its
    // cipher uses.
    if (ok)
      ok = !session_key_create(map, &m, objects[i], &q, material, four ? kl : static_cast<uint32_t>(length), key_flags,
                               &keys[i]);
    if (!ok) {
      release_session_keys(objects, keys);
      return St(minor, m, failure);
    }
    offset += kl;
  }
  return kGssComplete;
}

// A session key points to its object without owning it, so the key goes first. Null entries are
// skipped and both arrays end up null, which makes a second call harmless.
void release_session_keys(alg_qop_object** objects, session_key** keys) {
  for (int i = 0; i < 4; ++i) {
    session_key_release(nullptr, nullptr, &keys[i]);
    if (objects[i]) alg_qop_free(objects[i], nullptr);
    objects[i] = nullptr;
  }
}

bool supported_prime_length(uint64_t n) { return n == 64 || n == 80 || n == 128 || n == 256; }

bool give_token(const std::vector<uint8_t>& bytes, kvgss_buffer_desc_struct* out) {
  // At least one byte is requested, because malloc(0) may return null and an empty token would
  // then look like a lack of memory.
  void* p = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!p) return false;
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  out->value = p;
  out->length = bytes.size();
  return true;
}

// The token is a four-byte head followed by the secret. The head holds 2, a zero left by calloc,
// and the length with its low byte first: 128 gives 2, 0, 128, 0 and 256 gives 2, 0, 0, 1.
uint32_t export_agreed_secret(uint32_t* minor, uint32_t no_memory, alg_dh_object* dh, uint32_t prime_length,
                              kvgss_buffer_desc_struct* token) {
  uint32_t len = prime_length, m = 0;
  auto* t = static_cast<uint8_t*>(std::calloc(1, 4 + len));
  if (!t) {
    if (minor) *minor = no_memory;
    return kGssFailure;
  }
  if (!alg_dh_get(dh, kDhWhichSecret, t + 4, &len, &m)) {
    std::free(t);
    if (minor) *minor = m;
    return kGssFailure;
  }
  t[0] = 2;
  t[2] = static_cast<uint8_t>(len);
  t[3] = static_cast<uint8_t>(len >> 8);
  token->value = t;
  token->length = 4 + len;
  return 0;
}

// Goes on after a failing step so that the rest is still released, and returns the minor of the
// last failure or 0. The `dh`, `objects` and `qops` pointers are not reset here, so the caller
// must not use them afterwards.
uint32_t release_context_parts(shared_status_mapper map, gssp_name** source, gssp_name** target, alg_dh_object* dh,
                               alg_qop_object** objects, session_key** keys, alg_qop* qops,
                               kvgss_buffer_desc_struct* user_properties) {
  uint32_t m = 0, failed = 0;
  if (gssp_release_name(&m, source)) failed = m;
  if (gssp_release_name(&m, target)) failed = m;
  if (dh && !alg_dh_free(dh, &m)) failed = m;
  for (int i = 0; i < 4; ++i) {
    session_key_release(map, nullptr, &keys[i]);
    if (objects[i] && !alg_qop_free(objects[i], &m)) failed = m;
  }
  std::free(qops);
  gssp_wipe_release_buffer(nullptr, user_properties);
  return failed;
}

}  // namespace kvgss
