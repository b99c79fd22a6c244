#include "internal/config/log_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/file_sink.h"
#include "util/kernel_utils.h"

namespace kv::config {

std::pair<log::Level, Error> getLogLevel() {
  auto l = log::ParseLevel(GetString("loglevel"));
  if (!l.ok()) return {log::Level::Debug, l.error()};
  return {*l, Error()};
}

// The first step of the configuration. The kernel's standard streams are the
// front end's (its console's input line, its server's log), so entries wait
// in memory until initLogging names the log's destination, which receives
// them first; a fatal entry goes to standard error at once as well.
void SetLogStdout() {
  if (!dynamic_cast<log::HeldSink*>(log::Output().get())) log::SetOutput(std::make_shared<log::HeldSink>());
  log::SetFormat(log::Format::kFullTimestamps);
  log::SetLevel(getLogLevel().first);
}

std::shared_ptr<log::Sink> getLogFile() {
  if (GetBool("logstdout")) {
    log::Debugf("logstdout = true; logging to stdout");
    return log::StdoutSink();
  }
  std::string path = platform::JoinPath(GetString("kvpath"), "Log", "kernel.log");
  log::Debugf("log file path = {}", path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // The first kernel writes this file for its whole life, unrotated.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return log::StdoutSink();
    if (Error e = platform::ChmodOwnerOnly(path); !e.ok()) log::Fatalf("{}", e.Wrap("Unable to chmod log file"));
    return std::make_shared<log::FileSink>(fd);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return log::StdoutSink();
  ::close(fd);
  if (Error e = platform::ChmodOwnerOnly(path); !e.ok()) log::Fatalf("{}", e.Wrap("Unable to chmod log file"));
  int64_t maxSize = GetInt("logmaxsize");
  int64_t maxBackups = GetInt("logmaxbackups");
  int64_t maxAge = GetInt("logmaxage");
  bool compress = GetBool("logcompress");
  log::Debugf("log parameters: maxsize = '{}', maxbackups = '{}', maxage = ;'{}', compress = '{}'", maxSize,
              maxBackups, maxAge, compress);
  log::RotationSettings s;
  s.maxSizeBytes = maxSize * 1024 * 1024;
  s.maxBackups = static_cast<int>(maxBackups);
  s.maxAgeDays = static_cast<int>(maxAge);
  s.compress = compress;
  return std::make_shared<log::RotatingFileSink>(path, s);
}

void initLogging() {
  std::string dir = platform::JoinPath(GetString("kvpath"), "Log");
  if (Error e = platform::MkdirAllOwnerOnly(dir); !e.ok()) log::Fatalf("{}", e);
  log::SetOutput(getLogFile());
  log::SetFormat(log::Format::kFullTimestamps);
  log::SetLevel(getLogLevel().first);
}

void DoLog(const std::string& component, const std::string& level, const std::string& message,
           const std::string& detail) {
  log::Level l;
  if (level == "debug") l = log::Level::Debug;
  else if (level == "info") l = log::Level::Info;
  else if (level == "warn") l = log::Level::Warn;
  else if (level == "error") l = log::Level::Error;
  else return;
  std::string c = ToUpper(component);
  log::Logf(l, "{}: {}", c, message);
  if (!detail.empty()) log::Logf(l, "{}: DETAIL: {}", c, detail);
}

}  // namespace kv::config
