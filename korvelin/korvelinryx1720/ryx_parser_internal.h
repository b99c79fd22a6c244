// The concrete SQL parser class, for this folder's sources and tests only:
// it needs the generated parser's header.
#pragma once

#include <memory>

#include "KorvelinRyx1720IDParser.h"

namespace kv::korvelinryx1720 {

class KorvelinRyx1720Parser : public KorvelinRyx1720IDParser {
 public:
  explicit KorvelinRyx1720Parser(antlr4::TokenStream* input);
  ~KorvelinRyx1720Parser() override;
  bool sempred(antlr4::RuleContext* ctx, size_t ruleIndex, size_t predicateIndex) override;

 private:
  // This parser's own prediction-context cache; the ATN and the decision
  // DFAs stay shared by every parser of the process.
  antlr4::atn::PredictionContextCache contextCache_;
};

}  // namespace kv::korvelinryx1720
