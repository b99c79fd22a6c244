// Registers the session, environment and log magics and the magics that
// work through the database system's installed files before main runs.
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/jupyterkernel/magics/sysmagics/sys_magics.h"

namespace {

struct Install {
  Install() {
    kv::jupyterkernel::magics::sys::RegisterSysMagics();
    kv::jupyterkernel::magics::script::RegisterScriptMagics();
  }
} install;

}  // namespace
