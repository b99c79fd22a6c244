/*
 * Keeps the process-wide registry of parser factories and gives generated parsers the rule entry,
 * rule exit and token handling they run on. Registration fills the registry; making a parser, a
 * tree walker or a completion marker starts with a lookup by exact key and fails with an error
 * when there is none. A new parser has its console listeners swapped for one that logs. During a
 * parse, rule entry and exit move the current context down and up the tree, while consuming tokens
 * can end the parse early by exception. Resetting drops the contexts, so a tree must not be used
 * after it.
 */
#include "korvelinparser/parser.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "BaseErrorListener.h"
#include "CharStream.h"
#include "ConsoleErrorListener.h"
#include "Lexer.h"
#include "Parser.h"
#include "ParserRuleContext.h"
#include "atn/ParserATNSimulator.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/owning_parser.h"
#include "services/logging/logging.h"

namespace kv::korvelinparser {

std::string VendorVersion::Text() const {
  return fmt::format("Vendor: {}, Version: {}, Dialect: {}", vendor, version, dialect);
}

void UnreservedKeywordsCollection::Add(size_t state, const std::string& word) {
  auto& rec = ukwMap_[state];
  if (rec.filledIn) return;
  // A failed insert means the word is already there. The set then stays as it is and later words
  // for this state are turned away above: X, Y, X, Z leaves X and Y.
  if (!rec.words.insert(word).second) rec.filledIn = true;
}

std::vector<std::string> UnreservedKeywordsCollection::GetWordsForState(size_t state) const {
  auto it = ukwMap_.find(state);
  // Looking up with find, not the subscript, keeps a question about an unknown state from creating
  // an empty record for it.
  if (it == ukwMap_.end()) return {};
  return {it->second.words.begin(), it->second.words.end()};
}

BaseKorvelinParser::BaseKorvelinParser(antlr4::TokenStream* input) : antlr4::Parser(input) {}

kv::Result<antlr4::tree::ParseTree*> BaseKorvelinParser::RunAliasesRule() {
  return kv::Error("This parser does not have an alias rule");
}

// Drops the results of the last parse but keeps its settings: the completion and token information
// switches, the early end, the token node switch and the collected keywords carry over into the
// next parse.
void BaseKorvelinParser::ResetParse() {
  reset();
  // The kept previous token belongs to the earlier run, so the next rule exit has to ask the
  // stream again.
  previousIn_ = nullptr;
  previous_ = nullptr;
  TokenInfo.clear();
  ScopeInfo.reset();
  DynamicScopes.clear();
}

void BaseKorvelinParser::reset() {
  antlr4::Parser::reset();
  contexts_.Clear();
}

void BaseKorvelinParser::SetCancellation(const kv::Context* ctx) {
  // Takes effect on a GuardedTokenStream alone; with another kind of stream the call does nothing.
  if (auto* guarded = dynamic_cast<GuardedTokenStream*>(getTokenStream())) guarded->SetCancellation(ctx);
}

antlr4::Token* BaseKorvelinParser::consume() {
  // The run time adds a token's node to the tree when it consumes it, and
  // only then: with no tree to build for that moment, none is made.
  const bool tree = _buildParseTrees;
  if (!tokenNodes_) _buildParseTrees = false;
  antlr4::Token* consumed = antlr4::Parser::consume();
  _buildParseTrees = tree;
  // The test is "at or past" because tokens off the parse's channel are not consumed: with
  // endAfter_ 7 and token 7 hidden, the parse ends at token 8. Tokens without an index, such as
  // those error recovery makes up, are left out, since INVALID_INDEX is the largest size_t and
  // would pass any bound.
  if (endAfter_ != INVALID_INDEX && consumed != nullptr && consumed->getTokenIndex() != INVALID_INDEX &&
      consumed->getTokenIndex() >= endAfter_)
    throw ParseEnded();
  return consumed;
}

// The run time's rule entry, with the tree hook called directly.
void BaseKorvelinParser::enterRule(antlr4::ParserRuleContext* localctx, size_t state, size_t /*ruleIndex*/) {
  kv::antlr::CheckStackDepth();
  setState(state);
  _ctx = localctx;
  _ctx->start = _input->LT(1);
  // The qualified call skips virtual dispatch, so an override in a derived parser would not run
  // here. It reads _ctx, which therefore has to be set first.
  if (_buildParseTrees) BaseKorvelinParser::addContextToParseTree();
  if (!_parseListeners.empty()) triggerEnterRuleEvent();
}

void BaseKorvelinParser::exitRule() {
  // The stream does not move past the end of input, so once that is matched the stop token is the
  // current one. Otherwise it is the last token passed, which for a rule that matched nothing lies
  // before its start token.
  _ctx->stop = _matchedEOF ? _input->LT(1) : PreviousToken();
  if (!_parseListeners.empty()) triggerExitRuleEvent();
  // The state to return to is read from the context being left, so this comes before _ctx moves to
  // the parent.
  setState(_ctx->invokingState);
  _ctx = static_cast<antlr4::ParserRuleContext*>(_ctx->parent);
}

void BaseKorvelinParser::enterOuterAlt(antlr4::ParserRuleContext* localctx, size_t altNum) {
  // With the same context there is nothing to swap in the tree. A different one, as for a labelled
  // alternative, goes to the run time, which puts it in place of the current context.
  if (_ctx == localctx) return;
  antlr4::Parser::enterOuterAlt(localctx, altNum);
}

void BaseKorvelinParser::addContextToParseTree() {
  if (_ctx->parent != nullptr) static_cast<antlr4::ParserRuleContext*>(_ctx->parent)->addChild(_ctx);
}

antlr4::Token* BaseKorvelinParser::PreviousToken() {
  const size_t at = _input->index();
  // A null answer is not treated as kept, so at the start of the input the stream is asked each
  // time.
  if (_input != previousIn_ || at != previousAt_ || previous_ == nullptr) {
    previous_ = _input->LT(-1);
    previousIn_ = _input;
    previousAt_ = at;
  }
  return previous_;
}

bool BaseKorvelinParser::MayBeAhead(size_t k, size_t type) {
  // The cast is made once per stream, and a failed one is remembered as null.
  if (_input != guardedFor_) {
    guarded_ = dynamic_cast<GuardedTokenStream*>(_input);
    guardedFor_ = _input;
  }
  return guarded_ == nullptr || !guarded_->Indexed() || guarded_->TypeOrEndAhead(k, type);
}

void BaseKorvelinParser::enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t ruleIndex) {
  kv::antlr::CheckStackDepth();
  antlr4::Parser::enterRecursionRule(localctx, ruleIndex);
}

