// Who is connecting, as the Connect message tells the database: the
// client-attributes parcel (coded items) and the older logon-source text.
// Both are built from the connection parameters, the process, the open
// socket and the outcome of the connect; ClientFacts gathers what comes from
// outside the parameters so tests can fix it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/transport.h"

namespace korvelinsql {

struct ClientFacts {
  uint32_t processId = 0;
  std::string userName;     // empty when it cannot be found
  std::string programPath;  // the running executable, full path
  std::string moduleSummary;  // the modules on the logon's stack (simpleCallStack)
  std::string localAddress, remoteAddress;  // host parts
  uint16_t localPort = 0, remotePort = 0;
};

// The process facts and the socket's two ends.
ClientFacts gatherClientFacts(const KorvelinConnection& conn);

// "CPP" and "<compiler> <version> linux amd64": identify the client
// software; the database does not interpret them. The platform named is the
// one this client runs on.
std::string_view runtimeKey();
const std::string& runtimeText();

// code, length, 191, the text cut to 500 characters.
Bytes serializeStringAttribute(uint16_t code, std::string_view text);
std::string clientOptionString(const KorvelinConnection& conn);
char securityIndicator(const KorvelinConnection& conn);

Bytes composeClientAttributesParcel(const KorvelinConnection& conn, const ClientFacts& facts);
Bytes composeClientAttributesParcel(const KorvelinConnection& conn);
// The PCLDATA body.
std::string logonSourceText(const KorvelinConnection& conn, const ClientFacts& facts);

}  // namespace korvelinsql
