// The SQL parser's SLL automaton against the run time's prediction, one
// prediction at a time: every prediction of a parse is made by both (the
// run time over its own DFAs), and so is every full-context prediction
// (the run time's against the one over the automaton's tables); each must
// give the same alternative or the same no-viable-alternative error (the
// token it failed at and the states it tried). Parses as completion, inspection and the alias rule
// make them, on whole statements, marked ones and scripts, with the
// automaton warm and emptied (with the start states prepared).
#include "korvelinparser/sll_automaton.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BufferedTokenStream.h"
#include "NoViableAltException.h"
#include "Parser.h"
#include "atn/ATNConfigSet.h"
#include "atn/PredictionContext.h"
#include "dfa/DFA.h"
#include "dfa/DFAState.h"
#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/diagnostics.h"
#include "korvelinparser/two_stage_parse.h"

namespace kv::korvelinryx1720 {
#include "korvelin/korvelinryx1720/edge_cases_test.inc"
#include "korvelin/korvelinryx1720/statement_cases_test.inc"
}  // namespace kv::korvelinryx1720

namespace kv::korvelinparser {
namespace {

// What one prediction gave.
struct Outcome {
  size_t alt = 0;
  bool failed = false;  // a no-viable-alternative error
  size_t start = 0, offending = 0;
  std::vector<size_t> deadEnds;  // state and alternative of each
  bool operator==(const Outcome& o) const {
    return alt == o.alt && failed == o.failed && start == o.start && offending == o.offending &&
           deadEnds == o.deadEnds;
  }
};

// Makes every prediction twice: with the run time's engines (the
// simulator's own tables off), then with the automaton, which answers.
class Checked : public PredictionSimulator {
 public:
  using PredictionSimulator::PredictionSimulator;
  size_t adaptivePredict(antlr4::TokenStream* input, size_t decision, antlr4::ParserRuleContext* outer) override {
    const size_t at = input->index();
    OwnSll(false);
    own_ = false;
    const Outcome reference = Predict(input, decision, outer);
    OwnSll(true);
    own_ = true;
    input->seek(at);
    Outcome own;
    try {
      own.alt = PredictionSimulator::adaptivePredict(input, decision, outer);
    } catch (const antlr4::NoViableAltException& e) {
      own = Failure(e);
      ++predictions;
      if (!(own == reference)) mismatches.push_back(Describe(decision, reference, own));
      throw;
    }
    ++predictions;
    if (!(own == reference)) mismatches.push_back(Describe(decision, reference, own));
    return own.alt;
  }

  size_t predictions = 0;
  std::vector<std::string> mismatches;

 protected:
  // Every full-context prediction the automaton's side asks for is also
  // made by the run time (from its own start state) and over the
  // automaton's tables, which must agree; the prediction then goes on as
  // the parse services make it.
  size_t execATNWithFullContext(antlr4::dfa::DFA& dfa, antlr4::dfa::DFAState* D, antlr4::atn::ATNConfigSet* s0,
                                antlr4::TokenStream* input, size_t startIndex,
                                antlr4::ParserRuleContext* outer) override {
    if (!own_) return PredictionSimulator::execATNWithFullContext(dfa, D, s0, input, startIndex, outer);
    Outcome reference, own;
    try {
      auto start = ParserATNSimulator::computeStartState(dfa.atnStartState, outer, true);
      reference.alt = ParserATNSimulator::execATNWithFullContext(dfa, D, start.get(), input, startIndex, outer);
    } catch (const antlr4::NoViableAltException& e) {
      reference = Failure(e);
    }
    input->seek(startIndex);
    try {
      own.alt = OwnFullContext(dfa, input, startIndex, outer);
    } catch (const antlr4::NoViableAltException& e) {
      own = Failure(e);
    }
    input->seek(startIndex);
    ++fullContextPredictions;
    if (!(own == reference)) mismatches.push_back("full context: " + Describe(dfa.decision, reference, own));
    return PredictionSimulator::execATNWithFullContext(dfa, D, s0, input, startIndex, outer);
  }

 public:
  size_t fullContextPredictions = 0;

