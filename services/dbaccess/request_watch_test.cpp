#include "services/dbaccess/request_watch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "korvelinsql/transport/transport.h"

namespace kv::dbaccess {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One session's socket, the database's end of it and the watch's mark.
struct Session {
  Session() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    socket = korvelinsql::newTcpSocket(fds[0], "pair:0");
    breaker = socket->Breaker();
    peer = fds[1];
  }
  ~Session() { ::close(peer); }
  void Watch() {
    request.emplace(breaker, [this] { shutDown.set_value(); });
  }
  bool ShutDownWithin(std::chrono::milliseconds wait) {
    return shutDown.get_future().wait_for(wait) == std::future_status::ready;
  }
  std::unique_ptr<korvelinsql::Socket> socket;
  std::shared_ptr<korvelinsql::SocketBreaker> breaker;
  int peer = -1;
  std::promise<void> shutDown;
  std::optional<WatchedRequest> request;
};

class RequestWatch : public ::testing::Test {
 protected:
  void TearDown() override { ClearInterrupt(); }
};

// A request still waiting when the grace has passed has its session shut
// down; one that ended first is left alone. The two are asked at the same
// moment with the same grace, so once the waiting one is shut down the
// other's time has come too: it would have been shut down with it.
TEST_F(RequestWatch, TheGraceShutsDownOnlyWhatStillWaits) {
  Session waiting, ended;
  waiting.Watch();
  ended.Watch();
  InterruptWatchedRequests(milliseconds(20));
  EXPECT_TRUE(ended.request->Interrupted());
  ended.request.reset();
  ASSERT_TRUE(waiting.ShutDownWithin(seconds(30)));
  EXPECT_TRUE(waiting.request->Interrupted());
  EXPECT_TRUE(waiting.breaker->PeerGone());
  EXPECT_FALSE(ended.breaker->PeerGone());
}

// An interrupt holds for the requests its cell starts after it, up to the
// cell's end; a session that takes no Abort is shut down at once.
TEST_F(RequestWatch, AnInterruptHoldsUntilTheCellEnds) {
  struct Case {
    const char* name;
    bool interrupt;        // the cell was interrupted before the request
    bool cleared;          // and the cell ended before it
    bool closed;           // the session takes no Abort
    bool interrupted;
  } cases[] = {
      {"no interrupt", false, false, false, false},
      {"an interrupt before the request", true, false, false, true},
      {"an interrupt of an earlier cell", true, true, false, false},
      {"a session that takes no Abort", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInterrupt();
    Session s;
    if (c.closed) s.breaker->Shutdown();
    // A grace no test waits out: only a closed session is shut down.
    if (c.interrupt) InterruptWatchedRequests(c.closed ? milliseconds(0) : seconds(600));
    if (c.cleared) ClearInterrupt();
    s.Watch();
    EXPECT_EQ(s.request->Interrupted(), c.interrupted);
    if (c.closed) {
      EXPECT_TRUE(s.ShutDownWithin(seconds(30)));
    }
    s.request.reset();
    if (!c.closed) {
      EXPECT_FALSE(s.breaker->PeerGone());
    }
  }
}

// A request without a socket of its own is not watched.
TEST_F(RequestWatch, ARequestWithoutASocketIsNotWatched) {
  InterruptWatchedRequests(milliseconds(0));
  WatchedRequest r(nullptr, nullptr);
  EXPECT_FALSE(r.Interrupted());
}

}  // namespace
}  // namespace kv::dbaccess
