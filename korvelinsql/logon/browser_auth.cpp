// The browser logon flow. The order of its steps matters: the gateway record
// of a NONE session names the identity provider, its discovery document names
// the two endpoints, and the callback server must listen before the browser
// is started with an address that names the server's port.
#include "korvelinsql/logon/browser_auth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/transport/network_io.h"
#include "platform/http/http_client.h"
#include "util/kernel_utils.h"

namespace korvelinsql {

namespace {

// Used both for the redirect address and for the prefix the callback server accepts, so the two
// cannot drift apart.
constexpr std::string_view kCallbackPath = "/openid-callback";
constexpr std::string_view kDefaultBrowser = "xdg-open PLACEHOLDER";
constexpr std::string_view kPlaceholder = "PLACEHOLDER";
// Discovery documents and token responses are small; a peer that sends more
// is cut off rather than buffered.
constexpr size_t kMaxIdpResponseBytes = 1 << 20;
// The identity provider's own error text is shown to the user, bounded.
constexpr size_t kMaxIdpErrorText = 200;
// Applies when the connect timeout is configured as zero.
constexpr std::chrono::milliseconds kDefaultIdpBound{60000};

// Writes the enter line when built and the leave line when destroyed, so each return path is
// traced. It keeps a reference to the connection, which must outlive it.
struct Trace {
  const KorvelinConnection& c;
  std::string name, extra;
  Trace(const KorvelinConnection& conn, std::string n, std::string x = {})
      : c(conn), name(std::move(n)), extra(std::move(x)) {
    Tracef(c.LogBits(), "> enter {} {}{}", name, c.String(), extra);
  }
  ~Trace() { Tracef(c.LogBits(), "< leave {} {}{}", name, c.String(), extra); }
};

// A secret held as text; wiped when it goes.
struct Wiped {
  std::string s;
  Wiped() = default;
  explicit Wiped(std::string v) : s(std::move(v)) {}
  // Copying is off, and with it any implicit move, so a secret cannot slip into a second object
  // unnoticed.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  }
};

// The error number comes in as an argument, so it is read from errno before the formatting here
// can change it.
std::string sysText(std::string_view call, int err) { return fmt::format("{}: {}", call, std::strerror(err)); }

// The authority keeps port and brackets for the request's origin, while the host is the bare name
// for the loopback check: "[::1]:8443" gives the host "::1".
struct SplitURL {
  std::string scheme;  // lower case
  std::string authority;
  std::string host;    // without brackets
  std::string target;  // path and query, at least "/"
};

// Only absolute http and https addresses without user information.
kv::Result<SplitURL> splitURL(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return kv::Error(fmt::format("parse \"{}\": missing scheme", url));
  SplitURL u;
  u.scheme = kv::ToLower(url.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https")
    return kv::Error(fmt::format("unsupported protocol scheme \"{}\"", u.scheme));
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  u.authority = std::string(rest.substr(0, end));
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The fragment is dropped, as it is never part of what an HTTP client sends.
  if (size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // A query without a path gets one: "?x=1" becomes "/?x=1", and an empty rest becomes "/".
  u.target = target.empty() || target[0] != '/' ? "/" + std::string(target) : std::string(target);
  // Refuses control characters, spaces and bytes from 0x7F up, so no line break can get into a
  // request built from the target. The loop variable is unsigned so that high bytes compare as
  // large values, not negative ones.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return kv::Error(fmt::format("parse \"{}\": invalid character in URL", url));
  if (u.authority.empty() || u.authority.find('@') != std::string::npos)
    return kv::Error(fmt::format("parse \"{}\": invalid host", url));
  // A bracketed IPv6 address contains colons itself, so its end is found by the bracket and not by
  // the first colon as in the other branch.
  if (u.authority[0] == '[') {
    size_t close = u.authority.find(']');
    if (close == std::string::npos) return kv::Error(fmt::format("parse \"{}\": invalid host", url));
    u.host = u.authority.substr(1, close - 1);
  } else {
    u.host = u.authority.substr(0, u.authority.find(':'));
  }
  if (u.host.empty()) return kv::Error(fmt::format("parse \"{}\": invalid host", url));
  return u;
}

// Accepts the name localhost or a literal loopback address, without any name lookup; another name
// that happens to resolve to this machine does not count. For IPv4 the whole 127 block qualifies,
// and the address is put in host order first so that the shift yields its leading byte.
bool loopbackHost(const std::string& host) {
  if (kv::ToLower(host) == "localhost") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// The code, the verifier and the token travel to and from these addresses,
// so they must be protected by TLS unless they never leave the machine.
kv::Result<SplitURL> identityProviderURL(std::string_view url) {
  auto u = splitURL(url);
  if (!u.ok()) return u.error();
  if (u->scheme == "http" && !loopbackHost(u->host))
    return kv::Error(fmt::format("refusing plain http to {}: the Identity Provider must be reached over https",
                                 u->host));
  return u;
}

// A member that is absent and one that is not a string both come back empty, so the caller needs a
// single check for an unusable endpoint.
std::string endpoint(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The callback's text from the identity provider, fit for an error line.
std::string printable(std::string_view s) {
  // Control characters become '?', so text from outside cannot start a new line in an error or log
  // message.
  std::string out;
  for (unsigned char c : s.substr(0, std::min(s.size(), kMaxIdpErrorText))) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
  return out;
}

// Keeps everything up to the '?' and from the next space on: "GET /openid-callback?code=a&state=b
// HTTP/1.1" becomes "GET /openid-callback?******** HTTP/1.1". A line without a query is returned
// unchanged.
std::string maskQuery(std::string_view requestLine) {
  size_t q = requestLine.find('?');
  if (q == std::string_view::npos) return std::string(requestLine);
  size_t end = requestLine.find(' ', q);
  return std::string(requestLine.substr(0, q + 1)) + "********" +
         std::string(end == std::string_view::npos ? std::string_view() : requestLine.substr(end));
}

// The request as received with the query of its target masked: it carries
// the authorization code and the state.
Bytes maskedRequest(const HttpHeaders& h) {
  std::string text;
  for (size_t i = 0; i < h.lines.size(); ++i) text += (i == 0 ? maskQuery(h.lines[i]) : h.lines[i]) + "\r\n";
  text += "\r\n";
  return Bytes(text.begin(), text.end());
}

// Splits the configured command line first and substitutes the address into
// each argument afterwards, so the address is always exactly one argument
// whatever it holds; no shell sees it.
kv::Error launchBrowser(std::string_view commandLine, const std::string& address) {
  auto d = parseCommandLine(commandLine);
  if (!d.ok()) return d.error();
  for (auto& arg : d->argv) {
    std::string out;
    size_t at = 0;
    // Searches the original argument while building the result separately, so an address that
    // happened to contain the placeholder text would not be expanded again. Each occurrence in the
    // argument is replaced.
    for (size_t pos; (pos = arg.find(kPlaceholder, at)) != std::string::npos; at = pos + kPlaceholder.size())
      out += arg.substr(at, pos - at) + address;
    arg = out + arg.substr(at);
  }
  // Set after the substitution because the first argument may have been rewritten too.
  d->program = d->argv[0];
  return execProcess(*d);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // Steps past the inserted text, so a replacement that contains the searched text cannot loop
  // forever. The searched text must not be empty, or the search would match at every position
  // without end.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

// ---- callback server -------------------------------------------------------

kv::Result<std::unique_ptr<HttpServer>> HttpServer::Start(const KorvelinConnection& conn, std::string prefix,
                                                         int64_t browserTimeoutMs, int64_t tabTimeoutMs) {
  // Takes the IPv4 port, then tries the same port for IPv6, creates the wake pipe and starts the
  // thread last. That order lets run() read the listeners, the port and the pipe without a lock,
  // since they no longer change in this function once it is running.
  Trace t(conn, "newHttpServer");
  std::unique_ptr<HttpServer> s(new HttpServer(conn, std::move(prefix), browserTimeoutMs, tabTimeoutMs));
  // The cause is built before the call, so closing the sockets cannot overwrite the errno it
  // reports.
  auto fail = [&](std::string cause) -> kv::Error {
    s->closeListeners();
    return makeDriverErrorCode(conn, kv::Error(cause), kErrBrowserListener,
                               "Failed to create HTTP listener for Browser Authentication");
  };
  // Loopback only: the callback carries the authorization code and must not
  // be reachable from the network. "localhost" may resolve to either family,
  // so the same port is also taken on ::1 where the host has IPv6.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sysText("socket", errno));
  s->listeners_.push_back(fd);
  // The port is left zero, which lets the system choose a free one; getsockname then tells which
  // it was, for the redirect address and the IPv6 socket.
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a4;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0) return fail(sysText("bind", errno));
  if (::listen(fd, 4) != 0) return fail(sysText("listen", errno));
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a4), &len) != 0) return fail(sysText("getsockname", errno));
  s->port_ = ntohs(a4.sin_port);
  // IPv6 is optional: if the socket cannot be made, bound or listened on, the server carries on
  // with IPv4 alone.
  int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd6 >= 0) {
    int one = 1;
    ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(s->port_);
    if (::bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && ::listen(fd6, 4) == 0)
      s->listeners_.push_back(fd6);
    else
      ::close(fd6);
  }
  if (::pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(sysText("pipe", errno));
  // The thread gets the plain pointer, which stays valid when the owning pointer is moved to the
  // caller. The destructor joins the thread before the object goes.
  s->task_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

// Clearing the list makes a second call harmless, so both a failed start and the end of the thread
// may use it.
void HttpServer::closeListeners() {
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
}

// The thread must have ended before the pipe is closed, since it polls the read end; a closed
// descriptor number could already belong to something else.
HttpServer::~HttpServer() {
  Stop();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Ends the thread from whichever wait it is in: the byte in the pipe wakes the poll for a
// connection, and the shutdown ends a read or write on an accepted one. It returns at once if the
// thread never started or was already joined.
void HttpServer::Stop() {
  if (joined_ || !task_.joinable()) return;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  {
    // The thread resets accepted_ under this lock before it closes the socket, so the shutdown
    // cannot hit a descriptor that has been closed and reused.
    std::lock_guard lock(acceptedMu_);
    if (accepted_ >= 0) ::shutdown(accepted_, SHUT_RDWR);
  }
  task_.join();
  joined_ = true;
}

// Serves exactly one connection and then ends, leaving its outcome in err_ and params_. These are
// written without a lock, so another thread may read them only after joining this one.
void HttpServer::run() {
  const uint64_t bits = conn_.LogBits();
  Trace t(conn_, "httpServer.run");
  std::unique_ptr<Socket> sock;
  // Cleans up on each return path. The order inside matters: accepted_ is withdrawn before the
  // socket is closed, so Stop() no longer sees it. Being declared after the socket pointer, this
  // object is destroyed first and can still use it.
  struct Exit {
    HttpServer& s;
    std::unique_ptr<Socket>& sock;
    ~Exit() {
      {
        std::lock_guard lock(s.acceptedMu_);
        s.accepted_ = -1;
      }
      if (sock) sock->Close();
      s.closeListeners();
    }
  } exit{*this, sock};
  auto record = [&](int code, kv::Error cause, std::string_view message) {
    err_ = makeDriverErrorCode(conn_, cause, code, message);
  };
  Debugf(bits, "httpServer listening on port {}", port_);

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(browserTimeoutMs_);
  int ready = -1;
  // Waits on the listeners and the wake pipe together. The time left is worked out afresh on each
  // round, so interrupted polls do not extend the deadline; a timeout of zero fails before the
  // first poll.
  while (ready < 0) {
    std::vector<pollfd> fds;
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    fds.push_back({wake_[0], POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      Timingf(bits, "Waiting for httpServer.m_listener.Accept took {}", formatElapsed(start));
      return record(kErrBrowserAccept,
                    kv::Error(fmt::format("no request from the browser within {} ms", browserTimeoutMs_)),
                    "Failed to accept HTTP request from browser");
    }
    // poll takes an int, so one wait is capped at 1 << 30 ms, about 12 days; a longer timeout
    // simply goes round the loop again.
    int r = ::poll(fds.data(), fds.size(), int(std::min<int64_t>(left, 1 << 30)));
    if (r < 0 && errno != EINTR) return record(kErrBrowserAccept, kv::Error(sysText("poll", errno)),
                                               "Failed to accept HTTP request from browser");
    if (r <= 0) continue;
    // The pipe is the last entry and is checked first, so a stop wins over a browser that connects
    // at the same moment.
    if (fds.back().revents) return record(kErrBrowserAccept, kv::Error("the logon was abandoned"),
                                          "Failed to accept HTTP request from browser");
    // The bound leaves out the pipe's entry. The first ready listener is taken and the other is
    // ignored, as only one connection is served.
    for (size_t i = 0; i + 1 < fds.size() && ready < 0; ++i)
      if (fds[i].revents) ready = fds[i].fd;
  }
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  int fd = ::accept4(ready, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
  Timingf(bits, "Waiting for httpServer.m_listener.Accept took {}", formatElapsed(start));
  if (fd < 0)
    return record(kErrBrowserAccept, kv::Error(sysText("accept", errno)), "Failed to accept HTTP request from browser");
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t peerPort = 0;
  if (peer.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    peerPort = ntohs(a->sin6_port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    peerPort = ntohs(a->sin_port);
  }
  // An IPv6 address gets brackets so that its own colons are not confused with the one before the
  // port.
  std::string peerText = peer.ss_family == AF_INET6 ? fmt::format("[{}]:{}", host, peerPort)
                                                    : fmt::format("{}:{}", host, peerPort);
  sock = newTcpSocket(fd, peerText);
  {
    // Published only so that Stop() can interrupt the exchange; the socket object does the actual
    // closing.
    std::lock_guard lock(acceptedMu_);
    accepted_ = fd;
  }
  Debugf(bits, "httpServer.m_listener.Accept returned: {}", peerText);

  // A browser that connects and then sends nothing must not hold the logon:
  // reading the request is bounded like the wait for it.
  auto readStart = Clock::now();
  sock->SetDeadline(readStart + std::chrono::milliseconds(browserTimeoutMs_));
  HttpHeaders h = readHttpHeaders(*sock);
  Timingf(bits, "Waiting to read HTTP headers took {}", formatElapsed(readStart));
  if (!h.err.ok()) return record(kErrBrowserHeaders, h.err, "Failed to read HTTP headers from browser");
  if (conn_.Logging(kLogDump)) dumpLogHexDump("Received HTTP response", maskedRequest(h));

  // A request that does not match the prefix gets a 404 and records no error. The parameters then
  // stay empty, which browserAuth reports as a missing code.
  auto params = parseCallbackRequestLine(h.lines.empty() ? std::string_view() : h.lines[0], prefix_);
  std::string reply = std::string("HTTP/1.1 ") + (params ? "200 OK" : "404 Not Found") +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\nPragma: no-cache"
                      "\r\nConnection: close\r\n\r\n";
  if (params) {
    reply += completionPage(tabTimeoutMs_);
    params_ = std::move(*params);
  }
  // A failed reply is recorded even though the parameters were already stored, and
  // waitForRequestParams looks at the error first, so the logon then fails.
  if (auto e = sock->WriteAll(asBytes(reply)); !e.ok())
    return record(kErrBrowserResponse, e, "Failed to transmit HTTP response to browser");
}

kv::Result<std::map<std::string, std::string>> HttpServer::waitForRequestParams() {
  Trace t(conn_, "waitForRequestParams");
  auto start = Clock::now();
  // The join is what makes err_ and params_ readable here without a lock. Setting joined_ keeps
  // the later Stop() in the destructor from joining twice.
  if (!joined_ && task_.joinable()) {
    task_.join();
    joined_ = true;
  }
  Timingf(conn_.LogBits(), "Waiting for httpServer took {}", formatElapsed(start));
  if (!err_.ok()) {
    Debugf(conn_.LogBits(), "httpServer returned error: {}", err_.Text());
    return err_;
  }
  if (conn_.Logging(kLogDebug)) {
    std::string names;
    // Only the names are logged, because the values include the authorization code and the state.
    for (const auto& [k, v] : params_) names += (names.empty() ? "" : " ") + k;
    Debugf(conn_.LogBits(), "httpServer returned: [{}]", names);
  }
  return params_;
}

// ---- identity provider requests --------------------------------------------

kv::Error doHttpRequest(const KorvelinConnection& conn, std::string_view method, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                        const std::vector<int>& expected, HttpReply& reply) {
  Trace t(conn, "doHttpRequest", fmt::format(" sMethod={} sURL={}", method, url));
  // The address is checked here on each request, whatever the caller has checked before.
  auto u = identityProviderURL(url);
  if (!u.ok()) return u.error();
  // The identity provider is another machine: its answers are waited for no
  // longer than the database's own connect.
  auto bound = conn.m_params.M_uConnectTimeoutMs ? std::chrono::milliseconds(conn.m_params.M_uConnectTimeoutMs)
                                                 : kDefaultIdpBound;
  kv::http::Request req;
  req.method = std::string(method);
  req.origin = u->scheme + "://" + u->authority;
  req.target = u->target;
  req.connectTimeout = req.readTimeout = req.writeTimeout = bound;
  req.verifyCertificate = true;
  req.maxBodyBytes = kMaxIdpResponseBytes;
  req.headers.emplace_back("Accept", "*/*");
  for (const auto& [k, v] : headers) req.headers.emplace_back(k, v);
  req.body = body;
  kv::http::Response res = kv::http::Send(req);
  // The body may hold the authorization code and the verifier, so it is wiped before any of the
  // returns below.
  OPENSSL_cleanse(req.body.data(), req.body.size());
  // The specific conditions come before the general failure text so that they keep their own
  // messages.
  if (res.bodyTooLong) return kv::Error(fmt::format("response from {} exceeds {} bytes", url, kMaxIdpResponseBytes));
  if (res.invalidOrigin) return kv::Error(fmt::format("parse \"{}\": invalid host or port", url));
  if (!res.failure.empty()) {
    std::string why = res.failure;
    if (res.certificateRejected) why += " (certificate not trusted or host name mismatch)";
    return kv::Error(fmt::format("{} \"{}\": {}", method, url, why));
  }
  // The reply is filled in before the status is judged, so the caller has the body even when an
  // error is returned. browserAuth relies on this to wipe the token response in both cases.
  reply.status = res.status;
  reply.reason = res.reason;
  reply.body = std::move(res.body);
  // An empty list accepts any status.
  if (!expected.empty() && std::find(expected.begin(), expected.end(), reply.status) == expected.end())
    return makeDriverErrorCode(conn, {}, kErrIdpStatus,
                               fmt::format("Received error response code {} from URL {}", reply.status, url));
  return {};
}

// ---- the flow ---------------------------------------------------------------

kv::Result<std::unique_ptr<KorvelinConnection>> makeLogMechNoneConnection(const KorvelinConnection& conn,
                                                                          const LogonSeams& seams) {
  // Opens a second session by turning the current parameters into JSON, replacing the mechanism
  // with NONE and parsing the text as an ordinary connection string.
  Trace t(conn, "makeLogMechNoneConnection");
  nlohmann::json j = getDelegatedConParams(conn.m_params);
  j["logmech"] = "NONE";
  Wiped text(j.dump());
  // Wipes the values once the text has been made. Each value must be a string: get_ref throws for
  // any other JSON type.
  for (auto& v : j) {
    auto& s = v.get_ref<std::string&>();
    OPENSSL_cleanse(s.data(), s.size());
  }
  ConParams p;
  if (auto e = ParseConParams(text.s, p); !e.ok()) return e;
  return newKorvelinConnection(p, seams);
}

// Turns a browser sign-in into a token logon. On success the connection's parameters hold the JWT
// mechanism and the token for the logon that follows. They are changed only after the last check,
// so a failed attempt leaves them as they were.
kv::Error browserAuth(KorvelinConnection& conn, const LogonSeams& seams) {
  Trace t(conn, "browserAuth");
  const ConParams& p = conn.m_params;
  const uint64_t bits = conn.LogBits();
  // These conflicts are refused before any session or request is started. The log data in
  // particular would be overwritten by the token at the end.
  if (!p.M_sUserName.empty())
    return makeDriverErrorCode(conn, {}, kErrBrowserUser, "Do not specify user with the Browser Authentication Mechanism");
  if (!p.M_sPassword.empty())
    return makeDriverErrorCode(conn, {}, kErrBrowserPassword,
                               "Do not specify password with the Browser Authentication Mechanism");
  if (!p.M_sLogData.empty())
    return makeDriverErrorCode(conn, {}, kErrBrowserLogData,
                               "Do not specify logdata with the Browser Authentication Mechanism");

  std::string idpURL, clientID;
  {
    // The block limits the extra session to reading the two gateway values; it is closed before
    // the possibly long wait for the user. A failure to close it does not matter, as the values
    // are already copied.
    auto none = makeLogMechNoneConnection(conn, seams);
    if (!none.ok()) return none.error();
    idpURL = (*none)->m_gtwConfig.m_sIdentityProviderURL;
    clientID = (*none)->m_gtwConfig.m_sIdentityProviderClientID;
    (void)Close(**none);
  }
  if (idpURL.empty() || clientID.empty())
    return makeDriverErrorCode(conn, {}, kErrBrowserNotSupported,
                               "Browser Authentication Mechanism not supported by this database");
  Debugf(bits, "sIdProURL={}", idpURL);
  Debugf(bits, "sClientID={}", clientID);
  std::string discovery = discoveryDocumentURL(idpURL);
  if (discovery.empty())
    return makeDriverErrorCode(conn, {}, kErrBrowserNoIdp,
                               "This database has not been configured with Identity Provider information for the "
                               "Browser Authentication Mechanism");
  {
    // Trailing slashes are ignored in the comparison, so the log mentions a change only when more
    // than those was altered.
    std::string trimmed = idpURL;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (discovery != trimmed) Debugf(bits, "Modified sIdProURL={}", discovery);
  }

  HttpReply meta;
  if (auto e = doHttpRequest(conn, "GET", discovery, {}, {}, {200}, meta); !e.ok()) {
    // Not attached to the error the user sees; kept for the driver log.
    Debugf(bits, "Identity Provider metadata request failed: {}", e.Text());
    return makeDriverErrorCode(conn, {}, kErrIdpMetadata,
                               "Failed to obtain metadata from Identity Provider for Browser Authentication");
  }
  // With exceptions switched off, bad JSON yields a discarded value, which the next line tests.
  nlohmann::json doc = nlohmann::json::parse(meta.body, nullptr, false);
  if (doc.is_discarded()) return makeDriverError(conn, {}, "Failed to parse metadata JSON from Identity Provider");
  std::string authURL = doc.is_object() ? endpoint(doc, "authorization_endpoint") : std::string();
  std::string tokenURL = doc.is_object() ? endpoint(doc, "token_endpoint") : std::string();
  // Without both endpoints the flow could only fail later, after a browser
  // was opened on a meaningless address and the user had waited for it.
  for (const auto& [name, value] : {std::pair{"authorization_endpoint", &authURL}, std::pair{"token_endpoint", &tokenURL}}) {
    if (value->empty())
      return makeDriverError(conn, {}, fmt::format("Identity Provider metadata from {} has no {}", discovery, name));
    // The sign-in address reaches the browser with unsafe bytes escaped, so
    // it is judged in that form.
    std::string judged = value == &authURL ? escapeUnsafeURLBytes(*value) : *value;
    if (auto u = identityProviderURL(judged); !u.ok())
      return makeDriverError(conn, u.error(), fmt::format("Identity Provider metadata has an unusable {}", name));
  }

  // The challenge goes out in the browser's address while the verifier is held back until the
  // token request. The provider can then check that whoever redeems the code also started the
  // sign-in.
  auto pkce = makePkcePair();
  if (!pkce.ok()) return makeDriverError(conn, pkce.error(), "Failed to obtain random bytes for Code Verifier");
  Wiped verifier(std::move(pkce->verifier));
  // The state ties the callback to this request: a callback with any other
  // state was not caused by this logon and is refused.
  uint8_t stateBytes[32];
  if (RAND_bytes(stateBytes, sizeof stateBytes) != 1)
    return makeDriverError(conn, kv::Error("random source failed"), "Failed to obtain random bytes for state");
  // The 32 random bytes become 43 URL-safe characters without padding.
  Wiped state(base64UrlNoPad(stateBytes, sizeof stateBytes));
  OPENSSL_cleanse(stateBytes, sizeof stateBytes);

  // Widened before multiplying, so the conversion from seconds to milliseconds is done in 64 bits.
  const int64_t browserMs = int64_t(p.M_uBrowserTimeout) * 1000, tabMs = int64_t(p.M_nBrowserTabTimeout) * 1000;
  Timingf(bits, "Starting HttpServer with Browser Authentication timeout {} ms and browser tab timeout {} ms",
          browserMs, tabMs);
  // From here on an early return destroys the server, which stops and joins its thread, so a
  // failed browser start leaves no listener behind.
  auto server = HttpServer::Start(conn, std::string(kCallbackPath) + "?", browserMs, tabMs);
  if (!server.ok()) return server.error();
  std::string redirect = "http://localhost:" + (*server)->getLocalPort() + std::string(kCallbackPath);
  std::string browser = p.M_sBrowser.empty() ? std::string(kDefaultBrowser) : p.M_sBrowser;
  Debugf(bits, "abyJSON={}", meta.body);
  Debugf(bits, "idp.M_sAuthURL={}", authURL);
  Debugf(bits, "idp.M_sTokenURL={}", tokenURL);
  Debugf(bits, "sCodeChallenge={}", pkce->challenge);
  Debugf(bits, "sRedirectURL={}", redirect);
  Debugf(bits, "m_params.M_sOIDCScope={}", p.M_sOIDCScope);
  Debugf(bits, "(before PLACEHOLDER swap) sBrowser={}", browser);

  std::string base = escapeUnsafeURLBytes(authURL);
  // The provider's endpoint may already carry a query, in which case the parameters are appended
  // to it.
  base += base.find('?') == std::string::npos ? "?" : "&";
  base += "response_type=code&client_id=" + queryEscape(clientID) + "&redirect_uri=" + queryEscape(redirect) +
          "&code_challenge=" + queryEscape(pkce->challenge) + "&code_challenge_method=S256&scope=" +
          queryEscape(p.M_sOIDCScope) + "&state=";
  // The state is added last and apart from the rest, so the same base also serves for the masked
  // form shown in the log and in the error text.
  Wiped address(base + state.s);
  std::string shown = replaceAll(browser, kPlaceholder, base + "********");
  Timingf(bits, "Launching browser {}", shown);
  if (auto e = launchBrowser(browser, address.s); !e.ok())
    return makeDriverErrorCode(conn, e, kErrBrowserStart, fmt::format("Cannot start browser command {}", shown));

  auto got = (*server)->waitForRequestParams();
  if (!got.ok()) return got.error();
  std::map<std::string, std::string> params = std::move(*got);
  // Wipes the values on each return below. It is declared after the map it refers to and so runs
  // while the map still exists.
  struct WipeParams {
    std::map<std::string, std::string>& m;
    ~WipeParams() {
      for (auto& [k, v] : m) OPENSSL_cleanse(v.data(), v.size());
    }
  } wipeParams{params};
  auto noCode = [&](kv::Error cause) {
    return makeDriverErrorCode(conn, cause, kErrBrowserNoCode,
                               "Did not receive authorization code for Browser Authentication Mechanism");
  };
  // A first request that was not the callback leaves no parameters at all.
  if (params.empty()) return noCode({});
  auto stateIt = params.find("state");
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides; its running time does not tell how many of them matched. This check precedes the error
  // branch, so text from an unrelated callback is never shown as the provider's answer.
  if (stateIt == params.end() || stateIt->second.size() != state.s.size() ||
      CRYPTO_memcmp(stateIt->second.data(), state.s.data(), state.s.size()) != 0)
    return noCode(kv::Error("the browser callback's state does not match the authorization request"));
  if (auto it = params.find("error"); it != params.end()) {
    std::string why = "the Identity Provider answered error=" + printable(it->second);
    if (auto d = params.find("error_description"); d != params.end()) why += ": " + printable(d->second);
    return noCode(kv::Error(why));
  }
  auto codeIt = params.find("code");
  if (codeIt == params.end() || codeIt->second.empty()) return noCode({});

  Debugf(bits, "sClientID={}", clientID);
  Debugf(bits, "sRedirectURL={}", redirect);
  // The redirect address must be the same as in the authorization request, as the provider
  // compares the two. The form holds the code and the verifier, so it is kept in a wiped string.
  Wiped form("grant_type=authorization_code&client_id=" + queryEscape(clientID) + "&code=" +
             queryEscape(codeIt->second) + "&redirect_uri=" + queryEscape(redirect) +
             "&code_verifier=" + queryEscape(verifier.s));
  HttpReply tokenReply;
  kv::Error tokenErr = doHttpRequest(conn, "POST", tokenURL, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                     form.s, {200}, tokenReply);
  // Taken over before the error check, so the body of a refused request is wiped as well.
  Wiped tokenBody(std::move(tokenReply.body));
  if (!tokenErr.ok()) {
    Debugf(bits, "Identity Provider token request failed: {}", tokenErr.Text());
    return makeDriverErrorCode(conn, {}, kErrIdpToken,
                               "Failed to obtain token from Identity Provider for Browser Authentication");
  }
  Debugf(bits, "m_params.M_sOIDCToken={}", p.M_sOIDCToken);
  nlohmann::json answer = nlohmann::json::parse(tokenBody.s, nullptr, false);
  // Wipes the top-level string values of the parsed answer, which are separate from the text they
  // were parsed from. An answer that is not an object is left alone.
  struct WipeJson {
    nlohmann::json& j;
    ~WipeJson() {
      if (!j.is_object()) return;
      for (auto& v : j)
        if (v.is_string()) {
          auto& s = v.get_ref<std::string&>();
          OPENSSL_cleanse(s.data(), s.size());
        }
    }
  } wipeJson{answer};
  if (answer.is_discarded()) return makeDriverError(conn, {}, "Failed to parse token JSON from Identity Provider");
  Wiped token;
  if (answer.is_object()) {
    // The configured name selects which member of the answer is used as the token. A null counts
    // as missing, and a value that is not a string is taken as its JSON text, so the number 42
    // becomes "42".
    auto it = answer.find(p.M_sOIDCToken);
    if (it != answer.end() && !it->is_null()) token.s = it->is_string() ? it->get<std::string>() : it->dump();
  }
  // An empty token can only be refused by the database later, with a less
  // helpful message.
  if (token.s.empty())
    return makeDriverErrorCode(conn, {}, kErrIdpNoToken,
                               fmt::format("Missing {} in response from Identity Provider {}", p.M_sOIDCToken, tokenURL));

  // Past this point p shows the new values, since it refers to these same parameters.
  conn.m_params.M_sLogMech = "JWT";
  conn.m_params.M_sLogData = "token=" + token.s;
  conn.m_bBrowserAuth = true;
  return {};
}

}  // namespace korvelinsql
