// Plugs the %dataload magic and the interrupt that stops a running load
// into the kernel before main runs.
#include "services/jupyterkernel/magics/dataloadmagic/dataload_magic.h"

namespace {

struct Install {
  Install() { kv::jupyterkernel::magics::InstallDataLoadMagic(); }
} install;

}  // namespace
