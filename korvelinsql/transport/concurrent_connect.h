// The staggered concurrent connect: turns the discovered addresses into one
// open transport connection.
//
// Candidates are the addresses times the ports that `sslmode` allows. Attempts
// start one after another on their own threads, a new one every
// `concurrent_interval` milliseconds or as soon as a finished one has been
// handled, at most `concurrent_limit` at a time. Finished attempts are tested
// for usability (certificate check, WebSocket upgrade, and for ALLOW and
// PREFER the configuration handshake) on the caller's thread in the order
// they finish; the first usable one wins and the rest are closed.
//
// The one thing a reader must keep: when connectToHost returns, every attempt
// thread has been cancelled (through its eventfd) and joined, and every
// connection but the chosen one is closed. Every wait after the TCP connect
// (TLS handshake, upgrade, handshake) is bounded even with connect_timeout 0.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/host_discovery.h"
#include "korvelinsql/transport/transport.h"
#include "util/error.h"

namespace korvelinsql {

using WallClock = std::chrono::system_clock;

// Bound of every wait after the TCP connect when connect_timeout is 0.
inline constexpr std::chrono::milliseconds kUnlimitedConnectPostBound{60000};

// One candidate.
struct socketAddress {
  std::string m_sAddressAndPort;   // "127.0.0.1:1025", "[::1]:443"
  std::string m_sResolvedHostName; // empty when the name is the address itself
  std::optional<TlsOptions> m_configTLS;  // present exactly for https_port
  std::string m_sAddress;
  uint16_t m_uPort = 0;
  std::string String() const;
};

socketAddress newSocketAddress(const KorvelinConnection& conn, const std::string& hostName,
                               const std::string& address, uint32_t port);
// Appends unless a candidate with the same address and port is listed.
void addSocketAddress(std::vector<socketAddress>& list, socketAddress candidate);

// The ports `sslmode` allows, in the order they are tried.
std::vector<uint32_t> portsForSSLMode(const ConParams& p);

// The connect operation of one attempt. It must return promptly, with an
// error, once `cancelFd` (an eventfd) becomes readable, and must not wait past
// `deadline` when one is given.
class AttemptDialer {
 public:
  virtual ~AttemptDialer() = default;
  virtual kv::Result<std::unique_ptr<Socket>> Dial(const KorvelinConnection& conn, const socketAddress& target,
                                                   std::optional<Clock::time_point> deadline, int cancelFd) = 0;
};
// Non-blocking TCP connect, then for a TLS candidate the client handshake.
AttemptDialer& systemDialer();

class WorkerThreadList;

// One connect attempt, run on its own thread.
class ConnectThread {
 public:
  ConnectThread();
  ConnectThread(const ConnectThread&) = delete;
  ConnectThread& operator=(const ConnectThread&) = delete;
  ~ConnectThread();  // cancels and joins a thread still running

  void start(const KorvelinConnection& conn, const socketAddress& target, uint32_t timeoutMs, WorkerThreadList& list,
             AttemptDialer& dialer);
  void cancelConnect();  // m_cancelConnect
  void waitForDeath();   // the completion signal: joins the thread
  std::string String() const;

  socketAddress m_sockAddr;
  std::unique_ptr<Socket> m_socket;
  std::chrono::nanoseconds m_durElapsedTime{0};
  kv::Error m_err;
  WallClock::time_point m_timeFailure{};
  std::string m_sCertStatus;
  bool m_bConnectFailed = false;

 private:
  void run(const KorvelinConnection& conn, uint32_t timeoutMs, WorkerThreadList& list, AttemptDialer& dialer);
  int m_cancelFd = -1;
  std::thread m_thread;
};

// Attempts that have finished and not yet been collected, in finishing order.
class WorkerThreadList {
 public:
  // Waits up to `timeout` (0: no limit) for at least one finished attempt and
  // takes all of them.
  std::vector<ConnectThread*> waitForThreads(std::chrono::nanoseconds timeout);
  void reportCompletion(ConnectThread* attempt);

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<ConnectThread*> m_listCompletedThreads;
};

// Failed-address memory, shared by every connect of the process.
void storeConnectFailure(const std::string& addressAndPort, WallClock::time_point when);
std::optional<WallClock::time_point> loadConnectFailure(const std::string& addressAndPort);
std::string formatSyncMap();

bool isUsableSocket(KorvelinConnection& conn, ConnectThread& attempt);

// On success the connection holds the chosen socket and the connect fields.
kv::Error connectToHost(KorvelinConnection& conn, const std::vector<nameAddress>& addresses,
                        AttemptDialer& dialer = systemDialer());

// Host and port parts of "host:port" / "[v6]:port".
std::string hostFromAddr(std::string_view addressAndPort);
std::string portFromAddr(std::string_view addressAndPort);

// What a connected session's transport is worth, for the user to read:
// empty without a socket, else "over plain TCP (sslmode=M)", "over TLS
// without a verified certificate (sslmode=M)", "over TLS with a verified
// certificate, host name not checked (sslmode=VERIFY-CA)" or "over TLS with
// a verified server (sslmode=VERIFY-FULL)". Only a verifying mode refuses a
// server that fails its checks, so only it is said to verify.
std::string sessionSecurityText(const KorvelinConnection& conn);

}  // namespace korvelinsql
