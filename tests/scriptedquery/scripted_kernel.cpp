// Plugs the scripted services into the kernel before main runs (the connect
// magic's profile "prod" is described in scripted_connect.h). The logon
// mechanism of the scripted profile comes from KV_SCRIPTED_LOGMECH (empty:
// a password is asked on reconnect).
#include <cstdlib>
#include <memory>

#include "services/query/query_service.h"
#include "tests/scriptedquery/scripted_connect.h"
#include "tests/scriptedquery/scripted_query_service.h"

namespace {

struct Install {
  Install() {
    const char* mech = std::getenv("KV_SCRIPTED_LOGMECH");
    kv::query::SetInstance(std::make_shared<kv::scripted::ScriptedQueryService>());
    kv::jupyterkernel::SetReconnectServices(
        std::make_shared<kv::scripted::ScriptedReconnect>(mech ? mech : ""));
    kv::jupyterkernel::magics::SetConnectServices(std::make_shared<kv::scripted::ScriptedConnect>());
  }
} install;

}  // namespace
