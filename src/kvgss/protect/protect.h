// Session keys and the protected-message layouts that KV2, LDAP and JWT share
// once a context holds its keys: the legacy plain layout, the sequenced plain
// layout and the structured (private-class DER) layout, MIC tokens, the wrap
// size limit, the 16-byte token header, and the user-property records that
// name a mechanism.
//
// Every routine reports through the calling mechanism's mapper, which turns
// the small shared status indexes below into the mechanism's own minor codes
// and passes any other value (an algorithm-layer or library minor) unchanged.
// Opening routines never hand out partial plaintext: on failure the output
// stays empty and every decrypted byte is wiped.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// Shared status indexes.
inline constexpr uint32_t kSharedOk = 0;
inline constexpr uint32_t kSharedNoMemory = 1;
inline constexpr uint32_t kSharedMissingPart = 2;
inline constexpr uint32_t kSharedBadHeader = 3;
inline constexpr uint32_t kSharedNoKeyDigest = 4;
inline constexpr uint32_t kSharedHeaderMismatch = 5;
inline constexpr uint32_t kSharedNoOutput = 6;
inline constexpr uint32_t kSharedNoInput = 7;

using shared_status_mapper = uint32_t (*)(uint32_t value);

// Flags word of a context.
inline constexpr uint32_t kCtxSequenced = 1;
inline constexpr uint32_t kCtxFourQops = 4;
inline constexpr uint32_t kCtxStructured = 16;

// Header kinds and types.
inline constexpr uint8_t kKindPlain = 1;
inline constexpr uint8_t kKindSequenced = 3;
inline constexpr uint8_t kTypeInitiatorToken = 1;
inline constexpr uint8_t kTypeAcceptorToken = 2;
inline constexpr uint8_t kTypeLegacyWrap = 3;
inline constexpr uint8_t kTypeLegacyMic = 4;
inline constexpr uint8_t kTypeWrap = 7;
inline constexpr uint8_t kTypeMic = 8;
inline constexpr uint8_t kProtectionEncrypted = 4;
inline constexpr uint8_t kProtectionAcceptor = 0x80;

struct session_key {
  alg_qop_object* object;  // the context's, not the key's
  alg_qop_head qop;
  uint8_t* key_digest;  // K = H(key material); only with kCtxSequenced
  uint8_t* digest;
  uint8_t* received;
  uint8_t* header;  // kTokenHeaderSize bytes
  uint32_t hash_length;
  uint32_t flags;
};

// ---- Token header -----------------------------------------------------------------
// With an odd flags word and type 7 or 8: the sequenced header (protection
// byte, plus 0x80 for direction 1; QOP index; length; sequence number).
// Otherwise the context-token/legacy header (step, direction, the flags word
// big-endian at 8 for types 1 and 2 with step 1, byte 12 = protection byte).
void token_header_build(uint8_t kind, uint8_t type, uint8_t step, uint8_t direction, uint32_t flags,
                        uint8_t protection, uint8_t qop_index, uint32_t length, uint64_t sequence, uint8_t* header);
// kSharedOk (and the header copied when `copy` is given) or kSharedBadHeader.
uint32_t token_header_check(const uint8_t* header, uint8_t* copy);

// ---- Session keys ----------------------------------------------------------------------
uint32_t session_key_create(shared_status_mapper map, uint32_t* minor, alg_qop_object* object, const alg_qop_head* qop,
                            const uint8_t* material, uint32_t material_length, uint32_t flags, session_key** out);
uint32_t session_key_release(shared_status_mapper map, uint32_t* minor, session_key** key);

// ---- Plain layouts -----------------------------------------------------------------
// `header` holds the prepared header (length 0) when protecting; its length
// field is filled in. When opening, `header` is the message's last 16 bytes
// (unprotect_message takes them from `input` itself). Outputs are malloc'ed.
uint32_t protect_message(shared_status_mapper map, uint32_t* minor, session_key* key,
                         const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* output);
uint32_t unprotect_message(shared_status_mapper map, uint32_t* minor, session_key* key,
                           const kvgss_buffer_desc_struct* input, kvgss_buffer_desc_struct* output);

// ---- Structured layout --------------------------------------------------------------
// Body, MAC (empty when none) and tag (empty when none) are malloc'ed.
uint32_t protect_message_structured(shared_status_mapper map, uint32_t* minor, session_key* key,
                                    const kvgss_buffer_desc_struct* input, uint8_t* header,
                                    kvgss_buffer_desc_struct* tag, kvgss_buffer_desc_struct* mac,
                                    kvgss_buffer_desc_struct* body);
