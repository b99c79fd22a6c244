#include "korvelinparser/statement_split.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "BufferedTokenStream.h"
#include "Token.h"
#include "tree/IterativeParseTreeWalker.h"
#include "tree/ParseTreeWalker.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/diagnostics.h"
#include "services/logging/logging.h"
#include "util/utf8.h"

namespace kv::korvelinparser {

KorvelinTreeListener::KorvelinTreeListener(const std::string& text) : Runes(kv::DecodeUtf8Lenient(text)) {}

void KorvelinTreeListener::CollectStatement(antlr4::Token* stop, int endColumn) {
  if (stop == nullptr || stop->getStopIndex() == INVALID_INDEX) return;
  size_t end = stop->getStopIndex() + 1;
  if (end > Runes.size()) end = Runes.size();
  size_t begin = StmtStartOffset < end ? StmtStartOffset : end;
  Sqls.push_back(kv::EncodeUtf8(std::u32string_view(Runes).substr(begin, end - begin)));
  SqlOffsets.push_back(Position{static_cast<int>(stop->getLine()), endColumn});
  StmtStartOffset = end;
}

namespace {

struct SplitterRun {
  std::unique_ptr<KorvelinParser> parser;
  std::unique_ptr<KorvelinTreeWalker> walker;
};

// Parses and walks with the splitter grammar; no walker on failure (already
// logged).
SplitterRun RunSplitter(const std::string& text) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  SplitterRun run;
  auto p = CreateParser(kSplitterKey.vendor, kSplitterKey.version, kSplitterKey.dialect, NewCharStream(text));
  if (!p.ok()) {
    kv::log::Errorf("Error getting Splitter parser: {}", p.error().Text());
    return run;
  }
  run.parser = std::move(*p);
  // Every character is a token of this grammar: read them all first, so that
  // the parse moves over an index of the tokens on the channel instead of
  // stepping over the blanks at every move (the lexer reports no error, as
  // any character is a token, so nothing it writes changes place).
  if (auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>(run.parser->Runtime().getTokenStream()))
    tokens->fill();
  // The walker reads the statements' rules and their stop tokens: the tree
  // needs no node for each token (a character each, mostly).
  run.parser->SetTokenNodes(false);
  // The default error strategy and the diagnostics listener stay: a last
  // statement without its semicolon gets a conjured one, reported in the log.
  auto* tree = run.parser->RunMainParseRule();
  auto w = CreateTreeWalker(kSplitterKey.vendor, kSplitterKey.version, kSplitterKey.dialect, text);
  if (!w.ok()) {
    kv::log::Errorf("Error getting Splitter walker: {}", w.error().Text());
    return run;
  }
  run.walker = std::move(*w);
  antlr4::tree::ParseTreeWalker::DEFAULT.walk(run.walker.get(), tree);
  return run;
}

}  // namespace

std::vector<std::string> FallbackSplit(const std::string& text) {
  auto run = RunSplitter(text);
  return run.walker ? run.walker->GetSQLs() : std::vector<std::string>{};
}

namespace {

// The statements by the key's grammar, or none when it has no factory or the
// text has a syntax error there.
std::optional<std::vector<std::string>> GrammarSplit(const std::string& vendor, const std::string& version,
                                                     const std::string& dialect, const std::string& text) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto art = getParseArtifacts(VendorVersion{vendor, version, dialect}, text, false, false);
  if (!art.ok() || !(*art)->Diagnostics().GetDiagnostics().empty()) return std::nullopt;
  auto w = CreateTreeWalker(vendor, version, dialect, text);
  if (!w.ok()) {
    kv::log::Errorf("Error getting Splitter walker: {}", w.error().Text());
    return std::vector<std::string>{};
  }
  // The tree may be as deep as the parse went; walk it without recursion.
  antlr4::tree::IterativeParseTreeWalker().walk(w->get(), (*art)->ParseTree());
  return (*w)->GetSQLs();
}

}  // namespace

std::vector<std::string> SplitSQL(const std::string& vendor, const std::string& version,
                                  const std::string& dialect, const std::string& text) {
  if (auto sqls = GrammarSplit(vendor, version, dialect, text)) return *sqls;
  return FallbackSplit(text);
}

std::string GetSQLContainingPosition(const std::string& text, const Position& cursor) {
  auto run = RunSplitter(text);
  if (!run.walker) return {};
  auto offsets = run.walker->GetSQLOffsets();
  auto sqls = run.walker->GetSQLs();
  for (size_t i = 0; i < offsets.size() && i < sqls.size(); ++i) {
    if (offsets[i].Compare(&cursor) > 0) return sqls[i];
  }
  return {};
}

SplitterStatements SplitWithSplitter(const std::string& text) {
  auto run = RunSplitter(text);
  if (!run.walker) return {};
  return SplitterStatements{run.walker->GetSQLs(), run.walker->GetSQLOffsets()};
}

}  // namespace kv::korvelinparser
