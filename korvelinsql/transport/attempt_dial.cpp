// The connect operation of one attempt: a non-blocking TCP connect and, for a
// TLS candidate, the client handshake. Every wait polls the attempt's eventfd
// beside the socket, so that cancelling an attempt ends it at once instead of
// leaving its thread to run into its time limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "korvelinsql/transport/concurrent_connect.h"

namespace korvelinsql {

namespace {

// Outcome of one wait. Ready means only that the socket has an event to look at, which includes
// error and hang-up events, so the caller still has to find out whether the operation succeeded.
enum class Wait { Ready, Timeout, Cancelled, Failed };

// Waits for `events` on `fd`, for a cancel on `cancelFd`, or for the deadline. The cancel
// descriptor is polled but not read here, so a signalled cancel also ends later waits of the same
// attempt.
Wait waitReady(int fd, short events, int cancelFd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    // Without a deadline the poll has no time limit, and only the socket or a cancel ends it.
    int ms = -1;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return Wait::Timeout;
      // Rounded up, so that a wait never ends just before the deadline and spins.
      ms = int(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
    }
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // A negative cancelFd means there is nothing to cancel with, so only the first entry is polled
    // and p[1] is left unread.
    int r = ::poll(p, cancelFd >= 0 ? 2 : 1, ms);
    if (r < 0) {
      // A signal restarts the loop, which works out the remaining time afresh, so interruptions
      // cannot stretch the deadline.
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    // An expired poll is not yet a timeout: the poll time is capped at 1 << 30 ms (about 12 days),
    // so the top of the loop decides by the clock.
    if (r == 0) continue;
    // Tested before the socket, so a cancel wins when both are ready.
    if (cancelFd >= 0 && p[1].revents) return Wait::Cancelled;
    if (p[0].revents) return Wait::Ready;
  }
}

// For Failed the text comes from errno, so call this straight after waitReady, before another call
// can overwrite it.
kv::Error waitError(Wait w, const std::string& where) {
  switch (w) {
    case Wait::Timeout: return kv::Error(where + ": i/o timeout");
    case Wait::Cancelled: return kv::Error(where + ": operation was canceled");
    default: return kv::Error(fmt::format("{}: poll: {}", where, std::strerror(errno)));
  }
}

// Reports the earliest error on this thread's OpenSSL queue and empties the rest, so that
// leftovers are not taken for the cause of a later failure.
std::string sslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

class SystemDialer final : public AttemptDialer {
 public:
  kv::Result<std::unique_ptr<Socket>> Dial(const KorvelinConnection& conn, const socketAddress& target,
                                           std::optional<Clock::time_point> deadline, int cancelFd) override {
    const std::string where = "dial tcp " + target.m_sAddressAndPort;
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // Tries IPv4, then IPv6, from the address text; no name is looked up here. Both pointers view
    // the same zeroed storage, so ss.ss_family holds whichever family was stored.
    if (::inet_pton(AF_INET, target.m_sAddress.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(target.m_uPort);
      len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, target.m_sAddress.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(target.m_uPort);
      len = sizeof *v6;
    } else {
      return kv::Error(where + ": not a numeric address");
    }
    // Non-blocking from the start, so connect returns at once and the waiting happens in
    // waitReady, where the deadline and the cancel apply.
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kv::Error(fmt::format("{}: socket: {}", where, std::strerror(errno)));
    // Once the socket exists, error returns go through this so that the descriptor is closed.
    auto fail = [&](kv::Error e) -> kv::Result<std::unique_ptr<Socket>> {
      ::close(fd);
      return e;
    };
    // A connect that completes immediately skips the wait; EINPROGRESS is the normal case for a
    // non-blocking socket.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0) {
      if (errno != EINPROGRESS) return fail(kv::Error(fmt::format("{}: connect: {}", where, std::strerror(errno))));
      if (Wait w = waitReady(fd, POLLOUT, cancelFd, deadline); w != Wait::Ready) return fail(waitError(w, where));
      // A refused connect also makes the socket writable, so Ready proves nothing until SO_ERROR
      // reads 0.
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      if (soerr) return fail(kv::Error(fmt::format("{}: connect: {}", where, std::strerror(soerr))));
    }
    tuneDatabaseSocket(fd);

    // A plain socket goes back to blocking mode before it is handed over; the TLS path below
    // leaves its socket non-blocking.
    if (!target.m_configTLS) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
      return newTcpSocket(fd, target.m_sAddressAndPort);
    }

    // The handshake is bounded even when the connect has no limit of its own.
    Clock::time_point tlsDeadline = deadline ? *deadline : Clock::now() + kUnlimitedConnectPostBound;
    SSL_CTX* ctx = newTlsClientContext(*target.m_configTLS);
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (ctx) SSL_CTX_free(ctx);  // the SSL keeps its own reference
    const std::string tlsWhere = "tls handshake with " + target.m_sAddressAndPort;
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
      if (ssl) SSL_free(ssl);
      return fail(kv::Error(tlsWhere + ": " + sslError()));
    }
    for (;;) {
      int r = SSL_connect(ssl);
      if (r == 1) break;
      // Has to follow SSL_connect directly with the same result, because it also reads this
      // thread's error queue.
      int err = SSL_get_error(ssl, r);
      // The handshake may need to read or write next, whatever the last step was; 0 marks an error
      // that waiting cannot cure.
      short ev = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      kv::Error e;
      if (!ev)
        e = kv::Error(tlsWhere + ": " +
                      (err == SSL_ERROR_SYSCALL ? std::string("connection closed during the handshake") : sslError()));
      else if (Wait w = waitReady(fd, ev, cancelFd, tlsDeadline); w != Wait::Ready)
        e = waitError(w, tlsWhere);
      if (!e.ok()) {
        // SSL_set_fd does not give the descriptor to the SSL, so SSL_free leaves it open and
        // fail() closes it exactly once.
        SSL_free(ssl);
        ERR_clear_error();
        return fail(e);
      }
    }
    (void)conn;
    return adoptTlsSocket(fd, ssl, target.m_sAddressAndPort);
  }
};

}  // namespace

// One dialer serves all callers; it has no fields, so concurrent attempts share nothing through
// it.
AttemptDialer& systemDialer() {
  static SystemDialer dialer;
  return dialer;
}

}  // namespace korvelinsql
