// Opening one socket to one address: TCP, and for the HTTPS port the TLS
// handshake and the WebSocket upgrade, all within one deadline.
#pragma once

#include <memory>
#include <string>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/transport.h"

namespace korvelinsql {

// `ip` is a numeric address; `hostName` (may be empty) names it for TLS.
// The deadline stays set on the returned socket; clear it when the socket
// is taken into use.
kv::Result<std::unique_ptr<Socket>> dialAddress(KorvelinConnection& conn, const std::string& ip, uint16_t port,
                                                bool tls, const std::string& hostName, Clock::time_point deadline);

}  // namespace korvelinsql
