#include "korvelinparser/two_stage_parse.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "BailErrorStrategy.h"
#include "BufferedTokenStream.h"
#include "Exceptions.h"
#include "NoViableAltException.h"
#include "Parser.h"
#include "ParserRuleContext.h"
#include "Token.h"
#include "atn/ATN.h"
#include "atn/ATNConfig.h"
#include "atn/ATNConfigSet.h"
#include "atn/ATNState.h"
#include "atn/SemanticContext.h"
#include "atn/PredictionMode.h"
#include "dfa/DFA.h"
#include "dfa/DFAState.h"
#include "korvelinparser/owning_parser.h"
#include "korvelinparser/sll_automaton.h"
#include "korvelinparser/walk_ends.h"

namespace kv::korvelinparser {

// The parser's token stream as one prediction sees it: every token after
// `last` reads as the end of the input, and the furthest token read is
// noted. Moves go to the stream itself, so the parser's predicates, run
// during the prediction, read where it is.
class PredictionSimulator::View final : public antlr4::TokenStream {
 public:
  View(antlr4::TokenStream* in, antlr4::Token* eof) : in_(in), eof_(eof) {}
  void Start(size_t last) {
    last_ = last;
    furthest_ = in_->index();
  }
  size_t Furthest() const { return furthest_; }

  antlr4::Token* LT(ssize_t k) override {
    antlr4::Token* t = in_->LT(k);
    if (k <= 0 || t == nullptr) return t;
    if (t->getTokenIndex() > last_) return eof_;
    if (t->getTokenIndex() != INVALID_INDEX) furthest_ = std::max(furthest_, t->getTokenIndex());
    return t;
  }
  size_t LA(ssize_t i) override { return i > 0 ? LT(i)->getType() : in_->LA(i); }
  void consume() override {
    if (in_->index() <= last_) in_->consume();
  }
  antlr4::Token* get(size_t index) const override { return in_->get(index); }
  antlr4::TokenSource* getTokenSource() const override { return in_->getTokenSource(); }
  std::string getText(const antlr4::misc::Interval& interval) override { return in_->getText(interval); }
  std::string getText() override { return in_->getText(); }
  std::string getText(antlr4::RuleContext* ctx) override { return in_->getText(ctx); }
  std::string getText(antlr4::Token* start, antlr4::Token* stop) override { return in_->getText(start, stop); }
  ssize_t mark() override { return in_->mark(); }
  void release(ssize_t marker) override { in_->release(marker); }
  size_t index() override { return in_->index(); }
  void seek(size_t index) override { in_->seek(index); }
  size_t size() override { return in_->size(); }
  std::string getSourceName() const override { return in_->getSourceName(); }

