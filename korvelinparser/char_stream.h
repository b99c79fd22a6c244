// Input for the grammars: the text as code points. The runtime's own stream
// throws on invalid UTF-8; cell text comes from outside, so it is decoded
// here leniently instead (each ill-formed sequence becomes U+FFFD).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ANTLRInputStream.h"

namespace kv::korvelinparser {

// One U+FFFD for each maximal ill-formed subsequence (overlong forms,
// surrogates and values above U+10FFFF included), as the Unicode standard
// recommends; every well-formed sequence decodes to its code point.
std::u32string DecodeUtf8Lenient(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);

class CodePointStream : public antlr4::ANTLRInputStream {
 public:
  explicit CodePointStream(std::u32string codePoints);
};

std::unique_ptr<antlr4::CharStream> NewCharStream(std::string_view utf8);

}  // namespace kv::korvelinparser
