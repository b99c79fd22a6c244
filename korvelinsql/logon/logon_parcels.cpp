// Readers of the logon's reply parcels. They work on received bytes only
// (no I/O) and never read past a parcel; a peer's short or inconsistent
// parcel is a driver error.
#include "korvelinsql/logon/logon_parcels.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/outcome_parcels.h"

namespace korvelinsql {

// The token of the last PCLSSORESP of a reply; a Failure parcel (and an Error
// parcel when `errorsFail`) ends the logon.
kv::Result<Bytes> ssoResponseToken(const KorvelinConnection& conn, ByteView reply, bool errorsFail) {
  // The min keeps a reply shorter than the header from making subspan start past its end; such a
  // reply yields no parcels and ends in the error for a missing token.
  auto walk = getParcelHeadersFromCurrent(reply.subspan(std::min(reply.size(), kMessageHeaderSize)));
  if (!walk.ok()) return makeDriverError(conn, walk.error(), fmt::format("Malformed {} message", MessageTitle(reply)));
  std::optional<Bytes> token;
  size_t n = walk->size();
  for (size_t i = 0; i < n; ++i) {
    ByteView p = (*walk)[i];
    uint16_t flavor = cookedFlavor(p);
    Debugf(conn.LogBits(), "Parcel {} of {} {} {}", i + 1, n, parcelFlavorName(flavor), flavor);
    // The Assign reply is read with errorsFail set, SSO replies without it. The parcel's details
    // are decoded first, so a malformed one is reported as such.
    if (flavor == PCLFAILURE || (errorsFail && flavor == PCLERROR)) {
      if (auto d = retrieveErrorParcelDetails(conn, p); !d.ok()) return d.error();
      return makeChainedDatabaseError(conn, {}, p);
    }
    if (flavor != PCLSSORESP) continue;
    ByteView body = constrainedParcelBody(p);
    // The length is at bytes 4 and 5, the token starts at 6. A body of 16 bytes can hold at most
    // 10. The size test comes first because subtracting 6 from a smaller unsigned size would wrap.
    if (body.size() < 6 || size_t(getU16(body, 4)) > body.size() - 6)
      return makeDriverError(conn, {}, "Malformed SSO Response parcel: token length runs past the parcel");
    ByteView t = body.subspan(6, getU16(body, 4));
    // Copied because the view points into the reply. A later SSO Response overwrites an earlier
    // one.
    token = Bytes(t.begin(), t.end());
  }
  if (!token) return makeDriverError(conn, {}, "The Korvelin Database did not provide the expected SSO Response parcel");
  return std::move(*token);
}

kv::Error parseAssignResponse(KorvelinConnection& conn, ByteView reply) {
  if (reply.size() < kMessageHeaderSize) return makeDriverError(conn, {}, "Assign response is too short");
  conn.m_uSessionNo = getU32(reply, 20);
  ByteView first = reply.subspan(kMessageHeaderSize);
  // A reply that starts with another parcel leaves the host identifier alone and is no error here;
  // ssoResponseToken, called next by the logon, reports a refusal.
  if (checkParcelAt(first).empty() && cookedFlavor(first) == PCLASSIGNRSP) {
    ByteView body = constrainedParcelBody(first);
    if (body.size() < 94)
      return makeDriverError(conn, {}, fmt::format("Malformed {} parcel: body of {} bytes is shorter than 94",
                                                   parcelFlavorName(PCLASSIGNRSP), body.size()));
    // Bytes 92 and 93, hence the minimum of 94.
    conn.m_uHostID = getU16(body, 92);
  }
  return {};
}

kv::Error processSecurityPolicyParcel(KorvelinConnection& conn, ByteView parcel) {
  ByteView body = constrainedParcelBody(parcel);
  if (body.size() < 8)
    return makeDriverError(conn, {}, fmt::format("Malformed {} parcel: body of {} bytes is shorter than 8",
                                                 parcelFlavorName(PCLSECURITYPOLICY), body.size()));
  // Two flag bytes, two bytes that are skipped, then the level in bytes 4 to 7.
  conn.m_uSecurityRequired = body[0];
  conn.m_uConfidentialityRequired = body[1];
  conn.m_uSecurityLevel = getU32(body, 4);
  return {};
}

// An empty reply, a malformed first parcel or one of another flavor gives no error here; otherwise
// the result is what processStatementStatusParcel makes of the status.
kv::Error judgeSessionReply(const KorvelinConnection& conn, ByteView reply) {
  if (reply.size() <= kMessageHeaderSize) return {};
  ByteView first = reply.subspan(kMessageHeaderSize);
  if (!checkParcelAt(first).empty() || cookedFlavor(first) != PCLSTMTSTATUS) return {};
  return processStatementStatusParcel(conn, first).err;
}

}  // namespace korvelinsql
