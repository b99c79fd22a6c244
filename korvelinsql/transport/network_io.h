// Moving one message between the driver and the database: raw bytes on a
// plain TCP socket, one unmasked binary WebSocket frame per message on a TLS
// socket. Protection through the security hooks when the session asks for
// it, message dumps and timing lines in the driver log.
//
// Reads are exact (frame header, 52-byte header, then the body) so nothing is
// ever left buffered between two messages. A body longer than the session's
// maximum is refused before anything is allocated for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/transport/transport.h"
#include "util/error.h"

namespace korvelinsql {

// A received message, possibly partial when `err` is set.
struct Received {
  Bytes message;
  kv::Error err;
};

kv::Result<Clock::time_point> socketSendMessage(KorvelinConnection& conn, Socket* socket, ByteView message);
Received socketReceiveMessage(KorvelinConnection& conn, Socket* socket, std::optional<Clock::time_point> sendStart);
kv::Result<Bytes> socketSendAndReceive(KorvelinConnection& conn, Socket* socket, ByteView message);
kv::Result<Bytes> sendAndReceive(KorvelinConnection& conn, ByteView message);

kv::Error writeToSocket(KorvelinConnection& conn, Socket* socket, ByteView bytes);
kv::Error readFromSocket(KorvelinConnection& conn, Socket* socket, std::span<uint8_t> buffer);
void dumpMessage(const KorvelinConnection& conn, std::string_view title, ByteView message);

// 2, 4 or 10 bytes: 0x82, then the payload length.
Bytes webSocketFrameHeader(uint64_t payloadLength);

struct HttpHeaders {
  Bytes raw;                       // every line read, the empty one included
  std::vector<std::string> lines;  // without line ends, the empty one excluded
  kv::Error err;
};
// Reads header lines up to the first line that is exactly CR LF. Bytes read
// past it are given back to the socket, so the first frame is never eaten.
HttpHeaders readHttpHeaders(Socket& socket);

// The "GET /gateway" upgrade to WebSocket version 13 on a new TLS socket.
kv::Error webSocketUpgrade(KorvelinConnection& conn, Socket& socket);

}  // namespace korvelinsql
