// The interrupt of requests the kernel sends for its own work while a cell
// waits on them: query bands at a connect, catalog queries, batch loads and
// their reports, transaction commands. Each such request is on the watch
// while it runs; the kernel's interrupt asks the database to abort every
// request on it (the ask is held for a request still on its way, as a SQL
// run's is), and a request still waiting when the grace has passed has its
// session shut down, which ends the wait at once. That session is lost from
// then on, so its next use reconnects. A cell's own SQL run is not watched
// here: the query service takes its interrupt the same way itself.
//
// An interrupt also holds for the requests its cell starts after it, up to
// the cell's end (ClearInterrupt): one that falls between two requests of a
// connect does not let the second run on unasked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace korvelinsql {
class SocketBreaker;
}

namespace kv::dbaccess {

inline constexpr std::chrono::milliseconds kInterruptGrace{3000};

class WatchedRequest {
 public:
  // `onShutdown` runs (under the watch's lock, so it must only mark) when
  // the grace ran out and the session was shut down. A null breaker (a
  // driver with no socket of its own) is not watched.
  WatchedRequest(std::shared_ptr<korvelinsql::SocketBreaker> breaker, std::function<void()> onShutdown);
  WatchedRequest(const WatchedRequest&) = delete;
  WatchedRequest& operator=(const WatchedRequest&) = delete;
  // Takes the request off the watch and drops an abort asked for and not
  // yet sent, so that it never lands on the session's next request.
  ~WatchedRequest();
  // The interrupt reached this request.
  bool Interrupted() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// The kernel's interrupt: every watched request is asked to abort, and shut
// down if it still runs after `grace` (0: at once, the kernel's stop).
void InterruptWatchedRequests(std::chrono::milliseconds grace = kInterruptGrace);
// A cell begins or ends: requests started from here on are not taken as
// interrupted.
void ClearInterrupt();

}  // namespace kv::dbaccess
