// Enters the connection-management, history and preference magics into the
// magic table before main runs. Start-up still withholds %addconnect,
// %chconnect and %rmconnect where connection management is not allowed.
#include "services/jupyterkernel/magics/connmgmt/connmgmt_magics.h"
#include "services/jupyterkernel/magics/historymagics/history_magics.h"
#include "services/jupyterkernel/magics/prefmagics/pref_magics.h"

namespace {

struct Install {
  Install() {
    kv::jupyterkernel::magics::RegisterConnectionManagementMagics();
    kv::jupyterkernel::magics::RegisterHistoryMagics();
    kv::jupyterkernel::magics::RegisterPreferenceMagics();
  }
} install;

}  // namespace
