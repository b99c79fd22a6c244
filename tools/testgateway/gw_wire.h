// The test gateway's own encoder and decoder of the database protocol,
// written from the byte layouts and deliberately sharing nothing with the
// driver's framing code, so that one misreading cannot hide on both sides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testgateway {

using Buf = std::vector<uint8_t>;

void be16(Buf& b, uint16_t v);
void be32(Buf& b, uint32_t v);
void be64(Buf& b, uint64_t v);
uint16_t rd16(const uint8_t* p);
uint32_t rd32(const uint8_t* p);
void append(Buf& b, std::string_view s);
void append(Buf& b, const Buf& s);

// A parcel with the 4-byte header, or the 8-byte one when it would not fit.
Buf parcel(uint16_t flavor, const Buf& body);
// A response message (class 2) of `kind` around the given parcels.
Buf responseMessage(uint8_t kind, uint32_t session, uint32_t request, const Buf& parcels);
// The size of a message header.
inline constexpr size_t kMessageHeader = 52;
// Writes the header of a response into the first kMessageHeader bytes of
// `m`, whose body (the rest) was written behind them.
void frameResponse(uint8_t kind, uint32_t session, uint32_t request, Buf& m);
// The parcels behind kMessageHeader bytes of room, for frameResponse.
Buf behindHeaderRoom(const Buf& parcels);

struct ParsedMessage {
  uint8_t cls = 0, kind = 0;
  uint32_t bodyLength = 0, session = 0, request = 0;
  struct Parcel {
    uint16_t flavor;  // bit 15 cleared
    Buf body;
  };
  std::vector<Parcel> parcels;
  bool parcelsOk = false;
};
std::optional<ParsedMessage> parseMessage(const Buf& m);

// The database's size limits as the Config response announces them (item
// 7), in its order. The defaults are a database's own: about 1 MB requests
// and responses, so a bulk message holds thousands of rows and large values
// go in few pieces. Tests that want small messages lower them.
struct SizeLimits {
  uint32_t maxRowSize = 1048500;
  uint64_t maxLobSize = 0x80000000ULL;
  uint32_t maxRequestSize = 1048500, maxResponseSize = 1048500;
  uint32_t maxSPParameterCount = 2048, maxColumnsInGroupBy = 64, maxColumnsInOrderBy = 64,
           maxColumnsInSelect = 2048, maxColumnsInTable = 2048, maxObjectNameLength = 128, maxTablesInSelect = 128,
           maxUsingFieldCount = 2536;
  uint32_t maxUsingDataSize = 1046500;
  uint32_t maxByteLiteralLength = 31000, maxCharLiteralLength = 31000, maxDecimalPrecision = 38,
           maxColumnDataSize = 64000, maxVarcharLength = 64000, maxCharLength = 64000, maxGraphicLength = 32000,
           maxVargraphicLength = 32000, maxVarbyteSize = 64000, maxByteSize = 64000, maxParameterCount = 2536,
           maxTimeScale = 6, maxTimestampScale = 6, maxIntervalToSecondScale = 6, maxDeferredFileNameBytes = 1024,
           maxAvailableBytesInResponseRow = 1046500, maxJsonByteCount = 16776192, maxRequestTextByteCount = 1048500,
           maxRecordCountInIteratedRequest = 16383;
};
// Sets the limit of that member name; false for a name that is none.
bool setSizeLimit(SizeLimits& limits, std::string_view name, uint64_t value);

// The Config response the gateway sends unless a scenario replaces it: two
// processors, two AMPs, two character sets and items 1, 6, 7, 9-14.
Buf defaultConfigRespBody();
// The same with the client-attributes support level of item 11 set.
Buf configRespBody(uint8_t clientAttributesSupport);
// The same with `amps` AMPs, the bulk export's no-spool support, the given
// size limits and the default transaction semantics ('A' ANSI, 'T' KORV).
Buf configRespBody(uint8_t clientAttributesSupport, uint16_t amps, bool drawwellNoSpool,
                   const SizeLimits& limits = {}, char semantics = 'A');
// Gateway items: code, then length counting the 4 header bytes, then data.
Buf gtwConfigBody(uint32_t lead, const std::vector<std::pair<uint16_t, Buf>>& items);
Buf failureParcel(uint16_t code, std::string_view msg);

// WebSocket: an unmasked binary frame header for `n` payload bytes.
Buf frameHeader(uint64_t n);
// Whether `b`, bytes a client sent over TLS, begins with a whole WebSocket
// frame (masked or not) that holds an Abort message.
bool abortFrameAtHead(const Buf& b);
std::string webSocketAccept(std::string_view key);

}  // namespace testgateway
