// Where a log line or an error was made. std::source_location where the
// standard library offers it; the compiler builtins otherwise (clang before
// 15 with libstdc++, used by the fuzz build).
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace korvelinsql {
using SourceLocation = std::source_location;
}
#else
namespace korvelinsql {
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* fn = __builtin_FUNCTION()) noexcept {
    SourceLocation s;
    s.file_ = file;
    s.line_ = line;
    s.fn_ = fn;
    return s;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return fn_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  const char* fn_ = "";
  unsigned line_ = 0;
};
}  // namespace korvelinsql
#endif