 private:
  antlr4::TokenStream* in_;
  antlr4::Token* eof_;
  size_t last_ = std::numeric_limits<size_t>::max();
  size_t furthest_ = 0;
};

namespace {

// What a full-context choice depends on besides the tokens after the first.
struct ChoiceKey {
  size_t decision;
  int precedence;
  size_t firstToken;
  std::vector<size_t> stack;  // invoking states, innermost first
  bool operator==(const ChoiceKey& o) const {
    return decision == o.decision && precedence == o.precedence && firstToken == o.firstToken && stack == o.stack;
  }
};

struct ChoiceKeyHash {
  size_t operator()(const ChoiceKey& k) const {
    size_t h = k.decision * 1000003u ^ static_cast<size_t>(k.precedence + 1) * 7919u ^ k.firstToken * 131u;
    for (size_t s : k.stack) h = h * 31u + s;
    return h;
  }
};

struct Choice {
  std::vector<size_t> following;  // the token types read after the first
  size_t alt;                     // INVALID_ALT_NUMBER: the prediction failed
  // Of a failure: the tokens after the first up to the one it failed at, and
  // the configurations it had reached (the error's dead ends).
  size_t offendingSteps = 0;
  std::vector<std::shared_ptr<antlr4::atn::ATNConfig>> deadEnds;
};

// Shared by every parser of the process (parses of the SQL grammar also
// hold the parse lock; this lock keeps the table sound on its own). Past the
// bound it starts again empty: a kernel meets a few hundred choices.
struct RememberedChoices {
  static constexpr size_t kMaxChoices = 1 << 14;
  std::mutex mu;
  std::unordered_map<ChoiceKey, std::vector<Choice>, ChoiceKeyHash> byKey;
  size_t count = 0;
};

RememberedChoices& Remembered() {
  static RememberedChoices r;
  return r;
}

// The edges of the SQL grammar's decisions that cached predictions
// followed, in one open-addressed table, each edge with what a walk needs of
// the state it leads to (accepting, its prediction, predicates, full
// context): reading the state itself was a cache miss on every step. A DFA state is complete before any edge leads to
// it and never changes afterwards.
class PredictionEdges {
 public:
  enum : uint32_t { kAccept = 1, kPredicated = 2, kFullContext = 4, kFlagBits = 3 };
  struct Edge {
    const void* from = nullptr;
    uint32_t symbol = 0;
    uint32_t info = 0;  // flags, and the prediction above them
    const antlr4::dfa::DFAState* to = nullptr;
    bool Is(uint32_t flag) const { return (info & flag) != 0; }
    size_t Prediction() const { return info >> kFlagBits; }
  };

  // Keys: a DFA state and a token type (EOF included), or a DFA and a
  // precedence.
  const Edge* Find(const void* from, size_t symbol) const {
    if (slots_.empty()) return nullptr;
    const auto key = static_cast<uint32_t>(symbol);
    for (size_t i = Hash(from, key) & mask_;; i = (i + 1) & mask_) {
      const Edge& slot = slots_[i];
      if (slot.from == from && slot.symbol == key) return &slot;
      if (slot.from == nullptr) return nullptr;
    }
  }
  // The pointer holds until the next Put.
  const Edge* Put(const void* from, size_t symbol, const antlr4::dfa::DFAState* to) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    return Place(Edge{from, static_cast<uint32_t>(symbol), Info(to), to});
  }
  void Clear() {
    slots_.clear();
    mask_ = 0;
    used_ = 0;
  }

 private:
  static uint32_t Info(const antlr4::dfa::DFAState* d) {
    uint32_t info = 0;
    if (d->isAcceptState) info |= kAccept;
    if (!d->predicates.empty()) info |= kPredicated;
    if (d->requiresFullContext) info |= kFullContext;
    return info | static_cast<uint32_t>(d->prediction << kFlagBits);
  }
  static size_t Hash(const void* from, uint32_t symbol) {
    const auto h = (reinterpret_cast<uintptr_t>(from) >> 4) * 0x9E3779B97F4A7C15ull ^ (symbol + 1ull) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  const Edge* Place(const Edge& edge) {
    for (size_t i = Hash(edge.from, edge.symbol) & mask_;; i = (i + 1) & mask_) {
      Edge& slot = slots_[i];
      if (slot.from == edge.from && slot.symbol == edge.symbol) return &slot;
      if (slot.from == nullptr) {
        slot = edge;
        ++used_;
        return &slot;
      }
    }
  }
  void Grow() {
    std::vector<Edge> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Edge{});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Edge& slot : old)
      if (slot.from != nullptr) Place(slot);
  }
  std::vector<Edge> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

// Each decision's start state, or that it has one per precedence (those are
// in the edge table, under the DFA and the precedence), by decision number:
// a few thousand entries that stay in the cache.
struct StartState {
  enum Kind : uint8_t { kUnknown, kPlain, kPerPrecedence };
  const antlr4::dfa::DFAState* s0 = nullptr;
  Kind kind = kUnknown;
};

// Both constant-initialised: no guard on each use.
PredictionEdges parserEdges;
struct {
  const std::vector<antlr4::dfa::DFA>* dfas = nullptr;
  std::vector<StartState> byDecision;
} startStates;

// Whether the tokens after the one at `start` begin with `following`.
bool Follows(antlr4::TokenStream* input, size_t start, const std::vector<size_t>& following) {
  input->seek(start);
  for (size_t type : following) {
    if (input->LA(1) == antlr4::Token::EOF) return false;
    input->consume();
    if (input->LA(1) != type) return false;
  }
  return true;
}

}  // namespace

