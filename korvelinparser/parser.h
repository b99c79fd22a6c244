// The parse services reach every grammar through this interface and the
// registry of parser factories, keyed by vendor, version and dialect. A
// factory makes a parser over a character stream (the parser owns the stream,
// its lexer and its token stream), a tree walker over a text, and gives the
// grammar's completion marker.
//
// The caller holds kv::antlr::ParseLock() around every lex, parse and walk
// (the 4.9 runtime's shared prediction tables are not safe to grow from two
// threads); the operations here never take it themselves.
#pragma once

#include <compare>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CharStream.h"
#include "Parser.h"
#include "tree/ParseTreeListener.h"
#include "internal/antlr/context_arena.h"
#include "korvelinparser/records.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::korvelinparser {

struct VendorVersion {
  std::string vendor;
  std::string version;
  std::string dialect;

  std::string Text() const;
  auto operator<=>(const VendorVersion&) const = default;
};

class GuardedTokenStream;

// Unreserved keywords seen per parser state, for the error strategy.
class UnreservedKeywordsCollection {
 public:
  // Records a word at a state; a word seen twice closes the state's set.
  void Add(size_t state, const std::string& word);
  // The words recorded for a state (empty when none), in no particular order.
  std::vector<std::string> GetWordsForState(size_t state) const;

 private:
  struct UnreservedKeywords {
    std::set<std::string> words;
    bool filledIn = false;
  };
  std::map<size_t, UnreservedKeywords> ukwMap_;
};

// What the language services need of a grammar's parser, besides the run
// time's own parser operations (Runtime()).
class KorvelinParser {
 public:
  virtual ~KorvelinParser() = default;

  virtual antlr4::Parser& Runtime() = 0;

  virtual UnreservedKeywordsCollection& GetKeywords() = 0;
  virtual int GetNamedParameterTokenType() const = 0;
  virtual const ScopeInfoStructInternal* GetObjectScope() const = 0;
  virtual std::string GetParameterName(antlr4::Token* token) const = 0;
  virtual int GetParameterTokenType() const = 0;
  virtual const std::vector<TokenInformation>& GetTokenInfo() const = 0;
  virtual bool IsAsterisk(antlr4::Token* token) const = 0;
  virtual bool IsComma(antlr4::Token* token) const = 0;
  virtual bool IsDot(antlr4::Token* token) const = 0;
  virtual bool IsKeyword(antlr4::Token* token) const = 0;
  virtual bool IsLeftParenthesis(antlr4::Token* token) const = 0;
  virtual bool IsName(antlr4::Token* token) const = 0;
  virtual bool IsReservedWord(antlr4::Token* token) const = 0;
  virtual bool IsRightParenthesis(antlr4::Token* token) const = 0;
  virtual bool IsUnreservedKeyword(antlr4::Token* token) const = 0;
  // Parse the whole input with the alias rule; the tree belongs to the parser.
  virtual kv::Result<antlr4::tree::ParseTree*> RunAliasesRule() = 0;
  // Parse the whole input with the start rule; the tree belongs to the parser.
  virtual antlr4::tree::ParseTree* RunMainParseRule() = 0;
  virtual void SetIncludeCompletions(bool on) = 0;
  virtual void SetIncludeTokenInformation(bool on) = 0;

  // Rewinds to the first token and forgets what a parse recorded (object
  // scope, token information, dynamic scopes), so that the same tokens can be
  // parsed again with other settings.
  virtual void ResetParse() = 0;
  // A parse over this parser stops with kv::antlr::ParseAborted soon after
  // `ctx` is done (null: never). The context must outlive the parse.
  virtual void SetCancellation(const kv::Context* ctx) = 0;
  // A parse over this parser ends with ParseEnded as soon as it has
  // consumed the token at `tokenIndex` (INVALID_INDEX: at its end, as
  // usual), for a caller that needs nothing the rest of the text would give.
  virtual void EndParseAfter(size_t tokenIndex) = 0;
  // Off: a tree built by a parse over this parser holds its rule contexts
  // alone, without a node for each token matched (for a walker that reads
  // the rules and their start and stop tokens only).
  virtual void SetTokenNodes(bool on) = 0;
};

