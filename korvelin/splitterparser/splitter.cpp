/*
 * Cuts a text into statements with a small grammar, reached through the parser registry rather
 * than called directly. The registered factory makes a parser from a character stream, and a
 * walker from the same text. Walking the finished tree then feeds the statement ends to the
 * listener's base class, which holds the result.
 */
#include "korvelin/splitterparser/splitter.h"

#include <mutex>

#include "SplitterParserBaseListener.h"
#include "SplitterParserLexer.h"
#include "SplitterParserParser.h"
#include "korvelinparser/owning_parser.h"
#include "korvelinparser/token_factory.h"

namespace kv::splitterparser {
namespace {

class SPListener : public korvelinparser::KorvelinTreeListener {
 public:
  using KorvelinTreeListener::KorvelinTreeListener;

  void enterEveryRule(antlr4::ParserRuleContext* ctx) override {
    if (auto* stmt = dynamic_cast<SplitterParserParser::StmtContext*>(ctx)) {
      // Already set when a node is entered, because the walk runs over a finished tree; during
      // parsing it would not be. The end is exclusive: in "SELECT 1;" the semicolon is at column
      // 8, so the statement ends at 9.
      auto* stop = stmt->getStop();
      if (stop != nullptr) CollectStatement(stop, static_cast<int>(stop->getCharPositionInLine()) + 1);
    }
  }
};

}  // namespace

std::unique_ptr<korvelinparser::KorvelinTreeWalker> NewSPListener(const std::string& text) {
  return std::make_unique<SPListener>(text);
}

kv::Result<std::unique_ptr<korvelinparser::KorvelinParser>> NewSplitterParserFactory(
    std::unique_ptr<antlr4::CharStream> input) {
  // Tokens carry their first character's line and column, as the run time's
  // usual factory makes them.
  return korvelinparser::MakeOwningParser<SplitterParserLexer,
                                         korvelinparser::WithOwnContextCache<SplitterParserParser>>(
      std::move(input), std::make_unique<korvelinparser::StartPositionTokenFactory>());
}

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto f = std::make_shared<korvelinparser::ParserFactory>();
    f->MakeParser = NewSplitterParserFactory;
    f->MakeTreeWalker = NewSPListener;
    f->GetCompletionToken = [] { return std::string(korvelinparser::kCompletionMarker); };
    const auto& k = korvelinparser::kSplitterKey;
    korvelinparser::RegisterParserFactory(k.vendor, k.version, k.dialect, std::move(f));
  });
}

}  // namespace kv::splitterparser
