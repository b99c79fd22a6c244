// Small byte builders shared by the statement-layer tests.
#pragma once

#include <initializer_list>
#include <string_view>

#include "korvelinsql/framing/framing.h"

namespace korvelinsql::testbytes {

inline Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Joins the two halves, high half first.
inline Bytes be64(uint64_t v) {
  Bytes b = be32(uint32_t(v >> 32)), l = be32(uint32_t(v));
  b.insert(b.end(), l.begin(), l.end());
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The length prefix counts only the text: "ab" becomes 0, 2, 'a', 'b'.
inline Bytes vc(std::string_view s) { return cat({be16(uint16_t(s.size())), str(s)}); }
// Uses only the short header, whose length includes its own 4 bytes: a 3-byte body gives 7. The
// body must stay within 65531 bytes to fit.
inline Bytes parcel(uint16_t flavor, const Bytes& body) {
  return cat({be16(flavor), be16(uint16_t(body.size() + 4)), body});
}

}  // namespace korvelinsql::testbytes
