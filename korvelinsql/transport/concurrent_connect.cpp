// connectToHost and its attempts; see concurrent_connect.h.
//
// Ownership: the connect loop owns every ConnectThread (in `running` until it
// is collected). An attempt's thread writes the attempt's fields only before
// it reports completion, under the list's lock; the loop reads them only after
// collecting it under the same lock, and joins the thread before it decides
// about the attempt. The thread's own leave line is formatted before the
// report, so nothing of the attempt is read on the thread afterwards.
#include "korvelinsql/transport/concurrent_connect.h"

#include <openssl/x509.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/transport/cert_checks.h"
#include "korvelinsql/transport/cert_format.h"
#include "korvelinsql/transport/config_handshake.h"
#include "korvelinsql/transport/network_io.h"
#include "util/kernel_utils.h"

namespace korvelinsql {

namespace {

// Guards g_mapConnectFailures, which attempts of different connections in the process share. The
// mutex is not recursive, so code holding it must not call another of the functions below that
// lock it.
std::mutex g_connectFailuresLock;
// Keyed by "address:port", so the two ports of one address fail independently. Entries are
// overwritten but not removed; an old one loses its effect through the time-to-live test in
// connectToHost.
std::map<std::string, WallClock::time_point> g_mapConnectFailures;

const char* kindName(const socketAddress& a) { return a.m_configTLS ? "HTTPS" : "Korvelin"; }

// Yields the configured connect timeout, or 60000 ms when that is 0, so that isUsableSocket has a
// finite deadline in either case.
std::chrono::milliseconds postConnectBound(const ConParams& p) {
  return p.M_uConnectTimeoutMs ? std::chrono::milliseconds(p.M_uConnectTimeoutMs) : kUnlimitedConnectPostBound;
}

// Collects what checkCert needs from an open TLS socket. The resolved name comes from the
// candidate, while remoteHost is cut from the socket's own address. A cipher name absent from the
// table leaves cipherSuite at its default.
TLSPeerInfo peerInfoFromSocket(const Socket& s, const socketAddress& target) {
  TLSPeerInfo info;
  info.version = negotiatedVersion(s);
  info.cipherName = negotiatedCipher(s);
  const auto& names = cipherSuiteNames();
  if (auto it = names.find(info.cipherName); it != names.end()) info.cipherSuite = it->second;
  for (const auto& der : peerCertificateChain(s)) {
    // d2i_X509 advances the pointer it is given, so it works on a copy and der itself stays
    // untouched.
    const unsigned char* p = der.data();
    if (X509* x = d2i_X509(nullptr, &p, long(der.size()))) info.chain.emplace_back(x);
  }
  info.resolvedHostName = target.m_sResolvedHostName;
  info.remoteHost = hostFromAddr(s.Address());
  return info;
}

// Logs the leave line from its destructor, which covers every return path of the function that
// declares it. It holds a reference and a view, so it must not outlive the connection or the text.
struct TraceLeave {
  const KorvelinConnection& conn;
  std::string_view what;
  ~TraceLeave() {
    if (conn.Logging(kLogTrace)) Tracef(kLogTrace, "< leave {} {}", what, conn.String());
  }
};

}  // namespace

// A leading bracket marks an IPv6 literal, whose own colons must not be taken for the port
// separator: "[::1]:443" gives "::1". Without a closing bracket the rest of the text is returned.
// Other input is cut at its last colon, or returned whole if it has none.
std::string hostFromAddr(std::string_view a) {
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    return std::string(a.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = a.rfind(':');
  return std::string(colon == std::string_view::npos ? a : a.substr(0, colon));
}

std::string portFromAddr(std::string_view a) {
  auto colon = a.rfind(':');
  // A last colon that lies before the closing bracket belongs to the IPv6 address, so "[::1]" has
  // no port and gives an empty string, while "[::1]:443" gives "443".
  if (colon == std::string_view::npos || (a.find(']') != std::string_view::npos && colon < a.find(']'))) return {};
  return std::string(a.substr(colon + 1));
}

std::string socketAddress::String() const {
  return m_sResolvedHostName.empty() ? m_sAddressAndPort : m_sResolvedHostName + "/" + m_sAddressAndPort;
}

socketAddress newSocketAddress(const KorvelinConnection& conn, const std::string& hostName, const std::string& address,
                               uint32_t port) {
  const ConParams& p = conn.m_params;
  socketAddress a;
  a.m_sAddress = address;
  a.m_uPort = uint16_t(port);
  // A colon in the address means IPv6, which needs brackets to keep the port apart. This text is
  // also the key for duplicate detection and for the failure memory, so its form must stay the
  // same for the same target.
  a.m_sAddressAndPort = address.find(':') != std::string::npos ? fmt::format("[{}]:{}", address, port)
                                                               : fmt::format("{}:{}", address, port);
  if (hostName != address) a.m_sResolvedHostName = hostName;
  // TLS is chosen by comparing the port number alone. The presence of m_configTLS also decides
  // whether kindName logs the attempt as HTTPS.
  if (port == p.M_uHTTPSPort) {
    TlsOptions o;
    o.minVersion = p.m_uTLSVersion;
    o.ciphers = p.m_auTLSCiphers;
    a.m_configTLS = o;  // no server name: the target is always an address
  }
  return a;
}

void addSocketAddress(std::vector<socketAddress>& list, socketAddress candidate) {
  for (const auto& c : list)
    if (c.m_sAddressAndPort == candidate.m_sAddressAndPort) return;
  list.push_back(std::move(candidate));
}

// The order is the preference: ALLOW starts with the Korvelin port and PREFER with the HTTPS port.
// The default branch serves REQUIRE and both verifying modes, which never get the Korvelin port.
std::vector<uint32_t> portsForSSLMode(const ConParams& p) {
  switch (p.m_nSSLModeLevel) {
    case kSSLDisable: return {p.M_uDbsPort};
    case kSSLAllow: return {p.M_uDbsPort, p.M_uHTTPSPort};
    case kSSLPrefer: return {p.M_uHTTPSPort, p.M_uDbsPort};
    default: return {p.M_uHTTPSPort};
  }
}

void storeConnectFailure(const std::string& addressAndPort, WallClock::time_point when) {
  std::lock_guard lock(g_connectFailuresLock);
  g_mapConnectFailures[addressAndPort] = when;
}

std::optional<WallClock::time_point> loadConnectFailure(const std::string& addressAndPort) {
  std::lock_guard lock(g_connectFailuresLock);
  auto it = g_mapConnectFailures.find(addressAndPort);
  if (it == g_mapConnectFailures.end()) return std::nullopt;
  return it->second;
}

// Gives "{address:port=time, ...}", or "{}" when nothing has failed yet. The lock is held
// throughout because other connects may insert while this one iterates.
std::string formatSyncMap() {
  std::lock_guard lock(g_connectFailuresLock);
  std::vector<std::string> parts;
  for (const auto& [addr, when] : g_mapConnectFailures) parts.push_back(addr + "=" + formatTimestamp(when, false));
  return fmt::format("{{{}}}", fmt::join(parts, ", "));
}

// ---- attempts ---------------------------------------------------------------

ConnectThread::ConnectThread() { m_cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Destroying a std::thread that is still joinable ends the process, so a started attempt is joined
// here even if its work is done. The eventfd is closed only after the join because the dialer may
// still be polling it.
ConnectThread::~ConnectThread() {
  if (m_thread.joinable()) {
    cancelConnect();
    m_thread.join();
  }
  if (m_cancelFd >= 0) ::close(m_cancelFd);
}

void ConnectThread::cancelConnect() {
  uint64_t one = 1;
  // An eventfd with a non-zero count stays readable until it is read, so a cancellation sent
  // before the dialer starts to poll is not lost.
  if (m_cancelFd >= 0) (void)!::write(m_cancelFd, &one, sizeof one);
}

void ConnectThread::waitForDeath() {
  // The check makes a second call, or one on an attempt that was never started, return at once;
  // join would throw there.
  if (m_thread.joinable()) m_thread.join();
}

std::string ConnectThread::String() const {
  std::string err = !m_err.ok() ? m_err.Text() : "<nil>";
  return fmt::format("{{m_sockAddr:{} m_socket:{} m_durElapsedTime:{} m_err:{} m_timeFailure:{} m_sCertStatus:{}}}",
                     m_sockAddr.String(), m_socket ? m_socket->Address() : std::string("<nil>"),
                     formatDuration(m_durElapsedTime), err,
                     m_timeFailure == WallClock::time_point{} ? std::string("0") : formatTimestamp(m_timeFailure, false),
                     m_sCertStatus);
}

// The target is copied before the thread begins, so the thread can read it without a lock. The
// connection, list and dialer are captured by reference and must live until the thread is joined.
void ConnectThread::start(const KorvelinConnection& conn, const socketAddress& target, uint32_t timeoutMs,
                          WorkerThreadList& list, AttemptDialer& dialer) {
  m_sockAddr = target;
  m_thread = std::thread([this, &conn, timeoutMs, &list, &dialer] { run(conn, timeoutMs, list, dialer); });
}

void ConnectThread::run(const KorvelinConnection& conn, uint32_t timeoutMs, WorkerThreadList& list,
                        AttemptDialer& dialer) {
  const uint64_t bits = conn.LogBits();
  if (bits & kLogTrace) Tracef(bits, "> enter ConnectThread.run {} thread={}", conn.String(), String());
  auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  // A timeout of 0 leaves the deadline empty, so the dialer gets no time limit and only cancelFd
  // can end the attempt early.
  if (timeoutMs) deadline = start + std::chrono::milliseconds(timeoutMs);
  auto got = dialer.Dial(conn, m_sockAddr, deadline, m_cancelFd);
  // Measures the dial alone; the later checks in isUsableSocket are not part of it.
  m_durElapsedTime = Clock::now() - start;
  if (got.ok()) {
    m_socket = std::move(got.value());
  } else {
    m_err = got.error();
    m_bConnectFailed = true;
    m_timeFailure = WallClock::now();
  }
  std::string leave;
  if (bits & kLogTrace) leave = fmt::format("< leave ConnectThread.run {} thread={}", conn.String(), String());
  list.reportCompletion(this);
  if (!leave.empty()) logMsg("TRACE", leave);
}

std::vector<ConnectThread*> WorkerThreadList::waitForThreads(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(m_lock);
  auto start = Clock::now();
  // The emptiness test is repeated after each wake-up because a condition variable may wake
  // without a report. It also returns at once when an attempt reported before the wait began.
  while (m_listCompletedThreads.empty()) {
    if (timeout.count() == 0) {
      m_wake.wait(lock);
      continue;
    }
    // Recomputed each round from the fixed start, so that spurious wake-ups do not lengthen the
    // total wait. On timeout the returned vector is empty.
    auto remaining = start + timeout - Clock::now();
    if (remaining < std::chrono::nanoseconds(1)) break;
    m_wake.wait_for(lock, remaining);
  }
  return std::exchange(m_listCompletedThreads, {});
}

void WorkerThreadList::reportCompletion(ConnectThread* attempt) {
  std::lock_guard lock(m_lock);
  m_listCompletedThreads.push_back(attempt);
  m_wake.notify_one();
}

// ---- usability ---------------------------------------------------------------

bool isUsableSocket(KorvelinConnection& conn, ConnectThread& t) {
  const ConParams& p = conn.m_params;
  const uint64_t bits = conn.LogBits();
  if (bits & kLogTrace) Tracef(bits, "> enter isUsableSocket {} thread={}", conn.String(), t.String());
  // Destroyed after refuse has stored its error, so the leave line shows the final error and
  // certificate status of the attempt.
  struct Leave {
    const KorvelinConnection& conn;
    ConnectThread& t;
    ~Leave() {
      if (conn.Logging(kLogTrace))
        Tracef(kLogTrace, "< leave isUsableSocket {} thread={}", conn.String(), t.String());
    }
  } leave{conn, t};
  // The dial succeeded, so neither an error nor a failure time is set yet. Both are needed:
  // connectToHost stores this time, and one left at the epoch would not make later connects skip
  // the address.
  auto refuse = [&](kv::Error e) {
    t.m_err = std::move(e);
    t.m_timeFailure = WallClock::now();
    return false;
  };

  // A failed dial keeps its own error and failure time for connectToHost to record.
  if (!t.m_err.ok() || !t.m_socket) return false;
  Socket& s = *t.m_socket;
  // Nothing the peer does from here on may hold the connect for ever.
  s.SetDeadline(Clock::now() + postConnectBound(p));
  const bool tls = s.IsTLS();
  if (tls) {
    auto checked =
        checkCert(conn, peerInfoFromSocket(s, t.m_sockAddr), (bits & kLogTrace) ? t.String() : std::string());
    // Stored before the verdict is examined, so that a refused attempt shows its status in the
    // trace too.
    t.m_sCertStatus = checked.m_sCertStatus;
    if (!checked.m_err.ok()) return refuse(checked.m_err);
    if (auto e = webSocketUpgrade(conn, s); !e.ok()) return refuse(e);
  }
  if (bits & kLogDebug)
    Debugf(bits, "Connection to {} m_nSSLModeLevel={} bTLSSocket={}", t.m_sockAddr.String(), p.m_nSSLModeLevel, tls);
  // Only these two modes can end up on either port, so only they need the gateway's configuration
  // to tell whether the preferred port is on offer.
  if (p.m_nSSLModeLevel == kSSLAllow || p.m_nSSLModeLevel == kSSLPrefer) {
    if (auto e = configMessageHandshake(conn, &s); !e.ok()) return refuse(e);
    const GtwConfig& g = conn.m_gtwConfig;
    // A gateway that does not report TLS support counts as having the Korvelin port, even if its
    // legacy port is given as 0.
    const bool legacy = !g.m_bSupportsTLS || g.m_byLegacyPort != 0;
    const bool https = g.m_byHTTPSPort != 0;
    if (bits & kLogDebug)
      Debugf(bits, "Connection to {} m_nSSLModeLevel={} bTLSSocket={} isLegacyPortAvailable={} isHTTPSPortAvailable={}",
           t.m_sockAddr.String(), p.m_nSSLModeLevel, tls, legacy, https);
    // Finishing order alone must not decide the port. Under ALLOW, a TLS attempt that finishes
    // first is refused if the database also offers the Korvelin port, and the loop goes on with
    // the remaining attempts.
    if (p.m_nSSLModeLevel == kSSLAllow && tls && legacy)
      return refuse(makeDriverError(
          conn, {},
          fmt::format("sslmode=ALLOW cannot use HTTPS port {} connection because the database has Korvelin port "
                      "connections enabled, but a connection cannot be made on Korvelin port {}",
                      p.M_uHTTPSPort, p.M_uDbsPort)));
    // The mirror case: under PREFER, a plain connection is refused when the gateway reports a
    // non-zero HTTPS port.
    if (p.m_nSSLModeLevel == kSSLPrefer && !tls && https)
      return refuse(makeDriverError(
          conn, {},
          fmt::format("sslmode=PREFER cannot use Korvelin port {} connection because the database has HTTPS "
                      "connections enabled, but a connection cannot be made on HTTPS port {}",
                      p.M_uDbsPort, p.M_uHTTPSPort)));
  }
  s.SetDeadline(std::nullopt);  // the chosen connection has no time limits
  return true;
}

// ---- the connect loop ----------------------------------------------------------

kv::Error connectToHost(KorvelinConnection& conn, const std::vector<nameAddress>& addresses, AttemptDialer& dialer) {
  const ConParams& p = conn.m_params;
  const uint64_t bits = conn.LogBits();
  if (bits & kLogTrace) Tracef(bits, "> enter connectToHost {}", conn.String());
  TraceLeave leave{conn, "connectToHost"};

  // Ports already set on the connection are kept, so a later call on the same connection reuses
  // the list filled here.
  if (conn.m_auPorts.empty()) conn.m_auPorts = portsForSSLMode(p);
  Debugf(bits, "connectToHost: m_nSSLModeLevel={} len(m_auPorts)={} m_auPorts=[{}]", p.m_nSSLModeLevel,
         conn.m_auPorts.size(), fmt::join(conn.m_auPorts, " "));
  if (bits & kLogDebug) Debugf(bits, "Before connect loop: g_mapConnectFailures={}", formatSyncMap());

  std::vector<socketAddress> candidates;
  const auto ttl = std::chrono::seconds(p.M_uConnectFailureTTL);
  const auto now = WallClock::now();
  for (const auto& a : addresses) {
    for (uint32_t port : conn.m_auPorts) {
      socketAddress c = newSocketAddress(conn, a.m_sHostName, a.m_sAddress, port);
      auto failed = loadConnectFailure(c.m_sAddressAndPort);
      // With a TTL of 60 s, a failure at 12:00:00 skips the candidate up to, but not including,
      // 12:01:00. A failure time in the future does not skip, and with a TTL of 0 the two
      // comparisons cannot both hold.
      if (failed && *failed <= now && now < *failed + ttl) {
        if (bits & kLogTiming)
          Timingf(bits, "Fail-fast connection attempt skipped due to failure at {}, {} will become usable at {}",
                formatTimestamp(*failed, false), c.m_sAddressAndPort, formatTimestamp(*failed + ttl, false));
        continue;
      }
      addSocketAddress(candidates, std::move(c));
    }
  }
  if (bits & kLogDebug) {
    std::vector<std::string> texts;
    for (const auto& c : candidates) texts.push_back(c.String());
    Debugf(bits, "setSockAddrs=[{}]", fmt::join(texts, " "));
  }

  // A limit of 0 would start nothing and never end; it counts as 1.
  const size_t limit = std::max<uint32_t>(p.M_uLCCLimit, 1);
  const auto interval = std::chrono::milliseconds(p.M_uLCCIntervalMs);
  conn.m_nConnectAttempts = 0;
  const auto start = Clock::now();
  // Declared before the attempts so that it is destroyed after them: a thread joined by a
  // ConnectThread destructor may still report to this list.
  WorkerThreadList list;
  std::vector<std::unique_ptr<ConnectThread>> running;
  std::unique_ptr<ConnectThread> winner;
  kv::Error lastErr;
  size_t next = 0;

  // Each round starts at most one attempt and then waits. At the wait something is always running,
  // because the limit is at least 1 and the loop ends once no candidates and no attempts remain; a
  // wait without limit therefore has an attempt to wait for.
  while (!winner && !(next >= candidates.size() && running.empty())) {
    if (running.size() < limit && next < candidates.size()) {
      const socketAddress& c = candidates[next++];
      ++conn.m_nConnectAttempts;
      Timingf(bits, "Attempting {} connection {} to {}", kindName(c), conn.m_nConnectAttempts, c.m_sAddressAndPort);
      running.push_back(std::make_unique<ConnectThread>());
      running.back()->start(conn, c, p.M_uConnectTimeoutMs, list, dialer);
    }
    // With limit 3, interval 100 ms and five slow candidates, starts fall at about 0, 100 and 200
    // ms; then the wait has no limit, and the fourth starts once one of the three has been
    // handled. An interval of 0 also means no limit here, which gives one attempt at a time.
    const bool more = running.size() < limit && next < candidates.size();
    auto done = list.waitForThreads(more ? std::chrono::nanoseconds(interval) : std::chrono::nanoseconds(0));
    for (ConnectThread* raw : done) {
      auto it = std::find_if(running.begin(), running.end(), [&](const auto& t) { return t.get() == raw; });
      // Taken out of the vector before the erase, which would otherwise destroy the attempt while
      // it is still needed.
      std::unique_ptr<ConnectThread> t = std::move(*it);
      running.erase(it);
      auto joinStart = Clock::now();
      t->waitForDeath();
      if (bits & kLogTiming)
        Timingf(bits, "{} connection attempt to {} with timeout {} ms took {} and {}, waiting for thread took {}",
              kindName(t->m_sockAddr), t->m_sockAddr.String(), p.M_uConnectTimeoutMs,
              formatDuration(t->m_durElapsedTime),
              t->m_bConnectFailed ? "failed" : winner ? "succeeded but was discarded" : "succeeded",
              formatElapsed(joinStart));
      // Once there is a winner, the rest of the batch skips the checks. If A and B connected and C
      // was refused, and A is usable, then B is closed without counting as a failure, while C is
      // still counted and remembered.
      if (!winner && isUsableSocket(conn, *t)) {
        winner = std::move(t);
        continue;
      }
      if (!t->m_err.ok()) {
        ++conn.m_nConnectFailures;
        // Covers refusals by isUsableSocket as well as failed dials, so a server whose certificate
        // was rejected is also skipped during the TTL.
        storeConnectFailure(t->m_sockAddr.m_sAddressAndPort, t->m_timeFailure);
        lastErr = t->m_err;
      }
      if (t->m_socket) t->m_socket->Close();
    }
  }

  // Whatever still runs lost: cancel all first so that they end together.
  for (auto& t : running) t->cancelConnect();
  // A cancelled attempt is neither counted nor remembered as a failure. It may have connected
  // before it noticed the cancellation, hence the check for a socket to close.
  for (auto& t : running) {
    auto joinStart = Clock::now();
    t->waitForDeath();
    if (t->m_socket) t->m_socket->Close();
    if (bits & kLogTiming)
      Timingf(bits, "Discarded connection attempt to {}, waiting for thread took {}", t->m_sockAddr.String(),
            formatElapsed(joinStart));
  }
  running.clear();

  // Spans the whole loop, including the checks and the joins of the losers, whereas
  // m_durConnectTime below is only the winner's dial time.
  conn.m_durConnectTotalTime = Clock::now() - start;
  if (bits & kLogTiming)
    Timingf(bits, "{} connection total time {}", p.M_sHostName, formatDuration(conn.m_durConnectTotalTime));

  if (winner) {
    conn.m_socket = std::move(winner->m_socket);
    conn.m_sCertStatus = winner->m_sCertStatus;
    conn.m_durConnectTime = winner->m_durElapsedTime;
    conn.m_sConnectedHostName = winner->m_sockAddr.m_sResolvedHostName;
    return {};
  }
  // Only the most recently handled failure is reported as the cause. No error at all means that no
  // attempt was started, which leads to the message below.
  if (!lastErr.ok()) return makeDriverError(conn, lastErr, "Failed to connect to " + p.M_sHostName);
  return makeDriverError(conn, {},
                         fmt::format("Failed to connect to {} because all IP addresses for this database have had "
                                     "recent connection failures within the Connect Failure Time-to-Live of {} seconds",
                                     p.M_sHostName, p.M_uConnectFailureTTL));
}

// The socket is asked before the mode, so a PREFER session that fell back to the Korvelin port
// reads "over plain TCP (sslmode=PREFER)".
std::string sessionSecurityText(const KorvelinConnection& conn) {
  if (!conn.m_socket) return "";
  const ConParams& p = conn.m_params;
  const std::string mode = kv::ToUpper(p.M_sSSLMode);
  if (!conn.m_socket->IsTLS()) return fmt::format("over plain TCP (sslmode={})", mode);
  if (p.m_nSSLModeLevel == kSSLVerifyFull) return fmt::format("over TLS with a verified server (sslmode={})", mode);
  if (p.m_nSSLModeLevel == kSSLVerifyCA)
    return fmt::format("over TLS with a verified certificate, host name not checked (sslmode={})", mode);
  return fmt::format("over TLS without a verified certificate (sslmode={})", mode);
}

}  // namespace korvelinsql
