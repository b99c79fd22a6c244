// A generated parser together with what it reads from: the character stream,
// the lexer, the token stream and the token factory. Members are built before
// the parser and destroyed after it (the base-from-member idiom), so no parse
// tree or token outlives its source.
#pragma once

#include <memory>
#include <typeinfo>
#include <vector>

#include "CommonTokenStream.h"
#include "Exceptions.h"
#include "Lexer.h"
#include "atn/LexerATNSimulator.h"
#include "atn/ParserATNSimulator.h"
#include "atn/PredictionContext.h"
#include "atn/PredictionMode.h"
#include "dfa/DFAState.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/lexer_simulator.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/token_factory.h"
#include "util/context.h"

namespace kv::korvelinparser {

// The token stream on the default channel that every parse and every
// prediction's look-ahead moves through: once its context is done, the next
// moves throw kv::antlr::ParseAborted, so a superseded parse stops even in
// the middle of a long look-ahead. The context is read every few tokens
// (reading it takes a lock).
class GuardedTokenStream : public antlr4::CommonTokenStream {
 public:
  using CommonTokenStream::CommonTokenStream;
  void SetCancellation(const kv::Context* ctx) {
    ctx_ = ctx;
    countdown_ = 0;
  }
  void consume() override {
    Poll();
    if (next_.empty()) return CommonTokenStream::consume();
    if (_p + 1 >= _tokens.size()) throw antlr4::IllegalStateException("cannot consume EOF");
    _p = next_[_p + 1];
  }

  // Once every token is read, the moves and looks of a parse go through an
  // index of the tokens on the stream's channel (the run time walks over
  // the hidden tokens, a blank each, at every move and every rule's end).
  void fill() override {
    const size_t before = _tokens.size();
    CommonTokenStream::fill();
    if (next_.empty() || _tokens.size() != before) Index();
  }
  antlr4::Token* LT(ssize_t k) override {
    if (next_.empty()) return CommonTokenStream::LT(k);
    if (k == 1) return _tokens[_p].get();
    if (k == -1) {
      if (_p == 0) return nullptr;
      const ssize_t i = prev_[_p - 1];
      return i < 0 ? nullptr : _tokens[static_cast<size_t>(i)].get();
    }
    if (k > 1) {
      size_t i = _p;
      for (ssize_t n = 1; n < k; ++n)
        if (i + 1 < _tokens.size()) i = next_[i + 1];
      return _tokens[i].get();
    }
    return CommonTokenStream::LT(k);
  }
  size_t LA(ssize_t i) override {
    if (i == 1 && !next_.empty()) return types_[_p];
    return CommonTokenStream::LA(i);
  }
  void seek(size_t index) override {
    if (next_.empty()) return CommonTokenStream::seek(index);
    _p = index < _tokens.size() ? next_[index] : _tokens.size() - 1;
  }
  void setTokenSource(antlr4::TokenSource* source) override {
    Unindex();
    types_.clear();
    on_.clear();
    CommonTokenStream::setTokenSource(source);
  }
  // The index, for a reader that looks at the tokens without moving: whether
  // it is there, each token's type, and the first token on the channel at or
  // after a token index (the end of the input at the latest).
  bool Indexed() const { return !next_.empty(); }
  // Whether one of the next `k` tokens on the channel is of type `type` or
  // the end of the input (once indexed).
  bool TypeOrEndAhead(size_t k, size_t type) const {
    size_t i = _p;
    for (size_t n = 0; n < k; ++n) {
      if (types_[i] == type || types_[i] == antlr4::Token::EOF) return true;
      i = next_[i + 1];  // the end is on the channel: i + 1 stays in range
    }
    return false;
  }
  size_t TypeAt(size_t i) const { return types_[i]; }
  size_t OnChannelFrom(size_t i) const { return next_[i]; }
  // What a move does about cancellation, for a reader that looks at the
  // tokens without moving (a prediction read from the decision caches).
  void Poll() {
    if (ctx_ != nullptr && countdown_-- == 0) {
      countdown_ = kTokensPerCheck;
      if (ctx_->Done()) throw kv::antlr::ParseAborted(kv::antlr::ParseAborted::Reason::kCancelled);
    }
  }

