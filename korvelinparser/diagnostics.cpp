// Syntax errors into diagnostics and completion candidates. The strategy and
// the listener share one diagnostic list and one completion list per parse;
// an error that reaches no listener (a one-token choice with no viable
// alternative) is reported by the strategy itself from the current token.
#include "korvelinparser/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>


#include "FailedPredicateException.h"
#include "InputMismatchException.h"
#include "Lexer.h"
#include "NoViableAltException.h"
#include "Parser.h"
#include "ParserRuleContext.h"
#include "Token.h"
#include "Vocabulary.h"
#include "atn/ATN.h"
#include "atn/ATNConfig.h"
#include "atn/ATNConfigSet.h"
#include "atn/ATNState.h"
#include "atn/ParserATNSimulator.h"
#include "atn/PredictionMode.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/lexer_simulator.h"
#include "korvelinparser/token_factory.h"
#include "misc/IntervalSet.h"
#include "util/utf8.h"

namespace kv::korvelinparser {

// The tokens that may come next in each state of a grammar, within its rule
// (the run time's `nextTokens` of the state), as bits: one set per state,
// made on first use and shared by every parse of the grammar.
class NextTokenBits {
 public:
  static const NextTokenBits& Of(const antlr4::atn::ATN& atn) {
    static std::mutex mu;
    static std::unordered_map<const antlr4::atn::ATN*, std::unique_ptr<NextTokenBits>> byAtn;
    std::lock_guard<std::mutex> lock(mu);
    auto& bits = byAtn[&atn];
    if (bits == nullptr) bits.reset(new NextTokenBits(atn));
    return *bits;
  }

  // Whether `type` (EOF included) or the empty word is in the state's set.
  bool AllowsOrEmpty(size_t state, size_t type) const {
    if (state >= slots_.size()) return false;
    const Set* set = slots_[state].load(std::memory_order_acquire);
    if (set == nullptr) set = Make(state);
    if (set->empty || (type == antlr4::Token::EOF && set->eof)) return true;
    return type < set->words.size() * 64 && ((set->words[type / 64] >> (type % 64)) & 1) != 0;
  }

 private:
  struct Set {
    bool empty = false;  // the state may be left without a token
    bool eof = false;
    std::vector<uint64_t> words;
  };

  explicit NextTokenBits(const antlr4::atn::ATN& atn) : atn_(atn), slots_(atn.states.size()) {}
  ~NextTokenBits() {
    for (auto& slot : slots_) delete slot.load();
  }
  friend struct std::default_delete<NextTokenBits>;

  const Set* Make(size_t state) const {
    auto set = std::make_unique<Set>();
    const antlr4::misc::IntervalSet& next = atn_.nextTokens(atn_.states[state]);
    set->empty = next.contains(antlr4::Token::EPSILON);
    set->eof = next.contains(antlr4::Token::EOF);
    for (const antlr4::misc::Interval& i : next.getIntervals()) {
      for (ssize_t t = std::max<ssize_t>(i.a, 0); t <= i.b; ++t) {
        const auto type = static_cast<size_t>(t);
        if (type / 64 >= set->words.size()) set->words.resize(type / 64 + 1);
        set->words[type / 64] |= uint64_t{1} << (type % 64);
      }
    }
    const Set* expected = nullptr;
    if (slots_[state].compare_exchange_strong(expected, set.get(), std::memory_order_acq_rel)) return set.release();
    return expected;  // another parse made it first
  }

  const antlr4::atn::ATN& atn_;
  mutable std::vector<std::atomic<const Set*>> slots_;
};

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

long long CodePointLength(const std::string& s) { return static_cast<long long>(kv::DecodeUtf8Lenient(s).size()); }

// "{a, b}" -> "a, b" (callers have checked the opening brace).
std::string StripFirstAndLast(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string(); }

// The first "ID, UKW" gives way to the words recorded for the parser state.
// No grammar of ours records any, so this normally changes nothing.
std::string SubstituteUnreservedKeywords(std::string text, const std::vector<std::string>& words) {
  if (words.empty()) return text;
  auto at = text.find("ID, UKW");
  if (at == std::string::npos) return text;
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) joined += (i ? ", " : "") + words[i];
  return text.replace(at, 7, joined);
}

