// Sending and receiving messages over the connection's transport.
#include "korvelinsql/transport/network_io.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"

namespace korvelinsql {

namespace {

constexpr size_t kMaxHttpHeaderBytes = 64 * 1024;
// A body above the session's maximum is refused; the floor keeps a tiny
// setting from refusing the handshake itself.
constexpr uint32_t kMinBodyLimit = 64 * 1024;

uint32_t requestNumberOf(ByteView m) { return m.size() >= kMessageHeaderSize ? getU32(m, 32) : 0; }

// Which messages are protected, and with confidentiality, on a plain socket.
struct Protection {
  bool protect = false;
  bool confidentiality = false;
};
Protection protectionFor(const KorvelinConnection& conn, const Socket& s, uint8_t kind) {
  if (s.IsTLS()) return {};
  switch (kind) {
    case kKindAssign:
    case kKindReassign:
    case kKindConfig:
    case kKindAuthMethods:
    case kKindSSO:
      return {};
    case kKindConnect:
    case kKindReconnect:
      return {true, true};
    default: {
      bool enc = conn.m_params.M_bEncryptData;
      return {enc || conn.m_uSecurityRequired != 0, enc || conn.m_uConfidentialityRequired != 0};
    }
  }
}

}  // namespace

Bytes webSocketFrameHeader(uint64_t n) {
  if (n <= 125) return {0x82, uint8_t(n)};
  if (n <= 65535) return {0x82, 126, uint8_t(n >> 8), uint8_t(n)};
  Bytes h = {0x82, 127, 0, 0, 0, 0, 0, 0, 0, 0};
  putU32(h, 6, uint32_t(n));
  return h;
}

void dumpMessage(const KorvelinConnection& conn, std::string_view title, ByteView m) {
  if (!conn.Logging(kLogDump)) return;
  // The Logon parcel of a clear Connect message holds the credentials.
  if (m.size() > kMessageHeaderSize && m[2] == kKindConnect && !(m[1] & kClassProtectedBit)) {
    Bytes masked(m.begin(), m.end());
    if (auto walk = getParcelHeadersFromCurrent(ByteView(masked).subspan(kMessageHeaderSize)); walk.ok()) {
      for (ByteView c : *walk) {
        if (cookedFlavor(c) != PCLLOGON) continue;
        ByteView body = constrainedParcelBody(c);
        size_t at = size_t(body.data() - masked.data());
        std::fill(masked.begin() + long(at), masked.begin() + long(at + body.size()), '*');
      }
    }
    dumpLogHexDump(fmt::format("{} message dump = {} bytes", title, m.size()), masked);
    return;
  }
  dumpLogHexDump(fmt::format("{} message dump = {} bytes", title, m.size()), m);
}

kv::Error writeToSocket(KorvelinConnection& conn, Socket* socket, ByteView bytes) {
  Tracef(conn.LogBits(), "> enter writeToSocket {} len={}", Label(conn), bytes.size());
  kv::Error e;
  if (!socket) {
    e = makeDriverError(conn, {}, "Connection is closed");
  } else if (auto w = socket->WriteAll(bytes); !w.ok()) {
    // A message written in part leaves the stream torn: nothing more goes
    // on it, and its next request finds the session lost.
    if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
    if (w.Is(ErrEndOfStream())) {
      e = makeDriverErrorCode(conn, w, kErrLostConnection, "Lost connection to the Korvelin Database");
    } else {
      e = w;
    }
  }
  Tracef(conn.LogBits(), "< leave writeToSocket {} len={}", Label(conn), bytes.size());
  return e;
}

kv::Error readFromSocket(KorvelinConnection& conn, Socket* socket, std::span<uint8_t> buffer) {
  Tracef(conn.LogBits(), "> enter readFromSocket {} len={}", Label(conn), buffer.size());
  kv::Error e;
  if (!socket) e = makeDriverError(conn, {}, "Connection is closed");
  size_t got = 0;
  while (e.ok() && got < buffer.size()) {
    auto n = socket->ReadSome(buffer.subspan(got));
    if (!n.ok()) {
      kv::Error r = n.error();
      // A message read in part leaves the stream torn, as an ended one is.
      if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
      if (r.Is(ErrEndOfStream())) {
        e = makeDriverErrorCode(conn, r, kErrLostConnection, "Lost connection to the Korvelin Database");
      } else {
        e = r;
      }
      break;
    }
    got += *n;
  }
  Tracef(conn.LogBits(), "< leave readFromSocket {} len={}", Label(conn), buffer.size());
  return e;
}

kv::Result<Clock::time_point> socketSendMessage(KorvelinConnection& conn, Socket* socket, ByteView message) {
  std::string title = MessageTitle(message);
  uint32_t req = requestNumberOf(message);
  Tracef(conn.LogBits(), "> enter sendMessage {} req={} {} len={}", Label(conn), req, title, message.size());
  struct Leave {
    KorvelinConnection& c;
    uint32_t r;
    ~Leave() { Tracef(c.LogBits(), "< leave sendMessage {} req={}", Label(c), r); }
  } leave{conn, req};

  Bytes protectedForm;
  ByteView out = message;
  conn.m_bProtectedRequestPending = false;
  if (socket && message.size() >= kMessageHeaderSize) {
    Protection p = protectionFor(conn, *socket, message[2]);
    if (p.protect) {
      dumpMessage(conn, title, message);
      if (!conn.m_pSecurity)
        return makeSecurityError(conn, "korvsso_gss_wrap", 0xD0000, 0);  // no security context established
      uint32_t minor = 0;
      bool applied = false;
      // The token follows the clear header in the message that is sent; the
      // clear message is read where it lies (a Connect's is wiped by the
      // logon that made it).
      protectedForm.assign(message.begin(), message.begin() + 24);
      uint32_t major = conn.m_pSecurity->wrap(minor, p.confidentiality, conn.m_uSecurityLevel, message.subspan(24),
                                              applied, protectedForm);
      if (major != 0) {
        // The context that failed would protect the next request no better.
        if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
        return makeSecurityError(conn, "korvsso_gss_wrap", major, minor);
      }
      Debugf(conn.LogBits(), "korvsso_gss_wrap SUCCESS nConfidentialityDesired={} nConfidentialityApplied={} nQOPDesired={}",
             int(p.confidentiality), int(applied), conn.m_uSecurityLevel);
      markEncryptedRequestMessage(protectedForm);
      out = protectedForm;
      conn.m_bProtectedRequestPending = true;
    }
  }

  Bytes frame;
  ByteView wire = out;
  if (socket && socket->IsTLS()) {
    // One buffer of the final size, so the frame goes out in one write.
    Bytes header = webSocketFrameHeader(out.size());
    if (conn.Logging(kLogDump)) dumpLogHexDump("Transmit WebSocket frame", header);
    frame.reserve(header.size() + out.size());
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), out.begin(), out.end());
    wire = frame;
  }
  dumpMessage(conn, title, out);
  auto start = Clock::now();
  if (auto e = writeToSocket(conn, socket, wire); !e.ok()) {
    Timingf(conn.LogBits(), "Send message took {} and failed", formatElapsed(start));
    return makeDriverError(conn, e, fmt::format("Failure sending {} message", title));
  }
  return start;
}

