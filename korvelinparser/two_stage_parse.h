// The two-stage parse every start rule of the SQL grammar goes through.
// Prediction with full context (LL) is what the parse services' results are
// defined by, but most of its decisions fall back to full-context prediction
// on every parse and the 4.9 runtime caches none of those. So the rule runs
// first with SLL prediction and a strategy that gives up at the first syntax
// error, with no listener; only when that stage gives up are the tokens
// parsed again with LL prediction and the caller's strategy and listener. A
// text that SLL parses without error gets the tree LL would give it, and a
// text with an error gets the diagnostics and completion candidates of the
// LL parse, as before.
#pragma once

#include <functional>
#include <memory>

#include "ANTLRErrorListener.h"
#include "ANTLRErrorStrategy.h"
#include "korvelinparser/parser.h"
#include "tree/ParseTree.h"

namespace kv::korvelinparser {

enum class PredictionStages {
  kTwoStage,
  // One LL stage with the caller's strategy and listener: the reference the
  // two-stage parse is compared with in tests and benchmarks.
  kFullContextOnly,
};

// Runs `rule` on the parser as above. `listener` (null: none) becomes the
// parser's only error listener for the LL stage. kv::antlr::ParseAborted
// passes through.
antlr4::tree::ParseTree* ParseInStages(KorvelinParser& parser, const std::function<antlr4::tree::ParseTree*()>& rule,
                                       std::shared_ptr<antlr4::ANTLRErrorStrategy> strategy,
                                       antlr4::ANTLRErrorListener* listener, PredictionStages stages);

}  // namespace kv::korvelinparser