// How a parse ends that EndParseAfter ended.
class ParseEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "parse ended early"; }
};

// Collects statements (and, for the SQL grammar, table aliases) while a
// parse tree is walked.
class KorvelinTreeWalker : public antlr4::tree::ParseTreeListener {
 public:
  virtual std::vector<AliasSpec> GetAliases() const = 0;
  virtual std::vector<Position> GetSQLOffsets() const = 0;
  virtual std::vector<std::string> GetSQLs() const = 0;
};

struct ParserFactory {
  std::function<kv::Result<std::unique_ptr<KorvelinParser>>(std::unique_ptr<antlr4::CharStream>)> MakeParser;
  std::function<std::unique_ptr<KorvelinTreeWalker>(const std::string& text)> MakeTreeWalker;
  std::function<std::string()> GetCompletionToken;
};

// The base of every generated parser: the state the grammar actions share and
// the default answers of the grammar operations.
class BaseKorvelinParser : public antlr4::Parser, public KorvelinParser {
 public:
  explicit BaseKorvelinParser(antlr4::TokenStream* input);

  antlr4::Parser& Runtime() override { return *this; }
  UnreservedKeywordsCollection& GetKeywords() override { return Keywords; }
  const std::vector<TokenInformation>& GetTokenInfo() const override { return TokenInfo; }
  const ScopeInfoStructInternal* GetObjectScope() const override { return ScopeInfo.get(); }
  void SetIncludeTokenInformation(bool on) override { IncludeTokenInformation = on; }
  void SetIncludeCompletions(bool on) override { IncludeCompletions = on; }
  bool IsAsterisk(antlr4::Token*) const override { return false; }
  bool IsDot(antlr4::Token*) const override { return false; }
  kv::Result<antlr4::tree::ParseTree*> RunAliasesRule() override;
  int GetNamedParameterTokenType() const override { return -1; }
  int GetParameterTokenType() const override { return -1; }
  std::string GetParameterName(antlr4::Token*) const override { return {}; }
  void ResetParse() override;
  void SetCancellation(const kv::Context* ctx) override;
  void EndParseAfter(size_t tokenIndex) override { endAfter_ = tokenIndex; }
  void SetTokenNodes(bool on) override { tokenNodes_ = on; }
  antlr4::Token* consume() override;

  // Every rule entry first checks the stack (kv::antlr::CheckStackDepth).
  void enterRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex) override;
  void enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t ruleIndex) override;
  void enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex,
                          int precedence) override;
  // The run time's rule exit, which the generated rules call (its own is not
  // virtual, so this one hides it). The parent of a rule context here is
  // always a rule context, so no checked cast on every exit and entry.
  void exitRule();
  // The run time's, without storing the alternative's number: the grammar's
  // contexts keep none (setAltNumber does nothing), and the call cost a
  // virtual call on every alternative entered.
  void enterOuterAlt(antlr4::ParserRuleContext* localctx, size_t altNum) override;
  // The run time's, and the rule contexts go with the tracker's nodes.
  void reset() override;

 protected:
  // Where the generated rules make their contexts (the build rewrites the
  // run time's tracker calls to this).
  template <class T, class... Args>
  T* NewContext(Args&&... args) {
    return contexts_.Make<T>(std::forward<Args>(args)...);
  }
  void addContextToParseTree() override;
  // The last default-channel token before the stream's position (LT(-1)),
  // which every rule exit reads. It depends on the position alone (tokens
  // once buffered never change), and a chain of rules exits at one position,
  // so the answer is kept for the position it was asked at.
  antlr4::Token* PreviousToken();
  // Whether one of the next `k` tokens on the parse's channel may be of type
  // `type` or the end of the input: false only where the token stream's
  // index says so; grammar actions that look for a token just ahead ask it
  // first.
  bool MayBeAhead(size_t k, size_t type);
  UnreservedKeywordsCollection Keywords;
  std::vector<TokenInformation> TokenInfo;
  bool IncludeTokenInformation = false;
  std::unique_ptr<ScopeInfoStructInternal> ScopeInfo;
  bool IncludeCompletions = false;
  std::vector<int> DynamicScopes;

 private:
  kv::antlr::ContextArena contexts_;
  size_t endAfter_ = INVALID_INDEX;
  bool tokenNodes_ = true;
  antlr4::TokenStream* guardedFor_ = nullptr;  // the stream guarded_ was found for
  GuardedTokenStream* guarded_ = nullptr;
  antlr4::TokenStream* previousIn_ = nullptr;
  size_t previousAt_ = 0;
  antlr4::Token* previous_ = nullptr;
};

