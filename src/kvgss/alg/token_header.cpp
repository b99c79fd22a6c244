/*
 * Reads and writes fields of a raw token header and classifies sequence numbers. The accessors do
 * no bounds checks: callers must supply at least 16 bytes, and a non-null pointer.
 */
#include "src/kvgss/alg/token_header.h"

#include <cstring>

namespace kvgss {
namespace {
// For types 7 and 8 the parameters sit in bytes 2 and 3; for others they are read from offset 8
// onward.
bool IsProtected(const uint8_t* h) { return h[1] == 7 || h[1] == 8; }
}  // namespace

uint8_t token_header_version(const uint8_t* h) { return h[0]; }
uint8_t token_header_type(const uint8_t* h) { return h[1]; }

uint32_t token_header_word(const uint8_t* h) {
  // memcpy avoids an unaligned read; the value follows the machine's byte order.
  uint32_t w;
  std::memcpy(&w, h + 8, 4);
  return w;
}

uint32_t token_header_param(const uint8_t* h) { return IsProtected(h) ? h[3] : token_header_word(h); }
uint8_t token_header_param_raw(const uint8_t* h) { return IsProtected(h) ? h[2] : h[12]; }

uint32_t token_header_length(const uint8_t* h) {
  // Big-endian: bytes 0, 0, 1, 2 give 258.
  return uint32_t{h[4]} << 24 | uint32_t{h[5]} << 16 | uint32_t{h[6]} << 8 | h[7];
}

uint64_t token_header_sequence(const uint8_t* h) {
  uint64_t v = 0;
  for (int i = 8; i < 16; ++i) v = v << 8 | h[i];
  return v;
}

void token_header_set_length(uint32_t v, uint8_t* h) {
  h[4] = static_cast<uint8_t>(v >> 24);
  h[5] = static_cast<uint8_t>(v >> 16);
  h[6] = static_cast<uint8_t>(v >> 8);
  h[7] = static_cast<uint8_t>(v);
}

// With 5 expected and both flags set, 4 is a duplicate, 3 is old and out of sequence, and 7 is a
// gap.
uint32_t token_sequence_status(uint64_t expected, uint64_t received, bool replay, bool sequence) {
  if ((!replay && !sequence) || received == expected) return 0;
  uint32_t bits = 0;
  if (replay && received + 1 == expected) bits |= kGssDuplicateToken;
  if (expected > received + 1) {
    bits |= kGssOldToken;
    if (sequence) bits |= kGssUnseqToken;
  }
  if (sequence && received > expected) bits |= kGssGapToken;
  return bits;
}

}  // namespace kvgss
