// The driver's own diagnostic log: one line per event on standard output,
// switched per connection by the bits of the `log` connection parameter.
//
// Call sites test their bit before anything is formatted (Tracef and friends
// do it for them), so a connection with `log` 0 formats no text at all.
//
// Standard output rather than the kernel's log, on purpose: the trace is the
// driver's own, asked for per connection, in the line form its readers know,
// and it interleaves in time order with the security client's KORVSSO lines,
// which go to the same place. The kernel captures a cell's output in-process,
// not by moving file descriptor 1, so these lines reach the console of the
// process that started the kernel and never a notebook. Each line is one
// write(2), so lines of concurrent tasks never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/outcome/source_location.h"

namespace korvelinsql {

inline constexpr uint64_t kLogTrace = 1;
inline constexpr uint64_t kLogDebug = 2;
inline constexpr uint64_t kLogDump = 4;
inline constexpr uint64_t kLogTiming = 8;

// "thread <n>": a stable per-thread number.
std::string TaskName();

// Writes "%v [%v] BEXAL-%v %v:%v %v\n" for the code at `where`.
void logMsg(std::string_view level, std::string_view text,
            SourceLocation where = SourceLocation::current());

// The canonical 16-bytes-a-line hex-and-text dump; empty input gives "".
std::string hexDump(ByteView bytes);
void dumpLogHexDump(std::string_view title, ByteView bytes,
                    SourceLocation where = SourceLocation::current());
void debugLogHexDump(std::string_view title, ByteView bytes,
                     SourceLocation where = SourceLocation::current());

// A format string that also remembers where it was written, so that the log
// line names the caller rather than this header.
template <typename... Args>
struct LogFormat {
  template <typename S>
  consteval LogFormat(const S& s, SourceLocation w = SourceLocation::current())
      : str(s), where(w) {}
  fmt::format_string<Args...> str;
  SourceLocation where;
};

template <typename... Args>
void Tracef(uint64_t bits, LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  if (bits & kLogTrace) logMsg("TRACE", fmt::format(f.str, std::forward<Args>(args)...), f.where);
}
template <typename... Args>
void Debugf(uint64_t bits, LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  if (bits & kLogDebug) logMsg("DEBUG", fmt::format(f.str, std::forward<Args>(args)...), f.where);
}
template <typename... Args>
void Timingf(uint64_t bits, LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  if (bits & kLogTiming) logMsg("TIMING", fmt::format(f.str, std::forward<Args>(args)...), f.where);
}

}  // namespace korvelinsql
