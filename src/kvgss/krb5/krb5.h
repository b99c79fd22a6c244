// Kerberos and Negotiate: one function table ("SSPI_init") serving the
// mechanisms "KRB5" and "SPNEGO" through the security-provider interface
// of src/kvgss/sspi (packages "Kerberos" and "Negotiate"). Initiator only.
//
// Every context token and protected message carries a 16-byte header of
// this mechanism's own in front of the provider's bytes. The server's first
// reply header says whether it takes logon data ("user=" / "profile=" from
// the logon name), which then travels protected in the last token, and in
// which form (explicit lengths or one stream) it reads protected messages.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

inline constexpr uint32_t kSspiOk = 0x23000258;
inline constexpr uint32_t kSspiInvalidHandle = 0xE3000259;
inline constexpr uint32_t kSspiBadToken = 0xE300025A;
inline constexpr uint32_t kSspiThirdPartyCred = 0xE300025B;
inline constexpr uint32_t kSspiNullOutput = 0xE300025C;
inline constexpr uint32_t kSspiBadTarget = 0xE300025D;
inline constexpr uint32_t kSspiOwnCred = 0xE300025E;
inline constexpr uint32_t kSspiBadParameter = 0xE300025F;
inline constexpr uint32_t kSspiBadStatusType = 0xE3000263;
inline constexpr uint32_t kSspiNoMemory = 0xE3000264;
inline constexpr uint32_t kSspiInquireCred = 0xE3000266;
inline constexpr uint32_t kSspiInquireContext = 0xE3000267;
inline constexpr uint32_t kSspiDeleteContext = 0xE3000268;
inline constexpr uint32_t kSspiContextTime = 0xE3000269;
inline constexpr uint32_t kSspiWrapSizeLimit = 0xE300026A;
inline constexpr uint32_t kSspiWrap = 0xE300026B;
inline constexpr uint32_t kSspiUnwrap = 0xE300026C;
inline constexpr uint32_t kSspiGetMic = 0xE300026D;
inline constexpr uint32_t kSspiVerifyMic = 0xE300026E;
inline constexpr uint32_t kSspiProperties = 0xE300026F;
inline constexpr uint32_t kSspiExpired = 0xE3000270;
inline constexpr uint32_t kSspiEncryptLogData = 0xE3000278;
inline constexpr uint32_t kSspiNoLogDataCapability = 0xE300027A;
inline constexpr uint32_t kSspiUnknownProperty = 0xE3000284;
inline constexpr uint32_t kSspiNoOutputAccess = 0xE300028D;
inline constexpr uint32_t kSspiNoInputAccess = 0xE300028E;
inline constexpr uint32_t kSspiNotOurStatus = 0xA300028F;
inline constexpr uint32_t kSspiNoSystemFqdn = 0xE3000290;

// Header bytes.
inline constexpr uint8_t kSspiHeaderVersion = 2;
inline constexpr uint8_t kSspiContextToken = 1, kSspiWrapped = 3, kSspiMic = 4;
inline constexpr uint8_t kSspiFirstStep = 1, kSspiLaterStep = 2, kSspiLogonDataStep = 5, kSspiMessageStep = 255;
inline constexpr uint8_t kSspiFlagStream = 0x01, kSspiFlagConfidential = 0x04, kSspiFlagDelegate = 0x08,
                         kSspiFlagChunked = 0x20;
inline constexpr uint32_t kSspiCanSendLogonData = 0x02;

const kvgss_mech_function_table* SSPI_init();
// Puts SSPI_init into the library's built-in table; call before configuring.
bool sspi_register_builtin();

uint32_t SSPI_map_shared_status(uint32_t index);
// The major status for a provider status code.
uint32_t SSPI_major_status(uint32_t status);
const char* SSPI_status_text(uint32_t minor);

}  // namespace kvgss
