/*
 * Ends trees of contexts by cancellation or deadline without a timer thread. Handles share one
 * locked state per context: the first error stored there is final, wakes the waiters and is then
 * passed down to the children. An expired deadline is noticed only when someone asks or waits, so
 * Done, Err and WaitFor rely on the same lazy check.
 */
#include "util/context.h"

namespace kv {

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once when done
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  // Strong link up, weak links down: a grandchild keeps a dropped middle context alive, so a
  // cancel from the top still reaches it.
  std::shared_ptr<State> parent;
  bool root = false;  // Background(): never done, keeps no children

  void Finish(const Error& e) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard<std::mutex> l(mu);
      if (!err.ok()) return;
      err = e;
      // Taking the list out lets the children be finished after mu is released, so no thread holds
      // two context locks at once.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto c = w.lock()) c->Finish(e);
  }

  // Checks the deadline lazily so that no timer thread is needed.
  Error Check() {
    std::unique_lock<std::mutex> l(mu);
    if (!err.ok()) return err;
    if (deadline && Clock::now() >= *deadline) {
      // Finish locks mu itself. A cancel may win the gap, hence err is read again below.
      l.unlock();
      Finish(Context::DeadlineExceeded());
      l.lock();
    }
    return err;
  }
};

const Error& Context::Canceled() {
  static const Error e("context canceled");
  return e;
}

const Error& Context::DeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

Context Context::Background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->root = true;
    return s;
  }();
  return Context(root);
}

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.s_;
  {
    std::lock_guard<std::mutex> l(parent.s_->mu);
    // With its own copy the child expires even if nobody checks the parent.
    s->deadline = parent.s_->deadline;
    if (!parent.s_->err.ok()) {
      s->err = parent.s_->err;
    } else if (!parent.s_->root) {
      parent.s_->children.push_back(s);
    }
  }
  return Context(s);
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = WithCancel(parent);
  std::lock_guard<std::mutex> l(c.s_->mu);
  if (!c.s_->deadline || deadline < *c.s_->deadline) c.s_->deadline = deadline;
  return c;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() const {
  if (!s_->root) s_->Finish(Canceled());
}

bool Context::Done() const { return !s_->Check().ok(); }

bool Context::CanEnd() const { return !s_->root; }

Error Context::Err() const { return s_->Check(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->deadline;
}

bool Context::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> l(s_->mu);
  for (;;) {
    if (!s_->err.ok()) return true;
    // Nothing notifies cv when a deadline passes, so the sleep is cut to it: with d = 5s and 20ms
    // left, the wait ends after 20ms and Done() records the error.
    auto wake = until;
    if (s_->deadline && *s_->deadline < wake) wake = *s_->deadline;
    if (Clock::now() >= wake) break;
    s_->cv.wait_until(l, wake);
  }
  l.unlock();
  return Done();
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(1))) {
  }
}

}  // namespace kv
