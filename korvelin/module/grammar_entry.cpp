/*
 * Hands the SQL grammar's parser and walker constructors to the caller's factory through a C
 * symbol that dlsym can look up.
 */
#include "korvelin/module/grammar_entry.h"

#include "korvelin/korvelinryx1720/ryx_parser.h"
#include "korvelinparser/parser.h"

extern "C" __attribute__((visibility("default"))) void kv_korvelinryx1720_grammar(
    kv::korvelinparser::ParserFactory* factory) {
  factory->MakeParser = kv::korvelinryx1720::NewKorvelinRyx1720ParserFactory;
  factory->MakeTreeWalker = kv::korvelinryx1720::NewRYXListener;
}