Received socketReceiveMessage(KorvelinConnection& conn, Socket* socket, std::optional<Clock::time_point> sendStart) {
  Tracef(conn.LogBits(), "> enter receiveMessage {}", Label(conn));
  Received r;
  std::string title = "unknown";
  uint32_t req = 0;
  long long length = -1;
  auto start = Clock::now();
  auto done = [&](kv::Error e) {
    r.err = std::move(e);
    Tracef(conn.LogBits(), "< leave receiveMessage {} req={} {} len={}", Label(conn), req, title, length);
    return std::move(r);
  };

  uint64_t frameLength = 0;
  bool framed = socket && socket->IsTLS();
  if (framed) {
    uint8_t fh[10] = {};
    kv::Error e = readFromSocket(conn, socket, std::span<uint8_t>(fh, 2));
    size_t extra = (fh[1] & 0x7F) == 126 ? 2 : (fh[1] & 0x7F) == 127 ? 8 : 0;
    if (e.ok() && extra) e = readFromSocket(conn, socket, std::span<uint8_t>(fh + 2, extra));
    if (e.ok()) {
      frameLength = extra == 0 ? (fh[1] & 0x7F) : extra == 2 ? getU16(ByteView(fh, 4), 2) : getU64(ByteView(fh, 10), 2);
      // Only whole, unmasked binary frames carry messages; anything else
      // would desynchronise the stream, so the socket is given up.
      if (fh[0] != 0x82 || (fh[1] & 0x80)) {
        e = makeDriverError(conn, {}, fmt::format("unexpected WebSocket frame header {:02x} {:02x}", fh[0], fh[1]));
        if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
      }
    }
    if (!e.ok()) {
      Timingf(conn.LogBits(), "Receive WebSocket frame took {} and failed", formatElapsed(start));
      return done(makeDriverError(conn, e, "Failure receiving WebSocket frame"));
    }
    if (conn.Logging(kLogDump)) dumpLogHexDump("Received WebSocket frame", ByteView(fh, 2 + extra));
  }

  r.message = std::move(conn.m_spareReceiveBuffer);
  conn.m_spareReceiveBuffer = Bytes();
  r.message.resize(kMessageHeaderSize);
  if (auto e = readFromSocket(conn, socket, r.message); !e.ok()) {
    Timingf(conn.LogBits(), "Receive message header took {} and failed", formatElapsed(start));
    r.message.clear();
    return done(makeDriverError(conn, e, "Failure receiving message header"));
  }
  auto h = *parseMessageHeader(r.message);
  req = h.requestNumber;
  title = MessageTitle(r.message);
  Debugf(conn.LogBits(), "{} message body length = {} bytes", title, h.bodyLength);

  uint32_t limit = std::max(conn.m_params.M_uMaxMessageBodySize, kMinBodyLimit);
  kv::Error bad;
  if (h.bodyLength > limit)
    bad = kv::Error(fmt::format("message body of {} bytes exceeds the maximum of {} bytes", h.bodyLength, limit));
  else if (framed && frameLength != kMessageHeaderSize + uint64_t(h.bodyLength))
    bad = kv::Error(fmt::format("WebSocket frame of {} bytes does not hold a {}-byte message", frameLength,
                                kMessageHeaderSize + uint64_t(h.bodyLength)));
  if (!bad.ok()) {
    if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
    return done(makeDriverError(conn, bad, fmt::format("Failure receiving {} message body", title)));
  }
  r.message.resize(kMessageHeaderSize + h.bodyLength);
  if (auto e = readFromSocket(conn, socket, std::span<uint8_t>(r.message).subspan(kMessageHeaderSize)); !e.ok()) {
    Timingf(conn.LogBits(), "Receive {} message took {} and failed", title, formatElapsed(start));
    return done(makeDriverError(conn, e, fmt::format("Failure receiving {} message body", title)));
  }
  length = (long long)r.message.size();
  if (conn.Logging(kLogTiming)) {
    std::string line = fmt::format("Receive {} message took {}", title, formatElapsed(start));
    if (sendStart) line += fmt::format(", send and receive took {}", formatElapsed(*sendStart));
    logMsg("TIMING", line);
  }

  if (!h.Protected() && conn.m_bProtectedRequestPending) {
    // A peer on the path without the key can only answer in the clear; its
    // answer is refused and the session ends, as nothing on it is trusted.
    if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
    return done(makeDriverError(
        conn, {}, fmt::format("The answer to a protected request was not protected: {} message refused", title)));
  }
  // An answer that does not unwrap was damaged or forged on the way: the
  // session's protection can no longer be trusted, so the session ends
  // here, and its next request reconnects.
  auto untrusted = [&](kv::Error e) {
    if (socket == conn.m_socket.get()) conn.alwaysCloseSocket();
    return done(std::move(e));
  };
  if (h.Protected()) {
    dumpMessage(conn, title, r.message);
    // The first 24 header bytes travel outside the token, so nothing proves
    // them; a session number that is not this session's is a forged header
    // around a token, refused like a clear answer.
    if (conn.m_uSessionNo != 0 && h.sessionNumber != conn.m_uSessionNo)
      return untrusted(makeDriverError(
          conn, {},
          fmt::format("The protected answer names session {}, not this session {}: {} message refused",
                      h.sessionNumber, conn.m_uSessionNo, title)));
    if (!conn.m_pSecurity) return untrusted(makeSecurityError(conn, "korvsso_gss_unwrap", 0xD0000, 0));
    uint32_t minor = 0, qop = 0;
    bool applied = false;
    // The plaintext goes straight back into the message (the token it came
    // from was read whole before).
    kv::Error remade;
    uint32_t major = conn.m_pSecurity->unwrap(
        minor, ByteView(r.message).subspan(24),
        [&](ByteView plain) { remade = remakeDecryptedResponseMessageInPlace(r.message, plain); }, applied, qop);
    if (major != 0) return untrusted(makeSecurityError(conn, "korvsso_gss_unwrap", major, minor));
    Debugf(conn.LogBits(), "korvsso_gss_unwrap SUCCESS nConfidentialityApplied={} nQOPApplied={}", int(applied), qop);
    if (!remade.ok()) return untrusted(makeDriverError(conn, remade, "Failure unwrapping message"));
    length = (long long)r.message.size();
  }
  // Only an answer that passed every check changes the session's state.
  if (conn.m_bLoggedOn) conn.m_bInTransaction = (h.flags & 1) != 0;
  dumpMessage(conn, title, r.message);
  ++conn.m_uMessagesReceived;
  return done({});
}

