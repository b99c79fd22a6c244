// What may be written at a cursor: the grammar's completion marker goes in
// at the cursor, the marked text is parsed with completions on, and the
// answer gathers the tokens expected at the marker, the object kinds that may
// stand there (with the dotted names written before them), the name parts
// just before the cursor, the table aliases of the statement at the cursor
// and the grammar's reserved words.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "korvelinparser/diagnostics.h"
#include "korvelinparser/records.h"
#include "util/error.h"

namespace kv::korvelinparser {

// What a caller reads of the list. The object-scope items may take a second
// parse (with a placeholder name at the cursor), the aliases take a parse of
// their own: a caller that reads neither spares those parses.
struct CompletionWants {
  // Off: the list holds no object-scope items.
  bool objectScopes = true;
  // Asked once the list's names and expected tokens are known; false: the
  // list holds no aliases. Null: always.
  std::function<bool(const CompletionList&)> aliases;
  // On: the marked parses take the whole text instead of the statement at
  // the cursor (the aliases still come from that statement). The direct
  // computation the cut is checked against; a cell of many statements pays
  // for all of them.
  bool wholeText = false;
};

// `cursor`: Line counts from 1, Character is the number of characters before
// the cursor on that line. Fails when the key has no factory (also for an
// empty text, which otherwise gives an empty list), for text longer than
// kMaxParseInputBytes (ErrInputTooLarge), for a statement nested too deeply
// (ErrNestedTooDeep), and with kv::Context::Canceled() once `ctx` is done.
// Takes the parse lock itself; the caller must not hold it. The parses go
// to `remains` when given.
kv::Result<CompletionList> GetCompletions(const kv::Context& ctx, const std::string& vendor,
                                          const std::string& version, const std::string& dialect,
                                          const std::string& text, const Position& cursor,
                                          PredictionStages stages = PredictionStages::kTwoStage,
                                          ParseRemains* remains = nullptr, const CompletionWants& wants = {});
kv::Result<CompletionList> GetCompletions(const std::string& vendor, const std::string& version,
                                          const std::string& dialect, const std::string& text,
                                          const Position& cursor);

// The byte offset of the character at `position` (line from 1, character
// from 1; values of 1 or less mean the first). Lines end at "\r\n", "\r" or
// "\n". A missing line gives the text's length; a short line its end.
size_t GetOffset(const std::string& text, const Position& position);

// The parts of the dotted name written just before the cursor, farthest
// first, at most three; none when the cursor is in a comment or a blank
// separates the cursor from the name.
void getNames(ParserArtifacts& artifacts, const Position& cursor);
// The table aliases of one (unmarked) statement, by the grammar's alias rule.
// Takes the parse lock itself. A parse that `cancel` stops (or that is
// nested too deeply) leaves the list without aliases.
void getAliases(ParserArtifacts& artifacts, const VendorVersion& key, const std::string& statement,
                const kv::Context* cancel = nullptr, PredictionStages stages = PredictionStages::kTwoStage,
                ParseRemains* remains = nullptr);
// Every reserved word of the grammar ("KW_" names) without its prefix.
void getKeywords(ParserArtifacts& artifacts);

}  // namespace kv::korvelinparser
