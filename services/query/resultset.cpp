/*
 * Writes a run's result set into its own folder and reads it back by chunk, whole or by single
 * value. getResultsDirName makes the folder, writeCSV appends chunks to results.csv and notes
 * where they start, writeCSVIndex stores those offsets and writeMetadata the counts and columns.
 * Readers turn a history number or folder name into a folder, take the offsets from memory or
 * .csvindex, and rebuild them from the CSV when they do not fit. Folders of numbered JSON files
 * are converted to CSV on first read. The offsets in memory belong to one result set at a time.
 */
#include "services/query/resultset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"
#include "services/sqlhistory/sqlhistory_service.h"
#include "util/kernel_utils.h"

namespace kv::query {

namespace fs = std::filesystem;

namespace {

// The current chunk index with the identifier it belongs to, and the most
// recent result-set identifier. Cells run one at a time; the lock only
// keeps the values whole.
struct State {
  std::mutex mu;
  std::string indexOwner;
  // Byte offsets into results.csv: entry 0 is where chunk 1 starts, which is also the header's
  // length, and entry n-1 is where chunk n starts.
  std::vector<int64_t> index;
  std::string mostRecent;
  int64_t chunkSize = 1000;
};
State& S() {
  // Made on first use and not deleted, so code that runs while the process exits still finds it.
  static auto* s = new State();
  return *s;
}

void SetMostRecent(const std::string& id) {
  std::lock_guard l(S().mu);
  S().mostRecent = id;
}

std::string Join(const std::string& folder, const char* file) { return DiskPath(folder + "\\" + file); }

// Reads errno, so it must be called before any other call that could change it.
Error Errno(const std::string& op, const std::string& path) {
  return Error(op + " " + path + ": " + std::strerror(errno));
}

// Failures the chunk reader tells apart by identity (Error::Is): a part past
// the end and a result set without rows read as empty, and an index that does
// not start records is made again once.
const Error& ErrInvalidPart() {
  static const Error e("Invalid part number");
  return e;
}
const Error& ErrNoMetadata() {
  static const Error e("Metadata file does not exist");
  return e;
}
const Error& ErrIndexOffRecords() {
  static const Error e("the chunk index does not start records");
  return e;
}

kv::Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errno("open", path);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Errno("read", path);
  return s;
}

// A path that cannot be looked at for another reason, such as a folder without access, also counts
// as not there.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Null means the system's write; SetFileWriteForTesting puts another function in its place.
std::atomic<FileWriteFn> g_write{nullptr};

// Writes `data` to a file created owner-only (emptied when present).
Error WriteOwnerOnly(const std::string& path, std::string_view data, int extraFlags = O_TRUNC) {
  // The mode counts only when the file is created. A caller that passes O_APPEND replaces the
  // default O_TRUNC, which is what lets writeCSV add to a file instead of emptying it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0600);
  if (fd < 0) return Errno("open", path);
  const FileWriteFn write = g_write.load() ? g_write.load() : ::write;
  size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from `done`; one broken off by a
  // signal is simply tried again.
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before the close, which could overwrite errno.
      Error e = Errno("write", path);
      ::close(fd);
      return e;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides too.
  if (::close(fd) != 0) return Errno("close", path);
  return {};
}

void Quote(std::string_view v, std::string& out) { sql::AppendCsvField(out, v); }

// ---- the self-describing integer stream -------------------------------------------

void PutU(uint64_t n, std::string& out) {
  if (n < 128) {
    out += static_cast<char>(n);
    return;
  }
  char buf[8];
  int len = 0;
  while (n) {
    buf[7 - len++] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  out += static_cast<char>(-len);
  out.append(buf + 8 - len, static_cast<size_t>(len));
}

void PutS(int64_t v, std::string& out) {
  // The sign moves into the lowest bit so that small negative numbers stay short: 65 becomes 130,
  // and -65 becomes 64 shifted up with the bit set, 129.
  uint64_t u = v < 0 ? (static_cast<uint64_t>(~v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  PutU(u, out);
}

// Reads back what PutU and PutS wrote. It refers to the caller's string, which must outlive it,
// and a false return means the position is no longer of use: the decoder gives up there.
struct Reader {
  const std::string& b;
  size_t p = 0;
  bool U(uint64_t& n) {
    if (p >= b.size()) return false;
    uint8_t c = static_cast<uint8_t>(b[p++]);
    if (c < 128) {
      n = c;
      return true;
    }
    // FE read as a signed byte is -2, so two bytes follow. A count above 8 would not fit the
    // result, and one that runs past the end means a cut file; both are refused before anything is
    // read.
    int len = -static_cast<int8_t>(c);
    if (len < 1 || len > 8 || p + static_cast<size_t>(len) > b.size()) return false;
    n = 0;
    for (int i = 0; i < len; ++i) n = (n << 8) | static_cast<uint8_t>(b[p++]);
    return true;
  }
  bool S(int64_t& v) {
    uint64_t u;
    if (!U(u)) return false;
    // Undoes PutS: 129 has the low bit set, 129 >> 1 is 64, and ~64 is -65.
    v = (u & 1) ? ~static_cast<int64_t>(u >> 1) : static_cast<int64_t>(u >> 1);
    return true;
  }
  bool Byte(uint8_t want) { return p < b.size() && static_cast<uint8_t>(b[p++]) == want; }
};

// Written negated before the type description, then plain inside it and before the value. The
// decoder does not ask for this very number, only that the three places agree.
constexpr int64_t kListType = 65;

}  // namespace

// ---- paths and names ----------------------------------------------------------

std::string ResultsRoot() { return platform::JoinPath(config::GetString("kvpath"), config::GetString("resultsetdir")); }

// Folder texts may hold backslashes, which are ordinary name characters to the file system here.
// Every path built from such a text must pass through this before it is opened.
std::string DiskPath(const std::string& folderText) {
  std::string s = folderText;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string getResultSetID(const std::string& path) {
  // Paths stored by earlier versions join the root and the name with a
  // backslash while the root itself uses "/": the identifier follows the
  // last separator of either kind.
  size_t sep = path.find_last_of("/\\");
  // A text without a separator is taken as the identifier itself.
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Decides which names from outside may be joined to the results root. As separators are refused
// and dots are allowed only at the fixed places, a name that passes stands for an entry directly
// under the root. It also keeps other folders out of the search for the latest result.
bool IsResultSetName(const std::string& n) {
  // YYYY.MM.DD_hh.mm.ss.mmm_ZONE
  const char* shape = "dddd.dd.dd_dd.dd.dd.ddd_";
  size_t len = std::strlen(shape);
  // The shape is 24 characters long and at least one zone character must follow it.
  if (n.size() <= len) return false;
  for (size_t i = 0; i < len; ++i) {
    if (shape[i] == 'd' ? !(n[i] >= '0' && n[i] <= '9') : n[i] != shape[i]) return false;
  }
  for (size_t i = len; i < n.size(); ++i) {
    char c = n[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
      return false;
  }
  return true;
}

// Makes the folder and returns its full path, not just the name. It also hands the index in memory
// to the new folder, so it must run before the first writeCSV of a result set.
kv::Result<std::string> getResultsDirName() {
  std::string root = ResultsRoot();
  auto now = std::chrono::system_clock::now();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto t = now + std::chrono::milliseconds(attempt);
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char date[32], zone[16];
    std::strftime(date, sizeof date, "%Y.%m.%d_%H.%M.%S", &tm);
    std::strftime(zone, sizeof zone, "%Z", &tm);
    std::string name = fmt::format("{}.{:03d}_{}", date, ms, zone);
    std::string text = platform::JoinPath(root, name);
    // mkdir tests for the name and takes it in one step, so two kernels starting in the same
    // millisecond cannot get the same folder. Only an existing name leads to another attempt;
    // other failures end the search.
    if (::mkdir(text.c_str(), 0700) == 0) {
      std::lock_guard l(S().mu);
      S().indexOwner = name;
      S().index.clear();
      return text;
    }
    if (errno != EEXIST) return Errno("mkdir", text).Wrap("Unable to create results directory");
  }
  return Error("no free folder name").Wrap("Unable to create results directory");
}

// Removes what writers that died in the middle of a rewrite left behind and returns how many files
// went. A file goes only if its name fits, its process is not in livePids, it is a regular file
// and it was last changed before `before`.
int RemoveLeftoverTempFiles(std::chrono::system_clock::time_point before, const std::vector<int>& livePids) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator dirs(ResultsRoot(), ec), end; !ec && dirs != end; dirs.increment(ec)) {
    std::error_code dec;
    if (!dirs->is_directory(dec)) continue;
    // Each folder has its own error code, so one that cannot be read is passed over and the rest
    // are still visited.
    for (fs::directory_iterator files(dirs->path(), dec); !dec && files != end; files.increment(dec)) {
      const std::string name = files->path().filename().string();
      // <file>.tmp<pid>.<n>, as platform::RewriteFileAtomic names them.
      const size_t dot = name.rfind('.');
      const size_t tmp = dot == std::string::npos || dot == 0 ? std::string::npos : name.rfind(".tmp", dot - 1);
      if (tmp == std::string::npos) continue;
      int pid = 0;
      // For metadata.json.tmp123.4 the last dot is at 20 and ".tmp" at 13, so the text from 17 up
      // to 20, "123", is the process id.
      const char* first = name.data() + tmp + 4;
      const char* last = name.data() + dot;
      auto [p, err] = std::from_chars(first, last, pid);
      // The whole text between must read as one number that fits an int; a name like x.tmp12a.1
      // belongs to something else and stays.
      if (err != std::errc() || p != last || first == last) continue;
      if (std::find(livePids.begin(), livePids.end(), pid) != livePids.end()) continue;
      struct stat st {};
      // lstat looks at the entry itself, so a symbolic link is left alone whatever it points to.
      if (::lstat(files->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      using std::chrono::system_clock;
      const system_clock::time_point changed(std::chrono::duration_cast<system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (changed >= before) continue;
      if (::unlink(files->path().c_str()) == 0) ++removed;
      else log::Errorf("{}", Errno("unlink", files->path().string()));
    }
  }
  return removed;
}

// ---- the chunk index encoding -----------------------------------------------------

std::string EncodeCSVIndex(const std::vector<int64_t>& offsets) {
  std::string type;
  PutS(-kListType, type);
  // The length is given because the bytes written this way may include zeros, as the next such
  // text does; without it the text would end at the first zero.
  type += std::string("\x02\x01\x02", 3);
  PutS(kListType, type);
  type += std::string("\x00\x01\x04\x00\x00", 5);
  std::string value;
  PutS(kListType, value);
  value += '\0';
  PutU(offsets.size(), value);
  for (int64_t o : offsets) PutS(o, value);
  std::string out;
  PutU(type.size(), out);
  out += type;
  PutU(value.size(), out);
  out += value;
  return out;
}

// Checks the description byte by byte instead of interpreting it. Any departure gives the same
// error, and no partly read list gets out.
kv::Result<std::vector<int64_t>> DecodeCSVIndex(const std::string& bytes) {
  Reader r{bytes};
  Error bad("malformed chunk index");
  uint64_t len;
  int64_t typeId, listId;
  if (!r.U(len) || r.p + len > bytes.size() || !r.S(typeId) || typeId >= 0) return bad;
  size_t end1 = r.p - 1 + len;  // the message length counts from after the length itself
  (void)end1;
  if (!r.Byte(2) || !r.Byte(1) || !r.Byte(2) || !r.S(listId) || listId != -typeId || !r.Byte(0) || !r.Byte(1) ||
      !r.Byte(4) || !r.Byte(0) || !r.Byte(0))
    return bad;
  int64_t id;
  uint64_t count;
  // The second message must end exactly where the text ends, so a cut file and one with something
  // appended are both refused.
  if (!r.U(len) || r.p + len != bytes.size() || !r.S(id) || id != listId || !r.Byte(0) || !r.U(count)) return bad;
  // An offset takes at least one byte, so a count above the size of the text must be wrong. This
  // comes before the reserve, which would otherwise ask for whatever memory a damaged count names.
  if (count > bytes.size()) return bad;
  std::vector<int64_t> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    int64_t v;
    if (!r.S(v)) return bad;
    out.push_back(v);
  }
  if (r.p != bytes.size()) return bad;
  return out;
}

// ---- writers ------------------------------------------------------------------------

void getColumnStringValues(const std::vector<std::shared_ptr<dbaccess::DataValue>>& row, std::string& out) {
  // Kept between calls so that a thread does not set up a new buffer for each row.
  thread_local std::string scratch;
  bool first = true;
  for (const auto& v : row) {
    if (!first) out += ',';
    first = false;
    // A NULL is the one unquoted field, empty: every value, the empty text
    // included, is quoted, so readers tell the two apart.
    if (v && !v->IsNull()) Quote(v->StringView(scratch), out);
  }
  out += '\n';
}

// The header is a record like the others, quoted in the same way, so readers can check its width
// against the rows.
std::string CSVHeader(const std::vector<ColumnMetadata>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    Quote(columns[i].columnName, out);
  }
  out += '\n';
  return out;
}

// Appends one chunk, which must be whole records each ended by a line feed, as ReadChunk checks
// for that. The file's size before the append is the chunk's offset: with a 4-byte header and a
// first chunk of 10000 bytes, the entries are 4 and then 10004.
Error writeCSV(const std::string& folder, std::string_view chunk, const std::vector<ColumnMetadata>& columns,
               int64_t chunkNumber) {
  std::string path = Join(folder, "results.csv");
  log::Debugf("writeCSV: File name = '{}'", path);
  struct stat st {};
  bool existed = ::stat(path.c_str(), &st) == 0;
  int64_t before = existed ? static_cast<int64_t>(st.st_size) : 0;
  // The first chunk creates the file and goes out together with the header, so its offset is the
  // header's length instead of 0.
  if (!existed) {
    std::string data = CSVHeader(columns);
    log::Debugf("writeCSVHeader: {} chars written", data.size());
    before = static_cast<int64_t>(data.size());
    data += chunk;
    if (Error e = WriteOwnerOnly(path, data, O_APPEND); !e.ok()) return e;
  } else if (Error e = WriteOwnerOnly(path, chunk, O_APPEND); !e.ok()) {
    return e;
  }
  log::Debugf("writeCSV: {} chars written", chunk.size());
  std::lock_guard l(S().mu);
  // Chunk 1 begins a new list. Entries are added only after the write succeeded, so a chunk that
  // failed gets none.
  if (chunkNumber == 1) S().index.clear();
  S().index.push_back(before);
  log::Debugf("updateCSVIndex: file size = {}", before);
  return {};
}

// Stores whatever offsets are in memory at the moment, so it belongs after the last writeCSV and
// before another folder or reader takes the index over.
Error writeCSVIndex(const std::string& folder) {
  std::string path = Join(folder, ".csvindex");
  log::Debugf("writeCSVIndex: opening csvIndex = {}", path);
  std::vector<int64_t> index;
  {
    // The list is copied so that the lock is not held while the file is written.
    std::lock_guard l(S().mu);
    index = S().index;
  }
  log::Debugf("writeCSVIndex: encoding csvIndex = {}", fmt::join(index, " "));
  // A new file swapped in for the old one: a kill while writing leaves the
  // old index whole, never a cut one.
  if (Error e = platform::RewriteFileAtomic(path, EncodeCSVIndex(index)); !e.ok())
    return e.Wrap("Unable to write CSV index");
  return {};
}

// The three counts have the same type and stand in another order here than in writeMetadata, so
// arguments mixed up between the two would still compile.
std::string MetadataJSON(int64_t rowCount, int64_t dbRowCount, int64_t chunkCount, const std::string& chunkID,
                         uint64_t historyID, const std::string& resultSetID,
                         const nlohmann::ordered_json& columnMetadata) {
  nlohmann::ordered_json j;
  j["rowCount"] = rowCount;
  j["dbRowCount"] = dbRowCount;
  j["chunkCount"] = chunkCount;
  j["chunkID"] = chunkID;
  j["historyID"] = historyID;
  j["resultSetID"] = resultSetID;
  j["columnMetadata"] = columnMetadata;
  // Bytes that are not valid UTF-8, which database text can contain, are replaced; the default
  // handling would throw.
  std::string raw = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  // <, > and & occur only inside strings in JSON text.
  for (char c : raw) {
    // The escapes read back as the same characters, so a parser sees unchanged values.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

namespace {
nlohmann::ordered_json ColumnsJSON(const std::vector<ColumnMetadata>* columns) {
  // No columns become JSON null, not an empty list; readers test for a list before they go through
  // it.
  if (!columns || columns->empty()) return nullptr;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& c : *columns) a.push_back(c.ToJSON());
  return a;
}
}  // namespace

Error writeMetadata(int64_t rowCount, int64_t chunkCount, int64_t dbRowCount, uint64_t historyID,
                    const std::vector<ColumnMetadata>* columns, const std::string& folder) {
  log::Debugf("Writing metadata file");
  // The folder's full path is stored as resultSetID, while the identifier remembered below is its
  // last part. The "00000" gives way to the requested chunk's number in GetResultSetByID.
  std::string text = MetadataJSON(rowCount, dbRowCount, chunkCount, "00000", historyID, folder, ColumnsJSON(columns)) + "\n";
  std::string path = Join(folder, "metadata.json");
  log::Debugf("File name = '{}'", path);
  // Rewritten after every chunk; readers and a kill in between see either
  // the old file or the new one.
  if (Error e = platform::RewriteFileAtomic(path, text); !e.ok()) {
    Error w = e.Wrap("Unable to write metadata file");
    log::Errorf("{}", w);
    return w;
  }
  std::string id = getResultSetID(folder);
  // Set only once the metadata is in place, as a folder without it does not count as a result set.
  SetMostRecent(id);
  log::Debugf("writeMetadata: setting mostRecentResultSetID = {}", id);
  return {};
}

// Finds the offsets again by reading the CSV line by line and counting records. The chunks follow
// the service's present chunk size.
Error createCSVIndex(const std::string& folder) {
  std::string path = Join(folder, "results.csv");
  {
    std::lock_guard l(S().mu);
    // Emptied first, so that if the file cannot be read no other result set's offsets are left to
    // be used for this one.
    S().index.clear();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errno("open", path).Wrapf("Unable to open {} file", path);
  std::vector<int64_t> index;
  int64_t offset = 0, record = 0;
  bool quoted = false;
  std::string line;
  int64_t chunk = ServiceChunkSize();
  while (std::getline(in, line)) {
    // The limit is for one line of the file; a record whose values contain line feeds may be
    // longer in total.
    if (line.size() > 65536)
      return Error("a line is longer than 65536 bytes").Wrapf("Unable to read {} file", path);
    // getline drops the line feed, so it is added back; the offset now points at the start of the
    // next line.
    offset += static_cast<int64_t>(line.size()) + 1;
    for (char c : line)
      if (c == '"') quoted = !quoted;
    if (quoted) continue;  // the record goes on past this line feed
    log::Debugf("i = {}, offset = {}", record, offset);
    // Record 0 is the header, and the offset after it starts chunk 1. With a chunk size of 1000
    // and 1500 rows, the next entry comes after record 1000, the last row of chunk 1.
    if (record == 0 || record % chunk == 0) index.push_back(offset);
    ++record;
  }
  if (in.bad()) return Errno("read", path).Wrapf("Unable to read {} file", path);
  {
    std::lock_guard l(S().mu);
    S().index = index;
  }
  // The index in memory serves this read; one that cannot be kept (a full
  // disk) is rebuilt again at the next.
  if (Error e = writeCSVIndex(folder); !e.ok()) log::Warnf("{}", e.Wrap("The rebuilt index is used unkept"));
  return {};
}

// Replaces the offsets in memory by those of the folder. A missing file is rebuilt, but one that
// is there and cannot be read or decoded is an error, and the offsets in memory then stay as they
// were.
Error readCSVIndex(const std::string& folder) {
  std::string path = Join(folder, ".csvindex");
  log::Debugf("readCSVIndex: filename={}", path);
  auto bytes = ReadWhole(path);
  if (!bytes.ok()) {
    if (Exists(path)) return bytes.error().Wrap("Unable to read CSV index");
    // None was written (the disk was full when the result ended): it is
    // rebuilt from the results.
    if (Error e = createCSVIndex(folder); !e.ok()) return e.Wrap("Unable to create CSV index");
    return {};
  }
  auto index = DecodeCSVIndex(*bytes);
  if (!index.ok()) return index.error().Wrap("Unable to decode CSV index");
  log::Debugf("readCSVIndex: csv index = {}", fmt::join(*index, " "));
  std::lock_guard l(S().mu);
  S().index = std::move(index).value();
  return {};
}

// Turns a folder of 00000.json (metadata) and 00001.json onwards (rows) into results.csv with its
// index. ReadChunk and ReadFull come here whenever results.csv is missing, so a set that ended
// without rows does too.
Error convertToCSV(const std::string& folder) {
  log::Infof("convertToCSV: Converting JSON result set to CSV: {}", folder);
  std::string old = Join(folder, "00000.json");
  // The case of a set in the present form that has no rows. GetResultSetByID knows this error and
  // answers a request for a chunk with an empty text.
  if (!Exists(old)) return ErrNoMetadata();
  if (::rename(old.c_str(), Join(folder, "metadata.json").c_str()) != 0)
    return Errno("rename", old).Wrap("Unable to rename metadata file");
  auto md = readMetadata(folder);
  if (!md.ok()) return md.error().Wrap("Unable to read metadata file");
  std::vector<ColumnMetadata> columns;
  if (md->columnMetadata.is_array())
    for (const auto& c : md->columnMetadata) {
      ColumnMetadata m;
      m.columnName = c.value("columnName", "");
      columns.push_back(m);
    }
  int64_t chunkSize = ServiceChunkSize();
  std::string pending;
  int64_t pendingRows = 0, chunkNumber = 0;
  // The files are taken in number order until one cannot be read, which counts as the end; without
  // even the first there is nothing to convert.
  for (int n = 1;; ++n) {
    auto text = ReadWhole(Join(folder, fmt::format("{:05d}.json", n).c_str()));
    if (!text.ok()) {
      if (n == 1) return Error("No resultset files found");
      // The rows left over after the last full chunk make a shorter one.
      if (pendingRows > 0)
        if (Error e = writeCSV(folder, pending, columns, ++chunkNumber); !e.ok())
          return e.Wrap("Unable to write CSV data");
      if (Error e = writeCSVIndex(folder); !e.ok()) return e.Wrap("Unable to write CSV index");
      return {};
    }
    auto rows = nlohmann::json::parse(*text, nullptr, false);
    if (rows.is_discarded() || !rows.is_array())
      return Error("invalid chunk file").Wrap("Unable to unmarshal metadata file");
    for (const auto& obj : rows) {
      if (!obj.is_object()) return Error("invalid chunk row").Wrap("Unable to unmarshal metadata file");
      bool first = true;
      for (const auto& c : columns) {
        if (!first) pending += ',';
        first = false;
        auto it = obj.find(c.columnName);
        // A value that is missing or not a string becomes an empty quoted field, so it reads as
        // the empty text and not as NULL.
        Quote(it != obj.end() && it->is_string() ? it->get<std::string>() : std::string(), pending);
      }
      pending += '\n';
      // Rows are regrouped to the service's chunk size whatever the files held: with files of 400
      // rows and chunks of 1000, the first chunk ends at row 200 of the third file.
      if (++pendingRows == chunkSize) {
        if (Error e = writeCSV(folder, pending, columns, ++chunkNumber); !e.ok())
          return e.Wrap("Unable to write CSV data");
        pending.clear();
        pendingRows = 0;
      }
    }
  }
}

// ---- readers -----------------------------------------------------------------------

kv::Result<FileMetadata> ParseMetadata(const std::string& text) {
  // Broken JSON comes back as a discarded value instead of an exception. A member of the wrong
  // type does throw further down, hence the try; a missing one takes its default.
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("invalid metadata JSON");
  FileMetadata m;
  try {
    m.rowCount = j.value("rowCount", int64_t{0});
    m.dbRowCount = j.value("dbRowCount", int64_t{0});
    m.chunkCount = j.value("chunkCount", int64_t{0});
    m.chunkID = j.value("chunkID", "");
    m.historyID = j.value("historyID", uint64_t{0});
    m.resultSetID = j.value("resultSetID", "");
    m.columnMetadata = j.contains("columnMetadata") ? j["columnMetadata"] : nlohmann::ordered_json(nullptr);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("invalid metadata: ") + e.what());
  }
  return m;
}

kv::Result<FileMetadata> readMetadata(const std::string& folder) {
  // Part 0 is the metadata, and reading it leaves the index in memory untouched.
  auto text = ReadChunk(Context::Background(), folder, "", 0);
  if (!text.ok()) return text.error().Wrap("Unable to read metadata file");
  auto m = ParseMetadata(*text);
  if (!m.ok()) return m.error().Wrap("Unable to unmarshal metadata file");
  log::Debugf("metadata.resultSetID = {}", m->resultSetID);
  return m;
}

namespace {
// Offsets that rise (equal ones are empty chunks) and stay within `size`.
bool IndexFits(const std::vector<int64_t>& index, int64_t size) {
  // Starting from 0 also refuses a negative first entry. An empty index passes; the caller's check
  // of the chunk number deals with it.
  int64_t previous = 0;
  for (int64_t o : index) {
    if (o < previous || o > size) return false;
    previous = o;
  }
  return true;
}

// The number of records in `text` when it is whole records as the writer
// makes them (every value quoted, quotes inside doubled, a NULL an empty
// unquoted field, a line feed after each record), each of `fields` fields, else -1; a negative `fields` takes
// the first record's count and returns it there. An index entry that lies
// inside a record makes the text before or after it fail this: it then
// starts or ends inside a field, or on a record of fewer fields.
long WholeRecords(std::string_view text, long& fields) {
  size_t i = 0;
  long records = 0;
  while (i < text.size()) {
    long n = 0;
    // Each turn reads one field and leaves the position at the start of the next, or breaks at the
    // record's line feed. For "a",,"b" the turns find a quoted field, an empty one and a quoted
    // one, so n is 3.
    for (;;) {
      if (text[i] == ',' || text[i] == '\n') {
        // An empty unquoted field: a NULL.
        ++n;
        if (text[i] == '\n') break;
        if (++i >= text.size()) return -1;
        continue;
      }
      if (text[i] != '"') return -1;
      for (++i;; ++i) {
        if (i >= text.size()) return -1;
        if (text[i] != '"') continue;
        // Two quotes in a row are one quote inside the value; a single one closes it.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          ++i;
          continue;
        }
        break;
      }
      ++n;
      if (++i >= text.size()) return -1;
      if (text[i] == '\n') break;
      if (text[i] != ',' || ++i >= text.size()) return -1;
    }
    ++i;
    // The caller passes the same variable for the header and then the chunk, so the header's width
    // becomes the rule for the rows. Empty text has 0 records and passes with any width.
    if (fields < 0) fields = n;
    if (n != fields) return -1;
    ++records;
  }
  return records;
}
}  // namespace

// The whole file, header included, just as it is stored: neither the index nor the shape of the
// records is checked.
kv::Result<std::string> ReadFull(const Context&, const std::string& folder) {
  std::string path = Join(folder, "results.csv");
  log::Debugf("ReadFull: results filename = {}", path);
  if (!Exists(path))
    if (Error e = convertToCSV(folder); !e.ok()) return e.Wrap("Unable to convert JSON to CSV");
  return ReadWhole(path);
}

// Part 0 gives the metadata, parts from 1 give the header followed by that chunk, without line
// feeds at the end. An empty `id` means the offsets in memory are the right ones, as for a run
// reading what it just wrote; any other `id` that does not own them has them loaded from the
// folder first.
kv::Result<std::string> ReadChunk(const Context&, const std::string& folder, const std::string& id,
                                  int64_t chunkNumber) {
  if (chunkNumber == 0) {
    std::string path = Join(folder, "metadata.json");
    log::Debugf("ReadChunk: metadata filename = {}", path);
    if (!Exists(path)) path = Join(folder, "00000.json");
    if (!Exists(path)) return Errno("stat", path).Wrap("Metadata file not found");
    log::Debugf("ReadChunk: Reading metadata from {}", path);
    auto text = ReadWhole(path);
    if (!text.ok()) return text.error().Wrap("Unable to read metadata file");
    return text;
  }
  if (chunkNumber < 0) return ErrInvalidPart();
  std::string path = Join(folder, "results.csv");
  log::Debugf("ReadChunk: results filename = {}", path);
  if (!Exists(path))
    if (Error e = convertToCSV(folder); !e.ok()) return e.Wrap("Unable to convert JSON to CSV");
  std::string owner;
  {
    std::lock_guard l(S().mu);
    owner = S().indexOwner;
  }
  // Owners are compared as text, so a history number and the folder name of the same result set
  // count as different and cause a reload.
  if (!id.empty() && id != owner)
    if (Error e = readCSVIndex(folder); !e.ok()) return e.Wrap("Unable to read CSV index");
  std::vector<int64_t> index;
  {
    std::lock_guard l(S().mu);
    S().indexOwner = id;
    index = S().index;
  }
  log::Debugf("ReadChunk: Reading chunk from {}", path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error("Results file not found: " + path);
  const int64_t size = static_cast<int64_t>(st.st_size);
  // The entries decide how much is read and allocated, and an index file
  // can be damaged or left from another file: they must rise and lie within
  // the file as it is now. A bad index read from the folder is rebuilt from
  // the CSV file; the writer's own index in memory is never replaced.
  if (!IndexFits(index, size)) {
    log::Errorf("ReadChunk: the chunk index of {} does not fit its {} bytes", path, size);
    if (id.empty()) return Error("the chunk index does not fit the file").Wrap("Unable to read result set chunk");
    // Rebuilt before the lock is taken, as createCSVIndex takes the same lock itself and the mutex
    // cannot be locked twice by one thread.
    if (Error e = createCSVIndex(folder); !e.ok()) return e.Wrap("Unable to read result set chunk");
    std::lock_guard l(S().mu);
    index = S().index;
    if (!IndexFits(index, size))
      return Error("the chunk index does not fit the file").Wrap("Unable to read result set chunk");
  }
  // Must come before `read`, which uses entry 0 and entry chunkNumber - 1 without checking.
  if (chunkNumber > static_cast<int64_t>(index.size())) return ErrInvalidPart();
  auto read = [&](std::string& out) -> Error {
    int64_t offset = index[chunkNumber - 1];
    log::Debugf("ReadChunk: offset = {}", offset);
    // A chunk ends where the next begins, and the last one at the end of the file. With entries 4
    // and 10004 and 15004 bytes, chunk 1 is 10000 bytes long and chunk 2 is 5000.
    int64_t length = chunkNumber < static_cast<int64_t>(index.size()) ? index[chunkNumber] - offset : size - offset;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Errno("open", path);
    std::string header(static_cast<size_t>(index[0]), '\0');
    if (!in.read(header.data(), static_cast<std::streamsize>(header.size())))
      return Error("short read").Wrap("Unable to read result set header");
    log::Debugf("ReadChunk: offset = {}, chunkLength = {}", offset, length);
    std::string chunk(static_cast<size_t>(length), '\0');
    in.seekg(offset);
    if (!in.read(chunk.data(), length)) return Error("short read").Wrap("Unable to read result set chunk");
    // Entries in order and in bounds can still lie inside records: the
    // header and the chunk must each be whole records of one width.
    long fields = -1;
    if (WholeRecords(header, fields) != 1 || WholeRecords(chunk, fields) < 0)
      return ErrIndexOffRecords();
    out = header + chunk;
    return {};
  };
  std::string out;
  if (Error e = read(out); !e.ok()) {
    // Only offsets that miss the records are worth a rebuild; a failed open or read would fail
    // again. The second attempt is the last.
    if (!e.Is(ErrIndexOffRecords())) return e;
    log::Errorf("ReadChunk: the chunk index of {} does not start its records", path);
    if (id.empty()) return e.Wrap("Unable to read result set chunk");
    if (Error r = createCSVIndex(folder); !r.ok()) return r.Wrap("Unable to read result set chunk");
    {
      std::lock_guard l(S().mu);
      index = S().index;
    }
    // The rebuilt index may have fewer entries than the damaged one, so the number is checked
    // again.
    if (chunkNumber > static_cast<int64_t>(index.size())) return ErrInvalidPart();
    if (Error again = read(out); !again.ok()) return again.Wrap("Unable to read result set chunk");
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

namespace {
// A result set is there while its folder holds its metadata (of either form).
bool HoldsResultSet(const std::string& folder) {
  return Exists(Join(folder, "metadata.json")) || Exists(Join(folder, "00000.json"));
}
}  // namespace

// Answers from memory while that result set is still there and searches the results root
// otherwise. Finding none is not an error: the text is then empty, and callers must test for it.
kv::Result<std::string> GetMostRecentResultSetId() {
  const std::string root = ResultsRoot();
  {
    // A run that failed removed its folder, and a history delete may have
    // removed it since: then the last result set that is still there counts.
    std::lock_guard l(S().mu);
    if (!S().mostRecent.empty() && HoldsResultSet(platform::JoinPath(root, S().mostRecent))) return S().mostRecent;
  }
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return Error("open " + root + ": " + ec.message());
  std::vector<std::string> names;
  for (const auto& e : it) {
    std::string name = e.path().filename().string();
    if (IsResultSetName(name)) names.push_back(std::move(name));
  }
  // Names are start times: the greatest is the latest.
  std::sort(names.begin(), names.end(), std::greater<>());
  std::string best;
  for (const auto& name : names)
    if (HoldsResultSet(platform::JoinPath(root, name))) {
      best = name;
      break;
    }
  std::lock_guard l(S().mu);
  S().mostRecent = best;
  return best;
}

namespace {

bool ParseHistoryID(const std::string& id, int64_t& out) {
  // The whole text must be a number. A folder name also starts with digits, but reading stops at
  // its first dot, so it is not mistaken for a history number.
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), out);
  return !id.empty() && ec == std::errc() && p == id.data() + id.size();
}

// `dir` when it is there. A folder that was removed (a history delete
// removes folders before entries) reads as neither an empty result set nor
// a set without metadata.
kv::Result<std::string> ExistingFolder(const std::string& id, const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(DiskPath(dir), ec)) return dir;
  return Error::Format("The files of result set {} are missing: {} does not exist", id, DiskPath(dir));
}

// The folder of a result set named by a history number or a folder name.
kv::Result<std::string> ResolveFolder(const Context& ctx, const std::string& id, bool viaHistory) {
  int64_t hid;
  // viaHistory changes only the wording of a failed history read, not which folder is found.
  if (ParseHistoryID(id, hid)) {
    auto items = sqlhistory::GetSQLHistoryItem(ctx, hid);
    if (!items.ok())
      return viaHistory ? items.error().Wrapf("Unable to read history item {}", hid)
                        : items.error().Wrapf("Unable to read history item {}", hid).Wrap(
                              "Failed to get resultSetID from History");
    std::string dir = items->empty() ? "" : items->front().ResultSetId;
    // An unknown history number and an entry that stored no result set end alike here.
    if (dir.empty()) return Error::Format("No result set for history id {}", hid);
    log::Debugf("GetResultSetByID: resultSetDir from history = {}", dir);
    return ExistingFolder(id, dir);
  }
  // A name from a request must be a folder name of the writer's form.
  if (!IsResultSetName(id)) return Error::Format("Invalid result set id '{}'", id);
  std::string dir = platform::JoinPath(ResultsRoot(), id);
  log::Debugf("GetResultSetByID: resultSetDir from chunkDir/resultSetID = {}", dir);
  return ExistingFolder(id, dir);
}

}  // namespace

// Returns the data and the metadata as a pair. A number from 1 reads that chunk, 0 the whole file,
// and a negative one the metadata alone. Metadata that cannot be read is logged and left empty,
// and the data is still returned.
kv::Result<std::pair<std::string, std::string>> GetResultSetByID(const Context& ctx, const std::string& id,
                                                                 int64_t chunkNumber) {
  log::Debugf("GetResultSetByID: resultSetID = {}, chunkNum = {}", id, chunkNumber);
  auto folder = ResolveFolder(ctx, id, true);
  if (!folder.ok()) return folder.error();
  std::string data;
  if (chunkNumber > 0) {
    auto c = ReadChunk(ctx, *folder, id, chunkNumber);
    if (c.ok()) {
      data = *c;
      log::Debugf("GetResultSetByID: successfully read chunk, len = {}", data.size());
    } else if (!c.error().Is(ErrInvalidPart()) && !c.error().Is(ErrNoMetadata())) {
      // A part beyond the end (or a result set without rows) is a missing
      // part and reads as empty; a chunk that is there but cannot be read is
      // an error, never an empty result.
      return c.error().Wrapf("Unable to read chunk {} of {}", chunkNumber, *folder);
    }
  } else if (chunkNumber == 0) {
    auto f = ReadFull(ctx, *folder);
    if (!f.ok()) return f.error().Wrapf("Unable to read full result set: {}", *folder);
    data = *f;
  }
  std::string metadata;
  auto m = ReadChunk(ctx, *folder, id, 0);
  if (m.ok()) metadata = *m;
  else log::Errorf("{}", m.error().Wrap("Unable to read chunk"));
  log::Debugf("Got Metadata = {}", metadata);
  if (!metadata.empty()) {
    auto md = ParseMetadata(metadata);
    if (!md.ok()) return md.error();
    // The stored folder path is handed out with backslashes; DiskPath turns them back when such a
    // text is used as a path.
    std::string rs = md->resultSetID;
    for (char& c : rs)
      if (c == '/') c = '\\';
    // The metadata is written anew so that it names the part asked for: chunk 3 gives "00003", the
    // full set "00000".
    metadata = MetadataJSON(md->rowCount, md->dbRowCount, md->chunkCount, fmt::format("{:05d}", chunkNumber),
                            md->historyID, rs, md->columnMetadata);
    log::Debugf("Returning New Metadata = {}", metadata);
  }
  return std::make_pair(data, metadata);
}

kv::Result<std::pair<std::string, std::string>> GetMostRecentResultSet(const Context& ctx, int64_t chunkNumber) {
  auto id = GetMostRecentResultSetId();
  if (!id.ok()) return id.error().Wrap("Unable to get most recent result");
  if (id->empty()) return Error("No result sets found");
  return GetResultSetByID(ctx, *id, chunkNumber);
}

namespace {

// CSV records: comma separated, double-quote quoting, fields may span lines.
class CSVReader {
 public:
  explicit CSVReader(std::istream& in) : in_(in) {}
  // Reads one record, and returns false at the end of the input or when it ends inside quotes. A
  // line feed within quotes belongs to the value. NULL and the empty text both come out as an
  // empty string.
  bool Next(std::vector<std::string>& fields) {
    fields.clear();
    std::string f;
    // `quoted` says that the present field began with a quote, `inQuotes` that it is still open,
    // and `any` that something was read, so the line feed ending the file does not lead to one
    // more, empty record.
    bool quoted = false, any = false, inQuotes = false;
    for (;;) {
      int c = in_.get();
      if (c == EOF) {
        if (!any) return false;
        fields.push_back(f);
        return !inQuotes;
      }
      any = true;
      if (inQuotes) {
        if (c == '"') {
          if (in_.peek() == '"') {
            in_.get();
            f += '"';
          } else {
            inQuotes = false;
          }
        } else {
          f += static_cast<char>(c);
        }
        continue;
      }
      // A quote opens a field only as its first character; elsewhere outside quotes it is kept as
      // text.
      if (c == '"' && f.empty() && !quoted) {
        inQuotes = quoted = true;
      } else if (c == ',') {
        fields.push_back(f);
        f.clear();
        quoted = false;
      } else if (c == '\n') {
        // The carriage return of a CRLF line end is dropped, but one inside a quoted value is part
        // of it.
        if (!f.empty() && f.back() == '\r' && !quoted) f.pop_back();
        fields.push_back(f);
        return true;
      } else {
        f += static_cast<char>(c);
      }
    }
  }

 private:
  std::istream& in_;
};

}  // namespace

// Looks up one value with the column's type name. Row 0 is the header, so data rows count from 1.
// An empty id means the most recent result set, and the first column whose name matches without
// regard to case is taken.
kv::Result<std::pair<std::string, std::string>> GetColumnData(const Context& ctx, const std::string& idIn,
                                                              int64_t row, const std::string& column) {
  std::string id = idIn;
  if (id.empty()) {
    auto recent = GetMostRecentResultSetId();
    if (!recent.ok()) return recent.error().Wrap("Unable to get most recent result");
    if (recent->empty()) return Error("No result sets found");
    id = *recent;
  }
  auto folder = ResolveFolder(ctx, id, false);
  if (!folder.ok()) return folder.error();
  auto text = ReadChunk(ctx, *folder, "", 0);
  if (!text.ok()) return text.error().Wrapf("Unable to read result set metadata: {}", *folder);
  auto md = ParseMetadata(*text);
  if (!md.ok()) return md.error();
  int64_t position = -1;
  std::string type;
  if (md->columnMetadata.is_array())
    for (size_t i = 0; i < md->columnMetadata.size(); ++i) {
      const auto& c = md->columnMetadata[i];
      if (EqualFold(c.value("columnName", ""), column)) {
        position = static_cast<int64_t>(i);
        type = c.value("columnTypeName", "");
        break;
      }
    }
  log::Debugf("column = {}, type = {}", column, type);
  // A column stored without a type name is refused here as well, since the type is part of the
  // answer.
  if (position < 0 || type.empty()) return Error::Format("Column '{}' is not a column in this result set ", column);
  std::string path = Join(*folder, "results.csv");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::Format("Unable to Open File : '{}', ERROR : '{}'", path, std::strerror(errno));
  CSVReader reader(in);
  std::vector<std::string> fields;
  size_t width = 0;
  // Records have no fixed length, so the file is read from its start up to the wanted row.
  for (int64_t r = 0; r <= row; ++r) {
    // Past the end, or at a record whose width differs from the header's, the fields are emptied,
    // which the check after the loop turns into an error. A negative row skips the loop and ends
    // there too.
    if (!reader.Next(fields) || (r > 0 && fields.size() != width)) {
      fields.clear();
      break;
    }
    if (r == 0) width = fields.size();
  }
  if (row < 0 || fields.empty() || position >= static_cast<int64_t>(fields.size()))
    return Error::Format("Unable to get {} of row {}", column, row);
  return std::make_pair(fields[static_cast<size_t>(position)], type);
}

// Forgets the index and the most recent result set but keeps the chunk size. Files stay, so the
// next question for the latest one searches the folder.
void ResetResultSetState() {
  std::lock_guard l(S().mu);
  S().indexOwner.clear();
  S().index.clear();
  S().mostRecent.clear();
}

void SetServiceChunkSize(int64_t size) {
  std::lock_guard l(S().mu);
  // Zero or less falls back to 1000, so the rebuild, which divides by this size, is not given a
  // zero.
  S().chunkSize = size > 0 ? size : 1000;
}

int64_t ServiceChunkSize() {
  std::lock_guard l(S().mu);
  return S().chunkSize;
}

// Null brings the system's write back. The function goes to WriteOwnerOnly, and so to the CSV
// data, not to the files replaced through the platform's rewrite.
void SetFileWriteForTesting(FileWriteFn fn) { g_write = fn; }

}  // namespace kv::query
