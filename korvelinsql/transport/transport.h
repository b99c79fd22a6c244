// The thin socket layer under the message code: a connected byte stream,
// plain TCP or TLS. Reads and writes block; a deadline, when set, bounds
// every wait (the connect attempts set one, a logged-on session does not).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "korvelinsql/framing/framing.h"
#include "util/error.h"

struct ssl_st;
struct ssl_ctx_st;

namespace korvelinsql {

using Clock = std::chrono::steady_clock;

// The peer closed the stream. Compared with Is().
const kv::Error& ErrEndOfStream();
// A deadline passed while waiting.
const kv::Error& ErrTimeout();

// Ends a socket's waits from another thread: Shutdown makes every read and
// write of the socket, under way or to come, fail as the end of the stream
// (a cancel that the database never answers must not hold a caller for
// ever). It refers to the descriptor only while the socket is open, so a
// shutdown after Close touches nothing, never a descriptor reused since.
class SocketBreaker {
 public:
  void Shutdown();
  bool Broken() const;
  // True when the stream can carry nothing more: the socket was closed or
  // shut down, or its peer has ended it (a restarted gateway's old
  // connections read as ended). Asked without a round trip, between
  // requests; bytes waiting to be read count as alive.
  bool PeerGone() const;

  // While the answer to a Start or Continue is waited for, an Abort message
  // for it may go out from another thread: the waiting thread arms it (the
  // bytes as they go on this socket, frame included) once its request has
  // gone and disarms it when the answer is in, so an Abort never lands
  // inside another message.
  void ArmAbort(Bytes wire);
  void DisarmAbort();
  // Asks for the Abort of the request whose answer is waited for: sent at
  // once when one is armed, otherwise held and sent as soon as the next
  // Start or Continue is armed, so an ask that comes while a request is
  // still on its way (or between the caller's check and its send) is not
  // lost. One ask sends one Abort; WithdrawAbort drops an ask not yet sent.
  // A plain socket takes the Abort from the asking thread. A TLS stream
  // takes no second writer: the Abort is handed to the thread waiting for
  // the answer, which writes it between its reads. An Abort cut short would
  // leave the stream torn: the socket is then shut down. False when the
  // socket can take no Abort (closed, shut down).
  bool RequestAbort();
  void WithdrawAbort();

 private:
  friend class Socket;
  mutable std::mutex mu_;
  int fd_ = -1;
  // The reading thread writes the Abort (TLS); `wake_` is an eventfd its
  // waits also poll, readable exactly while `handed_` holds an Abort.
  bool readerWrites_ = false;
  int wake_ = -1;
  bool broken_ = false;
  std::optional<Bytes> abort_;
  std::optional<Bytes> handed_;
  bool asked_ = false;  // an ask held for the next armed request
  bool sendArmedLocked();
};

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  virtual ~Socket() = default;

  virtual bool IsTLS() const = 0;
  // Writes every byte or fails; a peer that has gone gives ErrEndOfStream.
  virtual kv::Error WriteAll(ByteView data) = 0;
  // Reads at least one byte (bytes given back with Unread come first); the
  // end of the stream is ErrEndOfStream.
  kv::Result<size_t> ReadSome(std::span<uint8_t> buf);
  // Gives back bytes read ahead, for the next read to return first.
  void Unread(ByteView bytes) { pending_.insert(pending_.begin(), bytes.begin(), bytes.end()); }
  virtual void SetDeadline(std::optional<Clock::time_point> deadline) = 0;
  virtual void Close() = 0;
  virtual int Fd() const = 0;
  // "host:port" as dialled.
  const std::string& Address() const { return address_; }
  // Shared with whoever may need to end this socket's waits.
  std::shared_ptr<SocketBreaker> Breaker() const { return breaker_; }

 protected:
  virtual kv::Result<size_t> readRaw(std::span<uint8_t> buf) = 0;
  // The descriptor the breaker shuts down; detach before closing it. A
  // socket whose reading thread writes the Abort gives the eventfd that
  // tells it one was handed over (-1 when it has none: no Abort is taken).
  void attachBreaker(int fd);
  void attachBreaker(int fd, int wake);
  void detachBreaker();
  // The Abort handed over for the reading thread to write, if any; the
  // eventfd is read empty with it.
  std::optional<Bytes> takeHandedAbort();
  // An Abort whose write failed tore the stream: nothing more goes on it.
  void breakStream() { breaker_->Shutdown(); }
  std::string address_;

 private:
  Bytes pending_;
  std::shared_ptr<SocketBreaker> breaker_ = std::make_shared<SocketBreaker>();
};

// Wraps an already connected descriptor (tests, the connect logic).
std::unique_ptr<Socket> newTcpSocket(int fd, std::string address);

struct TlsOptions {
  uint16_t minVersion = 0x0303;          // TLS version code
  std::vector<uint16_t> ciphers;         // empty: the library's defaults
  std::string serverName;                // SNI, empty for none
};

// The client context every TLS connection of the driver is made from:
// library verification off, the minimum version and the one `sslcipher`
// suite of the options. The caller owns it (SSL_CTX_free).
struct ssl_ctx_st* newTlsClientContext(const TlsOptions& opts);

// Runs the TLS client handshake on a connected descriptor within the
// deadline. The library's own certificate verification is off: the driver
// judges the presented chain itself.
kv::Result<std::unique_ptr<Socket>> newTlsSocket(int fd, std::string address, const TlsOptions& opts,
                                                 Clock::time_point deadline);

// Takes over a descriptor whose TLS client handshake is already done (the
// connect attempts run their own); the socket owns and frees both.
std::unique_ptr<Socket> adoptTlsSocket(int fd, ssl_st* ssl, std::string address);

// The presented chain of a TLS socket, leaf first, as DER; empty otherwise.
std::vector<Bytes> peerCertificateChain(const Socket& s);
// Negotiated protocol version code and cipher suite name.
uint16_t negotiatedVersion(const Socket& s);
std::string negotiatedCipher(const Socket& s);

// The options every connection to the database gets: no Nagle delay, and
// TCP keepalive with a bound on unacknowledged data, so that a peer that
// has vanished (a host gone, a path cut) ends the session's waits within a
// few minutes rather than never.
void tuneDatabaseSocket(int fd);
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 15;
inline constexpr int kKeepAliveProbes = 4;
inline constexpr int kUnacknowledgedDataMs = 120000;

// A non-blocking connect to one numeric address within the deadline.
kv::Result<int> connectTcp(const std::string& ip, uint16_t port, Clock::time_point deadline);

}  // namespace korvelinsql
