// Driver log lines and hex dumps.
#include "korvelinsql/outcome/driver_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace korvelinsql {

namespace {

void writeAll(std::string_view s) {
  // One write call per line; the loop only finishes a short write.
  while (!s.empty()) {
    ssize_t n = ::write(1, s.data(), s.size());
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop as well, since a write without progress would repeat forever.
    if (n <= 0) return;  // output errors are ignored
    s.remove_prefix(size_t(n));
  }
}

std::string localTimestamp() {
  auto now = std::chrono::system_clock::now();
  // The remainder keeps only the part within the second: 1700000000123 ms gives 123.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // Fills a local struct, so threads that log at once do not share a buffer.
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}.{:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string_view baseName(std::string_view path) {
  auto pos = path.find_last_of('/');
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

}  // namespace

std::string TaskName() {
  // The system call runs once per thread; later calls copy the stored name.
  thread_local const std::string name = fmt::format("thread {}", long(::syscall(SYS_gettid)));
  return name;
}

void logMsg(std::string_view level, std::string_view text, SourceLocation where) {
  writeAll(fmt::format("{} [{}] BEXAL-{} {}:{} {}\n", localTimestamp(), TaskName(), level,
                       baseName(where.file_name()), where.line(), text));
}

std::string hexDump(ByteView b) {
  std::string out;
  for (size_t off = 0; off < b.size(); off += 16) {
    fmt::format_to(std::back_inserter(out), "{:08x}  ", off);
    // The last row may be short. Its missing cells are still filled with blanks, so the text
    // column lines up: 20 bytes give a second row of 4 cells and 12 blank ones.
    size_t n = std::min<size_t>(16, b.size() - off);
    for (size_t i = 0; i < 16; ++i) {
      if (i < n)
        fmt::format_to(std::back_inserter(out), "{:02x} ", b[off + i]);
      else
        out += "   ";
      // Applies to blank cells too, or short rows would be one column off.
      if (i == 7) out += ' ';
    }
    out += " |";
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = b[off + i];
      out += (c >= 32 && c <= 126) ? char(c) : '.';
    }
    out += "|\n";
  }
  return out;
}

// Tests no bit, so the caller must test its own before calling.
void dumpLogHexDump(std::string_view title, ByteView bytes, SourceLocation where) {
  logMsg("DUMP", title, where);
  writeAll(hexDump(bytes));
}

void debugLogHexDump(std::string_view title, ByteView bytes, SourceLocation where) {
  logMsg("DEBUG", title, where);
  writeAll(hexDump(bytes));
}

}  // namespace korvelinsql
