/*
 * Stateless helpers for counting lines, formatting durations, ASCII text handling and log
 * excerpts. The case functions change only ASCII letters, byte for byte, so lengths and offsets
 * stay the same.
 */
#include "util/kernel_utils.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace kv {

Result<int64_t> GetNumLinesInFile(std::istream& in, int64_t limit) {
  constexpr std::size_t kChunk = 32 * 1024;
  std::vector<char> buf(kChunk);
  int64_t count = 0;
  for (;;) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    // Counted before the state checks because the last, short read sets eof yet still delivers
    // bytes. Without a final line feed, "a\nb" counts 1.
    count += std::count(buf.data(), buf.data() + n, '\n');
    if (in.bad()) return Error("read error while counting lines");
    if (in.eof()) return count;
    if (limit > 0 && count >= limit) return count;
  }
}

std::string FmtMilliseconds(int64_t ms) {
  // Negative durations print as zero. For 3,723,004: h = 1 leaves 123,004, m = 2 leaves 3,004, s =
  // 3 leaves 4, giving "01:02:03.004".
  if (ms < 0) ms = 0;
  int64_t h = ms / 3'600'000;
  ms %= 3'600'000;
  int64_t m = ms / 60'000;
  ms %= 60'000;
  int64_t s = ms / 1000;
  ms %= 1000;
  return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", h, m, s, ms);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Password masking depends on the equal length: it applies offsets found in the upper-cased copy
// to the original text.
std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string LogExcerpt(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[cut] exists because the text is longer than maxBytes. If that byte continues a character,
  // cut moves back to the character's first byte, which is then left out too.
  size_t cut = maxBytes;
  // Back off to the first byte of a sequence (continuation bytes are 10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} ... ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace kv
