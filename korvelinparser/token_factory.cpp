/*
 * Builds tokens for the lexers, with one factory stamping the position just past a token's last
 * character and the other the position of its first. The former ignores the line and column handed
 * in and asks the lexer's simulator, whose pointer it keeps between calls; the latter passes the
 * caller's values through.
 */
#include "korvelinparser/token_factory.h"

#include "Lexer.h"
#include "TokenSource.h"

namespace kv::korvelinparser {

KorvelinCommonToken::KorvelinCommonToken(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type,
                                         size_t channel, size_t start, size_t stop, size_t line, size_t column)
    : antlr4::CommonToken(type) {
  _source = source;
  _channel = channel;
  _start = start;
  _stop = stop;
  _line = line;
  _charPositionInLine = column;
}

std::unique_ptr<antlr4::CommonToken> KorvelinTokenFactory::create(
    std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type, const std::string& /*text*/,
    size_t channel, size_t start, size_t stop, size_t /*line*/, size_t /*charPositionInLine*/) {
  if (source.first == nullptr) return std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop);
  // The simulator is looked up again only when the source's address changes, so the kept pointer
  // holds only while that lexer keeps its interpreter.
  if (source.first != lexer_) {
    lexer_ = source.first;
    auto* lexer = dynamic_cast<antlr4::Lexer*>(source.first);
    position_ = lexer != nullptr ? lexer->getInterpreter<antlr4::atn::LexerATNSimulator>() : nullptr;
  }
  // A source that is no Lexer has no simulator to ask, so the position comes through the
  // TokenSource interface.
  if (position_ == nullptr) {
    auto t = std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop);
    t->setLine(source.first->getLine());
    t->setCharPositionInLine(source.first->getCharPositionInLine());
    return t;
  }
  // The token's characters are already consumed here: `select` begun at column 0 gets column 6.
  return std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop, position_->getLine(),
                                               position_->getCharPositionInLine());
}

std::unique_ptr<antlr4::CommonToken> KorvelinTokenFactory::create(size_t type, const std::string& text) {
  return std::make_unique<KorvelinCommonToken>(type, text);
}

std::unique_ptr<antlr4::CommonToken> StartPositionTokenFactory::create(
    std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type, const std::string& text,
    size_t channel, size_t start, size_t stop, size_t line, size_t charPositionInLine) {
  auto t = std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop, line, charPositionInLine);
  // With no text set, getText reads the characters from start to stop out of the stream.
  if (!text.empty()) t->setText(text);
  return t;
}

std::unique_ptr<antlr4::CommonToken> StartPositionTokenFactory::create(size_t type, const std::string& text) {
  return std::make_unique<KorvelinCommonToken>(type, text);
}

}  // namespace kv::korvelinparser
