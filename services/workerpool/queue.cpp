// The FIFO task queue. The dispatcher alone changes the waiting list, the
// running count and the stopped flag; Push and Stop return only once it has
// taken their event, and it starts handler calls before it reports an event
// taken, so Len() right after Push already shows the new call running.
#include <chrono>
#include <condition_variable>

#include "platform/thread.h"

#include "services/workerpool/workerpool.h"

namespace kv::workerpool {

struct Queue::State {
  enum class Kind { kPush, kDone, kStop };
  struct Event {
    Kind kind;
    std::any item;
    uint64_t seq;
  };

  Handler handler;
  int limit = 0;
  mutable std::mutex mu;
  std::condition_variable events_cv, taken_cv, pending_cv;
  std::deque<Event> events;
  uint64_t nextSeq = 0, takenSeq = 0;
  std::deque<std::any> waiting;
  int running = 0;
  bool stopped = false;
  bool ended = false;
  int64_t pending = 0;
  // Handler threads that finished an item wait a while for the next one, so
  // a busy queue (the execution queue takes every cell) does not start a
  // thread per item. The dispatcher hands items to them through `jobs`.
  std::condition_variable jobs_cv;
  std::deque<std::any> jobs;
  int idle = 0;

  // Queues an event and waits until the dispatcher has taken it. False when
  // the dispatcher has already ended.
  bool Send(std::unique_lock<std::mutex>& l, Kind k, std::any item) {
    if (ended) return false;
    uint64_t seq = ++nextSeq;
    events.push_back(Event{k, std::move(item), seq});
    events_cv.notify_one();
    taken_cv.wait(l, [&] { return ended || takenSeq >= seq; });
    return takenSeq >= seq;
  }
};

std::unique_ptr<Queue> Queue::NewQueue(Handler handler, int concurrencyLimit) {
  return std::unique_ptr<Queue>(new Queue(std::move(handler), concurrencyLimit));
}

Queue::Queue(Handler handler, int limit) : s_(std::make_shared<State>()) {
  s_->handler = std::move(handler);
  s_->limit = limit < 0 ? 0 : limit;
  dispatcher_ = platform::StartThread([s = s_] { dispatch(s); });
}

Queue::~Queue() {
  Stop();
  dispatcher_.join();
}

Error Queue::Push(std::any item) {
  std::unique_lock l(s_->mu);
  if (s_->ended) return Error("queue is stopped");
  ++s_->pending;  // before the hand-over, so Wait never misses this item
  if (!s_->Send(l, State::Kind::kPush, std::move(item))) {
    // The dispatcher ended before taking it: the item is dropped.
    if (--s_->pending == 0) s_->pending_cv.notify_all();
    return Error("queue is stopped");
  }
  return {};
}

void Queue::Stop() {
  std::unique_lock l(s_->mu);
  s_->Send(l, State::Kind::kStop, {});
}

void Queue::Wait() {
  std::unique_lock l(s_->mu);
  s_->pending_cv.wait(l, [&] { return s_->pending == 0; });
}

std::pair<int, int> Queue::Len() const {
  std::lock_guard l(s_->mu);
  return {s_->running, static_cast<int>(s_->waiting.size())};
}

void Queue::work(std::shared_ptr<State> s, std::any item) {
  constexpr auto kIdleWait = std::chrono::seconds(10);
  for (;;) {
    s->handler(std::move(item));
    std::unique_lock g(s->mu);
    s->events.push_back(State::Event{State::Kind::kDone, {}, 0});
    s->events_cv.notify_one();
    if (--s->pending == 0) s->pending_cv.notify_all();
    ++s->idle;
    bool got = s->jobs_cv.wait_for(g, kIdleWait, [&] { return !s->jobs.empty() || s->ended; });
    if (!got || s->jobs.empty()) {
      --s->idle;
      return;
    }
    item = std::move(s->jobs.front());
    s->jobs.pop_front();
  }
}

void Queue::dispatch(std::shared_ptr<State> s) {
  std::unique_lock l(s->mu);
  for (;;) {
    s->events_cv.wait(l, [&] { return !s->events.empty(); });
    State::Event ev = std::move(s->events.front());
    s->events.pop_front();
    switch (ev.kind) {
      case State::Kind::kStop: s->stopped = true; break;
      case State::Kind::kDone: --s->running; break;
      case State::Kind::kPush: s->waiting.push_back(std::move(ev.item)); break;
    }
    if (ev.seq != 0) s->takenSeq = ev.seq;  // done events carry no sequence
    if (s->stopped && s->running == 0) {
      s->pending -= static_cast<int64_t>(s->waiting.size());
      s->waiting.clear();
      s->ended = true;
      s->jobs_cv.notify_all();
      s->taken_cv.notify_all();
      s->pending_cv.notify_all();
      return;
    }
    while ((s->limit == 0 || s->running < s->limit) && !s->waiting.empty() && !s->stopped) {
      std::any item = std::move(s->waiting.front());
      s->waiting.pop_front();
      ++s->running;
      if (s->idle > 0) {
        --s->idle;
        s->jobs.push_back(std::move(item));
        s->jobs_cv.notify_one();
      } else {
        platform::StartThread([s, item = std::move(item)]() mutable { work(s, std::move(item)); }).detach();
      }
    }
    if (ev.seq != 0) s->taken_cv.notify_all();
  }
}

}  // namespace kv::workerpool