uint32_t encode_protected_message(uint32_t* minor, const kvgss_buffer_desc_struct* body, const uint8_t* header,
                                  const kvgss_buffer_desc_struct* mac, const kvgss_buffer_desc_struct* tag,
                                  kvgss_buffer_desc_struct* message);
// protect_message_structured and then encode_protected_message in one
// step: the same message, its body encrypted where it lies in the message.
uint32_t protect_message_encoded(shared_status_mapper map, uint32_t* minor, session_key* key,
                                 const kvgss_buffer_desc_struct* input, uint8_t* header,
                                 kvgss_buffer_desc_struct* message);
// Body, MAC and tag point into `message` (nothing is allocated); the header is
// rebuilt from its six integers.
uint32_t decode_protected_message(uint32_t* minor, kvgss_buffer_desc_struct* body, uint8_t* header,
                                  kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* tag,
                                  const kvgss_buffer_desc_struct* message);
uint32_t unprotect_message_structured(shared_status_mapper map, uint32_t* minor, session_key* key,
                                      const kvgss_buffer_desc_struct* body, const uint8_t* header,
                                      const kvgss_buffer_desc_struct* tag, const kvgss_buffer_desc_struct* mac,
                                      kvgss_buffer_desc_struct* output);

// ---- MIC tokens and size limit -----------------------------------------------------
uint32_t make_mic(shared_status_mapper map, uint32_t* minor, session_key* key, const kvgss_buffer_desc_struct* message,
                  uint8_t* header, kvgss_buffer_desc_struct* token);
// The token's last 16 bytes are its header.
uint32_t check_mic(shared_status_mapper map, uint32_t* minor, session_key* key, const kvgss_buffer_desc_struct* message,
                   const kvgss_buffer_desc_struct* token);
uint32_t protect_size_limit(shared_status_mapper map, uint32_t* minor, session_key* key, int confidentiality,
                            uint32_t output_size, uint32_t* largest_input);

// ---- User-property records ------------------------------------------------------------
// Each record: 16-bit type, record size and value length (little-endian),
// then the value, padded to a multiple of 4.
inline constexpr uint16_t kUserRecordFlag = 8;
inline constexpr uint16_t kUserRecordName = 15;
inline constexpr uint16_t kUserRecordDottedOid = 16;
inline constexpr uint16_t kUserRecordOid = 17;
inline constexpr uint16_t kUserRecordNegotiationLog = 20;  // a negotiating mechanism's log text
// The flag record's size (its value: a zero byte, then the flag byte).
inline constexpr uint16_t kFlagRecordLength = 16;
// The flag, name, dotted OID and DER OID records. With `existing`, its flag
// records get the flag byte and `out` holds the name and OID records only.
uint32_t build_mech_user_properties(shared_status_mapper map, uint32_t* minor, kvgss_buffer_desc_struct* existing,
                                    kvgss_buffer_desc_struct* out, uint8_t flag, const char* name,
                                    const char* dotted_oid, const kvgss_OID_desc_struct* oid);

// Overwrites with zeros in a way the compiler keeps.
void protect_wipe(void* data, uint64_t length);
// Empties a buffer given for output (null is left alone).
inline void protect_empty(kvgss_buffer_desc_struct* b) {
  if (b) *b = {0, nullptr};
}
// What a wrap or unwrap reports until it has made its message: no
// confidentiality and an empty output.
inline void protect_clear(int* conf_state, kvgss_buffer_desc_struct* out) {
  if (conf_state) *conf_state = 0;
  protect_empty(out);
}

// ---- Message headers of a keyed context --------------------------------------------
// The header of an outgoing wrap (`type` kTypeWrap) or MIC (kTypeMic) message:
// with `sequenced` the sequenced header carrying `flags`, the QOP index and
// `sequence`; otherwise the legacy header of the matching legacy type (no
// QOP index, no sequence number).
void message_header_build(bool sequenced, uint8_t type, uint8_t direction, uint32_t flags, bool conf, int qop,
                          uint64_t sequence, uint8_t* header);
// The direction (0 initiator, 1 acceptor) of the side that sent a checked header.
uint8_t message_header_sender(const uint8_t* header);
// The QOP index a checked header names (always 0 for a legacy header).
int message_header_qop(const uint8_t* header);
// The supplementary status of a received message: complete without sequence
// numbers, otherwise the verdict on its number against `expected`.
uint32_t message_sequence_verdict(bool sequenced, uint64_t expected, const uint8_t* header, bool replay_detection,
                                  bool sequence_detection);

// ---- Wrap and unwrap in either layout --------------------------------------------------
// Protects `input` in the structured or the plain layout into one malloc'ed
// message; on failure `output` stays empty. 0 or the failing major status.
uint32_t wrap_message(shared_status_mapper map, uint32_t* minor, session_key* key, bool structured,
                      const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* output);