std::vector<size_t> InvokingStates(antlr4::RuleContext* ctx) {
  // Counted first: an expression's stack is dozens of rules deep, and
  // growing the vector step by step cost more than the walk.
  size_t depth = 0;
  for (auto* c = ctx; c != nullptr && c->parent != nullptr; c = static_cast<antlr4::RuleContext*>(c->parent)) ++depth;
  std::vector<size_t> stack;
  stack.reserve(depth);
  for (; ctx != nullptr && ctx->parent != nullptr; ctx = static_cast<antlr4::RuleContext*>(ctx->parent))
    stack.push_back(ctx->invokingState);
  return stack;
}

PredictionSimulator::PredictionSimulator(antlr4::Parser* parser, const antlr4::atn::ATN& atn,
                                         std::vector<antlr4::dfa::DFA>& decisionToDFA,
                                         antlr4::atn::PredictionContextCache& sharedContextCache,
                                         size_t statementEnd)
    : ParserATNSimulator(parser, atn, decisionToDFA, sharedContextCache),
      statementEnd_(statementEnd),
      walkEnds_(std::make_unique<WalkEnds>()) {}

PredictionSimulator::~PredictionSimulator() = default;

void PredictionSimulator::Bound() {
  Unbound();
  if (statementEnd_ == INVALID_INDEX) return;
  auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>(parser->getTokenStream());
  if (tokens == nullptr) return;
  tokens->fill();
  const std::vector<antlr4::Token*> all = tokens->getTokens();
  if (all.empty() || all.back()->getType() != antlr4::Token::EOF) return;
  for (antlr4::Token* t : all) {
    if (t->getType() == statementEnd_ && t->getChannel() == antlr4::Token::DEFAULT_CHANNEL)
      ends_.push_back(t->getTokenIndex());
  }
  if (!ends_.empty()) bounded_ = std::make_unique<View>(tokens, all.back());
}

void PredictionSimulator::Unbound() {
  ends_.clear();
  bounded_.reset();
}

void PredictionSimulator::Tabled() {
  auto* tokens = dynamic_cast<GuardedTokenStream*>(parser->getTokenStream());
  tabled_ = tokens != nullptr && tokens->Indexed() ? tokens : nullptr;
  walkEnds_->Clear();
}

void PredictionSimulator::Untabled() {
  tabled_ = nullptr;
  walkEnds_->Clear();
}

