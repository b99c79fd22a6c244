#include "korvelinsql/transport/network_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/testing/test_capture.h"
#include "tools/testgateway/test_certs.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A connected pair: the driver's socket and the raw peer descriptor.
struct Pair {
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    driver = newTcpSocket(fds[0], "pair:0");
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void write(ByteView b) const { ASSERT_EQ(::write(peer, b.data(), b.size()), ssize_t(b.size())); }
  Bytes readAll(size_t n) const {
    Bytes b(n);
    size_t at = 0;
    while (at < n) {
      ssize_t r = ::read(peer, b.data() + at, n - at);
      if (r <= 0) break;
      at += size_t(r);
    }
    b.resize(at);
    return b;
  }
  std::unique_ptr<Socket> driver;
  int peer;
};

// A server context with a fresh self-signed certificate.
struct ServerContext {
  ServerContext() {
    auto cert = testgateway::makeCertificate({.commonName = "localhost"}, nullptr);
    EXPECT_TRUE(cert.ok());
    ctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(cert->certPem.data(), int(cert->certPem.size()));
    BIO* kb = BIO_new_mem_buf(cert->keyPem.data(), int(cert->keyPem.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, x);
    SSL_CTX_use_PrivateKey(ctx, k);
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cb);
    BIO_free(kb);
  }
  ~ServerContext() { SSL_CTX_free(ctx); }
  SSL_CTX* ctx;
};

// The same over TLS: the driver's TLS socket and the peer's end of the
// stream, read and written whole (blocking) by one thread at a time.
struct TlsPair {
  TlsPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    peerFd = fds[1];
    peer = SSL_new(server.ctx);
    SSL_set_fd(peer, peerFd);
    std::thread accept([&] { EXPECT_EQ(SSL_accept(peer), 1); });
    auto c = newTlsSocket(fds[0], "pair:tls", TlsOptions{}, Clock::now() + std::chrono::seconds(10));
    accept.join();
    EXPECT_TRUE(c.ok()) << c.error().Text();
    if (c.ok()) driver = std::move(*c);
  }
  ~TlsPair() {
    driver.reset();
    SSL_free(peer);
    ::close(peerFd);
  }
  void write(ByteView b) const {
    size_t put = 0;
    ASSERT_EQ(SSL_write_ex(peer, b.data(), b.size(), &put), 1);
    ASSERT_EQ(put, b.size());
  }
  Bytes readAll(size_t n) const {
    Bytes b(n);
    size_t at = 0;
    while (at < n) {
      size_t got = 0;
      if (SSL_read_ex(peer, b.data() + at, n - at, &got) != 1) break;
      at += got;
    }
    b.resize(at);
    return b;
  }
  ServerContext server;
  std::unique_ptr<Socket> driver;
  SSL* peer;
  int peerFd;
};

Bytes message(uint8_t kind, size_t bodyBytes) {
  Bytes body(bodyBytes, 0x11);
  Bytes p = makeParcel(PCLSUCCESS, {body});
  ByteView ps[] = {p};
  return makeMessage(kClassRequest, kind, 5, 9, 3, kCharsetUTF8, ps);
}

// Records what is wrapped and answers with a recognisable token.
class RecordingHooks : public SecurityHooks {
 public:
  uint32_t appendCommonMechsList(uint64_t, uint32_t&, ByteView p) override {
    mechs.emplace_back(p.begin(), p.end());
    return 0;
  }
  uint32_t wrap(uint32_t&, bool conf, uint32_t, ByteView in, bool& applied, Bytes& out) override {
    wraps.push_back(conf);
    applied = conf;
    out.insert(out.end(), in.begin(), in.end());
    out.push_back(0xEE);  // the "token" is the input plus one byte
    return 0;
  }
  uint32_t unwrap(uint32_t&, ByteView in, const std::function<void(ByteView)>& take, bool&, uint32_t&) override {
    const Bytes plain(in.begin(), in.end() - 1);
    if (!refuseUnwrap) take(plain);
    return refuseUnwrap;
  }
  std::vector<Bytes> mechs;
  std::vector<bool> wraps;
  uint32_t refuseUnwrap = 0;
};

