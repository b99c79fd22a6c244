// Plain and TLS sockets. The descriptor stays blocking for I/O; waits use
// poll() so that a deadline can bound them.
#include "korvelinsql/transport/transport.h"

#include "korvelinsql/outcome/conparams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace korvelinsql {

// Opens TCP connections, runs TLS client handshakes and moves bytes over the resulting sockets,
// with poll() doing the waiting so that deadlines hold. connectTcp yields a descriptor, which
// newTcpSocket, newTlsSocket or adoptTlsSocket then takes over. Reads pass through ReadSome, which
// drains given-back bytes before calling the socket's readRaw. Each socket shares a SocketBreaker
// with other threads, which may shut the stream down or ask for an Abort; the breaker's mutex
// guards that shared state. Closing detaches the breaker before the descriptor is closed.
const kv::Error& ErrEndOfStream() {
  static const kv::Error e("EOF");
  return e;
}
const kv::Error& ErrTimeout() {
  static const kv::Error e("i/o timeout");
  return e;
}

namespace {

// TLS writes go through write(2); a peer that has gone must give an error,
// not end the process.
void ignoreSigpipe() {
  // The setting holds for the whole process, so once is enough. Plain sockets pass MSG_NOSIGNAL on
  // each send instead and do not need it.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

kv::Error sysError(std::string_view what, int err) { return kv::Error(fmt::format("{}: {}", what, std::strerror(err))); }

// The timeout in the form poll() takes: -1 without a deadline (wait without limit), 0 once it has
// passed. Fractions are dropped, so 0.6 ms left already counts as 0. The cap of 1 << 30 ms, about
// 12 days, keeps the value within an int.
int remainingMs(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd; ErrTimeout when the deadline passes.
kv::Error waitFor(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ms = remainingMs(deadline);
    if (deadline && ms == 0) return ErrTimeout();
    int r = ::poll(&p, 1, ms);
    // Also reached on an error or hang-up, which poll() reports unasked; the caller's next socket
    // call then finds out which.
    if (r > 0) return {};
    if (r == 0) return ErrTimeout();
    // After a signal the loop works out the time left afresh, so interruptions do not stretch the
    // deadline.
    if (errno != EINTR) return sysError("poll", errno);
  }
}

bool peerGone(int err) { return err == EPIPE || err == ECONNRESET; }

// Sockets keep their descriptor non-blocking and wait in poll(), so that a
// deadline bounds every wait, also a write into a full buffer or a read of
// half a TLS record.
void makeNonBlocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// Plain TCP stream. Owns the descriptor from construction on and closes it in Close, which the
// destructor also calls; a second Close finds -1 and closes nothing.
class TcpSocket final : public Socket {
 public:
  TcpSocket(int fd, std::string address) : fd_(fd) {
    address_ = std::move(address);
    makeNonBlocking(fd_);
    attachBreaker(fd_);
  }
  ~TcpSocket() override { Close(); }
  bool IsTLS() const override { return false; }
  int Fd() const override { return fd_; }
  void SetDeadline(std::optional<Clock::time_point> d) override { deadline_ = d; }
  void Close() override {
    // Detaching first takes the breaker's lock, so a Shutdown on another thread has either
    // finished or will see no descriptor. Closing first could let it hit a reused number.
    detachBreaker();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  kv::Error WriteAll(ByteView data) override {
    while (!data.empty()) {
      if (auto e = waitFor(fd_, POLLOUT, deadline_); !e.ok()) return e;
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        // Readiness from poll() is only a hint: the send may still find the buffer full, and then
        // waits again.
        if (errno == EINTR || errno == EAGAIN) continue;
        if (peerGone(errno)) return ErrEndOfStream();
        return sysError("write", errno);
      }
      // send may take only part: if 300 of 1000 bytes went, the next round offers the remaining
      // 700.
      data = data.subspan(size_t(n));
    }
    return {};
  }

  // `buf` must have room for at least one byte, because a recv of zero bytes returns 0, which is
  // taken here for the end of the stream.
  kv::Result<size_t> readRaw(std::span<uint8_t> buf) override {
    for (;;) {
      if (auto e = waitFor(fd_, POLLIN, deadline_); !e.ok()) return e;
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n > 0) return size_t(n);
      if (n == 0) return ErrEndOfStream();
      if (errno == EINTR || errno == EAGAIN) continue;
      if (peerGone(errno)) return ErrEndOfStream();
      return sysError("read", errno);
    }
  }

 private:
  int fd_;
  std::optional<Clock::time_point> deadline_;
};

// Reports the oldest entry of the thread's OpenSSL error queue and empties the rest. Leftovers
// would mislead SSL_get_error, which looks at the same queue after a later call.
std::string sslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// TLS stream over one SSL object, which may be used by only one thread at a time. Other threads
// therefore never write here: they leave an Abort with the breaker and signal `wake_`, and the
// reading thread writes it. When no eventfd could be made, `wake_` is -1 and reads work without
// this path.
class TlsSocket final : public Socket {
 public:
  // `ctx` may be null when the SSL came from elsewhere (it keeps its own
  // reference to its context).
  TlsSocket(int fd, SSL_CTX* ctx, SSL* ssl, std::string address)
      : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), ctx_(ctx), ssl_(ssl) {
    address_ = std::move(address);
    makeNonBlocking(fd_);
    attachBreaker(fd_, wake_);
  }
  ~TlsSocket() override { Close(); }
  bool IsTLS() const override { return true; }
  int Fd() const override { return fd_; }
  void SetDeadline(std::optional<Clock::time_point> d) override { deadline_ = d; }
  SSL* ssl() const { return ssl_; }
  void Close() override {
    detachBreaker();
    // SSL_set_fd leaves the descriptor to its caller, so freeing the SSL does not close it and the
    // close below is needed.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    fd_ = wake_ = -1;
  }

