// Parameters of a magic command: the text after the command word.
//
// A cell magic ("%%") ends its parameters at the first line feed outside a
// quoted value and the rest is its body; a line magic lets line feeds stand
// around names and inside values. Values are bare text or double-quoted, two
// double quotes standing for one. Token order matters: at equal length the
// rule listed first wins, which is what keeps UNQUOTED_COMPONENT and
// EVERYTHING_ELSE from shadowing the tokens above them.
grammar MagicParams;

cellParameters : cellParam (COMMA cellParam)* cellBody? EOF ;
cellParam      : cellParamName? cellParamValue ;
cellParamName  : WS* PARAM_NAME WS* EQUALS ;
cellParamValue : WS* ( QUOTED_VALUE | ( (PARAM_NAME | UNQUOTED_COMPONENT) WS* )+ | ) WS* ;
cellBody       : NL .* ;

lineParameters : lineParam (COMMA lineParam)* EOF ;
lineParam      : lineParamName? lineParamValue ;
lineParamName  : (WS | NL)* PARAM_NAME (WS | NL)* EQUALS ;
lineParamValue : (WS | NL)* ( QUOTED_VALUE | ( (PARAM_NAME | UNQUOTED_COMPONENT | NL) (WS | NL)* )+ | ) (WS | NL)* ;

EQUALS             : '=' ;
COMMA              : ',' ;
PARAM_NAME         : [a-zA-Z] [a-zA-Z0-9]* ;
QUOTED_VALUE       : '"' ( ~'"' | '""' )* '"' ;
WS                 : [ \t] ;
UNQUOTED_COMPONENT : ( ~[\n",=] )+? ;
NL                 : '\n' ;
EVERYTHING_ELSE    : ~'"' ;
