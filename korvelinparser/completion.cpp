// Completion at a cursor. A request runs up to four parses: the splitter
// grammar over the whole text, to find the statement at the cursor; that
// statement with the marker; the same with a placeholder name glued to the
// marker (only when the first parse found no object scope but some error
// expected a name); and the alias rule over the statement.
#include "korvelinparser/completion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>

#include "BufferedTokenStream.h"
#include "DefaultErrorStrategy.h"
#include "Token.h"
#include "Vocabulary.h"
#include "internal/antlr/antlr_input.h"
#include "korvelinparser/statement_split.h"
#include "services/logging/logging.h"
#include "tree/ParseTreeWalker.h"
#include "util/utf8.h"

namespace kv::korvelinparser {

namespace {

// The code-point index just after the first `character` characters of line
// `line` (from 1): the line's start for 0, its end when it is shorter, the end
// of the text when the line does not exist. Lines end at "\r\n", "\r" or
// "\n"; an empty remainder after the last break is no line.
size_t CursorIndex(const std::u32string& text, const Position& cursor) {
  size_t lineStart = 0;
  for (int line = 1; line < cursor.Line; ++line) {
    size_t i = lineStart;
    while (i < text.size() && text[i] != U'\r' && text[i] != U'\n') ++i;
    if (i >= text.size()) return text.size();
    i += (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ? 2 : 1;
    if (i >= text.size()) return text.size();
    lineStart = i;
  }
  size_t i = lineStart;
  for (int n = 0; n < cursor.Character && i < text.size() && text[i] != U'\r' && text[i] != U'\n'; ++n) ++i;
  return i;
}

std::string Insert(const std::u32string& text, size_t at, std::u32string_view what) {
  std::u32string out = text.substr(0, at);
  out += what;
  out += text.substr(at);
  return kv::EncodeUtf8(out);
}

// The part of the text that completion parses: the statement that holds the
// cursor (the first one that ends after it, as the splitter grammar cuts the
// text), or an unterminated last statement being typed at the end, or else
// the blanks and comments after the last statement. Parsing one statement
// instead of the whole cell keeps a request fast on long cells.
struct Segment {
  size_t begin = 0;
  size_t end = 0;
};

// The splitter's cut of the last cell asked about. A front end asks again
// for the same cell when only the cursor moved (and asks once per Tab), and
// the splitter over a long cell costs as much as the statement's own parses.
// One entry: the cut depends on nothing but the text.
SplitterStatements SplitCell(const std::string& text) {
  static std::mutex mutex;
  static std::string lastText;
  static SplitterStatements lastSplit;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!lastSplit.sqls.empty() && lastText == text) return lastSplit;
  }
  SplitterStatements split = SplitWithSplitter(text);
  std::lock_guard<std::mutex> lock(mutex);
  lastText = text;
  lastSplit = split;
  return split;
}

Segment StatementAtCursor(const std::u32string& runes, const std::string& text, const Position& cursor,
                          size_t at) {
  const SplitterStatements split = SplitCell(text);
  Segment seg;
  size_t begin = 0;
  for (size_t i = 0; i < split.sqls.size() && i < split.offsets.size(); ++i) {
    const size_t length = kv::DecodeUtf8Lenient(split.sqls[i]).size();
    if (split.offsets[i].Compare(&cursor) > 0) {
      seg = {begin, begin + length};
      break;
    }
    const bool last = i + 1 == split.sqls.size();
    if (last && (split.sqls[i].empty() || split.sqls[i].back() != ';')) {
      seg = {begin, runes.size()};
      break;
    }
    begin += length;
    seg = {begin, runes.size()};
  }
  if (split.sqls.empty()) seg = {0, runes.size()};
  seg.end = std::min(seg.end, runes.size());
  // Line breaks the two cuts count differently (a lone carriage return) can
  // put the cursor outside; then the whole text is parsed.
  if (at < seg.begin || at > seg.end) seg = {0, runes.size()};
  return seg;
}

// The cursor within a segment, as the SQL lexer counts lines (line feeds).
Position CursorInSegment(const std::u32string& runes, const Segment& seg, size_t at) {
  Position p{1, 0};
  size_t lineStart = seg.begin;
  for (size_t i = seg.begin; i < at; ++i) {
    if (runes[i] == U'\n') {
      ++p.Line;
      lineStart = i + 1;
    }
  }
  p.Character = static_cast<int>(at - lineStart);
  return p;
}

}  // namespace

size_t GetOffset(const std::string& text, const Position& position) {
  size_t lineStart = 0;
  auto breakAt = [&](size_t from) {
    size_t i = from;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    return i;
  };
  for (int line = 1; line < position.Line; ++line) {
    size_t end = breakAt(lineStart);
    if (end >= text.size()) return text.size();
    size_t next = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    if (next >= text.size()) return text.size();
    lineStart = next;
  }
  const size_t lineEnd = breakAt(lineStart);
  size_t at = lineStart;
  for (int n = 1; n < position.Character && at < lineEnd; ++n) at += kv::DecodeUtf8At(text, at);
  return std::min(at, lineEnd);
}

