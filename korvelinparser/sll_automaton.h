// The SLL half of the SQL parser's predictions: what the run time computes
// before it turns to full context, that is the closure of the decision's
// configurations over each token of look-ahead until one alternative
// remains, the configurations conflict, or none is left. The run time
// caches the states it met in its DFA, but a decision inside an expression
// reads on to the end of the statement (without a call stack, the end of
// an expression is followed by whatever follows an expression anywhere in
// the grammar), so each new cell meets dozens of new paths of up to a
// hundred tokens, and the run time's closure costs about half a microsecond
// a step.
//
// The automaton computes the same states over flat tables: ATN states and
// transitions by number, prediction contexts and semantic contexts
// interned (equal contexts are one number, so a merge or a comparison is a
// look-up), configuration sets as vectors. It follows the run time's
// algorithm step for step and in the same order: its merges of contexts
// (with the wildcard root of SLL, and without it for the SLL conflict test
// of predicated sets), its conflict test, its look-up of a configuration
// by the hash of state, alternative and semantic context alone (so two
// configurations whose hashes agree are taken for one, as there), and its
// predicates at accept states. Start states are the run time's own
// (computed by it and read in); semantic contexts are the run time's
// objects, evaluated by it.
//
// Every state made is kept, with its edges, until Clear: the automaton
// stands in for the run time's DFA of each decision. Its walks stop, with
// the answer the run time's would end with, where one alternative covers
// the other (CoveringAlt): the states after that point are never made. Not
// thread-safe: the parse lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dfa/DFAState.h"

namespace antlr4::atn {
class ATN;
class ATNConfigSet;
class SemanticContext;
}  // namespace antlr4::atn

namespace kv::korvelinparser {

class PredictionSimulator;

class SllAutomaton {
 public:
  // A configuration: ATN state, alternative, prediction context and
  // semantic context (both interned), and the run time's count of steps
  // out of the decision rule with its flag for the precedence filter.
  struct Config {
    uint32_t state;
    uint32_t alt;
    uint32_t context;
    uint32_t semantic;
    uint32_t reaches;
  };
  struct State {
    // In the automaton's own store (see Prepare); valid until Clear.
    std::span<const Config> configs;
    bool dips = false;         // the closure stepped out of the decision rule
    bool predicated = false;   // some configuration has a semantic context
    bool accept = false;
    bool fullContext = false;  // an SLL conflict: LL predicts with full context
    size_t prediction = 0;     // of an accept state without predicates
    size_t uniqueAlt = 0;      // INVALID_ALT_NUMBER unless one alternative remains
    // An accept state's predicates, as the run time evaluates them.
    std::vector<antlr4::dfa::DFAState::PredPrediction*> predicates;
    std::vector<std::unique_ptr<antlr4::dfa::DFAState::PredPrediction>> ownedPredicates;
    size_t decision = 0;
    size_t hash = 0;
    // CoveringAlt's answer, once asked.
    mutable bool coveringKnown = false;
    mutable size_t covering = 0;
  };

  explicit SllAutomaton(const antlr4::atn::ATN& atn);
  ~SllAutomaton();
  SllAutomaton(const SllAutomaton&) = delete;
  SllAutomaton& operator=(const SllAutomaton&) = delete;

  // The state no token leads on from (the run time's ERROR), and the mark
  // of a decision the run time predicts itself. Asked at every prediction:
  // their addresses are constants.
  static const State* Error() { return &kError; }
  static const State* RunTime() { return &kRunTime; }
  // Whether `decision` is a precedence decision (its start state depends on
  // the precedence its rule was entered with).
  bool PrecedenceDecision(size_t decision) const { return precedenceDecisions_[decision] != 0; }

  // The start state of `decision` at `precedence` (ignored unless it is a
  // precedence decision), or null when not yet known.
  const State* Start(size_t decision, int precedence) const;
  // Reads in the run time's start configurations of `decision` (after the
  // precedence filter for a precedence decision); RunTime() when their
  // contexts are not those of SLL.
  const State* SetStart(size_t decision, int precedence, const antlr4::atn::ATNConfigSet& configs);
  // The run time's configurations as the automaton's; false when their
  // contexts are not those of SLL.
  bool Read(const antlr4::atn::ATNConfigSet& configs, std::vector<Config>* out);

  // The state `token` leads to from `from`, or null when not computed yet.
  const State* Edge(const State* from, size_t token) const;
  // The same, computed and kept when new. `precedenceRule` is the rule of a
  // precedence decision (its closures mark steps out of the rule through a
  // precedence return), else INVALID_INDEX; `sll`: the prediction mode is
  // SLL (its conflict test disregards predicates).
  const State* Next(const State* from, size_t token, size_t precedenceRule, bool sll);

  const std::shared_ptr<antlr4::atn::SemanticContext>& Semantic(uint32_t id) const;
  // The least alternative of a configuration of `s` that finished the
  // decision rule (stepped out of it, or stands at a rule's end with
  // nothing below), among those whose semantic context `holds`, else among
  // the others; INVALID_ALT_NUMBER if none: what the run time predicts
  // when no configuration takes the next token.
  size_t AltThatFinishedDecisionEntryRule(const State* s,
                                          const std::function<bool(uint32_t semantic, size_t alt)>& holds) const;
  // Configurations of the run time at the states of `s`'s configurations,
  // in order: the dead ends a no-viable-alternative error carries.
  std::unique_ptr<antlr4::atn::ATNConfigSet> DeadEnds(const State* s) const;

  // For `s`, made by SLL closures over the decision's look-ahead so far:
  // the lesser of its two alternatives when the other's every configuration
  // is covered by one of the lesser's (same state, a context that holds its
  // stacks), none has a semantic context, and all stepped out of the
  // decision rule; else INVALID_ALT_NUMBER. Whatever follows, the walk on
  // from `s` can then only answer that alternative, in SLL (by a lone
  // alternative, the least of a conflict, or the alternative that finished
  // the rule when no configuration takes a token), or, in LL, that one or
  // the full-context prediction.
  size_t CoveringAlt(const State& s);

  // Forgets every state, edge and context.
  void Clear();
  // Grows the tables ahead of need, while no parse waits for it: a table
  // that grows doubles, which in the middle of a request cost milliseconds.
  // The room made is written to, so that its pages are the process's
  // before a request needs them (a page first written costs 5-10 us here,
  // and a new cell's states fill hundreds).
  void Prepare();

  // (Defined with the automaton's code.)
  struct Tables;
  struct Builder;

 private:
  // Edge, inlined into the prediction's walk over the edges.
  friend class PredictionSimulator;
  const State* EdgeHere(const State* from, size_t token) const;
  const State* Intern(std::unique_ptr<State> s);
  size_t FindCoveringAlt(const State& s);
  void Predicate(State& s);

  static const State kError;
  static const State kRunTime;

  const antlr4::atn::ATN& atn_;
  std::unique_ptr<Tables> t_;
  std::vector<uint8_t> precedenceDecisions_;
  std::deque<std::unique_ptr<State>> states_;
};

// The automaton of the grammar whose ATN is `atn`, made on first use (the
// parse lock held); ForgetSllAutomata empties every one, and
// PrepareSllAutomata prepares every one (see Prepare).
SllAutomaton& SllAutomatonOf(const antlr4::atn::ATN& atn);
void ForgetSllAutomata();
void PrepareSllAutomata();

}  // namespace kv::korvelinparser
