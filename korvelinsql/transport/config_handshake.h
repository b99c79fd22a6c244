// The configuration handshake: one constant Config request, and the Config
// response that fills the connection's `config` and `gtwConfig` records.
// AuthMech parcels are handed whole to the security hooks.
#pragma once

#include <string>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/transport.h"
#include "util/error.h"

namespace korvelinsql {

// The 50-byte ClientConfig body and the 106-byte Config request.
Bytes clientConfigParcel();
Bytes configRequestMessage(KorvelinConnection& conn);

// Runs the exchange on `socket` (a candidate during the connect, or the
// connection's own).
kv::Error configMessageHandshake(KorvelinConnection& conn, Socket* socket);

// From the ConfigResp parcel body. A fixed part cut short is an error; items
// follow the item rules (short items skipped, a length past the end stops).
kv::Result<ConfigRecord> parseConfigResponse(const KorvelinConnection& conn, ByteView body);
GtwConfig parseGtwConfig(const KorvelinConnection& conn, ByteView parcel);

// The "CONFIG_RESPONSE" JSON form of the record.
std::string configResponseJson(const ConfigRecord& config);

}  // namespace korvelinsql
