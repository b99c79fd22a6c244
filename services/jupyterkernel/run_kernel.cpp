// RunKernel: everything between start-up and the end of the process. The
// order matters: the interrupt handler is armed before any thread starts, so
// that SIGINT stays blocked in every thread and reaches only its listener;
// the kernel answers nothing until the loop runs, though the heartbeat
// echoes as soon as it starts. When the loop ends, the ordered stop runs
// before the sockets close; the caller then ends the process (EndProcess).
#include "services/jupyterkernel/run_kernel.h"

#include <memory>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/connection_info.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/message_loop.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/jupyterkernel/zmq_sockets.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {

void RunKernel(const std::string& connectionFile, ShellHandlers kernel) {
  log::Infof("RunKernel, KERNEL ID [{}]", config::GetString("kernelID"));
  CopyDeploymentEnvironment();
  for (const StopStep& s : kernel.shutdown) RegisterStopStep(s.phase, s.name, s.run, s.bound);

  // Shared with the signal listener, which outlives this function.
  auto dispatcher = std::make_shared<ShellDispatcher>(kernel);
  platform::StartInterruptHandler([dispatcher] {
    log::Debugf("{}", KernelLine("] Received SIGINT"));
    dispatcher->InterruptKernel();
  });
  // After the interrupt handler: starting a service may start threads.
  initializeMagics(kernel.services);

  auto info = ReadConnectionFile(connectionFile);
  if (!info) log::Fatalf("{}", info.error());
  auto sockets = ZmqKernelSockets::Bind(*info);
  if (!sockets) log::Fatalf("{}", sockets.error());
  (*sockets)->StartHeartbeat();
  kernel.language->WarmUp();
  // A parse under way is cancelled and its thread joined; a parse holds no
  // database, so this is quick, but it is bounded like every step.
  RegisterStopStep(StopPhase::kRunningWork, "completion and inspection",
                   [language = kernel.language] { language->Stop(); }, std::chrono::milliseconds(1000));

  MessageLoop loop(SocketGroup{*sockets, info->key}, *dispatcher);
  (*sockets)->Serve([&loop](RequestSocket from, const Result<Frames>& received) {
    return loop.OnReceived(from, received);
  });
  // The shutdown reply has been sent; the publications of the stop's last
  // moments and the reply itself leave when the sockets close.
  StopKernel([&kernel] { kernel.Interrupt(); });
  (*sockets)->Close();
}

}  // namespace kv::jupyterkernel