 protected:
  // The run time's, numbering the SQL token factory's tokens without a
  // checked cast (which costs more than making the token).
  size_t fetch(size_t n) override {
    if (_fetchedEOF) return 0;
    size_t i = 0;
    while (i < n) {
      std::unique_ptr<antlr4::Token> t = _tokenSource->nextToken();
      if (typeid(*t) == typeid(KorvelinCommonToken)) {
        static_cast<KorvelinCommonToken*>(t.get())->setTokenIndex(_tokens.size());
      } else if (auto* writable = dynamic_cast<antlr4::WritableToken*>(t.get())) {
        writable->setTokenIndex(_tokens.size());
      }
      // What the index needs, noted while the token is at hand.
      const size_t type = t->getType();
      types_.push_back(type);
      on_.push_back(t->getChannel() == channel || type == antlr4::Token::EOF);  // the end is on every channel
      _tokens.push_back(std::move(t));
      ++i;
      if (type == antlr4::Token::EOF) {
        _fetchedEOF = true;
        break;
      }
    }
    return i;
  }

 private:
  void Index() {
    Unindex();
    const size_t n = _tokens.size();
    if (n == 0 || types_.size() != n || types_.back() != antlr4::Token::EOF) return;
    prev_.resize(n);
    std::vector<size_t> next(n);
    ssize_t before = -1;
    for (size_t i = 0; i < n; ++i) {
      if (on_[i]) before = static_cast<ssize_t>(i);
      prev_[i] = before;
    }
    size_t after = n - 1;
    for (size_t i = n; i-- > 0;) {
      if (on_[i]) after = i;
      next[i] = after;
    }
    next_ = std::move(next);
  }
  void Unindex() {
    next_.clear();
    prev_.clear();
  }

  static constexpr int kTokensPerCheck = 64;
  const kv::Context* ctx_ = nullptr;
  int countdown_ = 0;
  // By token index: the first token on the channel from there on (the end
  // of the input at the latest) and the last one up to there (-1: none),
  // empty until every token is read; each read token's type and whether it
  // is on the channel.
  std::vector<size_t> next_;
  std::vector<ssize_t> prev_;
  std::vector<size_t> types_;
  std::vector<char> on_;
};

struct ParserInputs {
  std::unique_ptr<antlr4::TokenFactory<antlr4::CommonToken>> tokenFactory;
  std::unique_ptr<antlr4::CharStream> stream;
  std::unique_ptr<antlr4::Lexer> lexer;
  std::unique_ptr<antlr4::CommonTokenStream> tokens;
};

template <class P>
class OwningParser final : private ParserInputs, public P {
 public:
  explicit OwningParser(ParserInputs in) : ParserInputs(std::move(in)), P(this->tokens.get()) {}
  OwningParser(const OwningParser&) = delete;
  OwningParser& operator=(const OwningParser&) = delete;
};

// A generated parser P with a prediction-context cache of its own over the
// grammar's shared ATN and decision DFAs, predicting in LL mode. The
// generated constructor uses a process-wide cache, which would grow with
// every parse for the life of the kernel.
template <class P>
class WithOwnContextCache : public P {
 public:
  explicit WithOwnContextCache(antlr4::TokenStream* input)
      : P(input), contextCache_(std::make_unique<antlr4::atn::PredictionContextCache>()) {
    auto* shared = this->template getInterpreter<antlr4::atn::ParserATNSimulator>();
    auto* own = new antlr4::atn::ParserATNSimulator(this, this->getATN(), shared->decisionToDFA, *contextCache_);
    own->setPredictionMode(antlr4::atn::PredictionMode::LL);
    this->_interpreter = own;
    delete shared;
  }
  // The interpreter refers to the cache, which goes before the generated
  // destructor would delete the interpreter.
  ~WithOwnContextCache() override {
    delete this->_interpreter;
    this->_interpreter = nullptr;
  }

 private:
  std::unique_ptr<antlr4::atn::PredictionContextCache> contextCache_;
};

// Lexer L over the stream, a token stream on the default channel over it, and
// parser P over that. With a token factory, the lexer makes every token with
// it. (The 4.9 runtime's Parser::setTokenFactory does not reach the lexer, so
// the factory is given to the lexer directly, before any token is read.)
template <class L, class P>
std::unique_ptr<KorvelinParser> MakeOwningParser(
    std::unique_ptr<antlr4::CharStream> input,
    std::unique_ptr<antlr4::TokenFactory<antlr4::CommonToken>> tokenFactory = nullptr) {
  ParserInputs in;
  in.tokenFactory = std::move(tokenFactory);
  in.stream = std::move(input);
  auto lexer = std::make_unique<DirectLexer<L>>(in.stream.get());
  LexerSimulator::Install(*lexer);
  if (in.tokenFactory) lexer->setTokenFactory(in.tokenFactory.get());
  in.lexer = std::move(lexer);
  in.tokens = std::make_unique<GuardedTokenStream>(in.lexer.get());
  return std::make_unique<OwningParser<P>>(std::move(in));
}

}  // namespace kv::korvelinparser
