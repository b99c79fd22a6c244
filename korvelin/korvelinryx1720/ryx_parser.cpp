#include "korvelin/korvelinryx1720/ryx_parser.h"

#include <algorithm>
#include <string>

#include "KorvelinRyx1720IDLexer.h"
#include "KorvelinRyx1720IDParser.h"
#include "korvelin/korvelinryx1720/ryx_parser_internal.h"
#include "korvelinparser/owning_parser.h"
#include "korvelinparser/token_factory.h"
#include "korvelinparser/two_stage_parse.h"

namespace kv::korvelinryx1720 {

NoPredicateError::NoPredicateError(long long index)
    : std::logic_error("No predicate with index: " + std::to_string(index)) {}

namespace {

struct PredicateRule {
  size_t rule;
  size_t first;
  size_t last;
};

constexpr PredicateRule kPredicateRules[] = {
#include "korvelin/korvelinryx1720/predicate_rules.inc"
};

}  // namespace

KorvelinRyx1720Parser::KorvelinRyx1720Parser(antlr4::TokenStream* input) : KorvelinRyx1720IDParser(input) {
  // The generated constructor installs a simulator over a cache shared by all
  // parsers; replace it by one over the shared ATN and DFAs and this parser's
  // cache, predicting with full context (LL); a two-stage parse bounds its
  // first stage's look-ahead at the semicolons.
  auto* shared = getInterpreter<antlr4::atn::ParserATNSimulator>();
  auto* own = new korvelinparser::PredictionSimulator(this, getATN(), shared->decisionToDFA, contextCache_,
                                                      KorvelinRyx1720IDParser::SEMICOLON);
  own->setPredictionMode(antlr4::atn::PredictionMode::LL);
  delete _interpreter;
  _interpreter = own;
}

KorvelinRyx1720Parser::~KorvelinRyx1720Parser() {
  // The simulator refers to contextCache_, which is gone before the generated
  // destructor (which would delete it) runs.
  delete _interpreter;
  _interpreter = nullptr;
}

// The generated dispatcher answers true for any index it does not know; the
// grammar's own table decides here, and only known predicates reach it.
bool KorvelinRyx1720Parser::sempred(antlr4::RuleContext* ctx, size_t ruleIndex, size_t predicateIndex) {
  auto it = std::find_if(std::begin(kPredicateRules), std::end(kPredicateRules),
                         [&](const PredicateRule& r) { return r.rule == ruleIndex; });
  if (it == std::end(kPredicateRules)) throw NoPredicateError(static_cast<long long>(ruleIndex));
  if (predicateIndex < it->first || predicateIndex > it->last)
    throw NoPredicateError(static_cast<long long>(predicateIndex));
  return KorvelinRyx1720IDParser::sempred(ctx, ruleIndex, predicateIndex);
}

kv::Result<std::unique_ptr<korvelinparser::KorvelinParser>> NewKorvelinRyx1720ParserFactory(
    std::unique_ptr<antlr4::CharStream> input) {
  return korvelinparser::MakeOwningParser<KorvelinRyx1720IDLexer, KorvelinRyx1720Parser>(
      std::move(input), std::make_unique<korvelinparser::KorvelinTokenFactory>());
}

}  // namespace kv::korvelinryx1720