size_t PredictionSimulator::CachedPrediction(size_t decision, size_t index, size_t last,
                                             antlr4::dfa::DFAState** fullContext,
                                             const antlr4::dfa::DFAState** dead) {
  constexpr size_t kNone = antlr4::atn::ATN::INVALID_ALT_NUMBER;
  if (tabled_ == nullptr || index >= tabled_->size() || tabled_->OnChannelFrom(index) != index) return kNone;
  PredictionEdges& table = parserEdges;
  if (startStates.dfas != &decisionToDFA) {
    // (Only the SQL grammar predicts here; another grammar's DFAs start over.)
    startStates.dfas = &decisionToDFA;
    startStates.byDecision.assign(decisionToDFA.size(), StartState{});
  }
  StartState& start = startStates.byDecision[decision];
  const antlr4::dfa::DFAState* d = start.s0;
  if (d == nullptr) {
    antlr4::dfa::DFA& dfa = decisionToDFA[decision];
    if (start.kind == StartState::kUnknown)
      start.kind = dfa.isPrecedenceDfa() ? StartState::kPerPrecedence : StartState::kPlain;
    if (start.kind == StartState::kPlain) {
      if (dfa.s0 == nullptr) return kNone;
      d = start.s0 = dfa.s0;
    } else {
      const int precedence = parser->getPrecedence();
      const PredictionEdges::Edge* e = table.Find(&dfa, static_cast<size_t>(precedence));
      if (e == nullptr) {
        antlr4::dfa::DFAState* s0 = dfa.getPrecedenceStartState(precedence);
        if (s0 == nullptr) return kNone;
        e = table.Put(&dfa, static_cast<size_t>(precedence), s0);
      }
      d = e->to;
    }
  }
  const bool sll = getPredictionMode() == antlr4::atn::PredictionMode::SLL;
  const antlr4::dfa::DFAState* error = ERROR.get();
  // Only a walk the statement ends do not bound goes on past them (and the
  // reference parse walks each to its end).
  WalkEnds* ends = remember_ && last == std::numeric_limits<size_t>::max() && statementEnd_ != INVALID_INDEX
                       ? walkEnds_.get()
                       : nullptr;
  if (ends != nullptr) ends->crossed.clear();
  size_t at = index;
  int endsRead = 0;
  for (size_t step = 1;; ++step) {
    const size_t type = tabled_->TypeAt(at);
    if (ends != nullptr && type == statementEnd_) {
      if (const WalkEnds::End* found = ends->Find(d, at)) {
        const WalkEnds::End known = *found;
        ends->Remember(known);
        return WalkEnds::Reached(known, fullContext);
      }
      ends->crossed.emplace_back(d, at);
    }
    const bool end = type == antlr4::Token::EOF || at > last;
    const size_t t = end ? antlr4::Token::EOF : type;
    const PredictionEdges::Edge* next = table.Find(d, t);
    if (next == nullptr) {
      auto edge = d->edges.find(t);
      if (edge == d->edges.end()) return kNone;
      if (edge->second == error) {
        *dead = d;
        return kNone;
      }
      next = table.Put(d, t, edge->second);
    }
    d = next->to;
    if (next->Is(PredictionEdges::kFullContext) && !sll) {
      if (next->Is(PredictionEdges::kPredicated)) return kNone;
      const WalkEnds::End reached{kNone, const_cast<antlr4::dfa::DFAState*>(d)};
      if (ends != nullptr && !ends->crossed.empty()) ends->Remember(reached);
      return WalkEnds::Reached(reached, fullContext);
    }
    if (next->Is(PredictionEdges::kAccept)) {
      if (next->Is(PredictionEdges::kPredicated)) return kNone;
      const WalkEnds::End reached{next->Prediction(), nullptr};
      if (ends != nullptr && !ends->crossed.empty()) ends->Remember(reached);
      return reached.alt;
    }
    // The run time stays on the end of the input and reads it again.
    if (end) {
      if (++endsRead > 8) return kNone;
    } else {
      at = tabled_->OnChannelFrom(at + 1);  // a token before the end has one after it
    }
    if (step % 64 == 0) tabled_->Poll();
  }
}

size_t PredictionSimulator::adaptivePredict(antlr4::TokenStream* input, size_t decision,
                                            antlr4::ParserRuleContext* outerContext) {
  if (input != parser->getTokenStream() || (bounded_ == nullptr && tabled_ == nullptr && !ownSll_))
    return ParserATNSimulator::adaptivePredict(input, decision, outerContext);
  input->LA(1);  // settles the index on the next token of the default channel
  const size_t start = input->index();
  antlr4::TokenStream* in = input;
  size_t last = std::numeric_limits<size_t>::max();
  if (bounded_ != nullptr) {
    auto end = std::lower_bound(ends_.begin(), ends_.end(), start);
    if (end != ends_.end()) {
      bounded_->Start(*end);
      in = bounded_.get();
      last = *end;
    }
  }
  if (ownSll_) return OwnPrediction(in, decision, outerContext, start, last);
  if (tabled_ != nullptr) {
    antlr4::dfa::DFAState* fullContext = nullptr;
    const antlr4::dfa::DFAState* dead = nullptr;
    size_t alt = CachedPrediction(decision, start, last, &fullContext, &dead);
    // The error state ends a walk at the cursor's marker and wherever a
    // statement is being written; most such predictions still choose (the
    // statement ends the decision's rule there). Left to the run time only
    // by the reference stage and when the answer is the syntax error.
    if (alt == antlr4::atn::ATN::INVALID_ALT_NUMBER && dead != nullptr &&
        (remember_ || getPredictionMode() == antlr4::atn::PredictionMode::SLL)) {
      _input = in;
      _startIndex = start;
      _outerContext = outerContext;
      alt = FinishedAlt(dead, outerContext);
    }
    if (alt != antlr4::atn::ATN::INVALID_ALT_NUMBER) {
      // As the run time's prediction leaves them.
      _input = in;
      _startIndex = start;
      _outerContext = outerContext;
      return alt;
    }
    if (fullContext != nullptr && remember_) return FullContextAfter(fullContext, in, decision, outerContext);
  }
  return ParserATNSimulator::adaptivePredict(in, decision, outerContext);
}

