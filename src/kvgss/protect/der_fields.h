// The small private-class DER field codec under the structured protected
// message: element sizes, identifier and length writing, integers and octet
// strings, and reading them back with every length checked against what the
// buffer holds. The codec knows nothing of the message it serves.
//
// Every operation returns a library minor status: kMinorOk, kMinorBadArgument,
// kDerBadEncoding or kDerBadLength. Nothing allocates on failure.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kDerBadEncoding = 0xE3000114;  // "The encoded buffer has incorrect encoding"
inline constexpr uint32_t kDerBadLength = 0xE3000115;    // "The sequence length is incorrect."
inline constexpr int kDerPrivate = 3;

// ---- Sizes -------------------------------------------------------------------
uint32_t der_integer_length(int64_t value, uint32_t* length);
uint32_t der_header_length(uint32_t tag, uint64_t content_length, uint32_t* length);
uint32_t der_integer_size(int64_t value, uint32_t tag, int flag, uint64_t* size);
uint32_t der_octets_size(const kvgss_buffer_desc_struct* buffer, uint32_t tag, int flag, uint64_t* size);

// ---- Writing (at *position, which advances). A write that would pass the end
// of `out` is refused with kMinorBadArgument and writes nothing. ------------
uint32_t der_put_header(uint64_t content_length, int constructed, uint32_t tag, int cls, uint64_t* position,
                        kvgss_buffer_desc_struct* out);
uint32_t der_put_constructed(uint64_t content_length, uint32_t tag, int flag, int cls, uint64_t* position,
                             kvgss_buffer_desc_struct* out);
uint32_t der_put_integer(int64_t value, uint32_t tag, int flag, int cls, uint64_t* position,
                         kvgss_buffer_desc_struct* out);
uint32_t der_put_octets(const kvgss_buffer_desc_struct* buffer, uint32_t tag, int flag, int cls, uint64_t* position,
                        kvgss_buffer_desc_struct* out);

// ---- Reading -------------------------------------------------------------------
uint32_t der_get_header(const kvgss_buffer_desc_struct* buffer, uint64_t* position, uint64_t* content_length, int* cls,
                        int* constructed, uint32_t* tag);
// Steps *cursor over the next element of a constructed element whose content
// holds `end` bytes; *consumed counts the bytes stepped over so far.
uint32_t der_next_element(const kvgss_buffer_desc_struct* buffer, uint64_t* cursor, uint64_t end, uint32_t* tag,
                          uint64_t* consumed, int* present);
uint32_t der_get_integer(const kvgss_buffer_desc_struct* buffer, uint32_t tag, uint64_t* position, int* cls,
                         int64_t* value);
// A non-empty content is copied into a new malloc'ed buffer; an empty one
// gives an empty buffer.
uint32_t der_get_octets(const kvgss_buffer_desc_struct* buffer, uint32_t tag, uint64_t* position, int* cls,
                        kvgss_buffer_desc_struct* octets);

}  // namespace kvgss