void BaseKorvelinParser::enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex,
                                            int precedence) {
  kv::antlr::CheckStackDepth();
  antlr4::Parser::enterRecursionRule(localctx, state, ruleIndex, precedence);
}

std::unique_ptr<antlr4::CharStream> NewCharStream(std::string_view utf8) {
  return std::make_unique<kv::antlr::CodePointStream>(utf8);
}

const kv::Error& ErrInputTooLarge() {
  // The bound is 512 * 1024, so the text reads "input longer than 524288 bytes is not parsed".
  static const kv::Error e(fmt::format("input longer than {} bytes is not parsed", kMaxParseInputBytes));
  return e;
}

const kv::Error& ErrNestedTooDeep() {
  static const kv::Error e("input nested too deeply to parse");
  return e;
}

const std::string& FakeName() {
  static const std::string name = [] {
    std::mt19937_64 rng(static_cast<std::uint64_t>(std::time(nullptr)));
    // Dropping one bit of the 64-bit draw keeps the number within the range of a signed 64-bit
    // integer.
    return "FakeName" + std::to_string(rng() >> 1);
  }();
  return name;
}

namespace {

// Filled at start-up and read afterwards; the lock costs nothing next to a
// parse and keeps tests that register late honest.
struct Registry {
  std::shared_mutex mu;
  // Keys compare as plain strings, by vendor, then version, then dialect, so version "1.0" and "1"
  // are different keys.
  std::map<VendorVersion, std::shared_ptr<const ParserFactory>> factories;
};

// Built on first use, so a registration made while other static objects are being initialised
// finds it ready.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

kv::Result<std::shared_ptr<const ParserFactory>> Find(const std::string& vendor, const std::string& version,
                                                      const std::string& dialect) {
  auto& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.factories.find(VendorVersion{vendor, version, dialect});
  if (it == r.factories.end())
    return kv::Error::Format("No parser for Vendor {} Version {} Dialect {}", vendor, version, dialect);
  // Returns a shared owner, so the factory can be run after the lock is released.
  return it->second;
}

// Kept per thread: silencing one thread leaves the errors of parses on other threads in the log.
thread_local bool silenced = false;

// The run time's console listener wrote each syntax error of a parse to
// standard error: at every Tab in a console, over its input line, and at every
// keystroke into the server's log of a notebook front end. The same line, in
// the run time's own form, goes to the kernel's log instead.
class SilenceableLogListener : public antlr4::BaseErrorListener {
 public:
  void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t column, const std::string& msg,
                   std::exception_ptr) override {
    if (!silenced) kv::log::Infof("line {}:{} {}", line, column, msg);
  }
};

}  // namespace

