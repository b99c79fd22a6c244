// Backups are recognised by name only: "<stem>-<time>.<ext>" or the same
// with ".gz". The time in the name (not the file's own time) decides the age
// rule and the order, newest first.
#include "services/logging/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kv::log {

namespace fs = std::filesystem;

namespace {

// 19 characters once filled in, without the milliseconds. BackupName writes with it and BackupTime
// reads with it, relying on that length.
constexpr const char* kTimeFormat = "%Y-%m-%dT%H-%M-%S";

// Reads errno when called, so it must directly follow the call that failed.
Error Errno(const std::string& what) { return Error::Format("{}: {}", what, std::strerror(errno)); }

// write may take only part of the data, so the rest is offered again from where it stopped.
void WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

struct Parts {
  std::string dir, stem, ext;  // "/x/Log", "kernel", ".log"
};
// Only the last extension is split off, with its dot: "/x/kernel.1.log" gives the stem "kernel.1"
// and ".log".
Parts Split(const std::string& path) {
  fs::path p(path);
  return {p.parent_path().string(), p.stem().string(), p.extension().string()};
}

// Parses the time out of a backup name; false when the name is no backup.
bool BackupTime(const Parts& parts, const std::string& name, std::time_t& out, bool& compressed) {
  // For kernel.log, the name "kernel-2024-05-06T07-08-09.123.log.gz" loses "kernel-", then ".gz",
  // then ".log", which leaves the 23 characters "2024-05-06T07-08-09.123".
  std::string prefix = parts.stem + "-";
  if (name.rfind(prefix, 0) != 0) return false;
  std::string rest = name.substr(prefix.size());
  compressed = false;
  std::string suffix = parts.ext;
  if (rest.size() > suffix.size() + 3 && rest.compare(rest.size() - 3, 3, ".gz") == 0) {
    compressed = true;
    rest.resize(rest.size() - 3);
  }
  if (rest.size() <= suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  rest.resize(rest.size() - suffix.size());
  // 2006-01-02T15-04-05.000
  if (rest.size() != 23 || rest[19] != '.') return false;
  std::tm tm{};
  // strptime returns the first character it did not read, which must be the dot before the
  // milliseconds.
  const char* end = strptime(rest.c_str(), kTimeFormat, &tm);
  if (!end || *end != '.') return false;
  for (int i = 20; i < 23; ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  // Lets mktime work out whether summer time applied, because the name holds local time. With 0,
  // summer times would come out an hour off.
  tm.tm_isdst = -1;
  out = std::mktime(&tm);
  return true;
}

}  // namespace

// ---- FileSink -------------------------------------------------------------

Result<std::shared_ptr<FileSink>> FileSink::Open(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, even if others write to it too.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("open " + path);
  return std::make_shared<FileSink>(fd);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::Write(std::string_view line) {
  // A line may take several writes, so the lock keeps lines from mixing.
  std::lock_guard l(mu_);
  WriteAll(fd_, line);
}

// ---- RotatingFileSink -----------------------------------------------------

RotatingFileSink::RotatingFileSink(std::string path, RotationSettings settings)
    : path_(std::move(path)), s_(settings) {
  // Without a usable limit, 100 MiB (104857600 bytes) applies. No file is opened until the first
  // Write.
  if (s_.maxSizeBytes <= 0) s_.maxSizeBytes = 100LL * 1024 * 1024;
}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFileSink::BackupName(const std::string& path, std::chrono::system_clock::time_point t) {
  Parts parts = Split(path);
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder keeps the sign of a time before 1970: -250 becomes 750.
  if (ms < 0) ms += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, kTimeFormat, &tm);
  std::string name = fmt::format("{}-{}.{:03d}{}", parts.stem, buf, static_cast<int>(ms), parts.ext);
  return (fs::path(parts.dir) / name).string();
}

Error RotatingFileSink::openNew() {
  // O_TRUNC is what makes a size_ of 0 true when a file is still there.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("can't open new logfile");
  fd_ = fd;
  size_ = 0;
  return {};
}

// Reached from Write while no file is open: at the first line, or after a rotation failed.
Error RotatingFileSink::openExistingOrNew(size_t nextWrite) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return openNew();
  // A file left by an earlier run counts towards the limit: with a limit of 100, a file of 90 and
  // a line of 10 rotate at once.
  if (st.st_size + static_cast<int64_t>(nextWrite) >= s_.maxSizeBytes) return Rotate();
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return openNew();
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

// Takes no lock itself; Write calls it with mu_ held.
Error RotatingFileSink::Rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    // If the rename below fails, the next Write sees no open file and starts over in
    // openExistingOrNew.
    fd_ = -1;
  }
  if (fs::exists(path_)) {
    // Two rotations within one millisecond must not overwrite a backup.
    auto t = std::chrono::system_clock::now();
    std::string backup = BackupName(path_, t);
    // The compressed name is checked as well, because mill treats both forms as one backup.
    while (fs::exists(backup) || fs::exists(backup + ".gz")) {
      t += std::chrono::milliseconds(1);
      backup = BackupName(path_, t);
    }
    if (::rename(path_.c_str(), backup.c_str()) != 0) return Errno("can't rename log file");
  }
  Error e = openNew();
  mill();
  return e;
}

