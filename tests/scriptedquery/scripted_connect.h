// A profile service for the connect magic that plays one stored profile,
// "prod" (user "demo", default database "demo", password "secret"), whose
// connection is "conn-1".
#pragma once

#include <mutex>

#include "services/jupyterkernel/magics/connect_magic.h"

namespace kv::scripted {

class ScriptedConnect : public jupyterkernel::magics::ConnectServices {
 public:
  Error ValidateConnectionProperties(const std::string&, const std::string&) override { return Error(); }
  jupyterkernel::magics::ConnectionAnswer HandleConnectionRequest(
      const jupyterkernel::magics::ConnectionRequest& r) override;
  Error SetQueryBand(const std::string&) override { return Error(); }
  std::string CurrentDatabase() override;

 private:
  std::mutex mu_;
  bool connected_ = false;
  bool active_ = false;  // a request made the connection the active one
};

}  // namespace kv::scripted
