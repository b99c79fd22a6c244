/*
 * Holds the process-wide parse lock, the stream that feeds leniently decoded text to a lexer, and
 * the stack check that abandons a parse nested too deeply.
 */
#include "internal/antlr/antlr_input.h"

#include <cstdint>

#include "platform/thread.h"
#include "util/utf8.h"

namespace kv::antlr {

std::mutex& ParseLock() {
  static std::mutex mu;
  return mu;
}

CodePointStream::CodePointStream(std::string_view utf8)
    : CodePointStream(DecodeUtf8Lenient(utf8)) {}

CodePointStream::CodePointStream(std::u32string code_points) : antlr4::ANTLRInputStream("") {
  _data = std::move(code_points);
  p = 0;
}

ParseAborted::ParseAborted(Reason reason)
    : std::runtime_error(reason == Reason::kTooDeep ? "input nested too deeply" : "parse cancelled"),
      reason_(reason) {}

void CheckStackDepth() {
  // The bounds of a thread's stack never change; ask the system once.
  thread_local const uintptr_t limit = [] {
    const platform::StackBounds b = platform::CurrentThreadStack();
    // The stack grows downward: with 8 MB, a frame less than 4 MB above the low end has used over
    // half. Unknown bounds give 0, which turns the check off.
    return b.high > b.low ? b.low + (b.high - b.low) / 2 : 0;
  }();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (limit != 0 && here < limit) throw ParseAborted(ParseAborted::Reason::kTooDeep);
}

}  // namespace kv::antlr
