#include "korvelinparser/lexer_simulator.h"

#include <algorithm>
#include <unordered_map>

#include "atn/LexerAction.h"
#include "atn/LexerActionExecutor.h"
#include "atn/PredictionContext.h"

namespace kv::korvelinparser {

namespace {

// The rows of every lexer DFA walked here, by DFA. A DFA's rows are emptied
// with the DFAs (clearDFA), never freed: simulators keep pointers to them.
std::unordered_map<const antlr4::dfa::DFA*, std::unique_ptr<LexerSimulator::Rows>>& AllRows() {
  static std::unordered_map<const antlr4::dfa::DFA*, std::unique_ptr<LexerSimulator::Rows>> rows;
  return rows;
}

}  // namespace

void LexerSimulator::Install(antlr4::Lexer& lexer) {
  // Prediction contexts of the lexers' configurations, as the generated
  // lexers share theirs.
  static antlr4::atn::PredictionContextCache cache;
  auto* before = lexer.getInterpreter<antlr4::atn::LexerATNSimulator>();
  // (setInterpreter deletes the one before.)
  lexer.setInterpreter(new LexerSimulator(&lexer, before->atn, before->_decisionToDFA, cache));
}

antlr4::dfa::DFAState* LexerSimulator::getExistingTargetState(antlr4::dfa::DFAState* s, size_t t) {
  if (t > MAX_DFA_EDGE) return nullptr;
  auto edge = s->edges.find(t - MIN_DFA_EDGE);
  return edge == s->edges.end() ? nullptr : edge->second;
}

void LexerSimulator::clearDFA() {
  LexerATNSimulator::clearDFA();
  for (auto& [dfa, rows] : AllRows()) {
    rows->states.clear();
    rows->edges.clear();
  }
}

LexerSimulator::Rows& LexerSimulator::RowsOf(size_t mode) {
  if (mode != rowsMode_ || rows_ == nullptr) {
    auto& slot = AllRows()[&_decisionToDFA[mode]];
    if (!slot) slot = std::make_unique<Rows>();
    rows_ = slot.get();
    rowsMode_ = mode;
  }
  return *rows_;
}

long LexerSimulator::Register(Rows& rows, const antlr4::dfa::DFAState* s) {
  const long n = s->stateNumber;
  if (n < 0 || n > Rows::kMaxStates) return -1;
  const auto at = static_cast<size_t>(n);
  if (at < rows.states.size() && rows.states[at].state == s) return n;
  if (at >= rows.states.size()) {
    rows.states.resize(at + 1);
    rows.edges.resize((at + 1) * Rows::kWidth, Rows::kUnknown);
  }
  Rows::State& entry = rows.states[at];
  entry = Rows::State{};
  entry.state = s;
  std::fill_n(rows.edges.begin() + static_cast<std::ptrdiff_t>(at * Rows::kWidth), Rows::kWidth, Rows::kUnknown);
  if (s->isAcceptState && s->lexerActionExecutor != nullptr) {
    for (const auto& action : s->lexerActionExecutor->getLexerActions()) {
      if (action->isPositionDependent()) entry.throughExecutor = true;
      // The executor holds its actions, and the state its executor.
      entry.actions.push_back(action.get());
    }
  }
  return n;
}

uint16_t LexerSimulator::Edge(Rows& rows, const antlr4::dfa::DFAState* s, size_t c) {
  const auto at = static_cast<size_t>(s->stateNumber);
  const size_t entry = at * Rows::kWidth + c;
  uint16_t& e = rows.edges[entry];
  if (e != Rows::kUnknown) return e;
  auto edge = s->edges.find(c - MIN_DFA_EDGE);
  if (edge == s->edges.end() || edge->second == nullptr) return Rows::kUnknown;
  if (edge->second == ERROR.get()) return e = Rows::kError;
  const long to = Register(rows, edge->second);
  if (to < 0) return Rows::kUnknown;
  // (Register may have grown the rows.)
  return rows.edges[entry] = static_cast<uint16_t>((to + 1) * 2 + (edge->second->isAcceptState ? 1 : 0));
}

size_t LexerSimulator::match(antlr4::CharStream* input, size_t mode) {
  if (input != input_) {
    input_ = input;
    points_ = dynamic_cast<kv::antlr::CodePointStream*>(input);
  }
  antlr4::dfa::DFA& dfa = _decisionToDFA[mode];
  if (points_ == nullptr || dfa.s0 == nullptr) return LexerATNSimulator::match(input, mode);
  Rows& rows = RowsOf(mode);
  if (Register(rows, dfa.s0) < 0) return LexerATNSimulator::match(input, mode);

  const std::u32string& text = points_->CodePoints();
  const char32_t* data = text.data();
  const size_t size = text.size();
  const size_t start = points_->Position();
  size_t at = start;
  size_t line = _line;
  size_t column = _charPositionInLine;
  // The state by number, and the last accept state passed (the rows may
  // grow on the way).
  size_t state = static_cast<size_t>(dfa.s0->stateNumber);
  size_t accepted = 0;
  bool anyAccepted = false;
  size_t acceptedAt = 0, acceptedLine = 0, acceptedColumn = 0;
  if (dfa.s0->isAcceptState) {
    accepted = state, anyAccepted = true;
    acceptedAt = at, acceptedLine = line, acceptedColumn = column;
  }
  for (;;) {
    // The end of the input and characters the DFA holds no edges for are
    // the run time's to decide.
    if (at >= size || data[at] >= Rows::kWidth) return LexerATNSimulator::match(input, mode);
    const size_t c = data[at];
    uint16_t e = rows.edges[state * Rows::kWidth + c];
    if (e == Rows::kUnknown) {
      e = Edge(rows, rows.states[state].state, c);
      if (e == Rows::kUnknown) return LexerATNSimulator::match(input, mode);
    }
    if (e == Rows::kError) break;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    ++at;
    state = (e >> 1) - 1;
    if (e & 1) {
      accepted = state, anyAccepted = true;
      acceptedAt = at, acceptedLine = line, acceptedColumn = column;
    }
  }
  // No token matched: the run time reports it as it does.
  if (!anyAccepted) return LexerATNSimulator::match(input, mode);
  const Rows::State& entry = rows.states[accepted];

  // Where the run time's accept leaves the engine and the input.
  _mode = mode;
  _startIndex = start;
  points_->SetPosition(acceptedAt);
  _line = acceptedLine;
  _charPositionInLine = acceptedColumn;
  auto* done = const_cast<antlr4::dfa::DFAState*>(entry.state);
  captureSimState(input, done);
  if (_recog != nullptr && done->lexerActionExecutor != nullptr) {
    if (entry.throughExecutor) {
      done->lexerActionExecutor->execute(_recog, input, start);
    } else {
      for (antlr4::atn::LexerAction* action : entry.actions) action->execute(_recog);
    }
  }
  return done->prediction;
}

}  // namespace kv::korvelinparser
