#include "platform/thread.h"

#include <cstdint>
#include <memory>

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

}  // namespace kv::platform
