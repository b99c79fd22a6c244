#include "korvelinsql/statements/csv_exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace korvelinsql {
namespace {

// The files exports of this process created, by device and inode, each with
// its change time when the export closed it (none while it is open). A
// removed file's inode is soon given to the next new file, so the inode
// alone would take a file the user made later at the same name for the
// export's own; a file nobody touched since keeps the change time.
struct ExportedFile {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const ExportedFile&) const = default;
};
std::mutex& ExportedMu() {
  static std::mutex mu;
  return mu;
}
std::map<ExportedFile, std::optional<timespec>>& Exported() {
  static std::map<ExportedFile, std::optional<timespec>> s;
  return s;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file is one an export of this process wrote and nobody
// changed since.
bool exportedAndUnchanged(const struct stat& st) {
  auto it = Exported().find(ExportedFile{st.st_dev, st.st_ino});
  if (it == Exported().end()) return false;
  return !it->second || sameTime(*it->second, st.st_ctim);
}

// The first UTF-8 character of a text (the whole text when it is shorter).
std::string firstCharacter(std::string_view s) {
  if (s.empty()) return {};
  auto b = static_cast<uint8_t>(s[0]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  return std::string(s.substr(0, std::min(n, s.size())));
}

std::string floatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

std::string bytesText(ByteView b) {
  std::string s = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(b[i]);
  }
  return s + "]";
}

class fileExporterCSV : public fileExporter {
 public:
  fileExporterCSV(std::string path, int fd, std::string_view sep, std::string_view quote)
      : m_sExportFilePath(std::move(path)), m_fd(fd), m_sep(firstCharacter(sep)), m_quote(firstCharacter(quote)) {
    m_buffer.reserve(kBufferSize);
  }
  ~fileExporterCSV() override { (void)close(); }

  kv::Error exportRecord(const std::vector<HostValue>& values, int64_t, bool) override {
    if (m_fd < 0) return kv::Error(fmt::format("export file {} is closed", m_sExportFilePath));
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) put(m_sep);
      if (auto text = csvFieldText(values[i])) writeField(*text);
    }
    put("\n");
    return m_err;
  }

  kv::Error close() override {
    if (m_fd < 0) return m_err;
    flush();
    if (closeExportFile(m_fd) != 0 && m_err.ok())
      m_err = kv::Error(fmt::format("close {}: {}", m_sExportFilePath, std::strerror(errno)));
    m_fd = -1;
    return m_err;
  }

  std::string getFileExportPath() const override { return m_sExportFilePath; }

 private:
  static constexpr size_t kBufferSize = 10240;

  void writeField(std::string_view text) {
    if (text.empty()) {
      put(m_quote);
      put(m_quote);
    } else if (!m_quote.empty() && text.find(m_quote) != std::string_view::npos) {
      put(m_quote);
      size_t pos = 0;
      for (size_t q; (q = text.find(m_quote, pos)) != std::string_view::npos; pos = q + m_quote.size()) {
        put(text.substr(pos, q + m_quote.size() - pos));
        put(m_quote);
      }
      put(text.substr(pos));
      put(m_quote);
    } else if ((!m_sep.empty() && text.find(m_sep) != std::string_view::npos) ||
               text.find_first_of("\r\n") != std::string_view::npos) {
      put(m_quote);
      put(text);
      put(m_quote);
    } else {
      put(text);
    }
  }

  void put(std::string_view s) {
    if (m_buffer.size() + s.size() > kBufferSize) flush();
    if (s.size() >= kBufferSize) {
      writeAll(s);
      return;
    }
    m_buffer.append(s);
  }

  void flush() {
    writeAll(m_buffer);
    m_buffer.clear();
  }

  void writeAll(std::string_view s) {
    while (!s.empty() && m_err.ok()) {
      ssize_t n = ::write(m_fd, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_err = kv::Error(fmt::format("write {}: {}", m_sExportFilePath, std::strerror(errno)));
        return;
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::string m_sExportFilePath;
  int m_fd;
  std::string m_sep, m_quote;
  std::string m_buffer;
  kv::Error m_err;
};

}  // namespace

std::optional<std::string> csvFieldText(const HostValue& v) {
  return std::visit(
      [](const auto& x) -> std::optional<std::string> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return std::nullopt;
        else if constexpr (std::is_same_v<T, double>) return floatText(x);
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, SharedBytes>) return bytesText(x.bytes);
        else if constexpr (std::is_same_v<T, KorvelinValue>) return x.String();
        else if constexpr (std::is_same_v<T, int8_t>) return std::to_string(int{x});
        else return std::to_string(x);
      },
      v);
}

