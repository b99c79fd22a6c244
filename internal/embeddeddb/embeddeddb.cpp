#include "internal/embeddeddb/embeddeddb.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/logging/logging.h"

namespace kv::embeddeddb {

const std::vector<std::string>& SchemaStatements() {
  static const std::vector<std::string> s = {
      "CREATE TABLE IF NOT EXISTS connectionprofile (Profilename TEXT NOT NULL PRIMARY KEY, Description TEXT, Type "
      "TEXT, Username TEXT, Dbaddress TEXT, Defaultdb TEXT, Properties TEXT, Portnumber TEXT, Catalog TEXT);",
      "CREATE TABLE IF NOT EXISTS preference (Key TEXT NOT NULL PRIMARY KEY, Value TEXT);",
      "CREATE TABLE IF NOT EXISTS historyItem (id INTEGER PRIMARY KEY, dateTime TEXT NOT NULL, source TEXT NOT NULL, "
      "destination TEXT, rowCount BIGINT NOT NULL, result TEXT, sqlStatement CLOB, languageType TEXT, userId TEXT, "
      "elapsedTime BIGINT NOT NULL, dbmsTime BIGINT, fetchTime BIGINT, resultSetId TEXT);",
      "CREATE TABLE IF NOT EXISTS historyItemParameter (historyItemId INTEGER CONSTRAINT historyForeignKey REFERENCES "
      "historyItem(id) ON DELETE CASCADE, parameterNumber INTEGER NOT NULL, parameterName TEXT, sqlDataType TEXT NOT "
      "NULL, inOutType TEXT NOT NULL, parameterValue TEXT, outValue TEXT);",
  };
  return s;
}

kv::Result<std::shared_ptr<sql::DB>> initDB(const std::string& path) {
  log::Debugf("Inside initDB {}\n", path);
  // Create the file owner-only before SQLite does, so it is never readable
  // by others, not even between creation and the chmod below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    // A new file: a write-ahead log and its index left beside it belong to
    // a store that was removed (a kernel may still hold them open). The new
    // store must not take them for its own. No other kernel can have made
    // logs of the new store yet: only a start switches a store to logging
    // ahead, and every start holds the folder's lock, as this one does now.
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
  }
  sql::sqlitedriver::Register();
  auto db = sql::DB::Open(sql::sqlitedriver::kDriverName, path);
  if (!db.ok()) return db.error();
  if (Error e = (*db)->Ping(Context::Background()); !e.ok()) return e;
  return db;
}

Error initSchema(sql::DB& db, const std::vector<std::string>& statements) {
  for (const auto& s : statements) {
    auto r = db.Exec(Context::Background(), s);
    if (!r.ok()) return r.error();
  }
  return {};
}

