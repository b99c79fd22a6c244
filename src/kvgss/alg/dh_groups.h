// The Diffie-Hellman groups of the security configuration, shared by the
// client and the test gateway: upper-case big-endian hex of the full width.
// The 2048-bit prime is the published 2048-bit MODP group; the 640-bit prime
// is a safe prime generated once for this library. Both generators are 5.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kvgss {

struct dh_group {
  int bits;
  std::string_view prime_hex;      // bits / 4 digits
  std::string_view generator_hex;  // bits / 4 digits, leading zeros
};

const dh_group* dh_group_for_bits(int bits);  // 640 or 2048; null otherwise

// Hex text to bytes; empty on a bad digit or odd length.
std::vector<uint8_t> dh_hex_bytes(std::string_view hex);

}  // namespace kvgss
