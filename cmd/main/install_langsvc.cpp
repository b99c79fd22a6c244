// Plugs the language services (completion and inspection, with the data
// dictionary's names) into the kernel before main runs.
#include "services/jupyterkernel/shell_handler.h"
#include "services/langserver/handlers.h"

namespace {

struct Install {
  Install() {
    kv::jupyterkernel::RegisterLanguageServices(
        kv::langserver::NewKernelLanguageServer(kv::langserver::KernelCatalogNames()));
  }
} install;

}  // namespace