kv::Result<Bytes> socketSendAndReceive(KorvelinConnection& conn, Socket* socket, ByteView message) {
  auto start = socketSendMessage(conn, socket, message);
  if (!start.ok()) return start.error();
  // A Start or Continue may run long in the database: while its answer is
  // waited for, another thread may ask the database to abort it (in the
  // clear, in a frame of its own on TLS). The breaker outlives the socket,
  // which a failed receive closes.
  std::shared_ptr<SocketBreaker> abortable;
  if (socket && message.size() >= kMessageHeaderSize && (message[2] == kKindStart || message[2] == kKindContinue)) {
    abortable = socket->Breaker();
    Bytes abort = makeMessage(kClassRequest, kKindAbort, conn.m_uSessionNo, conn.m_uCryptoNonce,
                              requestNumberOf(message), kCharsetUTF8, Pieces{});
    if (socket->IsTLS()) {
      Bytes header = webSocketFrameHeader(abort.size());
      abort.insert(abort.begin(), header.begin(), header.end());
    }
    abortable->ArmAbort(std::move(abort));
  }
  Received r = socketReceiveMessage(conn, socket, *start);
  if (abortable) abortable->DisarmAbort();
  if (!r.err.ok()) return r.err;
  return std::move(r.message);
}

kv::Result<Bytes> sendAndReceive(KorvelinConnection& conn, ByteView message) {
  return socketSendAndReceive(conn, conn.m_socket.get(), message);
}

