// The FIFO task queue. The dispatcher alone changes the waiting list, the
// running count and the stopped flag; Push and Stop return only once it has
// taken their event, and it starts handler calls before it reports an event
// taken, so Len() right after Push already shows the new call running.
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
      s->taken_cv.notify_all();
      s->pending_cv.notify_all();
      return;
    }
    while ((s->limit == 0 || s->running < s->limit) && !s->waiting.empty() && !s->stopped) {
      std::any item = std::move(s->waiting.front());
      s->waiting.pop_front();
      ++s->running;
      platform::StartThread([s, item = std::move(item)]() mutable {
        s->handler(std::move(item));
        std::lock_guard g(s->mu);
        s->events.push_back(State::Event{State::Kind::kDone, {}, 0});
        s->events_cv.notify_one();
        if (--s->pending == 0) s->pending_cv.notify_all();
      }).detach();
    }
    if (ev.seq != 0) s->taken_cv.notify_all();
  }
}

}  // namespace kv::workerpool
