/*
 * Small helpers the driver shares: cutting and padding text to byte widths, parsing decimal
 * digits, formatting durations and bytes, merging string maps and drawing random numbers. The text
 * functions step by whole UTF-8 characters through charLength, and the number parsers rest on
 * parseStrict, which refuses a bad value rather than clamping it. Only the random generator keeps
 * state, one lazily created engine behind a mutex.
 */
#include "korvelinsql/driver_utils.h"

#include <charconv>
#include <limits>
#include <mutex>
#include <random>

#include <fmt/format.h>

namespace korvelinsql {

Bytes padByteSlice(ByteView b, size_t width, uint8_t pad) {
  Bytes out(b.begin(), b.end());
  if (out.size() < width) out.resize(width, pad);
  return out;
}

namespace {
// Byte length of the UTF-8 character at s[0], 1 for an invalid byte.
size_t charLength(std::string_view s) {
  auto b0 = uint8_t(s[0]);
  size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  // A character cut off by the end of the text is taken one byte at a time, so callers still
  // advance and stay in bounds.
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((uint8_t(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

template <typename T>
std::optional<T> parseStrict(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches overflow: 256 is rejected as uint8_t.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::string_view limitWidthUTF8(std::string_view text, size_t maxBytes) {
  size_t at = 0;
  while (at < text.size()) {
    size_t n = charLength(text.substr(at));
    // With maxBytes 2, an "a" followed by a two-byte character yields just the "a".
    if (at + n > maxBytes) break;
    at += n;
  }
  return text.substr(0, at);
}

std::string_view substringToRune(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count && at < text.size(); ++i) at += charLength(text.substr(at));
  return text.substr(0, at);
}

Bytes fixedWidthBytes(std::string_view text, size_t width, uint8_t pad) {
  // Cutting first makes the result exactly width bytes, with padding where a whole character did
  // not fit.
  return padByteSlice(asBytes(limitWidthUTF8(text, width)), width, pad);
}

std::optional<uint8_t> parse10Uint8(std::string_view s) { return parseStrict<uint8_t>(s); }
std::optional<uint16_t> parse10Uint16(std::string_view s) { return parseStrict<uint16_t>(s); }
std::optional<uint32_t> parse10Uint32(std::string_view s) { return parseStrict<uint32_t>(s); }

std::vector<uint32_t> parseAllUint32(std::string_view s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] < '0' || s[i] > '9')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // A run too large for 32 bits, which parseStrict refuses, becomes the maximum value, so later
    // numbers keep their positions.
    if (j > i) out.push_back(parseStrict<uint32_t>(s.substr(i, j - i)).value_or(std::numeric_limits<uint32_t>::max()));
    i = j;
  }
  return out;
}

// Packs the first p numbers at d decimal digits each: "17.20.7" with d = 2 and p = 3 gives 17 *
// 10000 + 20 * 100 + 7 = 172007. Missing numbers count as zero, so "17.20" gives 172000.
uint32_t composeParseAllUint32(std::string_view s, unsigned d, unsigned p) {
  auto nums = parseAllUint32(s);
  uint32_t sum = 0;
  for (unsigned i = 0; i < p && i < nums.size(); ++i) {
    uint32_t scale = 1;
    for (unsigned k = 0; k < d * (p - 1 - i); ++k) scale *= 10;
    sum += nums[i] * scale;  // wraps at 32 bits
  }
  return sum;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  return fmt::format("{:.0f} ms", double(d.count()) / 1e6);
}

std::string formatElapsed(std::chrono::steady_clock::time_point start) {
  return formatDuration(std::chrono::steady_clock::now() - start);
}

std::string formatByteSliceAsHexDigits(const std::optional<ByteView>& b, std::string_view none) {
  if (!b) return std::string(none);
  std::string out;
  for (uint8_t c : *b) fmt::format_to(std::back_inserter(out), "{:02x}", c);
  return out;
}

std::map<std::string, std::string> mapStringStringAddAll(const std::map<std::string, std::string>& a,
                                                         const std::map<std::string, std::string>& b) {
  auto out = a;
  for (const auto& [k, v] : b) out[k] = v;
  return out;
}

namespace {
std::mutex gRandMu;
std::mt19937_64* gRand = nullptr;
}  // namespace

void randSeed() {
  std::lock_guard lock(gRandMu);
  if (gRand) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  gRand = new std::mt19937_64(uint64_t(ns));
}

uint64_t randomNumber() {
  // Must come before the lock below: randSeed takes the same non-recursive mutex, so calling it
  // with gRandMu held would deadlock.
  randSeed();
  std::lock_guard lock(gRandMu);
  return (*gRand)();
}

}  // namespace korvelinsql
