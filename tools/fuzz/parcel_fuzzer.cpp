// Feeds arbitrary bytes to the parcel walker, the outcome-parcel decoders and the logon's reply readers
// as if they were a response message from the database.
#include <cstddef>
#include <cstdint>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/logon/logon_parcels.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/outcome_parcels.h"
#include "korvelinsql/transport/config_handshake.h"

using namespace korvelinsql;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KorvelinConnection conn;
  ByteView message(data, size);
  (void)MessageTitle(message);
  (void)parseMessageHeader(message);
  (void)processMessageSuccessOrError(conn, message, true);
  // The logon's replies.
  (void)parseAssignResponse(conn, message);
  (void)ssoResponseToken(conn, message, true);
  (void)judgeSessionReply(conn, message);
  if (size >= 24) (void)remakeDecryptedResponseMessage(message, message.subspan(24));

  // The whole input as a Config response body and as a gateway parcel.
  if (auto c = parseConfigResponse(conn, message); c.ok()) (void)configResponseJson(*c);
  (void)parseGtwConfig(conn, message);

  ByteView body = size > kMessageHeaderSize ? message.subspan(kMessageHeaderSize) : message;
  auto walk = getParcelHeadersFromCurrent(body);
  if (!walk.ok()) return 0;
  for (ByteView cursor : *walk) {
    (void)peekNextCookedParcelFlavor(cursor);
    (void)constrainedParcelBody(cursor);
    switch (cookedFlavor(cursor)) {
      case PCLSUCCESS: (void)processSuccessParcel(conn, cursor); break;
      case PCLFAILURE:
      case PCLERROR: (void)processErrorParcel(conn, kv::Error(), cursor); break;
      case PCLSTMTSTATUS: (void)processStatementStatusParcel(conn, cursor); break;
      case PCLLSN: (void)processLSNParcel(conn, cursor); break;
      case PCLSECURITYPOLICY: (void)processSecurityPolicyParcel(conn, cursor); break;
      case PCLCONFIGRESP: (void)parseConfigResponse(conn, constrainedParcelBody(cursor)); break;
      case PCLGTWCONFIG: (void)parseGtwConfig(conn, cursor); break;
      default: {
        ByteReader r(constrainedParcelBody(cursor));
        ByteView v;
        while (consumeVarchar(r, v)) {
        }
      }
    }
  }
  return 0;
}
