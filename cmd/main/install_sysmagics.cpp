// The session, environment and log magics and the magics that work through
// the database system's installed files.
#include "cmd/main/installers.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/jupyterkernel/magics/sysmagics/sys_magics.h"

namespace kv::cmdmain {

void InstallSystemMagics() {
  jupyterkernel::magics::sys::RegisterSysMagics();
  jupyterkernel::magics::script::RegisterScriptMagics();
}

}  // namespace kv::cmdmain