namespace {

namespace fs = std::filesystem;

// An exclusive lock on the store's folder for as long as it lives. The
// lock is advisory: it orders the starts of kernels, which all take it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& path)
      : fd_(::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A folder that cannot be opened cannot hold the store either; the
    // open of the store then says why.
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

Error InitializeLocked(const std::string& path) {
  log::Debugf("Inside embeddeddb initialize: ");
  auto db = initDB(path);
  if (!db.ok()) return db.error().Wrap("Error opening embedded database");
  if (Error e = initSchema(**db, SchemaStatements()); !e.ok()) {
    (*db)->Close();
    return e.Wrap("Error creating table");
  }
  // Write-ahead logging: a commit is one synced append to the log instead
  // of a rollback journal's four syncs, and it is on disk as surely when
  // the commit returns (the synchronous level stays FULL). The mode is kept
  // in the file. A store another process holds in a transaction keeps its
  // mode for now: slower, but just as safe.
  if (auto r = (*db)->Exec(Context::Background(), "PRAGMA journal_mode=WAL"); !r.ok())
    log::Warnf("The kernel's store {} keeps its rollback journal: {}", path, r.error());
  (*db)->Close();
  if (Error e = platform::ChmodOwnerOnly(path); !e.ok()) return e.Wrap("Unable to chmod embedded db file");
  return {};
}

// SQLite found no database in the file, or a damaged one.
bool IsDamaged(const Error& e) {
  const int code = sql::sqlitedriver::PrimaryCode(e);
  return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

// Another process (a kernel sharing the store, a tool that has it open)
// held the store's lock for longer than a session waits for it.
bool IsLocked(const Error& e) {
  const int code = sql::sqlitedriver::PrimaryCode(e);
  return code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */;
}

// Why a store that failed with `e` cannot be used, and what to do about it,
// read from the file system where it tells more than SQLite's words.
std::string UnusableStoreText(const std::string& path, const Error& e) {
  constexpr const char* kThen = "then start the kernel again";
  if (IsLocked(e))
    return fmt::format(
        "The kernel's store {} is locked by another process, which held its write lock for longer than the kernel "
        "waits ({} s at each of {} tries): end or finish that process, {}",
        path, sql::sqlitedriver::kBusyTimeoutMs / 1000, kStartTries, kThen);
  const std::string dir = fs::path(path).parent_path().string();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    return fmt::format("The kernel's store {} is a folder, not a file: move the folder away, {}", path, kThen);
  struct statvfs vfs {};
  if (sql::sqlitedriver::PrimaryCode(e) == 13 /* SQLITE_FULL */ ||
      (::statvfs(dir.c_str(), &vfs) == 0 && vfs.f_bavail == 0))
    return fmt::format("The disk that holds the kernel's store {} is full ({}): free some space, {}", path,
                       e.RootMessage(), kThen);
  const std::string& target = exists ? path : dir;
  if (::access(target.c_str(), exists ? (R_OK | W_OK) : (W_OK | X_OK)) != 0) {
    const int err = errno;
    std::string why;
    if (err == EPERM)
      why = "it is marked immutable or append-only (lsattr shows it, chattr -i lifts it)";
    else if (err == EROFS)
      why = "its file system is mounted read-only";
    else if (err == EACCES && exists && st.st_uid != ::geteuid())
      why = fmt::format("it belongs to another user (uid {}) and the kernel runs as uid {}", st.st_uid, ::geteuid());
    else if (err == EACCES)
      why = fmt::format("its permissions ({:o}) do not let the kernel's user read and write it",
                        st.st_mode & 07777);
    else
      why = std::strerror(err);
    if (exists)
      return fmt::format("The kernel's store {} cannot be written: {}. Make it writable, {}", path, why, kThen);
    return fmt::format("The folder {} of the kernel's store cannot be written: {}. Make it writable, {}", dir, why,
                       kThen);
  }
  // The store's log files are made beside it.
  if (exists && ::access(dir.c_str(), W_OK | X_OK) != 0)
    return fmt::format("The folder {} of the kernel's store cannot be written: {}. Make it writable, {}", dir,
                       std::strerror(errno), kThen);
  return fmt::format("Unable to use the kernel's store {}: {}", path, e);
}

// Moves `from` to `to` unless `to` exists; a file that is not there is
// nothing to move.
Error MoveAside(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || errno == ENOENT)
    return {};
  return Error(std::strerror(errno), errno);
}

// Keeps the damaged store and its log files under a name of their own, in
// the same folder; returns that name.
kv::Result<std::string> KeepDamaged(const std::string& path, std::chrono::system_clock::time_point now) {
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
  std::string kept = path + ".damaged-" + stamp;
  for (int n = 2; fs::exists(kept) || fs::exists(kept + "-wal"); ++n)
    kept = path + ".damaged-" + stamp + "-" + std::to_string(n);
  if (Error e = MoveAside(path, kept); !e.ok()) return e.Wrapf("Unable to move the damaged store to {}", kept);
  // The log and its index follow under the kept name, so that SQLite opens
  // the kept file with them.
  for (const char* suffix : {"-wal", "-shm"})
    if (Error e = MoveAside(path + suffix, kept + suffix); !e.ok())
      log::Errorf("{}", e.Wrapf("Unable to move {}{} beside the damaged store", path, suffix));
  return kept;
}

std::mutex& NoticeMu() {
  static std::mutex mu;
  return mu;
}
std::string& Notice() {
  static std::string n;
  return n;
}

}  // namespace

Error InitializeAt(const std::string& path) {
  FolderLock lock(path);
  return InitializeLocked(path);
}

kv::Result<std::string> OpenOrReplaceDamaged(const std::string& path, std::chrono::system_clock::time_point now) {
  FolderLock lock(path);
  Error e = InitializeLocked(path);
  if (e.ok()) return std::string();
  if (!IsDamaged(e)) return Error(UnusableStoreText(path, e), e.Code());
  auto kept = KeepDamaged(path, now);
  if (!kept.ok())
    return Error(fmt::format("The kernel's store {} is damaged ({}) and could not be kept aside ({}): move it away, "
                             "then start the kernel again",
                             path, e.RootMessage(), kept.error()));
  if (Error again = InitializeLocked(path); !again.ok()) return Error(UnusableStoreText(path, again), again.Code());
  return fmt::format(
      "The kernel's store {} could not be read ({}). It was kept as {} and a new, empty store was started: the "
      "connection profiles, preferences and history saved before are in the kept file.",
      path, e.RootMessage(), *kept);
}

kv::Result<std::string> OpenTryingWhileLocked(const std::string& path, std::chrono::system_clock::time_point now,
                                              const std::function<void(int)>& between) {
  for (int tried = 1;; ++tried) {
    auto notice = OpenOrReplaceDamaged(path, now);
    if (notice.ok() || tried == kStartTries || !IsLocked(notice.error())) return notice;
    between(tried);
  }
}

void Initialize() {
  const std::string path = config::GetString("dbpath");
  auto notice = OpenTryingWhileLocked(path, std::chrono::system_clock::now(), [&path](int tried) {
    log::Warnf("The kernel's store {} is still locked by another process after try {} of {}: trying again", path,
               tried, kStartTries);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  if (!notice.ok()) log::Fatalf("{}", notice.error());
  if (notice->empty()) return;
  log::Warnf("{}", *notice);
  std::lock_guard l(NoticeMu());
  Notice() = *notice;
}

std::string StartNotice() {
  std::lock_guard l(NoticeMu());
  return Notice();
}

}  // namespace kv::embeddeddb