TEST(WebSocketFrame, HeaderLengths) {
  EXPECT_EQ(webSocketFrameHeader(125), (Bytes{0x82, 0x7D}));
  EXPECT_EQ(webSocketFrameHeader(126), (Bytes{0x82, 0x7E, 0x00, 0x7E}));
  EXPECT_EQ(webSocketFrameHeader(65535), (Bytes{0x82, 0x7E, 0xFF, 0xFF}));
  EXPECT_EQ(webSocketFrameHeader(65536), (Bytes{0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(HttpHeaders, StopsAtBlankLineAndKeepsFollowingBytes) {
  Pair p;
  std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  Bytes after = {0x82, 0x05, 'h', 'e', 'l', 'l', 'o'};
  p.write(asBytes(reply));
  p.write(after);
  HttpHeaders h = readHttpHeaders(*p.driver);
  ASSERT_TRUE(h.err.ok());
  EXPECT_EQ(asString(h.raw), reply);
  EXPECT_THAT(h.lines, ::testing::ElementsAre("HTTP/1.1 101 Switching Protocols", "Upgrade: websocket"));
  Bytes next(after.size());
  KorvelinConnection conn;
  ASSERT_TRUE(readFromSocket(conn, p.driver.get(), next).ok());
  EXPECT_EQ(next, after);
}

TEST(HttpHeaders, BareLineFeedDoesNotEndTheBlock) {
  Pair p;
  p.write(asBytes("HTTP/1.1 101 Switching Protocols\r\n\n"));
  ::shutdown(p.peer, SHUT_WR);
  HttpHeaders h = readHttpHeaders(*p.driver);
  EXPECT_TRUE(h.err.Is(ErrEndOfStream()));
  EXPECT_EQ(h.lines.size(), 2u);
}

TEST(SendMessage, ProtectionByKindAndSettings) {
  struct Case {
    const char* name;
    uint8_t kind;
    bool encryptData;
    uint8_t securityRequired, confRequired;
    bool protect, confidentiality;
  } cases[] = {
      {"connect", kKindConnect, false, 0, 0, true, true},
      {"reconnect", kKindReconnect, false, 0, 0, true, true},
      {"start in clear", kKindStart, false, 0, 0, false, false},
      {"config never", kKindConfig, true, 1, 1, false, false},
      {"sso never", kKindSSO, true, 1, 1, false, false},
      {"assign never", kKindAssign, true, 1, 1, false, false},
      {"start encryptdata", kKindStart, true, 0, 0, true, true},
      {"start integrity only", kKindStart, false, 1, 0, true, false},
      {"start confidentiality", kKindStart, false, 1, 1, true, true},
  };
  for (const auto& c : cases) {
    Pair p;
    ConParams params;
    params.M_bEncryptData = c.encryptData;
    KorvelinConnection conn(params);
    auto* hooks = new RecordingHooks;
    conn.m_pSecurity.reset(hooks);
    conn.m_uSecurityRequired = c.securityRequired;
    conn.m_uConfidentialityRequired = c.confRequired;
    Bytes m = message(c.kind, 10);
    ASSERT_TRUE(socketSendMessage(conn, p.driver.get(), m).ok()) << c.name;
    Bytes wire = p.readAll(c.protect ? m.size() + 1 : m.size());
    ASSERT_EQ(hooks->wraps.size(), c.protect ? 1u : 0u) << c.name;
    if (c.protect) {
      EXPECT_EQ(hooks->wraps[0], c.confidentiality) << c.name;
      EXPECT_EQ(wire[1], kClassRequest | 0x80) << c.name;
      EXPECT_EQ(parseMessageHeader(wire)->bodyLength, m.size() - 52 + 1) << c.name;
    } else {
      EXPECT_EQ(wire, m) << c.name;
    }
  }
}

TEST(ReceiveMessage, UnwrapsProtectedAndTracksTransaction) {
  Pair p;
  KorvelinConnection conn;
  conn.m_pSecurity = std::make_unique<RecordingHooks>();
  conn.m_bLoggedOn = true;
  Bytes plain = message(kKindStart, 4);
  plain[1] = kClassResponse;
  plain[5] = 1;  // inside a transaction
  Bytes token(plain.begin() + 24, plain.end());
  token.push_back(0xEE);
  Bytes wire = remakeEncryptedRequestMessage(plain, token);
  p.write(wire);
  Received r = socketReceiveMessage(conn, p.driver.get(), std::nullopt);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(r.message, plain);
  EXPECT_TRUE(conn.m_bInTransaction);

  // A refused unwrap is a security error naming the call, and the answer
  // it came with changes nothing.
  static_cast<RecordingHooks*>(conn.m_pSecurity.get())->refuseUnwrap = 851968;
  wire[5] = 0;
  p.write(wire);
  Received bad = socketReceiveMessage(conn, p.driver.get(), std::nullopt);
  EXPECT_THAT(bad.err.Text(), HasSubstr("[Korvelin Security] Error from korvsso_gss_unwrap maj_stat=851968"));
  EXPECT_TRUE(conn.m_bInTransaction);
}

// The clear header bytes in front of a token are nobody's proof: a protected
// answer that names another session is refused as forged, and the session
// is over.
TEST(ReceiveMessage, AProtectedAnswerForAnotherSessionIsRefused) {
  struct Case {
    uint32_t session;
    bool refused;
  } cases[] = {{5, false}, {6, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    Pair p;
    KorvelinConnection conn;
    conn.m_pSecurity = std::make_unique<RecordingHooks>();
    conn.m_bLoggedOn = true;
    conn.m_uSessionNo = 5;
    Bytes plain = message(kKindStart, 4);  // session 5
    plain[1] = kClassResponse;
    plain[5] = 1;
    Bytes token(plain.begin() + 24, plain.end());
    token.push_back(0xEE);
    Bytes wire = remakeEncryptedRequestMessage(plain, token);
    putU32(wire, 20, c.session);
    p.write(wire);
    Socket* socket = p.driver.get();
    conn.m_socket = std::move(p.driver);
    Received r = socketReceiveMessage(conn, socket, std::nullopt);
    EXPECT_EQ(r.err.ok(), !c.refused) << r.err.Text();
    EXPECT_EQ(conn.m_bInTransaction, !c.refused);
    EXPECT_EQ(conn.m_socket == nullptr, c.refused);
    if (c.refused) {
      EXPECT_THAT(r.err.Text(), HasSubstr(fmt::format("The protected answer names session {}, not this session 5: "
                                                      "Start Response message refused",
                                                      c.session)));
    }
  }
}

// A failure that leaves the stream out of step or its protection in doubt
// ends the session's socket: its next request fails at once, unsent, as a
// closed connection, rather than meeting the same failure again.
TEST(ReceiveMessage, AFailureThatTearsTheStreamClosesTheSocket) {
  struct Case {
    const char* name;
    std::function<void(Pair&, KorvelinConnection&)> play;
    const char* error;
  } cases[] = {
      {"a refused unwrap",
       [](Pair& p, KorvelinConnection& conn) {
         auto hooks = std::make_unique<RecordingHooks>();
         hooks->refuseUnwrap = 851968;
         conn.m_pSecurity = std::move(hooks);
         conn.m_bLoggedOn = true;
         Bytes plain = message(kKindContinue, 4);
         plain[1] = kClassResponse;
         Bytes token(plain.begin() + 24, plain.end());
         token.push_back(0xEE);
         p.write(remakeEncryptedRequestMessage(plain, token));
       },
       "korvsso_gss_unwrap maj_stat=851968"},
      {"a protected answer without a security context",
       [](Pair& p, KorvelinConnection&) {
         Bytes plain = message(kKindContinue, 4);
         plain[1] = kClassResponse;
         Bytes token(plain.begin() + 24, plain.end());
         p.write(remakeEncryptedRequestMessage(plain, token));
       },
       "korvsso_gss_unwrap"},
      {"a header cut short",
       [](Pair& p, KorvelinConnection&) {
         Bytes m = message(kKindContinue, 4);
         m[1] = kClassResponse;
         p.write(ByteView(m).first(20));
         ::shutdown(p.peer, SHUT_WR);
       },
       "Failure receiving"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    KorvelinConnection conn;
    conn.m_socket = std::move(p.driver);
    c.play(p, conn);
    Received r = socketReceiveMessage(conn, conn.m_socket.get(), std::nullopt);
    ASSERT_FALSE(r.err.ok());
    EXPECT_THAT(r.err.Text(), HasSubstr(c.error));
    EXPECT_EQ(conn.m_socket, nullptr);
    auto next = sendAndReceive(conn, message(kKindStart, 4));
    ASSERT_FALSE(next.ok());
    EXPECT_THAT(next.error().Text(), HasSubstr("Connection is closed"));
  }
}

// Whether a session's peer has gone, asked between requests without a
// round trip.
TEST(SocketBreaker, PeerGoneWithoutARoundTrip) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> play;
    bool gone;
  } cases[] = {
      {"a quiet peer", [](Pair&) {}, false},
      {"bytes waiting", [](Pair& p) { p.write(message(kKindTest, 1)); }, false},
      {"bytes waiting, then the end", [](Pair& p) {
         p.write(message(kKindTest, 1));
         ::shutdown(p.peer, SHUT_WR);
       }, false},
      {"a peer that ended the stream", [](Pair& p) { ::shutdown(p.peer, SHUT_WR); }, true},
      {"a peer that closed", [](Pair& p) {
         ::close(p.peer);
         p.peer = -1;
       }, true},
      {"our own shut-down", [](Pair& p) { p.driver->Breaker()->Shutdown(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    auto breaker = p.driver->Breaker();
    c.play(p);
    EXPECT_EQ(breaker->PeerGone(), c.gone);
  }
  // A closed socket has no peer.
  Pair p;
  auto breaker = p.driver->Breaker();
  p.driver.reset();
  EXPECT_TRUE(breaker->PeerGone());
}

TEST(DatabaseSocket, KeepaliveEndsAVanishedPeerInMinutes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  tuneDatabaseSocket(fd);
  auto option = [fd](int level, int name) {
    int v = -1;
    socklen_t n = sizeof v;
    EXPECT_EQ(::getsockopt(fd, level, name, &v, &n), 0);
    return v;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleSeconds);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveIntervalSeconds);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveProbes);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), kUnacknowledgedDataMs);
  // A silent peer is given up after the idle time and the probes: minutes.
  EXPECT_LE(kKeepAliveIdleSeconds + kKeepAliveIntervalSeconds * kKeepAliveProbes, 5 * 60);
  ::close(fd);
}

// The client's side of one request while another thread asks for an Abort:
// the peer reads the request, the Abort (when the request is a Start or
// Continue, in a frame of its own on TLS) and then answers. The ask comes
// while the answer is waited for, or before the request has gone (held for
// it); one that no Start or Continue takes is withdrawn and never sent.
template <typename P>
void abortWhileAnswered(P& p, bool framed) {
  KorvelinConnection conn;
  conn.m_uSessionNo = 77;
  auto breaker = p.driver->Breaker();
  const size_t frame = framed ? 2 : 0;
  struct Case {
    uint8_t kind;
    bool askedFirst;  // before the request is sent
    bool abortable;
  } cases[] = {{kKindStart, false, true},
               {kKindContinue, false, true},
               {kKindStart, true, true},
               {kKindContinue, true, true},
               {kKindLogoff, false, false},
               {kKindLogoff, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.kind) << (c.askedFirst ? " asked first" : ""));
    Bytes request = message(c.kind, 4);  // request number 3
    if (c.askedFirst) {
      EXPECT_TRUE(breaker->RequestAbort());
    }
    std::thread database([&] {
      Bytes got = p.readAll(frame + request.size());
      EXPECT_EQ(Bytes(got.begin() + long(frame), got.end()), request);
      // The client, waiting for the answer, asks from another thread. (The
      // Abort is armed just after the request has gone: the peer may read
      // the request a moment earlier, and the ask is then held for it.)
      if (!c.askedFirst) {
        EXPECT_TRUE(breaker->RequestAbort());
      }
      if (c.abortable) {
        Bytes abort = p.readAll(frame + kMessageHeaderSize);
        if (framed) {
          EXPECT_EQ(Bytes(abort.begin(), abort.begin() + 2), webSocketFrameHeader(kMessageHeaderSize));
        }
        abort.erase(abort.begin(), abort.begin() + long(frame));
        auto h = parseMessageHeader(abort);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ((std::tuple{h->messageClass, h->kind, h->sessionNumber, h->requestNumber, h->bodyLength}),
                  (std::tuple{uint8_t(kClassRequest), uint8_t(kKindAbort), 77u, 3u, 0u}));
      }
      Bytes answer = message(c.kind, 4);
      answer[1] = kClassResponse;
      if (framed) answer.insert(answer.begin(), {0x82, uint8_t(answer.size())});
      p.write(answer);
    });
    auto reply = socketSendAndReceive(conn, p.driver.get(), request);
    database.join();
    ASSERT_TRUE(reply.ok()) << reply.error().Text();
    // The ask that no request took is dropped by its asker.
    breaker->WithdrawAbort();
  }
  // Nothing else went out: the peer's side of the stream is empty.
  Bytes answer = message(kKindTest, 1);
  answer[1] = kClassResponse;
  if (framed) answer.insert(answer.begin(), {0x82, uint8_t(answer.size())});
  std::thread database([&] {
    Bytes request = message(kKindTest, 1);
    Bytes got = p.readAll(frame + request.size());
    EXPECT_EQ(Bytes(got.begin() + long(frame), got.end()), request);
    p.write(answer);
  });
  auto reply = socketSendAndReceive(conn, p.driver.get(), message(kKindTest, 1));
  database.join();
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
}

TEST(AbortMessage, GoesOutOnceForTheStartOrContinueAnswered) {
  {
    SCOPED_TRACE("plain");
    Pair p;
    abortWhileAnswered(p, false);
  }
  {
    SCOPED_TRACE("TLS");
    TlsPair p;
    ASSERT_TRUE(p.driver);
    abortWhileAnswered(p, true);
  }
}

// On TLS the reading thread writes the Abort handed to it. One the answer
// overtook is dropped with the disarm; one the reading thread cannot write
// ends the wait as a lost connection, not a wait for ever on a torn stream.
TEST(AbortMessage, HandedToTheTlsReader) {
  Bytes abort = makeMessage(kClassRequest, kKindAbort, 77, 0, 3, kCharsetUTF8, Pieces{});
  abort.insert(abort.begin(), {0x82, uint8_t(abort.size())});
  Bytes answer = message(kKindStart, 4);
  answer[1] = kClassResponse;
  answer.insert(answer.begin(), {0x82, uint8_t(answer.size())});
  {
    TlsPair p;
    ASSERT_TRUE(p.driver);
    auto breaker = p.driver->Breaker();
    breaker->ArmAbort(abort);
    EXPECT_TRUE(breaker->RequestAbort());
    breaker->DisarmAbort();  // before the reader waited again
    p.write(answer);
    uint8_t buf[256];
    auto n = p.driver->ReadSome(buf);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    EXPECT_EQ(Bytes(buf, buf + *n), answer);
    // A wait that could write it, then the end of the stream.
    p.driver->SetDeadline(Clock::now() + std::chrono::milliseconds(50));
    EXPECT_TRUE(p.driver->ReadSome(buf).error().Is(ErrTimeout()));
    p.driver->Close();
    EXPECT_EQ(p.readAll(abort.size()), Bytes());  // nothing went out
  }
  {
    TlsPair p;
    ASSERT_TRUE(p.driver);
    KorvelinConnection conn;
    auto breaker = p.driver->Breaker();
    ::shutdown(p.peerFd, SHUT_RD);  // the peer takes nothing more
    p.driver->SetDeadline(Clock::now() + std::chrono::seconds(5));
    breaker->ArmAbort(abort);
    EXPECT_TRUE(breaker->RequestAbort());
    Received r = socketReceiveMessage(conn, p.driver.get(), std::nullopt);
    breaker->DisarmAbort();
    EXPECT_EQ(getErrorCode(r.err), 503) << r.err.Text();
    EXPECT_TRUE(breaker->Broken());
    EXPECT_FALSE(breaker->RequestAbort());
  }
}

TEST(ReceiveMessage, EmptyBodyCompletesAtOnce) {
  Pair p;
  KorvelinConnection conn;
  Bytes h = makeMessage(kClassResponse, kKindTest, 0, 0, 0, kCharsetUTF8, Pieces{});
  p.write(h);
  Received r = socketReceiveMessage(conn, p.driver.get(), std::nullopt);
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.message.size(), 52u);
}

TEST(ReceiveMessage, MidBodyCloseGivesPartialMessageAndClosedSocket) {
  Pair p;
  KorvelinConnection conn;
  conn.m_uSessionNo = 1234;
  conn.m_socket = std::move(p.driver);
  Bytes m = message(kKindStart, 100);
  m[1] = kClassResponse;
  p.write(ByteView(m).first(80));
  ::close(p.peer);
  p.peer = -1;
  Received r = socketReceiveMessage(conn, conn.m_socket.get(), std::nullopt);
  ASSERT_FALSE(r.err.ok());
  EXPECT_THAT(r.err.Text(), StartsWith("[Version 17.20.7] [Session 1234] [Korvelin SQL Driver] Failure receiving Start "
                                       "Response message body\n at "));
  EXPECT_THAT(r.err.Text(), HasSubstr("[Error 503] Lost connection to the Korvelin Database"));
  EXPECT_EQ(getErrorCode(r.err), 503);
  EXPECT_EQ(r.message.size(), m.size());  // the partial message comes back at its full size
  EXPECT_EQ(conn.m_socket, nullptr);

  auto next = sendAndReceive(conn, m);
  ASSERT_FALSE(next.ok());
  EXPECT_THAT(next.error().Text(), StartsWith("[Version 17.20.7] [Session 1234] [Korvelin SQL Driver] Failure sending "
                                              "Start Response message\n at "));
  EXPECT_THAT(next.error().Text(), HasSubstr("Caused by [Version 17.20.7] [Session 1234] [Korvelin SQL Driver] Connection is closed"));
}

TEST(ReceiveMessage, OversizedBodyRefusedBeforeReading) {
  Pair p;
  ConParams params;
  params.M_uMaxMessageBodySize = 100000;
  KorvelinConnection conn(params);
  conn.m_socket = std::move(p.driver);
  Bytes h(52, 0);
  h[1] = kClassResponse;
  setBodyLength(h, 0xFFFFFFF0u);
  p.write(h);
  Received r = socketReceiveMessage(conn, conn.m_socket.get(), std::nullopt);
  ASSERT_FALSE(r.err.ok());
  EXPECT_THAT(r.err.Text(), HasSubstr("message body of 4294967280 bytes exceeds the maximum of 100000 bytes"));
  EXPECT_EQ(conn.m_socket, nullptr);  // the stream cannot be resynchronised
}

TEST(ReceiveMessage, SilentPeerBoundedByDeadline) {
  Pair p;
  KorvelinConnection conn;
  p.driver->SetDeadline(Clock::now() + std::chrono::milliseconds(50));
  Received r = socketReceiveMessage(conn, p.driver.get(), std::nullopt);
  ASSERT_FALSE(r.err.ok());
  EXPECT_THAT(r.err.Text(), HasSubstr("Failure receiving message header"));
  EXPECT_THAT(r.err.Text(), HasSubstr("Caused by i/o timeout"));
}

TEST(SocketDeadline, BoundsFullBufferWrites) {
  Pair p;  // the peer never reads
  Bytes big(16 << 20, 1);
  p.driver->SetDeadline(Clock::now() + std::chrono::milliseconds(100));
  kv::Error e = p.driver->WriteAll(big);
  EXPECT_TRUE(e.Is(ErrTimeout())) << e.Text();
}

TEST(SocketDeadline, BoundsHalfTlsRecord) {
  ServerContext server;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread peer([&] {
    SSL* s = SSL_new(server.ctx);
    SSL_set_fd(s, fds[1]);
    if (SSL_accept(s) == 1) {
      // A record header that promises bytes which never come.
      const uint8_t partial[] = {0x17, 0x03, 0x03, 0x00, 0x40, 0x01};
      (void)::write(fds[1], partial, sizeof partial);
    }
    uint8_t b;
    (void)::read(fds[1], &b, 1);  // until the client goes
    SSL_free(s);
  });
  auto c = newTlsSocket(fds[0], "pair:tls", TlsOptions{}, Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  (*c)->SetDeadline(Clock::now() + std::chrono::milliseconds(100));
  uint8_t buf[64];
  auto r = (*c)->ReadSome(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrTimeout())) << r.error().Text();
  c->reset();
  peer.join();
  ::close(fds[1]);
}

TEST(DumpMessage, ConnectCredentialsMasked) {
  std::string cred = composeCredString(false, "user", "hunter2", "");
  Bytes logon = makeParcel(36, {asBytes(cred)});
  Bytes other = makeParcel(PCLSUCCESS, {asBytes("visible")});
  ByteView ps[] = {logon, other};
  Bytes m = makeMessage(kClassRequest, kKindConnect, 0, 0, 0, kCharsetUTF8, ps);
  ConParams params;
  params.M_uLog = 15;
  KorvelinConnection conn(params);
  testing::StdoutCapture cap;
  dumpMessage(conn, "Connect Request", m);
  std::string out = cap.Take();
  EXPECT_THAT(out, HasSubstr("Connect Request message dump = "));
  EXPECT_THAT(out, HasSubstr("visi"));
  for (const char* piece : {"hun", "ter", "er2"}) EXPECT_EQ(out.find(piece), std::string::npos) << out;
  EXPECT_THAT(out, HasSubstr("****"));
}

}  // namespace
}  // namespace korvelinsql