// The header of a received message, unchecked: decoded from the structured
// layout (body, MAC and tag then point into `input`), or the plain layout's
// last 16 bytes. A plain message shorter than that fails with `short_minor`.
// 0 or kGssFailure.
uint32_t read_message_header(uint32_t* minor, uint32_t short_minor, bool structured,
                             const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* body,
                             kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* tag);
// Opens a message read by read_message_header. 0 or the failing major status.
uint32_t unwrap_message(shared_status_mapper map, uint32_t* minor, session_key* key, bool structured,
                        const kvgss_buffer_desc_struct* input, const kvgss_buffer_desc_struct* body,
                        const uint8_t* header, const kvgss_buffer_desc_struct* tag,
                        const kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* output);

// ---- Message slots of a keyed context ---------------------------------------------------
// The steps of a keyed mechanism's wrap, unwrap, MIC and size-limit slots
// that follow its own checks; `ok` is its success minor. Failures pass on
// the minor of the step that failed.
//
// Protects `input` under the prepared `header`, counts the message sent and
// says whether confidentiality was applied.
uint32_t keyed_wrap(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key, bool structured,
                    uint8_t* header, const kvgss_buffer_desc_struct* input, uint64_t* send_sequence, int* conf_state,
                    kvgss_buffer_desc_struct* output);
// A received message's parts as read_message_header found them.
struct keyed_message {
  uint8_t header[16];
  kvgss_buffer_desc_struct body, mac, tag;
};
uint32_t read_keyed_message(uint32_t* minor, uint32_t short_minor, bool structured,
                            const kvgss_buffer_desc_struct* input, keyed_message* message);
// Opens a message whose header the mechanism accepted, counts it received
// and returns `verdict`, the mechanism's supplementary status for it.
uint32_t keyed_unwrap(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key, bool structured,
                      const kvgss_buffer_desc_struct* input, const keyed_message& message, uint32_t verdict,
                      uint64_t* receive_sequence, int* conf_state, kvgss_buffer_desc_struct* output);
// A MIC token under the prepared `header`, counted as sent.
uint32_t keyed_get_mic(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key,
                       const kvgss_buffer_desc_struct* message, uint8_t* header, uint64_t* send_sequence,
                       kvgss_buffer_desc_struct* token);
// Checks a MIC token whose header the mechanism accepted, counted as
// received; `verdict` as for keyed_unwrap.
uint32_t keyed_verify_mic(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key,
                          const kvgss_buffer_desc_struct* message, const kvgss_buffer_desc_struct* token,
                          uint32_t verdict, uint64_t* receive_sequence);
uint32_t keyed_size_limit(shared_status_mapper map, uint32_t ok, uint32_t* minor, session_key* key, int conf,
                          uint32_t size, uint32_t* largest);

// ---- Keys of a keyed context -------------------------------------------------------------
// The protection objects and session keys cut from the agreed secret: with
// `four`, one key after another for the four QOPs, each with its MAC key;
// otherwise one key of the legacy QOP over the whole secret. On failure no
// key is left and the result is `failure` with the failing step's minor
// (`too_short` when the secret cannot hold a key).
uint32_t build_session_keys(shared_status_mapper map, uint32_t* minor, uint32_t failure, uint32_t too_short, bool four,
                            const alg_qop* qops, const alg_qop_head& legacy, const uint8_t* secret, size_t length,
                            uint32_t key_flags, alg_qop_object** objects, session_key** keys);
void release_session_keys(alg_qop_object** objects, session_key** keys);
// The keys of a keyed context (its QOPs, legacy QOP, protection objects and
// keys) cut from the agreed secret as above, with `form` as the keys'
// flags; a sequenced context then numbers its messages from 1 both ways.
template <class Context>
uint32_t build_context_keys(shared_status_mapper map, uint32_t* minor, uint32_t failure, uint32_t too_short,
                            Context* c, uint32_t form, bool four, bool sequenced, const std::vector<uint8_t>& secret) {
  if (uint32_t major = build_session_keys(map, minor, failure, too_short, four, c->qops, c->legacy_qop, secret.data(),
                                          secret.size(), form, c->objects, c->keys))
    return major;
  if (sequenced) c->send_sequence = c->receive_sequence = 1;
  return kGssComplete;
}

// A context step retried after a failure starts from nothing: no
// key-agreement object, keys or QOP list.
template <class Context>
void forget_key_agreement(Context* c) {
  if (c->dh) alg_dh_free(c->dh, nullptr);
  c->dh = nullptr;
  release_session_keys(c->objects, c->keys);
  std::free(c->qops);
  c->qops = nullptr;
  c->qop_count = 0;
}

