// Message and parcel building and walking. Builders allocate the final size
// once and copy each piece once; readers bound every peer length before use.
#include "korvelinsql/framing/framing.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace korvelinsql {

// These big-endian reads and writes do no bounds check of their own: the caller must know that off
// plus the width fits in b.
uint16_t getU16(ByteView b, size_t off) { return uint16_t(b[off] << 8 | b[off + 1]); }
uint32_t getU32(ByteView b, size_t off) {
  return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 |
         uint32_t(b[off + 3]);
}
uint64_t getU64(ByteView b, size_t off) { return uint64_t(getU32(b, off)) << 32 | getU32(b, off + 4); }
void putU16(std::span<uint8_t> b, size_t off, uint16_t v) {
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}
void putU32(std::span<uint8_t> b, size_t off, uint32_t v) {
  putU16(b, off, uint16_t(v >> 16));
  putU16(b, off + 2, uint16_t(v));
}
void putU64(std::span<uint8_t> b, size_t off, uint64_t v) {
  putU32(b, off, uint32_t(v >> 32));
  putU32(b, off + 4, uint32_t(v));
}

size_t totalLength(Pieces pieces) {
  size_t n = 0;
  for (const auto& p : pieces) n += p.size();
  return n;
}

// Stops once dest is full, cutting a piece if need be, and returns the bytes written.
size_t copyByteSlicesInto(std::span<uint8_t> dest, Pieces pieces) {
  size_t at = 0;
  for (const auto& p : pieces) {
    size_t n = std::min(p.size(), dest.size() - at);
    // An empty piece may have a null pointer, which memcpy must not be given.
    if (n) std::memcpy(dest.data() + at, p.data(), n);
    at += n;
    if (at == dest.size()) break;
  }
  return at;
}

// The 32-bit length is split, high half at offset 3 and low half at offset 8: 70000 (0x00011170)
// is stored as 0x0001 and 0x1170. parseMessageHeader joins them again.
void setBodyLength(std::span<uint8_t> m, uint32_t length) {
  putU16(m, 3, uint16_t(length >> 16));
  putU16(m, 8, uint16_t(length));
}

Bytes makeMessage(uint8_t cls, uint8_t kind, uint32_t session, uint64_t nonce, uint32_t request,
                  uint8_t charset, Pieces parcels) {
  Bytes m(kMessageHeaderSize + totalLength(parcels), 0);
  copyByteSlicesInto(std::span<uint8_t>(m).subspan(kMessageHeaderSize), parcels);
  finishMessage(m, cls, kind, session, nonce, request, charset);
  return m;
}

// Expects the body to be in place already behind kMessageHeaderSize bytes, since the body length
// is taken from the size of m.
void finishMessage(Bytes& m, uint8_t cls, uint8_t kind, uint32_t session, uint64_t nonce, uint32_t request,
                   uint8_t charset) {
  std::fill(m.begin(), m.begin() + kMessageHeaderSize, 0);
  m[0] = 3;
  m[1] = cls;
  m[2] = kind;
  setBodyLength(m, uint32_t(m.size() - kMessageHeaderSize));
  m[5] = 7;
  putU32(m, 20, session);
  putU64(m, 24, nonce);
  putU32(m, 32, request);
  m[37] = charset;
}

// An ordinary parcel's 16-bit length includes its 4-byte header, so a body of 65531 bytes still
// fits and one of 65532 needs the alternate form.
bool altHeaderRequired(Pieces pieces) { return totalLength(pieces) + 4 > 65535; }

// The length counts the 8-byte header and sits at offset 4 as 32 bits; bytes 2 and 3, the ordinary
// length field, stay zero.
Bytes makeAPHParcel(uint16_t flavor, Pieces pieces) {
  size_t body = totalLength(pieces);
  Bytes p(8 + body, 0);
  putU16(p, 0, uint16_t(flavor | kAltHeaderFlag));
  putU32(p, 4, uint32_t(body + 8));
  copyByteSlicesInto(std::span<uint8_t>(p).subspan(8), pieces);
  return p;
}

Bytes makeParcel(uint16_t flavor, Pieces pieces) {
  if (altHeaderRequired(pieces)) return makeAPHParcel(flavor, pieces);
  size_t body = totalLength(pieces);
  Bytes p(4 + body, 0);
  putU16(p, 0, flavor);
  putU16(p, 2, uint16_t(body + 4));
  copyByteSlicesInto(std::span<uint8_t>(p).subspan(4), pieces);
  return p;
}

Bytes makeFeature(uint16_t code, Pieces pieces) {
  size_t body = totalLength(pieces);
  Bytes f(4 + body, 0);
  putU16(f, 0, code);
  // Unlike a parcel's, this length leaves out the 4-byte header: a 6-byte body stores 6, not 10.
  putU16(f, 2, uint16_t(body));
  copyByteSlicesInto(std::span<uint8_t>(f).subspan(4), pieces);
  return f;
}

