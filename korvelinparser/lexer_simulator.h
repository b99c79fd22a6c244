// The lexers' engine and token loop, as the run time's with the same
// results, without what the run time pays per character and per token that
// the parse services do not need.
//
// - A token whose walk the lexer's DFA already holds (characters below 128,
//   every edge cached, the end of input not reached) is matched straight over
//   the code points of the input, reading each state's edges from one row per
//   state, with no virtual call, lock or hash per character. Any other token
//   is matched again from its start by the run time's engine, which gives the
//   same token, adds the edges it computes and reports what fails.
// - The token loop reaches the engine without a checked cast per token.
//
// Not thread-safe: the parse lock guards the edge rows as it guards the DFAs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Exceptions.h"
#include "LexerNoViableAltException.h"
#include "Lexer.h"
#include "Token.h"
#include "atn/LexerATNSimulator.h"
#include "dfa/DFA.h"
#include "dfa/DFAState.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/token_factory.h"

namespace kv::korvelinparser {

class LexerSimulator final : public antlr4::atn::LexerATNSimulator {
 public:
  using LexerATNSimulator::LexerATNSimulator;

  // In place of the generated lexer's own, over the same ATN and DFAs.
  static void Install(antlr4::Lexer& lexer);

  size_t match(antlr4::CharStream* input, size_t mode) override;
  void clearDFA() override;
  // Also when the lexer is given another input.
  void reset() override {
    LexerATNSimulator::reset();
    input_ = nullptr;
    points_ = nullptr;
  }

  // The edges of one DFA's states over the characters below 128, a row of
  // 128 entries per state number: 0 not known yet, 1 no token goes on (the
  // run time's error state), else (n + 1) * 2 for the state numbered n,
  // plus 1 if it is an accept state. States numbered past kMaxStates are
  // left to the run time.
  struct Rows {
    static constexpr size_t kWidth = MAX_DFA_EDGE + 1;
    static constexpr uint16_t kUnknown = 0;
    static constexpr uint16_t kError = 1;
    static constexpr long kMaxStates = 32766;
    struct State {
      const antlr4::dfa::DFAState* state = nullptr;
      // The actions of an accept state run one by one when none depends on
      // the input's position; else through the executor.
      std::vector<antlr4::atn::LexerAction*> actions;
      bool throughExecutor = false;
    };
    std::vector<State> states;  // by state number
    std::vector<uint16_t> edges;
  };

 protected:
  // The run time's, without its lock for every character (the parse lock
  // guards the DFAs).
  antlr4::dfa::DFAState* getExistingTargetState(antlr4::dfa::DFAState* s, size_t t) override;

 private:
  // The entry of the row of `s` for the character `c`, from the DFA's own
  // edges when the row does not have it yet.
  static uint16_t Edge(Rows& rows, const antlr4::dfa::DFAState* s, size_t c);
  // The number of a state in the rows (the row made first), or -1 when it
  // cannot have one.
  static long Register(Rows& rows, const antlr4::dfa::DFAState* s);
  Rows& RowsOf(size_t mode);

  antlr4::CharStream* input_ = nullptr;
  kv::antlr::CodePointStream* points_ = nullptr;
  size_t rowsMode_ = static_cast<size_t>(-1);
  Rows* rows_ = nullptr;
};

// A token's fields as the SQL token factory (KorvelinTokenFactory) would make
// it: its line and column are those just after its last character.
struct LexedToken {
  size_t type = 0;
  size_t channel = 0;
  size_t start = 0;
  size_t stop = 0;
  size_t line = 0;
  size_t column = 0;
};

// A lexer that can read the tokens of its input as fields alone, without
// making a token object for each (for a reader that wants the types of all
// and the texts of a few).
class FieldLexer {
 public:
  virtual ~FieldLexer() = default;
  // Whether NextFields can be asked: the lexer's tokens are the SQL token
  // factory's, over a code point stream.
  virtual bool GivesFields() = 0;
  // The fields of the token nextToken would give next, having moved as it
  // would (after the end of the input, the end of input again). False where
  // nextToken would do more than the fields tell (report an error, hand over
  // a token an action made): the lexer has then moved, and reset() starts it
  // again.
  virtual bool NextFields(LexedToken* out) = 0;
};

// The generated lexer L with the run time's token loop, reaching the
// engine it was given directly.
template <class L>
class DirectLexer final : public L, public FieldLexer {
 public:
  using L::L;

