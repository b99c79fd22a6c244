// The kernel's run loop: serves the notebook front end over the sockets of
// the connection file until a shutdown request ends it, then stops the
// kernel's work in order (kernel_stop.h). Threads may still be blocked when
// it returns: end the process with EndProcess, never by returning from main.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "services/jupyterkernel/connection_info.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/jupyterkernel/zmq_sockets.h"
#include "util/error.h"

namespace kv::jupyterkernel {

struct BoundSockets {
  ConnectionInfo info;
  std::shared_ptr<ZmqKernelSockets> sockets;
};

// Reads the connection file and binds the five sockets on a thread of its
// own, so that this (and the front end's connecting to them) overlaps the
// rest of the start; a first signature is made meanwhile on another, as the
// digest's first use sets up the crypto library. Nothing is answered before
// RunKernel's loop, so a start that fails after the binding has told the
// front end nothing.
std::future<Result<BoundSockets>> BindKernelSockets(const std::string& connectionFile);

// `sockets`: what BindKernelSockets gives; `kernel`: what the program
// composed to answer the requests.
void RunKernel(std::future<Result<BoundSockets>> sockets, ShellHandlers kernel);

}  // namespace kv::jupyterkernel