// The prime lengths the key agreement takes: 512, 640, 1024 and 2048 bits.
bool supported_prime_length(uint64_t bytes);

// A malloc'ed copy of `bytes` as a token (a one-byte area when empty).
bool give_token(const std::vector<uint8_t>& bytes, kvgss_buffer_desc_struct* out);

// ---- Export and release of a keyed context -------------------------------------------
// The exported form of a context that agreed its keys by Diffie-Hellman:
// 2, 0, the secret's length (16 bits, little-endian), the agreed secret.
// 0, or kGssFailure with `no_memory` or the algorithm layer's minor.
uint32_t export_agreed_secret(uint32_t* minor, uint32_t no_memory, alg_dh_object* dh, uint32_t prime_length,
                              kvgss_buffer_desc_struct* token);

// Releases what a keyed context owns besides its own record: both names, the
// key-agreement object, the four session keys and QOP objects, the QOP list
// and the user-property records. The minor of the last release of a name,
// the key-agreement object or a QOP object that failed; 0 when none did.
uint32_t release_context_parts(shared_status_mapper map, gssp_name** source, gssp_name** target, alg_dh_object* dh,
                               alg_qop_object** objects, session_key** keys, alg_qop* qops,
                               kvgss_buffer_desc_struct* user_properties);

// release_context_parts on a mechanism's context record, then the record
// itself, wiped first (it held key material).
template <class Context>
uint32_t release_keyed_context(shared_status_mapper map, Context* c) {
  const uint32_t failed = release_context_parts(map, &c->source_name, &c->target_name, c->dh, c->objects, c->keys,
                                                c->qops, &c->user_properties);
  protect_wipe(c, sizeof *c);
  std::free(c);
  return failed;
}

// Exports a ready keyed context (export_agreed_secret into *token, not
// null) and then deletes it with the mechanism's `erase`.
template <class Context>
uint32_t export_keyed_context(uint32_t* minor, uint32_t ok, uint32_t no_memory, void** ctx,
                              kvgss_buffer_desc_struct* token,
                              uint32_t (*erase)(uint32_t*, void**, kvgss_buffer_desc_struct*)) {
  auto* c = static_cast<Context*>(*ctx);
  *token = {0, nullptr};
  if (uint32_t major = export_agreed_secret(minor, no_memory, c->dh, c->prime_length, token)) return major;
  erase(nullptr, ctx, nullptr);
  if (minor) *minor = ok;
  return kGssComplete;
}

// Deletes a keyed context whose slot holds one, and empties the slot and
// the output token when given: 0, or the minor of a release that failed.
template <class Context>
uint32_t delete_keyed_context(shared_status_mapper map, void** ctx, kvgss_buffer_desc_struct* out) {
  const uint32_t failed = release_keyed_context(map, static_cast<Context*>(*ctx));
  *ctx = nullptr;
  if (out) *out = {0, nullptr};
  return failed;
}

// The first step of a KV2 or JWT initiator's new context: no token may
// come in and there must be an output (each refusal deletes the context);
// `first` then writes the opening token into the emptied output, and any
// result but continue-needed deletes the context as well.
template <class First>
uint32_t keyed_first_step(uint32_t* minor, void** ctx, const kvgss_buffer_desc_struct* input,
                          kvgss_buffer_desc_struct* output, uint32_t unexpected_token, uint32_t no_output,
                          uint32_t (*erase)(uint32_t*, void**, kvgss_buffer_desc_struct*), First first) {
  uint32_t major;
  if (input && input->length) {
    if (minor) *minor = unexpected_token;
    major = kGssDefectiveToken;
  } else if (!output) {
    if (minor) *minor = no_output;
    major = kGssFailure;
  } else {
    *output = {0, nullptr};
    major = first();
  }
  if (major != kGssContinueNeeded) erase(nullptr, ctx, nullptr);
  return major;
}

// The delete slot of a keyed mechanism that refuses a missing slot
// (`no_slot` minor and major) and an empty one (`no_context`), and fails
// with the minor of a release that failed.
template <class Context>
uint32_t delete_keyed_context_slot(shared_status_mapper map, uint32_t ok, uint32_t* minor, void** ctx,
                                   kvgss_buffer_desc_struct* out, const uint32_t (&no_slot)[2],
                                   const uint32_t (&no_context)[2]) {
  uint32_t code = ok;
  uint32_t major = kGssComplete;
  if (!ctx) {
    code = no_slot[0];
    major = no_slot[1];
  } else if (!*ctx) {
    code = no_context[0];
    major = no_context[1];
  } else if (uint32_t failed = delete_keyed_context<Context>(map, ctx, out)) {
    code = failed;
    major = kGssFailure;
  }
  if (minor) *minor = code;
  return major;
}

}  // namespace kvgss