// Checks only that a full header is there; bodyLength is the peer's figure and is not compared
// with the size of m.
std::optional<MessageHeader> parseMessageHeader(ByteView m) {
  if (m.size() < kMessageHeaderSize) return std::nullopt;
  MessageHeader h;
  h.messageClass = m[1];
  h.kind = m[2];
  h.flags = m[5];
  h.bodyLength = uint32_t(getU16(m, 3)) << 16 | getU16(m, 8);
  h.sessionNumber = getU32(m, 20);
  h.requestNumber = getU32(m, 32);
  return h;
}

// The top bit of the first byte marks the alternate header. Empty input gives 4, so checkParcelAt
// can report the missing header.
size_t parcelHeaderSize(ByteView c) { return (!c.empty() && (c[0] & 0x80)) ? 8 : 4; }

// Returns 0 when the header is cut short, otherwise the peer's figure, which counts the header and
// is not yet checked against c.
uint32_t parcelLength(ByteView c) {
  if (c.empty()) return 0;
  if (c[0] & 0x80) return c.size() >= 8 ? getU32(c, 4) : 0;
  return c.size() >= 4 ? getU16(c, 2) : 0;
}

uint16_t cookedFlavor(ByteView c) { return c.size() >= 2 ? uint16_t(getU16(c, 0) & ~kAltHeaderFlag) : 0; }

std::string checkParcelAt(ByteView c) {
  size_t hs = parcelHeaderSize(c);
  if (c.size() < hs) return fmt::format("{} bytes where a {}-byte parcel header must be", c.size(), hs);
  uint32_t len = parcelLength(c);
  // Besides rejecting bad input, this guarantees that walkParcels moves forward by at least a
  // header each round.
  if (len < hs) return fmt::format("parcel length {} is below its {}-byte header", len, hs);
  if (len > c.size()) return fmt::format("parcel length {} exceeds the {} bytes that remain", len, c.size());
  return {};
}

ByteView wholeParcel(ByteView c) { return c.first(std::min<size_t>(parcelLength(c), c.size())); }

// Clamps to the bytes present and returns an empty view for a missing or bodyless parcel, so an
// overlong length cannot reach past c.
ByteView constrainedParcelBody(ByteView c) {
  size_t hs = parcelHeaderSize(c);
  size_t len = std::min<size_t>(parcelLength(c), c.size());
  if (len <= hs) return {};
  return c.subspan(hs, len - hs);
}

uint16_t peekNextCookedParcelFlavor(ByteView c) {
  size_t len = parcelLength(c);
  if (c.size() <= len || c.size() - len < 2) return 0;
  return uint16_t(getU16(c, len) & ~kAltHeaderFlag);
}

namespace {
// Calls each(parcel) for every parcel of c (a parcel runs on to the end of
// c), after checking its header and length.
template <typename Each>
kv::Error walkParcels(ByteView c, Each&& each) {
  // Kept for the error text: after parcels of 10 and 6 bytes, a malformed third one is reported at
  // offset 16.
  size_t offset = 0;
  while (!c.empty()) {
    if (auto why = checkParcelAt(c); !why.empty())
      return kv::Error(fmt::format("malformed parcel at body offset {}: {}", offset, why));
    each(c);
    size_t len = parcelLength(c);
    c = c.subspan(len);
    offset += len;
  }
  return {};
}
}  // namespace

// The views point into c's buffer, which must outlive them, and each runs on to its end;
// wholeParcel cuts one out. One malformed parcel fails the call.
kv::Result<std::vector<ByteView>> getParcelHeadersFromCurrent(ByteView c) {
  std::vector<ByteView> out;
  if (auto e = walkParcels(c, [&](ByteView p) { out.push_back(p); }); !e.ok()) return e;
  return out;
}

kv::Result<ParcelScan> scanParcels(ByteView c, uint16_t flavor) {
  ParcelScan scan;
  auto e = walkParcels(c, [&](ByteView p) {
    ++scan.count;
    if (cookedFlavor(p) == flavor) scan.hasFlavor = true;
  });
  if (!e.ok()) return e;
  return scan;
}

Bytes remakeEncryptedRequestMessage(ByteView message, ByteView wrapped) {
  Bytes m(24 + wrapped.size());
  std::memcpy(m.data(), message.data(), std::min<size_t>(24, message.size()));
  if (!wrapped.empty()) std::memcpy(m.data() + 24, wrapped.data(), wrapped.size());
  markEncryptedRequestMessage(m);
  return m;
}

// The 24 clear bytes plus 28 make up the 52, so 100 wrapped bytes are recorded as a body length of
// 72. m must hold at least 24 bytes, or the subtraction wraps.
void markEncryptedRequestMessage(Bytes& m) {
  const size_t wrapped = m.size() - 24;
  m[1] |= kClassProtectedBit;
  // The length fields count as if a 52-byte header preceded the body.
  setBodyLength(m, wrapped >= 28 ? uint32_t(wrapped - 28) : 0);
}

