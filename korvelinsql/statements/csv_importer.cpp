#include "korvelinsql/statements/csv_importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/statements/typed_values.h"

namespace korvelinsql {
namespace {

constexpr size_t kReadBufferSize = 4096;
// Fields longer than this travel as deferred large objects outside bulk
// loads; their row data is then a 4-byte token.
constexpr size_t kDeferredLobThreshold = 32000;

size_t utf8Length(uint8_t lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

// The first UTF-8 character of a text, and its code point.
std::string firstCharacter(std::string_view s) {
  if (s.empty()) return {};
  return std::string(s.substr(0, std::min(utf8Length(static_cast<uint8_t>(s[0])), s.size())));
}

int32_t codePoint(std::string_view c) {
  if (c.empty()) return 0;
  auto b = static_cast<uint8_t>(c[0]);
  if (c.size() == 1) return b;
  int32_t cp = b & (0xFF >> (c.size() + 1));
  for (size_t i = 1; i < c.size(); ++i) cp = (cp << 6) | (static_cast<uint8_t>(c[i]) & 0x3F);
  return cp;
}

class fileImporterCSV : public fileImporter {
 public:
  fileImporterCSV(std::string name, int fd, off_t size, std::string_view sep, std::string_view quote)
      : m_sFileName(std::move(name)), m_fd(fd), m_size(size), m_sep(firstCharacter(sep)),
        m_quote(firstCharacter(quote)), m_rFieldSeparator(codePoint(m_sep)), m_rFieldQuote(codePoint(m_quote)) {
    m_buffer.resize(kReadBufferSize);
  }
  ~fileImporterCSV() override { (void)close(); }

  kv::Error close() override {
    if (m_fd < 0) return {};
    int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0) return kv::Error(fmt::format("close {}: {}", m_sFileName, std::strerror(errno)));
    return {};
  }

  std::string getFileName() const override { return m_sFileName; }

  std::string String() const override {
    return fmt::format(
        "fileImporterCSV: m_sFileName={} size={} m_bPourwelling={} m_rFieldSeparator={} m_rFieldQuote={} "
        "m_nSegmentNumber={} m_RecNumber={} m_nErrorCount={} m_errChain={}",
        m_sFileName, m_size, m_bPourwelling, m_rFieldSeparator, m_rFieldQuote, m_nSegmentNumber, m_nRecordNumber,
        m_nErrorCount, m_errChain);
  }

  Segment getBatchSegment(uint32_t budget, bool pourwelling) override;
  bool recordsHandedOut() const override { return m_bRecordsHandedOut; }

 private:
  // One field of the record being parsed, as positions in the line buffer
  // until the record is complete: further lines may still be appended to
  // the buffer, so values are made only at the end.
  struct Field {
    bool null = false;
    std::vector<std::pair<size_t, size_t>> pieces;  // [start, end) runs that form the value
  };
  struct Parsed {
    std::vector<NamedValue> record;
    bool have = false;
    bool eof = false;
    bool parseError = false;
    kv::Error err;
  };

  // Reads up to and including the next LF, or to the end of the file; false
  // on a read failure. m_bEOF tells whether the end was met.
  bool readLine(bool append, kv::Error& err);
  Parsed processRecord();
  Parsed parseError(std::string_view detail);
  size_t lineEnd() const;
  bool startsWith(size_t pos, std::string_view what) const {
    const std::string& l = *m_abyLine;
    return pos + what.size() <= l.size() && l.compare(pos, what.size(), what) == 0;
  }

  std::string m_sFileName;
  int m_fd;
  off_t m_size;
  bool m_bPourwelling = false;
  std::string m_sep, m_quote;
  int32_t m_rFieldSeparator, m_rFieldQuote;
  kv::Error m_errChain;
  int64_t m_nErrorCount = 0;
  int64_t m_nLineNumber = 0;
  int64_t m_nRecordNumber = -1;
  int64_t m_nColumnNumber = 0;
  int64_t m_nSegmentNumber = 0;
  size_t m_nFieldsPerRecord = 0;
  uint64_t m_nRecordByteCount = 0;
  std::optional<std::vector<NamedValue>> m_aoLastRecord;
  bool m_bHeaderSeen = false;
  bool m_bRecordsHandedOut = false;
  bool m_bEOF = false;
  std::shared_ptr<std::string> m_abyLine = std::make_shared<std::string>();
  std::string m_buffer;
  size_t m_bufPos = 0, m_bufLen = 0;
};

bool fileImporterCSV::readLine(bool append, kv::Error& err) {
  if (!append) m_abyLine = std::make_shared<std::string>();
  std::string& line = *m_abyLine;
  const size_t before = line.size();
  m_nColumnNumber = -1;
  m_bEOF = false;
  // Lines are counted as they hold bytes, so that the empty read at the end
  // of the file does not move error texts past the file's last line.
  struct Count {
    fileImporterCSV& self;
    const std::string& line;
    size_t before;
    ~Count() {
      if (line.size() > before) ++self.m_nLineNumber;
    }
  } count{*this, line, before};
  for (;;) {
    if (m_bufPos == m_bufLen) {
      if (m_fd < 0) {
        err = kv::Error(fmt::format("read {}: file is closed", m_sFileName));
        return false;
      }
      ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = kv::Error(fmt::format("read {}: {}", m_sFileName, std::strerror(errno)));
        return false;
      }
      if (n == 0) {
        m_bEOF = true;
        return true;
      }
      m_bufPos = 0;
      m_bufLen = static_cast<size_t>(n);
    }
    const char* begin = m_buffer.data() + m_bufPos;
    const void* lf = std::memchr(begin, '\n', m_bufLen - m_bufPos);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1 : m_bufLen - m_bufPos;
    line.append(begin, take);
    m_bufPos += take;
    if (lf) return true;
  }
}

// Where the line end of the buffer begins: the final LF and the CRs right
// before it; the buffer's size when it does not end with LF.
size_t fileImporterCSV::lineEnd() const {
  const std::string& l = *m_abyLine;
  if (l.empty() || l.back() != '\n') return l.size();
  size_t e = l.size() - 1;
  while (e > 0 && l[e - 1] == '\r') --e;
  return e;
}

fileImporterCSV::Parsed fileImporterCSV::parseError(std::string_view detail) {
  ++m_nErrorCount;
  Parsed p;
  p.parseError = true;
  p.eof = m_bEOF;
  p.err = kv::Error(fmt::format("parse error in record {}; line {}: {}", m_nRecordNumber, m_nLineNumber, detail));
  return p;
}

fileImporterCSV::Parsed fileImporterCSV::processRecord() {
  m_nRecordByteCount = 0;
  for (;;) {
    kv::Error err;
    if (!readLine(false, err)) {
      Parsed p;
      p.err = err;
      return p;
    }
    if (m_abyLine->empty()) {
      Parsed p;
      p.eof = true;
      return p;
    }
    if (lineEnd() != 0) break;  // not a blank line
    if (m_bEOF) {
      Parsed p;
      p.eof = true;
      return p;
    }
  }
  size_t pos = 0;
  ++m_nRecordNumber;
  std::vector<Field> fields;
  const size_t qlen = m_quote.size(), slen = m_sep.size();
  bool ended = false;
  while (!ended && pos < m_abyLine->size()) {
    Field f;
    if (startsWith(pos, m_quote)) {
      pos += qlen;
      size_t pieceStart = pos, searchFrom = pos;
      for (;;) {
        size_t q = m_abyLine->find(m_quote, searchFrom);
        if (q == std::string::npos) {
          if (m_bEOF) return parseError(fmt::format("extraneous quote ({}) in field", m_quote));
          size_t before = m_abyLine->size();
          kv::Error err;
          if (!readLine(true, err)) {
            Parsed p;
            p.err = err;
            return p;
          }
          searchFrom = before >= qlen ? before - (qlen - 1) : 0;
          if (searchFrom < pieceStart) searchFrom = pieceStart;
          continue;
        }
        size_t after = q + qlen;
        if (startsWith(after, m_quote)) {
          // A doubled quote stands for one.
          f.pieces.emplace_back(pieceStart, after);
          pieceStart = searchFrom = after + qlen;
          continue;
        }
        if (startsWith(after, m_sep)) {
          f.pieces.emplace_back(pieceStart, q);
          pos = after + slen;
          // A separator at the very end of a last line without LF still
          // divides off an empty last field, as it would before a LF.
          if (pos == m_abyLine->size()) fields.push_back(std::move(f)), f = Field{}, f.null = true, ended = true;
          break;
        }
        size_t cr = after;
        while (cr < m_abyLine->size() && (*m_abyLine)[cr] == '\r') ++cr;
        if ((cr < m_abyLine->size() && (*m_abyLine)[cr] == '\n') || after == m_abyLine->size()) {
          f.pieces.emplace_back(pieceStart, q);
          ended = true;
          break;
        }
        return parseError(fmt::format("extraneous quote ({}) in field", m_quote));
      }
    } else {
      size_t s = m_abyLine->find(m_sep, pos);
      size_t end;
      if (s != std::string::npos) {
        end = s;
        if (s == pos) f.null = true;
      } else {
        end = std::max(lineEnd(), pos);
        if (end == pos) f.null = true;
        ended = true;
      }
      if (!f.null) {
        if (m_abyLine->find(m_quote, pos) < end)
          return parseError(fmt::format("bare quote ({}) in non-quoted-field", m_quote));
        f.pieces.emplace_back(pos, end);
      }
      if (s != std::string::npos) {
        pos = s + slen;
        if (pos == m_abyLine->size()) fields.push_back(std::move(f)), f = Field{}, f.null = true, ended = true;
      }
    }
    fields.push_back(std::move(f));
  }

  if (m_nFieldsPerRecord == 0) {
    m_nFieldsPerRecord = fields.size();
  } else if (fields.size() != m_nFieldsPerRecord) {
    m_nColumnNumber = 0;
    return parseError(fmt::format("wrong number of fields in record, expected value is {} actual value is {}",
                                  m_nFieldsPerRecord, fields.size()));
  }

  Parsed p;
  p.have = true;
  p.eof = m_bEOF;
  p.record.reserve(fields.size());
  std::shared_ptr<const void> keep = m_abyLine;
  const auto* base = reinterpret_cast<const uint8_t*>(m_abyLine->data());
  for (const Field& f : fields) {
    size_t len = 0;
    if (f.null) {
      p.record.push_back(NamedValue{"", 1, newKorvelinBoundNull(kTypeVarchar, 0, 0, 0, 0)});
    } else if (f.pieces.size() == 1) {
      auto [b, e] = f.pieces[0];
      len = e - b;
      p.record.push_back(NamedValue{"", 1, KorvelinValue::Present(kTypeVarchar, 0, ByteView(base + b, len), keep)});
    } else {
      Bytes own;
      for (auto [b, e] : f.pieces) own.insert(own.end(), base + b, base + e);
      len = own.size();
      p.record.push_back(NamedValue{"", 1, KorvelinValue::Owned(kTypeVarchar, 0, std::move(own))});
    }
    m_nRecordByteCount += (len > kDeferredLobThreshold && !m_bPourwelling) ? 4 : len;
  }
  return p;
}

fileImporter::Segment fileImporterCSV::getBatchSegment(uint32_t budget, bool pourwelling) {
  m_nErrorCount = 0;
  ++m_nSegmentNumber;
  m_bPourwelling = pourwelling;
  Segment seg;
  uint64_t bytes = 0;
  size_t dataRecords = 0;
  if (m_aoLastRecord) {
    m_bRecordsHandedOut = true;
    seg.records.push_back(std::move(*m_aoLastRecord));
    m_aoLastRecord.reset();
    bytes = m_nRecordByteCount;
    ++m_nRecordNumber;
    ++dataRecords;
  }
  bool parseErrorsMet = false;
  for (;;) {
    Parsed p = processRecord();
    if (!p.err.ok()) {
      if (!p.parseError || pourwelling) {
        seg.lastRecord = 0;
        seg.recordErrors = p.parseError;
        seg.err = p.err;
        return seg;
      }
      parseErrorsMet = true;
      m_errChain = chainError(m_errChain, p.err);
      if (p.eof) break;
      continue;
    }
    if (!p.have) break;  // the end of the file
    if (!m_bHeaderSeen) {
      // The header counts toward the first segment's budget but is never
      // returned, and it is never held back: a segment that ended at it
      // would look like the end of the file.
      m_bHeaderSeen = true;
      bytes += m_nRecordByteCount;
    } else if (budget != 0 && dataRecords > 0 && bytes + m_nRecordByteCount > budget) {
      // Held for the next segment; a segment always takes its first data
      // record whatever its size, so no record is ever lost to the budget.
      m_aoLastRecord = std::move(p.record);
      --m_nRecordNumber;
      break;
    } else {
      m_bRecordsHandedOut = true;
      seg.records.push_back(std::move(p.record));
      bytes += m_nRecordByteCount;
      ++dataRecords;
    }
    if (p.eof) break;
  }
  if (m_nSegmentNumber == 1 && seg.records.empty() && !m_aoLastRecord && !parseErrorsMet) {
    seg.err = kv::Error(fmt::format("the file {} contains no records", m_sFileName));
    return seg;
  }
  if (!m_errChain.ok()) {
    seg.err = kv::Error(fmt::format("\n{} parser errors:\n{}", m_nErrorCount, m_errChain.Text()));
    seg.recordErrors = true;
    m_errChain = {};
  }
  seg.lastRecord = m_nRecordNumber;
  return seg;
}

}  // namespace

kv::Result<std::unique_ptr<fileImporter>> newFileImporter(const std::string& path, int type,
                                                          std::string_view separator, std::string_view quote) {
  if (type != 1) return kv::Error(fmt::format("unsupported import file type {}", type));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return kv::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return kv::Error(fmt::format("stat {}: {}", path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return kv::Error(fmt::format("open {}: not a regular file", path));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<fileImporter>(new fileImporterCSV(path, fd, st.st_size, separator, quote));
}

}  // namespace korvelinsql