// Runs inside the Write that caused the rotation, so that line waits for the pruning and
// compression. The live log is not touched, as its name holds no time.
void RotatingFileSink::mill() {
  Parts parts = Split(path_);
  struct Backup {
    std::string path;
    std::time_t t;
    bool compressed;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  // With ec, a directory that cannot be opened yields no entries instead of an exception.
  for (const auto& entry : fs::directory_iterator(parts.dir.empty() ? "." : parts.dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::time_t t = 0;
    bool gz = false;
    if (BackupTime(parts, entry.path().filename().string(), t, gz)) backups.push_back({entry.path().string(), t, gz});
  }
  // Newest first, so that a position in bases below is a rank by age.
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.t > b.t; });

  // A backup and its compressed form count once: keep the newest
  // maxBackups names, then drop those past the age limit.
  std::vector<std::string> bases;
  std::vector<Backup> keep, drop;
  // Seven days, for example, put the cutoff 604800 seconds back; 0 means no age limit.
  std::time_t cutoff = s_.maxAgeDays > 0
                           ? std::time(nullptr) - static_cast<std::time_t>(s_.maxAgeDays) * 24 * 3600
                           : 0;
  for (auto& b : backups) {
    std::string base = b.compressed ? b.path.substr(0, b.path.size() - 3) : b.path;
    auto it = std::find(bases.begin(), bases.end(), base);
    // With maxBackups 2, the names A, B and C rank 0, 1 and 2, and C is dropped. A and A.gz share
    // rank 0.
    size_t rank = static_cast<size_t>(it - bases.begin());
    if (it == bases.end()) bases.push_back(base);
    bool tooMany = s_.maxBackups > 0 && rank >= static_cast<size_t>(s_.maxBackups);
    bool tooOld = s_.maxAgeDays > 0 && b.t < cutoff;
    (tooMany || tooOld ? drop : keep).push_back(b);
  }
  for (const auto& b : drop) fs::remove(b.path, ec);
  if (!s_.compress) return;
  for (const auto& b : keep) {
    if (b.compressed) continue;
    std::string gz = b.path + ".gz";
    if (fs::exists(gz)) {
      fs::remove(b.path, ec);
      continue;
    }
    // The plain file goes only once its compressed copy is complete; after a failure it stays, and
    // the next rotation tries again.
    if (GzipFile(b.path, gz).ok()) fs::remove(b.path, ec);
  }
}

void RotatingFileSink::Write(std::string_view line) {
  std::lock_guard l(mu_);
  // If opening fails, this line is dropped and the next one tries again.
  if (fd_ < 0 && !openExistingOrNew(line.size()).ok()) return;
  // With a limit of 100 and 90 written, a line of 10 still fits and one of 11 rotates. An empty
  // file takes a line of any length, since rotating would gain nothing.
  if (size_ + static_cast<int64_t>(line.size()) > s_.maxSizeBytes && size_ > 0)
    if (!Rotate().ok()) return;
  if (fd_ < 0) return;
  WriteAll(fd_, line);
  size_ += static_cast<int64_t>(line.size());
}

Error GzipFile(const std::string& src, const std::string& dst) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return Error("can't open " + src);
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("can't create " + dst);
  // From here gz owns fd and gzclose closes it; only a failed gzdopen leaves that to this
  // function.
  gzFile gz = gzdopen(fd, "wb");
  if (!gz) {
    ::close(fd);
    return Error("gzdopen failed");
  }
  char buf[64 * 1024];
  bool ok = true;
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and ends the loop, but its bytes still count: 100000
    // bytes arrive as 65536 and 34464.
    std::streamsize n = in.gcount();
    if (n > 0 && gzwrite(gz, buf, static_cast<unsigned>(n)) != n) ok = false;
  }
  // gzclose writes out what zlib still buffers, so a full disk may show only here.
  if (gzclose(gz) != Z_OK) ok = false;
  if (!ok) {
    ::unlink(dst.c_str());
    return Error("can't compress " + src);
  }
  return {};
}

}  // namespace kv::log
