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

// The Config response the gateway sends unless a scenario replaces it: two
// processors, two AMPs, two character sets and items 1, 6, 7, 9-14.
Buf defaultConfigRespBody();
// The same with the client-attributes support level of item 11 set.
Buf configRespBody(uint8_t clientAttributesSupport);
// The same with `amps` AMPs and the bulk export's no-spool support.
Buf configRespBody(uint8_t clientAttributesSupport, uint16_t amps, bool drawwellNoSpool);
// Gateway items: code, then length counting the 4 header bytes, then data.
Buf gtwConfigBody(uint32_t lead, const std::vector<std::pair<uint16_t, Buf>>& items);
Buf failureParcel(uint16_t code, std::string_view msg);

// WebSocket: an unmasked binary frame header for `n` payload bytes.
Buf frameHeader(uint64_t n);
std::string webSocketAccept(std::string_view key);

}  // namespace testgateway
