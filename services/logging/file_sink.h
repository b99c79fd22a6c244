// Log files. FileSink appends to one file for good. RotatingFileSink appends
// until the next line would take the file past its size limit, then renames
// it to "<name>-<local time>.<ext>" (time as 2006-01-02T15-04-05.000),
// starts a new file, optionally gzips the backups (".gz" added), and removes
// backups beyond the count limit and those whose name time is older than
// the age limit. Both create files owner-only (0600).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "services/logging/logging.h"
#include "util/error.h"

namespace kv::log {

class FileSink : public Sink {
 public:
  // Opens `path` for appending (created 0600 when missing).
  static Result<std::shared_ptr<FileSink>> Open(const std::string& path);
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void Write(std::string_view line) override;

 private:
  std::mutex mu_;
  int fd_;
};

struct RotationSettings {
  int64_t maxSizeBytes = 100LL * 1024 * 1024;  // <= 0: the 100 MB default
  int maxBackups = 0;                          // 0: keep every backup
  int maxAgeDays = 0;                          // 0: no age limit
  bool compress = false;
};

class RotatingFileSink : public Sink {
 public:
  RotatingFileSink(std::string path, RotationSettings settings);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  void Write(std::string_view line) override;
  // Rotates now (also used by Write).
  Error Rotate();

  // The backup name for a rotation at `t` (local time).
  static std::string BackupName(const std::string& path, std::chrono::system_clock::time_point t);

 private:
  Error openExistingOrNew(size_t nextWrite);
  Error openNew();
  void mill();  // compress and remove backups

  std::mutex mu_;
  std::string path_;
  RotationSettings s_;
  int fd_ = -1;
  int64_t size_ = 0;
};

// Gzips `src` into `dst` (0600).
Error GzipFile(const std::string& src, const std::string& dst);

}  // namespace kv::log
