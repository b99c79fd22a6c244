// Internal to the configuration access (access.cpp, access_more.cpp): what
// both read the same way. A property record is its id (2 bytes), its length
// with this 12-byte head (2) and its kind (4), then a number or yes/no (4),
// or a text's length (2) and its bytes; all little-endian.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss::detail {

inline constexpr uint32_t kMinorProps = 0xE1000073;
inline constexpr uint32_t kMinorOneProp = 0xE1000074;
inline constexpr uint32_t kMinorBadKind = 0xE1000127;

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Any registered mechanism with that OID, usable or not.
kvgss_mech_record* AnyMechByOid(const kvgss_OID_desc_struct* oid);

// The value of a record whose head the caller has checked, of kind `kind`: a
// text as a new NUL-terminated copy to *text (release with std::free), else
// the number to *number; either may be null. A text longer than its record
// fails with minor `bad_text`.
uint32_t ReadPropertyValue(uint32_t* minor, const uint8_t* record, uint32_t kind, uint32_t bad_text, int32_t* number,
                           char** text);

}  // namespace kvgss::detail
