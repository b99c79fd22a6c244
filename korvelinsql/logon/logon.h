// Turning validated parameters into one logged-on session: version query,
// discovery and connect, configuration handshake, the security client's
// preparation calls, the token exchange in Assign and SSO messages, the
// Connect message, and an optional DATABASE command.
//
// On failure nothing is left open: the socket is closed and the security
// record (when one was made) is terminated before the error is returned.
// Every exchange after the TCP connect waits at most `connect_timeout` (60 s
// when that is 0) for the peer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvelinsql/logon/logon_parcels.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/concurrent_connect.h"
#include "korvelinsql/transport/host_discovery.h"
#include "util/error.h"

namespace korvelinsql {


// Seams for tests; null members take the process defaults.
struct LogonSeams {
  SecurityClient* security = nullptr;
  HostResolver* resolver = nullptr;
  AttemptDialer* dialer = nullptr;
};

kv::Result<std::unique_ptr<KorvelinConnection>> newKorvelinConnection(const ConParams& params,
                                                                      const LogonSeams& seams = {});

// The next process-wide connection identifier: 1, 2, ... in lower-case hex.
std::string nextConnectionID();

// `logmech` cut on a character boundary or blank-padded to 8 bytes.
std::string paddedMechName(std::string_view logmech);
// Double quotes around the text, inner ones doubled; empty stays empty.
std::string quoteLogonName(std::string_view text);
// The DATABASE command for `database`, with " ; COMMIT" in ANSI mode.
std::string databaseCommand(const KorvelinConnection& conn);

Bytes sessionOptionsParcel(const ConParams& p);
Bytes connectParcel(const ConParams& p);


struct GssStep {
  bool complete = false;
  Bytes token;
};
kv::Result<GssStep> doGssCall(KorvelinConnection& conn, const std::optional<Bytes>& input);

}  // namespace korvelinsql