HttpHeaders readHttpHeaders(Socket& socket) {
  HttpHeaders h;
  std::string line;
  uint8_t buf[4096];
  for (;;) {
    auto n = socket.ReadSome(buf);
    if (!n.ok()) {
      h.err = n.error();
      return h;
    }
    for (size_t i = 0; i < *n; ++i) {
      char c = char(buf[i]);
      line += c;
      if (c != '\n') continue;
      h.raw.insert(h.raw.end(), line.begin(), line.end());
      if (line == "\r\n") {
        socket.Unread(ByteView(buf + i + 1, *n - i - 1));
        return h;
      }
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      h.lines.push_back(line);
      line.clear();
    }
    if (h.raw.size() + line.size() > kMaxHttpHeaderBytes) {
      h.raw.insert(h.raw.end(), line.begin(), line.end());
      h.err = kv::Error(fmt::format("HTTP header block exceeds {} bytes", kMaxHttpHeaderBytes));
      return h;
    }
  }
}

kv::Error webSocketUpgrade(KorvelinConnection& conn, Socket& socket) {
  const std::string& where = socket.Address();
  uint8_t nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return makeDriverError(conn, kv::Error("random source failed"), "Failed to obtain random bytes for WebSocket key");
  char key[32] = {};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(key), nonce, sizeof nonce);
  std::string request = fmt::format(
      "GET /gateway HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n",
      where, key);
  if (conn.Logging(kLogDump)) dumpLogHexDump("Transmit HTTP request to " + where, asBytes(request));
  auto start = Clock::now();
  if (auto e = socket.WriteAll(asBytes(request)); !e.ok()) {
    Timingf(conn.LogBits(), "Transmit HTTP request to {} took {} and failed", where, formatElapsed(start));
    return makeDriverError(conn, e, "Failed to transmit HTTP request to " + where);
  }
  Timingf(conn.LogBits(), "Transmit HTTP request to {} took {}", where, formatElapsed(start));
  start = Clock::now();
  HttpHeaders reply = readHttpHeaders(socket);
  if (!reply.err.ok()) {
    Timingf(conn.LogBits(), "Read HTTP response from {} took {} and failed", where, formatElapsed(start));
    return makeDriverError(conn, reply.err, "Failed to read HTTP response from " + where);
  }
  Timingf(conn.LogBits(), "Read HTTP response from {} took {}", where, formatElapsed(start));
  if (conn.Logging(kLogDump)) dumpLogHexDump("Received HTTP response from " + where, reply.raw);
  if (reply.lines.size() < 2 || reply.lines[0] != "HTTP/1.1 101 Switching Protocols" ||
      reply.lines[1] != "Upgrade: websocket") {
    std::string joined;
    for (size_t i = 0; i < reply.lines.size(); ++i) joined += (i ? "\n" : "") + reply.lines[i];
    return makeDriverError(conn, {},
                           fmt::format("The database returned an unexpected {}-byte length HTTP response {}",
                                       reply.raw.size(), joined));
  }
  return {};
}

}  // namespace korvelinsql
