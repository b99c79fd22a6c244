// Tokens of the SQL grammar. Every column computation of completion and
// diagnostics relies on what this factory does: a token carries the lexer's
// line and column at the moment it is made, which is the position just after
// its last character (not its first), and its text is read back from the
// character stream over its start and stop index.
#pragma once

#include <memory>
#include <string>

#include "CommonToken.h"
#include "Lexer.h"
#include "TokenFactory.h"
#include "TokenSource.h"
#include "atn/LexerATNSimulator.h"

namespace kv::korvelinparser {

class KorvelinCommonToken : public antlr4::CommonToken {
 public:
  using antlr4::CommonToken::CommonToken;
  // A token at the given line and column; nothing is asked of the source.
  KorvelinCommonToken(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type, size_t channel,
                      size_t start, size_t stop, size_t line, size_t column)
      : antlr4::CommonToken(type) {
    _source = source;
    _channel = channel;
    _start = start;
    _stop = stop;
    _line = line;
    _charPositionInLine = column;
  }
  bool IsUnreservedKeyword() const { return isUnreservedKeyword_; }
  void SetUnreservedKeyword(bool v) { isUnreservedKeyword_ = v; }

 private:
  bool isUnreservedKeyword_ = false;
};

// The factories are defined here whole: the SQL grammar is a module of its
// own (korvelin/module), which then carries its own copy.
class KorvelinTokenFactory : public antlr4::TokenFactory<antlr4::CommonToken> {
 public:
  std::unique_ptr<antlr4::CommonToken> create(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source,
                                              size_t type, const std::string& /*text*/, size_t channel,
                                              size_t start, size_t stop, size_t /*line*/,
                                              size_t /*charPositionInLine*/) override {
    if (source.first == nullptr) return std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop);
    if (source.first != lexer_) {
      lexer_ = source.first;
      auto* lexer = dynamic_cast<antlr4::Lexer*>(source.first);
      position_ = lexer != nullptr ? lexer->getInterpreter<antlr4::atn::LexerATNSimulator>() : nullptr;
    }
    if (position_ == nullptr) {
      auto t = std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop);
      t->setLine(source.first->getLine());
      t->setCharPositionInLine(source.first->getCharPositionInLine());
      return t;
    }
    return std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop, position_->getLine(),
                                                 position_->getCharPositionInLine());
  }
  std::unique_ptr<antlr4::CommonToken> create(size_t type, const std::string& text) override {
    return std::make_unique<KorvelinCommonToken>(type, text);
  }

 private:
  // The lexer's simulator, which knows its line and column (asking the lexer
  // takes two dynamic casts a token).
  antlr4::TokenSource* lexer_ = nullptr;
  antlr4::atn::LexerATNSimulator* position_ = nullptr;
};

// Tokens that carry their first character's line and column, as the run
// time's own factory makes them from what the lexer hands it, without the
// run time's token asking the lexer for its position first (two dynamic
// casts a token, which grammars with a token a character pay for dearly).
class StartPositionTokenFactory : public antlr4::TokenFactory<antlr4::CommonToken> {
 public:
  std::unique_ptr<antlr4::CommonToken> create(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source,
                                              size_t type, const std::string& text, size_t channel, size_t start,
                                              size_t stop, size_t line, size_t charPositionInLine) override {
    auto t = std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop, line, charPositionInLine);
    if (!text.empty()) t->setText(text);
    return t;
  }
  std::unique_ptr<antlr4::CommonToken> create(size_t type, const std::string& text) override {
    return std::make_unique<KorvelinCommonToken>(type, text);
  }
};

}  // namespace kv::korvelinparser
