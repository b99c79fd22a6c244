// Walks the generated MagicParams parse tree into MagicParam records. Every
// offset here counts code points of the text that was parsed, which is why
// the text goes in through the lenient decoder and comes out through the
// encoder: token start/stop indexes are code point positions.
#include "services/jupyterkernel/magicparams/magic_params.h"

#include <fmt/format.h>

#include "MagicParamsBaseListener.h"
#include "MagicParamsLexer.h"
#include "MagicParamsParser.h"
#include "internal/antlr/antlr_input.h"
#include "util/utf8.h"

namespace kv::magicparams {

std::string MagicParam::ToString() const {
  return fmt::format("MagicParam[Name: {}, Value: {}]", Name, Value);
}

MagicError::MagicError(std::string error_type, int line, int column, std::string offending_text)
    : error_type_(std::move(error_type)),
      line_(line),
      column_(column),
      offending_text_(std::move(offending_text)) {}

std::string MagicError::Error() const {
  return fmt::format("{}, Line: {}, Column: {}, Text: '{}'", error_type_, line_, column_,
                     offending_text_);
}

namespace {

// Carriage return is not in the set, so Trim leaves one where it stands.
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n'; }

std::u32string Trim(std::u32string s) {
  // For text made of blanks alone the first loop runs b up to e, the second does nothing, and
  // substr(b, 0) gives the empty string.
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A value enclosed in double quotes loses them, and "" inside stands for ".
std::u32string Unquote(std::u32string s) {
  // A lone quote is both front and back; the size test hands it back as text and keeps size() - 2
  // below from wrapping around.
  if (s.size() < 2 || s.front() != U'"' || s.back() != U'"') return s;
  std::u32string out;
  const std::u32string inner = s.substr(1, s.size() - 2);
  // Traced on say ""hi"": the first quote of a pair is copied and i then skips its partner, which
  // leaves say "hi". A quote without a partner is copied as it is.
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    if (inner[i] == U'"' && i + 1 < inner.size() && inner[i + 1] == U'"') ++i;
  }
  return out;
}

// The walker enters a parameter rule before the name and value rules below it. So entering a
// parameter appends an empty record, and the name and value handlers fill params.back(). A part
// that has no rule in the tree leaves its field empty.
class ParamsListener : public MagicParamsBaseListener {
 public:
  // Keeps a reference, not a copy, so the code points must outlive the listener.
  explicit ParamsListener(const std::u32string& runes) : runes_(runes) {}

  void enterCellParam(MagicParamsParser::CellParamContext*) override { params.emplace_back(); }
  void enterLineParam(MagicParamsParser::LineParamContext*) override { params.emplace_back(); }
  void enterCellParamName(MagicParamsParser::CellParamNameContext* ctx) override { SetName(ctx); }
  void enterLineParamName(MagicParamsParser::LineParamNameContext* ctx) override { SetName(ctx); }
  void enterCellParamValue(MagicParamsParser::CellParamValueContext* ctx) override { SetValue(ctx); }
  void enterLineParamValue(MagicParamsParser::LineParamValueContext* ctx) override { SetValue(ctx); }

  void enterCellBody(MagicParamsParser::CellBodyContext* ctx) override {
    // For "prod\nSELECT 1" the rule spans [4, 13): the line feed is at 4, and substr(5, 8) is the
    // body. An empty span must not reach that arithmetic, as e - b - 1 would wrap around.
    auto [b, e] = Span(ctx);
    // The body starts after the line feed that opens the rule.
    body = b < e ? EncodeUtf8(std::u32string_view(runes_).substr(b + 1, e - b - 1)) : "";
  }

  std::vector<MagicParam> params;
  std::string body;

 private:
  // The half-open code point range [first token's start, last token's end)
  // of a rule; empty when the rule matched no token (or recovery left it
  // without a stop token).
  std::pair<size_t, size_t> Span(antlr4::ParserRuleContext* ctx) const {
    antlr4::Token* start = ctx->getStart();
    antlr4::Token* stop = ctx->getStop();
    if (!start || !stop || start->getType() == antlr4::Token::EOF) return {0, 0};
    size_t b = start->getStartIndex();
    // ANTLR's stop index is that of the last code point itself, hence the + 1 for a half-open end.
    size_t e = stop->getStopIndex() + 1;
    // A rule that matched nothing can have a stop token lying before its start token, which shows
    // as e <= b. The bound on e keeps the substr calls inside the text.
    if (stop->getType() == antlr4::Token::EOF || e <= b || e > runes_.size()) {
      return {0, 0};
    }
    return {b, e};
  }