antlr4::ANTLRErrorListener& StandardErrorListener() {
  // Parsers and lexers hold its bare address, so it has to outlive them; one object serves them
  // all.
  static SilenceableLogListener listener;
  return listener;
}

// Saves the earlier value instead of assuming false, so when scopes nest, the end of the inner one
// leaves the outer one silent. The object has to be destroyed on the thread that made it.
SilencedStandardErrors::SilencedStandardErrors() : before_(silenced) { silenced = true; }
SilencedStandardErrors::~SilencedStandardErrors() { silenced = before_; }

void RegisterParserFactory(const std::string& vendor, const std::string& version, const std::string& dialect,
                           std::shared_ptr<const ParserFactory> factory) {
  if (!factory) {
    std::fprintf(stderr, "Parser Factory for Vendor %s, Version %s, Dialect %s does not exist.\n", vendor.c_str(),
                 version.c_str(), dialect.c_str());
    std::abort();
  }
  auto& r = TheRegistry();
  std::unique_lock lock(r.mu);
  // An existing entry is not replaced by emplace; the later factory is simply dropped.
  if (!r.factories.emplace(VendorVersion{vendor, version, dialect}, std::move(factory)).second) {
    kv::log::Warnf("Parser Factory for Vendor {}, Version {}, Dialect {} already registered. Ignoring", vendor,
                   version, dialect);
  }
}

kv::Result<std::unique_ptr<KorvelinParser>> CreateParser(const std::string& vendor, const std::string& version,
                                                         const std::string& dialect,
                                                         std::unique_ptr<antlr4::CharStream> input) {
  auto f = Find(vendor, version, dialect);
  if (!f.ok()) return f.error();
  auto parser = (*f)->MakeParser(std::move(input));
  // A failure or a null parser goes back as it came, before anything below dereferences it.
  if (!parser.ok() || !*parser) return parser;
  antlr4::Parser& rt = (*parser)->Runtime();
  rt.removeErrorListener(&antlr4::ConsoleErrorListener::INSTANCE);
  rt.addErrorListener(&StandardErrorListener());
  // The lexer reports through its own list of listeners, so it needs the same swap as the parser.
  // A token source that is not a Lexer keeps what it has. The factory must return a parser with
  // its token stream attached.
  if (auto* lexer = dynamic_cast<antlr4::Lexer*>(rt.getTokenStream()->getTokenSource())) {
    lexer->removeErrorListener(&antlr4::ConsoleErrorListener::INSTANCE);
    lexer->addErrorListener(&StandardErrorListener());
  }
  return parser;
}

kv::Result<std::unique_ptr<KorvelinTreeWalker>> CreateTreeWalker(const std::string& vendor,
                                                                 const std::string& version,
                                                                 const std::string& dialect,
                                                                 const std::string& text) {
  auto f = Find(vendor, version, dialect);
  if (!f.ok()) return f.error();
  // The walker is handed on as the factory made it, null included.
  return (*f)->MakeTreeWalker(text);
}

kv::Result<std::string> GetCompletionToken(const std::string& vendor, const std::string& version,
                                           const std::string& dialect) {
  auto f = Find(vendor, version, dialect);
  if (!f.ok()) return f.error();
  return (*f)->GetCompletionToken();
}

}  // namespace kv::korvelinparser
