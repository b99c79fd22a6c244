// The stored result-set magics (%table, %meta, %savecolumn, %chart).
#include "cmd/main/installers.h"
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"

namespace kv::cmdmain {

void InstallResultMagics() { jupyterkernel::magics::results::RegisterResultMagics(); }

}  // namespace kv::cmdmain
