// The scripted build of the kernel (korvelinkernel_scripted): cell execution
// over the scripted query service, and the connect magic's profile "prod"
// (scripted_connect.h). The logon mechanism of the scripted profile comes
// from KV_SCRIPTED_LOGMECH (empty: a password is asked on reconnect).
#include <cstdlib>
#include <memory>

#include "cmd/main/installers.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/query/query_service.h"
#include "tests/scriptedquery/scripted_connect.h"
#include "tests/scriptedquery/scripted_query_service.h"

int main(int argc, char** argv) {
  using namespace kv::cmdmain;
  ShellHandlers kernel;
  kv::jupyterkernel::InstallCellExecution(kernel);
  const char* mech = std::getenv("KV_SCRIPTED_LOGMECH");
  kv::query::SetInstance(std::make_shared<kv::scripted::ScriptedQueryService>());
  kv::jupyterkernel::SetReconnectServices(std::make_shared<kv::scripted::ScriptedReconnect>(mech ? mech : ""));
  kv::jupyterkernel::magics::SetConnectServices(std::make_shared<kv::scripted::ScriptedConnect>());
  return StartKernel(argc, argv, std::move(kernel));
}
