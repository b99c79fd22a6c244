// The two-stage parse every start rule of the SQL grammar goes through.
// Prediction with full context (LL) is what the parse services' results are
// defined by, but most of its decisions fall back to full-context prediction
// on every parse and the 4.9 runtime caches none of those. So the rule runs
// first with SLL prediction and a strategy that gives up at the first syntax
// error, with no listener; only when that stage gives up are the tokens
// parsed again with LL prediction and the caller's strategy and listener. A
// text that SLL parses without error gets the tree LL would give it, and a
// text with an error gets the diagnostics and completion candidates of the
// LL parse, as before.
//
// In the SLL stage a prediction looks ahead no further than the end of the
// statement it starts in (the next statement-ending token). Without a call
// stack SLL cannot tell where a rule returns to, so a few decisions of the
// SQL grammar (a qualified name, an optional sort direction, an operator)
// keep reading to the end of the input, and a script paid for each of them
// with the whole rest of the script. Past the statement end a prediction sees
// the end of the input; a choice that needed more fails the stage, and LL
// decides as before.
//
// A prediction the decision caches already hold (a walk over DFA edges to an
// accept state without predicates) is read straight from the buffered
// tokens, with no move of the stream, no lock (the parse lock guards the
// caches) and no allocation; anything else goes to the run time's prediction,
// which answers the same for a cached walk.
//
// An LL prediction whose cached walk ends in an SLL conflict is made with
// full context at once, as the run time would make it after walking there.
//
// An LL prediction is not bounded by the statement ends, and a decision SLL
// cannot settle before the end of the input walks the DFA through every
// statement after its own: over a script, each such decision paid for the
// rest of the script. The walks from one statement and from the next meet
// in the same DFA state at the next statement end, from where a walk
// depends on that state and the tokens alone, so an LL stage keeps how the
// walks that passed a statement end in a state went on.
//
// An LL parse may remember its full-context choices: the run time computes
// each one again on every parse (it keeps them out of its DFA, since they
// depend on the call stack), and completion's parse meets the same few at
// every request. A choice is a function of the decision, the call stack (the
// invoking states), the precedence level and the tokens the prediction read,
// so it is remembered under exactly those and given back only when all of
// them match.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "ANTLRErrorListener.h"
#include "ANTLRErrorStrategy.h"
#include "TokenStream.h"
#include "atn/ParserATNSimulator.h"
#include "korvelinparser/parser.h"
#include "tree/ParseTree.h"

namespace kv::korvelinparser {

class GuardedTokenStream;
class SllAutomaton;

// The prediction engine of the SQL grammar's parsers: the run time's, with
// the bounded look-ahead and the remembered choices above. `statementEnd` is
// the token type that ends a statement (INVALID_INDEX: none, never bounded).
class PredictionSimulator : public antlr4::atn::ParserATNSimulator {
 public:
  PredictionSimulator(antlr4::Parser* parser, const antlr4::atn::ATN& atn, std::vector<antlr4::dfa::DFA>& decisionToDFA,
                      antlr4::atn::PredictionContextCache& sharedContextCache, size_t statementEnd);
  ~PredictionSimulator() override;

  // From here on predictions stop at the statement ends of the parser's
  // (buffered) token stream, which is read to its end here; until Unbound.
  void Bound();
  void Unbound();
  // Cached predictions read the parser's token stream directly from here
  // on, if it is the guarded stream and has indexed its tokens (read them
  // all); until Untabled.
  void Tabled();
  void Untabled();
  // Full-context choices are looked up and remembered while on, a cached
  // walk that reaches an SLL conflict goes straight to the full-context
  // prediction instead of the run time walking the same edges again first,
  // and cached walks that run on past statement ends meet the walks before
  // them there. Off, predictions past the caches are the run time's own.
  void RememberFullContext(bool on) { remember_ = on; }
  // SLL predictions (and the SLL walk before a full-context one) come from
  // the grammar's SllAutomaton while on; off, from the run time's DFAs.
  void OwnSll(bool on) { ownSll_ = on; }

  size_t adaptivePredict(antlr4::TokenStream* input, size_t decision,
                         antlr4::ParserRuleContext* outerContext) override;
  // Gives the SllAutomaton the start states of decisions [from, from +
  // count) that it has not met yet (those of precedence decisions, which
  // depend on the parser's precedence, excepted), as a walk would read them
  // in; the end of the range. They depend on the grammar alone, and the
  // first walk of each decision no longer builds one.
  size_t PrepareStartStates(size_t from, size_t count);
  // Also forgets the remembered choices (of every parser of the grammar).
  void clearDFA() override;

 protected:
  size_t execATNWithFullContext(antlr4::dfa::DFA& dfa, antlr4::dfa::DFAState* D, antlr4::atn::ATNConfigSet* s0,
                                antlr4::TokenStream* input, size_t startIndex,
                                antlr4::ParserRuleContext* outerContext) override;
  std::unique_ptr<antlr4::atn::ATNConfigSet> computeStartState(antlr4::atn::ATNState* p, antlr4::RuleContext* ctx,
                                                               bool fullCtx) override;
  // The run time's full-context prediction (its computeStartState and
  // execATNWithFullContext) over the SllAutomaton's tables: the same
  // alternative, or the same no-viable-alternative error (the token it
  // failed at, the states and alternatives it had reached), made without
  // the run time's configuration objects (sll_automaton.cpp).
  size_t OwnFullContext(antlr4::dfa::DFA& dfa, antlr4::TokenStream* input, size_t startIndex,
                        antlr4::ParserRuleContext* outerContext);

