// The UTF conversion steps, after the Unicode Standard's reference rules:
// trailing-byte counts and the offsets subtracted after accumulating a UTF-8
// sequence. Strict mode (the library's) refuses ill-formed input and lone
// surrogates; lenient mode writes U+FFFD where the rules say so.
#include <cstring>

#include "src/kvgss/core/text_convert.h"

namespace kvgss {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxBmp = 0xFFFF;
constexpr uint32_t kMaxLegalUtf32 = 0x10FFFF;
constexpr uint32_t kSurHighStart = 0xD800;
constexpr uint32_t kSurHighEnd = 0xDBFF;
constexpr uint32_t kSurLowStart = 0xDC00;
constexpr uint32_t kSurLowEnd = 0xDFFF;

constexpr uint8_t TrailingBytes(uint8_t b) {
  return b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
}
constexpr uint32_t kOffsets[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                  0x03C82080UL, 0xFA082080UL, 0x82082080UL};
constexpr uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Decodes one sequence whose legality is checked; returns the value.
uint32_t Decode(const uint8_t*& s, int extra) {
  uint32_t ch = 0;
  for (int i = extra; i >= 0; --i) {
    ch += *s++;
    if (i) ch <<= 6;
  }
  return ch - kOffsets[extra];
}

// Bytes needed to write `ch` as UTF-8.
int Utf8Length(uint32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

void WriteUtf8(uint32_t ch, int n, uint8_t*& t) {
  t += n;
  uint8_t* p = t;
  switch (n) {
    case 4: *--p = static_cast<uint8_t>((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
    case 3: *--p = static_cast<uint8_t>((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
    case 2: *--p = static_cast<uint8_t>((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
    case 1: *--p = static_cast<uint8_t>(ch | kFirstByteMark[n]);
  }
}

bool IsSurrogate(uint32_t ch) { return ch >= kSurHighStart && ch <= kSurLowEnd; }

// Reads one UTF-8 sequence; on a failure `s` stays at its start. A sequence
// utf8_is_legal accepts never encodes a surrogate or a value past U+10FFFF,
// so what comes out is always a character, in strict and lenient mode alike.
int ReadUtf8(const uint8_t*& s, const uint8_t* end, uint32_t* out) {
  const int extra = TrailingBytes(*s);
  if (extra >= end - s) return kUtfSourceExhausted;
  if (!utf8_is_legal(s, extra + 1)) return kUtfSourceIllegal;
  *out = Decode(s, extra);
  return kUtfOk;
}

// Writes a character (never a surrogate) as one UTF-16 unit, or as a
// surrogate pair above U+FFFF; false, with nothing written, when it does not fit.
bool WriteUtf16(uint32_t ch, uint16_t*& t, const uint16_t* end) {
  if (ch <= kMaxBmp) {
    if (t >= end) return false;
    *t++ = static_cast<uint16_t>(ch);
    return true;
  }
  if (end - t < 2) return false;
  ch -= 0x10000;
  *t++ = static_cast<uint16_t>((ch >> 10) + kSurHighStart);
  *t++ = static_cast<uint16_t>((ch & 0x3FF) + kSurLowStart);
  return true;
}

// Reads one UTF-16 value (combining a surrogate pair); returns a result.
int ReadUtf16(const uint16_t*& s, const uint16_t* end, bool lenient, uint32_t* out) {
  uint32_t ch = *s++;
  if (ch >= kSurHighStart && ch <= kSurHighEnd) {
    if (s >= end) {
      --s;
      return kUtfSourceExhausted;
    }
    uint32_t ch2 = *s;
    if (ch2 >= kSurLowStart && ch2 <= kSurLowEnd) {
      ch = ((ch - kSurHighStart) << 10) + (ch2 - kSurLowStart) + 0x10000;
      ++s;
    } else if (!lenient) {
      --s;
      return kUtfSourceIllegal;
    }
  } else if (!lenient && ch >= kSurLowStart && ch <= kSurLowEnd) {
    --s;
    return kUtfSourceIllegal;
  }
  *out = ch;
  return kUtfOk;
}

}  // namespace

bool utf8_is_legal(const uint8_t* source, int length) {
  if (length < 1 || length > 4) return false;
  const uint8_t* srcptr = source + length;
  uint8_t a;
  switch (length) {
    case 4:
      if ((a = *--srcptr) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if ((a = *--srcptr) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 2:
      if ((a = *--srcptr) > 0xBF) return false;
      switch (*source) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: if (a < 0x80) return false;
      }
      [[fallthrough]];
    case 1:
      if (*source >= 0x80 && *source < 0xC2) return false;
  }
  return *source <= 0xF4;
}

bool utf8_sequence_is_legal(const uint8_t* source, const uint8_t* end) {
  if (source >= end) return false;
  int length = TrailingBytes(*source) + 1;
  if (length > end - source) return false;
  return utf8_is_legal(source, length);
}

// The two steps from UTF-8 take `lenient` like the others, but UTF-8 input has
// no case that it changes (see ReadUtf8).
int utf8_to_utf16(const uint8_t** src, const uint8_t* src_end, uint16_t** dst, uint16_t* dst_end, int) {
  int result = kUtfOk;
  const uint8_t* s = *src;
  uint16_t* t = *dst;
  while (s < src_end) {
    const uint8_t* start = s;
    uint32_t ch = 0;
    result = ReadUtf8(s, src_end, &ch);
    if (result != kUtfOk) break;
    if (!WriteUtf16(ch, t, dst_end)) {
      s = start;
      result = kUtfTargetExhausted;
      break;
    }
  }
  *src = s;
  *dst = t;
  return result;
}

int utf8_to_utf32(const uint8_t** src, const uint8_t* src_end, uint32_t** dst, uint32_t* dst_end, int) {
  int result = kUtfOk;
  const uint8_t* s = *src;
  uint32_t* t = *dst;
  while (s < src_end) {
    const uint8_t* start = s;
    uint32_t ch = 0;
    result = ReadUtf8(s, src_end, &ch);
    if (result != kUtfOk) break;
    if (t >= dst_end) {
      s = start;
      result = kUtfTargetExhausted;
      break;
    }
    *t++ = ch;
  }
  *src = s;
  *dst = t;
  return result;
}

int utf16_to_utf8(const uint16_t** src, const uint16_t* src_end, uint8_t** dst, uint8_t* dst_end, int lenient) {
  int result = kUtfOk;
  const uint16_t* s = *src;
  uint8_t* t = *dst;
  while (s < src_end) {
    const uint16_t* start = s;
    uint32_t ch = 0;
    result = ReadUtf16(s, src_end, lenient, &ch);
    if (result != kUtfOk) break;
    int n = Utf8Length(ch);
    if (t + n > dst_end) {
      s = start;
      result = kUtfTargetExhausted;
      break;
    }
    WriteUtf8(ch, n, t);
  }
  *src = s;
  *dst = t;
  return result;
}

int utf16_to_utf32(const uint16_t** src, const uint16_t* src_end, uint32_t** dst, uint32_t* dst_end, int lenient) {
  int result = kUtfOk;
  const uint16_t* s = *src;
  uint32_t* t = *dst;
  while (s < src_end) {
    const uint16_t* start = s;
    uint32_t ch = 0;
    result = ReadUtf16(s, src_end, lenient, &ch);
    if (result != kUtfOk) break;
    if (t >= dst_end) {
      s = start;
      result = kUtfTargetExhausted;
      break;
    }
    *t++ = ch;
  }
  *src = s;
  *dst = t;
  return result;
}

int utf32_to_utf8(const uint32_t** src, const uint32_t* src_end, uint8_t** dst, uint8_t* dst_end, int lenient) {
  int result = kUtfOk;
  const uint32_t* s = *src;
  uint8_t* t = *dst;
  while (s < src_end) {
    uint32_t ch = *s++;
    if (!lenient && IsSurrogate(ch)) {
      --s;
      result = kUtfSourceIllegal;
      break;
    }
    int n;
    if (ch > kMaxLegalUtf32) {
      // Written as U+FFFD; the step goes on and reports the fault at the end.
      n = 3;
      ch = kReplacement;
      result = kUtfSourceIllegal;
    } else {
      n = Utf8Length(ch);
    }
    if (t + n > dst_end) {
      --s;
      result = kUtfTargetExhausted;
      break;
    }
    WriteUtf8(ch, n, t);
  }
  *src = s;
  *dst = t;
  return result;
}

int utf32_to_utf16(const uint32_t** src, const uint32_t* src_end, uint16_t** dst, uint16_t* dst_end, int lenient) {
  int result = kUtfOk;
  const uint32_t* s = *src;
  uint16_t* t = *dst;
  while (s < src_end) {
    if (t >= dst_end) {
      result = kUtfTargetExhausted;
      break;
    }
    uint32_t ch = *s++;
    if (IsSurrogate(ch)) {
      if (!lenient) {
        --s;
        result = kUtfSourceIllegal;
        break;
      }
      ch = kReplacement;
    } else if (ch > kMaxLegalUtf32) {
      // Skipped in strict mode; the fault is reported after the rest.
      if (!lenient) {
        result = kUtfSourceIllegal;
        continue;
      }
      ch = kReplacement;
    }
    if (!WriteUtf16(ch, t, dst_end)) {
      --s;
      result = kUtfTargetExhausted;
      break;
    }
  }
  *src = s;
  *dst = t;
  return result;
}

}  // namespace kvgss