size_t PredictionSimulator::FinishedAlt(const antlr4::dfa::DFAState* d, antlr4::ParserRuleContext* outerContext) {
  constexpr size_t kNone = antlr4::atn::ATN::INVALID_ALT_NUMBER;
  size_t holding = kNone;
  size_t failing = kNone;
  for (const auto& c : d->configs->configs) {
    const bool finished = c->getOuterContextDepth() > 0 ||
                          (c->state->getStateType() == antlr4::atn::ATNState::RULE_STOP && c->context->hasEmptyPath());
    if (!finished) continue;
    const bool holds = c->semanticContext == antlr4::atn::SemanticContext::NONE ||
                       evalSemanticContext(c->semanticContext, outerContext, c->alt, d->configs->fullCtx);
    size_t& least = holds ? holding : failing;
    if (least == kNone || c->alt < least) least = c->alt;
  }
  return holding != kNone ? holding : failing;
}

PredictionSimulator::PredictionExit::~PredictionExit() {
  s->mergeCache.clear();
  s->_dfa = nullptr;
  input->seek(start);
  input->release(marker);
}

size_t PredictionSimulator::FullContextAfter(antlr4::dfa::DFAState* D, antlr4::TokenStream* input, size_t decision,
                                             antlr4::ParserRuleContext* outerContext) {
  // What the run time's adaptivePredict does around its walk, and what its
  // walk does on reaching D (without predicates, in LL mode).
  antlr4::dfa::DFA& dfa = decisionToDFA[decision];
  _input = input;
  _startIndex = input->index();
  _outerContext = outerContext;
  _dfa = &dfa;
  const ssize_t marker = input->mark();
  PredictionExit exit{this, input, _startIndex, marker};
  // Kept until the next such prediction: a prediction that fails on its
  // first token throws an error that refers to it.
  fullStart_ = computeStartState(dfa.atnStartState, outerContext, true);
  return execATNWithFullContext(dfa, D, fullStart_.get(), input, _startIndex, outerContext);
}

void PredictionSimulator::clearDFA() {
  ParserATNSimulator::clearDFA();
  ForgetSllAutomata();
  walkEnds_->Clear();  // its states are gone
  parserEdges.Clear();
  startStates.dfas = nullptr;
  startStates.byDecision.clear();
  auto& r = Remembered();
  std::lock_guard<std::mutex> lock(r.mu);
  r.byKey.clear();
  r.count = 0;
}

size_t PredictionSimulator::RememberedChoice(size_t decision, antlr4::TokenStream* input, size_t startIndex,
                                             antlr4::ParserRuleContext* outerContext) {
  input->seek(startIndex);
  ChoiceKey key{decision, parser->getPrecedence(), input->LA(1), InvokingStates(outerContext)};
  auto& r = Remembered();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.byKey.find(key);
  if (it == r.byKey.end()) return antlr4::atn::ATN::INVALID_ALT_NUMBER;
  for (const Choice& c : it->second) {
    if (!Follows(input, startIndex, c.following)) continue;
    if (c.alt != antlr4::atn::ATN::INVALID_ALT_NUMBER) return c.alt;
    failure_.offendingSteps = c.offendingSteps;
    failure_.deadEnds = c.deadEnds;
    return kRememberedFailure;
  }
  return antlr4::atn::ATN::INVALID_ALT_NUMBER;
}