 private:
  class View;
  class WalkEnds;
  // Puts back what a prediction moved when it ends, by return or by throw:
  // the input at `start` with its mark released, the merge cache and the DFA
  // at hand emptied.
  struct PredictionExit {
    PredictionSimulator* s;
    antlr4::TokenStream* input;
    size_t start;
    ssize_t marker;
    ~PredictionExit();
  };
  // The remembered choice for the prediction at `startIndex`, or
  // INVALID_ALT_NUMBER; kRememberedFailure for a remembered failure (then in
  // failure_). Moves the stream.
  size_t RememberedChoice(size_t decision, antlr4::TokenStream* input, size_t startIndex,
                          antlr4::ParserRuleContext* outerContext);
  static constexpr size_t kRememberedFailure = static_cast<size_t>(-2);
  // Throws the no-viable-alternative error failure_ describes, as the run
  // time's full-context prediction threw it.
  [[noreturn]] void ThrowRememberedFailure(antlr4::TokenStream* input, size_t startIndex,
                                           antlr4::ParserRuleContext* outerContext);
  // The alternative the cached walk from the token at `index` predicts, or
  // INVALID_ALT_NUMBER when the walk leaves the caches. Tokens after `last`
  // read as the end of the input. A walk of an LL prediction that ends in a
  // state that needs full context (without predicates) leaves that state in
  // `fullContext`; a walk that reaches the error state leaves the state it
  // came from in `dead`.
  size_t CachedPrediction(size_t decision, size_t index, size_t last, antlr4::dfa::DFAState** fullContext,
                          const antlr4::dfa::DFAState** dead);
  // What the run time's prediction answers on reaching the error state from
  // `d` (getSynValidOrSemInvalidAltThatFinishedDecisionEntryRule): the least
  // alternative of a configuration that finished the decision's rule, among
  // those whose predicate holds or that have none, else among those whose
  // predicate fails; INVALID_ALT_NUMBER for a syntax error. The run time
  // copies the state's configurations into two new sets for it.
  size_t FinishedAlt(const antlr4::dfa::DFAState* d, antlr4::ParserRuleContext* outerContext);
  // The run time's full-context prediction after its SLL walk ended in `D`.
  size_t FullContextAfter(antlr4::dfa::DFAState* D, antlr4::TokenStream* input, size_t decision,
                          antlr4::ParserRuleContext* outerContext);
  // The prediction at `start` through the SllAutomaton (sll_automaton.cpp):
  // a walk of the edges it holds straight from the guarded token stream's
  // index, else OwnWalk.
  size_t OwnPrediction(antlr4::TokenStream* input, size_t decision, antlr4::ParserRuleContext* outerContext,
                       size_t start, size_t last);
  // The run time's adaptivePredict over the automaton's states, computing
  // the missing ones.
  size_t OwnWalk(antlr4::TokenStream* input, size_t decision, antlr4::ParserRuleContext* outerContext);
  // The grammar's SllAutomaton, looked up once rather than per prediction.
  SllAutomaton& Automaton();
  bool OwnFullContextUsable();

  size_t statementEnd_;
  GuardedTokenStream* tabled_ = nullptr;
  std::vector<size_t> ends_;  // token indexes, ascending
  std::unique_ptr<View> bounded_;
  std::unique_ptr<View> recording_;
  std::unique_ptr<WalkEnds> walkEnds_;
  SllAutomaton* automaton_ = nullptr;
  bool remember_ = false;
  bool ownSll_ = false;
  // A choice found remembered while the run time asked for the full-context
  // start state: the (empty) start state handed back, and the choice.
  struct {
    const antlr4::atn::ATNConfigSet* startState = nullptr;
    size_t alt = 0;
  } remembered_;
  std::unique_ptr<antlr4::atn::ATNConfigSet> fullStart_;
  // The (empty) start state handed back while the run time asked for the
  // full-context start state of a prediction OwnFullContext makes.
  const antlr4::atn::ATNConfigSet* ownStart_ = nullptr;
  // Of the failure RememberedChoice found: the tokens after the first up to
  // the one it failed at, and the configurations it had reached.
  struct {
    size_t offendingSteps = 0;
    std::vector<std::shared_ptr<antlr4::atn::ATNConfig>> deadEnds;
  } failure_;
};

// PrepareStartStates of the parser of `key`'s grammar, a few decisions at a
// time from decision `from` (0 first): the next decision, or `from` itself
// when all are done. The caller holds kv::antlr::ParseLock().
Result<size_t> PrepareStartStates(const VendorVersion& key, size_t from);

// The invoking states of `ctx` and the rules around it, innermost first: the
// call stack a prediction or a follow set depends on.
std::vector<size_t> InvokingStates(antlr4::RuleContext* ctx);

enum class PredictionStages {
  kTwoStage,
  // One LL stage with the caller's strategy and listener: the reference the
  // two-stage parse is compared with in tests and benchmarks (a prediction
  // past the caches is the run time's own).
  kFullContextOnly,
  // The same, with full-context choices remembered and made at once after a
  // cached walk to a conflict.
  kFullContextRemembered,
};

// Runs `rule` on the parser as above. `listener` (null: none) becomes the
// parser's only error listener for the LL stage. kv::antlr::ParseAborted
// passes through.
antlr4::tree::ParseTree* ParseInStages(KorvelinParser& parser, const std::function<antlr4::tree::ParseTree*()>& rule,
                                       std::shared_ptr<antlr4::ANTLRErrorStrategy> strategy,
                                       antlr4::ANTLRErrorListener* listener, PredictionStages stages);

}  // namespace kv::korvelinparser
