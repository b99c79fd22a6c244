/*
 * Runs work on threads with SIGINT blocked, either with a chosen stack size or taken from a set of
 * parked threads, and reads the stack bounds of the calling thread. RunDetached queues a task for
 * a parked thread or starts a new one, which then loops in RunTasks between running and waiting;
 * the queue and the idle count share one mutex.
 */
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace kv::platform {

namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

SizedStackThread::SizedStackThread(size_t stackBytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, stackBytes);
  // On the heap because the constructor may return before the thread runs. RunBody owns it once
  // the thread exists; otherwise it is deleted below.
  auto* heapBody = new std::function<void()>(std::move(body));
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  started_ = pthread_create(&thread_, &attr, RunBody, heapBody) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (!started_) delete heapBody;
}

SizedStackThread::SizedStackThread(SizedStackThread&& other) noexcept
    : thread_(other.thread_), started_(other.started_) {
  other.started_ = false;
}

SizedStackThread& SizedStackThread::operator=(SizedStackThread&& other) noexcept {
  if (this != &other) {
    // Overwriting the handle of a running thread would leave it unjoined, so this waits for it
    // first.
    join();
    thread_ = other.thread_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

SizedStackThread::~SizedStackThread() { join(); }

void SizedStackThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

StackBounds CurrentThreadStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* addr = nullptr;
  size_t size = 0;
  StackBounds b;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    b.low = reinterpret_cast<uintptr_t>(addr);
    b.high = b.low + size;
  }
  pthread_attr_destroy(&attr);
  return b;
}

namespace {

// The parked threads of RunDetached and the tasks handed to them.
struct SpareThreads {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  int idle = 0;
};

SpareThreads& Spares() {
  static auto* s = new SpareThreads();
  return *s;
}

void RunTasks(std::function<void()> task) {
  constexpr auto kIdleWait = std::chrono::seconds(30);
  SpareThreads& s = Spares();
  for (;;) {
    task();
    // Drops what the task captured before parking, instead of keeping it alive through the wait.
    task = nullptr;
    std::unique_lock l(s.mu);
    ++s.idle;
    // The predicate is checked once more at the timeout, so a task queued at the last moment is
    // still taken.
    const bool got = s.cv.wait_for(l, kIdleWait, [&] { return !s.tasks.empty(); });
    --s.idle;
    if (!got) return;
    task = std::move(s.tasks.front());
    s.tasks.pop_front();
  }
}

}  // namespace

void RunDetached(std::function<void()> task) {
  SpareThreads& s = Spares();
  {
    std::lock_guard l(s.mu);
    // Only as many tasks wait as there are parked threads to take them.
    if (s.idle > static_cast<int>(s.tasks.size())) {
      s.tasks.push_back(std::move(task));
      s.cv.notify_one();
      return;
    }
  }
  // Reached when each parked thread is spoken for, as with one idle and one task queued.
  StartThread([t = std::move(task)]() mutable { RunTasks(std::move(t)); }).detach();
}

}  // namespace kv::platform