// One expected name as a completion item. On the strategy's paths a NAME
// item also tells completion that some error expected a name.
void AddItemForName(CompletionList* list, const std::string& name, bool markName) {
  if (StartsWith(name, "KW_") || StartsWith(name, "UK_")) {
    list->AddItem(CompletionItem(name.substr(3), kItemKeyword));
  } else if (StartsWith(name, "'")) {
    list->AddItem(CompletionItem(StripFirstAndLast(name), kItemLiteralText));
  } else if (name == "<EOF>") {
    return;
  } else {
    list->AddItem(CompletionItem(name, kItemOtherToken));
    if (markName && name == "NAME") list->SetIncludesName(true);
  }
}

void AddItemsForText(CompletionList* list, const std::string& text, bool markName) {
  size_t from = 0;
  for (;;) {
    auto at = text.find(", ", from);
    AddItemForName(list, text.substr(from, at == std::string::npos ? std::string::npos : at - from), markName);
    if (at == std::string::npos) return;
    from = at + 2;
  }
}

std::string StripPrefix(const std::string& name) {
  return StartsWith(name, "KW_") || StartsWith(name, "UK_") ? name.substr(3) : name;
}

std::string CompletionMarkerDisplay() { return std::string("'") + kCompletionMarker + "'"; }

// The marker's token, as the strategy tells it: the grammar's error token.
bool IsCompletionMarker(antlr4::Recognizer& r, antlr4::Token* t) {
  return EndsWith(r.getVocabulary().getSymbolicName(t->getType()), "ERROR_TOKEN");
}

// Every error a rule catches is reported, also while recovering from an
// earlier one, so one error can reach the list again in the same words (a
// decision tried once more after recovery); the user reads it once.
void AddUnlessRepeated(DiagnosticList* list, Diagnostic d) {
  const auto& all = list->GetDiagnostics();
  if (!all.empty()) {
    const Diagnostic& last = all.back();
    if (last.GetRange().Text() == d.GetRange().Text() && last.GetEncountered() == d.GetEncountered() &&
        last.GetExpected() == d.GetExpected() && last.GetSource() == d.GetSource())
      return;
  }
  list->AddDiagnostic(std::move(d));
}

// A report noted for InspectionMemory. A token that is not the stream's own
// at its index (none is, as far as the run time goes) is noted without one,
// and the parse's reports are then not kept.
void NoteReport(std::vector<ErrorReport>* reports, antlr4::Parser& parser, ErrorReport::By by, antlr4::Token* token,
                const std::vector<std::string>& expected) {
  if (reports == nullptr) return;
  size_t index = token->getTokenIndex();
  antlr4::TokenStream* in = parser.getTokenStream();
  if (in == nullptr || index == INVALID_INDEX || index >= in->size() || in->get(index) != token) index = INVALID_INDEX;
  reports->push_back(ErrorReport{by, index, expected});
}

// The expected-token texts of an ATN state under a call stack. Completion's
// marker makes the same errors at every request, and these sets (a walk of
// the grammar through every rule the stack returns to) cost more than the
// rest of the error's handling; they depend on the grammar, the state and
// the invoking states alone.
enum class FollowKind { kExpected, kNextTokens };

struct FollowKey {
  const antlr4::atn::ATN* atn;
  FollowKind kind;
  size_t state;
  std::vector<size_t> stack;
  bool operator==(const FollowKey& o) const {
    return atn == o.atn && kind == o.kind && state == o.state && stack == o.stack;
  }
};

