// The worker pool. A task of Execute is a rendezvous: the worker hands the
// result over and stays on the task until the caller has taken it, so a
// worker is never free while a result is unclaimed. A submitted task has no
// caller waiting: its worker stays on it until its callback has returned.
#include <condition_variable>
#include <exception>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "services/workerpool/workerpool.h"

namespace kv::workerpool {

namespace {
// The pool whose worker runs on this thread, if any.
thread_local const void* tCurrentPool = nullptr;
}  // namespace

struct WorkerPool::Task {
  TaskFn fn;
  std::function<void(kv::Result<std::any>)> done;  // set for a submitted task
  std::mutex mu;
  std::condition_variable cv;
  std::optional<kv::Result<std::any>> result;
  bool taken = false;
};

struct WorkerPool::Channel {
  std::mutex mu;
  std::condition_variable notEmpty, notFull;
  std::deque<std::shared_ptr<Task>> tasks;
  size_t capacity = 1;
  bool closed = false;
};

WorkerPool& WorkerPool::GetInstance() {
  static WorkerPool* pool = [] {
    int workers = static_cast<int>(config::GetInt("workerpoolsize"));
    if (workers <= 0) workers = platform::NumCPU() * 3;
    int buffer = static_cast<int>(config::GetInt("taskbuffersize"));
    return new WorkerPool(workers, buffer);  // lives until the process ends
  }();
  return *pool;
}

WorkerPool::WorkerPool(int workers, int bufferSize) : ch_(std::make_shared<Channel>()) {
  // A zero-slot channel hands over directly; one slot is the nearest a
  // queue of ours comes to that.
  ch_->capacity = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 1;
  if (workers <= 0) workers = 1;
  for (int id = 0; id < workers; ++id) workers_.push_back(platform::StartThread([this, id] { run(id); }));
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard l(ch_->mu);
    ch_->closed = true;
  }
  ch_->notEmpty.notify_all();
  ch_->notFull.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::run(int) {
  tCurrentPool = this;
  for (;;) {
    std::shared_ptr<Task> t;
    {
      std::unique_lock l(ch_->mu);
      ch_->notEmpty.wait(l, [&] { return ch_->closed || !ch_->tasks.empty(); });
      if (ch_->tasks.empty()) return;  // closed
      t = std::move(ch_->tasks.front());
      ch_->tasks.pop_front();
    }
    ch_->notFull.notify_one();
    kv::Result<std::any> r = Error();
    try {
      r = t->fn();
    } catch (const std::exception& e) {
      r = Error::Format("task failed: {}", e.what());
    } catch (...) {
      r = Error("task failed");
    }
    if (t->done) {
      t->done(std::move(r));
      continue;
    }
    std::unique_lock l(t->mu);
    t->result = std::move(r);
    t->cv.notify_all();
    t->cv.wait(l, [&] { return t->taken; });
  }
}

kv::Result<std::any> WorkerPool::Execute(TaskFn fn) {
  // Nested work runs on the worker that asked for it: queueing it could
  // wait for a worker that never comes free.
  if (tCurrentPool == this) return fn();
  auto t = std::make_shared<Task>();
  t->fn = std::move(fn);
  {
    std::unique_lock l(ch_->mu);
    ch_->notFull.wait(l, [&] { return ch_->closed || ch_->tasks.size() < ch_->capacity; });
    if (ch_->closed) return Error("worker pool is stopped");
    ch_->tasks.push_back(t);
  }
  ch_->notEmpty.notify_one();
  std::unique_lock l(t->mu);
  t->cv.wait(l, [&] { return t->result.has_value(); });
  kv::Result<std::any> r = std::move(*t->result);
  t->taken = true;
  t->cv.notify_all();
  return r;
}

bool WorkerPool::TrySubmit(TaskFn&& fn, std::function<void(kv::Result<std::any>)>&& done) {
  if (tCurrentPool == this) return false;
  auto t = std::make_shared<Task>();
  {
    std::lock_guard l(ch_->mu);
    if (ch_->closed || ch_->tasks.size() >= ch_->capacity) return false;
    t->fn = std::move(fn);
    t->done = std::move(done);
    ch_->tasks.push_back(std::move(t));
  }
  ch_->notEmpty.notify_one();
  return true;
}

}  // namespace kv::workerpool
