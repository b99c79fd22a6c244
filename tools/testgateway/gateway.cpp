// The gateway's server loop: one accept thread, one thread per connection.
#include "tools/testgateway/gateway.h"

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_sql.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/kvnego/kvnego_acceptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace testgateway {

namespace {

// Plays the database end of a connection on a loopback address, over plain TCP or a WebSocket
// inside TLS, following a scenario that can also make it misbehave. Start opens the listener and
// the accept thread, which gives each connection a thread running serve. That loop reads a
// message, removes its protection, records it, and lets the logon code, the Config branch or a
// per-connection SqlSession answer. The records and the lists of descriptors and threads are
// shared under mu_; Stop must end the accept thread before it collects the connection threads.
constexpr size_t kMaxMessage = 64u << 20;
constexpr size_t kMaxHttp = 16 * 1024;
// A protected message keeps this much of its header in the clear; the token
// stands in place of the rest of the header and the body.
constexpr size_t kClearHeader = 24;

bool isLoopback(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return host == "::1";
}

// What a statement's Abort check keeps read ahead of the loop at most: far
// more than the frame of an Abort.
constexpr size_t kMaxReadAhead = 64 * 1024;

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  // TLS bytes read while a statement ran, for the loop's next reads.
  Buf ahead;

  // Takes bytes from `ahead` before the stream, or the order would break: with 10 bytes held and
  // 14 wanted, 10 are copied and 4 read. False means the end or an error, possibly after part of
  // the data was consumed, so callers give up the connection.
  bool readExact(uint8_t* p, size_t n) {
    if (!ahead.empty()) {
      const size_t k = std::min(n, ahead.size());
      std::copy_n(ahead.begin(), k, p);
      ahead.erase(ahead.begin(), ahead.begin() + long(k));
      p += k;
      n -= k;
    }
    while (n) {
      ssize_t r;
      if (ssl) {
        size_t got = 0;
        r = SSL_read_ex(ssl, p, n, &got) == 1 ? ssize_t(got) : -1;
      } else {
        r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
      }
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  // A TLS stream cannot be peeked at: what has arrived is decrypted without
  // waiting and kept in `ahead`; true when a whole Abort heads it.
  bool abortAhead() {
    // Both tests are needed: bytes that OpenSSL has already decrypted no longer show in poll, and
    // bytes still in the socket do not show in SSL_pending.
    if (ahead.size() < kMaxReadAhead && (SSL_pending(ssl) > 0 || readable())) {
      // The flags are saved and put back below because readExact and writeAll rely on a blocking
      // descriptor.
      const int flags = ::fcntl(fd, F_GETFL, 0);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      uint8_t buf[16 * 1024];
      size_t got = 0;
      while (ahead.size() < kMaxReadAhead && SSL_read_ex(ssl, buf, sizeof buf, &got) == 1)
        ahead.insert(ahead.end(), buf, buf + got);
      // A failure other than "nothing more yet" stays with the stream, for
      // the loop's next read to meet.
      ERR_clear_error();
      ::fcntl(fd, F_SETFL, flags);
    }
    return abortFrameAtHead(ahead);
  }
  // A zero timeout makes this a query, not a wait. A hangup or error also counts as readable, and
  // the read that follows then finds it.
  bool readable() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  bool writeAll(const Buf& b) { return writeAll(b.data(), b.size(), 0); }
  // `more` (MSG_MORE) when the next write goes on the same message.
  bool writeAll(const uint8_t* data, size_t n, int more) {
    size_t at = 0;
    while (at < n) {
      ssize_t r;
      if (ssl) {
        size_t put = 0;
        r = SSL_write_ex(ssl, data + at, n - at, &put) == 1 ? ssize_t(put) : -1;
      } else {
        // MSG_NOSIGNAL covers this path; the TLS path has no such flag and depends on Start having
        // ignored SIGPIPE. A short send is carried on from `at`.
        r = ::send(fd, data + at, n - at, MSG_NOSIGNAL | more);
        if (r < 0 && errno == EINTR) continue;
      }
      if (r <= 0) return false;
      at += size_t(r);
    }
    return true;
  }
};

// Converts two digits at a time and drops an odd last one: "1A2" gives the single byte 0x1A. A
// pair that stoi cannot convert throws, which loadScenario turns into an error.
Buf fromHex(const std::string& h) {
  Buf b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

Buf defaultGtw() {
  return gtwConfigBody(1, {{2, {0x11, 0x00, 0x00, 0x0F}}, {12, {1}}, {16, {1, 1}}});
}

// Offered when the scenario lists no mechanism bodies, which includes an empty "authMechs" array
// in the file.
Buf defaultAuthMech() {
  Buf b = {0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x8C, 0x65, 0x01, 0x01};
  append(b, "KV2");
  return b;
}

}  // namespace

// Names match exactly, including case; an unknown one is an error instead of a fallback to Normal.
kv::Result<Mode> parseMode(std::string_view n) {
  static const std::pair<std::string_view, Mode> kModes[] = {
      {"normal", Mode::Normal}, {"refuse", Mode::Refuse},         {"silent", Mode::Silent},
      {"close_mid_body", Mode::CloseMidBody}, {"http10", Mode::Http10}, {"error_first", Mode::ErrorFirst},
      {"echo", Mode::Echo}};
  for (auto [name, m] : kModes)
    if (name == n) return m;
  return kv::Error(fmt::format("unknown scenario mode {}", n));
}

Scenario programScenario() {
  Scenario s;
  s.logon.mech = LogonMech::KV2;
  s.authMechBodies = {kv2AuthMechBody()};
  return s;
}

// Lays the file's settings over `base`: a key that is absent keeps the base value, while a list
// that is present replaces the base's list. On an error the half-filled scenario is dropped and
// the caller gets the message alone.
kv::Result<Scenario> loadScenario(const std::string& path, Scenario base) {
  std::ifstream f(path);
  if (!f) return kv::Error(fmt::format("cannot read scenario {}", path));
  Scenario s = std::move(base);
  try {
    nlohmann::json j = nlohmann::json::parse(f);
    if (j.contains("mode")) {
      auto m = parseMode(j["mode"].get<std::string>());
      if (!m.ok()) return m.error();
      s.mode = *m;
    }
    if (j.contains("stallMidResult")) s.stallMidResult = j["stallMidResult"].get<bool>();
    if (j.contains("stallAt")) {
      s.stallAt.clear();
      for (const auto& a : j["stallAt"]) {
        // A missing "at" becomes empty text and fails the check below. A missing "text" stays
        // empty, and since empty text is found in every string, such a stall takes the first
        // message of its kind.
        const std::string at = a.value("at", "");
        if (at != "Start" && at != "Continue")
          return kv::Error(fmt::format("scenario {}: a stall is \"at\" \"Start\" or \"Continue\"", path));
        s.stallAt.push_back({a.value("text", ""), at == "Start" ? kStart : kContinue});
      }
    }
    if (j.contains("elicitLiterals")) s.elicitLiterals = j["elicitLiterals"].get<bool>();
    if (j.contains("limits")) {
      for (const auto& [name, value] : j["limits"].items())
        if (!value.is_number_unsigned() || !setSizeLimit(s.limits, name, value.get<uint64_t>()))
          return kv::Error(fmt::format("scenario {}: unknown size limit \"{}\" or not a number", path, name));
    }
    if (j.contains("transactionSemantics")) {
      std::string t = j["transactionSemantics"].get<std::string>();
      if (t != "A" && t != "T") return kv::Error(fmt::format("scenario {}: transactionSemantics is \"A\" or \"T\"", path));
      s.transactionSemantics = t[0];
    }
    if (j.contains("configResp")) s.configRespBody = fromHex(j["configResp"].get<std::string>());
    if (j.contains("gtwConfig")) s.gtwConfigBody = fromHex(j["gtwConfig"].get<std::string>());
    // Must come before "logonMech", whose kvnego and krb5 choices append their own body to this
    // list; the clear would otherwise remove it.
    if (j.contains("authMechs")) {
      s.authMechBodies.clear();
      for (const auto& a : j["authMechs"]) s.authMechBodies.push_back(fromHex(a.get<std::string>()));
    }
    if (j.contains("kvnegoMechs")) {
      s.logon.kvnegoMechs.clear();
      for (const auto& m : j["kvnegoMechs"]) {
        std::string name = m.get<std::string>();
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        for (auto& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (name != "KRB5" && name != "JWT" && name != "LDAP" && name != "KV2")
          return kv::Error(fmt::format("scenario {}: kvnegoMechs names \"{}\", not KRB5, JWT, LDAP or KV2", path, name));
        s.logon.kvnegoMechs.push_back(name);
      }
    }
    if (j.contains("logonMech")) {
      std::string m = j["logonMech"].get<std::string>();
      if (m == "kv2") s.logon.mech = LogonMech::KV2;
      else if (m == "scripted") s.logon.mech = LogonMech::Scripted;
      else if (m == "ldap") s.logon.mech = LogonMech::Ldap;
      else if (m == "jwt") s.logon.mech = LogonMech::Jwt;
      else if (m == "kvnego") {
        // The gateway then also offers KVNEGO.
        auto body = kvnegoAuthMechBody();
        if (!body.ok()) return body.error().Wrap(fmt::format("scenario {}", path));
        s.logon.mech = LogonMech::Kvnego;
        s.authMechBodies.push_back(*body);
      }
      else if (m == "krb5") {
        // The service keys come from KRB5_KTNAME; the gateway also offers KRB5.
        auto body = krb5AuthMechBody();
        if (!body.ok()) return body.error().Wrap(fmt::format("scenario {}", path));
        s.logon.mech = LogonMech::Krb5;
        s.authMechBodies.push_back(*body);
      }
      else return kv::Error(fmt::format("scenario {}: unknown logonMech \"{}\"", path, m));
    }
  } catch (const std::exception& e) {
    // Collects malformed JSON, values of the wrong type and bad hex digits, all of which arrive as
    // exceptions, so callers see a Result in each case.
    return kv::Error(fmt::format("scenario {}: {}", path, e.what()));
  }
  return s;
}

kv::Result<std::unique_ptr<TestGateway>> TestGateway::Start(GatewayOptions options) {
  if (!isLoopback(options.host))
    return kv::Error(fmt::format("the test gateway listens on loopback addresses only, not {}", options.host));
  ::signal(SIGPIPE, SIG_IGN);
  // From here on `g` owns everything opened; an early return destroys it, and its Stop closes the
  // listener and frees the TLS context.
  std::unique_ptr<TestGateway> g(new TestGateway(std::move(options)));
  const auto& o = g->options_;
  if (!o.certFile.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, o.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, o.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The context is not yet stored in the gateway, so Stop would not free it.
      if (ctx) SSL_CTX_free(ctx);
      ERR_clear_error();
      return kv::Error(fmt::format("cannot load TLS certificate {} and key {}", o.certFile, o.keyFile));
    }
    g->sslCtx_ = ctx;
  }
  bool v6 = o.host == "::1";
  g->listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(g->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(o.port);
    inet_pton(AF_INET6, "::1", &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(o.port);
    inet_pton(AF_INET, o.host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(g->listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(g->listenFd_, 64) != 0)
    return kv::Error(fmt::format("cannot listen on {}:{}: {}", o.host, o.port, std::strerror(errno)));
  ::getsockname(g->listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  // Reads back the bound port, since port 0 in the options lets the system choose one.
  g->port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port) : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  g->wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last because the loop reads the descriptors and the TLS context without a lock. The
  // raw pointer stays valid when the unique_ptr is moved, and Stop joins the thread before the
  // object goes.
  g->acceptThread_ = std::thread([p = g.get()] { p->acceptLoop(); });
  return g;
}

TestGateway::~TestGateway() { Stop(); }

void TestGateway::Stop() {
  // Later calls, such as the destructor's after an explicit Stop, return at once. A call made
  // while another is still stopping does not wait for it.
  if (stopping_.exchange(true)) return;
  uint64_t one = 1;
  if (wakeFd_ >= 0) (void)::write(wakeFd_, &one, sizeof one);
  // Once the accept thread is gone no connection can be added, so the lists taken below are
  // complete.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Shutdown wakes threads blocked on their sockets but leaves the descriptors open; each serve
    // closes its own in finish.
    for (int fd : connFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connThreads_);
  }
  // Joined without mu_, because the threads need that lock to finish.
  for (auto& t : threads) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  // Freed after the joins, when each connection has released its SSL object.
  if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
  sslCtx_ = nullptr;
}

// Returns a copy, as connection threads may append meanwhile. Protected requests appear here in
// their unwrapped form.
std::vector<Buf> TestGateway::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void TestGateway::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop request wins over a connection that is waiting at the
    // same moment.
    if (p[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counts refused connections too.
    ++accepted_;
    if (options_.scenario.mode == Mode::Refuse) {
      linger l{1, 0};  // a reset, not an orderly close
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held while both the descriptor and the thread are added; the new thread's first use of mu_
    // in serve waits until both are in place.
    std::lock_guard lock(mu_);
    connFds_.push_back(fd);
    connThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Copies the records under the lock that serve holds when it changes them. A closed connection's
// record stays in the list.
std::vector<SessionRecord> TestGateway::Sessions() const {
  std::lock_guard lock(mu_);
  std::vector<SessionRecord> out;
  for (const auto& s : sessions_) out.push_back(*s);
  return out;
}

namespace {
// The length lies in two separate 16-bit halves, high half at byte 3 and low half at byte 8. For
// 0x12345, putBodyLength stores 00 01 and 23 45, and this joins them again.
size_t bodyLengthOf(const Buf& m) { return (size_t(rd16(&m[3])) << 16) | rd16(&m[8]); }
void putBodyLength(Buf& m, size_t n) {
  m[3] = uint8_t(n >> 24);
  m[4] = uint8_t(n >> 16);
  m[8] = uint8_t(n >> 8);
  m[9] = uint8_t(n);
}
}  // namespace

// Runs one connection from handshake to close on its own thread. Leaving the message loop by any
// break leads to finish; the early returns of the TLS and upgrade steps call it themselves.
void TestGateway::serve(int fd) {
  Conn c{fd, nullptr, {}};
  auto session = std::make_shared<SessionRecord>();
  std::unique_ptr<SessionMech> mech;
  {
    std::lock_guard lock(mu_);
    sessions_.push_back(session);
  }
  const Scenario& sc = options_.scenario;
  std::unique_ptr<SqlSession> sql;
  bool stalled = false;
  auto event = [this](const std::string& what) {
    if (options_.onEvent) options_.onEvent(what);
  };
  // The text of each Start on the connection, by request number, while a
  // stall waits for a Continue of one.
  std::map<uint32_t, std::string> requestTexts;
  // Whether this message takes a stall of the scenario not yet taken.
  auto stallsHere = [&](const ParsedMessage& pm) {
    // Does nothing without configured stalls. A Continue carries no text of its own to match, so
    // it is matched by the text remembered from the Start with the same request number.
    if (sc.stallAt.empty() || (pm.kind != kStart && pm.kind != kContinue)) return false;
    std::string text;
    if (pm.kind == kStart) {
      for (const auto& p : pm.parcels)
        if (p.flavor == PCLINDICREQ || p.flavor == PCLREQUEST) text.assign(p.body.begin(), p.body.end());
      requestTexts[pm.request] = text;
    } else if (auto t = requestTexts.find(pm.request); t != requestTexts.end()) {
      text = t->second;
    }
    std::lock_guard lock(mu_);
    // Sizes the flags on first use and keeps them afterwards. They belong to the gateway, so a
    // stall taken on one connection is not taken again on another.
    stallsTaken_.resize(sc.stallAt.size());
    for (size_t i = 0; i < sc.stallAt.size(); ++i) {
      if (stallsTaken_[i] || sc.stallAt[i].kind != pm.kind || text.find(sc.stallAt[i].text) == std::string::npos)
        continue;
      stallsTaken_[i] = true;
      return true;
    }
    return false;
  };
  auto finish = [&] {
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    std::lock_guard lock(mu_);
    // Removing the descriptor and closing it under one lock keeps Stop from shutting down a number
    // the system has already given to another socket.
    connFds_.erase(std::remove(connFds_.begin(), connFds_.end(), fd), connFds_.end());
    ::close(fd);
  };
  if (sslCtx_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      ERR_clear_error();
      return finish();
    }
    // The upgrade request: header lines up to the empty one.
    std::string req;
    uint8_t ch;
    // Reads single bytes so that nothing beyond the empty line is taken; what follows belongs to
    // the first WebSocket frame. The size limit bounds a request that has no such line.
    while (req.size() < kMaxHttp && (req.size() < 4 || req.compare(req.size() - 4, 4, "\r\n\r\n") != 0)) {
      if (!c.readExact(&ch, 1)) return finish();
      req += char(ch);
    }
    std::string key;
    std::istringstream lines(req);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The prefix is 19 characters long, so the substring is the bare key that the accept value
      // is computed from.
      if (line.rfind("Sec-WebSocket-Key: ", 0) == 0) key = line.substr(19);
    }
    if (req.rfind("GET /gateway HTTP/1.1\r\n", 0) != 0 || key.empty()) {
      Buf bad;
      append(bad, "HTTP/1.1 400 Bad Request\r\n\r\n");
      c.writeAll(bad);
      return finish();
    }
    Buf reply;
    append(reply, sc.mode == Mode::Http10 ? "HTTP/1.0 101 Switching Protocols\r\n" : "HTTP/1.1 101 Switching Protocols\r\n");
    append(reply, "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + webSocketAccept(key) + "\r\n\r\n");
    if (!c.writeAll(reply)) return finish();
  }

  // TLS connections carry each message in one WebSocket frame; plain ones carry the bare bytes,
  // whose own header gives the length.
  auto send = [&](const Buf& m) {
    if (!c.ssl) return c.writeAll(m);
    Buf f = frameHeader(m.size());
    append(f, m);
    return c.writeAll(f);
  };
  // An answer to a protected request is protected the same way: the first
  // 24 header bytes in the clear, then the token in place of the rest.
  auto reply = [&](const Buf& answer, bool protect, bool confidential) {
    // Byte 2 is the message kind. Kinds listed in clearAnswers go out unprotected even when the
    // request was protected.
    if (answer.size() > 2 && std::find(sc.clearAnswers.begin(), sc.clearAnswers.end(), answer[2]) != sc.clearAnswers.end())
      protect = false;
    if (answer.size() > 2 && (answer[2] == kStart || answer[2] == kContinue || answer[2] == kElicit)) {
      std::lock_guard lock(mu_);
      ++(protect ? session->protectedAnswers : session->clearAnswers);
    }
    if (!protect) return send(answer);
    auto token = mech->wrap(Buf(answer.begin() + kClearHeader, answer.end()), confidential);
    if (!token) return false;
    Buf head(answer.begin(), answer.begin() + kClearHeader);
    // Marks the answer as protected with the same bit that the loop tests on requests.
    head[1] |= 0x80;
    // Chosen so that a whole header plus this length equals the bytes sent: a 1000-byte token
    // gives 1024 minus kMessageHeader, and 24 clear bytes plus 1000 are sent.
    putBodyLength(head, token->size() - (kMessageHeader - kClearHeader));
    if (c.ssl) {
      append(head, *token);
      return send(head);
    }
    // The token is sent where it lies, behind the clear header bytes.
    return c.writeAll(head.data(), head.size(), MSG_MORE) && c.writeAll(token->data(), token->size(), 0);
  };

  for (;;) {
    Buf m;
    if (c.ssl) {
      uint8_t h[14];
      if (!c.readExact(h, 2)) break;
      // Seven bits hold the length up to 125; 126 and 127 announce a 16-bit or 64-bit length
      // instead. A 300-byte frame has 126 here, then 01 2C.
      uint64_t n = h[1] & 0x7F;
      if (n == 126) {
        if (!c.readExact(h + 2, 2)) break;
        n = rd16(h + 2);
      } else if (n == 127) {
        if (!c.readExact(h + 2, 8)) break;
        n = (uint64_t(rd32(h + 2)) << 32) | rd32(h + 6);
      }
      uint8_t mask[4] = {};
      bool masked = h[1] & 0x80;
      if (masked && !c.readExact(mask, 4)) break;
      // Tested before the resize, so a huge announced length ends the connection instead of
      // allocating memory.
      if (n > kMaxMessage) break;
      m.resize(n);
      if (n && !c.readExact(m.data(), n)) break;
      if (masked)
        for (size_t i = 0; i < m.size(); ++i) m[i] ^= mask[i % 4];
    } else {
      m.resize(kMessageHeader);
      if (!c.readExact(m.data(), kMessageHeader)) break;
      size_t body = bodyLengthOf(m);
      if (body > kMaxMessage) break;
      m.resize(kMessageHeader + body);
      if (body && !c.readExact(m.data() + kMessageHeader, body)) break;
    }
    // A protected request: the clear first 24 header bytes, then the token
    // in place of the rest; lengths count as if a whole header preceded.
    bool wasProtected = m.size() >= kMessageHeader && (m[1] & 0x80);
    bool wasConfidential = false;
    // Made at the first message and kept for the whole connection, so the logon, unwrap and wrap
    // share one state.
    if (!mech) mech = makeSessionMech(sc.logon);
    if (!mech) break;
    if (wasProtected) {
      auto plain = mech->unwrap(Buf(m.begin() + kClearHeader, m.end()), &wasConfidential);
      // The plaintext must at least complete the header; the length computed below would otherwise
      // wrap around.
      if (!plain || plain->size() < kMessageHeader - kClearHeader) break;
      Buf clear(m.begin(), m.begin() + kClearHeader);
      append(clear, *plain);
      // Clears the mark and then sets the plain length, so the code below sees an ordinary
      // message. wasProtected remembers how to answer.
      clear[1] &= 0x7F;
      putBodyLength(clear, plain->size() - (kMessageHeader - kClearHeader));
      m = std::move(clear);
      if (bodyLengthOf(m) + kMessageHeader != m.size()) break;
    }
    {
      std::lock_guard lock(mu_);
      received_.push_back(m);
    }
    // A stalled connection still reads and records messages but answers none, until the peer
    // closes or Stop shuts the socket down.
    if (stalled) {
      if (m.size() >= kMessageHeader && m[2] == kAbort) event("an Abort while stalled");
      continue;
    }
    if (sc.mode == Mode::Normal && m.size() >= kMessageHeader && m[2] != kConfig) {
      Buf answer;
      bool handled;
      {
        std::lock_guard lock(mu_);
        // Called under mu_ because it may change the session record that Sessions copies.
        handled = answerSessionMessage(sc.logon, *mech, *session, m, answer);
        if (handled && m[2] == kConnect) {
          session->connectProtected = wasProtected;
          session->connectConfidential = wasConfidential;
        }
      }
      if (handled && answer.empty()) continue;  // a request left unanswered on purpose
      if (handled) {
        if (!reply(answer, wasProtected, wasConfidential)) break;
        continue;
      }
    }
    auto pm = parseMessage(m);
    if (!pm) break;
    // The request has already been recorded, so Received shows it although no answer is sent.
    if (sc.mode == Mode::Silent) continue;
    if (sc.mode == Mode::Echo) {
      Buf body(m.begin() + kMessageHeader, m.end());
      if (!send(responseMessage(pm->kind, pm->session, pm->request, body))) break;
      continue;
    }
    Buf parcels;
    if (pm->kind == kConfig) {
      if (sc.mode == Mode::ErrorFirst) {
        append(parcels, failureParcel(kErrInvalidLogon, "The UserId, Password or Account is invalid."));
      } else {
        const Buf config =
            sc.configRespBody ? *sc.configRespBody : configRespBody(1, 2, false, sc.limits, sc.transactionSemantics);
        append(parcels, parcel(PCLCONFIGRESP, config));
        append(parcels, parcel(PCLGTWCONFIG, sc.gtwConfigBody ? *sc.gtwConfigBody : defaultGtw()));
        if (sc.authMechBodies.empty()) append(parcels, parcel(PCLAUTHMECH, defaultAuthMech()));
        for (const auto& a : sc.authMechBodies) append(parcels, parcel(PCLAUTHMECH, a));
      }
      if (sc.mode == Mode::CloseMidBody) {
        Buf whole = responseMessage(kConfig, 0, pm->request, parcels);
        // The header promises the whole body; only part of it follows.
        Buf cut(whole.begin(), whole.begin() + long(kMessageHeader + parcels.size() / 2));
        if (c.ssl) {
          Buf f = frameHeader(whole.size());
          append(f, cut);
          c.writeAll(f);
        } else {
          c.writeAll(cut);
        }
        break;
      }
    } else if (pm->kind == kStart || pm->kind == kContinue || pm->kind == kElicit) {
      // stallMidResult catches any Continue, whatever its text; a stall from the list is used up
      // by its first match.
      if ((sc.stallMidResult && pm->kind == kContinue) || stallsHere(*pm)) {
        stalled = true;
        event(pm->kind == kStart ? "stalled at a Start" : "stalled at a Continue");
        continue;
      }
      // Created at the first statement, not at connect, because the session options and user name
      // come from the logon before it.
      if (!sql) {
        // The logon's session options name the mode ('A' ANSI, 'T' KORV);
        // otherwise the database's default applies.
        char mode = sc.transactionSemantics;
        {
          std::lock_guard lock(mu_);
          if (!session->sessionOptions.empty() && (session->sessionOptions[0] == 'A' || session->sessionOptions[0] == 'T'))
            mode = char(session->sessionOptions[0]);
        }
        sql = std::make_unique<SqlSession>(options_.sqlitePath, &sc.cannedSql, options_.attach, options_.databaseName,
                                           sc.limits, mode);
        if (c.ssl)
          sql->watchForAbort([&c] { return c.abortAhead(); });
        else
          sql->watchForAbort(fd);
        sql->setElicitLiterals(sc.elicitLiterals);
        std::lock_guard lock(mu_);
        sql->setUser(parseCredential(session->logon).user);
      }
      // Runs without mu_, so a long statement holds up neither other connections nor Stop's access
      // to the lists.
      Buf answer = sql->answer(*pm);
      if (auto files = sql->takeReceivedFiles(); !files.empty()) {
        std::lock_guard lock(mu_);
        for (auto& f : files) session->receivedFiles.push_back(std::move(f));
      }
      if (!reply(answer, wasProtected, wasConfidential)) break;
      // Comes after the reply, so the client does not wait for this work.
      sql->prepareAhead();
      continue;
    } else if (pm->kind == kAbort) {
      // An Abort is answered by the request it ended (or by nothing, when
      // that request had ended before it came).
      continue;
    } else {
      append(parcels, failureParcel(kErrSyntax, "Request kind not served by the test gateway"));
    }
    // Reached by Config and by kinds the gateway does not serve; these answers go out in the
    // clear.
    if (!send(responseMessage(pm->kind, pm->session, pm->request, parcels))) break;
  }
  finish();
}

}  // namespace testgateway
