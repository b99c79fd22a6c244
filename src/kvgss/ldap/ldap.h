// LDAP: a directory user name and password, checked by the database server
// against its directory. The client never talks to the directory: it agrees
// a Diffie-Hellman key with the server, sends the whole logon name (user,
// password and logon data) under that key, and keeps the user-property
// records of the server's last token. Afterwards messages are protected
// like KV2's, with one legacy key or four negotiated ones. Initiator only.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

inline constexpr uint32_t kLdapOk = 0x230001F4;
inline constexpr uint32_t kLdapNoMemory = 0xE30001F5;
inline constexpr uint32_t kLdapNullBuffer = 0xE30001F6;
inline constexpr uint32_t kLdapNotSupported = 0xE30001FE;
inline constexpr uint32_t kLdapBadHeader = 0xE3000201;
inline constexpr uint32_t kLdapNoName = 0xE3000205;
inline constexpr uint32_t kLdapNoCredential = 0xE3000206;
inline constexpr uint32_t kLdapDefectiveCredential = 0xE3000207;
inline constexpr uint32_t kLdapNoToken = 0xE3000208;
inline constexpr uint32_t kLdapBadState = 0xE3000209;
inline constexpr uint32_t kLdapNullContext = 0xE300021E;
inline constexpr uint32_t kLdapNotReady = 0xE3000225;
inline constexpr uint32_t kLdapUnexpectedToken = 0xE3000226;
inline constexpr uint32_t kLdapBadInput = 0xE3000227;
inline constexpr uint32_t kLdapNoAccess = 0xE3000228;
inline constexpr uint32_t kLdapNotLdapStatus = 0xA3000229;
inline constexpr uint32_t kLdapBadQopCount = 0xE300022B;

// Features the initiator offers in its first token.
inline constexpr uint32_t kLdapSequenced = 0x01;
inline constexpr uint32_t kLdapFourQops = 0x04;
inline constexpr uint32_t kLdapLogonWithKey = 0x08;
inline constexpr uint32_t kLdapStructured = 0x10;
inline constexpr uint32_t kLdapOffered = 0x1D;

// The LDAP OID as configured ("ldap"); empty before the first configure.
const kvgss_OID_desc_struct* ldap_oid();

const kvgss_mech_function_table* ldapv3_init();
// Puts ldapv3_init into the library's built-in table; call before configuring.
bool ldap_register_builtin();

uint32_t LDAP_map_shared_status(uint32_t value);
const char* LDAP_status_text(uint32_t minor);

}  // namespace kvgss
