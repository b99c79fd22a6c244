// Lock order: the watch's lock, then a breaker's own. Entries leave the watch
// under its lock before their request returns, so the watchdog never shuts
// down a session that has gone on to another request.
#include "services/dbaccess/request_watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "korvelinsql/transport/transport.h"
#include "platform/thread.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {

using std::chrono::steady_clock;

struct WatchedRequest::Entry {
  std::shared_ptr<korvelinsql::SocketBreaker> breaker;
  std::function<void()> onShutdown;
  std::optional<steady_clock::time_point> shutdownAt;
  bool interrupted = false;
};

namespace {

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<WatchedRequest::Entry>> entries;
  // An interrupt came in the running cell: requests it starts are asked to
  // abort as they begin.
  std::optional<std::chrono::milliseconds> pending;
  std::thread watchdog;

  // Asks `e`'s database to abort it and sets its shutdown (mu held).
  void AskLocked(const std::shared_ptr<WatchedRequest::Entry>& e, std::chrono::milliseconds grace) {
    e->interrupted = true;
    // A session that takes no Abort (shut down, closed) has nothing to
    // wait for.
    const auto when = steady_clock::now() + (e->breaker->RequestAbort() ? grace : std::chrono::milliseconds(0));
    if (!e->shutdownAt || when < *e->shutdownAt) e->shutdownAt = when;
    if (!watchdog.joinable()) watchdog = platform::StartThread([this] { Loop(); });
    cv.notify_all();
  }

  void Loop() {
    std::unique_lock l(mu);
    for (;;) {
      std::optional<steady_clock::time_point> next;
      for (const auto& e : entries)
        if (e->shutdownAt && (!next || *e->shutdownAt < *next)) next = e->shutdownAt;
      if (!next) {
        cv.wait(l);
        continue;
      }
      if (steady_clock::now() < *next) {
        cv.wait_until(l, *next);
        continue;
      }
      const auto now = steady_clock::now();
      for (const auto& e : entries) {
        if (!e->shutdownAt || *e->shutdownAt > now) continue;
        e->shutdownAt.reset();
        log::Infof("An interrupted request has not ended; shutting its session down");
        e->breaker->Shutdown();
        if (e->onShutdown) e->onShutdown();
      }
    }
  }
};

// Never destroyed: the watchdog may be waiting on it when the process ends.
Watch& W() {
  static Watch* w = new Watch();
  return *w;
}

}  // namespace

WatchedRequest::WatchedRequest(std::shared_ptr<korvelinsql::SocketBreaker> breaker,
                               std::function<void()> onShutdown) {
  if (!breaker) return;
  entry_ = std::make_shared<Entry>();
  entry_->breaker = std::move(breaker);
  entry_->onShutdown = std::move(onShutdown);
  Watch& w = W();
  std::lock_guard l(w.mu);
  w.entries.push_back(entry_);
  if (w.pending) w.AskLocked(entry_, *w.pending);
}

WatchedRequest::~WatchedRequest() {
  if (!entry_) return;
  Watch& w = W();
  std::lock_guard l(w.mu);
  w.entries.erase(std::remove(w.entries.begin(), w.entries.end(), entry_), w.entries.end());
  entry_->breaker->WithdrawAbort();
}

bool WatchedRequest::Interrupted() const {
  if (!entry_) return false;
  std::lock_guard l(W().mu);
  return entry_->interrupted;
}

void InterruptWatchedRequests(std::chrono::milliseconds grace) {
  Watch& w = W();
  std::lock_guard l(w.mu);
  w.pending = grace;
  for (const auto& e : w.entries) w.AskLocked(e, grace);
  if (!w.entries.empty()) log::Infof("Asked the database to abort {} request(s) of the interrupted cell", w.entries.size());
}

void ClearInterrupt() {
  Watch& w = W();
  std::lock_guard l(w.mu);
  w.pending.reset();
}

}  // namespace kv::dbaccess
