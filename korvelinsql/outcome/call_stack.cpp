#include "korvelinsql/outcome/call_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

namespace korvelinsql {

namespace {

// Room for the frames of the error builders themselves besides the ones
// reported.
constexpr int kCaptured = kCapturedFrames;

struct Module {
  std::string path;  // as loaded; the program's own is its executable
  uintptr_t base = 0;
  bool found = false;
};

// The loaded module whose segments hold `pc`.
Module moduleOf(uintptr_t pc) {
  struct Search {
    uintptr_t pc;
    Module m;
  } s{pc, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
          if (s->pc >= from && s->pc < from + ph.p_memsz) {
            s->m = {info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr, true};
            return 1;
          }
        }
        return 0;
      },
      &s);
  if (s.m.found && s.m.path.empty()) {
    std::error_code ec;
    s.m.path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  return s.m;
}

// The last two parts of a path ("x86_64-linux-gnu/libssl.so.3").
std::string lastTwoParts(const std::string& path) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return path;
  const size_t before = path.rfind('/', last - 1);
  return before == std::string::npos ? path : path.substr(before + 1);
}

std::string baseName(const std::string& path) {
  const size_t last = path.rfind('/');
  return last == std::string::npos ? path : path.substr(last + 1);
}

// The language run time and the C library, whose frames (thread start,
// process start, callbacks of the standard library) say nothing of the
// client.
bool isRunTime(const std::string& path) {
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux", "libpthread.so", "libdl.so", "linux-vdso"};
  const std::string base = baseName(path);
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return base.rfind(p, 0) == 0; });
}

// "kv::Error korvelinsql::f(int) const" -> "korvelinsql::f"
std::string qualifiedName(const char* symbol) {
  int status = -1;
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string sig = status == 0 && demangled ? demangled : symbol;
  std::free(demangled);
  // Parameters: from the '(' that closes the name, skipping template
  // arguments that may hold parentheses of their own.
  int depth = 0;
  size_t end = sig.size();
  for (size_t i = 0; i < sig.size(); ++i) {
    if (sig[i] == '<') ++depth;
    if (sig[i] == '>') --depth;
    if (sig[i] == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  sig.resize(end);
  const size_t space = sig.find_last_of(' ');
  return space == std::string::npos ? sig : sig.substr(space + 1);
}

}  // namespace

std::vector<const void*> callersOf(const void* returnAddress, int max) {
  std::array<void*, kCaptured> frames{};
  const int n = backtrace(frames.data(), kCaptured);
  std::vector<const void*> out;
  for (int i = 0; i < n; ++i) {
    if (frames[i] != returnAddress) continue;
    for (int k = i + 1; k < n && int(out.size()) < max; ++k) out.push_back(frames[k]);
    break;
  }
  return out;
}

std::string frameLine(const void* returnAddress) {
  // One byte back lands in the call itself, not in what follows it.
  const uintptr_t pc = reinterpret_cast<uintptr_t>(returnAddress) - 1;
  // A symbol lookup walks the module's symbols and takes a millisecond in a
  // large program; errors are made again and again at the same places (a
  // bulk load drops error tables that do not exist at every start), so the
  // lines are kept, up to a bound.
  static std::mutex mu;
  static std::unordered_map<uintptr_t, std::string> lines;
  constexpr size_t kMaxKept = 4096;
  {
    std::lock_guard l(mu);
    if (auto it = lines.find(pc); it != lines.end()) return it->second;
  }
  const Module m = moduleOf(pc);
  Dl_info info{};
  std::string function = "??";
  if (dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname) function = qualifiedName(info.dli_sname);
  std::string line = m.found ? fmt::format("\n at {} {}:0x{:x}", function, baseName(m.path), pc - m.base)
                             : fmt::format("\n at {} ??:0x{:x}", function, pc);
  std::lock_guard l(mu);
  if (lines.size() < kMaxKept) lines.emplace(pc, line);
  return line;
}

std::string simpleCallStack(std::string_view separator) {
  std::array<void*, kCaptured> frames{};
  const int n = backtrace(frames.data(), kCaptured);
  std::vector<std::string> names;  // outermost first
  // Frame 0 is this function; the walk starts at its caller.
  for (int i = 1; i < n && i <= kMaxCallFrames; ++i) {
    const Module m = moduleOf(reinterpret_cast<uintptr_t>(frames[i]) - 1);
    if (!m.found || isRunTime(m.path)) continue;
    std::string name = lastTwoParts(m.path);
    static const std::string program = [] {
      std::error_code ec;
      return std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }();
    if (m.path == program) name = baseName(m.path);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.insert(names.begin(), name);
  }
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

}  // namespace korvelinsql
