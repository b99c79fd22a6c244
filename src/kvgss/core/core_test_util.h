/*
 * Turns octets into spaced upper-case hex and back, so that tests can state buffers and OIDs as
 * readable text.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/kvgss/core/gss_types.h"

namespace kvgss::testing {

inline std::string Hex(const void* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += d[b[i] >> 4];
    out += d[b[i] & 15];
  }
  return out;
}
inline std::string Hex(const kvgss_buffer_desc_struct& b) { return Hex(b.value, b.length); }
inline std::string Hex(const kvgss_OID_desc_struct& o) { return Hex(o.elements, o.length); }

// Skips spaces, then takes two digits at a time, so "61 62" gives the octets 0x61 and 0x62. Empty
// text gives an empty vector, and a non-hex pair makes std::stoi throw.
inline std::vector<uint8_t> Bytes(const std::string& spaced_hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < spaced_hex.size() + 1;) {
    while (i < spaced_hex.size() && spaced_hex[i] == ' ') ++i;
    if (i >= spaced_hex.size()) break;
    out.push_back(static_cast<uint8_t>(std::stoi(spaced_hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace kvgss::testing
