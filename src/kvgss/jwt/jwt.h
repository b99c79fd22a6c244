// JWT: the user logs on with a JSON Web Token placed in the logon data as
// "token=...". The initiator agrees a Diffie-Hellman key with the server in
// one round trip of private-class DER tokens, sends the token encrypted under
// that key in its last token and is then complete; the server validates the
// token. Messages are protected with four session keys in the structured
// layout. The token is never parsed here. Initiator only.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

inline constexpr uint32_t kJwtOk = 0x2300044C;
inline constexpr uint32_t kJwtNotImplemented = 0xE300044D;
inline constexpr uint32_t kJwtBadArgument = 0xE300044E;
inline constexpr uint32_t kJwtNoMemory = 0xE3000451;
inline constexpr uint32_t kJwtEmptyHeader = 0xE3000453;
inline constexpr uint32_t kJwtEmptyServerInfo = 0xE3000454;
inline constexpr uint32_t kJwtEmptyKeyExchange = 0xE3000455;
inline constexpr uint32_t kJwtEmptyDh = 0xE3000456;
inline constexpr uint32_t kJwtNoAccess = 0xE3000458;
inline constexpr uint32_t kJwtBadContext = 0xE3000459;
inline constexpr uint32_t kJwtNotReady = 0xE300045A;
inline constexpr uint32_t kJwtNullInput = 0xE300045B;
inline constexpr uint32_t kJwtUnexpectedToken = 0xE300045C;
inline constexpr uint32_t kJwtBadHeader = 0xE300045D;
inline constexpr uint32_t kJwtNoCredential = 0xE300045E;
inline constexpr uint32_t kJwtNoToken = 0xE300045F;
inline constexpr uint32_t kJwtNotJwtOid = 0xA3000460;
inline constexpr uint32_t kJwtNotJwtStatus = 0xA3000461;
inline constexpr uint32_t kJwtNullBuffer = 0xE3000462;
inline constexpr uint32_t kJwtContinueNeeded = 0x23000463;
inline constexpr uint32_t kJwtBadQopCount = 0xE3000464;
inline constexpr uint32_t kJwtInternal = 0xE3000465;
inline constexpr uint32_t kJwtBadKeyExchange = 0xE3000467;
inline constexpr uint32_t kJwtTokenTwice = 0xE300046F;
inline constexpr uint32_t kJwtUnknownProperty = 0xE3000470;

// The features the initiator offers (0x15) and uses whatever the answer.
inline constexpr uint32_t kJwtOffered = 0x15;

// The JWT OID as configured ("JWT"); empty before the first configure.
const kvgss_OID_desc_struct* jwt_oid();

const kvgss_mech_function_table* JWT_init();
// Puts JWT_init into the library's built-in table; call before configuring.
bool jwt_register_builtin();

uint32_t JWT_map_shared_status(uint32_t value);
const char* JWT_status_text(uint32_t minor);

// The feature word travels as an INTEGER with its four bytes reversed.
int32_t jwt_reverse_word(uint32_t word);

}  // namespace kvgss
