// The byte layer of the database protocol: a message is a 52-byte header and a
// body of parcels. Everything here works on byte spans and does no I/O; the
// network layer and every request builder go through these functions.
//
// Lengths inside a received body come from the peer. The readers below never
// trust them: a cursor is only handed out once its parcel header and length
// have been checked against the bytes that are really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/framing/flavors.h"
#include "util/error.h"

namespace korvelinsql {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Pieces = std::span<const ByteView>;

// Storage a value's bytes live in; shared so a value can outlive the row
// or message it was cut from.
using SharedStorage = std::shared_ptr<const void>;

// A byte string that refers into shared storage.
struct SharedBytes {
  ByteView bytes;
  SharedStorage keep;
};

inline constexpr size_t kMessageHeaderSize = 52;
inline constexpr uint8_t kCharsetUTF8 = 191;
inline constexpr uint8_t kClassProtectedBit = 0x80;

enum MessageClass : uint8_t { kClassRequest = 1, kClassResponse = 2 };

enum MessageKind : uint8_t {
  kKindAssign = 1,
  kKindReassign = 2,
  kKindConnect = 3,
  kKindReconnect = 4,
  kKindStart = 5,
  kKindContinue = 6,
  kKindAbort = 7,
  kKindLogoff = 8,
  kKindTest = 9,
  kKindConfig = 10,
  kKindAuthMethods = 11,
  kKindSSO = 12,
  kKindElicit = 13,
  kKindElicitStartResp = 14,
  kKindMessageReceived = 15,
};

inline constexpr uint16_t kAltHeaderFlag = 0x8000;

// Big-endian helpers. The readers take spans that the caller has already
// checked to be long enough.
uint16_t getU16(ByteView b, size_t off);
uint32_t getU32(ByteView b, size_t off);
uint64_t getU64(ByteView b, size_t off);
void putU16(std::span<uint8_t> b, size_t off, uint16_t v);
void putU32(std::span<uint8_t> b, size_t off, uint32_t v);
void putU64(std::span<uint8_t> b, size_t off, uint64_t v);

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string asString(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Copies the pieces one after another; a piece that does not fit is cut at
// the destination's end and later pieces copy nothing. Returns bytes copied.
size_t copyByteSlicesInto(std::span<uint8_t> dest, Pieces pieces);
size_t totalLength(Pieces pieces);

Bytes makeMessage(uint8_t cls, uint8_t kind, uint32_t session, uint64_t nonce, uint32_t request,
                  uint8_t charset, Pieces parcels);
// A message written in place: its parcels are appended after the
// kMessageHeaderSize bytes that `m` begins with, then the header is filled.
void finishMessage(Bytes& m, uint8_t cls, uint8_t kind, uint32_t session, uint64_t nonce, uint32_t request,
                   uint8_t charset);
Bytes makeParcel(uint16_t flavor, Pieces pieces);
Bytes makeAPHParcel(uint16_t flavor, Pieces pieces);
bool altHeaderRequired(Pieces pieces);
Bytes makeFeature(uint16_t code, Pieces pieces);

inline Bytes makeParcel(uint16_t flavor, std::initializer_list<ByteView> pieces) {
  return makeParcel(flavor, Pieces(pieces.begin(), pieces.size()));
}
inline Bytes makeFeature(uint16_t code, std::initializer_list<ByteView> pieces) {
  return makeFeature(code, Pieces(pieces.begin(), pieces.size()));
}

// The decoded fixed fields of a message header.
struct MessageHeader {
  uint8_t messageClass = 0;  // bit 7 included
  uint8_t kind = 0;
  uint8_t flags = 0;  // offset 5; bit 0: inside a transaction
  uint32_t bodyLength = 0;
  uint32_t sessionNumber = 0;
  uint32_t requestNumber = 0;
  bool Protected() const { return (messageClass & kClassProtectedBit) != 0; }
};
std::optional<MessageHeader> parseMessageHeader(ByteView message);
// Writes the 32-bit body length into offsets 3-4 (high half) and 8-9.
void setBodyLength(std::span<uint8_t> message, uint32_t length);

// A parcel cursor: a view from the first byte of one parcel to the end of the
// body. Cursors handed out by getParcelHeadersFromCurrent are validated; the
// accessors below assume a validated cursor.
uint32_t parcelLength(ByteView cursor);
size_t parcelHeaderSize(ByteView cursor);
uint16_t cookedFlavor(ByteView cursor);
ByteView constrainedParcelBody(ByteView cursor);
ByteView wholeParcel(ByteView cursor);
uint16_t peekNextCookedParcelFlavor(ByteView cursor);

// Empty when the parcel at the cursor is sound (header present, length at
// least its header and within the bytes that remain), else what is wrong.
std::string checkParcelAt(ByteView cursor);

// One cursor per parcel, in order. A body that does not divide cleanly into
// parcels (short header, length below its header or past the end, stray
// trailing bytes) is refused as a whole.
kv::Result<std::vector<ByteView>> getParcelHeadersFromCurrent(ByteView cursor);
// The same checks without the list: how many parcels the body holds and
// whether one of them has the cooked `flavor`.
struct ParcelScan {
  size_t count = 0;
  bool hasFlavor = false;
};
kv::Result<ParcelScan> scanParcels(ByteView cursor, uint16_t flavor);

// Protected messages: the first 24 header bytes travel in the clear and the
// token replaces everything from offset 24 on.
Bytes remakeEncryptedRequestMessage(ByteView message, ByteView wrapped);
// The same over a message whose clear header the token already follows.
void markEncryptedRequestMessage(Bytes& m);
kv::Result<Bytes> remakeDecryptedResponseMessage(ByteView message, ByteView unwrapped);
// The same over `message` itself (its clear header kept, the rest replaced).
kv::Error remakeDecryptedResponseMessageInPlace(Bytes& message, ByteView unwrapped);

std::string composeCredString(bool generated, std::string_view user, std::string_view password,
                              std::string_view account);

// "Config Request", "Assign Response"; empty for fewer than 52 bytes.
std::string MessageTitle(ByteView message);
std::string_view parcelFlavorName(uint16_t cookedFlavor);  // "unknown" when unnamed
std::string_view messageKindName(uint8_t kind);
std::string_view messageClassName(uint8_t cls);

// A bounds-checked big-endian reader over one span. Every read fails (and
// leaves the position) when fewer bytes remain than it needs.
class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}
  bool u8(uint8_t& v);
  bool u16(uint16_t& v);
  bool u32(uint32_t& v);
  bool u64(uint64_t& v);
  bool bytes(size_t n, ByteView& v);
  bool skip(size_t n);
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }

 private:
  ByteView data_;
  size_t pos_ = 0;
};

// A 2-byte length n, then n bytes.
bool consumeVarchar(ByteReader& r, ByteView& out);

}  // namespace korvelinsql
