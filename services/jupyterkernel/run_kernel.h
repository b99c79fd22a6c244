// The kernel's run loop: serves the notebook front end over the sockets of
// the connection file until a shutdown request ends it.
#pragma once

#include <string>

namespace kv::jupyterkernel {

void RunKernel(const std::string& connectionFile);

}  // namespace kv::jupyterkernel
