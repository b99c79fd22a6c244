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

}  // namespace kv
