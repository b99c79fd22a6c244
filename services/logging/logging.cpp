/*
 * Turns leveled messages into single text lines and hands them to the current sink. Write filters
 * by level, formats the entry and passes it on while holding the state's mutex, the same one
 * SetOutput, SetFormat and Flush take. Nothing called under that lock may log through Write again,
 * because the mutex is not recursive. Panic and Fatal bypass the level filter and end the process
 * once the lock is released.
 */
#include "services/logging/logging.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "util/kernel_utils.h"

namespace kv::log {

namespace {

// Writes straight to a descriptor it does not own: there is no destructor, so descriptors 1 and 2
// stay open when the sink goes away.
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view line) override {
    const char* p = line.data();
    std::size_t left = line.size();
    // write may take only part of the line, so the loop carries on from where it stopped; an error
    // or a zero result drops the rest.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

// mu guards sink and format. level is atomic instead, so Enabled can turn an entry away without
// taking the lock.
struct State {
  std::mutex mu;  // serialises formatting destination changes and writes
  std::shared_ptr<Sink> sink = StderrSink();
  std::atomic<int> level{static_cast<int>(Level::Info)};
  Format format = Format::kDefault;
};

State& S() {
  static State* s = new State();  // never destroyed: logging may run at exit
  return *s;
}

// Indexed by the numeric value of Level, so the order must match the enum.
constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};

// Only the listed ASCII characters may stand bare; a space, '=' or a byte of a multi-byte
// character forces quotes. Empty text is quoted too, so that the field still shows a value.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return true;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
  if (!NeedsQuoting(s)) {
    out += s;
    return;
  }
  out += QuoteText(s);
}

std::string LocalRfc3339Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  // The offset is made positive so that division and remainder give plain digits: -12600 seconds
  // becomes '-' and 12600, printed as -03:30.
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02d}:{:02d}", buf, sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  // The bytes must be unsigned: as negative chars, those from 0x80 up would pass the c < 0x20 test
  // and be escaped. Now UTF-8 text goes through unchanged, while 0x1b becomes \x1b.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Result<Level> ParseLevel(std::string_view name) {
  std::string n = ToLower(name);
  if (n == "panic") return Level::Panic;
  if (n == "fatal") return Level::Fatal;
  if (n == "error") return Level::Error;
  if (n == "warn" || n == "warning") return Level::Warn;
  if (n == "info") return Level::Info;
  if (n == "debug") return Level::Debug;
  if (n == "trace") return Level::Trace;
  return Error("not a valid log Level: " + QuoteText(name));
}

std::string_view LevelName(Level level) { return kNames[static_cast<int>(level)]; }

// Each call returns the same object, which lets Write compare pointers to see whether the
// destination is already standard error.
std::shared_ptr<Sink> StdoutSink() {
  static auto s = std::make_shared<FdSink>(1);
  return s;
}
std::shared_ptr<Sink> StderrSink() {
  static auto s = std::make_shared<FdSink>(2);
  return s;
}

// Has no lock of its own and relies on the logger's. An entry that does not fit is dropped whole,
// yet a shorter one after it may still be held.
void HeldSink::Write(std::string_view line) {
  if (bytes_ + line.size() > kHeldLimit) {
    ++dropped_;
    return;
  }
  bytes_ += line.size();
  lines_.emplace_back(line);
}

std::vector<std::string> HeldSink::Take(std::size_t& dropped) {
  std::vector<std::string> out = std::move(lines_);
  dropped = dropped_;
  lines_.clear();
  bytes_ = 0;
  dropped_ = 0;
  return out;
}

// A null sink means standard error. Held lines go directly to the new sink before it is installed,
// all under the lock, so no entry from another thread can get ahead of them.
void SetOutput(std::shared_ptr<Sink> sink) {
  std::lock_guard<std::mutex> l(S().mu);
  if (!sink) sink = StderrSink();
  if (auto* held = dynamic_cast<HeldSink*>(S().sink.get()); held && held != sink.get()) {
    std::size_t dropped = 0;
    for (const std::string& line : held->Take(dropped)) sink->Write(line);
    // The notice is formatted and written by hand, since calling the logger here would lock the
    // mutex a second time.
    if (dropped > 0)
      sink->Write(FormatEntry(Level::Warn, fmt::format("{} start-up log entries did not fit and were dropped", dropped),
                              S().format));
  }
  if (S().sink) S().sink->Flush();
  S().sink = std::move(sink);
}

void Flush() {
  std::lock_guard<std::mutex> l(S().mu);
  if (S().sink) S().sink->Flush();
}

std::shared_ptr<Sink> Output() {
  std::lock_guard<std::mutex> l(S().mu);
  return S().sink;
}

void SetLevel(Level level) { S().level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(S().level.load()); }

void SetFormat(Format format) {
  std::lock_guard<std::mutex> l(S().mu);
  S().format = format;
}

// Lower numbers are more severe: at Info (4), levels 0 to 4 pass and Debug (5) does not.
bool Enabled(Level level) { return static_cast<int>(level) <= S().level.load(); }

// The two timestamped formats give the same text; kPlain starts at level=. A line feed inside the
// message is escaped, so an entry is always one line.
std::string FormatEntry(Level level, std::string_view msg, Format format) {
  std::string out;
  out.reserve(msg.size() + 64);
  if (format == Format::kFullTimestamps) {
    out += "time=\"";
    out += LocalRfc3339Now();
    out += "\" ";
  } else if (format == Format::kDefault) {
    // The logger's default before set-up: time as seconds since start is of
    // no use here, so it carries the full time too but keeps level first.
    out += "time=\"";
    out += LocalRfc3339Now();
    out += "\" ";
  }
  out += "level=";
  out += LevelName(level);
  out += " msg=";
  AppendQuoted(out, msg);
  out += '\n';
  return out;
}

void Write(Level level, std::string_view msg) {
  State& s = S();
  if (Enabled(level) || level <= Level::Fatal) {
    std::lock_guard<std::mutex> l(s.mu);
    std::string line = FormatEntry(level, msg, s.format);
    s.sink->Write(line);
    if (level <= Level::Fatal) {
      s.sink->Flush();
      // The line that ends the process also goes where whoever started it
      // looks: a front end shows only standard error, and a log file on a
      // full disk may not take it.
      if (s.sink != StderrSink()) StderrSink()->Write(line);
    }
  }
  if (level == Level::Fatal) {
    // Neither _Exit nor abort can be relied on to flush C streams, so it is done first. _Exit also
    // skips atexit handlers and static destructors. Fatalf tells the compiler that this call does
    // not return, so this branch must keep ending the process.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (level == Level::Panic) {
    std::fflush(nullptr);
    std::abort();
  }
}

}  // namespace kv::log
