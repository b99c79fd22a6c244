// The process-wide leveled logger. Every entry is formatted whole and written
// under one lock, so lines of different threads never interleave. Fatal
// entries flush and end the process with status 1; panic entries flush and
// abort.
//
// The destination changes at most a few times at start-up: standard error,
// then held in memory (HeldSink) until the log file is known, which then
// receives the held entries first; see internal/config.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/error.h"

namespace kv::log {

enum class Level { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// "panic", "fatal", "error", "warn"/"warning", "info", "debug", "trace" in
// any case; anything else is an error (callers then use Debug).
Result<Level> ParseLevel(std::string_view name);
std::string_view LevelName(Level level);
// `s` in double quotes with backslash escapes (quotes, backslashes, control
// characters), as entries quote their message.
std::string QuoteText(std::string_view s);

// Where entries go. Write receives one whole line including its line feed.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
  virtual void Flush() {}
};
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

// Keeps the entries written to it until the next SetOutput, which writes
// them, in order, to the new destination before anything else. A kernel's
// standard streams are the front end's (its console, its server log), so the
// lines of a start wait here for the log file. Bounded: past kHeldLimit
// bytes further entries are dropped, and the count of them is said.
class HeldSink : public Sink {
 public:
  static constexpr std::size_t kHeldLimit = 1 << 20;
  void Write(std::string_view line) override;
  // The held lines, each whole, and no longer held; `dropped` receives the
  // number of entries that did not fit.
  std::vector<std::string> Take(std::size_t& dropped);

 private:
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

enum class Format {
  kDefault,         // logger default before set-up: short, no full timestamp
  kFullTimestamps,  // time="<RFC 3339 local>" level=<name> msg=<text>
  kPlain,           // level=<name> msg=<text>
};

// A HeldSink being replaced hands what it holds to `sink` first.
void SetOutput(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> Output();
// Writes out what the destination buffers (before the process ends).
void Flush();
void SetLevel(Level level);
Level GetLevel();
void SetFormat(Format format);
bool Enabled(Level level);

// Formats and writes one entry. Fatal exits (1) after writing; Panic aborts.
void Write(Level level, std::string_view msg);
// The text of one entry as it would be written (for tests).
std::string FormatEntry(Level level, std::string_view msg, Format format);

template <typename... A>
void Logf(Level l, fmt::format_string<A...> f, A&&... a) {
  if (Enabled(l) || l <= Level::Fatal) Write(l, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A> void Tracef(fmt::format_string<A...> f, A&&... a) { Logf(Level::Trace, f, std::forward<A>(a)...); }
template <typename... A> void Debugf(fmt::format_string<A...> f, A&&... a) { Logf(Level::Debug, f, std::forward<A>(a)...); }
template <typename... A> void Infof(fmt::format_string<A...> f, A&&... a) { Logf(Level::Info, f, std::forward<A>(a)...); }
template <typename... A> void Warnf(fmt::format_string<A...> f, A&&... a) { Logf(Level::Warn, f, std::forward<A>(a)...); }
template <typename... A> void Errorf(fmt::format_string<A...> f, A&&... a) { Logf(Level::Error, f, std::forward<A>(a)...); }
template <typename... A> [[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) {
  Write(Level::Fatal, fmt::format(f, std::forward<A>(a)...));
  __builtin_unreachable();
}

}  // namespace kv::log
