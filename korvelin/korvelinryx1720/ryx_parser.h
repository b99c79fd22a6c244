// The SQL grammar's parser as the language services make it, its statement
// and alias walker, and its factory operations. Including this header does
// not pull in the generated parser's 1.4 MB header; only ryx_parser.cpp and
// ryx_listener.cpp include that.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "korvelinparser/parser.h"

namespace kv::korvelinryx1720 {

// Raised by the predicate dispatcher for a rule or predicate index the
// grammar does not have. It is not a recognition error, so no rule's error
// recovery takes it: it leaves the parse. Input cannot cause it.
class NoPredicateError : public std::logic_error {
 public:
  explicit NoPredicateError(long long index);
};

// MakeParser of the SQL grammar: lexer, token stream on the default channel,
// parser, and the SQL token factory (positions after each token's last
// character). Never fails.
kv::Result<std::unique_ptr<korvelinparser::KorvelinParser>> NewKorvelinRyx1720ParserFactory(
    std::unique_ptr<antlr4::CharStream> input);

// MakeTreeWalker of the SQL grammar: collects statements (from a startParser
// tree) and table aliases (from a findAliases tree).
std::unique_ptr<korvelinparser::KorvelinTreeWalker> NewRYXListener(const std::string& text);

}  // namespace kv::korvelinryx1720
