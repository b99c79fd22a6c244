// The connect magic: "%connect" makes a stored connection profile the active
// connection (connecting it first when needed); "%%connect" connects it in
// the same way and hands the cell's body back to run on that connection.
// Both set the row limit and the hiding of warnings of the SQL runs that
// follow (the line form for later cells, the cell form for its own body).
//
// The connecting itself belongs to the profile service and the connection
// registry, reached through ConnectServices; until they are set, a connect
// fails with a clear error.
#pragma once

#include <memory>
#include <string>

#include "services/jupyterkernel/magic_dispatch.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics {

struct ConnectionRequest {
  std::string profile;
  std::string user;
  std::string password;
  std::string database;
  bool makeActive = false;  // the line form: the profile becomes the active one
  std::string properties;
  bool navigator = false;  // a request of the front end's navigator panel
};

struct ConnectionAnswer {
  std::string connectionID;
  bool encrypted = true;
  bool alreadyConnected = false;
  bool active = false;  // the connection is the active one once the request is done
  bool reconnected = false;  // a connected profile's lost sessions were replaced
  std::string user;  // the user the service settled on; empty when given or reused
  std::string defaultDatabase;
  std::string logmech;  // lower case
  // What the session's transport is worth ("over plain TCP (sslmode=PREFER)",
  // "over TLS with a verified server (sslmode=VERIFY-FULL)", ...); empty
  // when unknown. The confirmation says it, so that a fallback to plain TCP
  // or an unchecked certificate never reads like a verified session.
  std::string sessionSecurity;
  Error error;
};

class ConnectServices {
 public:
  virtual ~ConnectServices() = default;
  virtual Error ValidateConnectionProperties(const std::string& properties,
                                             const std::string& magicWord) = 0;
  // Fails with exactly "Username is required" or "Password is required"
  // when the caller should prompt and ask again.
  virtual ConnectionAnswer HandleConnectionRequest(const ConnectionRequest& request) = 0;
  // The session query band on the profile's metadata connection.
  virtual Error SetQueryBand(const std::string& profile) = 0;
  // The active connection's current database, or "" (never fails).
  virtual std::string CurrentDatabase() = 0;
};

// Null restores the stand-in of a build without a connection registry.
void SetConnectServices(std::shared_ptr<ConnectServices> services);
std::shared_ptr<ConnectServices> GetConnectServices();

MagicOutcome connectHandler(const ParamMap& params, const MsgReceipt& receipt);

// The active connection's current database, or "" when there is none.
std::string getCurrentDB();

}  // namespace kv::jupyterkernel::magics