  void SetName(antlr4::ParserRuleContext* ctx) {
    // Calling back() on an empty vector is undefined, so a name met before any parameter is
    // dropped.
    if (params.empty()) return;
    auto [b, e] = Span(ctx);
    // Everything up to, not including, the closing "=".
    std::u32string text = b < e ? runes_.substr(b, e - b - 1) : std::u32string();
    // A span of "b =" gives "b " once the last code point is cut, and Trim makes that "b".
    params.back().Name = EncodeUtf8(Trim(std::move(text)));
  }

  void SetValue(antlr4::ParserRuleContext* ctx) {
    if (params.empty()) return;
    auto [b, e] = Span(ctx);
    std::u32string text = b < e ? runes_.substr(b, e - b) : std::u32string();
    // Trimming comes first, so that the quotes are at the two ends when Unquote looks for them.
    // Blanks inside the quotes are kept.
    params.back().Value = EncodeUtf8(Unquote(Trim(std::move(text))));
  }

  const std::u32string& runes_;
};

// One instance listens to both lexer and parser; the recognizer's dynamic type decides which of
// the two error types is recorded.
class ErrorListener : public antlr4::BaseErrorListener {
 public:
  void syntaxError(antlr4::Recognizer* recognizer, antlr4::Token* offending, size_t line,
                   size_t column, const std::string& msg, std::exception_ptr) override {
    if (error) return;  // only the first error counts
    if (dynamic_cast<antlr4::Lexer*>(recognizer) != nullptr) {
      constexpr std::string_view kPrefix = "token recognition error at: '";
      std::string text;
      // The lexer hands over the bad text only inside its message. From a message ending in at:
      // '"abc' the prefix and the closing quote are cut, which leaves "abc with its opening quote.
      // The size test keeps the subtraction from wrapping around.
      if (msg.starts_with(kPrefix) && msg.size() > kPrefix.size()) {
        text = msg.substr(kPrefix.size(), msg.size() - kPrefix.size() - 1);
      }
      error.emplace(std::string(MagicError::kUnterminatedQuotedValue), static_cast<int>(line),
                    static_cast<int>(column), std::move(text));
    } else if (dynamic_cast<antlr4::Parser*>(recognizer) != nullptr) {
      std::string text = offending ? offending->getText() : std::string();
      error.emplace(std::string(MagicError::kUnexpectedInput), static_cast<int>(line),
                    static_cast<int>(column), std::move(text));
    }
  }

  std::optional<MagicError> error;
};

// Drops leading blanks and tabs and, for a cell magic, joins continued lines. Error lines and
// columns count in the text returned here, not in the caller's.
std::string Prepare(std::string_view text, bool cell_magic) {
  size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  std::string s(text.substr(b));
  if (!cell_magic) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both characters go: "a=1 \", a line feed and ", b=2" become "a=1 , b=2". A backslash at the
    // very end of the text stays.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

MagicParamsResult GetMagicParams(std::string_view text, bool cell_magic) {
  antlr::CodePointStream input(Prepare(text, cell_magic));
  // Refers into input, which therefore has to be declared before the listener and live as long.
  const std::u32string& runes = input.CodePoints();

  MagicParamsResult result;
  ErrorListener errors;
  ParamsListener listener(runes);
  {
    // Held for the tree walk too, not just for the parse. The inner block releases it once lexer,
    // tokens and parser are gone.
    std::lock_guard<std::mutex> lock(antlr::ParseLock());
    MagicParamsLexer lexer(&input);
    // Takes off ANTLR's default listener, which prints errors to the console.
    lexer.removeErrorListeners();
    lexer.addErrorListener(&errors);
    antlr4::CommonTokenStream tokens(&lexer);
    MagicParamsParser parser(&tokens);
    parser.removeErrorListeners();
    parser.addErrorListener(&errors);
    // The parser owns the tree, so the walk has to happen before the block ends.
    antlr4::tree::ParseTree* tree =
        cell_magic ? static_cast<antlr4::tree::ParseTree*>(parser.cellParameters())
                   : static_cast<antlr4::tree::ParseTree*>(parser.lineParameters());
    antlr4::tree::ParseTreeWalker::DEFAULT.walk(&listener, tree);
  }

  result.params = std::move(listener.params);
  // A single record without name and value means that no parameter was written. A text of "a="
  // keeps its record because of the name, and "," keeps its two.
  if (result.params.size() == 1 && result.params[0].Name.empty() &&
      result.params[0].Value.empty()) {
    result.params.clear();
  }
  result.body = std::move(listener.body);
  result.error = std::move(errors.error);
  return result;
}

}  // namespace kv::magicparams
