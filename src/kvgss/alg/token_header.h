// Readers of the 16-byte header in front of every mechanism context token and
// protected message, and the rule that turns a received sequence number into
// GSS-API supplementary status bits.
//
// Layout (big-endian): 0 version, 1 message type, 2 and 3 mechanism bytes,
// 4..7 length; then for protected messages (types 7 and 8) a 64-bit sequence
// number in 8..15, and for context tokens a 32-bit word at 8, byte 12, zeros.
#pragma once

#include <cstdint>

namespace kvgss {

inline constexpr uint32_t kTokenHeaderSize = 16;

// GSS-API supplementary information bits.
inline constexpr uint32_t kGssDuplicateToken = 2;
inline constexpr uint32_t kGssOldToken = 4;
inline constexpr uint32_t kGssUnseqToken = 8;
inline constexpr uint32_t kGssGapToken = 16;

uint8_t token_header_version(const uint8_t* header);
uint8_t token_header_type(const uint8_t* header);
// Types 7/8: byte 3; otherwise the word at offset 8 exactly as stored (the
// caller converts its byte order).
uint32_t token_header_param(const uint8_t* header);
uint32_t token_header_word(const uint8_t* header);
// Types 7/8: byte 2; otherwise byte 12.
uint8_t token_header_param_raw(const uint8_t* header);
uint32_t token_header_length(const uint8_t* header);
uint64_t token_header_sequence(const uint8_t* header);
void token_header_set_length(uint32_t value, uint8_t* header);

uint32_t token_sequence_status(uint64_t expected, uint64_t received, bool replay_detection,
                               bool sequence_detection);

}  // namespace kvgss
