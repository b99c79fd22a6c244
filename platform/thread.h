// Threads that never take the console interrupt. SIGINT belongs to the one
// thread of StartInterruptHandler; a thread that starts with it unblocked
// (one made before the handler is installed) would end the process on an
// interrupt. StartThread blocks it before the thread exists, so the new
// thread inherits the blocked mask from its first instruction.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace kv::platform {

template <typename F>
std::thread StartThread(F&& f) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread t(std::forward<F>(f));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

// A thread with a stack of its own size (std::thread always takes the
// system default, 8 MiB), SIGINT blocked like StartThread's. The stack is
// address space reserved at start; only the pages a call reaches are used.
class SizedStackThread {
 public:
  SizedStackThread() = default;
  // Starts `body` on a thread with a stack of `stackBytes`; a thread that
  // cannot be made leaves the result not joinable.
  SizedStackThread(size_t stackBytes, std::function<void()> body);
  SizedStackThread(SizedStackThread&& other) noexcept;
  SizedStackThread& operator=(SizedStackThread&& other) noexcept;
  SizedStackThread(const SizedStackThread&) = delete;
  SizedStackThread& operator=(const SizedStackThread&) = delete;
  // A joinable thread left at destruction is joined.
  ~SizedStackThread();

  bool joinable() const { return started_; }
  void join();

 private:
  pthread_t thread_{};
  bool started_ = false;
};

// Runs `task` on a thread of its own that nobody joins, as a detached
// std::thread would, with SIGINT blocked. A thread whose task has ended
// waits a while for the next task before it ends, so that a task handed
// over per request does not start a thread each time. The threads' shared
// state is never destroyed: a task may still run when the process exits.
void RunDetached(std::function<void()> task);

// The bounds of the calling thread's stack, [low, high), or {0, 0} when the
// system does not tell.
struct StackBounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
};
StackBounds CurrentThreadStack();

}  // namespace kv::platform
