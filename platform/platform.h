// The operating-system layer. Everything the kernel needs of the platform
// (owner-only files, processes, the user, signals) goes through here, so the
// rest of the code never calls POSIX directly for these concerns.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kv::platform {

namespace fs = std::filesystem;

// Joins path elements with the OS separator.
template <typename... Parts>
std::string JoinPath(const fs::path& first, const Parts&... rest) {
  fs::path p = first;
  ((p /= fs::path(rest)), ...);
  return p.string();
}

// Creates `dir` and its missing parents; folders created here are 0700.
// An existing folder is left as it is.
Error MkdirAllOwnerOnly(const std::string& dir);
// Sets 0600 on a file (0700 on a folder).
Error ChmodOwnerOnly(const std::string& path);
// Writes `data` to a temporary file beside `path` (0600), then renames it
// over `path`, so readers never see a torn file.
Error WriteFileAtomic(const std::string& path, std::string_view data);
// The same for a file rewritten many times a second: readers and a kill
// likewise see the old file or the new one, but the new one is not forced
// to disk at once (a rename over an existing file makes ext4 do that, which
// costs milliseconds each time), so a power loss may leave it empty.
Error RewriteFileAtomic(const std::string& path, std::string_view data);
// Tests: called with the temporary file's and the target's path once the
// data is written, just before the rename (empty: none); it returns 0, or an
// errno that the write then fails with, as a full disk makes it fail.
void SetAtomicWriteHookForTesting(std::function<int(const std::string& tmp, const std::string& path)> hook);
// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);
// Opens `relative` (no "..", no leading "/") inside the folder `root`
// without following any link on the way, the last name included, so that
// the file opened is the one a check of the path saw even when a folder on
// it is swapped for a link afterwards: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS from a descriptor of the root, or, where the system
// has no openat2, one name at a time with O_NOFOLLOW. The root itself is
// opened without following a link either (give it with its links resolved).
// `flags` and `mode` are open(2)'s; O_CLOEXEC is always added.
Result<int> OpenBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode);

int Pid();
int ParentPid();
// True while a process with this id exists (a zombie counts as ended).
bool ProcessAlive(int pid);
// When the process started, to the second (the system's boot time is only
// kept in whole seconds).
Result<std::chrono::system_clock::time_point> ProcessStartTime(int pid);
// Calls `onExit` once, on a thread of its own (SIGINT blocked), when the
// process `pid` ends (at once when it has already ended). The process is
// held by a pidfd from the call on, so a later process given the same id is
// never taken for it; where pidfds are missing its id is polled.
void WatchProcessExit(int pid, std::function<void()> onExit);
struct ProcessEntry {
  int pid = 0;
  std::string name;  // executable name (comm, or the base of the first argv word)
};
Result<std::vector<ProcessEntry>> ListProcesses();

// The current user's home folder and login name.
Result<std::string> HomeDir();
Result<std::string> UserName();
// Returns the variable's value, or "" when unset.
std::string Getenv(const char* name);

int NumCPU();

// Hands the pages the allocator holds unused back to the system (every
// arena's, whichever allocator the program links), after work that freed
// much at once on threads other than the one that allocated it.
void ReturnFreedMemory();

// Blocks SIGINT in the calling thread (call before any thread starts, so
// that every thread inherits the mask) and starts one thread that takes each
// SIGINT with sigwait and calls `onInterrupt`.
void StartInterruptHandler(std::function<void()> onInterrupt);
// Keeps the process's memory to itself: no core file is written, and no
// other process of the same user may attach to it or read its memory
// (/proc/<pid>/mem, ptrace); its /proc entries then belong to root. A
// password that sits in buffers the kernel cannot wipe (the messaging
// library's) stays there until overwritten. `main` calls it first.
Error KeepMemoryPrivate();

// Blocks SIGINT in the calling thread; `main` calls it first, so every thread
// the process starts inherits the mask and only the handler's sigwait takes
// the signal (one that arrives earlier waits, pending, for the handler).
void BlockInterruptSignal();

}  // namespace kv::platform
