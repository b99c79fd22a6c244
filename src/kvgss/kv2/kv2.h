// KV2: the default logon mechanism. It agrees on session keys with the
// gateway by an ephemeral Diffie-Hellman exchange, negotiates the four QOPs
// that protect later messages, optionally confirms that both sides hold the
// same secret, and then wraps and unwraps messages through the shared
// protected-message routines. One table serves both roles: the driver runs
// the initiator, the test gateway the acceptor.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

// ---- KV2 minor statuses --------------------------------------------------------
inline constexpr uint32_t kKv2Ok = 0x23000190;
inline constexpr uint32_t kKv2ContinueNeeded = 0x230001A4;
inline constexpr uint32_t kKv2NotKv2Status = 0xA300019A;
inline constexpr uint32_t kKv2NotKv2Oid = 0xA300019B;
inline constexpr uint32_t kKv2BadHeader = 0xE3000199;
inline constexpr uint32_t kKv2NullBuffer = 0xE300019C;
inline constexpr uint32_t kKv2UnexpectedToken = 0xE300019D;
inline constexpr uint32_t kKv2NoMemory = 0xE300019E;
inline constexpr uint32_t kKv2SecretMismatch = 0xE300019F;
inline constexpr uint32_t kKv2InternalFailure = 0xE30001A0;
inline constexpr uint32_t kKv2NoOutput = 0xE30001A1;
inline constexpr uint32_t kKv2BadContext = 0xE30001A2;
inline constexpr uint32_t kKv2NoCredential = 0xE30001A5;
inline constexpr uint32_t kKv2MicError = 0xE30001A9;
inline constexpr uint32_t kKv2DhGenerate = 0xE30001AB;
inline constexpr uint32_t kKv2DhSet = 0xE30001AC;
inline constexpr uint32_t kKv2NotReady = 0xE30001AD;
inline constexpr uint32_t kKv2BadInput = 0xE30001AE;
inline constexpr uint32_t kKv2BadQopCount = 0xE30001AF;
inline constexpr uint32_t kKv2NoLegacyQop = 0xE30001B0;

// The KV2 object identifier 1.3.6.1.4.1.1637.1.1012.1.1.9.
const kvgss_OID_desc_struct* kv2_oid();

// The initialiser the library's built-in table names "KV2_init".
const kvgss_mech_function_table* KV2_init();
// Puts KV2_init into the library's built-in table; call once before the
// library is configured.
bool kv2_register_builtin();

// Shared-routine status index -> KV2 minor (other values unchanged).
uint32_t KV2_map_shared_status(uint32_t value);
// The text of a KV2 minor status; "?" for any other value.
const char* KV2_status_text(uint32_t minor);

// Process-wide settings read by the configure slot (tests may set them).
struct kv2_settings {
  int32_t ignores_qop;
  int32_t replay_detection;
  int32_t sequence_detection;
};
kv2_settings* kv2_settings_for_testing();

}  // namespace kvgss
