#include "korvelinparser/two_stage_parse.h"

#include <algorithm>

#include "BailErrorStrategy.h"
#include "BufferedTokenStream.h"
#include "Exceptions.h"
#include "Parser.h"
#include "Token.h"
#include "atn/PredictionMode.h"

namespace kv::korvelinparser {

// The parser's token stream as one prediction sees it: every token after
// `last` reads as the end of the input. Moves go to the stream itself, so
// the parser's predicates, run during the prediction, read where it is.
class StatementBoundedSimulator::View final : public antlr4::TokenStream {
 public:
  View(antlr4::TokenStream* in, antlr4::Token* eof) : in_(in), eof_(eof) {}
  void SetLast(size_t last) { last_ = last; }

  antlr4::Token* LT(ssize_t k) override {
    antlr4::Token* t = in_->LT(k);
    if (k > 0 && t != nullptr && t->getTokenIndex() > last_) return eof_;
    return t;
  }
  size_t LA(ssize_t i) override { return i > 0 ? LT(i)->getType() : in_->LA(i); }
  void consume() override {
    if (in_->index() <= last_) in_->consume();
  }
  antlr4::Token* get(size_t index) const override { return in_->get(index); }
  antlr4::TokenSource* getTokenSource() const override { return in_->getTokenSource(); }
  std::string getText(const antlr4::misc::Interval& interval) override { return in_->getText(interval); }
  std::string getText() override { return in_->getText(); }
  std::string getText(antlr4::RuleContext* ctx) override { return in_->getText(ctx); }
  std::string getText(antlr4::Token* start, antlr4::Token* stop) override { return in_->getText(start, stop); }
  ssize_t mark() override { return in_->mark(); }
  void release(ssize_t marker) override { in_->release(marker); }
  size_t index() override { return in_->index(); }
  void seek(size_t index) override { in_->seek(index); }
  size_t size() override { return in_->size(); }
  std::string getSourceName() const override { return in_->getSourceName(); }

 private:
  antlr4::TokenStream* in_;
  antlr4::Token* eof_;
  size_t last_ = 0;
};

StatementBoundedSimulator::StatementBoundedSimulator(antlr4::Parser* parser, const antlr4::atn::ATN& atn,
                                                     std::vector<antlr4::dfa::DFA>& decisionToDFA,
                                                     antlr4::atn::PredictionContextCache& sharedContextCache,
                                                     size_t statementEnd)
    : ParserATNSimulator(parser, atn, decisionToDFA, sharedContextCache), statementEnd_(statementEnd) {}

StatementBoundedSimulator::~StatementBoundedSimulator() = default;

void StatementBoundedSimulator::Bound() {
  Unbound();
  if (statementEnd_ == INVALID_INDEX) return;
  auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>(parser->getTokenStream());
  if (tokens == nullptr) return;
  tokens->fill();
  const std::vector<antlr4::Token*> all = tokens->getTokens();
  if (all.empty() || all.back()->getType() != antlr4::Token::EOF) return;
  for (antlr4::Token* t : all) {
    if (t->getType() == statementEnd_ && t->getChannel() == antlr4::Token::DEFAULT_CHANNEL)
      ends_.push_back(t->getTokenIndex());
  }
  if (!ends_.empty()) view_ = std::make_unique<View>(tokens, all.back());
}

void StatementBoundedSimulator::Unbound() {
  ends_.clear();
  view_.reset();
}

size_t StatementBoundedSimulator::adaptivePredict(antlr4::TokenStream* input, size_t decision,
                                                  antlr4::ParserRuleContext* outerContext) {
  if (view_ == nullptr || input != parser->getTokenStream())
    return ParserATNSimulator::adaptivePredict(input, decision, outerContext);
  input->LA(1);  // settles the index on the next token of the default channel
  auto end = std::lower_bound(ends_.begin(), ends_.end(), input->index());
  if (end == ends_.end()) return ParserATNSimulator::adaptivePredict(input, decision, outerContext);
  view_->SetLast(*end);
  return ParserATNSimulator::adaptivePredict(view_.get(), decision, outerContext);
}

antlr4::tree::ParseTree* ParseInStages(KorvelinParser& parser, const std::function<antlr4::tree::ParseTree*()>& rule,
                                       std::shared_ptr<antlr4::ANTLRErrorStrategy> strategy,
                                       antlr4::ANTLRErrorListener* listener, PredictionStages stages) {
  antlr4::Parser& rt = parser.Runtime();
  auto* interpreter = rt.getInterpreter<antlr4::atn::ParserATNSimulator>();
  rt.removeErrorListeners();
  if (stages == PredictionStages::kTwoStage) {
    rt.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
    interpreter->setPredictionMode(antlr4::atn::PredictionMode::SLL);
    auto* bounded = dynamic_cast<StatementBoundedSimulator*>(interpreter);
    struct Unbind {
      StatementBoundedSimulator* s;
      ~Unbind() {
        if (s != nullptr) s->Unbound();
      }
    } unbind{bounded};
    if (bounded != nullptr) bounded->Bound();
    try {
      return rule();
    } catch (const antlr4::ParseCancellationException&) {
      // A syntax error, or a choice SLL could not make: LL decides.
    }
    if (bounded != nullptr) bounded->Unbound();
    parser.ResetParse();
  }
  if (listener != nullptr) rt.addErrorListener(listener);
  rt.setErrorHandler(std::move(strategy));
  interpreter->setPredictionMode(antlr4::atn::PredictionMode::LL);
  return rule();
}

}  // namespace kv::korvelinparser