kv::Result<Bytes> remakeDecryptedResponseMessage(ByteView message, ByteView unwrapped) {
  if (message.size() < 24) return kv::Error("protected message shorter than its clear header");
  Bytes m(message.begin(), message.begin() + 24);
  if (kv::Error e = remakeDecryptedResponseMessageInPlace(m, unwrapped); !e.ok()) return e;
  return m;
}

// The unwrapped text begins with the remaining 28 header bytes, so 100 bytes leave a body length
// of 72. Both size checks come before the first change, so m is untouched on those errors.
kv::Error remakeDecryptedResponseMessageInPlace(Bytes& m, ByteView unwrapped) {
  if (m.size() < 24) return kv::Error("protected message shorter than its clear header");
  if (unwrapped.size() < 28)
    return kv::Error(fmt::format("unwrapped message of {} bytes is shorter than the protected header", unwrapped.size()));
  // The plain text is shorter than its token: the message's own storage
  // takes it without growing.
  m.resize(24 + unwrapped.size());
  // unwrapped must not point into m, since the resize can move the storage and memcpy forbids
  // overlap.
  std::memcpy(m.data() + 24, unwrapped.data(), unwrapped.size());
  m[1] &= uint8_t(~kClassProtectedBit);
  setBodyLength(m, uint32_t(unwrapped.size() - 28));
  return {};
}

namespace {
// Doubles each q inside s, so a"b in double quotes becomes "a""b".
void appendQuoted(std::string& out, std::string_view s, char q) {
  out += q;
  for (char c : s) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
}
}  // namespace

// An account without a password leaves an empty place between the commas: user u and account a
// give "u",,'a'. With generated set, user and password are dropped but the account stays.
std::string composeCredString(bool generated, std::string_view user, std::string_view password,
                              std::string_view account) {
  if (generated) user = password = {};
  std::string out;
  if (!user.empty()) appendQuoted(out, user, '"');
  if (!password.empty() || !account.empty()) out += ',';
  if (!password.empty()) appendQuoted(out, password, '"');
  if (!account.empty()) {
    out += ',';
    appendQuoted(out, account, '\'');
  }
  return out;
}

namespace {
constexpr std::array<std::string_view, 16> kKindNames = {
    "",         "Assign",   "Reassign", "Connect",     "Reconnect", "Start",
    "Continue", "Abort",    "Logoff",   "Test",        "Config",    "AuthMethods",
    "SSO",      "Elicit",   "ElicitStartResp", "MessageReceived"};
constexpr std::array<std::string_view, 3> kClassNames = {"", "Request", "Response"};
}  // namespace

std::string_view messageKindName(uint8_t kind) {
  if (kind >= kKindNames.size() || kKindNames[kind].empty()) return "unknown";
  return kKindNames[kind];
}

std::string_view messageClassName(uint8_t cls) {
  // The protected bit is masked off so that a protected request is still named Request.
  cls &= uint8_t(~kClassProtectedBit);
  if (cls >= kClassNames.size() || kClassNames[cls].empty()) return "unknown";
  return kClassNames[cls];
}

std::string MessageTitle(ByteView m) {
  if (m.size() < kMessageHeaderSize) return {};
  return fmt::format("{} {}", messageKindName(m[2]), messageClassName(m[1]));
}

// The readers check the remaining bytes before touching anything, so a failed call leaves the
// position and v as they were.
bool ByteReader::u8(uint8_t& v) {
  if (remaining() < 1) return false;
  v = data_[pos_++];
  return true;
}
bool ByteReader::u16(uint16_t& v) {
  if (remaining() < 2) return false;
  v = getU16(data_, pos_);
  pos_ += 2;
  return true;
}
bool ByteReader::u32(uint32_t& v) {
  if (remaining() < 4) return false;
  v = getU32(data_, pos_);
  pos_ += 4;
  return true;
}
bool ByteReader::u64(uint64_t& v) {
  if (remaining() < 8) return false;
  v = getU64(data_, pos_);
  pos_ += 8;
  return true;
}
bool ByteReader::bytes(size_t n, ByteView& v) {
  if (remaining() < n) return false;
  v = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}
bool ByteReader::skip(size_t n) {
  if (remaining() < n) return false;
  pos_ += n;
  return true;
}

bool consumeVarchar(ByteReader& r, ByteView& out) {
  // The count can be read before its bytes turn out to be missing, so the saved reader puts the
  // position back in front of the count.
  ByteReader save = r;
  uint16_t n;
  if (!r.u16(n) || !r.bytes(n, out)) {
    r = save;
    return false;
  }
  return true;
}

}  // namespace korvelinsql
