// Plugs the language services (completion and inspection, with the data
// dictionary's names, off the message loop) into the kernel before main
// runs. Their thread starts with the first request or the warm-up.
#include "services/jupyterkernel/shell_handler.h"
#include "services/langserver/handlers.h"

namespace {

struct Install {
  Install() {
    kv::jupyterkernel::RegisterLanguageServices(
        kv::langserver::NewKernelLanguageServices(kv::langserver::KernelCatalogNames()));
  }
} install;

}  // namespace
