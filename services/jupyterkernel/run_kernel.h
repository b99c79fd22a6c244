// The kernel's run loop: serves the notebook front end over the sockets of
// the connection file until a shutdown request ends it, then stops the
// kernel's work in order (kernel_stop.h). Threads may still be blocked when
// it returns: end the process with EndProcess, never by returning from main.
#pragma once

#include <string>

#include "services/jupyterkernel/shell_handler.h"

namespace kv::jupyterkernel {

// `kernel`: what the program composed to answer the requests.
void RunKernel(const std::string& connectionFile, ShellHandlers kernel);

}  // namespace kv::jupyterkernel
