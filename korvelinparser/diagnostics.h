// The parse that completion, inspection and statement splitting all start
// with: a registered grammar's parser over the text, with an error strategy
// and listener that turn every syntax error into a Diagnostic and, where the
// error lies at the completion marker, the tokens the parser expected there
// into completion items. Syntax errors never fail a parse.
//
// Positions in diagnostics count lines from 0 and characters within the line
// from 0; SQL tokens carry the column just after their last character, which
// the range arithmetic relies on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BufferedTokenStream.h"
#include "DefaultErrorStrategy.h"
#include "BaseErrorListener.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/records.h"
#include "korvelinparser/two_stage_parse.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::korvelinparser {

class MyErrorStrategy;
class MyErrorListener;
class NextTokenBits;

// An error as the strategy or the listener reported it, before the test for
// a repeat: which of the two made it, the token it names (by its index in
// the token stream) and the names of what was expected there, as the
// diagnostic lists them. The rest of the diagnostic comes from that token's
// text and position.
struct ErrorReport {
  enum class By { kStrategy, kListener };
  By by;
  size_t token;
  std::vector<std::string> expected;
};

// The result of one parse. The parser owns the tree, the token stream and
// the object scope; the strategy and the listener refer to the two lists, so
// the record stays where it was made (it is handed out behind a pointer).
class ParserArtifacts {
 public:
  ParserArtifacts();
  ~ParserArtifacts();
  ParserArtifacts(const ParserArtifacts&) = delete;
  ParserArtifacts& operator=(const ParserArtifacts&) = delete;

  KorvelinParser& Parser() const { return *parser_; }
  antlr4::tree::ParseTree* ParseTree() const { return parseTree_; }
  // Every token of the text, on all channels.
  antlr4::BufferedTokenStream* TokenStream() const { return tokenStream_; }
  const DiagnosticList& Diagnostics() const { return diagnostics_; }
  const std::vector<TokenInformation>& TokenInfo() const { return parser_->GetTokenInfo(); }
  CompletionList& Completions() { return completionList_; }
  const ScopeInfoStructInternal* ObjectScope() const { return parser_->GetObjectScope(); }

 private:
  friend struct ParseRun;
  DiagnosticList diagnostics_;
  CompletionList completionList_;
  std::vector<ErrorReport> reports_;  // for ParseOptions::memory
  // Declared before the parser, destroyed after it: the parser calls them.
  std::shared_ptr<MyErrorStrategy> strategy_;
  std::unique_ptr<MyErrorListener> listener_;
  std::unique_ptr<KorvelinParser> parser_;
  antlr4::tree::ParseTree* parseTree_ = nullptr;
  antlr4::BufferedTokenStream* tokenStream_ = nullptr;
};

// What the parses of a request leave (parsers with their tokens and trees),
// kept until the caller has answered: taking a large parse apart costs a good
// part of making it, and the answer need not wait for that. Dropped with this
// object, on its owner's thread.
class ParseRemains {
 public:
  template <class T>
  void Keep(std::unique_ptr<T> made) {
    if (made != nullptr) kept_.emplace_back(std::move(made));
  }

 private:
  std::vector<std::shared_ptr<void>> kept_;
};

// What an inspection's parse leaves for the next one: the grammar's key, the
// type and channel of every token it read, and the errors it reported. A
// parse's decisions read the types of the tokens on its channel and nothing
// of their texts (the SQL grammar's predicates and actions test types alone;
// the strategy and the listener read texts and positions only for the
// diagnostics they make), so a text whose tokens have the same types and
// channels (an edit inside a name, a number, a string or a comment) gets the
// same parse and the same reports: its diagnostics are those reports made
// again from its own tokens, with no parse. Read and written under the parse
// lock (GetParseErrors holds it).
class InspectionMemory {
 public:
  void Forget() {
    known_ = false;
    tokens_.clear();
    reports_.clear();
  }

 private:
  friend struct ParseRun;
  bool known_ = false;
  VendorVersion key_;
  std::vector<uint64_t> tokens_;  // type << 32 | channel, by token index
  std::vector<ErrorReport> reports_;
};

struct ParseOptions {
  bool includeTokenInformation = false;
  bool includeCompletions = false;
  // The parse stops soon after this is done (null: never).
  const kv::Context* cancel = nullptr;
  PredictionStages stages = PredictionStages::kTwoStage;
  // Off: the parse makes no tree (ParseTree() is then its start rule's
  // context without children). Diagnostics, completion items and the object
  // scope come from the tokens and the rule contexts, never from the tree.
  bool buildTree = true;
  // On: the parse ends once it has consumed the last completion marker of
  // the text (at once when the text has none outside comments and quotes).
  // The grammar records the object scope only while a marker lies just
  // ahead, so the object scope is complete then; nothing else of such a
  // parse is.
  bool untilLastMarker = false;
  // Given: a text whose tokens are those the memory holds gives its reports
  // again as diagnostics, with no parse; any other text is parsed, and the
  // memory then holds what that parse reported (only for a parse with
  // neither completions nor token information, whose results are the
  // diagnostics alone).
  InspectionMemory* memory = nullptr;
};