  kv::Error WriteAll(ByteView data) override {
    if (!ssl_) return ErrEndOfStream();
    // What to wait for before the next attempt. TLS can need incoming bytes before it can go on
    // writing, so this is not always POLLOUT.
    short want = POLLOUT;
    while (!data.empty()) {
      if (auto e = waitFor(fd_, want, deadline_); !e.ok()) return e;
      size_t written = 0;
      int r = SSL_write_ex(ssl_, data.data(), data.size(), &written);
      if (r == 1) {
        data = data.subspan(written);
        want = POLLOUT;
        continue;
      }
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
        // `data` stays as it was: OpenSSL expects a retried write to repeat the same arguments.
        want = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        continue;
      }
      // Three ways of ending look alike to callers: a close_notify, a system call that failed
      // without an errno, and a broken or reset connection.
      if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && (errno == 0 || peerGone(errno)))) {
        ERR_clear_error();
        return ErrEndOfStream();
      }
      return kv::Error(sslErrorText());
    }
    return {};
  }

  kv::Result<size_t> readRaw(std::span<uint8_t> buf) override {
    if (!ssl_) return ErrEndOfStream();
    short want = POLLIN;
    for (;;) {
      // Decrypted bytes already held by the library need no wait.
      if (SSL_pending(ssl_) == 0)
        if (auto e = waitForRead(want); !e.ok()) return e;
      size_t got = 0;
      int r = SSL_read_ex(ssl_, buf.data(), buf.size(), &got);
      if (r == 1) return got;
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // The reverse of the write case: a read may first have to send protocol bytes, and then
        // waits for room to write.
        want = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && (errno == 0 || peerGone(errno)))) {
        ERR_clear_error();
        return ErrEndOfStream();
      }
      if (err == SSL_ERROR_SSL) {
        // A peer that closes without close_notify reads as end of stream.
        unsigned long e = ERR_peek_error();
        // Peeked rather than taken, so that sslErrorText below can still report the entry when the
        // reason is a different one.
        if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return ErrEndOfStream();
        }
      }
      return kv::Error(sslErrorText());
    }
  }

 private:
  // Waits for `want` on the stream as waitFor does, and meanwhile writes an
  // Abort handed over by another thread: this thread, waiting for an
  // answer, has nothing else under way on the stream.
  kv::Error waitForRead(short want) {
    for (;;) {
      pollfd p[2] = {{fd_, want, 0}, {wake_, POLLIN, 0}};
      int ms = remainingMs(deadline_);
      if (deadline_ && ms == 0) return ErrTimeout();
      // Without an eventfd only the stream is polled, and the second entry keeps its initial
      // revents of 0.
      int r = ::poll(p, wake_ >= 0 ? 2 : 1, ms);
      if (r == 0) return ErrTimeout();
      if (r < 0) {
        if (errno != EINTR) return sysError("poll", errno);
        continue;
      }
      // The Abort is dealt with before the stream's readiness is returned. If only the eventfd
      // fired, the loop goes on waiting with the time that is left.
      if (p[1].revents)
        if (std::optional<Bytes> abort = takeHandedAbort())
          if (!WriteAll(*abort).ok()) {
            // Part of a TLS record may be out already, so the stream cannot carry another message;
            // the breaker marks it broken for the other threads too.
            breakStream();
            return ErrEndOfStream();
          }
      if (p[0].revents) return {};
    }
  }

  int fd_;
  int wake_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  std::optional<Clock::time_point> deadline_;
};

void setNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

}  // namespace

// Wakes threads blocked in poll() on this descriptor but does not close it; that stays with the
// owning socket. The flag is set even when no socket is attached.
void SocketBreaker::Shutdown() {
  std::lock_guard l(mu_);
  broken_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool SocketBreaker::Broken() const {
  std::lock_guard l(mu_);
  return broken_;
}

bool SocketBreaker::PeerGone() const {
  std::lock_guard l(mu_);
  if (fd_ < 0 || broken_) return true;
  uint8_t b;
  for (;;) {
    // MSG_PEEK leaves the byte for the real reader, and MSG_DONTWAIT keeps the lock from being
    // held across a wait. No data yet shows as EAGAIN, which means alive.
    const ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

void tuneDatabaseSocket(int fd) {
  // With the header's values, an idle connection to a vanished peer ends after about 60 + 4 * 15 =
  // 120 s, in line with the 120000 ms allowed for unacknowledged data.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedDataMs, sizeof kUnacknowledgedDataMs);
}

void SocketBreaker::ArmAbort(Bytes wire) {
  std::lock_guard l(mu_);
  abort_ = std::move(wire);
  // An ask came before the request was armed. The flag is cleared before sending, so that one ask
  // cannot also hit the following request.
  if (asked_) {
    asked_ = false;
    (void)sendArmedLocked();
  }
}

void SocketBreaker::DisarmAbort() {
  std::lock_guard l(mu_);
  abort_.reset();
  // Handed over but not written: the answer came first.
  if (handed_) {
    // Reading sets the eventfd's counter back to zero. Left readable, it would wake the next wait
    // with no Abort to write.
    uint64_t n;
    (void)::read(wake_, &n, sizeof n);
    handed_.reset();
  }
}

bool SocketBreaker::RequestAbort() {
  std::lock_guard l(mu_);
  if (fd_ < 0 || broken_) return false;
  if (!abort_) {
    // Only a flag, so several early asks count as one. True here means the ask is held, not that
    // anything was sent.
    asked_ = true;
    return true;
  }
  return sendArmedLocked();
}

void SocketBreaker::WithdrawAbort() {
  std::lock_guard l(mu_);
  asked_ = false;
}

// The caller must hold `mu_`. Sends the armed Abort directly on a plain socket or hands it to the
// reading thread on TLS. True means it was sent whole or handed over.
bool SocketBreaker::sendArmedLocked() {
  if (!abort_ || fd_ < 0 || broken_) return false;
  Bytes m = std::move(*abort_);
  // Disarmed before the attempt, so the same Abort cannot go out twice.
  abort_.reset();
  if (readerWrites_) {
    const uint64_t one = 1;
    // The reader may wake at once, but takeHandedAbort needs the lock held here, so it cannot look
    // before `handed_` is filled.
    if (wake_ < 0 || ::write(wake_, &one, sizeof one) != ssize_t(sizeof one)) return false;
    handed_ = std::move(m);
    return true;
  }
  // Does not wait for buffer space, since the asking thread holds the lock and the owner's Close
  // needs it.
  const ssize_t n = ::send(fd_, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n == ssize_t(m.size())) return true;
  // If 10 of 30 bytes went out, the peer would take the next message for the missing 20. When
  // nothing went out, the stream is still whole and stays open.
  if (n > 0) {
    broken_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
  return false;
}

void Socket::attachBreaker(int fd) {
  std::lock_guard l(breaker_->mu_);
  breaker_->fd_ = fd;
}

void Socket::attachBreaker(int fd, int wake) {
  std::lock_guard l(breaker_->mu_);
  breaker_->fd_ = fd;
  breaker_->readerWrites_ = true;
  breaker_->wake_ = wake;
}

// Also drops an Abort not yet written and an ask still held. With `fd_` at -1, RequestAbort
// returns false and PeerGone true from here on.
void Socket::detachBreaker() {
  std::lock_guard l(breaker_->mu_);
  breaker_->fd_ = -1;
  breaker_->wake_ = -1;
  breaker_->handed_.reset();
  breaker_->asked_ = false;
}

std::optional<Bytes> Socket::takeHandedAbort() {
  std::lock_guard l(breaker_->mu_);
  std::optional<Bytes> a = std::move(breaker_->handed_);
  // Moving from an optional leaves it engaged, so the reset is what marks the Abort as taken.
  breaker_->handed_.reset();
  uint64_t n;
  // The eventfd is non-blocking, so this returns at once even when its counter is already zero.
  if (breaker_->wake_ >= 0) (void)::read(breaker_->wake_, &n, sizeof n);
  return a;
}

// Given-back bytes are served alone, never topped up from the stream: with 10 pending and room for
// 4, this returns 4 and keeps 6. They come without any wait, so no deadline applies to them.
kv::Result<size_t> Socket::ReadSome(std::span<uint8_t> buf) {
  if (!pending_.empty()) {
    size_t n = std::min(buf.size(), pending_.size());
    std::memcpy(buf.data(), pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + long(n));
    return n;
  }
  return readRaw(buf);
}

std::unique_ptr<Socket> newTcpSocket(int fd, std::string address) {
  return std::make_unique<TcpSocket>(fd, std::move(address));
}

// Takes IPv4 or IPv6 in numeric form and looks up no names. On success the caller owns the
// returned descriptor; on failure it has been closed.
kv::Result<int> connectTcp(const std::string& ip, uint16_t port, Clock::time_point deadline) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return kv::Error(fmt::format("not a numeric address: {}", ip));
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return sysError("socket", errno);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  if (r < 0 && errno != EINPROGRESS) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return sysError("connect", err);
  }
  if (r < 0) {
    if (auto e = waitFor(fd, POLLOUT, deadline); !e.ok()) {
      ::close(fd);
      return e;
    }
    // Becoming writable only says that the attempt is over; SO_ERROR tells whether it succeeded.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
    if (soerr) {
      ::close(fd);
      return sysError("connect", soerr);
    }
  }
  // Handed out in blocking mode; the socket classes switch it to non-blocking again when they take
  // it over.
  setNonBlocking(fd, false);
  tuneDatabaseSocket(fd);
  return fd;
}

SSL_CTX* newTlsClientContext(const TlsOptions& opts) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_min_proto_version(ctx, opts.minVersion);
  if (!opts.ciphers.empty()) {
    // One suite: TLS 1.3 suites and the older ones are configured apart.
    auto suite = cipherSuiteById(opts.ciphers[0]);
    // Only the first entry of `ciphers` counts, and an id that cipherSuiteById does not know
    // leaves the library's defaults in place.
    if (suite && suite->tls13) {
      SSL_CTX_set_ciphersuites(ctx, suite->openssl.c_str());
      SSL_CTX_set_cipher_list(ctx, "");
    } else if (suite) {
      // A suite of TLS 1.2 or earlier cannot be negotiated in TLS 1.3, whose
      // suites are left empty: offering 1.3 would leave nothing to offer.
      SSL_CTX_set_ciphersuites(ctx, "");
      SSL_CTX_set_cipher_list(ctx, (suite->openssl + ":@SECLEVEL=0").c_str());
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    }
    // Entries left by the calls above would otherwise come up as the cause of a later, unrelated
    // TLS failure.
    ERR_clear_error();
  }
  return ctx;
}

// Owns `fd` from the call on: every failure path closes it. The deadline covers the handshake
// only, and the returned socket starts without one. The presented chain is not examined here, so
// the caller has to judge it before relying on the peer.
kv::Result<std::unique_ptr<Socket>> newTlsSocket(int fd, std::string address, const TlsOptions& opts,
                                                 Clock::time_point deadline) {
  ignoreSigpipe();
  SSL_CTX* ctx = newTlsClientContext(opts);
  if (!ctx) {
    ::close(fd);
    return kv::Error(sslErrorText());
  }
  SSL* ssl = SSL_new(ctx);
  auto fail = [&](kv::Error e) -> kv::Result<std::unique_ptr<Socket>> {
    if (ssl) SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return e;
  };
  if (!ssl || SSL_set_fd(ssl, fd) != 1) return fail(kv::Error(sslErrorText()));
  if (!opts.serverName.empty()) SSL_set_tlsext_host_name(ssl, opts.serverName.c_str());
  // SSL_connect must return instead of blocking, so that the waiting happens in waitFor under the
  // deadline.
  setNonBlocking(fd, true);
  for (;;) {
    int r = SSL_connect(ssl);
    if (r == 1) break;
    int err = SSL_get_error(ssl, r);
    // 0 stands for every outcome that waiting cannot cure, and ends the handshake.
    short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (!ev) {
      // Called even when its text is replaced below, since it also empties the error queue.
      std::string text = sslErrorText();
      if (err == SSL_ERROR_SYSCALL) text = "connection closed during the TLS handshake";
      return fail(kv::Error(text));
    }
    if (auto e = waitFor(fd, ev, deadline); !e.ok()) return fail(e);
  }
  setNonBlocking(fd, false);
  // The socket takes over both `ctx` and `ssl`. The SSL holds a reference of its own to the
  // context, so each is freed separately.
  return std::unique_ptr<Socket>(std::make_unique<TlsSocket>(fd, ctx, ssl, std::move(address)));
}

std::unique_ptr<Socket> adoptTlsSocket(int fd, SSL* ssl, std::string address) {
  ignoreSigpipe();
  setNonBlocking(fd, false);
  return std::make_unique<TlsSocket>(fd, nullptr, ssl, std::move(address));
}

std::vector<Bytes> peerCertificateChain(const Socket& s) {
  std::vector<Bytes> out;
  auto* t = dynamic_cast<const TlsSocket*>(&s);
  if (!t || !t->ssl()) return out;
  // Borrowed from the SSL, so it is not freed here and the DER copies are made while the socket is
  // open.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(t->ssl());
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    X509* x = sk_X509_value(chain, i);
    int n = i2d_X509(x, nullptr);
    if (n <= 0) continue;
    Bytes der(static_cast<size_t>(n));
    // i2d_X509 moves the pointer it is given past what it wrote, hence a separate variable. The
    // first call, with null, only measures the length.
    uint8_t* p = der.data();
    i2d_X509(x, &p);
    out.push_back(std::move(der));
  }
  return out;
}

// The wire code, such as 0x0303 for TLS 1.2; 0 for a plain or closed socket.
uint16_t negotiatedVersion(const Socket& s) {
  auto* t = dynamic_cast<const TlsSocket*>(&s);
  return t && t->ssl() ? uint16_t(SSL_version(t->ssl())) : 0;
}

std::string negotiatedCipher(const Socket& s) {
  auto* t = dynamic_cast<const TlsSocket*>(&s);
  if (!t || !t->ssl()) return {};
  const SSL_CIPHER* c = SSL_get_current_cipher(t->ssl());
  // The standard's name, such as TLS_AES_128_GCM_SHA256, which for older suites differs from
  // OpenSSL's own spelling.
  const char* n = c ? SSL_CIPHER_standard_name(c) : nullptr;
  return n ? n : "";
}

}  // namespace korvelinsql
