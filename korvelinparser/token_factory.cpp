#include "korvelinparser/token_factory.h"

#include "TokenSource.h"

namespace kv::korvelinparser {

std::unique_ptr<antlr4::CommonToken> KorvelinTokenFactory::create(
    std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type, const std::string& /*text*/,
    size_t channel, size_t start, size_t stop, size_t /*line*/, size_t /*charPositionInLine*/) {
  auto t = std::make_unique<KorvelinCommonToken>(source, type, channel, start, stop);
  if (source.first != nullptr) {
    t->setLine(source.first->getLine());
    t->setCharPositionInLine(source.first->getCharPositionInLine());
  }
  return t;
}

std::unique_ptr<antlr4::CommonToken> KorvelinTokenFactory::create(size_t type, const std::string& text) {
  return std::make_unique<KorvelinCommonToken>(type, text);
}

}  // namespace kv::korvelinparser
