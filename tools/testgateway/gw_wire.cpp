/*
 * Builds and takes apart protocol messages in memory, with multi-byte numbers written high byte
 * first. A reply grows from the inside out: a body goes into parcel(), the parcels go behind room
 * for the message header, and frameResponse fills that room last because it derives the length
 * from the finished size. parseMessage walks the same layout back into parcels, and
 * abortFrameAtHead looks through a WebSocket frame for one message kind. No function keeps state
 * between calls; the size limits travel as a SizeLimits argument.
 */
#include "tools/testgateway/gw_wire.h"

#include "tools/testgateway/gw_codes.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace testgateway {

void be16(Buf& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v & 0xFF));
}
// Two be16 calls put the high half first: 0x00012345 becomes 00 01 23 45. be64 stacks on this the
// same way.
void be32(Buf& b, uint32_t v) {
  be16(b, uint16_t(v >> 16));
  be16(b, uint16_t(v & 0xFFFF));
}
void be64(Buf& b, uint64_t v) {
  be32(b, uint32_t(v >> 32));
  be32(b, uint32_t(v & 0xFFFFFFFF));
}
// The readers check no bounds: the caller must have 2 bytes at p for rd16 and 4 for rd32.
uint16_t rd16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t rd32(const uint8_t* p) { return (uint32_t(rd16(p)) << 16) | rd16(p + 2); }
void append(Buf& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void append(Buf& b, const Buf& s) { b.insert(b.end(), s.begin(), s.end()); }

Buf parcel(uint16_t flavor, const Buf& body) {
  Buf p;
  // The length counts the header too. A 65531-byte body gives 65535 and still fits 16 bits. One
  // byte more takes the long form: bit 15 of the flavor set, a zero short length, then the real
  // length, 65540, in 4 bytes.
  if (body.size() + 4 <= 0xFFFF) {
    be16(p, flavor);
    be16(p, uint16_t(body.size() + 4));
  } else {
    be16(p, uint16_t(flavor | 0x8000));
    be16(p, 0);
    be32(p, uint32_t(body.size() + 8));
  }
  append(p, body);
  return p;
}

void frameResponse(uint8_t kind, uint32_t session, uint32_t request, Buf& m) {
  // m must already hold kMessageHeader bytes. Clearing them makes each header byte not set below
  // zero, whatever the buffer held.
  std::fill(m.begin(), m.begin() + kMessageHeader, 0);
  m[0] = 3;
  m[1] = kResponseClass;
  m[2] = kind;
  // The body length is split in two: the high 16 bits go to bytes 3 and 4, the low 16 to bytes 8
  // and 9. A body of 0x12345 bytes gives 00 01 and 23 45. parseMessage joins the same halves.
  uint32_t len = uint32_t(m.size() - kMessageHeader);
  m[3] = uint8_t(len >> 24);
  m[4] = uint8_t(len >> 16);
  m[5] = 7;
  m[8] = uint8_t(len >> 8);
  m[9] = uint8_t(len);
  for (int i = 0; i < 4; ++i) m[20 + i] = uint8_t(session >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) m[32 + i] = uint8_t(request >> (24 - 8 * i));
  m[37] = 191;
}

Buf behindHeaderRoom(const Buf& parcels) {
  Buf m;
  // Reserving the full size first spares the append a second allocation.
  m.reserve(kMessageHeader + parcels.size());
  m.resize(kMessageHeader);
  append(m, parcels);
  return m;
}

Buf responseMessage(uint8_t kind, uint32_t session, uint32_t request, const Buf& parcels) {
  Buf m = behindHeaderRoom(parcels);
  frameResponse(kind, session, request, m);
  return m;
}

std::optional<ParsedMessage> parseMessage(const Buf& m) {
  // Only a message shorter than its header gives nullopt. A damaged parcel ends the walk with
  // parcelsOk false, and the parcels read before it stay in the result. bodyLength is reported as
  // sent, not compared with the bytes present.
  if (m.size() < kMessageHeader) return std::nullopt;
  ParsedMessage pm;
  pm.cls = m[1];
  pm.kind = m[2];
  pm.bodyLength = (uint32_t(rd16(&m[3])) << 16) | rd16(&m[8]);
  pm.session = rd32(&m[20]);
  pm.request = rd32(&m[32]);
  size_t at = kMessageHeader;
  pm.parcelsOk = true;
  while (at < m.size()) {
    if (m.size() - at < 4) {
      pm.parcelsOk = false;
      break;
    }
    uint16_t flavor = rd16(&m[at]);
    size_t hdr = (flavor & 0x8000) ? 8 : 4;
    if (m.size() - at < hdr) {
      pm.parcelsOk = false;
      break;
    }
    size_t len = hdr == 8 ? rd32(&m[at + 4]) : rd16(&m[at + 2]);
    // len includes the header, so a value below hdr is malformed. Refusing it also keeps `at`
    // moving, since a length of 0 would loop forever. Comparing with the bytes left avoids a sum
    // that could overflow.
    if (len < hdr || len > m.size() - at) {
      pm.parcelsOk = false;
      break;
    }
    pm.parcels.push_back({uint16_t(flavor & 0x7FFF), Buf(m.begin() + long(at + hdr), m.begin() + long(at + len))});
    at += len;
  }
  return pm;
}

namespace {
Buf item(uint16_t code, const Buf& data) {
  Buf b;
  be16(b, code);
  be16(b, uint16_t(data.size()));  // Config response items count data only
  append(b, data);
  return b;
}
Buf padded(std::string_view s, size_t n) {
  Buf b(s.begin(), s.end());
  b.resize(n, ' ');
  return b;
}

// Item 7's thirty 4-byte limits after the row and LOB sizes, in wire order.
constexpr std::pair<std::string_view, uint32_t SizeLimits::*> kLimitFields[] = {
    {"maxRequestSize", &SizeLimits::maxRequestSize},
    {"maxResponseSize", &SizeLimits::maxResponseSize},
    {"maxSPParameterCount", &SizeLimits::maxSPParameterCount},
    {"maxColumnsInGroupBy", &SizeLimits::maxColumnsInGroupBy},
    {"maxColumnsInOrderBy", &SizeLimits::maxColumnsInOrderBy},
    {"maxColumnsInSelect", &SizeLimits::maxColumnsInSelect},
    {"maxColumnsInTable", &SizeLimits::maxColumnsInTable},
    {"maxObjectNameLength", &SizeLimits::maxObjectNameLength},
    {"maxTablesInSelect", &SizeLimits::maxTablesInSelect},
    {"maxUsingFieldCount", &SizeLimits::maxUsingFieldCount},
    {"maxUsingDataSize", &SizeLimits::maxUsingDataSize},
    {"maxByteLiteralLength", &SizeLimits::maxByteLiteralLength},
    {"maxCharLiteralLength", &SizeLimits::maxCharLiteralLength},
    {"maxDecimalPrecision", &SizeLimits::maxDecimalPrecision},
    {"maxColumnDataSize", &SizeLimits::maxColumnDataSize},
    {"maxVarcharLength", &SizeLimits::maxVarcharLength},
    {"maxCharLength", &SizeLimits::maxCharLength},
    {"maxGraphicLength", &SizeLimits::maxGraphicLength},
    {"maxVargraphicLength", &SizeLimits::maxVargraphicLength},
    {"maxVarbyteSize", &SizeLimits::maxVarbyteSize},
    {"maxByteSize", &SizeLimits::maxByteSize},
    {"maxParameterCount", &SizeLimits::maxParameterCount},
    {"maxTimeScale", &SizeLimits::maxTimeScale},
    {"maxTimestampScale", &SizeLimits::maxTimestampScale},
    {"maxIntervalToSecondScale", &SizeLimits::maxIntervalToSecondScale},
    {"maxDeferredFileNameBytes", &SizeLimits::maxDeferredFileNameBytes},
    {"maxAvailableBytesInResponseRow", &SizeLimits::maxAvailableBytesInResponseRow},
    {"maxJsonByteCount", &SizeLimits::maxJsonByteCount},
    {"maxRequestTextByteCount", &SizeLimits::maxRequestTextByteCount},
    {"maxRecordCountInIteratedRequest", &SizeLimits::maxRecordCountInIteratedRequest},
};
// Catches a lost or extra entry, but not a changed order, which would put limits in each other's
// places in item 7.
static_assert(std::size(kLimitFields) == 30);

}  // namespace

bool setSizeLimit(SizeLimits& limits, std::string_view name, uint64_t value) {
  // These two are handled apart from the table because configRespBody writes them ahead of it, and
  // maxLobSize is the one 64-bit limit.
  if (name == "maxLobSize") {
    limits.maxLobSize = value;
    return true;
  }
  if (name == "maxRowSize") {
    limits.maxRowSize = uint32_t(value);
    return true;
  }
  for (const auto& [n, member] : kLimitFields)
    if (n == name) {
      limits.*member = uint32_t(value);
      return true;
    }
  return false;
}

Buf defaultConfigRespBody() { return configRespBody(1); }

// Two AMPs and no no-spool support; the limits and semantics come from the declaration's default
// arguments.
Buf configRespBody(uint8_t clientAttributesSupport) { return configRespBody(clientAttributesSupport, 2, false); }

Buf configRespBody(uint8_t clientAttributesSupport, uint16_t amps, bool drawwellNoSpool, const SizeLimits& limits,
                   char semantics) {
  // Fields are appended in wire order without offsets, so adding or moving a line shifts
  // everything behind it.
  Buf b;
  be32(b, 1000);   // first session number
  be32(b, 1);      // first request number
  be16(b, 120);    // max sessions
  be16(b, 2);      // processors
  be16(b, 16383);  b.push_back(1); b.push_back(0);
  be16(b, 16382);  b.push_back(0); b.push_back(0);
  be16(b, amps);   // AMPs, then their numbers
  // AMPs are numbered from 0: with amps = 2 the bytes are 00 02, 00 00, 00 01.
  for (uint16_t i = 0; i < amps; ++i) be16(b, i);
  b.push_back(191);  // default charset
  b.push_back(0);
  be16(b, 2);
  for (auto [code, name] : {std::pair<uint8_t, const char*>{127, "ASCII"}, {191, "UTF8"}}) {
    b.push_back(code);
    b.push_back(0);
    append(b, padded(name, 30));
  }
  b.push_back('N');  // in-doubt sessions
  b.push_back(1);    // extension area follows
  append(b, item(1, {uint8_t(semantics)}));
  append(b, item(6, {1, 'I'}));
  // Item 7 comes to 140 data bytes: 2 + 2 + 4 + 4 + 8 before the table, then 30 limits of 4 bytes.
  Buf lim = {'V', 0};
  be16(lim, 8);        // multi-statement segments
  be32(lim, 1048500);  // their size
  be32(lim, limits.maxRowSize);
  be64(lim, limits.maxLobSize);
  for (const auto& field : kLimitFields) be32(lim, limits.*field.second);
  append(b, item(7, lim));
  append(b, item(9, {1}));
  Buf f10(26);
  for (size_t i = 0; i < f10.size(); ++i) f10[i] = uint8_t(i % 3);
  append(b, item(10, f10));
  Buf f11(33, 1);
  f11[5] = 9;
  f11[15] = clientAttributesSupport;
  append(b, item(11, f11));
  append(b, item(12, {1, uint8_t(drawwellNoSpool ? 1 : 0), 1, 0, 1, 0}));
  Buf v = padded("17.20.00.07", 30);
  append(v, padded("17.20.03.19", 32));
  append(b, item(13, v));
  append(b, item(14, {1, 1, 0, 1}));
  append(b, item(99, {1, 2, 3}));  // unknown items are passed over
  return b;
}

Buf gtwConfigBody(uint32_t lead, const std::vector<std::pair<uint16_t, Buf>>& items) {
  Buf b;
  be32(b, lead);
  for (const auto& [code, data] : items) {
    be16(b, code);
    be16(b, uint16_t(data.size() + 4));  // gateway items count their header
    append(b, data);
  }
  return b;
}

Buf failureParcel(uint16_t code, std::string_view msg) {
  // The text follows four 16-bit fields, the last being its length. A 5-byte message makes a
  // 13-byte body and a parcel length of 17.
  Buf body;
  be16(body, 1);
  be16(body, 0);
  be16(body, code);
  be16(body, uint16_t(msg.size()));
  append(body, msg);
  return parcel(PCLFAILURE, body);
}

Buf frameHeader(uint64_t n) {
  Buf h = {0x82};
  // The shortest form that holds n is used: 125 bytes need a 2-byte header, 126 need 4 and 65536
  // need 10. The markers 126 and 127 say that a 2-byte or 8-byte length follows.
  if (n <= 125) {
    h.push_back(uint8_t(n));
  } else if (n <= 0xFFFF) {
    h.push_back(126);
    be16(h, uint16_t(n));
  } else {
    h.push_back(127);
    be64(h, n);
  }
  return h;
}

bool abortFrameAtHead(const Buf& b) {
  // An incomplete frame also gives false, so the answer may change once more bytes have arrived.
  if (b.size() < 2) return false;
  size_t at = 2;
  uint64_t n = b[1] & 0x7F;
  if (n >= 126) {
    const size_t extra = n == 126 ? 2 : 8;
    if (b.size() < at + extra) return false;
    n = 0;
    for (size_t i = 0; i < extra; ++i) n = (n << 8) | b[at + i];
    at += extra;
  }
  const bool masked = b[1] & 0x80;
  const size_t maskAt = at;
  if (masked) at += 4;
  // The payload must hold a full message header, which also guarantees the kind byte exists. n may
  // be any 64-bit number, so it is compared with the bytes left instead of being added to `at`.
  if (n < kMessageHeader || b.size() < at || b.size() - at < n) return false;
  // The kind is payload byte 2. Masking XORs payload byte i with key byte i % 4, so key byte 2
  // undoes it without unmasking the rest.
  const uint8_t kind = b[at + 2] ^ (masked ? b[maskAt + 2] : 0);
  return kind == kAbort;
}

std::string webSocketAccept(std::string_view key) {
  std::string s(key);
  // The WebSocket standard fixes this suffix; a client checks the result against its own
  // computation. The 20-byte digest encodes to 28 characters, and the terminating zero lets `out`
  // convert to a string.
  s += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  char out[64] = {};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return out;
}

}  // namespace testgateway