struct FollowKeyHash {
  size_t operator()(const FollowKey& k) const {
    size_t h = reinterpret_cast<size_t>(k.atn) ^ (k.state * 2 + (k.kind == FollowKind::kExpected ? 1 : 0)) * 1000003u;
    for (size_t s : k.stack) h = h * 31u + s;
    return h;
  }
};

// Past the bound a table starts again empty.
struct FollowTexts {
  static constexpr size_t kMaxTexts = 1 << 13;
  std::mutex mu;
  std::unordered_map<FollowKey, std::string, FollowKeyHash> texts;
  std::unordered_map<FollowKey, antlr4::misc::IntervalSet, FollowKeyHash> sets;  // kind kNextTokens
};

FollowTexts& Follows() {
  static FollowTexts f;
  return f;
}

template <class Compute>
std::string RememberedFollow(FollowKey key, Compute compute) {
  FollowTexts& f = Follows();
  {
    std::lock_guard<std::mutex> lock(f.mu);
    auto it = f.texts.find(key);
    if (it != f.texts.end()) return it->second;
  }
  std::string text = compute();
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.texts.size() >= FollowTexts::kMaxTexts) f.texts.clear();
  f.texts.emplace(std::move(key), text);
  return text;
}

// The run time's `nextTokens` of the state under the call stack of `ctx`.
antlr4::misc::IntervalSet RememberedNextTokens(const antlr4::atn::ATN& atn, antlr4::atn::ATNState* state,
                                               antlr4::RuleContext* ctx) {
  FollowKey key{&atn, FollowKind::kNextTokens, state->stateNumber, InvokingStates(ctx)};
  FollowTexts& f = Follows();
  {
    std::lock_guard<std::mutex> lock(f.mu);
    auto it = f.sets.find(key);
    if (it != f.sets.end()) return it->second;
  }
  antlr4::misc::IntervalSet set = atn.nextTokens(state, ctx);
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.sets.size() >= FollowTexts::kMaxTexts) f.sets.clear();
  f.sets.emplace(std::move(key), set);
  return set;
}

// removeExcessiveUnreservedKeywords of the tokens the parser expects where
// it stands.
std::string ExpectedHere(antlr4::Parser* parser) {
  return RememberedFollow(FollowKey{&parser->getATN(), FollowKind::kExpected, parser->getState(),
                                    InvokingStates(parser->getContext())},
                          [parser] {
                            return removeExcessiveUnreservedKeywords(
                                ExpectedTokensText(parser->getExpectedTokens(), parser->getVocabulary()));
                          });
}

}  // namespace

std::string ExpectedTokensText(const antlr4::misc::IntervalSet& set, const antlr4::dfa::Vocabulary& vocabulary) {
  auto types = set.toList();
  if (types.empty()) return "{}";
  std::string out;
  if (types.size() > 1) out += "{";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    ssize_t t = types[i];
    if (t == static_cast<ssize_t>(antlr4::Token::EOF)) out += "<EOF>";
    else if (t == static_cast<ssize_t>(antlr4::Token::EPSILON)) out += "<EPSILON>";
    else out += vocabulary.getDisplayName(static_cast<size_t>(t));
  }
  if (types.size() > 1) out += "}";
  return out;
}

std::string removeExcessiveUnreservedKeywords(const std::string& expected) {
  size_t count = 0;
  for (size_t at = expected.find("UK_"); at != std::string::npos; at = expected.find("UK_", at + 3)) ++count;
  if (count <= 20) return expected;
  // Each run of unreserved keywords goes where it stands: "UK_" and the
  // rest of the name, the ", " after each, as many as follow one another.
  // A scan of the text once: an expected set holds hundreds of them, and a
  // match of the run's pattern over what is left after each run took a
  // tenth of a millisecond a set.
  auto nameChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  auto runAt = [&](size_t at) {
    return expected.compare(at, 3, "UK_") == 0 && at + 3 < expected.size() && nameChar(expected[at + 3]);
  };
  std::string out;
  out.reserve(expected.size());
  for (size_t at = 0; at < expected.size();) {
    if (!runAt(at)) {
      out.push_back(expected[at++]);
      continue;
    }
    while (runAt(at)) {
      at += 3;
      while (at < expected.size() && nameChar(expected[at])) ++at;
      if (expected.compare(at, 2, ", ") == 0) at += 2;
    }
  }
  return out;
}

