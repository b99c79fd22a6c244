// The %dataload magic and the interrupt that stops a running load.
#include "cmd/main/installers.h"
#include "services/jupyterkernel/magics/dataloadmagic/dataload_magic.h"

namespace kv::cmdmain {

void InstallDataLoad(ShellHandlers& kernel) { jupyterkernel::magics::InstallDataLoadMagic(kernel); }

}  // namespace kv::cmdmain
