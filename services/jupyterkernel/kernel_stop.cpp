/*
 * Carries out the kernel's stop in a fixed order. StopKernel sets the stopping flag, shuts down
 * the prompt slot, calls the interrupt, then runs the steps collected by RegisterStopStep one
 * after another, sorted by phase. RunBounded gives each step a detached thread and waits up to its
 * bound. EndProcess is a separate last call for the caller.
 */
#include "services/jupyterkernel/kernel_stop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/thread.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {

namespace {

struct Steps {
  std::mutex mu;
  std::vector<StopStep> list;
};
Steps& TheSteps() {
  static auto* s = new Steps();  // never destroyed: the process ends with _Exit
  return *s;
}

std::atomic<bool> g_stopping{false};

// The step's thread is left to itself when the bound passes: it may be
// blocked on a peer that never answers, and the process ends soon anyway.
void RunBounded(const StopStep& step) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the step's thread: a step that ends after the bound still locks and notifies this
  // object when RunBounded has long returned.
  auto done = std::make_shared<Done>();
  platform::StartThread([done, run = step.run] {
    run();
    std::lock_guard l(done->mu);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock l(done->mu);
  // The predicate also covers a step that finished before the wait began, whose notification
  // nobody heard.
  if (!done->cv.wait_for(l, step.bound, [&] { return done->done; })) {
    log::Warnf("{}", KernelLine(fmt::format("] Stop: '{}' has not ended within {} ms; going on", step.name,
                                            step.bound.count())));
  }
}

}  // namespace

void RegisterStopStep(StopPhase phase, std::string name, std::function<void()> step,
                      std::chrono::milliseconds bound) {
  std::lock_guard l(TheSteps().mu);
  TheSteps().list.push_back(StopStep{phase, std::move(name), std::move(step), bound});
}

bool KernelStopping() { return g_stopping.load(); }

void StopKernel(const std::function<void()>& interrupt) {
  // Set first, so that whatever fails because of the stop already finds KernelStopping() true.
  g_stopping = true;
  log::Debugf("{}", KernelLine("] Stop: ending prompts and running work"));
  PromptSlot::Instance().Shutdown();
  if (interrupt) interrupt();
  std::vector<StopStep> steps;
  {
    std::lock_guard l(TheSteps().mu);
    // Copied so the lock is not held while steps run; a step registered after this point is not
    // run.
    steps = TheSteps().list;
  }
  std::stable_sort(steps.begin(), steps.end(), [](const StopStep& a, const StopStep& b) { return a.phase < b.phase; });
  for (const StopStep& s : steps) {
    log::Debugf("{}", KernelLine(fmt::format("] Stop: {}", s.name)));
    RunBounded(s);
  }
}

void EndProcess(int status) {
  // _Exit flushes no stdio buffers, so both flushes must come before it.
  log::Flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kv::jupyterkernel
