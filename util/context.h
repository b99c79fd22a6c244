// A cancellable context with an optional deadline, passed down every call
// that may block on another party (database opens, queries, prompts). A child
// is done when its parent is; cancelling a child leaves the parent alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/error.h"

namespace kv {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline.
  static Context Background();
  static Context WithCancel(const Context& parent);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Cancels this context and its children (idempotent).
  void Cancel() const;

  bool Done() const;
  // False only for Background() itself: nothing ever ends it, so whoever
  // would wait for its end (a watcher, a deadline) waits for nothing.
  bool CanEnd() const;
  // "context canceled" or "context deadline exceeded"; empty while not done.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done or until `d` passes; returns Done().
  bool WaitFor(Clock::duration d) const;
  // Blocks until done (a context without deadline that is never cancelled
  // blocks for ever).
  void Wait() const;

  static const Error& Canceled();
  static const Error& DeadlineExceeded();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace kv
