// The kernel's ordered stop, once the message loop has ended (a shutdown or
// restart request): no new work is taken and a waiting input prompt ends at
// once, running work is cancelled and given a bounded time to end,
// connections are closed with a bounded wait, the store is closed, and the
// caller then closes the sockets (flushing the reply) and ends the process
// with EndProcess.
//
// The one thing to know before changing it: the process ends with _Exit.
// A thread may still be blocked in a driver call on a database that stopped
// answering; exit() would run static destructors under it, so none run, and
// every step here is bounded so that a stalled party cannot hold the stop.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kv::jupyterkernel {

// Steps run by phase, then in registration order within a phase.
enum class StopPhase {
  kRunningWork,  // the running cell, the data load
  kConnections,  // database connections
  kStore,        // the kernel's store, last: the steps before may still record history
};

// A step of the stop: the stop runs it on a thread of its own and waits at
// most `bound` for it, then goes on (the step's thread ends with the
// process).
struct StopStep {
  StopPhase phase;
  std::string name;
  std::function<void()> run;
  std::chrono::milliseconds bound;
};

// Adds a step.
void RegisterStopStep(StopPhase phase, std::string name, std::function<void()> step,
                      std::chrono::milliseconds bound);

// True once the stop has begun. A reply that cannot be sent then is
// expected (the loop no longer serves the shell socket) and not fatal.
bool KernelStopping();

// Marks the stop begun, ends a waiting prompt, runs the interrupt handlers
// (`interrupt`: the query's cancel, the data load's stop) and the steps.
void StopKernel(const std::function<void()>& interrupt);

// Flushes the log and standard streams and ends the process with `status`
// without running destructors.
[[noreturn]] void EndProcess(int status);

}  // namespace kv::jupyterkernel
