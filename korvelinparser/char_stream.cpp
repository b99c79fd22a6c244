/*
 * Converts between UTF-8 and code points, and wraps the decoded text as a stream for the lexers.
 * Decoding never fails: it moves forward by at least one byte each round and replaces what it
 * cannot read. Because of that replacement, encoding a decoded text gives back the same bytes only
 * if the input was well formed.
 */
#include "korvelinparser/char_stream.h"

namespace kv::korvelinparser {

std::u32string DecodeUtf8Lenient(std::string_view s) {
  std::u32string out;
  // Enough for any input, as each code point uses up at least one byte.
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // Only the second byte's range depends on the lead byte; narrowing it rejects overlong forms,
    // surrogates and too large values before they are assembled.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    bool ok = true;
    for (; k < static_cast<size_t>(len); ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      unsigned char c = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = cp << 6 | (c & 0x3F);
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      // The maximal subpart consumed so far is one replacement character.
      out.push_back(0xFFFD);
      // The byte that broke the sequence is not skipped but read again as a possible lead: E2 82
      // 7A gives one replacement, then "z".
      i += k;
    }
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

CodePointStream::CodePointStream(std::u32string codePoints) {
  // Filling the base class's fields directly avoids its own loading, which expects UTF-8.
  _data = std::move(codePoints);
  p = 0;
}

std::unique_ptr<antlr4::CharStream> NewCharStream(std::string_view utf8) {
  return std::make_unique<CodePointStream>(DecodeUtf8Lenient(utf8));
}

}  // namespace kv::korvelinparser
