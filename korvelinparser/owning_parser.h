// A generated parser together with what it reads from: the character stream,
// the lexer, the token stream and the token factory. Members are built before
// the parser and destroyed after it (the base-from-member idiom), so no parse
// tree or token outlives its source.
#pragma once

#include <memory>

#include "CommonTokenStream.h"
#include "Lexer.h"
#include "atn/LexerATNSimulator.h"
#include "atn/ParserATNSimulator.h"
#include "atn/PredictionContext.h"
#include "atn/PredictionMode.h"
#include "dfa/DFAState.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/edge_table.h"
#include "korvelinparser/parser.h"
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
    CommonTokenStream::consume();
  }
  // What a move does about cancellation, for a reader that looks at the
  // tokens without moving (a prediction read from the decision caches).
  void Poll() {
    if (ctx_ != nullptr && countdown_-- == 0) {
      countdown_ = kTokensPerCheck;
      if (ctx_->Done()) throw kv::antlr::ParseAborted(kv::antlr::ParseAborted::Reason::kCancelled);
    }
  }

 private:
  static constexpr int kTokensPerCheck = 64;
  const kv::Context* ctx_ = nullptr;
  int countdown_ = 0;
};

// The lexers' engine: the run time's, reading the DFA's edges without the
// run time's lock, which costs two lock operations for every character and
// guards nothing the parse lock (held by every lex) does not already guard.
class LexerSimulator final : public antlr4::atn::LexerATNSimulator {
 public:
  using LexerATNSimulator::LexerATNSimulator;

  // In place of the generated lexer's own, over the same ATN and DFAs.
  static void Install(antlr4::Lexer& lexer) {
    // Prediction contexts of the lexers' configurations, as the generated
    // lexers share theirs.
    static antlr4::atn::PredictionContextCache cache;
    auto* before = lexer.getInterpreter<antlr4::atn::LexerATNSimulator>();
    // (setInterpreter deletes the one before.)
    lexer.setInterpreter(new LexerSimulator(&lexer, before->atn, before->_decisionToDFA, cache));
  }

 protected:
  antlr4::dfa::DFAState* getExistingTargetState(antlr4::dfa::DFAState* s, size_t t) override {
    if (t > MAX_DFA_EDGE) return nullptr;
    EdgeTable& table = Edges();
    if (const void* to = table.Find(s, t)) return static_cast<antlr4::dfa::DFAState*>(const_cast<void*>(to));
    auto edge = s->edges.find(t - MIN_DFA_EDGE);
    if (edge == s->edges.end()) return nullptr;
    table.Put(s, t, edge->second);
    return edge->second;
  }

 public:
  void clearDFA() override {
    LexerATNSimulator::clearDFA();
    Edges().Clear();
  }

 private:
  // The edges every lexer made here followed.
  static EdgeTable& Edges() {
    static EdgeTable table;
    return table;
  }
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
  auto lexer = std::make_unique<L>(in.stream.get());
  LexerSimulator::Install(*lexer);
  if (in.tokenFactory) lexer->setTokenFactory(in.tokenFactory.get());
  in.lexer = std::move(lexer);
  in.tokens = std::make_unique<GuardedTokenStream>(in.lexer.get());
  return std::make_unique<OwningParser<P>>(std::move(in));
}

}  // namespace kv::korvelinparser
