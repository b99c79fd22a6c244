/*
 * Holds the shared helpers of the driver: cutting and padding text to byte widths, strict number
 * parsing, splitting and starting command lines, and a few lookups in the operating system. They
 * are mostly free of state and build on each other, for instance a command line is split, unquoted
 * and then spawned. The exception is the random generator, one object for the whole process that
 * is created on first use and guarded by a mutex. Failures come back as values: an empty optional,
 * an empty string or a kv::Error.
 */
#include "korvelinsql/outcome/driver_utils.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <thread>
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
  // The high bits of the lead byte give the length: 0xC3 & 0xE0 is 0xC0, so 2. A stray
  // continuation byte such as 0xA9 matches none of the patterns and counts as 1.
  size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  // A character cut off by the end of the text counts byte by byte.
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
  // An overflow is reported through ec, so "256" read as uint8_t gives nothing rather than a
  // wrapped value.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::string_view limitWidthUTF8(std::string_view text, size_t maxBytes) {
  size_t at = 0;
  while (at < text.size()) {
    size_t n = charLength(text.substr(at));
    // Stops before a character that would cross the limit. With a limit of 8, seven letters
    // followed by a two-byte character stop at 7, since 7 + 2 is 9.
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
  // Cutting comes first, so the padding can fill the room a dropped character leaves and the
  // result is exactly width bytes.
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
    // The run is all digits, so parsing can only fail by overflow, and such a number becomes the
    // largest uint32_t. The test on j skips the empty run after trailing text.
    if (j > i) out.push_back(parseStrict<uint32_t>(s.substr(i, j - i)).value_or(std::numeric_limits<uint32_t>::max()));
    i = j;
  }
  return out;
}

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
  // A missing value gives the caller's text, while a present but empty one gives "".
  if (!b) return std::string(none);
  std::string out;
  for (uint8_t c : *b) fmt::format_to(std::back_inserter(out), "{:02x}", c);
  return out;
}

std::map<std::string, std::string> mapStringStringAddAll(const std::map<std::string, std::string>& a,
                                                         const std::map<std::string, std::string>& b) {
  auto out = a;
  // On a shared key the value from b wins.
  for (const auto& [k, v] : b) out[k] = v;
  return out;
}

std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> out;
  auto b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return out;
  // Tabs and line ends are trimmed at both ends only; further in they are ordinary token text.
  text = text.substr(b, text.find_last_not_of(" \t\r\n\v\f") - b + 1);
  bool inToken = false, inQuote = false;
  for (char c : text) {
    if (inToken && !inQuote && c == ' ') {
      inToken = false;
    } else if (inToken) {
      // A quote in the middle of a token also opens a quoted stretch, so a"b c"d is one token. An
      // unclosed quote runs to the end of the text.
      if (c == '"') inQuote = !inQuote;
      out.back() += c;
    } else if (c != ' ') {
      out.emplace_back(1, c);
      inToken = true;
      inQuote = c == '"';
    }
  }
  return out;
}

namespace {
std::string unquote(std::string t) {
  // Both ends must be quotes, so "a"b stays as it is. The size test keeps a lone quote from
  // counting as both.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}
}  // namespace

kv::Result<ProcessDescription> parseCommandLine(std::string_view text) {
  auto tokens = splitCommandLine(text);
  if (tokens.empty()) return kv::Error("Program name is missing from command line");
  ProcessDescription d;
  for (auto& t : tokens) d.argv.push_back(unquote(t));
  d.program = d.argv[0];
  d.commandLine = std::string(text);
  return d;
}

kv::Error execCommandLine(std::string_view text) {
  auto d = parseCommandLine(text);
  if (!d.ok()) return d.error();
  return execProcess(*d);
}

kv::Error execProcess(const ProcessDescription& d) {
  if (d.argv.empty()) return kv::Error("Program name is missing from command line");
  // A copy, because the spawn call wants pointers to mutable characters. They point into args,
  // which must not change or go away before the call.
  std::vector<std::string> args = d.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, d.program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number, so rc is used here and not errno.
  if (rc != 0) return kv::Error(fmt::format("exec: \"{}\": {}", d.program, std::strerror(rc)));
  // Not waited for by the caller; reaped here so it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

kv::Error ensureWritableFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return kv::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  ::close(fd);
  return {};
}

std::string getOSProgramBaseName() {
  std::error_code ec;
  // The overload with an error code does not throw; a failure becomes an empty name.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.filename().string();
}

std::string getOSUserName() {
  passwd pw{}, *res = nullptr;
  char buf[4096];
  // The call returns 0 with a null res when the user has no entry, so both are tested. The name
  // points into buf and is copied into the returned string before buf goes away.
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
  return {};
}

int sliceContainsStringIndex(const std::vector<std::string>& list, std::string_view s) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == s) return int(i);
  return -1;
}

namespace {
std::mutex gRandMu;
std::mt19937_64* gRand = nullptr;
}  // namespace

void randSeed() {
  // Held over both the test and the creation, so two threads cannot each make a generator.
  std::lock_guard lock(gRandMu);
  if (gRand) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  gRand = new std::mt19937_64(uint64_t(ns));
}

uint64_t randomNumber() {
  // Must come before the lock: randSeed takes the same mutex, which is not recursive. The lock
  // below is still needed, as each draw changes the generator's state.
  randSeed();
  std::lock_guard lock(gRandMu);
  return (*gRand)();
}

}  // namespace korvelinsql
