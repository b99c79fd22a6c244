// The language services: completion and inspection, with the data
// dictionary's names, off the message loop. Their thread starts with the
// first request or the warm-up.
#include "cmd/main/installers.h"
#include "services/langserver/handlers.h"

namespace kv::cmdmain {

void InstallLanguageServices(ShellHandlers& kernel) {
  kernel.language = langserver::NewKernelLanguageServices(langserver::KernelCatalogNames());
}

}  // namespace kv::cmdmain
