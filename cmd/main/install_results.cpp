// Enters the stored result-set magics (%table, %meta, %savecolumn, %chart)
// into the magic table before main runs.
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"

namespace {

struct Install {
  Install() { kv::jupyterkernel::magics::results::RegisterResultMagics(); }
} install;

}  // namespace
