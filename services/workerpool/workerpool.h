// Two small concurrency services.
//
// WorkerPool: a fixed set of long-lived workers taking tasks from one FIFO
// channel (`workerpoolsize` workers, `taskbuffersize` slots), so the number
// of blocking database operations in flight is bounded. Execute hands one
// operation over and blocks until its result has been taken; TrySubmit
// hands one over without waiting, its result going to a callback.
//
// Rule for callers: a pool task never waits on another pool task. A task
// that calls Execute itself (directly or through a service that does) runs
// the inner operation inline on its own worker instead of queueing it, so a
// saturated pool cannot deadlock on nested work.
//
// Queue: runs one handler over pushed items in push order with at most
// `limit` handler calls at once (0: no limit). All queue state is owned by
// one dispatcher task; Push and Stop are events it takes in order.
#pragma once

#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace kv::workerpool {

// An operation yields a value (possibly empty) or an error, never both.
using TaskFn = std::function<kv::Result<std::any>()>;

class WorkerPool {
 public:
  // The process-wide pool; the first call reads `workerpoolsize` and
  // `taskbuffersize` from the configuration registry and starts it.
  static WorkerPool& GetInstance();

  WorkerPool(int workers, int bufferSize);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops and joins the workers (pools made for a scope; the process-wide
  // one is never destroyed).
  ~WorkerPool();

  // Blocks while the channel is full, then until the result is handed back.
  kv::Result<std::any> Execute(TaskFn fn);

  // Queues `fn` without waiting for it: the worker that runs it passes the
  // result to `done` and is free once `done` returns. Queues nothing and
  // returns false, leaving `fn` and `done` as they were, when the channel is
  // full, when the pool is stopped, or on one of the pool's own workers
  // (where only Execute's inline run is safe).
  bool TrySubmit(TaskFn&& fn, std::function<void(kv::Result<std::any>)>&& done);

  // Typed form: the operation's value comes back as T.
  template <typename T>
  kv::Result<T> Run(std::function<kv::Result<T>()> fn) {
    auto r = Execute([fn = std::move(fn)]() -> kv::Result<std::any> {
      auto v = fn();
      if (!v.ok()) return v.error();
      return std::any(std::move(v).value());
    });
    if (!r.ok()) return r.error();
    return std::any_cast<T>(std::move(r).value());
  }

  int Size() const { return static_cast<int>(workers_.size()); }

 private:
  struct Task;
  struct Channel;
  void run(int id);

  std::shared_ptr<Channel> ch_;
  std::vector<std::thread> workers_;
};

class Queue {
 public:
  using Handler = std::function<void(std::any item)>;

  // Starts the dispatcher. Discarding the queue stops it and waits for the
  // handler calls already running.
  static std::unique_ptr<Queue> NewQueue(Handler handler, int concurrencyLimit);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue();

  // Returns once the dispatcher has taken the item. Refused once the
  // dispatcher has ended after a stop.
  Error Push(std::any item);
  // Blocks until every item pushed so far has been handled or dropped.
  void Wait();
  // Dispatches nothing more; running calls finish, waiting items are dropped.
  void Stop();
  // (running handler calls, waiting items).
  std::pair<int, int> Len() const;

 private:
  struct State;
  Queue(Handler handler, int limit);
  static void dispatch(std::shared_ptr<State> s);
  static void work(std::shared_ptr<State> s, std::any item);
  std::shared_ptr<State> s_;
  std::thread dispatcher_;
};

}  // namespace kv::workerpool
