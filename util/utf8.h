// Lenient UTF-8 decoding and encoding. Text from a notebook is not promised to
// be valid UTF-8, and parsers that count code points must not fail on it: a
// byte that does not start a well-formed sequence decodes as U+FFFD and the
// decoder moves on by one byte.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::u32string DecodeUtf8Lenient(std::string_view text);
std::string EncodeUtf8(std::u32string_view code_points);
// Decodes the one character at byte `i` as DecodeUtf8Lenient does and
// returns the number of bytes it takes (0 at the end of the text).
size_t DecodeUtf8At(std::string_view text, size_t i, char32_t* out = nullptr);

}  // namespace kv
