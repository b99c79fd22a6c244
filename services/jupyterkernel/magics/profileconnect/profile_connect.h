// The connect magic's services over the profile service and the connection
// registry: connecting a stored profile, the session query band on its
// metadata connection, and the active connection's current database.
#pragma once

#include "services/jupyterkernel/magics/connect_magic.h"

namespace kv::jupyterkernel::magics {

class ProfileConnectServices : public ConnectServices {
 public:
  Error ValidateConnectionProperties(const std::string& properties, const std::string& magicWord) override;
  ConnectionAnswer HandleConnectionRequest(const ConnectionRequest& request) override;
  // The band names the user the connect magic has just recorded for the
  // profile ("<profile>CurrentUser").
  Error SetQueryBand(const std::string& profile) override;
  // "HELP SESSION" on the active connection: its "Current DataBase", else
  // its "Current Database SQL Name"; "" (logged) when that fails.
  std::string CurrentDatabase() override;
};

}  // namespace kv::jupyterkernel::magics
