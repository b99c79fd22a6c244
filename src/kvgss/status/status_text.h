// Status texts of the security library: the name of a major status, the
// message of each minor code of the loader, library and algorithm-layer
// facilities, composition of a display text from a prefix and a facility's
// text function, and the negotiation mechanism's parse-result map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr int kStatusTypeMajor = 1;
inline constexpr int kStatusTypeMinor = 2;

// type 1: major-status text; any other type: minor-status text. The message
// context is always set to 0. The text is a new buffer (gssp_release_buffer).
uint32_t gssp_status_to_text(uint32_t* minor, uint32_t value, int type, uint32_t* message_context,
                             kvgss_buffer_desc_struct* out);

// The message of one code, "?" when the table lacks it.
const char* gssp_loader_status_text(uint32_t code);
const char* gssp_library_status_text(uint32_t code);
const char* gssp_alg_status_text(uint32_t code);
// "System Error 0x%x." (format given by the caller) into a buffer.
int gssp_format_system_error(char* buffer, size_t size, const char* format, uint32_t value);

// Sizes of the tables (for their shape checks).
size_t gssp_loader_status_count();
size_t gssp_library_status_count();
size_t gssp_alg_status_count();

using gssp_text_fn = uint32_t (*)(uint32_t* minor, uint32_t value, uint32_t a, uint32_t b, uint32_t c,
                                  kvgss_buffer_desc_struct* out);
uint32_t gssp_compose_status_text(uint32_t* minor, uint32_t value, uint32_t a, uint32_t b, uint32_t c,
                                  kvgss_buffer_desc_struct* out, gssp_text_fn fn, const char* separator,
                                  const char* prefix);

uint32_t kvnego_map_parse_result(uint32_t result);

// One row of a minor-status text table (the *_texts.inc files hold the rows).
struct gssp_status_text_entry {
  uint32_t code;
  const char* message;
};

// The message of `code` in `table`, "?" when the table lacks it.
template <size_t N>
const char* gssp_find_status_text(const gssp_status_text_entry (&table)[N], uint32_t code) {
  for (const auto& t : table)
    if (t.code == code) return t.message;
  return "?";
}

}  // namespace kvgss
