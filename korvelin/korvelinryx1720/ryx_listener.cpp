#include "KorvelinRyx1720IDParser.h"
#include "korvelin/korvelinryx1720/ryx_parser.h"
#include "korvelinparser/statement_split.h"

namespace kv::korvelinryx1720 {
namespace {

// SQL tokens carry the column just after their last character, so a
// statement's end is its stop token's position as it stands.
class RYXListener : public korvelinparser::KorvelinTreeListener {
 public:
  using KorvelinTreeListener::KorvelinTreeListener;

  void enterEveryRule(antlr4::ParserRuleContext* ctx) override {
    switch (ctx->getRuleIndex()) {
      case KorvelinRyx1720IDParser::RuleSingle_DBC_SQL_statement:
        if (auto* stop = ctx->getStop()) CollectStatement(stop, static_cast<int>(stop->getCharPositionInLine()));
        break;
      case KorvelinRyx1720IDParser::RuleAliasesFromItem: {
        auto text = ctx->getStart()->getText();
        Aliases.push_back(korvelinparser::AliasSpec{text, "", text});
        break;
      }
      case KorvelinRyx1720IDParser::RuleAliasesOpt_DOT_NAME:
        if (!Aliases.empty() && Before(ctx->getStart(), ctx->getStop())) {
          auto& a = Aliases.back();
          a.DatabaseName = a.ObjectName;
          a.ObjectName = a.AliasName = ctx->getStop()->getText();
        }
        break;
      case KorvelinRyx1720IDParser::RuleAliasesOpt_AS:
        if (!Aliases.empty() && ctx->getStop() != nullptr && !Before(ctx->getStop(), ctx->getStart()))
          Aliases.back().AliasName = ctx->getStop()->getText();
        break;
      default:
        break;
    }
  }

 private:
  // An absent optional part has its stop token before its start token.
  static bool Before(antlr4::Token* a, antlr4::Token* b) {
    return a != nullptr && b != nullptr && a->getTokenIndex() < b->getTokenIndex();
  }
};

}  // namespace

std::unique_ptr<korvelinparser::KorvelinTreeWalker> NewRYXListener(const std::string& text) {
  return std::make_unique<RYXListener>(text);
}

}  // namespace kv::korvelinryx1720