std::vector<std::string> splitExpectedTokens(const std::string& expected) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    auto at = expected.find(", ", from);
    out.push_back(expected.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string TokenDisplay(antlr4::Token* token) {
  if (token == nullptr) return "<no token>";
  std::string s = token->getText();
  if (s.empty()) s = token->getType() == antlr4::Token::EOF ? "<EOF>" : "<" + std::to_string(token->getType()) + ">";
  std::string out = "'";
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> MyErrorStrategy::getUnreservedKeywords() const {
  return parser_->GetKeywords().GetWordsForState(parser_->Runtime().getState());
}

void MyErrorStrategy::sync(antlr4::Parser* recognizer) {
  if (inErrorRecoveryMode(recognizer)) return;
  const size_t la = recognizer->getTokenStream()->LA(1);
  if (next_ == nullptr) next_ = &NextTokenBits::Of(recognizer->getATN());
  if (next_->AllowsOrEmpty(recognizer->getState(), la)) return;
  // An error at this place: the run time's own steps, from the start.
  antlr4::DefaultErrorStrategy::sync(recognizer);
}

bool MyErrorStrategy::singleTokenInsertion(antlr4::Parser* recognizer) {
  const size_t current = recognizer->getInputStream()->LA(1);
  const antlr4::atn::ATN& atn = recognizer->getATN();
  antlr4::atn::ATNState* next = atn.states[recognizer->getState()]->transitions[0]->target;
  if (!RememberedNextTokens(atn, next, recognizer->getContext()).contains(current)) return false;
  reportMissingToken(recognizer);
  return true;
}

void MyErrorStrategy::reportError(antlr4::Parser* recognizer, const antlr4::RecognitionException& e) {
  heard_ = false;
  if (auto* nva = dynamic_cast<const antlr4::NoViableAltException*>(&e)) {
    ReportNoViableAlternative(recognizer, *nva);
  } else if (auto* im = dynamic_cast<const antlr4::InputMismatchException*>(&e)) {
    reportInputMismatch(recognizer, *im);
  } else if (auto* fp = dynamic_cast<const antlr4::FailedPredicateException*>(&e)) {
    reportFailedPredicate(recognizer, *fp);
  } else {
    recognizer->notifyErrorListeners(e.getOffendingToken(), e.what(), nullptr);
  }
  if (diagnosticList_ == nullptr || heard_) return;

  antlr4::Token* current = recognizer->getCurrentToken();
  std::string text = ExpectedHere(recognizer);
  if (StartsWith(text, "{")) text = StripFirstAndLast(text);
  text = SubstituteUnreservedKeywords(text, getUnreservedKeywords());

  if (completionList_ != nullptr &&
      EndsWith(recognizer->getVocabulary().getSymbolicName(current->getType()), "ERROR_TOKEN")) {
    AddItemsForText(completionList_, text, true);
  }
  std::vector<std::string> expected = splitExpectedTokens(text);
  NoteReport(reports_, *recognizer, ErrorReport::By::kStrategy, current, expected);
  AddUnlessRepeated(diagnosticList_, DiagnosticOf(ErrorReport::By::kStrategy, current, std::move(expected)));
}

void MyErrorStrategy::ReportNoViableAlternative(antlr4::Parser* recognizer, const antlr4::NoViableAltException& e) {
  antlr4::TokenStream* tokens = recognizer->getTokenStream();
  std::string input;
  if (tokens == nullptr) {
    input = "<unknown input>";
  } else if (e.getStartToken() == nullptr || e.getStartToken()->getType() == antlr4::Token::EOF) {
    input = "<EOF>";
  } else {
    input = tokens->getText(e.getStartToken(), e.getOffendingToken());
  }

  antlr4::atn::ATNConfigSet* configs = e.getDeadEndConfigs();
  if (configs == nullptr) return;  // a one-token choice: reportError reports it

  if (completionList_ != nullptr) {
    // Many dead-end configurations share a state; the follow set depends only
    // on the state here (one rule context per error).
    std::unordered_map<size_t, std::string> textByState;
    const auto& atn = recognizer->getATN();
    const std::vector<size_t> stack = InvokingStates(e.getCtx());
    for (const auto& config : configs->configs) {
      if (!config || config->state == nullptr) continue;
      auto [it, fresh] = textByState.try_emplace(config->state->stateNumber);
      if (fresh) {
        antlr4::atn::ATNState* state = config->state;
        it->second = RememberedFollow(FollowKey{&atn, FollowKind::kNextTokens, state->stateNumber, stack}, [&] {
          auto follow = atn.nextTokens(state, e.getCtx());
          if (follow.isEmpty()) return std::string();
          std::string text = ExpectedTokensText(follow, recognizer->getVocabulary());
          if (StartsWith(text, "{") && EndsWith(text, "}")) text = StripFirstAndLast(text);
          return removeExcessiveUnreservedKeywords(text);
        });
      }
      if (!it->second.empty()) AddItemsForText(completionList_, it->second, true);
    }
  }
  recognizer->notifyErrorListeners(e.getOffendingToken(), "no viable alternative at input " + input,
                                   std::make_exception_ptr(e));
}

void MyErrorListener::syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offending, size_t, size_t,
                                  const std::string&, std::exception_ptr) {
  auto* parser = dynamic_cast<antlr4::Parser*>(recognizer);
  if (parser == nullptr || offending == nullptr) return;
  if (mes_ != nullptr) mes_->NoteHeard();
  const std::string display = TokenDisplay(offending);

  std::string text = ExpectedHere(parser);
  if (StartsWith(text, "{")) text = StripFirstAndLast(text);
  if (mes_ != nullptr) text = SubstituteUnreservedKeywords(text, mes_->getUnreservedKeywords());

  if (completionList_ != nullptr) {
    auto names = splitExpectedTokens(text);
    if (std::find(names.begin(), names.end(), "NAME") != names.end()) completionList_->SetIncludesName(true);
    if (display == CompletionMarkerDisplay())
      for (const auto& n : names) AddItemForName(completionList_, n, false);
  }
  if (diagnosticList_ != nullptr) {
    auto names = splitExpectedTokens(text);
    for (auto& n : names) n = StripPrefix(n);
    NoteReport(mes_ != nullptr ? mes_->Reports() : nullptr, *parser, ErrorReport::By::kListener, offending, names);
    AddUnlessRepeated(diagnosticList_, DiagnosticOf(ErrorReport::By::kListener, offending, std::move(names)));
  }
}

Diagnostic DiagnosticOf(ErrorReport::By by, antlr4::Token* token, std::vector<std::string> expected) {
  const long long line = static_cast<long long>(token->getLine());
  const long long column = static_cast<long long>(token->getCharPositionInLine());
  if (by == ErrorReport::By::kStrategy) {
    const long long length = CodePointLength(token->getText());
    // The end-of-input token's text ("<EOF>") is longer than what it covers;
    // a range never starts before the line.
    const int startChar = static_cast<int>(std::max(0LL, column - length));
    Diagnostic d(Range{Position{static_cast<int>(line - 1), startChar},
                       Position{static_cast<int>(line - 1), static_cast<int>(column)}},
                 TokenDisplay(token), std::move(expected));
    d.SetSeverity(kSeverityError);
    d.SetCode(0);
    return d;
  }
  const long long start = static_cast<long long>(token->getStartIndex());
  const long long stop =
      token->getStopIndex() == INVALID_INDEX ? start - 1 : static_cast<long long>(token->getStopIndex());
  const long long startChar = std::max(1LL, column - (stop - start + 1));
  Diagnostic d(Range{Position{static_cast<int>(line - 1), static_cast<int>(startChar)},
                     Position{static_cast<int>(line - 1), static_cast<int>(column)}},
               token->getText(), std::move(expected));
  d.SetSeverity(kSeverityError);
  d.SetSource("parser");
  d.SetCode(0);
  return d;
}

void ForgetExpectedTexts() {
  FollowTexts& f = Follows();
  std::lock_guard<std::mutex> lock(f.mu);
  f.texts.clear();
  f.sets.clear();
}

ParserArtifacts::ParserArtifacts() = default;
ParserArtifacts::~ParserArtifacts() = default;

// Fills a ParserArtifacts (whose members only this file sets).
struct ParseRun {
  static kv::Result<std::unique_ptr<ParserArtifacts>> Run(const VendorVersion& key, const std::string& text,
                                                         const ParseOptions& options) {
    auto made = CreateParser(key.vendor, key.version, key.dialect, NewCharStream(text));
    if (!made.ok()) return made.error();
    auto art = std::make_unique<ParserArtifacts>();
    art->parser_ = std::move(*made);
    KorvelinParser& parser = *art->parser_;
    antlr4::Parser& rt = parser.Runtime();
    auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>(rt.getTokenStream());
    // The memory answers for the diagnostics alone.
    InspectionMemory* memory = options.memory != nullptr && tokens != nullptr && !options.includeCompletions &&
                                       !options.includeTokenInformation && !options.untilLastMarker
                                   ? options.memory
                                   : nullptr;
    bool compared = false;
    if (memory != nullptr && memory->known_ && memory->key_ == key) {
      const Attempt fields = ReplayFromFields(*memory, *tokens, art->diagnostics_);
      if (fields == Attempt::kReplayed) return Replayed(std::move(art), tokens, options);
      compared = fields == Attempt::kDiffers;
    }
    // Lexing all of it first (the parse reads the same buffered tokens) tells
    // how deep the parentheses nest.
    if (tokens != nullptr) {
      tokens->fill();
      size_t depth = 0;
      // (getTokens() would copy the tokens' pointers.)
      for (size_t i = 0; i < tokens->size(); ++i) {
        antlr4::Token* t = tokens->get(i);
        if (t->getChannel() != antlr4::Token::DEFAULT_CHANNEL) continue;
        if (parser.IsLeftParenthesis(t)) {
          if (++depth > kMaxParseNesting) return ErrNestedTooDeep();
        } else if (parser.IsRightParenthesis(t) && depth > 0) {
          --depth;
        }
      }
    }
    if (memory != nullptr && !compared && Replay(key, *memory, *tokens, art->diagnostics_))
      return Replayed(std::move(art), tokens, options);
    if (options.untilLastMarker) {
      size_t last = INVALID_INDEX;
      if (tokens != nullptr) {
        for (size_t i = 0; i < tokens->size(); ++i) {
          antlr4::Token* t = tokens->get(i);
          if (t->getChannel() == antlr4::Token::DEFAULT_CHANNEL && IsCompletionMarker(rt, t)) last = t->getTokenIndex();
        }
      }
      if (last == INVALID_INDEX) {
        art->tokenStream_ = tokens;
        return art;
      }
      parser.EndParseAfter(last);
    }
    rt.setBuildParseTree(options.buildTree);
    parser.SetIncludeTokenInformation(options.includeTokenInformation);
    parser.SetIncludeCompletions(options.includeCompletions);
    parser.SetCancellation(options.cancel);
    art->strategy_ = std::make_shared<MyErrorStrategy>(&parser, &art->completionList_, &art->diagnostics_);
    art->listener_ =
        std::make_unique<MyErrorListener>(&art->completionList_, &art->diagnostics_, art->strategy_.get());
    if (memory != nullptr) art->strategy_->RecordReports(&art->reports_);
    try {
      art->parseTree_ = ParseInStages(
          parser, [&parser] { return parser.RunMainParseRule(); }, art->strategy_, art->listener_.get(),
          options.stages);
    } catch (const ParseEnded&) {
      // What the caller asked for is complete.
    } catch (const kv::antlr::ParseAborted& aborted) {
      if (aborted.reason() == kv::antlr::ParseAborted::Reason::kCancelled)
        return options.cancel != nullptr ? options.cancel->Err() : kv::Context::Canceled();
      return ErrNestedTooDeep();
    } catch (const std::exception& ex) {
      // Only a fault in a grammar's own code gets here, never a syntax error.
      return kv::Error::Format("Unable to parse with {}: {}", key.Text(), ex.what());
    }
    parser.SetCancellation(nullptr);
    art->tokenStream_ = tokens;
    if (memory != nullptr) Remember(key, *tokens, std::move(art->reports_), *memory);
    return art;
  }

 private:
  static uint64_t TypeAndChannel(size_t type, size_t channel) {
    return uint64_t{static_cast<uint32_t>(type)} << 32 | static_cast<uint32_t>(channel);
  }
  static uint64_t TypeAndChannel(antlr4::Token* t) {
    return TypeAndChannel(t->getType(), t->getChannel());
  }

  static kv::Result<std::unique_ptr<ParserArtifacts>> Replayed(std::unique_ptr<ParserArtifacts> art,
                                                              antlr4::BufferedTokenStream* tokens,
                                                              const ParseOptions& options) {
    // As the parse's first move would have found.
    if (options.cancel != nullptr && options.cancel->Done()) return options.cancel->Err();
    art->tokenStream_ = tokens;
    return art;
  }

  enum class Attempt { kReplayed, kDiffers, kNotTried };

  // Replay over the fields of the text's tokens, read from a lexer that can
  // give them (FieldLexer) without making the tokens: only the tokens the
  // reports name are made. When the tokens differ from the memory's, the
  // lexer and the stream start again from the text's start, as new.
  static Attempt ReplayFromFields(const InspectionMemory& memory, antlr4::BufferedTokenStream& tokens,
                                  DiagnosticList& out) {
    antlr4::TokenSource* source = tokens.getTokenSource();
    auto* fields = dynamic_cast<FieldLexer*>(source);
    auto* lexer = dynamic_cast<antlr4::Lexer*>(source);
    if (fields == nullptr || lexer == nullptr || !fields->GivesFields()) return Attempt::kNotTried;
    const std::vector<uint64_t>& want = memory.tokens_;
    const size_t buffered = tokens.size();  // read by the stream already
    std::vector<LexedToken> lexed;
    lexed.reserve(want.size() >= buffered ? want.size() - buffered : 0);
    bool same = buffered <= want.size();
    bool end = false;
    for (size_t i = 0; same && i < buffered; ++i) {
      antlr4::Token* t = tokens.get(i);
      same = TypeAndChannel(t) == want[i];
      end = t->getType() == antlr4::Token::EOF;
    }
    for (size_t i = buffered; same && !end; ++i) {
      LexedToken t;
      same = fields->NextFields(&t) && i < want.size() && TypeAndChannel(t.type, t.channel) == want[i];
      end = t.type == antlr4::Token::EOF;
      lexed.push_back(t);
    }
    if (!same || buffered + lexed.size() != want.size()) {
      lexer->reset();
      tokens.setTokenSource(lexer);
      return Attempt::kDiffers;
    }
    for (const ErrorReport& r : memory.reports_) {
      if (r.token < buffered) {
        AddUnlessRepeated(&out, DiagnosticOf(r.by, tokens.get(r.token), r.expected));
        continue;
      }
      // As the SQL token factory makes it.
      const LexedToken& f = lexed[r.token - buffered];
      KorvelinCommonToken made({source, lexer->getInputStream()}, f.type, f.channel, f.start, f.stop, f.line,
                               f.column);
      AddUnlessRepeated(&out, DiagnosticOf(r.by, &made, r.expected));
    }
    return Attempt::kReplayed;
  }

  // The memory's reports made again from `tokens`, when they have the types
  // and channels of the tokens the memory was made from.
  static bool Replay(const VendorVersion& key, const InspectionMemory& memory, antlr4::BufferedTokenStream& tokens,
                     DiagnosticList& out) {
    if (!memory.known_ || memory.key_ != key || memory.tokens_.size() != tokens.size()) return false;
    for (size_t i = 0; i < tokens.size(); ++i)
      if (TypeAndChannel(tokens.get(i)) != memory.tokens_[i]) return false;
    for (const ErrorReport& r : memory.reports_)
      AddUnlessRepeated(&out, DiagnosticOf(r.by, tokens.get(r.token), r.expected));
    return true;
  }

  static void Remember(const VendorVersion& key, antlr4::BufferedTokenStream& tokens, std::vector<ErrorReport> reports,
                       InspectionMemory& memory) {
    memory.Forget();
    for (const ErrorReport& r : reports)
      if (r.token == INVALID_INDEX) return;
    memory.tokens_.reserve(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) memory.tokens_.push_back(TypeAndChannel(tokens.get(i)));
    memory.key_ = key;
    memory.reports_ = std::move(reports);
    memory.known_ = true;
  }
};

kv::Result<std::unique_ptr<ParserArtifacts>> getParseArtifacts(const VendorVersion& key, const std::string& text,
                                                              const ParseOptions& options) {
  return ParseRun::Run(key, text, options);
}

kv::Result<std::unique_ptr<ParserArtifacts>> getParseArtifacts(const VendorVersion& key, const std::string& text,
                                                              bool includeTokenInformation,
                                                              bool includeCompletions) {
  ParseOptions options;
  options.includeTokenInformation = includeTokenInformation;
  options.includeCompletions = includeCompletions;
  return ParseRun::Run(key, text, options);
}

kv::Result<DiagnosticList> GetParseErrors(const kv::Context& ctx, const std::string& vendor,
                                          const std::string& version, const std::string& dialect,
                                          const std::string& text, ParseRemains* remains,
                                          InspectionMemory* memory) {
  const VendorVersion key{vendor, version, dialect};
  // The key is looked up first, so that a missing parser is reported as such.
  if (auto marker = GetCompletionToken(vendor, version, dialect); !marker.ok()) return marker.error();
  if (text.size() > kMaxParseInputBytes) return ErrInputTooLarge();
  ParseOptions options;
  options.cancel = &ctx;
  options.buildTree = false;
  options.memory = memory;
  // Both ways give the same diagnostics. The first stage of two parses a
  // clean cell alone, but stops at an error, and the LL stage then parses
  // the cell from its start; a cell being written has errors at most
  // requests, and so the last one decides whether to skip that first stage.
  static std::atomic<bool> lastHadErrors{false};
  options.stages = lastHadErrors.load(std::memory_order_relaxed) ? PredictionStages::kFullContextRemembered
                                                                 : PredictionStages::kTwoStage;
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto art = getParseArtifacts(key, text, options);
  if (!art.ok()) return art.error();
  DiagnosticList diagnostics = (*art)->Diagnostics();
  lastHadErrors.store(!diagnostics.GetDiagnostics().empty(), std::memory_order_relaxed);
  if (remains != nullptr) remains->Keep(std::move(*art));
  return diagnostics;
}

kv::Result<DiagnosticList> GetParseErrors(const std::string& vendor, const std::string& version,
                                          const std::string& dialect, const std::string& text) {
  return GetParseErrors(kv::Context::Background(), vendor, version, dialect, text);
}

}  // namespace kv::korvelinparser
