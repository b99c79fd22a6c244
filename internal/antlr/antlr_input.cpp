#include "internal/antlr/antlr_input.h"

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

}  // namespace kv::antlr
