// The kernel's start-up steps, shared by the kernel and its stand-ins: the
// command line into the registry, the two information options,
// configuration, the kernel information file, then the run loop.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/main/installers.h"
#include "internal/config/kernel_info.h"
#include "internal/config/options.h"
#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "internal/startup/startup.h"
#include "korvelin/module/module.h"
#include "korvelin/splitterparser/splitter.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/jupyterkernel/magics/magics.h"
#include "services/jupyterkernel/run_kernel.h"
#include "services/query/history_recording.h"
#include "services/query/resultset.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::cmdmain {

namespace cfg = kv::config;
namespace klog = kv::log;

int StartKernel(int argc, char** argv, ShellHandlers kernel) {
  // Before any secret reaches memory: passwords pass through buffers no
  // code of ours can wipe, so no core file or other process may read them.
  const kv::Error privateMemory = kv::platform::KeepMemoryPrivate();
  kv::platform::BlockInterruptSignal();
  // The kernel's standard streams are the front end's: what the start logs
  // waits for the log file (a fatal line still goes to standard error).
  klog::SetOutput(std::make_shared<klog::HeldSink>());
  // The grammars register before anything else, as the parse services expect
  // a complete, read-only registry from the first request on; the SQL
  // grammar itself is loaded by its first parse.
  kv::splitterparser::Register();
  kv::korvelin::RegisterFromModule();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto exit = cfg::BindCommandLine(args, std::cerr)) return *exit;

  const std::string build = cfg::kBuildID;
  cfg::Set("maxchunksize", 1000);
  cfg::Set("versionNum", build.substr(0, 3));

  if (cfg::GetBool("showbuild")) {
    std::cout << "BuildID = " << build << "\n";
    return 0;
  }
  if (cfg::GetBool("version")) {
    std::cout << "Version = " << build << "\n";
    return 0;
  }
  cfg::Set("buildid", build);

  std::string conn = cfg::GetString("jupyterconfig");
  if (conn.empty()) klog::Fatalf("--jupyterconfig flag must be set");
  // The sockets are bound while the store opens: the front end connects
  // meanwhile, and RunKernel serves them once every step below is done.
  auto sockets = kv::jupyterkernel::BindKernelSockets(conn);

  kv::startup::InitConfig();
  kv::jupyterkernel::SetStartNotice(kv::embeddeddb::StartNotice());
  if (!privateMemory.ok()) klog::Warnf("The kernel's memory is not kept from other processes: {}", privateMemory);

  klog::Infof("MAIN>> ============= Starting Korvelin Kernel ==============");
  klog::Infof("Build ID = {}", build);
  klog::Infof("Docker Mode = {}", cfg::GetString("dockermode"));
  klog::Infof("JupyterLab root directory = {}", cfg::GetString("jupyterlabroot"));
  klog::Infof("Korvelin JupyterLab kernel config: {}", conn);

  (void)cfg::ClearKernelInfo();
  if (auto err = cfg::SaveKernelInfo(); !err.ok()) klog::Fatalf("{}", err);
  klog::Infof("DBViews = {}", cfg::GetString("dbviews"));
  // History entries of runs that a killed or crashed kernel left without an
  // outcome, once no running kernel can still be writing them: which ones is
  // decided now, before this kernel runs anything; they are finished before
  // the first cell, off the road to the first answer.
  if (auto cutoff = kv::query::InterruptedRunsCutoff())
    kv::jupyterkernel::RunBeforeFirstCell([at = *cutoff] { kv::query::FinishInterruptedRuns(at); });
  // The temporary files of result writes that a killed kernel left in the
  // result folders, older than this start and of no live kernel: nothing
  // else would ever remove them.
  kv::jupyterkernel::RunBeforeFirstCell([at = std::chrono::system_clock::now()] {
    if (int n = kv::query::RemoveLeftoverTempFiles(at, cfg::OtherLiveKernels()); n > 0)
      klog::Infof("Removed {} temporary files that stopped kernels left in result folders", n);
  });

  // The magic table, help and snippets, before the kernel withholds what
  // the deployment does not allow.
  kv::jupyterkernel::magics::InstallMagics();
  kv::jupyterkernel::RunKernel(std::move(sockets), std::move(kernel));

  klog::Infof("[{}] Shutting down", cfg::GetString("kernelID"));
  // Not a return: static destructors must not run under threads that may
  // still be blocked (a driver call on a stalled database).
  kv::jupyterkernel::EndProcess(0);
}

}  // namespace kv::cmdmain
