// The splitter grammar's walker and factory. Register() puts the factory in
// the parser registry under ("splitter", "0", "0"); the program calls it once
// at start-up, before the first request (a second call is ignored).
#pragma once

#include <memory>
#include <string>

#include "korvelinparser/parser.h"
#include "korvelinparser/statement_split.h"

namespace kv::splitterparser {

// Collects one statement per `stmt` node. Splitter tokens carry the column of
// their first character, so a statement's end is its stop token's column + 1.
std::unique_ptr<korvelinparser::KorvelinTreeWalker> NewSPListener(const std::string& text);

// The splitter's MakeParser; it never fails.
kv::Result<std::unique_ptr<korvelinparser::KorvelinParser>> NewSplitterParserFactory(
    std::unique_ptr<antlr4::CharStream> input);

void Register();

}  // namespace kv::splitterparser
