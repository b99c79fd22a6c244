// Registers the session, environment and log magics before main runs.
#include "services/jupyterkernel/magics/sysmagics/sys_magics.h"

namespace {

struct Install {
  Install() { kv::jupyterkernel::magics::sys::RegisterSysMagics(); }
} install;

}  // namespace
