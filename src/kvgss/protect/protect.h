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
  uint8_t* header;  // 16 bytes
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
// Records 8 (the flag byte), 15 (name), 16 (dotted OID), 17 (DER OID). With
// `existing`, its type-8 records get the flag byte and `out` holds 15-17 only.
uint32_t build_mech_user_properties(shared_status_mapper map, uint32_t* minor, kvgss_buffer_desc_struct* existing,
                                    kvgss_buffer_desc_struct* out, uint8_t flag, const char* name,
                                    const char* dotted_oid, const kvgss_OID_desc_struct* oid);

// Overwrites with zeros in a way the compiler keeps.
void protect_wipe(void* data, uint64_t length);

}  // namespace kvgss