const kv::Error& ErrExportWouldReplace() {
  static const kv::Error e("the file exists and no export of this kernel wrote it");
  return e;
}

namespace {

std::mutex& OpenerMu() {
  static std::mutex mu;
  return mu;
}
ExportFileOpener& Opener() {
  static ExportFileOpener opener;
  return opener;
}

// -1 and errno set, as open(2); the opener's refusal goes to `refused`.
int openWith(const ExportFileOpener& opener, const std::string& path, int flags, mode_t mode, std::string& written,
             kv::Error& refused) {
  if (!opener) {
    written = path;
    return ::open(path.c_str(), flags, mode);
  }
  auto r = opener(path, flags, mode);
  if (!r.ok()) {
    // A system error (the file exists, a link on the way) is the open's;
    // any other is the rule's refusal.
    errno = r.error().Code() != 0 ? r.error().Code() : EACCES;
    if (r.error().Code() == 0) refused = r.error();
    return -1;
  }
  written = r->path;
  return r->fd;
}

}  // namespace

void setExportFileOpener(ExportFileOpener opener) {
  std::lock_guard l(OpenerMu());
  Opener() = std::move(opener);
}

kv::Result<int> openExportFile(const std::string& path, bool empty, std::string* writtenPath) {
  ExportFileOpener opener;
  {
    std::lock_guard l(OpenerMu());
    opener = Opener();
  }
  // A link at the name is refused rather than followed: writing through it
  // would replace whatever file it points at.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  std::string written;
  kv::Error refused;
  int fd = openWith(opener, path, kFlags | O_CREAT | O_EXCL, 0600, written, refused);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST && refused.ok()) fd = openWith(opener, path, kFlags, 0, written, refused);
  if (!refused.ok()) return refused;
  if (fd < 0) return kv::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  if (writtenPath) *writtenPath = written;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kv::Error(fmt::format("open {}: not a regular file", path));
  }
  {
    std::lock_guard l(ExportedMu());
    if (created) {
      Exported()[ExportedFile{st.st_dev, st.st_ino}] = std::nullopt;
    } else if (!exportedAndUnchanged(st)) {
      ::close(fd);
      return ErrExportWouldReplace().Wrap(path);
    } else {
      Exported()[ExportedFile{st.st_dev, st.st_ino}] = std::nullopt;
    }
  }
  if (empty && !created && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return kv::Error(fmt::format("truncate {}: {}", path, std::strerror(e)));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int closeExportFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    std::lock_guard l(ExportedMu());
    auto it = Exported().find(ExportedFile{st.st_dev, st.st_ino});
    if (it != Exported().end()) it->second = st.st_ctim;
  }
  return ::close(fd);
}

kv::Result<std::unique_ptr<fileExporter>> newFileExporter(const std::string& path, int type, std::string_view separator,
                                                          std::string_view quote) {
  if (type != 1) return kv::Error(fmt::format("unsupported export file type {}", type));
  std::string written;
  auto fd = openExportFile(path, true, &written);
  if (!fd.ok()) return fd.error();
  return std::unique_ptr<fileExporter>(new fileExporterCSV(written, *fd, separator, quote));
}

}  // namespace korvelinsql
