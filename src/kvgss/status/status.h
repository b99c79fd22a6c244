// The security library's status vocabulary: the layout of minor codes, the
// names of major statuses, the message of every code of the library's own
// facilities, the composition of display texts, and the negotiation
// mechanism's map of logon-data parser results.
//
// Major statuses and the common minor codes are in src/kvgss/core/gss_types.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// ---- Minor-status layout ----------------------------------------------------
// Bits 28-31 severity, 24-27 facility, 0-15 the number. Bit 29 is set in every
// library code; bit 23 (with bit 29) marks an errno carried in bits 0-22.
inline constexpr uint32_t kSeveritySuccess = 0x2;
inline constexpr uint32_t kSeverityInformation = 0x6;
inline constexpr uint32_t kSeverityWarning = 0xA;
inline constexpr uint32_t kSeverityError = 0xE;
inline constexpr uint32_t kFacilityLoader = 0;
inline constexpr uint32_t kFacilityLibrary = 1;
inline constexpr uint32_t kFacilityMechanism = 3;
inline constexpr uint32_t kFacilityAlg = 4;
inline constexpr uint32_t kMinorLibraryBit = 0x20000000;
inline constexpr uint32_t kMinorErrnoBit = 0x00800000;

constexpr uint32_t MinorSeverity(uint32_t minor) { return minor >> 28; }
constexpr uint32_t MinorFacility(uint32_t minor) { return (minor >> 24) & 0xF; }
constexpr uint32_t MakeMinor(uint32_t severity, uint32_t facility, uint32_t number) {
  return (severity << 28) | (facility << 24) | (number & 0xFFFF);
}

// Major-status fields (generic security services layout).
constexpr uint32_t MajorCallingError(uint32_t major) { return major >> 24; }
constexpr uint32_t MajorRoutineError(uint32_t major) { return (major >> 16) & 0xFF; }

inline constexpr uint32_t kMinorLoaderOk = 0x20000001;
inline constexpr uint32_t kMinorLoaderNoMemory = 0xE0000006;
inline constexpr uint32_t kMinorBadStatusValue = 0xE100006F;
inline constexpr uint32_t kStatusTypeMajor = 1;
inline constexpr uint32_t kStatusTypeMinor = 2;

// ---- Texts ------------------------------------------------------------------
// The message of one code of the facility's table; "?" for a code it lacks.
// The library table also holds the mechanisms' token-codec codes
// 0xE300010F-0xE3000115.
const char* gssp_loader_status_text(uint32_t code);
const char* gssp_library_status_text(uint32_t code);
const char* gssp_alg_status_text(uint32_t code);

// Names of the calling errors (index 0-3) and routine errors (index 4 + 0-19).
const char* gssp_major_error_name(int index);
inline constexpr int kMajorErrorNames = 24;

// Number of entries of each facility table (for their shape tests).
size_t gssp_status_table_size(uint32_t facility);

// "System Error 0x<hex>." into buffer (NUL-terminated, cut to size).
int gssp_format_system_error(char* buffer, size_t size, uint32_t value);

// Type 1: the text of a major status; any other type: of a minor status.
// *message_context (optional) is set to 0: every text is complete in one
// call. out receives a malloc'd NUL-terminated text and its length without
// the NUL; release it with gssp_release_buffer.
uint32_t gssp_status_to_text(uint32_t* minor, uint32_t status_value, uint32_t status_type,
                             uint32_t* message_context, kvgss_buffer_desc_struct* out);

// ---- Composition ------------------------------------------------------------
// A facility's text function: returns 0 on success with a malloc'd text.
using gssp_status_text_fn = uint32_t (*)(uint32_t* minor, uint32_t status_value, uint32_t status_type,
                                         const kvgss_OID_desc_struct* mech, uint32_t* message_context,
                                         kvgss_buffer_desc_struct* out);

// prefix + separator + the facility's text; the prefix alone when the
// function is missing, fails or gives a placeholder text ("?", "Unknown Code",
// "Unknown code"). A prefix of "?" asks for the facility's text alone and
// gives GSS_S_BAD_STATUS when there is none. The result's length counts its
// terminating NUL; success writes minor 0.
uint32_t gssp_compose_status_text(uint32_t* minor, uint32_t status_value, uint32_t status_type,
                                  const kvgss_OID_desc_struct* mech, uint32_t* message_context,
                                  kvgss_buffer_desc_struct* out, gssp_status_text_fn fn, const char* separator,
                                  const char* prefix);

// The negotiation mechanism's minor code for a logon-data parser result;
// unknown results are returned unchanged.
uint32_t kvnego_map_parse_result(uint32_t result);

}  // namespace kvgss
