// Plugs the profile service and the connection registry into the connect
// magic before main runs.
#include <memory>

#include "services/jupyterkernel/magics/profileconnect/profile_connect.h"

namespace {

struct Install {
  Install() {
    kv::jupyterkernel::magics::SetConnectServices(
        std::make_shared<kv::jupyterkernel::magics::ProfileConnectServices>());
  }
} install;

}  // namespace
