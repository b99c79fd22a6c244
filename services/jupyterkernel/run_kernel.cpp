// RunKernel: everything between start-up and the end of the process. The
// order matters: every thread starts with SIGINT blocked (the start blocks
// it first), so that it reaches only the interrupt handler's listener; the
// kernel answers nothing until the loop runs, though the heartbeat echoes as
// soon as it starts. When the loop ends, the ordered stop runs
// before the sockets close; the caller then ends the process (EndProcess).
#include "services/jupyterkernel/run_kernel.h"

#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "internal/config/kernel_info.h"
#include "internal/config/registry.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/connection_info.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/message_loop.h"
#include "services/jupyterkernel/message_signing.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/jupyterkernel/wire_message.h"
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
    if (Error err = config::RemoveKernelInfo(); !err.ok())
      log::Errorf("Unable to remove the kernel info file: {}", err);
    sockets->EndServe();
  });
}

void StartAfterFirstRequest(const ShellHandlers& kernel) {
  for (const auto& start : kernel.afterFirstRequest) start();
  kernel.language->WarmUp();
}

}  // namespace

std::future<Result<BoundSockets>> BindKernelSockets(const std::string& connectionFile) {
  std::packaged_task<Result<BoundSockets>()> bind([connectionFile]() -> Result<BoundSockets> {
    auto info = ReadConnectionFile(connectionFile);
    if (!info.ok()) return info.error();
    auto sockets = ZmqKernelSockets::Bind(*info);
    if (!sockets.ok()) return sockets.error();
    return BoundSockets{std::move(*info), std::move(*sockets)};
  });
  auto bound = bind.get_future();
  platform::StartThread(std::move(bind)).detach();
  // The crypto library's set-up (its configuration, the digest's provider,
  // the random generator that message identifiers come from) would
  // otherwise fall on the first reply.
  platform::StartThread([] {
    const std::string frames[4];
    (void)SignFrames("warm-up", frames);
    (void)NewUUID4();
  }).detach();
  return bound;
}

void RunKernel(std::future<Result<BoundSockets>> sockets, ShellHandlers kernel) {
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

  auto bound = sockets.get();
  if (!bound.ok()) log::Fatalf("{}", bound.error());
  // Jupyter's way to turn signing off: any local peer may then send requests.
  if (bound->info.key.empty())
    log::Warnf("{}", KernelLine("] The connection file has an empty key: messages are not signed and any local "
                                "process can send requests to this kernel"));
  const std::shared_ptr<ZmqKernelSockets>& zmq = bound->sockets;
  zmq->StartHeartbeat();
  WatchParent(zmq);
  // A parse under way is cancelled and its thread joined; a parse holds no
  // database, so this is quick, but it is bounded like every step.
  RegisterStopStep(StopPhase::kRunningWork, "completion and inspection",
                   [language = kernel.language] { language->Stop(); }, std::chrono::milliseconds(1000));

  MessageLoop loop(SocketGroup{zmq, bound->info.key}, *dispatcher);
  bool answered = false;
  zmq->Serve([&](RequestSocket from, const Result<FrameViews>& received) {
    const bool end = loop.OnReceived(from, received);
    if (!answered && !end) {
      // The front end's first request (its kernel_info_request, as a rule)
      // has its answer: what only later requests gain from starts now.
      answered = true;
      StartAfterFirstRequest(kernel);
    }
    return end;
  });
  // The shutdown reply has been sent; the publications of the stop's last
  // moments and the reply itself leave when the sockets close.
  StopKernel([&kernel] { kernel.Interrupt(); });
  zmq->Close();
}

}  // namespace kv::jupyterkernel
