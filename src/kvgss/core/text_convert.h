// Text conversion between the library's five text forms: UTF-8, UTF-16 and
// UTF-32 (host byte order) converted here, IBM-1047 and ISO8859-1 through
// iconv. All lengths are in bytes, also for UTF-16 and UTF-32 texts.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// Results of the UTF steps. On 1..3 the input cursor stops at the start of
// the character that failed.
inline constexpr int kUtfOk = 0;
inline constexpr int kUtfSourceExhausted = 1;
inline constexpr int kUtfTargetExhausted = 2;
inline constexpr int kUtfSourceIllegal = 3;

int utf8_to_utf16(const uint8_t** src, const uint8_t* src_end, uint16_t** dst, uint16_t* dst_end, int lenient);
int utf8_to_utf32(const uint8_t** src, const uint8_t* src_end, uint32_t** dst, uint32_t* dst_end, int lenient);
int utf16_to_utf8(const uint16_t** src, const uint16_t* src_end, uint8_t** dst, uint8_t* dst_end, int lenient);
int utf16_to_utf32(const uint16_t** src, const uint16_t* src_end, uint32_t** dst, uint32_t* dst_end, int lenient);
int utf32_to_utf8(const uint32_t** src, const uint32_t* src_end, uint8_t** dst, uint8_t* dst_end, int lenient);
int utf32_to_utf16(const uint32_t** src, const uint32_t* src_end, uint16_t** dst, uint16_t* dst_end, int lenient);
bool utf8_is_legal(const uint8_t* bytes, int length);
bool utf8_sequence_is_legal(const uint8_t* bytes, const uint8_t* end);

// A new buffer with the converted text. IBM-1047 is not accepted here.
uint32_t gssp_utf_convert(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                          gssp_conversion* conversion);
// The first UTF component of the name, converted to conversion->target (1..3).
uint32_t gssp_utf_convert_name(uint32_t* minor, const gssp_name* name, kvgss_buffer_desc_struct* out,
                               gssp_conversion* conversion);
// Between UTF-8 and a code page through iconv; both cursors advance.
uint32_t kvgss_convert_code_page(uint32_t* minor, const uint8_t** in, const uint8_t* in_end, uint8_t** out,
                                 uint8_t* out_end, const gssp_conversion* conversion);

}  // namespace kvgss