  bool GivesFields() override {
    if (this->_input == nullptr || this->_factory == nullptr ||
        typeid(*this->_factory) != typeid(KorvelinTokenFactory)) {
      return false;
    }
    return Direct();
  }

  bool NextFields(LexedToken* out) override {
    if (!GivesFields()) return false;
    auto* engine = static_cast<antlr4::atn::LexerATNSimulator*>(this->_interpreter);
    switch (Match(engine, false)) {
      case Matched::kNothing:
        return false;
      case Matched::kEndOfInput: {
        // The fields of the token emitEOF would make.
        const size_t at = this->_input->index();
        *out = LexedToken{antlr4::Token::EOF, antlr4::Token::DEFAULT_CHANNEL, at, at - 1, engine->getLine(),
                          engine->getCharPositionInLine()};
        return true;
      }
      case Matched::kToken:
        break;
    }
    if (this->token != nullptr) return false;
    // Those of the token emit would make.
    *out = LexedToken{this->type, this->channel, this->tokenStartCharIndex, this->getCharIndex() - 1,
                      engine->getLine(), engine->getCharPositionInLine()};
    return true;
  }

  void setInputStream(antlr4::IntStream* input) override {
    checked_ = nullptr;
    L::setInputStream(input);
  }

  std::unique_ptr<antlr4::Token> nextToken() override {
    if (this->_input == nullptr) throw antlr4::IllegalStateException("nextToken requires a non-null input stream.");
    // The run time's loop marks and releases the input around a token for
    // streams that forget what was read; a code point stream keeps it all.
    if (!Direct()) return antlr4::Lexer::nextToken();
    if (Match(static_cast<antlr4::atn::LexerATNSimulator*>(this->_interpreter), true) == Matched::kEndOfInput) {
      this->emitEOF();
    } else if (this->token == nullptr) {
      this->emit();
    }
    return std::move(this->token);
  }

 private:
  enum class Matched { kToken, kEndOfInput, kNothing };

  // Whether the input is a code point stream, looked up once per input.
  bool Direct() {
    if (this->_input != checked_) {
      checked_ = this->_input;
      direct_ = dynamic_cast<kv::antlr::CodePointStream*>(checked_) != nullptr;
    }
    return direct_;
  }

  // The run time's token loop up to the token it would emit: kToken with
  // the lexer's type, channel and start set for it, or kEndOfInput. Text no
  // rule matches is reported and skipped when `recoverErrors`, else kNothing.
  Matched Match(antlr4::atn::LexerATNSimulator* engine, bool recoverErrors) {
    for (;;) {
      if (this->hitEOF) return Matched::kEndOfInput;
      this->token.reset();
      this->channel = antlr4::Token::DEFAULT_CHANNEL;
      this->tokenStartCharIndex = this->_input->index();
      this->tokenStartCharPositionInLine = engine->getCharPositionInLine();
      this->tokenStartLine = engine->getLine();
      this->_text.clear();
      bool skipped = false;
      do {
        this->type = antlr4::Token::INVALID_TYPE;
        size_t ttype;
        try {
          ttype = engine->match(this->_input, this->mode);
        } catch (antlr4::LexerNoViableAltException& e) {
          if (!recoverErrors) return Matched::kNothing;
          this->notifyListeners(e);
          this->recover(e);
          ttype = antlr4::Lexer::SKIP;
        }
        if (this->_input->LA(1) == antlr4::Token::EOF) this->hitEOF = true;
        if (this->type == antlr4::Token::INVALID_TYPE) this->type = ttype;
        if (this->type == antlr4::Lexer::SKIP) {
          skipped = true;
          break;
        }
      } while (this->type == antlr4::Lexer::MORE);
      if (!skipped) return Matched::kToken;
    }
  }

 private:
  antlr4::CharStream* checked_ = nullptr;
  bool direct_ = false;
};

}  // namespace kv::korvelinparser
