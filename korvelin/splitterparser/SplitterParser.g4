// The splitter grammar: it knows only semicolons, quoted texts and comments,
// so it accepts every text and cuts it at the semicolons that stand outside
// quotes and comments.
grammar SplitterParser;

options { superClass = BaseKorvelinParser; }

@parser::header {
#include "korvelinparser/parser.h"
using kv::korvelinparser::BaseKorvelinParser;
}

@parser::members {
  // The splitter has no keywords, names or punctuation of its own.
  bool IsReservedWord(antlr4::Token*) const override { return false; }
  bool IsUnreservedKeyword(antlr4::Token*) const override { return false; }
  bool IsKeyword(antlr4::Token*) const override { return false; }
  bool IsName(antlr4::Token*) const override { return false; }
  bool IsComma(antlr4::Token*) const override { return false; }
  bool IsLeftParenthesis(antlr4::Token*) const override { return false; }
  bool IsRightParenthesis(antlr4::Token*) const override { return false; }
  antlr4::tree::ParseTree* RunMainParseRule() override {
    return sqls();
  }
}

sqls : stmt* EOF ;
stmt : (STRING_LITERAL | QUOTED_THING | EVERYTHING_ELSE)* SEMICOLON ;

SEMICOLON : ';' ;
SINGLE_LINE_COMMENT : '--' ~[\n\r]* -> channel(HIDDEN) ;
MULTILINE_COMMENT : '/*' .*? ('*/' | EOF) -> channel(HIDDEN) ;
STRING_LITERAL : '\'' (~['] | '\'\'')* '\'' ;
QUOTED_THING : '"' (~["] | '""')* '"' ;
SPACES : [\t\n\f\r ] -> channel(HIDDEN) ;
EVERYTHING_ELSE : . ;