void getNames(ParserArtifacts& artifacts, const Position& cursor) {
  antlr4::BufferedTokenStream* stream = artifacts.TokenStream();
  if (stream == nullptr) return;
  const size_t count = stream->size();
  size_t stop = count;
  for (size_t i = 0; i < count; ++i) {
    antlr4::Token* t = stream->get(i);
    Position end{static_cast<int>(t->getLine()), static_cast<int>(t->getCharPositionInLine())};
    if (t->getType() == antlr4::Token::EOF || end.Compare(&cursor) > 0) {
      stop = i;
      break;
    }
  }
  if (stop == count) return;
  // The cursor is inside a comment.
  if (stream->get(stop)->getChannel() != antlr4::Token::DEFAULT_CHANNEL) return;

  KorvelinParser& parser = artifacts.Parser();
  std::vector<std::string> parts;
  bool nameMayCome = true;
  bool dotMayCome = true;
  bool skipped = false;
  for (size_t i = stop; i-- > 0 && parts.size() < 3;) {
    antlr4::Token* t = stream->get(i);
    if (t->getChannel() != antlr4::Token::DEFAULT_CHANNEL || t->getText() == kCompletionMarker) {
      skipped = true;
      continue;
    }
    if (dotMayCome && parser.IsDot(t)) {
      if (nameMayCome) parts.push_back("");  // nothing written after this dot yet
      nameMayCome = true;
      dotMayCome = false;
      continue;
    }
    if (dotMayCome && !nameMayCome) break;
    if (parser.IsName(t) || parser.IsUnreservedKeyword(t)) {
      // A blank between the name and the cursor: the cursor starts a new word.
      if (parts.empty() && skipped) return;
      parts.push_back(t->getText());
      nameMayCome = false;
      dotMayCome = true;
      continue;
    }
    break;
  }
  auto& names = artifacts.Completions().GetNames();
  names.assign(parts.rbegin(), parts.rend());
}

void getAliases(ParserArtifacts& artifacts, const VendorVersion& key, const std::string& statement,
                const kv::Context* cancel, PredictionStages stages, ParseRemains* remains) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto parser = CreateParser(key.vendor, key.version, key.dialect, NewCharStream(statement));
  if (!parser.ok()) {
    kv::log::Errorf("{}", parser.error().Text());
    return;
  }
  KorvelinParser& p = **parser;
  p.SetCancellation(cancel);
  // The LL stage keeps the run time's default strategy and listener: this
  // parse's syntax errors go to standard error.
  kv::Result<antlr4::tree::ParseTree*> tree = kv::Error("no alias parse");
  try {
    ParseInStages(
        p,
        [&]() -> antlr4::tree::ParseTree* {
          tree = p.RunAliasesRule();
          return tree.ok() ? *tree : nullptr;
        },
        std::make_shared<antlr4::DefaultErrorStrategy>(), &StandardErrorListener(), stages);
  } catch (const kv::antlr::ParseAborted&) {
    return;
  }
  if (!tree.ok()) return;
  auto walker = CreateTreeWalker(key.vendor, key.version, key.dialect, statement);
  if (!walker.ok()) {
    kv::log::Errorf("Error getting Splitter walker: {}", walker.error().Text());
    return;
  }
  antlr4::tree::ParseTreeWalker::DEFAULT.walk(walker->get(), *tree);
  artifacts.Completions().GetAliases() = (*walker)->GetAliases();
  if (remains != nullptr) remains->Keep(std::move(*parser));
}

void getKeywords(ParserArtifacts& artifacts) {
  // A grammar's keywords do not change: they are read from its vocabulary
  // once, and every list shares them.
  static std::mutex mutex;
  static std::map<const antlr4::dfa::Vocabulary*, std::shared_ptr<const std::set<std::string>>> byVocabulary;
  const antlr4::dfa::Vocabulary& vocabulary = artifacts.Parser().Runtime().getVocabulary();
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, fresh] = byVocabulary.try_emplace(&vocabulary);
  if (fresh) {
    std::set<std::string> words;
    for (size_t t = 0; t <= vocabulary.getMaxTokenType(); ++t) {
      const std::string& name = vocabulary.getSymbolicName(t);
      if (name.rfind("KW_", 0) == 0) words.insert(name.substr(3));
    }
    it->second = std::make_shared<const std::set<std::string>>(std::move(words));
  }
  artifacts.Completions().SetKeywords(it->second);
}

kv::Result<CompletionList> GetCompletions(const std::string& vendor, const std::string& version,
                                          const std::string& dialect, const std::string& text,
                                          const Position& cursor) {
  return GetCompletions(kv::Context::Background(), vendor, version, dialect, text, cursor);
}

