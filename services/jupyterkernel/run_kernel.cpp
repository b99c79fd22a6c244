#include "services/jupyterkernel/run_kernel.h"

#include "services/logging/logging.h"

namespace kv::jupyterkernel {

// The message loop is not built yet: the kernel starts, records itself and
// ends.
void RunKernel(const std::string& connectionFile) {
  log::Infof("No message loop in this build; not serving {}", connectionFile);
}

}  // namespace kv::jupyterkernel
