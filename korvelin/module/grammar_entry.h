// The one symbol the SQL grammar's module exports, and its name.
#pragma once

namespace kv::korvelinparser {
struct ParserFactory;
}

namespace kv::korvelin {
// What kv::korvelin::RegisterFromModule looks the entry up by.
inline constexpr const char kGrammarEntry[] = "kv_korvelinryx1720_grammar";
}  // namespace kv::korvelin

extern "C" {
// Fills `factory` with the grammar's parser and tree walker.
void kv_korvelinryx1720_grammar(kv::korvelinparser::ParserFactory* factory);
}
