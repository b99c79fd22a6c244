#include "util/utf8.h"

namespace kv {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

size_t DecodeUtf8At(std::string_view text, size_t i, char32_t* out) {
  const size_t n = text.size();
  if (i >= n) return 0;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  }
  bool ok = len != 0 && i + len <= n;
  for (size_t k = 1; ok && k < len; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if (!IsContinuation(cc)) {
      ok = false;
    } else {
      cp = (cp << 6) | (cc & 0x3F);
    }
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
  if (out) *out = ok ? cp : kReplacement;
  return ok ? len : 1;
}

// Both conversions run over whole cells on every completion request; they
// write into storage sized beforehand, a character at a time through a
// pointer, with ASCII (nearly all of SQL) taken without further tests.
std::u32string DecodeUtf8Lenient(std::string_view text) {
  std::u32string out(text.size(), U'\0');  // at most one code point per byte
  char32_t* to = out.data();
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      *to++ = c;
      ++i;
    } else {
      i += DecodeUtf8At(text, i, to++);
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

std::string EncodeUtf8(std::u32string_view code_points) {
  auto valid = [](char32_t cp) { return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp; };
  size_t bytes = 0;
  for (char32_t cp : code_points) {
    cp = valid(cp);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  std::string out(bytes, '\0');
  char* to = out.data();
  for (char32_t cp : code_points) {
    cp = valid(cp);
    if (cp < 0x80) {
      *to++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *to++ = static_cast<char>(0xC0 | (cp >> 6));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (cp >> 12));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (cp >> 18));
      *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace kv