// Registers a factory under the key; the first registration of a key wins
// (a later one is logged and ignored). A null factory is
// a programming error and ends the process.
void RegisterParserFactory(const std::string& vendor, const std::string& version, const std::string& dialect,
                           std::shared_ptr<const ParserFactory> factory);

// The listener every parser CreateParser makes (and its lexer) starts with
// in place of the run time's console listener: it logs each syntax error as
// the line the run time would write ("line 1:14 extraneous input ..."), at
// info level. The kernel's standard streams are the front end's (a console's
// input line, a notebook server's log), so nothing of a parse goes there. A
// thread silences it for the parses nobody asked for (the kernel warming the
// grammar's caches).
antlr4::ANTLRErrorListener& StandardErrorListener();
class SilencedStandardErrors {
 public:
  SilencedStandardErrors();
  ~SilencedStandardErrors();
  SilencedStandardErrors(const SilencedStandardErrors&) = delete;
  SilencedStandardErrors& operator=(const SilencedStandardErrors&) = delete;

 private:
  bool before_;
};

// The registered factory's operations; a missing key fails with
// "No parser for Vendor %s Version %s Dialect %s".
kv::Result<std::unique_ptr<KorvelinParser>> CreateParser(const std::string& vendor, const std::string& version,
                                                         const std::string& dialect,
                                                         std::unique_ptr<antlr4::CharStream> input);
kv::Result<std::unique_ptr<KorvelinTreeWalker>> CreateTreeWalker(const std::string& vendor,
                                                                 const std::string& version,
                                                                 const std::string& dialect,
                                                                 const std::string& text);
kv::Result<std::string> GetCompletionToken(const std::string& vendor, const std::string& version,
                                           const std::string& dialect);

// The text as a character stream of code points (lenient UTF-8 decoding).
std::unique_ptr<antlr4::CharStream> NewCharStream(std::string_view utf8);

// The process-wide placeholder name ("FakeName" and a random non-negative
// 63-bit number), drawn once. Completion glues it to the marker when a parse
// found no object scope; setObjectScope blanks a qualifying name equal to it.
const std::string& FakeName();

// Bounds on the work of one parse, far beyond hand-written SQL. Input longer
// than kMaxParseInputBytes is not parsed for completion or inspection
// (ErrInputTooLarge). Parentheses nested deeper than kMaxParseNesting are
// refused before the parse (ErrNestedTooDeep): prediction over nested groups
// takes time in the square of their depth, seconds at this bound; nesting of
// any kind deeper than the parsing thread's stack allows gives up the parse
// with the same error.
inline constexpr size_t kMaxParseInputBytes = 512 * 1024;
inline constexpr size_t kMaxParseNesting = 1000;
const kv::Error& ErrInputTooLarge();
const kv::Error& ErrNestedTooDeep();

// The splitter grammar's key.
inline const VendorVersion kSplitterKey{"splitter", "0", "0"};
// The completion marker both registered grammars use.
inline constexpr const char* kCompletionMarker = "!%^&";

}  // namespace kv::korvelinparser
