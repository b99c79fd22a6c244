// KVNEGO: the negotiating mechanism. It has no authentication of its own:
// it runs the configured candidate mechanisms (Kerberos, JWT, LDAP, KV2)
// side by side, each with its own credential and context, lets both sides
// agree on one, and then hands every protection call to the chosen one.
// Its tokens carry each candidate's state, reason, last error and own
// context token; every decision is written to a negotiation log that the
// context hands out as a property record (kUserRecordNegotiationLog).
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

inline constexpr uint32_t kNegoOk = 0x230003E8;
inline constexpr uint32_t kNegoContinue = 0x230003E9;
inline constexpr uint32_t kNegoNotNegoStatus = 0xA3000403;
inline constexpr uint32_t kNegoNotImplemented = 0xE30003F2;
inline constexpr uint32_t kNegoInternal = 0xE30003F3;
inline constexpr uint32_t kNegoBadMech = 0xE30003F4;
inline constexpr uint32_t kNegoBadNameType = 0xE30003F5;
inline constexpr uint32_t kNegoBadInput = 0xE30003F6;
inline constexpr uint32_t kNegoNoAccess = 0xE30003F7;
inline constexpr uint32_t kNegoMalloc = 0xE30003F8;
inline constexpr uint32_t kNegoCalloc = 0xE30003F9;
inline constexpr uint32_t kNegoNullBuffer = 0xE30003FA;
inline constexpr uint32_t kNegoNoCredential = 0xE30003FC;
inline constexpr uint32_t kNegoBadUsage = 0xE30003FD;
inline constexpr uint32_t kNegoBadContext = 0xE30003FF;
inline constexpr uint32_t kNegoBadNegContext = 0xE3000400;
inline constexpr uint32_t kNegoNotReady = 0xE3000401;
inline constexpr uint32_t kNegoNullToken = 0xE3000402;
inline constexpr uint32_t kNegoNoMechs = 0xE3000406;
inline constexpr uint32_t kNegoEmptyList = 0xE3000408;
inline constexpr uint32_t kNegoNoLog = 0xE300040A;
inline constexpr uint32_t kNegoBadTokenKind = 0xE300040B;
inline constexpr uint32_t kNegoInitOnlyFirst = 0xE300040C;
inline constexpr uint32_t kNegoBadState = 0xE300040D;
inline constexpr uint32_t kNegoBadReason = 0xE300040E;
inline constexpr uint32_t kNegoBadNegState = 0xE300040F;
inline constexpr uint32_t kNegoUnsupportedNegState = 0xE3000410;
inline constexpr uint32_t kNegoCompletedNoMech = 0xE3000411;
inline constexpr uint32_t kNegoBadSelectedOid = 0xE3000412;
inline constexpr uint32_t kNegoSelectedNotFound = 0xE3000413;
inline constexpr uint32_t kNegoUnavailableMech = 0xE3000414;
inline constexpr uint32_t kNegoNothingToEncode = 0xE300041A;
inline constexpr uint32_t kNegoBadNegMech = 0xE300041B;
inline constexpr uint32_t kNegoNoAuthId = 0xE300041C;
inline constexpr uint32_t kNegoBadInitToken = 0xE300041D;
inline constexpr uint32_t kNegoBadRespToken = 0xE300041E;
inline constexpr uint32_t kNegoTwiceUser = 0xE3000428;

// KVNEGO's OID as configured; empty before configure.
const kvgss_OID_desc_struct* kvnego_oid();

const kvgss_mech_function_table* KVNEGO_init();
// Puts KVNEGO_init into the library's built-in table; call before configuring.
bool kvnego_register_builtin();

// The acceptor side of a candidate that this library only initiates (as a
// client it accepts no JWT, LDAP or Kerberos context): a server that
// accepts the mechanism itself hands in its own table, and every context
// that KVNEGO_accept_sec_context creates from then on runs that candidate's
// context steps, protection calls, status texts and releases through it.
// Initiator contexts keep the registry's tables. A null table gives the
// candidate back to the registry. False when `mech` is no candidate of the
// negotiable list (or KVNEGO is not configured).
bool kvnego_set_acceptor_table(const kvgss_OID_desc_struct* mech, const kvgss_mech_function_table* table);

uint32_t KVNEGO_map_shared_status(uint32_t index);
const char* KVNEGO_status_text(uint32_t minor);

}  // namespace kvgss