 private:
  bool own_ = false;
  Outcome Predict(antlr4::TokenStream* input, size_t decision, antlr4::ParserRuleContext* outer) {
    try {
      Outcome o;
      o.alt = PredictionSimulator::adaptivePredict(input, decision, outer);
      return o;
    } catch (const antlr4::NoViableAltException& e) {
      return Failure(e);
    }
  }
  static Outcome Failure(const antlr4::NoViableAltException& e) {
    Outcome o;
    o.failed = true;
    o.start = e.getStartToken() != nullptr ? e.getStartToken()->getTokenIndex() : 0;
    o.offending = e.getOffendingToken() != nullptr ? e.getOffendingToken()->getTokenIndex() : 0;
    if (e.getDeadEndConfigs() != nullptr) {
      for (const auto& c : e.getDeadEndConfigs()->configs) {
        o.deadEnds.push_back(c->state->stateNumber);
        o.deadEnds.push_back(c->alt);
      }
    }
    return o;
  }
  static std::string Describe(size_t decision, const Outcome& reference, const Outcome& own) {
    auto text = [](const Outcome& o) {
      return o.failed ? "no viable alternative at " + std::to_string(o.offending) + " (" +
                            std::to_string(o.deadEnds.size() / 2) + " dead ends)"
                      : "alternative " + std::to_string(o.alt);
    };
    return "decision " + std::to_string(decision) + ": run time " + text(reference) + ", automaton " + text(own);
  }
};

const VendorVersion kSql{"korvelin", "17.20", "ryx"};

enum class Rule { kMain, kAliases };

// One parse of `text` as the parse services run it, every prediction
// checked; the mismatches, each with the text.
std::vector<std::string> CheckedParse(const std::string& text, Rule rule, PredictionStages stages, bool completions,
                                      size_t* predictions, size_t* fullContextPredictions) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto made = CreateParser(kSql.vendor, kSql.version, kSql.dialect, NewCharStream(text));
  EXPECT_TRUE(made.ok());
  if (!made.ok()) return {};
  KorvelinParser& parser = **made;
  antlr4::Parser& rt = parser.Runtime();
  auto* shipped = rt.getInterpreter<PredictionSimulator>();
  static antlr4::atn::PredictionContextCache contexts;
  auto* checked =
      new Checked(&rt, rt.getATN(), shipped->decisionToDFA, contexts, rt.getTokenType("SEMICOLON"));
  rt.setInterpreter(checked);  // deletes the parser's own
  // Completion and inspection read every token first (the alias parse's
  // first stage does so itself).
  if (rule == Rule::kMain) dynamic_cast<antlr4::BufferedTokenStream*>(rt.getTokenStream())->fill();
  rt.setBuildParseTree(rule == Rule::kAliases);
  parser.SetIncludeCompletions(completions);
  CompletionList items;
  DiagnosticList diagnostics;
  auto strategy = std::make_shared<MyErrorStrategy>(&parser, &items, &diagnostics);
  MyErrorListener listener(&items, &diagnostics, strategy.get());
  std::vector<std::string> found;
  try {
    ParseInStages(
        parser,
        [&]() -> antlr4::tree::ParseTree* {
          if (rule == Rule::kMain) return parser.RunMainParseRule();
          auto tree = parser.RunAliasesRule();
          return tree.ok() ? *tree : nullptr;
        },
        strategy, &listener, stages);
  } catch (const std::exception& e) {
    found.push_back(std::string("parse failed: ") + e.what());
  }
  *predictions += checked->predictions;
  *fullContextPredictions += checked->fullContextPredictions;
  for (const auto& m : checked->mismatches) found.push_back(m + " in «" + text + "»");
  return found;
}

// Every state of the run time's DFAs, from their start states along their
// edges, against the automaton's state reached by the same edges: the same
// configurations in the same order (state, alternative, contexts, whether
// out of the decision rule, the precedence filter's flag), the same answer.
std::vector<std::string> CompareWithRunTimeDfas(size_t* compared) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto made = CreateParser(kSql.vendor, kSql.version, kSql.dialect, NewCharStream(""));
  auto* sim = (*made)->Runtime().getInterpreter<PredictionSimulator>();
  SllAutomaton& automaton = SllAutomatonOf((*made)->Runtime().getATN());
  const antlr4::dfa::DFAState* error = antlr4::atn::ATNSimulator::ERROR.get();
  std::vector<std::string> found;
  auto same = [&](const antlr4::dfa::DFAState* d, const SllAutomaton::State* s) {
    std::vector<SllAutomaton::Config> read;
    if (!automaton.Read(*d->configs, &read) || read.size() != s->configs.size()) return false;
    for (size_t i = 0; i < read.size(); ++i) {
      const auto &x = read[i], &y = s->configs[i];
      const auto flag = [](const SllAutomaton::Config& c) { return c.reaches & 0x40000000u; };
      const auto out = [](const SllAutomaton::Config& c) { return (c.reaches & ~0x40000000u) > 0; };
      if (x.state != y.state || x.alt != y.alt || x.context != y.context || x.semantic != y.semantic ||
          flag(x) != flag(y) || out(x) != out(y))
        return false;
    }
    if (d->isAcceptState != s->accept || d->requiresFullContext != s->fullContext) return false;
    if (d->predicates.size() != s->predicates.size()) return false;
    for (size_t i = 0; i < d->predicates.size(); ++i) {
      if (d->predicates[i]->alt != s->predicates[i]->alt || !(*d->predicates[i]->pred == *s->predicates[i]->pred))
        return false;
    }
    return !d->isAcceptState || d->prediction == s->prediction;
  };
  for (size_t decision = 0; decision < sim->decisionToDFA.size(); ++decision) {
    antlr4::dfa::DFA& dfa = sim->decisionToDFA[decision];
    if (dfa.s0 == nullptr) continue;
    std::vector<std::pair<const antlr4::dfa::DFAState*, const SllAutomaton::State*>> todo;
    if (dfa.isPrecedenceDfa()) {
      for (const auto& [precedence, s0] : dfa.s0->edges)
        todo.emplace_back(s0, automaton.Start(decision, static_cast<int>(precedence)));
    } else {
      todo.emplace_back(dfa.s0, automaton.Start(decision, 0));
    }
    std::set<const antlr4::dfa::DFAState*> seen;
    while (!todo.empty() && found.size() < 20) {
      auto [d, s] = todo.back();
      todo.pop_back();
      if (s == SllAutomaton::RunTime()) continue;  // the run time predicts this one itself
      if (!seen.insert(d).second) continue;
      ++*compared;
      if (s == nullptr || s == SllAutomaton::Error() || !same(d, s)) {
        found.push_back("decision " + std::to_string(decision) + ": state " + std::to_string(d->stateNumber) +
                        (s == nullptr ? " missing" : " differs"));
        continue;
      }
      for (const auto& [token, next] : d->edges) {
        const SllAutomaton::State* mine = automaton.Edge(s, token);
        // The automaton answers at a state where one alternative covers the
        // other, where the run time reads on; the predictions themselves
        // were compared above.
        if (mine == nullptr && automaton.CoveringAlt(*s) != antlr4::atn::ATN::INVALID_ALT_NUMBER) continue;
        if (next == error) {
          if (mine != SllAutomaton::Error())
            found.push_back("decision " + std::to_string(decision) + ": no error edge on " + std::to_string(token));
        } else {
          todo.emplace_back(next, mine);
        }
      }
    }
  }
  return found;
}

