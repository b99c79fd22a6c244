// Plugs the language services (completion and inspection) into the kernel
// before main runs.
#include "services/jupyterkernel/shell_handler.h"
#include "services/langserver/completion_items.h"
#include "services/langserver/handlers.h"

namespace {

struct Install {
  Install() {
    kv::jupyterkernel::RegisterLanguageServices(
        kv::langserver::NewKernelLanguageServer(kv::langserver::NoCatalogNames()));
  }
} install;

}  // namespace
