// Threads that never take the console interrupt. SIGINT belongs to the one
// thread of StartInterruptHandler; a thread that starts with it unblocked
// (one made before the handler is installed) would end the process on an
// interrupt. StartThread blocks it before the thread exists, so the new
// thread inherits the blocked mask from its first instruction.
#pragma once

#include <pthread.h>

#include <csignal>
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

}  // namespace kv::platform
