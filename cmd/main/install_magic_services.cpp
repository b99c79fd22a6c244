// The profile service and the connection registry behind the connect magic.
#include <memory>

#include "cmd/main/installers.h"
#include "services/jupyterkernel/magics/profileconnect/profile_connect.h"

namespace kv::cmdmain {

void InstallMagicServices() {
  jupyterkernel::magics::SetConnectServices(std::make_shared<jupyterkernel::magics::ProfileConnectServices>());
}

}  // namespace kv::cmdmain
