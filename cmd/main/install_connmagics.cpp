// The connection-management, history and preference magics. Start-up still
// withholds %addconnect, %chconnect and %rmconnect where connection
// management is not allowed.
#include "cmd/main/installers.h"
#include "services/jupyterkernel/magics/connmgmt/connmgmt_magics.h"
#include "services/jupyterkernel/magics/historymagics/history_magics.h"
#include "services/jupyterkernel/magics/prefmagics/pref_magics.h"

namespace kv::cmdmain {

void InstallConnectionMagics() {
  jupyterkernel::magics::RegisterConnectionManagementMagics();
  jupyterkernel::magics::RegisterHistoryMagics();
  jupyterkernel::magics::RegisterPreferenceMagics();
}

}  // namespace kv::cmdmain
