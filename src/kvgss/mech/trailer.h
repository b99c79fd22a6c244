// The trailer at the end of every first context token: the mechanism's OID,
// the legacy QOP OID when the mechanism has one, a count, two zero octets,
// the trailer's total length (big-endian) and version 01. Read from the end,
// so the mechanism's own token needs no length field.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kMinorTrailerInvalid = 0xE10000C6;
inline constexpr uint32_t kMinorTrailerNullBuffer = 0xE10000DA;
inline constexpr uint32_t kMinorTrailerNoMech = 0xE10000D9;
inline constexpr uint32_t kMinorTrailerBadMech = 0xE1000082;
inline constexpr uint32_t kMinorTrailerBadQop = 0xE1000083;
inline constexpr uint32_t kMinorTrailerNoOid = 0xE1000084;

// Grows the malloc'ed buffer in place by the mechanism's trailer.
uint32_t gssp_append_trailer(uint32_t* minor, kvgss_buffer_desc_struct* buffer, int32_t mech_index);
uint32_t gssp_validate_trailer(uint32_t* minor, const kvgss_buffer_desc_struct* buffer);
// Finds the mechanism, checks the QOP OID and shortens buffer->length by the
// trailer (the octets stay in place).
uint32_t gssp_read_trailer(uint32_t* minor, kvgss_buffer_desc_struct* buffer, int32_t* mech_index,
                           kvgss_OID_set* qop_oids, int* present);
uint32_t gssp_trailer_mech_oid(uint32_t* minor, const kvgss_buffer_desc_struct* buffer,
                               const kvgss_OID_desc_struct** oid);

}  // namespace kvgss
