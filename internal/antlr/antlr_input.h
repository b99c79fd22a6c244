// What every ANTLR-generated parser of the kernel needs around the 4.9 runtime.
//
// - The runtime's shared DFA caches are not thread-safe: every lex and parse
//   holds ParseLock() from creating the lexer to the end of the tree walk.
// - The runtime's own input stream throws on invalid UTF-8; CodePointStream is
//   fed from our lenient decoder instead, so any text parses.
#pragma once

#include <mutex>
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
};

}  // namespace kv::antlr
