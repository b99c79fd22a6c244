/*
 * Runs one whole StopKernel with four steps, one of which blocks, and checks the order of the
 * steps, the time taken and the state left behind.
 */
#include "services/jupyterkernel/kernel_stop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "services/jupyterkernel/input_prompt.h"

namespace kv::jupyterkernel {
namespace {

using namespace std::chrono;

TEST(KernelStop, StepsRunByPhaseAndAStuckOneIsNotWaitedOut) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard l(mu);
    order.push_back(std::move(s));
  };
  // Registered out of phase order, as the subsystems' start-up makes them.
  RegisterStopStep(StopPhase::kStore, "store", [&] { note("store"); }, milliseconds(1000));
  RegisterStopStep(StopPhase::kConnections, "stuck", [&] {
    // Noted before blocking, so the order shows that the step was started although it does not
    // end.
    note("stuck");
    std::mutex forever;
    std::unique_lock l(forever);
    std::condition_variable().wait(l);  // a peer that never answers
  }, milliseconds(100));
  RegisterStopStep(StopPhase::kRunningWork, "cell", [&] { note("cell"); }, milliseconds(1000));
  RegisterStopStep(StopPhase::kConnections, "connections", [&] { note("connections"); }, milliseconds(1000));

  // Has to come before StopKernel: the flag is process-wide and is not set back to false.
  EXPECT_FALSE(KernelStopping());
  bool interrupted = false;
  auto start = steady_clock::now();
  StopKernel([&] {
    interrupted = true;
    note("interrupt");
  });
  // The stuck step costs its 100 ms bound and the others end at once, well under the limit.
  EXPECT_LT(steady_clock::now() - start, seconds(3));
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(KernelStopping());
  EXPECT_TRUE(PromptSlot::Instance().IsShutDown());
  std::lock_guard l(mu);
  // "stuck" and "connections" share a phase, so they keep their registration order; "store" was
  // registered first yet runs last.
  EXPECT_EQ(order, (std::vector<std::string>{"interrupt", "cell", "stuck", "connections", "store"}));
}

}  // namespace
}  // namespace kv::jupyterkernel
