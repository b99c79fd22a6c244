// The connect loop against a scripted dialer: the test decides when each
// attempt ends and how, so the order of starts, the concurrency limit and the
// cancellations are checked without measuring time.
#include "korvelinsql/transport/concurrent_connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <map>
#include <set>

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Attempts to addresses in `refuse` fail at once; the others wait for the
// test to End() them (with success or failure) or for their cancellation.
class ScriptedDialer : public AttemptDialer {
 public:
  std::set<std::string> refuse;

  kv::Result<std::unique_ptr<Socket>> Dial(const KorvelinConnection&, const socketAddress& target,
                                           std::optional<Clock::time_point>, int cancelFd) override {
    const std::string& a = target.m_sAddressAndPort;
    std::unique_lock lock(mu_);
    started_.push_back(a);
    ++active_;
    maxActive_ = std::max(maxActive_, active_);
    cv_.notify_all();
    auto finish = [&](kv::Result<std::unique_ptr<Socket>> r) {
      --active_;
      cv_.notify_all();
      return r;
    };
    if (refuse.count(a)) return finish(kv::Error("dial tcp " + a + ": connect: Connection refused"));
    int wake = ::eventfd(0, EFD_CLOEXEC);
    wake_[a] = wake;
    for (;;) {
      if (auto it = outcome_.find(a); it != outcome_.end()) {
        wake_.erase(a);
        ::close(wake);
        if (!it->second) return finish(kv::Error("dial tcp " + a + ": connect: Connection refused"));
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        peers_[a] = sv[1];
        return finish(newTcpSocket(sv[0], a));
      }
      pollfd p[2] = {{cancelFd, POLLIN, 0}, {wake, POLLIN, 0}};
      lock.unlock();
      ::poll(p, 2, -1);  // End() or the cancellation wakes it
      lock.lock();
      if (p[0].revents) {
        wake_.erase(a);
        ::close(wake);
        cancelled_.push_back(a);
        return finish(kv::Error("dial tcp " + a + ": operation was canceled"));
      }
    }
  }

