#include "korvelinparser/two_stage_parse.h"

#include "BailErrorStrategy.h"
#include "Exceptions.h"
#include "Parser.h"
#include "atn/ParserATNSimulator.h"
#include "atn/PredictionMode.h"

namespace kv::korvelinparser {

antlr4::tree::ParseTree* ParseInStages(KorvelinParser& parser, const std::function<antlr4::tree::ParseTree*()>& rule,
                                       std::shared_ptr<antlr4::ANTLRErrorStrategy> strategy,
                                       antlr4::ANTLRErrorListener* listener, PredictionStages stages) {
  antlr4::Parser& rt = parser.Runtime();
  auto* interpreter = rt.getInterpreter<antlr4::atn::ParserATNSimulator>();
  rt.removeErrorListeners();
  if (stages == PredictionStages::kTwoStage) {
    rt.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
    interpreter->setPredictionMode(antlr4::atn::PredictionMode::SLL);
    try {
      return rule();
    } catch (const antlr4::ParseCancellationException&) {
      // A syntax error, or a choice SLL could not make: LL decides.
    }
    parser.ResetParse();
  }
  if (listener != nullptr) rt.addErrorListener(listener);
  rt.setErrorHandler(std::move(strategy));
  interpreter->setPredictionMode(antlr4::atn::PredictionMode::LL);
  return rule();
}

}  // namespace kv::korvelinparser