class SllAutomatonAgainstRunTime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
  }
};

TEST_F(SllAutomatonAgainstRunTime, EveryPredictionAgrees) {
  std::vector<std::string> texts(korvelinryx1720::kAccepted.begin(), korvelinryx1720::kAccepted.end());
  for (const auto& s : korvelinryx1720::kRejected) {
    for (const std::string& form : {s, s + ";", "CREATE PROCEDURE p () BEGIN " + s + " END;"}) texts.push_back(form);
  }
  for (const auto& c : korvelinryx1720::kEdgeCases) texts.push_back(c.text);
  for (const char* s : {
           "SELECT a, b FROM db.t x JOIN u y ON x.k = y.k WHERE c LIKE 'x%' GROUP BY 1 ORDER BY 1;",
           "SELECT t.a + 1, -t.b * 2 || 'x', CASE WHEN a IS NULL THEN 0 ELSE a END FROM db.t t WHERE a IN (1, 2) "
           "AND NOT b BETWEEN 1 AND 2 OR c IS NOT NULL;",
           "SELECT * FROM db.srv@fn(ON t AS i PARTITION BY a 'rest') AS x;",
           // Dotted names where a foreign function's parameter text may
           // follow them: the walk's covered alternative is a real reading.
           "SELECT * FROM db.srv@fn(ON t AS i PARTITION BY a ORDER BY a.b c.d ( e.f ) x.y 'rest') AS x;",
           "SELECT * FROM db.srv@fn(ON t AS i PARTITION BY a ORDER BY a.b . c ( e.f . ) x.y) AS x;",
           "SELECT * FROM db.srv@fn(ON t AS i ORDER BY a.b.c.d ON u ORDER BY x.y z.w OUT TABLE o(p.q) r.s) AS x;",
           "SELECT a.b FROM db.srv@fn(ON (SELECT c.d FROM e.f) AS i ORDER BY g.h i.j, k.l m.n) AS x WHERE o.p = q.r;",
           "SELECT * FROM FOREIGN TABLE (SELECT x FROM y)@srv AS ft;",
           "SELECT (a FROM t WHERE",
           "CREATE TABLE t (a INTEGER,",
           "",
       }) {
    texts.push_back(s);
  }
  std::string script;
  for (const auto& s : korvelinryx1720::kAccepted) script += s + (s.empty() || s.back() != ';' ? ";\n" : "\n");

  // Marked where completion marks them: at each blank and after each dot.
  std::vector<std::string> marked;
  for (const auto& text : texts) {
    if (text.size() > 300) continue;
    for (size_t at = 0; at <= text.size(); ++at) {
      if (at == text.size() || text[at] == ' ' || (at > 0 && text[at - 1] == '.')) {
        marked.push_back(text.substr(0, at) + kCompletionMarker + text.substr(at));
      }
    }
  }

  size_t predictions = 0, fullContextPredictions = 0;
  std::vector<std::string> mismatches;
  auto check = [&](const std::string& text, Rule rule, PredictionStages stages, bool completions) {
    for (auto& m : CheckedParse(text, rule, stages, completions, &predictions, &fullContextPredictions)) {
      if (mismatches.size() < 20) mismatches.push_back(std::move(m));
    }
  };
  // Emptied first, then warm: the automaton's states made afresh, and met
  // again by other paths.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      // Both start empty, and meet the same predictions in the same order;
      // the automaton holds the start states the warm-up prepares.
      std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
      auto made = CreateParser(kSql.vendor, kSql.version, kSql.dialect, NewCharStream(""));
      (*made)->Runtime().getInterpreter<PredictionSimulator>()->clearDFA();
      for (size_t next = 0;;) {
        const Result<size_t> after = PrepareStartStates(kSql, next);
        ASSERT_TRUE(after.ok());
        if (*after == next) break;
        next = *after;
      }
    }
    for (const auto& text : texts) {
      check(text, Rule::kMain, PredictionStages::kTwoStage, false);
      check(text, Rule::kAliases, PredictionStages::kTwoStage, false);
    }
    check(script, Rule::kMain, PredictionStages::kTwoStage, false);
    for (const auto& text : marked) check(text, Rule::kMain, PredictionStages::kFullContextRemembered, true);
  }
  EXPECT_GT(predictions, 0u);
  EXPECT_GT(fullContextPredictions, 0u);
  EXPECT_TRUE(mismatches.empty()) << testing::PrintToString(mismatches);
  size_t compared = 0;
  const std::vector<std::string> states = CompareWithRunTimeDfas(&compared);
  EXPECT_GT(compared, 0u);
  EXPECT_TRUE(states.empty()) << testing::PrintToString(states);
}

}  // namespace
}  // namespace kv::korvelinparser