  void End(const std::string& a, bool ok) {
    std::lock_guard lock(mu_);
    outcome_[a] = ok;
    uint64_t one = 1;
    if (auto it = wake_.find(a); it != wake_.end()) (void)!::write(it->second, &one, sizeof one);
  }
  void WaitStarted(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_.size() >= n; });
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::vector<std::string> Cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  int Active() {
    std::lock_guard lock(mu_);
    return active_;
  }
  int MaxActive() {
    std::lock_guard lock(mu_);
    return maxActive_;
  }
  // True when the attempt's socket is closed (or was never opened).
  bool PeerClosed(const std::string& a) {
    std::lock_guard lock(mu_);
    auto it = peers_.find(a);
    if (it == peers_.end()) return true;
    char c;
    pollfd p{it->second, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && ::read(it->second, &c, 1) == 0;
  }
  ~ScriptedDialer() override {
    for (auto& [a, fd] : peers_) ::close(fd);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> started_, cancelled_;
  std::map<std::string, bool> outcome_;
  std::map<std::string, int> peers_, wake_;
  int active_ = 0, maxActive_ = 0;
};

// Each test uses its own port so the process-wide failed-address memory of
// one test never skips candidates of another.
std::unique_ptr<KorvelinConnection> newConn(uint32_t dbsPort, const std::string& mode, uint32_t limit,
                                            uint32_t intervalMs) {
  ConParams p;
  EXPECT_TRUE(ParseConParams("{\"sslmode\":\"" + mode + "\"}", p).ok());
  p.M_sHostName = "db.example";
  p.M_uDbsPort = dbsPort;
  p.M_uHTTPSPort = dbsPort + 1;
  p.M_uLCCLimit = limit;
  p.M_uLCCIntervalMs = intervalMs;
  return std::make_unique<KorvelinConnection>(p);
}

std::vector<nameAddress> addrs(std::initializer_list<const char*> list) {
  std::vector<nameAddress> out;
  for (const char* a : list) out.push_back({std::string("n-") + a, a});
  return out;
}

TEST(ConnectCandidates, PortsAndAddresses) {
  struct Case {
    const char* mode;
    std::vector<uint32_t> ports;
  } cases[] = {{"DISABLE", {1025}},    {"ALLOW", {1025, 443}},    {"PREFER", {443, 1025}},
               {"REQUIRE", {443}},     {"VERIFY-CA", {443}},      {"verify-full", {443}}};
  for (const auto& c : cases) {
    ConParams p;
    ASSERT_TRUE(ParseConParams(std::string("{\"sslmode\":\"") + c.mode + "\"}", p).ok());
    EXPECT_EQ(portsForSSLMode(p), c.ports) << c.mode;
  }
  KorvelinConnection conn;
  auto v6 = newSocketAddress(conn, "::1", "::1", 443);
  EXPECT_EQ(v6.m_sAddressAndPort, "[::1]:443");
  EXPECT_EQ(v6.String(), "[::1]:443");  // the name is the address itself
  EXPECT_TRUE(v6.m_configTLS);
  auto named = newSocketAddress(conn, "dbcop1.example", "127.0.0.2", 1025);
  EXPECT_EQ(named.String(), "dbcop1.example/127.0.0.2:1025");
  EXPECT_FALSE(named.m_configTLS);
  EXPECT_EQ(hostFromAddr("[::1]:443"), "::1");
  EXPECT_EQ(hostFromAddr("127.0.0.2:1025"), "127.0.0.2");
  EXPECT_EQ(portFromAddr("[::1]:443"), "443");
}

// Refused attempts do not cost an interval (an hour here): the loop starts
// the next one as soon as it has handled the failure. Candidates go address
// first, port second, and a repeated address gives no second candidate.
TEST(ConnectLoop, RefusedAttemptsRunBackToBackInCandidateOrder) {
  auto conn = newConn(21000, "PREFER", 1, 3600 * 1000);
  ScriptedDialer d;
  d.refuse = {"127.0.0.2:21001", "127.0.0.2:21000", "127.0.0.3:21001", "127.0.0.3:21000"};
  auto err = connectToHost(*conn, addrs({"127.0.0.2", "127.0.0.3", "127.0.0.2"}), d);
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(d.Started(), ElementsAre("127.0.0.2:21001", "127.0.0.2:21000", "127.0.0.3:21001", "127.0.0.3:21000"));
  EXPECT_THAT(err.Text(), HasSubstr("[Korvelin SQL Driver] Failed to connect to db.example\n"));
  EXPECT_THAT(err.Text(), HasSubstr("Caused by dial tcp 127.0.0.3:21000: connect: Connection refused"));
  EXPECT_EQ(conn->m_nConnectAttempts, 4);
  EXPECT_EQ(conn->m_nConnectFailures, 4);
  EXPECT_TRUE(loadConnectFailure("127.0.0.3:21000"));
  EXPECT_FALSE(conn->m_socket);
}

TEST(ConnectLoop, LimitBoundsRunningAttemptsAndLosersAreCancelled) {
  auto conn = newConn(21010, "DISABLE", 3, 1);
  ScriptedDialer d;
  auto addresses = addrs({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"});
  auto result = std::async(std::launch::async, [&] { return connectToHost(*conn, addresses, d); });
  d.WaitStarted(3);
  // Three run and the loop now waits without limit: nothing else may start
  // until one of them ends.
  // (The loop starts them in candidate order; their threads may reach the
  // dialer in any order.)
  EXPECT_THAT(d.Started(), ::testing::UnorderedElementsAre("127.0.0.2:21010", "127.0.0.3:21010", "127.0.0.4:21010"));
  d.End("127.0.0.3:21010", false);
  d.WaitStarted(4);
  EXPECT_EQ(d.Started()[3], "127.0.0.5:21010");
  d.End("127.0.0.4:21010", true);
  auto err = result.get();
  ASSERT_TRUE(err.ok()) << err.Text();

  EXPECT_EQ(d.MaxActive(), 3);
  EXPECT_EQ(d.Active(), 0);  // no attempt outlives the connect
  EXPECT_THAT(d.Cancelled(), ::testing::UnorderedElementsAre("127.0.0.2:21010", "127.0.0.5:21010"));
  EXPECT_EQ(d.Started().size(), 4u);
  ASSERT_TRUE(conn->m_socket);
  EXPECT_EQ(conn->m_socket->Address(), "127.0.0.4:21010");
  EXPECT_EQ(conn->m_sConnectedHostName, "n-127.0.0.4");
  EXPECT_EQ(conn->m_sCertStatus, "");
  EXPECT_EQ(conn->m_nConnectAttempts, 4);
  EXPECT_EQ(conn->m_nConnectFailures, 1);
  // Only the refused one is remembered; cancelled attempts are not failures.
  EXPECT_TRUE(loadConnectFailure("127.0.0.3:21010"));
  EXPECT_FALSE(loadConnectFailure("127.0.0.2:21010"));
  EXPECT_FALSE(loadConnectFailure("127.0.0.5:21010"));
}

TEST(ConnectLoop, IntervalZeroRunsOneAttemptAtATime) {
  auto conn = newConn(21020, "DISABLE", 3, 0);
  ScriptedDialer d;
  auto result = std::async(std::launch::async,
                           [&] { return connectToHost(*conn, addrs({"127.0.0.2", "127.0.0.3", "127.0.0.4"}), d); });
  d.WaitStarted(1);
  d.End("127.0.0.2:21020", false);
  d.WaitStarted(2);
  d.End("127.0.0.3:21020", false);
  d.WaitStarted(3);
  d.End("127.0.0.4:21020", true);
  ASSERT_TRUE(result.get().ok());
  EXPECT_EQ(d.MaxActive(), 1);
  EXPECT_EQ(conn->m_socket->Address(), "127.0.0.4:21020");
}

TEST(ConnectLoop, OfTwoFinishedAttemptsTheFirstReportedWinsAndTheOtherIsClosed) {
  auto conn = newConn(21030, "DISABLE", 2, 1);
  ScriptedDialer d;
  auto result =
      std::async(std::launch::async, [&] { return connectToHost(*conn, addrs({"127.0.0.2", "127.0.0.3"}), d); });
  d.WaitStarted(2);
  d.End("127.0.0.3:21030", true);
  d.End("127.0.0.2:21030", true);
  ASSERT_TRUE(result.get().ok());
  const std::string won = conn->m_socket->Address();
  const std::string lost = won == "127.0.0.3:21030" ? "127.0.0.2:21030" : "127.0.0.3:21030";
  EXPECT_TRUE(d.PeerClosed(lost));
  EXPECT_FALSE(d.PeerClosed(won));
}

TEST(ConnectLoop, RecentFailuresAreSkippedWithinTheirTimeToLive) {
  auto conn = newConn(21040, "DISABLE", 1, 1);
  conn->m_params.M_uConnectFailureTTL = 60;
  auto tenSecondsAgo = WallClock::now() - std::chrono::seconds(10);
  storeConnectFailure("127.0.0.2:21040", tenSecondsAgo);
  storeConnectFailure("127.0.0.3:21040", tenSecondsAgo);
  ScriptedDialer d;
  auto err = connectToHost(*conn, addrs({"127.0.0.2", "127.0.0.3"}), d);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(d.Started().empty());
  EXPECT_THAT(err.Text(), HasSubstr("Failed to connect to db.example because all IP addresses for this database have "
                                    "had recent connection failures within the Connect Failure Time-to-Live of 60 "
                                    "seconds\n"));

  // A failure time in the future (the clock was set back) does not skip; nor
  // does a TTL of 0.
  storeConnectFailure("127.0.0.2:21040", WallClock::now() + std::chrono::hours(1));
  d.refuse = {"127.0.0.2:21040"};
  err = connectToHost(*conn, addrs({"127.0.0.2", "127.0.0.3"}), d);
  EXPECT_THAT(d.Started(), ElementsAre("127.0.0.2:21040"));
  conn->m_params.M_uConnectFailureTTL = 0;
  d.refuse.insert("127.0.0.3:21040");
  err = connectToHost(*conn, addrs({"127.0.0.2", "127.0.0.3"}), d);
  EXPECT_THAT(d.Started(), ElementsAre("127.0.0.2:21040", "127.0.0.2:21040", "127.0.0.3:21040"));
}

}  // namespace
}  // namespace korvelinsql