void PredictionSimulator::ThrowRememberedFailure(antlr4::TokenStream* input, size_t startIndex,
                                                 antlr4::ParserRuleContext* outerContext) {
  input->seek(startIndex);
  for (size_t i = 0; i < failure_.offendingSteps; ++i) input->consume();
  antlr4::Token* offending = input->LT(1);
  auto deadEnds = std::make_unique<antlr4::atn::ATNConfigSet>(true);
  for (const auto& c : failure_.deadEnds) deadEnds->add(c);
  input->seek(startIndex);
  throw antlr4::NoViableAltException(parser, input, input->get(startIndex), offending, deadEnds.release(), outerContext,
                                     true);
}

std::unique_ptr<antlr4::atn::ATNConfigSet> PredictionSimulator::computeStartState(antlr4::atn::ATNState* p,
                                                                                  antlr4::RuleContext* ctx,
                                                                                  bool fullCtx) {
  // The run time builds the full-context start state (a closure over the
  // whole call stack, the dearest step of a prediction) before it asks for
  // the full-context choice; a remembered choice needs none of it, and a
  // prediction over the automaton's tables (OwnFullContext) makes its own.
  remembered_.startState = nullptr;
  ownStart_ = nullptr;
  auto* decisionState = dynamic_cast<antlr4::atn::DecisionState*>(p);
  if (fullCtx && remember_ && decisionState != nullptr && _input == parser->getTokenStream() && ctx == _outerContext) {
    const size_t index = _input->index();
    const size_t alt = RememberedChoice(static_cast<size_t>(decisionState->decision), _input, _startIndex, _outerContext);
    _input->seek(index);
    if (alt != antlr4::atn::ATN::INVALID_ALT_NUMBER) {
      auto empty = std::make_unique<antlr4::atn::ATNConfigSet>(true);
      remembered_ = {empty.get(), alt};
      return empty;
    }
    if (ownSll_ && OwnFullContextUsable()) {
      auto empty = std::make_unique<antlr4::atn::ATNConfigSet>(true);
      ownStart_ = empty.get();
      return empty;
    }
  }
  return ParserATNSimulator::computeStartState(p, ctx, fullCtx);
}