kv::Result<CompletionList> GetCompletions(const kv::Context& ctx, const std::string& vendor,
                                          const std::string& version, const std::string& dialect,
                                          const std::string& text, const Position& cursor,
                                          PredictionStages stages, ParseRemains* remains,
                                          const CompletionWants& wants) {
  auto marker = GetCompletionToken(vendor, version, dialect);
  if (!marker.ok()) return marker.error();
  if (text.empty()) return CompletionList{};
  if (text.size() > kMaxParseInputBytes) return ErrInputTooLarge();
  const VendorVersion key{vendor, version, dialect};

  const std::u32string all = kv::DecodeUtf8Lenient(text);
  const std::u32string marker32 = kv::DecodeUtf8Lenient(*marker);
  const size_t cursorIndex = CursorIndex(all, cursor);
  const Segment cut = StatementAtCursor(all, text, cursor, cursorIndex);
  const std::string statement = kv::EncodeUtf8(all.substr(cut.begin, cut.end - cut.begin));
  const Segment seg = wants.wholeText ? Segment{0, all.size()} : cut;
  const std::u32string runes = all.substr(seg.begin, seg.end - seg.begin);
  const size_t at = cursorIndex - seg.begin;
  const Position local = CursorInSegment(all, seg, cursorIndex);
  const std::string marked = Insert(runes, at, marker32);

  ParseOptions options;
  options.includeCompletions = true;
  options.cancel = &ctx;
  // The marker is a token the grammar takes nowhere but in a foreign
  // function's parameter text, so an SLL stage on the marked text bails
  // (after parsing up to the cursor) everywhere else; where it would
  // succeed, LL gives the same tree. Either way the LL parse decides; its
  // full-context choices are remembered unless the caller asked for the
  // reference parse.
  options.stages = stages == PredictionStages::kFullContextOnly ? PredictionStages::kFullContextOnly
                                                                 : PredictionStages::kFullContextRemembered;
  options.buildTree = false;
  std::unique_ptr<ParserArtifacts> first;
  {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto parsed = getParseArtifacts(key, marked, options);
    if (!parsed.ok()) return parsed.error();
    first = std::move(*parsed);

    std::optional<ScopeInfoStructInternal> scope;
    if (wants.objectScopes && first->ObjectScope() != nullptr) {
      scope = *first->ObjectScope();
    } else if (wants.objectScopes && first->Completions().IncludesName()) {
      // A placeholder name glued to the marker lets the grammar's scope
      // action see a name where the user has not typed one yet. Only the
      // object scope is read of that parse, which is complete once the
      // marker is behind it.
      std::u32string glued = U" " + kv::DecodeUtf8Lenient(FakeName()) + marker32;
      ParseOptions placeholder = options;
      placeholder.untilLastMarker = true;
      auto second = getParseArtifacts(key, Insert(runes, at, glued), placeholder);
      if (!second.ok()) return second.error();
      if ((*second)->ObjectScope() != nullptr) scope = *(*second)->ObjectScope();
      if (remains != nullptr) remains->Keep(std::move(*second));
    }

    CompletionList& list = first->Completions();
    if (scope) {
      for (unsigned k = 0; k <= 16; ++k) {
        if (!scope->GetScopes().Test(k)) continue;
        CompletionItem item("", kItemObjectScope);
        item.SetData(ScopeInfoStruct(static_cast<int>(k), scope->GetQualifyingNames()));
        list.AddItem(std::move(item));
      }
    }

    // Sorted through their indexes (an item is large to move, and the errors
    // of a long statement give many): by kind, then label in byte order.
    auto& items = list.GetItems();
    std::vector<uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&items](uint32_t a, uint32_t b) {
      if (items[a].GetKind() != items[b].GetKind()) return items[a].GetKind() < items[b].GetKind();
      return items[a].GetLabel() < items[b].GetLabel();
    });
    // Of equal neighbours the last one stays; object-scope items all stay.
    std::vector<CompletionItem> kept;
    kept.reserve(items.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const CompletionItem& item = items[order[i]];
      const bool repeated = i + 1 < order.size() && item.GetKind() != kItemObjectScope &&
                            item.GetKind() == items[order[i + 1]].GetKind() &&
                            item.GetLabel() == items[order[i + 1]].GetLabel();
      if (!repeated) kept.push_back(std::move(items[order[i]]));
    }
    items = std::move(kept);
    getNames(*first, local);
    getKeywords(*first);
  }
  if (!wants.aliases || wants.aliases(first->Completions())) getAliases(*first, key, statement, &ctx, stages, remains);
  if (ctx.Done()) return ctx.Err();
  CompletionList list = std::move(first->Completions());
  if (remains != nullptr) remains->Keep(std::move(first));
  return list;
}

}  // namespace kv::korvelinparser
