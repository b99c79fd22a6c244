// What every ANTLR-generated parser of the kernel needs around the 4.9 runtime.
//
// - The runtime's shared DFA caches are not thread-safe: every lex and parse
//   holds ParseLock() from creating the lexer to the end of the tree walk.
// - The runtime's own input stream throws on invalid UTF-8; CodePointStream is
//   fed from our lenient decoder instead, so any text parses.
// - A recursive-descent parse takes stack in proportion to the nesting of its
//   input; CheckStackDepth() at every rule entry turns input nested deeper
//   than the thread's stack allows into a ParseAborted instead of a crash.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "antlr4-runtime.h"

namespace kv::antlr {

std::mutex& ParseLock();

class CodePointStream : public antlr4::ANTLRInputStream {
 public:
  explicit CodePointStream(std::string_view utf8);
  explicit CodePointStream(std::u32string code_points);

  const std::u32string& CodePoints() const { return _data; }
  // The position of the next code point, read and set without the stream's
  // virtual calls (a lexer's engine walking the code points itself); a
  // position past the end is the end.
  size_t Position() const { return p; }
  void SetPosition(size_t at) { p = at < _data.size() ? at : _data.size(); }
};

// A parse given up before its end: never for a syntax error (those are
// reported and recovered from) but for a bound on the work. It is no
// recognition error, so no rule's recovery catches it: it leaves the parse,
// and the parser is discarded.
class ParseAborted : public std::runtime_error {
 public:
  enum class Reason { kTooDeep, kCancelled };
  explicit ParseAborted(Reason reason);
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// Throws ParseAborted(kTooDeep) once the calling thread has used more than
// half of its stack. The other half is left for what runs at the deepest
// point: prediction's closure over the rule contexts, error recovery's
// follow sets. Prediction itself recurses with the nesting of what it looks
// ahead at, before the parse goes deep: callers bound the nesting of their
// input too (korvelinparser refuses deep parentheses) and parse on a thread
// with room for it.
void CheckStackDepth();

}  // namespace kv::antlr