// Parses `text` with the key's grammar (two-stage prediction, the LL stage
// with the error strategy and listener below) and collects diagnostics and
// completion items. Fails when the key has no factory, and when the parse is
// given up: ErrNestedTooDeep, or kv::Context::Canceled() once `cancel` is
// done. The caller holds kv::antlr::ParseLock().
kv::Result<std::unique_ptr<ParserArtifacts>> getParseArtifacts(const VendorVersion& key, const std::string& text,
                                                              const ParseOptions& options);
kv::Result<std::unique_ptr<ParserArtifacts>> getParseArtifacts(const VendorVersion& key, const std::string& text,
                                                              bool includeTokenInformation,
                                                              bool includeCompletions);

// Forgets the expected-token texts and follow sets errors have remembered
// (as a kernel's start has none): for benchmarks of a session's first
// requests.
void ForgetExpectedTexts();

// The syntax errors of `text`, in the order they were reported. Takes the
// parse lock itself. Text longer than kMaxParseInputBytes fails with
// ErrInputTooLarge; `ctx` done stops the parse (kv::Context::Canceled()).
// The parse goes to `remains` when given; with `memory`, the diagnostics of
// a text whose tokens have the types and channels of the text the memory
// last parsed come from that parse's reports (ParseOptions::memory).
kv::Result<DiagnosticList> GetParseErrors(const kv::Context& ctx, const std::string& vendor,
                                          const std::string& version, const std::string& dialect,
                                          const std::string& text, ParseRemains* remains = nullptr,
                                          InspectionMemory* memory = nullptr);
kv::Result<DiagnosticList> GetParseErrors(const std::string& vendor, const std::string& version,
                                          const std::string& dialect, const std::string& text);

// The default strategy with a report of recognition errors of its own. The
// run time's error-recovery flag is neither tested nor set by that report,
// so every error a rule catches is reported, also while recovering.
class MyErrorStrategy : public antlr4::DefaultErrorStrategy {
 public:
  MyErrorStrategy(KorvelinParser* parser, CompletionList* completions, DiagnosticList* diagnostics)
      : parser_(parser), completionList_(completions), diagnosticList_(diagnostics) {}

  void reportError(antlr4::Parser* recognizer, const antlr4::RecognitionException& e) override;
  // The run time's, with its first test (may the next token stand here, or
  // may the state be left without one) read from a table of bits per state:
  // the run time copies the state's follow set for that test, and loops and
  // blocks make it before every iteration.
  void sync(antlr4::Parser* recognizer) override;
  // The run time's, with the follow set it tests (the tokens that may come
  // after the missing one, under the parser's call stack) remembered per
  // state and call stack: the run time walks the grammar for it through every
  // rule the stack returns to, at each such error of every parse.
  bool singleTokenInsertion(antlr4::Parser* recognizer) override;
  void ReportNoViableAlternative(antlr4::Parser* recognizer, const antlr4::NoViableAltException& e);
  // The words the parser's collection holds for its current state.
  std::vector<std::string> getUnreservedKeywords() const;
  // The listener heard an error (whether or not it added a diagnostic).
  void NoteHeard() { heard_ = true; }
  // Each diagnostic made from here on is also noted in `reports` (null:
  // none), with the listener's.
  void RecordReports(std::vector<ErrorReport>* reports) { reports_ = reports; }
  std::vector<ErrorReport>* Reports() const { return reports_; }

 private:
  KorvelinParser* parser_;
  CompletionList* completionList_;
  DiagnosticList* diagnosticList_;
  std::vector<ErrorReport>* reports_ = nullptr;
  bool heard_ = false;
  const NextTokenBits* next_ = nullptr;  // of the parser's grammar
};

class MyErrorListener : public antlr4::BaseErrorListener {
 public:
  MyErrorListener(CompletionList* completions, DiagnosticList* diagnostics, MyErrorStrategy* mes)
      : completionList_(completions), diagnosticList_(diagnostics), mes_(mes) {}

  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offendingSymbol, size_t line,
                   size_t charPositionInLine, const std::string& msg, std::exception_ptr e) override;

 private:
  CompletionList* completionList_;
  DiagnosticList* diagnosticList_;
  MyErrorStrategy* mes_;
};

// The expected-token set as the run time's verbose text: names in rising
// token-type order (literal name, else symbolic name, "<EOF>" for the end of
// input), several inside braces joined by ", ", one without braces, none as
// "{}".
std::string ExpectedTokensText(const antlr4::misc::IntervalSet& set, const antlr4::dfa::Vocabulary& vocabulary);
// Cuts every run of unreserved-keyword names (with the ", " after each) out
// of a text that names more than 20 of them.
std::string removeExcessiveUnreservedKeywords(const std::string& expected);
// The text split on ", ", sorted in byte order.
std::vector<std::string> splitExpectedTokens(const std::string& expected);
// The diagnostic a report makes of its token (the strategy's: from the
// token the parser stood at; the listener's: from the offending token).
Diagnostic DiagnosticOf(ErrorReport::By by, antlr4::Token* token, std::vector<std::string> expected);
// A token as messages show it: its text in single quotes with tab, line feed
// and carriage return escaped; "<EOF>" or "<type>" for empty text;
// "<no token>" for none.
std::string TokenDisplay(antlr4::Token* token);

}  // namespace kv::korvelinparser
