// The parts a kernel is made of. Each installer plugs one part into the
// kernel: magics into the magic table, services into the slots of the
// layers that use them, and request handlers into the kernel's
// `ShellHandlers`. `main` calls them in order before anything starts
// (main.cpp); the stand-in kernels of the tests call their own list.
#pragma once

#include "services/jupyterkernel/shell_handler.h"

namespace kv::cmdmain {

using jupyterkernel::ShellHandlers;

// Query execution and the local store: the database driver, the site
// profile step of start-up, the query service that runs SQL cells, the
// connection registry behind reconnects, what the DAOs read above the
// store, the preference service started with the magics, and the stop's
// closing of the connections and the store.
void InstallServices(ShellHandlers& kernel);
// The profile service and the connection registry behind the connect magic.
void InstallMagicServices();
// The connection-management, history and preference magics.
void InstallConnectionMagics();
// The stored result-set magics (%table, %meta, %savecolumn, %chart).
void InstallResultMagics();
// The %dataload magic and the interrupt that stops a running load.
void InstallDataLoad(ShellHandlers& kernel);
// The catalog and navigator magics, the column analyses, and the data
// dictionary service started with the magics.
void InstallDictionary(ShellHandlers& kernel);
// The session, environment and log magics and those over the database
// system's installed files.
void InstallSystemMagics();
// Completion and inspection, with the data dictionary's names.
void InstallLanguageServices(ShellHandlers& kernel);

// The start-up steps (command line, configuration, store, kernel
// information file), then the run loop with `kernel`; returns only for the
// two information options.
int StartKernel(int argc, char** argv, ShellHandlers kernel);

}  // namespace kv::cmdmain
