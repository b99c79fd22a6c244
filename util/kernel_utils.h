// Small helpers shared by the kernel's services.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kv {

// Counts line feeds read from `in`, in 32 KiB chunks. With limit > 0 it stops
// after the first chunk at which the count has reached the limit, so the
// result may exceed the limit by that chunk's line feeds.
Result<int64_t> GetNumLinesInFile(std::istream& in, int64_t limit);

// "HH:MM:SS.mmm"; hours have no upper bound.
std::string FmtMilliseconds(int64_t ms);

// ASCII case-insensitive helpers.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
std::string_view TrimSpace(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);

// A text as a log line shows it: whole when it has at most `maxBytes` bytes,
// else its first `maxBytes` bytes (never cutting a UTF-8 sequence) followed
// by " ... (N bytes)". A cell can be megabytes long.
std::string LogExcerpt(std::string_view text, size_t maxBytes = 1000);

}  // namespace kv
