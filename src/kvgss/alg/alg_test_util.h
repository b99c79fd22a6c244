// Small helpers for the algorithm layer's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/alg/dh_groups.h"

namespace kvgss::testing {

inline std::vector<uint8_t> Hex(const std::string& s) { return dh_hex_bytes(s); }

// Each byte gives two lower-case digits, high half first, so 0x4f becomes "4f"; with n of 0, p is
// not read.
inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// The braces fill alg_qop_head by position, so this order must match its fields; in_use is 1 and
// both reserved fields are 0.
inline alg_qop_head Qop(int32_t conf, int32_t integ, int32_t bits, int32_t mode, int32_t padding) {
  return alg_qop_head{1, conf, integ, bits, mode, padding, 0, 0};
}

}  // namespace kvgss::testing