size_t PredictionSimulator::execATNWithFullContext(antlr4::dfa::DFA& dfa, antlr4::dfa::DFAState* D,
                                                   antlr4::atn::ATNConfigSet* s0, antlr4::TokenStream* input,
                                                   size_t startIndex, antlr4::ParserRuleContext* outerContext) {
  if (remembered_.startState != nullptr && remembered_.startState == s0) {
    remembered_.startState = nullptr;
    if (remembered_.alt == kRememberedFailure) ThrowRememberedFailure(input, startIndex, outerContext);
    input->seek(startIndex);
    return remembered_.alt;
  }
  remembered_.startState = nullptr;
  const bool own = ownStart_ != nullptr && ownStart_ == s0;
  ownStart_ = nullptr;
  if (!remember_ || input != parser->getTokenStream()) {
    return own ? OwnFullContext(dfa, input, startIndex, outerContext)
               : ParserATNSimulator::execATNWithFullContext(dfa, D, s0, input, startIndex, outerContext);
  }
  const size_t hit = RememberedChoice(dfa.decision, input, startIndex, outerContext);
  if (hit == kRememberedFailure) ThrowRememberedFailure(input, startIndex, outerContext);
  if (hit != antlr4::atn::ATN::INVALID_ALT_NUMBER) return hit;
  input->seek(startIndex);
  ChoiceKey key{dfa.decision, parser->getPrecedence(), input->LA(1), InvokingStates(outerContext)};
  auto& r = Remembered();
  if (recording_ == nullptr) {
    auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>(input);
    if (tokens == nullptr) {
      return own ? OwnFullContext(dfa, input, startIndex, outerContext)
                 : ParserATNSimulator::execATNWithFullContext(dfa, D, s0, input, startIndex, outerContext);
    }
    recording_ = std::make_unique<View>(input, nullptr);
  }
  input->seek(startIndex);
  recording_->Start(std::numeric_limits<size_t>::max());
  // A prediction that fails throws; the failure is remembered too (at the
  // cursor's marker a completion meets it on every request), with where it
  // failed and what it had reached, as the error carries them.
  Choice choice{{}, antlr4::atn::ATN::INVALID_ALT_NUMBER, 0, {}};
  std::exception_ptr failed;
  size_t offending = 0;
  try {
    choice.alt = own ? OwnFullContext(dfa, recording_.get(), startIndex, outerContext)
                     : ParserATNSimulator::execATNWithFullContext(dfa, D, s0, recording_.get(), startIndex,
                                                                  outerContext);
  } catch (const antlr4::NoViableAltException& e) {
    failed = std::current_exception();
    offending = e.getOffendingToken() != nullptr ? e.getOffendingToken()->getTokenIndex() : startIndex;
    if (e.getDeadEndConfigs() != nullptr) choice.deadEnds = e.getDeadEndConfigs()->configs;
  }
  const size_t furthest = recording_->Furthest();
  input->seek(startIndex);
  while (input->index() < furthest && input->LA(1) != antlr4::Token::EOF) {
    input->consume();
    choice.following.push_back(input->LA(1));
    if (failed != nullptr && input->index() <= offending) ++choice.offendingSteps;
  }
  const size_t alt = choice.alt;
  // A failure is kept only when the tokens read reach the one it failed at.
  if (failed == nullptr || input->index() >= offending) {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.count >= RememberedChoices::kMaxChoices) {
      r.byKey.clear();
      r.count = 0;
    }
    r.byKey[std::move(key)].push_back(std::move(choice));
    ++r.count;
  }
  if (failed != nullptr) {
    input->seek(startIndex);
    std::rethrow_exception(failed);
  }
  return alt;
}

antlr4::tree::ParseTree* ParseInStages(KorvelinParser& parser, const std::function<antlr4::tree::ParseTree*()>& rule,
                                       std::shared_ptr<antlr4::ANTLRErrorStrategy> strategy,
                                       antlr4::ANTLRErrorListener* listener, PredictionStages stages) {
  antlr4::Parser& rt = parser.Runtime();
  auto* interpreter = rt.getInterpreter<antlr4::atn::ParserATNSimulator>();
  auto* own = dynamic_cast<PredictionSimulator*>(interpreter);
  struct Reset {
    PredictionSimulator* s;
    ~Reset() {
      if (s == nullptr) return;
      s->Unbound();
      s->Untabled();
      s->RememberFullContext(false);
      s->OwnSll(false);
    }
  } reset{own};
  rt.removeErrorListeners();
  if (own != nullptr) own->OwnSll(stages != PredictionStages::kFullContextOnly);
  if (stages == PredictionStages::kTwoStage) {
    rt.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
    interpreter->setPredictionMode(antlr4::atn::PredictionMode::SLL);
    if (own != nullptr) {
      own->Bound();
      own->Tabled();
    }
    try {
      return rule();
    } catch (const antlr4::ParseCancellationException&) {
      // A syntax error, or a choice SLL could not make: LL decides.
    }
    if (own != nullptr) own->Unbound();
    parser.ResetParse();
  }
  if (listener != nullptr) rt.addErrorListener(listener);
  rt.setErrorHandler(std::move(strategy));
  interpreter->setPredictionMode(antlr4::atn::PredictionMode::LL);
  if (own != nullptr) {
    own->RememberFullContext(stages != PredictionStages::kFullContextOnly);
    own->Tabled();
  }
  return rule();
}

}  // namespace kv::korvelinparser
