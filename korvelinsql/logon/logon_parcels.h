// The logon's reply parcels: Assign, SSO Response, security policy, and the
// judgement of a Connect or Logoff reply. Pure readers of received bytes.
#pragma once

#include <cstdint>

#include "korvelinsql/outcome/connection.h"
#include "util/error.h"

namespace korvelinsql {

// The token of the last PCLSSORESP of a reply. A Failure parcel, and an
// Error parcel when `errorsFail`, is the database error; no SSO Response is
// the driver error the logon reports for it.
kv::Result<Bytes> ssoResponseToken(const KorvelinConnection& conn, ByteView reply, bool errorsFail);
// Session number from the header; host identifier from a leading
// PCLASSIGNRSP.
kv::Error parseAssignResponse(KorvelinConnection& conn, ByteView reply);
kv::Error processSecurityPolicyParcel(KorvelinConnection& conn, ByteView parcel);
// Judges a Connect or Logoff reply beyond its first parcel's flavor: a
// statement status that reports a failure fails the reply.
kv::Error judgeSessionReply(const KorvelinConnection& conn, ByteView reply);

}  // namespace korvelinsql
