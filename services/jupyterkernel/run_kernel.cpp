// RunKernel: everything between start-up and the end of the process. The
// order matters: the interrupt handler is armed before any thread starts, so
// that SIGINT stays blocked in every thread and reaches only its listener;
// the kernel answers nothing until the loop runs, though the heartbeat
// echoes as soon as it starts. When the loop ends, the ordered stop runs
// before the sockets close; the caller then ends the process (EndProcess).
#include "services/jupyterkernel/run_kernel.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "internal/config/kernel_info.h"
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

namespace {

// A kernel whose front end or notebook server died (kill -9, OOM, a culled
// server) would live on for good, holding its database sessions, its store
// and its kernel information file. jupyter_client names itself in
// JPY_PARENT_PID; its end stops the kernel as a shutdown request would.
void WatchParent(const std::shared_ptr<ZmqKernelSockets>& sockets) {
  const std::string text = platform::Getenv("JPY_PARENT_PID");
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1) return;
  platform::WatchProcessExit(pid, [sockets, pid] {
    log::Infof("{}", KernelLine(fmt::format("] The front end (process {}) has ended: stopping", pid)));
    if (Error err = config::RemoveKernelInfo()) log::Errorf("Unable to remove the kernel info file: {}", err);
    sockets->EndServe();
  });
}

}  // namespace

void RunKernel(const std::string& connectionFile) {
  log::Infof("RunKernel, KERNEL ID [{}]", config::GetString("kernelID"));
  CopyDeploymentEnvironment();
  // Cell execution registers itself before the dispatcher copies the
  // registered handlers. It starts no thread until the first cell.
  InstallCellExecution();

  // Shared with the signal listener, which outlives this function.
  const ShellHandlers handlers = RegisteredShellHandlers();
  auto dispatcher = std::make_shared<ShellDispatcher>(handlers);
  platform::StartInterruptHandler([dispatcher] {
    log::Debugf("{}", KernelLine("] Received SIGINT"));
    dispatcher->InterruptKernel();
  });
  // After the interrupt handler: the first preference read may start threads.
  initializeMagics();

  auto info = ReadConnectionFile(connectionFile);
  if (!info) log::Fatalf("{}", info.error());
  // Jupyter's way to turn signing off: any local peer may then send requests.
  if (info->key.empty())
    log::Warnf("{}", KernelLine("] The connection file has an empty key: messages are not signed and any local "
                                "process can send requests to this kernel"));
  auto sockets = ZmqKernelSockets::Bind(*info);
  if (!sockets) log::Fatalf("{}", sockets.error());
  (*sockets)->StartHeartbeat();
  WatchParent(*sockets);
  handlers.language->WarmUp();
  // A parse under way is cancelled and its thread joined; a parse holds no
  // database, so this is quick, but it is bounded like every step.
  RegisterStopStep(StopPhase::kRunningWork, "completion and inspection",
                   [language = handlers.language] { language->Stop(); }, std::chrono::milliseconds(1000));

  MessageLoop loop(SocketGroup{*sockets, info->key}, *dispatcher);
  (*sockets)->Serve([&loop](RequestSocket from, const Result<Frames>& received) {
    return loop.OnReceived(from, received);
  });
  // The shutdown reply has been sent; the publications of the stop's last
  // moments and the reply itself leave when the sockets close.
  StopKernel(handlers.interrupt);
  (*sockets)->Close();
}

}  // namespace kv::jupyterkernel
