/*
 * Wraps the Linux calls for files, processes, signals and memory, and hands failures back as Error
 * or Result values built from errno. Both atomic writers fill a temporary file beside the target
 * through one shared helper and differ in how they swap it in. The process functions read /proc,
 * with pidfd or a signal test where that serves better. OpenBeneath lets the kernel confine a path
 * and walks it name by name where openat2 cannot be used. SIGINT is taken by one waiting thread,
 * which works only if the other threads have the signal blocked.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/thread.h"

namespace kv::platform {

namespace {

// Takes the error number as an argument so that a caller can save errno before a close or unlink
// changes it.
Error Errno(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

}  // namespace

// An empty name counts as success. Mode 0700 applies to folders made here; those that exist keep
// their mode.
Error MkdirAllOwnerOnly(const std::string& dir) {
  if (dir.empty()) return Error();
  // The folder itself first: at every start but the first one it exists,
  // and a new one whose parents exist needs no walk either. The walk below
  // makes the missing parents and says which component is in the way.
  if (::mkdir(dir.c_str(), 0700) == 0) return Error();
  // The name may belong to a file, so only a folder, or a link to one, ends the call here;
  // anything else goes on to the walk for its error message.
  if (errno == EEXIST) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
  }
  fs::path p(dir);
  fs::path cur;
  for (const auto& part : p) {
    cur /= part;
    // For /a/b the walk visits /, /a and /a/b; the root is skipped, since it cannot be made.
    if (cur.empty() || cur == cur.root_path()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0) {
      int e = errno;
      // Parents that exist pass here, and so does a folder that another process made in the
      // meantime.
      if (e == EEXIST) {
        struct stat st{};
        if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return Error("mkdir " + cur.string() + ": not a directory");
      }
      return Errno("mkdir " + cur.string(), e);
    }
  }
  return Error();
}

Error ChmodOwnerOnly(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Errno("chmod " + path, errno);
  // A folder needs the execute bit to be entered.
  mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if (::chmod(path.c_str(), mode) != 0) return Errno("chmod " + path, errno);
  return Error();
}

namespace {
// A static inside a function is built on first use, whatever the order in which other files'
// globals start. Access takes no lock, so the hook has to be set while no other thread writes.
std::function<int(const std::string&, const std::string&)>& AtomicWriteHook() {
  static std::function<int(const std::string&, const std::string&)> hook;
  return hook;
}
}  // namespace

void SetAtomicWriteHookForTesting(std::function<int(const std::string& tmp, const std::string& path)> hook) {
  AtomicWriteHook() = std::move(hook);
}

namespace {
// Writes `data` to a new owner-only file beside `path`; returns its name.
Result<std::string> WriteTempBeside(const std::string& path, std::string_view data) {
  // One generator per thread needs no lock. For the path a.json in process 42 the name looks like
  // a.json.tmp42.123456; being in the same folder, the file can be renamed onto the path without
  // crossing file systems.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = path + ".tmp" + std::to_string(Pid()) + "." + std::to_string(rng() & 0xffffff);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("open " + tmp, errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A signal can interrupt the write before any byte is taken, so it is tried again.
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Errno("write " + tmp, e);
    }
    // A write may take less than asked: if 4 of 10 bytes went out, the next turn offers the other
    // 6.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0600) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Errno("close " + tmp, e);
  }
  // A hook that returns an error number stands for a failed write, and the temporary file is
  // removed as for a real one.
  if (auto& hook = AtomicWriteHook())
    if (int e = hook(tmp, path); e != 0) {
      ::unlink(tmp.c_str());
      return Errno("write " + tmp, e);
    }
  return tmp;
}
}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  auto tmp = WriteTempBeside(path, data);
  if (!tmp.ok()) return tmp.error();
  // The rename replaces the name in one step, so a reader opening the path gets the old content or
  // the new, not a mixture.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return Errno("rename " + *tmp, e);
  }
  return Error();
}

Error RewriteFileAtomic(const std::string& path, std::string_view data) {
  auto tmp = WriteTempBeside(path, data);
  if (!tmp.ok()) return tmp.error();
  // Swapped in, then the old file (now under the temporary name) removed. A
  // rename over an existing file would make ext4 write the new one out at
  // once, milliseconds each time, which a file rewritten after every chunk
  // of a result set cannot afford.
  if (::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(tmp->c_str());
    return Error();
  }
  // The exchange needs both names to exist, so the first write of a file comes here, as does a
  // file system without that operation.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return Errno("rename " + *tmp, e);
  }
  return Error();
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errno("open " + path, errno ? errno : ENOENT);
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only bad() is tested: copying an empty file sets the fail bit of ss, yet it is a valid read
  // that returns an empty string.
  if (in.bad()) return Error("read " + path + ": I/O error");
  return ss.str();
}

int Pid() { return static_cast<int>(::getpid()); }
int ParentPid() { return static_cast<int>(::getppid()); }

Result<std::chrono::system_clock::time_point> ProcessStartTime(int pid) {
  // Field 22 of the process's stat line: clock ticks after boot; the boot
  // time is the "btime" line of /proc/stat.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return Error("no process " + std::to_string(pid));
  // The command name may itself hold parentheses, so the last one is taken. What follows starts
  // with field 3, which is why the count below begins there.
  auto close = line.rfind(')');
  if (close == std::string::npos) return Error("unreadable stat line of process " + std::to_string(pid));
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int n = 3; n <= 22 && fields >> field; ++n)
    if (n == 22) std::from_chars(field.data(), field.data() + field.size(), ticks);
  std::ifstream all("/proc/stat");
  long long boot = -1;
  while (std::getline(all, line))
    if (line.rfind("btime ", 0) == 0) std::from_chars(line.data() + 6, line.data() + line.size(), boot);
  long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks == 0 || boot < 0 || hz <= 0) return Error("no start time for process " + std::to_string(pid));
  // With a boot time of 1000 s, 250 ticks and 100 ticks per second, this gives 1000 s + 2500 ms =
  // 1002.5 s.
  return std::chrono::system_clock::time_point(std::chrono::seconds(boot)) +
         std::chrono::milliseconds(static_cast<long long>(ticks) * 1000 / hz);
}

// onExit runs once on a detached thread, so what it captures must still exist then. The pidfd is
// opened before that thread starts and stays tied to this process even if its number is reused.
// ESRCH means the process is already gone; after another failure the thread looks every 250 ms.
void WatchProcessExit(int pid, std::function<void()> onExit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const bool gone = fd < 0 && errno == ESRCH;
  StartThread([pid, fd, gone, onExit = std::move(onExit)] {
    if (fd >= 0) {
      // A pidfd becomes readable when its process ends, and it need not be a child of this one.
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      ::close(fd);
    } else if (!gone) {
      while (ProcessAlive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    onExit();
  }).detach();
}

bool ProcessAlive(int pid) {
  // kill would take 0 or a negative number as a process group.
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // A process that has ended has no stat file either: kill then fails with ESRCH and the answer is
  // false. EPERM means that it exists but may not be signalled.
  if (!stat) {
    // Without /proc, fall back to the signal test.
    return ::kill(pid, 0) == 0 || errno == EPERM;
  }
  std::string line;
  std::getline(stat, line);
  // The state letter follows the parenthesised command name, which may itself
  // hold blanks and parentheses.
  auto close = line.rfind(')');
  // In "42 (a b) S 1" the state is two places after the parenthesis. A line without one counts as
  // alive.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  // A zombie has ended and only waits for its parent to collect it, so it counts as gone.
  return state != 'Z' && state != 'X';
}

Result<std::vector<ProcessEntry>> ListProcesses() {
  DIR* d = ::opendir("/proc");
  if (!d) return Errno("opendir /proc", errno);
  std::vector<ProcessEntry> out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Keeps only the entries whose whole name is a positive number.
    if (!end || *end != '\0' || pid <= 0) continue;
    std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string argv0;
    // Arguments are separated by zero bytes, so this reads the first one alone.
    if (cmdline) std::getline(cmdline, argv0, '\0');
    std::string name;
    // Kernel threads have an empty command line and are named from comm. A process that ends
    // meanwhile may be listed with an empty name.
    if (!argv0.empty()) {
      name = fs::path(argv0).filename().string();
    } else {
      std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
      if (comm) std::getline(comm, name);
    }
    out.push_back({static_cast<int>(pid), name});
  }
  ::closedir(d);
  return out;
}

Result<std::string> HomeDir() {
  std::string h = Getenv("HOME");
  if (!h.empty()) return h;
  struct passwd pw{};
  struct passwd* res = nullptr;
  char buf[4096];
  // An unknown user is not an error of the call: it returns 0 and leaves res null. The strings lie
  // in buf and are copied before it goes.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) != 0 || !res || !pw.pw_dir)
    return Error("user: unknown userid " + std::to_string(::getuid()));
  return std::string(pw.pw_dir);
}

Result<std::string> UserName() {
  struct passwd pw{};
  struct passwd* res = nullptr;
  char buf[4096];
  // The reverse order of HomeDir: the user database decides, and USER serves only when it has no
  // entry.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) != 0 || !res || !pw.pw_name) {
    std::string u = Getenv("USER");
    if (!u.empty()) return u;
    return Error("user: unknown userid " + std::to_string(::getuid()));
  }
  return std::string(pw.pw_name);
}

// An unset variable and an empty one look the same to the caller.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

int NumCPU() {
  unsigned n = std::thread::hardware_concurrency();
  // The library returns 0 when it cannot tell the number.
  return n == 0 ? 1 : static_cast<int>(n);
}

// jemalloc's control entry, present only in programs that link it (the
// kernels and the benchmarks; the tests and the sanitizer builds keep the
// C library's allocator or their runtime's). Its settings are in
// allocator_settings.cpp.
extern "C" {
// Being weak, the symbol may stay undefined at link time; its address is then null, which
// ReturnFreedMemory tests.
int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));
}

void ReturnFreedMemory() {
  if (mallctl != nullptr) {
    // Every arena's unused pages ("4096" is MALLCTL_ARENAS_ALL).
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

// A new thread inherits the mask of the one that starts it, so this has to run before other
// threads are started.
void BlockInterruptSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartInterruptHandler(std::function<void()> onInterrupt) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // sigwait needs the signal blocked, and blocking it before the thread starts gives that thread
  // the same mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, fn = std::move(onInterrupt)]() {
    for (;;) {
      int sig = 0;
      // The callback runs on this thread, so the next SIGINT waits until it returns, and several
      // that arrive meanwhile count as one.
      if (sigwait(&set, &sig) == 0 && sig == SIGINT && fn) fn();
    }
  }).detach();
}

Error KeepMemoryPrivate() {
  // Lowering the hard limit too means an unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return Error(std::strerror(errno), errno).Wrap("setrlimit(RLIMIT_CORE)");
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return Error(std::strerror(errno), errno).Wrap("prctl(PR_SET_DUMPABLE)");
  return Error();
}

namespace {

Error openError(const std::string& what, int err) { return Error(std::strerror(err), err).Wrapf("open {}", what); }

// One name at a time, each opened with O_NOFOLLOW from its folder.
Result<int> openByNames(int rootFd, const std::string& relative, int flags, mode_t mode) {
  const fs::path rel(relative);
  std::vector<std::string> names;
  for (const auto& part : rel) names.push_back(part.string());
  if (names.empty()) return openError(relative, EINVAL);
  // The walk closes each folder as it moves on; the copy leaves rootFd open for its owner.
  int dir = ::dup(rootFd);
  if (dir < 0) return openError(relative, errno);
  // For a/b/c this opens a and then b as folders, and leaves c to the open below with the caller's
  // flags.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // A name that leads upwards gets EXDEV, the code RESOLVE_BENEATH gives for leaving the root.
    if (names[i] == ".." || names[i] == "/") {
      ::close(dir);
      return openError(relative, EXDEV);
    }
    int next = ::openat(dir, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(dir);
    // With these flags a symbolic link fails with ENOTDIR; it is reported as ELOOP, as openat2
    // does for a refused link.
    if (next < 0) return openError(relative, err == ENOTDIR ? ELOOP : err);
    dir = next;
  }
  if (names.back() == "..") {
    ::close(dir);
    return openError(relative, EXDEV);
  }
  int fd = ::openat(dir, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int err = errno;
  ::close(dir);
  if (fd < 0) return openError(relative, err);
  return fd;
}

long openat2Call(int dirFd, const char* path, int flags, mode_t mode, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  // openat2 refuses a mode when no file is to be created, where open ignores it.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
}

}  // namespace

// Opens relative below root, with symbolic links refused in both; the caller owns the returned
// descriptor.
Result<int> OpenBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode) {
  if (relative.empty() || relative.front() == '/') return openError(relative, EINVAL);
  long rootFd = openat2Call(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS);
  // ENOSYS comes from a kernel without openat2, EPERM from a sandbox filter that blocks it. Other
  // errors concern the root itself and are returned below.
  const bool haveOpenat2 = !(rootFd < 0 && (errno == ENOSYS || errno == EPERM));
  if (!haveOpenat2) {
    // One name at a time from "/": the root holds no link once resolved.
    int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return openError(root, errno);
    auto r = openByNames(top, fs::path(root).relative_path().string(), O_PATH | O_DIRECTORY, 0);
    ::close(top);
    if (!r.ok()) return r.error();
    auto fd = openByNames(*r, relative, flags, mode);
    ::close(*r);
    return fd;
  }
  if (rootFd < 0) return openError(root, errno);
  long fd = openat2Call(static_cast<int>(rootFd), relative.c_str(), flags | O_CLOEXEC, mode,
                        RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  const int err = errno;
  ::close(static_cast<int>(rootFd));
  if (fd < 0) return openError(relative, err);
  return static_cast<int>(fd);
}

}  // namespace kv::platform
