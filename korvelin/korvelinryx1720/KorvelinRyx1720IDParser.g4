// The SQL dialect's parser. Rules stand in rule-index order, so that every
// rule keeps its index in the rule-name table: insert no rule, and add new
// ones only at the end. Actions call the members of KorvelinRyx1720ParserBase:
// setObjectScope records the object kinds allowed at the completion marker,
// beginScope/endScope/simpleScope record token information. No predicate or
// action that steers the parse reads a token's text, only its type: the
// inspection of an edit that keeps every token's type gives the diagnostics
// of the last parse again (InspectionMemory in korvelinparser/diagnostics.h).
parser grammar KorvelinRyx1720IDParser;

options {
  tokenVocab = KorvelinRyx1720IDLexer;
  superClass = KorvelinRyx1720ParserBase;
}

@parser::header {
#include "korvelin/korvelinryx1720/parser_base.h"
}

@parser::members {
  antlr4::tree::ParseTree* RunMainParseRule() override { return startParser(); }
  kv::Result<antlr4::tree::ParseTree*> RunAliasesRule() override {
    antlr4::tree::ParseTree* tree = findAliases();
    return tree;
  }
}


// rule 0
startParser : ( {beginScope(tokenscope::Statement);}  single_DBC_SQL_statement  {endScope(tokenscope::Statement);} )+ EOF ;
// rule 1
single_DBC_SQL_statement : rEXPLAIN_option locking_option? single_statement semicolonAfterSemicolonSeparatedList | SEMICOLON ;
// rule 2
rDBC_SQL_request : rDBC_request ;
// rule 3
rDBC_request : rEXPLAIN_option request | checkwd_modifier request ;
// rule 4
checkwd_modifier : checkwd_clause checkwd_option ;
// rule 5
checkwd_clause : KW_CHECK UK_WORKLOAD ;
// rule 6
checkwd_option : KW_END | KW_FOR ;
// rule 7
request : using_modifier rDBC_SQL_statement_list semicolonAfterSemicolonSeparatedList ;
// rule 8
rEXPLAIN_keyword : rEXPLAIN_modifier KW_EXPLAIN ;
// rule 9
rEXPLAIN_modifier : (rEXPLSTATIC | rEXPLDYNAMIC)? ;
// rule 10
rEXPLAIN_option : (rEXPLAIN_keyword xml_option)? ;
// rule 11
rDBC_SQL_statement_list : rDBC_SQL_stmt | rDBC_SQL_statement_list SEMICOLON rDBC_SQL_statement ;
// rule 12
rDBC_SQL_statement : locking_option statement | statement ;
// rule 13
rDBC_SQL_stmt : rDBC_SQL_statement ;
// rule 14
optional_qcf_sample_size : (KW_USING KW_SAMPLE number optional_PERCENT)? ;
// rule 15
qcd_option : data_option optional_qcf_sample_size optional_table_list KW_INTO  {setObjectScope({objectkind::database, objectkind::user});}  name optional_qcd_name optional_LIMIT_clause frequency_option optional_check_stats xml_option ;
// rule 16
optional_qcd_name : (KW_AS name)? ;
// rule 17
optional_LIMIT_clause : (KW_LIMIT KW_SQL optional_SQL_Size | KW_LIMIT)? ;
// rule 18
optional_SQL_Size : (EQUAL integer)? ;
// rule 19
frequency_option : (KW_FOR integer)? ;
// rule 20
data_option : (KW_WITH KW_NO? statistics rAND_demographics?)? ;
// rule 21
rAND_demographics : KW_AND UK_DEMOGRAPHICS ;
// rule 22
optional_table_list : (KW_FOR table_name_list)? ;
// rule 23
optional_check_stats : (KW_CHECK KW_STATISTICS)? ;
// rule 24
xml_option : xml_optionx? ;
// rule 25
xml_optionx : KW_IN UK_XML xml_option2 xml_option3 ;
// rule 26
xml_option2 : KW_COMPRESS? ;
// rule 27
xml_option3 : UK_NODDLTEXT? ;
// rule 28
statement : single_statement? ;
// rule 29
single_statement : query_expression | dml_statement | transaction_control_statement | rANSI_ddl_setrole_statement | non_ANSI_ddl_statement | procedure_function_statement | udt_SQL99_nonsp_ddl_statements | udt_nonSQL99_nonsp_ddl_statements | load_export_statement | explicit_load_statement | replication_statement | rKVBS_statement | call_statement | journal_archive_stmt2 ;
// rule 30
replication_statement :  {beginScope(tokenscope::ReplicationStatement);}  (create_replication_ruleset_statement | replace_replication_ruleset_statement | drop_replication_ruleset_statement | create_replication_statement | alter_replication_statement | drop_replication_statement | internal_replication_statement)  {endScope(tokenscope::ReplicationStatement);}  ;
// rule 31
create_replication_ruleset_statement : KW_CREATE KW_REPLICATION ruleset_word ruleset_name optional_default  {beginScope(tokenscope::ForClause);}  KW_FOR group_name  {endScope(tokenscope::ForClause);}  optional_AS_capture_rule_list ;
// rule 32
replace_replication_ruleset_statement : KW_REPLACE KW_REPLICATION ruleset_word ruleset_name optional_default  {beginScope(tokenscope::ForClause);}  KW_FOR group_name  {endScope(tokenscope::ForClause);}  optional_AS_capture_rule_list ;
// rule 33
drop_replication_ruleset_statement : KW_DROP KW_REPLICATION ruleset_word ruleset_name  {beginScope(tokenscope::ForClause);}  KW_FOR group_name  {endScope(tokenscope::ForClause);}  ;
// rule 34
optional_default : (COMMA KW_DEFAULT)? ;
// rule 35
optional_AS_capture_rule_list : ( {beginScope(tokenscope::AsClause);}  KW_AS capture_rule_list  {endScope(tokenscope::AsClause);} )? ;
// rule 36
capture_rule_list : one_capture_rule | capture_rule_list  {simpleScope(tokenscope::CommaInList);}  COMMA one_capture_rule ;
// rule 37
one_capture_rule : object_kind like_clause optional_not_like_clause ;
// rule 38
object_kind : ruleset_table_obj_opts KW_TABLE | KW_VIEW | KW_MACRO | KW_TRIGGER | KW_INDEX ;
// rule 39
ruleset_table_obj_opts : temp_or_nil | KW_REFERENCING ;
// rule 40
like_clause : KW_LIKE quote_string optional_escape ;
// rule 41
optional_not_like_clause : (KW_AND KW_NOT like_clause)? ;
// rule 42
optional_escape : (KW_ESCAPE quote_string)? ;
// rule 43
ruleset_word : UK_RULESET ;
// rule 44
ruleset_name : name ;
// rule 45
group_name : name ;
// rule 46
server_statements : create_server_statement | drop_server_statement | alter_server_statement ;
// rule 47
server_or_auth : ( server_word table_name | server_authurization )? ;
// rule 48
server_word : UK_SERVER ;
// rule 49
threadsafe_word : UK_THREADSAFE ;
// rule 50
remote_table_name : table_name AT_SIGN name table_function_return_options ;
// rule 51
single_export_input : query_or_tablename optional_AS name column_name_list_option ;
// rule 52
export_dt_list : single_export_input | export_dt_list  {simpleScope(tokenscope::CommaInList);}  COMMA single_export_input ;
// rule 53
export_word : UK_EXPORT ;
// rule 54
export_option : ( export_word left_paren export_dt_list CLOSEPAREN )? ;
// rule 55
remote_table : remote_table_name ( KW_AS? name )? | KW_FOREIGN KW_TABLE OPENPAREN  {beginScope(tokenscope::ForeignSQL);}  ( PASS_THROUGH_TOKEN | foreign_sql_tokens )  {endScope(tokenscope::ForeignSQL);}  CLOSEPAREN AT_SIGN name table_function_return_options export_option optional_AS udf_or_name column_name_list_option ;
// rule 56
foreign_sql_tokens :  {skipForeignSqlText();}  (  {false}?  . )? ;
// rule 57
remote_table_name_dml : remote_table_name | udf_or_table_name ;
// rule 58
foreign_object : server_object | foreign_db | KW_TABLE remote_table_name | KW_FUNCTION remote_table_name ;
// rule 59
rServer_Schema_word : UK_SCHEMA | UK_SERVER ;
// rule 60
schema_option : ( DOT name )? AT_SIGN name ;
// rule 61
server_object : rServer_Schema_word name ( opt_srvname | DOT name ) ;
// rule 62
opt_srvname : ( AT_SIGN name | DOT name AT_SIGN name )? ;
// rule 63
foreign_db : KW_DATABASE name AT_SIGN name ;
// rule 64
secuirty_authtype : UK_DEFINER | UK_INVOKER | UK_TRUSTED ;
// rule 65
trusted_type : security_word secuirty_authtype secuirty_authtype? table_name_only ;
// rule 66
server_authurization : KW_EXTERNAL trusted_type | KW_EXTERNAL security_word table_name ;
// rule 67
server_authurization_or_nil : ( KW_EXTERNAL trusted_type )? ;
// rule 68
create_server_statement : KW_CREATE KW_FOREIGN server_word table_name server_authurization_or_nil map_opt server_clause ;
// rule 69
drop_server_statement : KW_DROP KW_FOREIGN server_word table_name ;
// rule 70
alter_server_statement : KW_ALTER KW_FOREIGN server_word table_name server_authurization_or_nil map_opt alter_server_list_or_nil ;
// rule 71
alter_server_list_or_nil : alter_server_list? ;
// rule 72
alter_server_list : alter_server_defn | alter_server_list  {simpleScope(tokenscope::CommaInList);}  COMMA alter_server_defn ;
// rule 73
alter_server_defn : add_attr_defn | drop_attr_defn ;
// rule 74
add_attr_defn : KW_ADD alt_srv_opt ;
// rule 75
drop_attr_defn : KW_DROP drop_srv_opt ;
// rule 76
alt_srv_opt : srv_opt | import_export_word custom_clause | custom_spec_list ;
// rule 77
import_or_exportword : UK_EXPORT | UK_IMPORT ;
// rule 78
drop_srv_opt : drop_custom_list | import_or_exportword KW_USING drop_custom_list ;
// rule 79
drop_custom_list : drop_custom | drop_custom_list drop_custom ;
// rule 80
drop_custom : name | custom_spec ;
// rule 81
server_clause : custom_clause srv_opt_list ;
// rule 82
srv_opt_list : ( KW_DO srv_opt ( COMMA KW_DO srv_opt )* )? ;
// rule 83
srv_opt : import_export_word srv_opts ;
// rule 84
import_export_word : UK_EXPORT | UK_IMPORT ;
// rule 85
srv_opts : KW_WITH table_name custom_clause ;
// rule 86
query_expression : with_statement | query_expression_body ;
// rule 87
query_expression_body : query_factor | query_expression_body set_op all_option (query_factor | left_paren query_expression_body CLOSEPAREN KW_ORDER KW_BY order_spec_list) ;
// rule 88
set_op : KW_EXCEPT | KW_MINUS | KW_UNION ;
// rule 89
query_factor : query_factor KW_INTERSECT all_option (query_term | left_paren query_expression_body CLOSEPAREN KW_ORDER KW_BY order_spec_list) | query_term ;
// rule 90
query_term : query | left_paren query_expression_body CLOSEPAREN ;
// rule 91
all_option : KW_ALL? ;
// rule 92
for_cursor_option : for_word (KW_CURSOR | expression | KW_UPDATE) ;
// rule 93
for_word : KW_FOR ;
// rule 94
query_exp2 : KW_WITH with_definition_list query_exp2_body | query_exp2_body ;
// rule 95
query_exp2_body : query_exp2_body set_op all_option (query_factor2 | left_paren query_exp2_body CLOSEPAREN) | query_factor2 ;
// rule 96
query_factor2 : query_factor2 KW_INTERSECT all_option (query | left_paren query_exp2_body CLOSEPAREN) | query ;
// rule 97
query :  {beginScope(tokenscope::Query);}  selectX select_clause_list | uaf_exec_function  {endScope(tokenscope::Query);}  ;
// rule 98
select_tok : KW_SELECT | stmt_temporal_qualifier KW_SELECT ;
// rule 99
selectX : select_tok deleted_row_opt select_jacs_opt consume_or_distinct_option top_n_rows_spec (select_expr_list | ASTERISK structured_type_all_option) ;
// rule 100
insert_jacs_opt : UK_JSON ;
// rule 101
select_jacs_opt : (KW_AS UK_JSON)? ;
// rule 102
insert_jacs_data : quote_string | QUESTIONMARK | DOT name ;
// rule 103
deleted_row_opt : (KW_WITH deleted_word KW_ROWS)? ;
// rule 104
consume_or_distinct_option : KW_AND KW_CONSUME | distinct_option | KW_NORMALIZE opt_normalize_condition ;
// rule 105
with_definition_list : with_definition ( {simpleScope(tokenscope::CommaInList);}  COMMA with_definition)* ;
// rule 106
with_definition : recursive_option name column_name_list_option KW_AS OPENPAREN query_expression CLOSEPAREN ;
// rule 107
recursive_option : KW_RECURSIVE? ;
// rule 108
distinct_option : KW_DISTINCT | KW_ALL | unique_option ;
// rule 109
structured_type_all_option : (DOT KW_ALL)? ;
// rule 110
unique_option : KW_UNIQUE? ;
// rule 111
top_n_rows_spec : (KW_TOP top_val percent_option with_ties_option)? ;
// rule 112
top_val : integer | decimal | COLON name ;
// rule 113
percent_option : KW_PERCENT? ;
// rule 114
with_ties_option : (KW_WITH UK_TIES)? ;
// rule 115
select_clause_list : query_clause* ;
// rule 116
opt_ts_and_grouping_list : (KW_AND grouping_element_list)? ;
// rule 117
fill_func : UK_FILL left_paren ;
// rule 118
fill_opt : (fill_func (KW_NEXT | (UK_NULLS | UK_PREV | UK_PREVIOUS) | signed_number | single_quote_string) CLOSEPAREN)? ;
// rule 119
using_tc_opt : (KW_USING UK_TIMECODE left_paren expression_list CLOSEPAREN)? ;
// rule 120
query_clause : from_clause | where_clause |  {beginScope(tokenscope::GroupByClause);}  KW_GROUP KW_BY (grouping_element_list | KW_TIME left_paren ts_duration_or_abbr opt_ts_and_grouping_list CLOSEPAREN using_tc_opt fill_opt)  {endScope(tokenscope::GroupByClause);}  |  {beginScope(tokenscope::HavingClause);}  having_keyword boolean  {endScope(tokenscope::HavingClause);}  |  {beginScope(tokenscope::OrderByClause);}  KW_ORDER KW_BY order_spec_list  {endScope(tokenscope::OrderByClause);}  | with_clause | expand_clause | for_cursor_option |  {beginScope(tokenscope::WithClause);}  KW_WITH KW_CHECK KW_OPTION  {endScope(tokenscope::WithClause);}  | qualify_keyword boolean | KW_SAMPLE options_in_samp |  {beginScope(tokenscope::IntoClause);}  KW_INTO into_list  {endScope(tokenscope::IntoClause);}  ;
// rule 121
ts_duration_or_abbr : name left_paren integer CLOSEPAREN | ts_abbr | ASTERISK ;
// rule 122
options_in_samp : sampling_options sampling_spec ;
// rule 123
sampling_spec : strat_spec | samp_spec_list ;
// rule 124
strat_spec : strat_when_clause strat_else_clause KW_END ;
// rule 125
strat_when_clause : KW_WHEN exp_or_boolean strat_then | strat_when_clause KW_WHEN exp_or_boolean strat_then ;
// rule 126
strat_then : KW_THEN samp_spec_list ;
// rule 127
strat_else_clause : (KW_ELSE samp_spec_list)? ;
// rule 128
sampling_options : replacement_option allocation_option ;
// rule 129
replacement_option : (KW_WITH replacement_word)? ;
// rule 130
allocation_option : (randomized_word allocation_word)? ;
// rule 131
replacement_word : UK_REPLACEMENT ;
// rule 132
randomized_word : UK_RANDOMIZED ;
// rule 133
allocation_word : UK_ALLOCATION ;
// rule 134
into_list : into_spec | into_list  {simpleScope(tokenscope::CommaInList);}  COMMA into_spec ;
// rule 135
into_spec : COLON name (DOT name)? | name (DOT name)? ;
// rule 136
having_keyword : KW_HAVING ;
// rule 137
qualify_keyword : KW_QUALIFY ;
// rule 138
samp_spec_list : number | samp_spec_list  {simpleScope(tokenscope::CommaInList);}  COMMA number ;
// rule 139
grouping_element_list : grouping_element | grouping_element_list  {simpleScope(tokenscope::CommaInList);}  COMMA grouping_element ;
// rule 140
grouping_element : ordinary_grouping_set | rollup_list | cube_list | grouping_sets_specification | empty_grouping_set ;
// rule 141
ordinary_grouping_set : expression | left_paren expression_list CLOSEPAREN | temporal_fnc ;
// rule 142
rollup_list : KW_ROLLUP OPENPAREN ordinary_grouping_set_list CLOSEPAREN ;
// rule 143
cube_list : KW_CUBE OPENPAREN ordinary_grouping_set_list CLOSEPAREN ;
// rule 144
ordinary_grouping_set_list : ordinary_grouping_set | ordinary_grouping_set_list  {simpleScope(tokenscope::CommaInList);}  COMMA ordinary_grouping_set ;
// rule 145
grouping_sets_specification : KW_GROUPING KW_SETS OPENPAREN grouping_set_list CLOSEPAREN ;
// rule 146
grouping_set_list : grouping_set | grouping_set_list  {simpleScope(tokenscope::CommaInList);}  COMMA grouping_set ;
// rule 147
grouping_set : ordinary_grouping_set | rollup_list | cube_list | grouping_sets_specification | empty_grouping_set ;
// rule 148
empty_grouping_set : OPENPAREN CLOSEPAREN ;
// rule 149
expression_list : expression | expression_list COMMA expression ;
// rule 150
optional_null_ordering : (UK_NULLS (KW_FIRST | UK_LAST))? ;
// rule 151
order_spec_list_desc : expression direction_desc optional_null_ordering | order_spec_list_desc  {simpleScope(tokenscope::CommaInList);}  COMMA expression direction_desc optional_null_ordering ;
// rule 152
direction_desc : (KW_ASC | KW_DESC)? ;
// rule 153
order_spec_list : order_spec direction optional_null_ordering | order_spec_list  {simpleScope(tokenscope::CommaInList);}  COMMA order_spec direction optional_null_ordering ;
// rule 154
order_spec : expression | KW_VALIDTIME | temporal_fnc ;
// rule 155
direction : (KW_ASC | KW_DESC)? ;
// rule 156
from_clause :  {beginScope(tokenscope::FromClause);}  KW_FROM from_list  {endScope(tokenscope::FromClause);}  ;
// rule 157
from_ceh_clause : KW_FROM ceh_errortablefor_option from_ceh_list ;
// rule 158
where_clause_option : (where_clause)? ;
// rule 159
where_clause :  {beginScope(tokenscope::WhereClause);}  (where_keyword boolean | KW_WHERE KW_CURRENT (KW_OF name)?)  {endScope(tokenscope::WhereClause);}  ;
// rule 160
hash_spec_list : expression | hash_spec_list  {simpleScope(tokenscope::CommaInList);}  COMMA expression ;
// rule 161
where_keyword : KW_WHERE ;
// rule 162
from_list : joined_table | from_list  {simpleScope(tokenscope::CommaInList);}  COMMA joined_table ;
// rule 163
from_ceh_list : table_name ;
// rule 164
single_table : derived_table |  {setObjectScope({objectkind::table, objectkind::view});}  table_name temporal_qualifier_name_option | left_paren joined_table CLOSEPAREN | remote_table | left_paren custom_spec_list2 CLOSEPAREN optional_udf_or_name column_name_list_option ;
// rule 165
custom_spec_list2 : custom_spec2 | custom_spec_list2 custom_spec2 ;
// rule 166
custom_spec2 : name EQUAL signed_constant | name EQUAL constant_list | KW_AUTHORIZATION EQUAL json_or_object | KW_AUTHORIZATION EQUAL left_paren query CLOSEPAREN ;
// rule 167
joined_table : single_table | joined_table  {beginScope(tokenscope::JoinClause);}  join_type KW_JOIN joined_table_2  {beginScope(tokenscope::OnClause);}  on_keyword boolean  {endScope(tokenscope::OnClause);}   {endScope(tokenscope::JoinClause);}  | joined_table  {beginScope(tokenscope::JoinClause);}  KW_CROSS KW_JOIN single_table  {endScope(tokenscope::JoinClause);}  | joined_table  {beginScope(tokenscope::JoinClause);}  KW_NATURAL KW_JOIN single_table  {endScope(tokenscope::JoinClause);}  ;
// rule 168
on_keyword : KW_ON ;
// rule 169
joined_table_2 : joined_table ;
// rule 170
join_type : (KW_INNER | outer_join_type outer)? ;
// rule 171
outer_join_type : KW_LEFT | KW_RIGHT | KW_FULL ;
// rule 172
outer : KW_OUTER? ;
// rule 173
column_name_list_option : (left_paren column_name_list CLOSEPAREN)? ;
// rule 174
column_name_list :  {setObjectScope({objectkind::column});}  name ( {simpleScope(tokenscope::CommaInList);}  COMMA  {setObjectScope({objectkind::column});}  name)* ;
// rule 175
with_statement : KW_WITH with_definition_list query_expression_body ;
// rule 176
pivot_aggr_fn : set_fn left_paren distinct_option expression CLOSEPAREN | set_fn_extensions distinct_option expression CLOSEPAREN | KW_COUNT left_paren (distinct_option expression | ASTERISK) CLOSEPAREN | UK_MEDIAN rARGLPAREN distinct_option order_spec_list CLOSEPAREN ;
// rule 177
pivot_aggr_fn_list : pivot_aggr_fn optional_udf_or_name (COMMA pivot_aggr_fn optional_udf_or_name)* ;
// rule 178
pivot_for_clause : KW_FOR pivot_column_name_list ;
// rule 179
pivot_in_clause : KW_IN left_paren (value_alias_list | value_expression_list | value_subquery) CLOSEPAREN ;
// rule 180
unpivot_in_clause : KW_IN left_paren column_alias_list CLOSEPAREN ;
// rule 181
optional_pivot_aggr_clause : (KW_WITH pivot_aggr_col_list)? ;
// rule 182
pivot_aggr_col_list : pivot_aggr_col optional_udf_or_name (COMMA pivot_aggr_col optional_udf_or_name)* ;
// rule 183
pivot_aggr_col : set_aggr_fn argument_list ;
// rule 184
set_aggr_fn : KW_AVG | KW_SUM | KW_MINIMUM | KW_MAXIMUM ;
// rule 185
argument_list : left_paren (ASTERISK | aggr_col_name_list) CLOSEPAREN ;
// rule 186
aggr_col_name_list : name (COMMA name)* ;
// rule 187
optional_alias : (optional_AS signed_constant | optional_AS left_paren signed_constant CLOSEPAREN)? ;
// rule 188
value_alias_list : expression optional_udf_or_name (rOR_or_comma expression optional_udf_or_name)* ;
// rule 189
value_expression_list : left_paren expression_list CLOSEPAREN optional_udf_or_name (rOR_or_comma left_paren expression_list CLOSEPAREN optional_udf_or_name)* ;
// rule 190
value_subquery : query ;
// rule 191
pivot_column_name_list : field_name | left_paren field_name_list CLOSEPAREN ;
// rule 192
optional_include_nulls : (UK_INCLUDE UK_NULLS | UK_EXCLUDE UK_NULLS)? ;
// rule 193
column_alias_list : column_or_columnlist optional_alias (COMMA column_or_columnlist optional_alias)* ;
// rule 194
column_or_columnlist : name | left_paren column_name_list CLOSEPAREN ;
// rule 195
derived_table : left_paren query_expression_body CLOSEPAREN  {beginScope(tokenscope::AsName);}  optional_AS udf_or_name  {endScope(tokenscope::AsName);}  column_name_list_option (temporal_as_of_clause | pivot_from_list_tail | unpivot_from_list_tail) | left_paren with_statement CLOSEPAREN  {beginScope(tokenscope::AsName);}  optional_AS udf_or_name  {endScope(tokenscope::AsName);}  column_name_list_option temporal_as_of_clause pivot_from_list_tail? | KW_TABLE table_function_derived_table optional_AS udf_or_name column_name_list_option pivot_from_list_tail? | xmltablefn_call optional_AS udf_or_name column_name_list_option | script_sqlmr_invocation optional_udf_or_name column_name_list_option | foreign_fnc_invocation optional_AS udf_or_name column_name_list_option | table_name pivot_from_list_tail | table_name unpivot_from_list_tail | table_operator CLOSEPAREN optional_AS udf_or_name column_name_list_option | left_paren uaf_exec_function CLOSEPAREN optional_name ;
// rule 196
table_operator : user_function_name left_paren opt_multiple_tblop_input opt_output_table table_function_return_options optional_nodata map_opt optional_server custom_clause ;
// rule 197
pivot_from_list_tail : UK_PIVOT left_paren pivot_aggr_fn_list pivot_for_clause pivot_in_clause optional_pivot_aggr_clause CLOSEPAREN optional_AS udf_or_name column_name_list_option ;
// rule 198
unpivot_from_list_tail : UK_UNPIVOT optional_include_nulls left_paren pivot_column_name_list pivot_for_clause unpivot_in_clause CLOSEPAREN optional_AS udf_or_name column_name_list_option ;
// rule 199
script_sqlmr_invocation : script_invocation | sqlmr_invocation | sqlmr_invocation_customized ;
// rule 200
foreign_fnc_invocation : foreign_function table_function_return_options ;
// rule 201
foreign_function : remote_fnc left_paren opt_foreign_input_tables opt_output_table rFUNCTIONPARAMETER CLOSEPAREN ;
// rule 202
rFUNCTIONPARAMETER :  {beginScope(tokenscope::ForeignSQL);}  ( ( ~( OPENPAREN | CLOSEPAREN | KW_ON | KW_OUT ) | functionParameterGroup ) ( ~( OPENPAREN | CLOSEPAREN ) | functionParameterGroup )* )?  {flattenParameterText();}   {endScope(tokenscope::ForeignSQL);}  ;
// rule 203
remote_fnc : table_name AT_SIGN foreign_func_name ;
// rule 204
foreign_func_name : rFOREIGNFUNCTION ;
// rule 205
rFOREIGNFUNCTION : nameRule ;
// rule 206
opt_foreign_input_tables : foreign_input_tables? ;
// rule 207
foreign_input_tables : foreign_input_table | foreign_input_tables foreign_input_table ;
// rule 208
foreign_input_table : foreign_on_clause partition_or_hash_by_or_dim_clause optional_order_by_clause ;
// rule 209
on_keyword3 : KW_ON ;
// rule 210
foreign_on_clause : on_keyword3 table_view_foreigntable_or_query_expression (KW_AS (name | KW_INPUT))? ;
// rule 211
table_view_foreigntable_or_query_expression : query_or_tablename_remotetable | map_function ;
// rule 212
map_function : foreign_function ;
// rule 213
script_invocation : script_func_name left_paren (sqlmr_on_clause partition_or_hash_by_or_dim_clause optional_order_by_clause)? sqlmr_clauses_list map_opt CLOSEPAREN ;
// rule 214
script_func_name : UK_KV_SYSFNLIB DOT UK_SCRIPT | UK_SCRIPT ;
// rule 215
optional_udf_or_name : (optional_AS udf_or_name)? ;
// rule 216
sqlmr_invocation : sqlmr_func_name left_paren opt_sqlmr_input_tables optional_sqlmr_clauses_list CLOSEPAREN ;
// rule 217
sqlmr_invocation_customized : sqlmr_func_name_customized left_paren opt_sqlmr_input_tables KW_USING optional_sqlmr_clauses_list CLOSEPAREN ;
// rule 218
sqlmr_func_name : name DOT sqlmr_func_name_keyword | sqlmr_func_name_keyword ;
// rule 219
sqlmr_func_name_customized : UK_KV_SYSFNLIB DOT sqlmr_func_name_keyword_customized | sqlmr_func_name_keyword_customized ;
// rule 220
sqlmr_func_name_keyword : UK_PATH_GENERATOR | UK_PATH_START | UK_PATH_SUMMARIZER ;
// rule 221
sqlmr_func_name_keyword_customized : UK_NPATH | UK_SESSIONIZE | UK_ATTRIBUTION ;
// rule 222
opt_sqlmr_input_tables : (sqlmr_input_tables)? ;
// rule 223
sqlmr_input_tables : sqlmr_input_table | sqlmr_input_tables sqlmr_input_table ;
// rule 224
sqlmr_input_table : sqlmr_on_clause partition_or_hash_by_or_dim_clause optional_order_by_clause ;
// rule 225
sqlmr_on_clause : on_keyword3 query_or_tablename_remotetable (KW_AS (name | KW_INPUT))? ;
// rule 226
optional_sqlmr_clauses_list : (sqlmr_clauses_list)? ;
// rule 227
sqlmr_clauses_list : sqlmr_clause | sqlmr_clauses_list sqlmr_clause ;
// rule 228
sqlmr_clause : sqlmr_clause_generic | sqlmr_clause_npath ;
// rule 229
sqlmr_clause_generic : sqlmr_clause_name left_paren sqlmr_target_list_or_query CLOSEPAREN ;
// rule 230
sqlmr_clause_name : UK_SEQ | UK_DELIMITER | UK_CNT | UK_PARENT | UK_PARTITIONNAMES | UK_NODE | KW_HASH | UK_PREFIX | UK_EVENT_COLUMN_NAME | UK_TIMESTAMP_COLUMN_NAME | UK_WINDOW | KW_MODE | UK_PATTERN | UK_SCRIPT_COMMAND | UK_CHARSET | KW_RETURNS | UK_TIMECOLUMN | UK_TIMEOUT | UK_CLICKLAG | UK_EMITNULL | UK_QUOTECHAR | UK_AUTH ;
// rule 231
sqlmr_target_list_or_query : sqlmr_target_list | query ;
// rule 232
sqlmr_target_list : sqlmr_target_elmt | sqlmr_target_list COMMA sqlmr_target_elmt ;
// rule 233
sqlmr_target_elmt : quote_string | number | name ;
// rule 234
sqlmr_clause_npath : UK_SYMBOLS left_paren symbol_predicate_list CLOSEPAREN | KW_RESULT left_paren npath_expr_list CLOSEPAREN | UK_FILTER left_paren filter_expr_list CLOSEPAREN ;
// rule 235
filter_expr_list : filter_expr (COMMA filter_expr)* ;
// rule 236
filter_expr : npath_expr comparison npath_expr ;
// rule 237
symbol_predicate_list : symbol_predicate_elmt | symbol_predicate_list  {simpleScope(tokenscope::CommaInList);}  COMMA symbol_predicate_elmt ;
// rule 238
symbol_predicate_elmt : boolean KW_AS name | signed_number KW_AS name | UK_TRUE KW_AS name | KW_NOT UK_TRUE KW_AS name | UK_FALSE KW_AS name | KW_NOT UK_FALSE KW_AS name ;
// rule 239
npath_expr_list : npath_expr | npath_expr_list  {simpleScope(tokenscope::CommaInList);}  COMMA npath_expr ;
// rule 240
npath_expr : npath_func_expr (KW_AS name)? ;
// rule 241
sqlmr_column_name : name (DOT name (DOT name)?)? ;
// rule 242
npath_func_expr : npath_result_func_name left_paren expression npath_ofany_clause npath_opt_default_expr CLOSEPAREN | UK_MIN_CHOOSE left_paren sqlmr_column_name COMMA sqlmr_column_name npath_ofany_clause CLOSEPAREN | UK_MAX_CHOOSE left_paren sqlmr_column_name COMMA sqlmr_column_name npath_ofany_clause CLOSEPAREN | KW_COUNT left_paren (ASTERISK | expression | KW_DISTINCT expression) npath_ofany_clause CLOSEPAREN | UK_ACCUMULATE left_paren (integer CLOSEPAREN left_paren | integer COMMA (UK_TRUE | UK_FALSE) CLOSEPAREN left_paren)? optional_npath_accumulate_qualifier npath_ofany_clause isDelimiter CLOSEPAREN | UK_NTH left_paren expression COMMA (MINUS_SIGN)? integer npath_ofany_clause CLOSEPAREN ;
// rule 243
isDelimiter : (UK_DELIMITER quote_string)? ;
// rule 244
npath_ofany_clause : KW_OF (KW_ANY left_paren npath_symbol_list CLOSEPAREN | name) ;
// rule 245
npath_opt_default_expr_spec : signed_constant | datetime_literal1 ;
// rule 246
npath_opt_default_expr : (KW_DEFAULT npath_opt_default_expr_spec)? ;
// rule 247
npath_symbol_list : name | npath_symbol_list  {simpleScope(tokenscope::CommaInList);}  COMMA name ;
// rule 248
optional_npath_accumulate_qualifier : KW_DISTINCT expression | UK_CDISTINCT expression | expression ;
// rule 249
npath_result_func_name : kw_AVERAGE_alias | KW_MAXIMUM | KW_MINIMUM | KW_SUM | KW_FIRST | UK_FIRST_NOTNULL | UK_LAST | UK_LAST_NOTNULL | UK_DUPCOUNT | UK_DUPCOUNTCUM ;
// rule 250
partition_or_hash_by_or_dim_clause : (partition_parameter KW_BY (hash_spec_list | KW_ANY) | KW_HASH KW_BY hash_spec_list | UK_DIMENSION)? ;
// rule 251
optional_order_by_clause : (optional_local KW_ORDER KW_BY order_spec_list)? ;
// rule 252
optional_local : (KW_LOCAL)? ;
// rule 253
optional_server : (AT_SIGN table_name)? ;
// rule 254
optional_nodata : (KW_WITH KW_NO data_keyword2)? ;
// rule 255
opt_permanent_or_volatile : (KW_PERMANENT | KW_VOLATILE)? ;
// rule 256
opt_output_table : (multiple_output_table)? ;
// rule 257
multiple_output_table : single_output_table (single_output_table)* ;
// rule 258
single_output_table : KW_OUT opt_permanent_or_volatile KW_TABLE name left_paren table_name CLOSEPAREN ;
// rule 259
opt_multiple_tblop_input : (multiple_tblop_input)? ;
// rule 260
multiple_tblop_input : single_tblop_input | multiple_tblop_input single_tblop_input ;
// rule 261
single_tblop_input : on_keyword3 query_or_tblname_rmtbl_or_fncname optional_onclause_alias partition_or_hash_by_or_dim_clause optional_order_by_clause ;
// rule 262
query_or_tblname_rmtbl_or_fncname : query_or_tablename_remotetable | table_operator CLOSEPAREN ;
// rule 263
optional_onclause_alias : (KW_AS name)? ;
// rule 264
custom_clause : (KW_USING custom_spec_list)? ;
// rule 265
nos_custom_spec_list : nos_custom_spec | nos_custom_spec_list nos_custom_spec ;
// rule 266
nos_custom_spec : name left_paren quote_string2 CLOSEPAREN ;
// rule 267
nos_alt_custom_spec_list : nos_alt_custom_spec | nos_alt_custom_spec_list nos_alt_custom_spec ;
// rule 268
nos_alt_custom_spec : name left_paren quote_string2 CLOSEPAREN | name ;
// rule 269
custom_spec_list : custom_spec | custom_spec_list custom_spec ;
// rule 270
custom_spec : (name left_paren (signed_constant | constant_list | datetime_literal1 | datetime_literal_list | period_constant | period_constant_list | query | ASTERISK) | KW_AUTHORIZATION left_paren (json_or_object | query)) CLOSEPAREN ;
// rule 271
json_or_object : single_quote_string | table_name ;
// rule 272
table_function_return_options : (KW_RETURNS OPENPAREN table_function_return_list CLOSEPAREN | KW_RETURNS table_name | KW_RETURNS ASTERISK)? ;
// rule 273
user_function_call : user_function_name left_paren udf_call_argument_list CLOSEPAREN extra_methods ;
// rule 274
xmlquery_function_call : xmlquery_function_name rSUDFLPAREN xmlexpression opt_xmlquery_args_lists CLOSEPAREN opt_udm_spec ;
// rule 275
xmlquery_function_name : UK_KV_SYSFNLIB DOT UK_XMLQUERY | UK_XMLQUERY ;
// rule 276
xmlexpression : quote_string ;
// rule 277
opt_xmlquery_args_lists : (xmlquery_args_list)? ;
// rule 278
xmlquery_args_list : opt_xmlfn_args | xmlquery_args_list opt_xmlfn_args ;
// rule 279
opt_xmlfn_args : UK_PASSING opt_default_mech xml_query_tbl_arg_list | UK_RETURNING xml_returning_clause | xml_query_empty_handling_options ;
// rule 280
opt_default_mech : (KW_BY KW_VALUE)? ;
// rule 281
xml_returning_clause : UK_CONTENT | UK_SEQUENCE ;
// rule 282
xml_query_tbl_arg : expression (KW_AS name)? ;
// rule 283
xml_query_tbl_arg_list : xml_query_tbl_arg | xml_query_tbl_arg_list  {simpleScope(tokenscope::CommaInList);}  COMMA xml_query_tbl_arg ;
// rule 284
xml_query_empty_handling_options : KW_NULL KW_ON empty_word | empty_word KW_ON empty_word ;
// rule 285
empty_word : UK_EMPTY ;
// rule 286
xmlsrlz_function_call : xmlsrlz_function_name rSUDFLPAREN xmlsrlz_docorcnt expression xmlsrlz_opt_as_type xmlsrlz_opts_list CLOSEPAREN ;
// rule 287
xmlsrlz_function_name : UK_KV_SYSFNLIB DOT UK_XMLSERIALIZE | UK_XMLSERIALIZE ;
// rule 288
xmlsrlz_docorcnt : UK_DOCUMENT | UK_CONTENT ;
// rule 289
xmlsrlz_opt_as_type : (xmlsrlz_as_type)? ;
// rule 290
xmlsrlz_as_type : KW_AS fdata_type (character_set_designation)? ;
// rule 291
xmlsrlz_opts_list : (xmlsrlz_encoding | xmlsrlz_bom | xmlsrlz_version | xmlsrlz_xmldecl | xmlsrlz_indent)* ;
// rule 292
xmlsrlz_encoding : UK_ENCODING name ;
// rule 293
xmlsrlz_bom : KW_WITH (KW_NO)? UK_BOM ;
// rule 294
xmlsrlz_version : UK_VERSION single_quote_string ;
// rule 295
xmlsrlz_xmldecl : UK_INCLUDING UK_XMLDECLARATION | UK_EXCLUDING UK_XMLDECLARATION ;
// rule 296
xmlsrlz_indent : KW_NO UK_INDENT | UK_INDENT (UK_SIZE EQUAL integer)? ;
// rule 297
xml_docorcnt : UK_DOCUMENT | UK_CONTENT ;
// rule 298
xml_whitespace_option : KW_PRESERVE UK_WHITESPACE | UK_STRIP UK_WHITESPACE ;
// rule 299
xmlparse_function_call : xmlparse_function_name rSUDFLPAREN xml_docorcnt expression xml_whitespace_option CLOSEPAREN opt_udm_spec ;
// rule 300
xmlparse_function_name : UK_KV_SYSFNLIB DOT UK_XMLPARSE | UK_XMLPARSE ;
// rule 301
xml_value_expr_list : expression | xml_value_expr_list  {simpleScope(tokenscope::CommaInList);}  COMMA expression ;
// rule 302
xmltext_function_call : xmltext_function_name rSUDFLPAREN expression opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 303
xmltext_function_name : UK_KV_SYSFNLIB DOT UK_XMLTEXT | UK_XMLTEXT ;
// rule 304
xmlconcat_function_call : xmlconcat_function_name rSUDFLPAREN xml_value_expr_list opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 305
xmlconcat_function_name : UK_KV_SYSFNLIB DOT UK_XMLCONCAT | UK_XMLCONCAT ;
// rule 306
xmldocument_function_call : xmldocument_function_name rSUDFLPAREN expression opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 307
xmldocument_function_name : UK_KV_SYSFNLIB DOT UK_XMLDOCUMENT | UK_XMLDOCUMENT ;
// rule 308
opt_char_expr : (COMMA expression)? ;
// rule 309
xmlpi_function_call : xmlpi_function_name rSUDFLPAREN UK_NAME name opt_char_expr opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 310
xmlpi_function_name : UK_KV_SYSFNLIB DOT UK_XMLPI | UK_XMLPI ;
// rule 311
xmlcomment_function_call : xmlcomment_function_name rSUDFLPAREN expression opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 312
xmlcomment_function_name : UK_KV_SYSFNLIB DOT UK_XMLCOMMENT | UK_XMLCOMMENT ;
// rule 313
opt_xml_returning_clause : (UK_RETURNING xml_returning_clause)? ;
// rule 314
hash_by_clause : (KW_HASH KW_BY hash_spec_list)? ;
// rule 315
order_by_clause : (KW_LOCAL KW_ORDER KW_BY order_spec_list)? ;
// rule 316
with_ordinality_clause : (KW_WITH UK_ORDINALITY)? ;
// rule 317
table_function_derived_table : OPENPAREN  {setObjectScope({objectkind::function});}  user_function_call with_ordinality_clause table_function_return_options hash_by_clause order_by_clause CLOSEPAREN ;
// rule 318
xmltablefn_call : xmltable_fn_name rSUDFLPAREN opt_xml_namespace_decl xmlexpression opt_xmltbl_list CLOSEPAREN ;
// rule 319
xmltable_fn_name : UK_KV_SYSFNLIB DOT UK_XMLTABLE | UK_XMLTABLE ;
// rule 320
opt_xmltbl_list : (UK_PASSING opt_default_mech xml_query_tbl_arg_list (UK_COLUMNS xml_tbl_return_list)? | UK_COLUMNS xml_tbl_return_list)? ;
// rule 321
opt_xml_namespace_decl : (UK_XMLNAMESPACES left_paren xml_namesp_decl_lists CLOSEPAREN COMMA)? ;
// rule 322
xml_namesp_decl_lists : xml_namesp_decl_item | xml_namesp_decl_item  {simpleScope(tokenscope::CommaInList);}  COMMA xml_namesp_decl_lists ;
// rule 323
xml_namesp_decl_item : xml_namesp_reg_decl_item | xml_namesp_def_decl_item ;
// rule 324
xml_namesp_def_decl_item : KW_DEFAULT quote_string | KW_NO KW_DEFAULT ;
// rule 325
xml_namesp_reg_decl_item : quote_string KW_AS name ;
// rule 326
xml_tbl_return_list : xmltbl_return_col_def | xml_tbl_return_list  {simpleScope(tokenscope::CommaInList);}  COMMA xmltbl_return_col_def ;
// rule 327
xmltbl_return_col_def : function_column_definition xml_opt_tbl_col_def_list? | name KW_FOR UK_ORDINALITY ;
// rule 328
xml_opt_tbl_col_def_list : xml_opt_tbl_col_def | xml_opt_tbl_col_def_list xml_opt_tbl_col_def ;
// rule 329
xml_opt_tbl_col_def : KW_DEFAULT signed_constant | KW_DEFAULT datetime_literal1 | path_word quote_string ;
// rule 330
path_word : UK_PATH ;
// rule 331
xmlelement_function_call : xmlelement_function_name rSUDFLPAREN UK_NAME name (COMMA (xmlelement_namespaces (COMMA (xmlelement_attributes (COMMA xmlelement_content_list opt_xml_content_option)? | xmlelement_content_list opt_xml_content_option))? | xmlelement_attributes (COMMA xmlelement_content_list opt_xml_content_option)? | xmlelement_content_list opt_xml_content_option))? opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 332
xmlelement_namespaces : UK_XMLNAMESPACES left_paren xml_namesp_decl_lists CLOSEPAREN ;
// rule 333
xmlelement_attributes : UK_XMLATTRIBUTES rARGLPAREN xml_query_tbl_arg_list CLOSEPAREN ;
// rule 334
xmlelement_content_list : expression | xmlelement_content_list  {simpleScope(tokenscope::CommaInList);}  COMMA expression ;
// rule 335
opt_xml_content_option : (KW_OPTION xml_content_option)? ;
// rule 336
xml_content_option : KW_NULL KW_ON KW_NULL | empty_word KW_ON KW_NULL | UK_ABSENT KW_ON KW_NULL | UK_NIL KW_ON KW_NULL | UK_NIL KW_ON KW_NO UK_CONTENT ;
// rule 337
xmlelement_function_name : UK_KV_SYSFNLIB DOT UK_XMLELEMENT | UK_XMLELEMENT ;
// rule 338
xmlforest_function_call : xmlforest_function_name rSUDFLPAREN opt_xml_namespace_decl xml_query_tbl_arg_list opt_xml_content_option opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 339
xmlforest_function_name : UK_KV_SYSFNLIB DOT UK_XMLFOREST | UK_XMLFOREST ;
// rule 340
xmlvalidate_function_call : xmlvalidate_function_name rSUDFLPAREN xml_doc_or_content_or_sequence expression UK_ACCORDING KW_TO UK_XMLSCHEMA KW_VALUE expression opt_xml_valid_element_clause CLOSEPAREN opt_udm_spec ;
// rule 341
xml_doc_or_content_or_sequence : UK_DOCUMENT | UK_CONTENT | UK_SEQUENCE ;
// rule 342
opt_xml_valid_element_clause : (UK_ELEMENT name | xml_valid_element_namespace (UK_ELEMENT name)?)? ;
// rule 343
xml_valid_element_namespace : KW_NO UK_NAMESPACE | UK_NAMESPACE quote_string ;
// rule 344
xmlvalidate_function_name : UK_KV_SYSFNLIB DOT UK_XMLVALIDATE | UK_XMLVALIDATE ;
// rule 345
xmlagg_function_call : xmlagg_function_name rSUDFLPAREN expression opt_xml_order_by opt_xml_returning_clause CLOSEPAREN opt_udm_spec ;
// rule 346
opt_xml_order_by : (KW_ORDER KW_BY sort_spec_list)? ;
// rule 347
sort_spec_list : order_spec direction opt_null_ordering | sort_spec_list  {simpleScope(tokenscope::CommaInList);}  COMMA order_spec direction opt_null_ordering ;
// rule 348
opt_null_ordering : (UK_NULLS KW_FIRST | UK_NULLS UK_LAST)? ;
// rule 349
xmlagg_function_name : UK_KV_SYSFNLIB DOT UK_XMLAGG | UK_XMLAGG ;
// rule 350
json_function_call : json_function_spec extra_methods ;
// rule 351
json_function_spec : json_function_name rSUDFLPAREN xml_query_tbl_arg_list CLOSEPAREN | left_paren json_function_name rSUDFLPAREN xml_query_tbl_arg_list CLOSEPAREN KW_RETURNS udf_returns_clause CLOSEPAREN ;
// rule 352
json_function_name : UK_KV_SYSFNLIB DOT UK_JSON_AGG | UK_JSON_AGG | UK_KV_SYSFNLIB DOT UK_JSON_COMPOSE | UK_JSON_COMPOSE ;
// rule 353
kv_time_bucket_number_call : kv_time_bucket_number_fn_name rSUDFLPAREN expression COMMA expression COMMA ts_duration_or_abbr CLOSEPAREN ;
// rule 354
kv_time_bucket_number_fn_name : UK_KV_SYSFNLIB DOT UK_KV_TIME_BUCKET_NUMBER | UK_KV_TIME_BUCKET_NUMBER ;
// rule 355
kv_gettimebucket_call : kv_gettimebucket_fn_name rSUDFLPAREN ts_timecode_colname CLOSEPAREN ;
// rule 356
kv_gettimebucket_fn_name : UK_KV_SYSFNLIB DOT UK_KV_GETTIMEBUCKET | UK_KV_GETTIMEBUCKET ;
// rule 357
ts_timecode_colname : (name (DOT name)? | QUESTIONMARK)? ;
// rule 358
udf_or_name : name | udfcname ;
// rule 359
table_name : name | name DOT name ;
// rule 360
table_name_only : name | name DOT name ;
// rule 361
object_name : table_name | KW_TEMPORARY table_name | name left_paren query CLOSEPAREN optional_as query_name column_name_list_option | name table_name ;
// rule 362
query_name : name | name DOT name ;
// rule 363
optional_stat_values : KW_VALUES? ;
// rule 364
optional_name : (optional_AS name)? ;
// rule 365
optional_AS : KW_AS? ;
// rule 366
nameppi : rule_NAME ;
// rule 367
name : rule_NAME ;
// rule 368
infix_words : UK_LDIFF | UK_RDIFF | UK_P_NORMALIZE | UK_P_INTERSECT | UK_GLOP | UK_MEETS | UK_PRECEDES | UK_SUCCEEDS | UK_IMMEDIATELY ;
// rule 369
nonreserved_keywords : UK_XML | UK_ARRAY | UK_VARRAY | UK_ORDINALITY | UK_XMLQUERY | UK_XMLSERIALIZE | UK_XMLTABLE | UK_XMLCOMMENT | UK_XMLPI | UK_XMLDOCUMENT | UK_XMLTEXT | UK_XMLCONCAT | UK_XMLPARSE | UK_XMLELEMENT | UK_XMLFOREST | UK_XMLVALIDATE | UK_XMLAGG | UK_WHITESPACE | UK_STRIP | UK_CONTENT | UK_DOCUMENT | UK_SEQUENCE | UK_XMLNAMESPACES | UK_RETURNING | UK_LAST | UK_NULLS | UK_ELEMENT | UK_NAMESPACE | UK_XMLSCHEMA | UK_ACCORDING | UK_NIL | UK_ABSENT | UK_XMLATTRIBUTES | UK_SIZE | UK_EXCLUDING | UK_INCLUDING | UK_XMLDECLARATION | UK_ENCODING | UK_VERSION | UK_INDENT | UK_COLUMNS | UK_PRIOR | UK_TEMPORAL_TIMESTAMP | UK_PERIOD | UK_MEMBER | UK_NAME | UK_BOM | UK_CHARACTERISTICS | UK_ALLOCATE | UK_PRINT | UK_DEBUG | UK_PASSING | UK_JSON_AGG | UK_JSON_COMPOSE | UK_CUME_DIST | UK_DENSE_RANK | UK_FIRST_VALUE | UK_LAST_VALUE | UK_MEDIAN | UK_PERCENTILE_CONT | UK_PERCENTILE_DISC | UK_IGNORE | UK_RESPECT | UK_JSON | UK_TIES | UK_WITHIN | UK_STATSUSAGE | UK_USECOUNT | UK_ALLDBQL | UK_ALLKVWM | UK_KVWMHISTORY | UK_KVWMEXCEPTION | UK_KVWMEVENT | UK_CAPTURE | UK_CONCURRENT | UK_ISOLATED | UK_VERBOSE | UK_DETAILED | UK_WORKLOAD | UK_PARAMINFO | UK_DIMENSION | UK_PATH_GENERATOR | UK_PATH_START | UK_PATH_SUMMARIZER | UK_ATTRIBUTION | UK_NPATH | UK_SYMBOLS | UK_SCRIPT | UK_SEQ | UK_DELIMITER | UK_CNT | UK_PARENT | UK_PARTITIONNAMES | UK_NODE | UK_PREFIX | UK_EVENT_COLUMN_NAME | UK_TIMESTAMP_COLUMN_NAME | UK_WINDOW | UK_PATTERN | UK_SCRIPT_COMMAND | UK_CHARSET | UK_MAX_CHOOSE | UK_MIN_CHOOSE | UK_FIRST_NOTNULL | UK_LAST_NOTNULL | UK_DUPCOUNT | UK_DUPCOUNTCUM | UK_ACCUMULATE | UK_TRUE | UK_FALSE | UK_SEARCHUIFDBPATH | UK_FILE | UK_SESSIONIZE | UK_TIMECOLUMN | UK_TIMEOUT | UK_CLICKLAG | UK_EMITNULL | UK_QUOTECHAR | UK_PORTION | UK_SYSTEM_TIME | UK_VERSIONING | UK_UTILITYINFO | UK_ROOT | KW_TO | UK_QUERY_BAND | UK_BSON | UK_UBJSON | UK_STORAGE | UK_RETAIN | UK_CALLED | UK_SELF | UK_TRYCAST | UK_JSONGETVALUE | UK_XSLT_XML2SQL | rTHRESHOLDPERCENT | rORDERBYVALUES | UK_EXPORT | UK_IMPORT | UK_CSV | UK_BOTTOM | UK_DELTA_T | UK_DESCRIBE | UK_TIMECODE | UK_FILL | UK_PERCENTILE | UK_KV_GETTIMEBUCKET | UK_MAD | UK_KV_TIME_BUCKET_NUMBER | UK_KV_TS_OPTION | UK_CY | UK_CYEAR | UK_CYEARS | UK_CMONTH | UK_CMONTHS | UK_CDAY | UK_CDAYS | UK_W | UK_WEEK | UK_WEEKS | UK_D | UK_DAY | UK_DAYS | UK_H | UK_HR | UK_HRS | UK_HOURS | UK_M | UK_MINS | UK_MINUTES | UK_S | UK_SEC | UK_SECS | UK_SECOND | UK_SECONDS | UK_MS | UK_MSEC | UK_MSECS | UK_MILLISECOND | UK_MILLISECONDS | UK_MICROSECOND | UK_MICROSECONDS | UK_US | UK_USEC | UK_USECS | UK_SEQUENCED | UK_NONSEQUENCED | UK_CAL_DAYS | UK_CAL_MONTHS | UK_CAL_YEARS | UK_PREV | UK_PREVIOUS | UK_KV_SYSFNLIB | UK_KV_INTERNAL_SQLTABLE | UK_KV_INTERNAL_SQLTABLE2 | UK_KV_INTERNAL_UAF | UK_KV_INTERNALSQLMR_STYLE | UK_NTH | UK_CDISTINCT | UK_FILTER | UK_CONCAT | UK_MAPPING | UK_BIT_LENGTH | UK_LOCATE | UK_UCASE | UK_CURTIME | UK_CURDATE | UK_NOW | UK_ALLOW | UK_INCREMENTAL | UK_UDFSEARCHPATH | UK_SERIES_SPEC | UK_MATRIX_SPEC | UK_TABLE_NAME | UK_ROW_AXIS | UK_COLUMN_AXIS | UK_SERIES_ID | UK_MATRIX_ID | UK_INSTANCE_NAMES | UK_ID_SEQUENCE | UK_PAYLOAD | UK_FIELDS | UK_ART_SPEC | UK_LAYER | UK_GENSERIES_SPEC | UK_DT | UK_GEN_PAYLOAD | UK_INPUT_FMT | UK_FUNC_PARAMS | UK_OUTPUT_FMT | UK_INPUT_MODE | UK_ROW_MAJOR | UK_INDEX_STYLE | UK_ART ;
// rule 370
nameRule :  {simpleScope(tokenscope::Name);}  (NAME | unreservedKeyword) ;
// rule 371
rule_NAME :  {simpleScope(tokenscope::Name);}  (NAME | unreservedKeyword) ;
// rule 372
name_or_nonreserved :  {simpleScope(tokenscope::Name);}  (NAME | unreservedKeyword) ;
// rule 373
just_NAME : name_or_nonreserved ;
// rule 374
with_clause :  {beginScope(tokenscope::WithClause);}  (KW_WITH expression_list | KW_WITH expression_list KW_BY order_spec_list)  {endScope(tokenscope::WithClause);}  ;
// rule 375
expand_clause : KW_EXPAND KW_ON expand_name optional_BY_clause ;
// rule 376
expand_name : order_spec expd_expr ;
// rule 377
expd_expr : optional_AS just_NAME ;
// rule 378
optional_BY_clause : (KW_BY interval_anchor)? ;
// rule 379
interval_anchor : interval_const | anchored_interval | OPENPAREN interval_const CLOSEPAREN | OPENPAREN expression CLOSEPAREN ;
// rule 380
interval_const : KW_INTERVAL quote_string interval_literal_qualifier ;
// rule 381
anchored_interval : anchor_word anchor_name optional_time_literal ;
// rule 382
anchor_word : UK_ANCHOR ;
// rule 383
anchor_name : UK_PERIOD? (KW_DAY | UK_MONDAY | UK_TUESDAY | UK_WEDNESDAY | UK_THURSDAY | UK_FRIDAY | UK_SATURDAY | UK_SUNDAY | UK_MONTH_BEGIN | UK_MONTH_END | UK_WEEK_BEGIN | UK_WEEK_END | UK_QUARTER_BEGIN | UK_QUARTER_END | UK_YEAR_BEGIN | UK_YEAR_END | UK_ANCHOR_HOUR | UK_ANCHOR_MINUTE | UK_ANCHOR_SECOND | UK_ANCHOR_MILLISECOND | OPENPAREN expression CLOSEPAREN) ;
// rule 384
optional_time_literal : (KW_AT expression)? ;
// rule 385
select_expr_list : select_expr_or_group | select_expr_list  {simpleScope(tokenscope::CommaInList);}  COMMA select_expr_or_group ;
// rule 386
select_expr_or_group : select_expression column_partition_compress? | temporal_fnc | KW_COLUMN left_paren select_expression CLOSEPAREN column_partition_compress_option | KW_ROW left_paren select_expression CLOSEPAREN column_partition_compress_option | KW_COLUMN left_paren select_2expr_list CLOSEPAREN column_partition_compress_option | KW_ROW left_paren select_2expr_list CLOSEPAREN column_partition_compress_option | left_paren select_2expr_list CLOSEPAREN column_partition_compress_option ;
// rule 387
select_artcolumn : name DOT name DOT ASTERISK | name DOT ASTERISK | name | name DOT name | name DOT name DOT name ;
// rule 388
select_artcolumn_list : select_artcolumn | select_artcolumn_list COMMA select_artcolumn ;
// rule 389
select_2expr_list : select_expression  {simpleScope(tokenscope::CommaInList);}  COMMA select_expression | select_2expr_list  {simpleScope(tokenscope::CommaInList);}  COMMA select_expression ;
// rule 390
select_expression : expression opt_expr? | left_paren expression opt_expr CLOSEPAREN | name DOT name DOT ASTERISK DOT KW_ALL | name DOT ASTERISK DOT KW_ALL | name DOT KW_ALL | name DOT name DOT KW_ALL | name DOT name DOT name DOT KW_ALL | array_element_references_expression DOT KW_ALL | KW_UNTIL_CHANGED | KW_UNTIL_CLOSED ;
// rule 391
temporal_fnc : temporal_fnc_name left_paren expression_list CLOSEPAREN opt_named_attr ;
// rule 392
opt_named_attr : (left_paren castable_data_attribute CLOSEPAREN (left_paren castable_data_attribute CLOSEPAREN)?)? ;
// rule 393
temporal_fnc_name : KW_VALIDTIME | KW_TRANSACTIONTIME ;
// rule 394
opt_expr :  {beginScope(tokenscope::AsName);}  (optional_AS just_NAME | KW_AS infix_words_name)  {endScope(tokenscope::AsName);}  ;
// rule 395
infix_words_name : infix_words ;
// rule 396
expression : simple_expression (conv_list_list | interval_qualifier | KW_AT time_zone_specifier conv_list_list?)? | KW_SAMPLEID conv_list_list? | period_duration_fn ;
// rule 397
period_duration_fn : KW_INTERVAL left_paren expression CLOSEPAREN interval_qualifier ;
// rule 398
zoned_datetime_expression : simple_expression KW_AT time_zone_specifier ;
// rule 399
time_zone_specifier : KW_LOCAL | KW_TIME KW_ZONE simple_expression | simple_expression ;
// rule 400
conv_list : conversion_attribute | conv_list  {simpleScope(tokenscope::CommaInList);}  COMMA conversion_attribute ;
// rule 401
conv_list_list : OPENPAREN conv_list CLOSEPAREN | conv_list_list left_paren conv_list CLOSEPAREN ;
// rule 402
cast_list : cast_list1 | cast_list2 ;
// rule 403
cast_list2 : at_clause | cast_list1 at_clause | cast_list2 at_clause | cast_list2 cast_attribute2 ;
// rule 404
cast_list1 : cast_attribute1 | cast_list1 cast_attribute1 ;
// rule 405
null_if : nullif_keyword left_paren simple_or_zoned_datetime_expression COMMA simple_or_zoned_datetime_expression CLOSEPAREN ;
// rule 406
nullif_keyword : KW_NULLIF ;
// rule 407
coalesce_exp : coalesce_keyword left_paren simple_or_zoned_datetime_expression COMMA exp_list CLOSEPAREN ;
// rule 408
coalesce_keyword : KW_COALESCE ;
// rule 409
exp_list : simple_or_zoned_datetime_expression ( {simpleScope(tokenscope::CommaInList);}  COMMA exp_list)? ;
// rule 410
case_expression : case_keyword optional_case_op when_clause optional_else KW_END ;
// rule 411
case_keyword : KW_CASE ;
// rule 412
when_clause : when_keyword exp_or_boolean KW_THEN def_simple_expression | when_clause when_keyword exp_or_boolean KW_THEN def_simple_expression ;
// rule 413
when_keyword : KW_WHEN ;
// rule 414
optional_case_op : simple_or_zoned_datetime_expression? ;
// rule 415
exp_or_boolean : boolean | def_simple_expression ;
// rule 416
optional_else : (KW_ELSE def_simple_expression)? ;
// rule 417
def_simple_expression : simple_or_zoned_datetime_expression | KW_DEFAULT ;
// rule 418
simple_expression : arith_expression | simple_expression CONCAT arith_expression | simple_expression period_nonansi_fun arith_expression ;
// rule 419
arith_expression : arith_expression1 | arith_expression UK_P_INTERSECT arith_expression1 ;
// rule 420
arith_expression1 : arith_term | arith_expression1  {beginScope(tokenscope::BinaryOperator);}  add_op  {endScope(tokenscope::BinaryOperator);}  arith_term ;
// rule 421
arith_term : arith_factor | arith_term  {beginScope(tokenscope::BinaryOperator);}  mult_op  {endScope(tokenscope::BinaryOperator);}  arith_factor ;
// rule 422
arith_factor : arith_primary | arith_factor POW arith_primary ;
// rule 423
arith_primary : primary | add_op primary ;
// rule 424
simple_or_zoned_datetime_expression : simple_expression | zoned_datetime_expression ;
// rule 425
primary : datetime_literal | table_spec1 opt_udm_spec | period_primary | constant | set_fn_3 rARGLPAREN expression CLOSEPAREN UK_WITHIN KW_GROUP left_paren KW_ORDER KW_BY order_spec_list CLOSEPAREN | UK_MEDIAN rARGLPAREN distinct_option order_spec_list CLOSEPAREN | stat_fn_5 rARGLPAREN expression null_option CLOSEPAREN over_left_paren optional_window_partition_clause optional_window_order_clause optional_row2 CLOSEPAREN | stat_fn_1 CLOSEPAREN over_left_paren optional_window_partition_clause window_order_clause ties_clause CLOSEPAREN | stat_fn_1 order_spec_list_desc CLOSEPAREN | KW_ROWID | KW_KV_ROWLOADID | KW_KV_ROWREVISION | KW_KV_ROWSIZE | case_expression | null_if | coalesce_exp | left_paren user_function_call KW_RETURNS udf_returns_clause CLOSEPAREN extra_methods | json_function_call | left_paren expression CLOSEPAREN extra_methods | interval_literal |  {beginScope(tokenscope::FunctionCall);}  set_fn_extensions distinct_option expression CLOSEPAREN  {endScope(tokenscope::FunctionCall);}  optional_over | set_ts_fn_extensions |  {beginScope(tokenscope::FunctionCall);}  set_fn left_paren distinct_option expression CLOSEPAREN  {endScope(tokenscope::FunctionCall);}  |  {beginScope(tokenscope::FunctionCall);}  set_fn_2 left_paren expression COMMA expression CLOSEPAREN  {endScope(tokenscope::FunctionCall);}  optional_over |  {beginScope(tokenscope::FunctionCall);}  KW_COUNT left_paren distinct_option expression CLOSEPAREN  {endScope(tokenscope::FunctionCall);}  optional_over | KW_COUNT left_paren ASTERISK CLOSEPAREN optional_over | stat_fn_2 left_paren expression COMMA order_spec_list CLOSEPAREN | stat_fn_3 left_paren integer COMMA order_spec_list_desc CLOSEPAREN | stat_fn_3 left_paren decimal COMMA order_spec_list_desc CLOSEPAREN | stat_fn_4 left_paren expression COMMA integer COMMA order_spec_list CLOSEPAREN | rLeadLag_Fcn | numeric_value_function | string_value_function | KW_CAST left_paren simple_or_zoned_datetime_expression KW_AS cast_list CLOSEPAREN extra_methods | KW_ADD_MONTHS left_paren simple_or_zoned_datetime_expression COMMA simple_expression CLOSEPAREN | KW_TBL_CS left_paren simple_expression CLOSEPAREN | KW_STRING_CS left_paren simple_expression CLOSEPAREN | trycast_fn_name rSUDFLPAREN expression KW_AS udf_returns_clause CLOSEPAREN extra_methods | jsongetvalue_fn_name rSUDFLPAREN expression COMMA expression KW_AS udf_returns_clause CLOSEPAREN extra_methods | xslt_xml2sql_fn_name rSUDFLPAREN expression COMMA expression KW_AS udf_returns_clause CLOSEPAREN extra_methods | xmlquery_function_call | xmlsrlz_function_call | xmlcomment_function_call | xmlpi_function_call | xmldocument_function_call | xmlconcat_function_call | xmltext_function_call | xmlparse_function_call | xmlelement_function_call | xmlforest_function_call | xmlvalidate_function_call | xmlagg_function_call | createdataset_fn_call | kv_gettimebucket_call | kv_time_bucket_number_call | KW_GROUPING OPENPAREN expression CLOSEPAREN |  {setObjectScope({objectkind::function});}  user_function_call (over_word partition_window)? |  {setObjectScope({objectkind::column});}  name DOT (KW_ROWID | KW_KV_ROWREVISION | KW_KV_ROWSIZE | name DOT (KW_ROWID | KW_KV_ROWLOADID | KW_KV_ROWREVISION | KW_KV_ROWSIZE) | KW_KV_ROWLOADID) |  {setObjectScope({objectkind::column});}  name (DOT name (DOT name (cdt_reference_chain)?)?)? opt_udm_spec | dot_notation_primary ;
// rule 426
dot_notation_primary : array_element_references_expression cdt_reference_chain | array_element_references_expression opt_udm_spec | name DOT name DOT name cdt_reference_chain | name DOUBLEDOT ASTERISK opt_cdt_references | name DOT name DOUBLEDOT ASTERISK opt_cdt_references | name DOT ASTERISK opt_cdt_references | name DOT name DOT ASTERISK opt_cdt_references | name DOUBLEDOT name opt_cdt_references | name DOT name DOUBLEDOT name opt_cdt_references | name DOUBLEDOT cdt_element_references opt_cdt_reference_chain | name DOT name DOUBLEDOT cdt_element_references opt_cdt_reference_chain ;
// rule 427
over_left_paren : KW_OVER left_paren ;
// rule 428
period_primary : period_literal | period_bound_fn | period_constructor | period_proximity_fn ;
// rule 429
period_nonansi_fun : UK_LDIFF | UK_RDIFF | UK_P_NORMALIZE ;
// rule 430
period_proximity_fn : UK_PRIOR rARGLPAREN expression CLOSEPAREN | KW_NEXT left_paren expression CLOSEPAREN ;
// rule 431
period_constructor : UK_PERIOD rARGLPAREN expression comma_opt CLOSEPAREN ;
// rule 432
comma_opt : (COMMA (expression | KW_UNTIL_CHANGED | KW_UNTIL_CLOSED))? ;
// rule 433
period_bound_fn : KW_BEGIN left_paren expression CLOSEPAREN | KW_END left_paren expression CLOSEPAREN | UK_LAST rARGLPAREN expression CLOSEPAREN ;
// rule 434
period_literal : UK_PERIOD quote_string ;
// rule 435
period_data_type : UK_PERIOD left_paren period_data CLOSEPAREN ;
// rule 436
period_data : KW_DATE | KW_TIME opt_precision opt_zone | KW_TIMESTAMP opt_precision opt_zone ;
// rule 437
xml_data_type : uk_XML_alias transfer_modes | (UK_SYSUDTLIB DOT)? xml_specification ;
// rule 438
xml_specification : uk_XML_alias (rARGLPAREN lob_length CLOSEPAREN (inline_length)? | inline_length) ;
// rule 439
opt_precision : (left_paren integer CLOSEPAREN)? ;
// rule 440
opt_zone : (KW_WITH KW_TIME KW_ZONE)? ;
// rule 441
optional_over : (over_word partition_window)? ;
// rule 442
over_word : KW_OVER ;
// rule 443
optional_window_partition_clause : (window_partition_clause)? ;
// rule 444
optional_window_order_clause : (window_order_clause)? ;
// rule 445
optional_window_reset_clause : (window_reset_clause)? ;
// rule 446
window_partition_clause : partition_word KW_BY expression_list | partition_word KW_BY expression_list nameRule ;
// rule 447
window_reset_clause : reset_word KW_WHEN reset_when_condition ;
// rule 448
reset_word : UK_RESET ;
// rule 449
reset_word1 : UK_RESET ;
// rule 450
reset_when_condition : boolean ;
// rule 451
window_order_clause : KW_ORDER KW_BY order_spec_list optional_window_reset_clause ;
// rule 452
ties_clause : (KW_WITH UK_TIES ties_spec_word)? ;
// rule 453
ties_spec_word : UK_LOW | UK_HIGH | UK_DENSE | kw_AVERAGE_alias ;
// rule 454
optional_row : (KW_ROWS row_option)? ;
// rule 455
optional_row2 : (KW_ROWS row_option)? ;
// rule 456
row_option : window_start | KW_BETWEEN window_bound_start KW_AND window_bound_end ;
// rule 457
window_start : integer preceding_word | unbounded_word preceding_word | KW_CURRENT KW_ROW ;
// rule 458
window_bound_start : integer preceding_or_following_word | unbounded_word preceding_word | KW_CURRENT KW_ROW ;
// rule 459
window_bound_end : integer preceding_or_following_word | KW_CURRENT KW_ROW | unbounded_word following_word ;
// rule 460
following_word : UK_FOLLOWING ;
// rule 461
partition_word : UK_PARTITION ;
// rule 462
partition_parameter : UK_PARTITION ;
// rule 463
preceding_or_following_word : UK_PRECEDING | UK_FOLLOWING ;
// rule 464
preceding_word : UK_PRECEDING ;
// rule 465
unbounded_word : UK_UNBOUNDED ;
// rule 466
partition_window : left_paren optional_window_partition_clause optional_window_order_clause optional_row CLOSEPAREN ;
// rule 467
stat_fn_1 : KW_RANK left_paren | KW_PERCENT_RANK left_paren | KW_ROW_NUMBER left_paren | UK_CUME_DIST rARGLPAREN | UK_DENSE_RANK rARGLPAREN ;
// rule 468
stat_fn_2 : KW_CSUM ;
// rule 469
stat_fn_3 : KW_QUANTILE ;
// rule 470
stat_fn_4 : KW_MAVG | KW_MSUM | KW_MDIFF | KW_MLINREG ;
// rule 471
stat_fn_5 : UK_FIRST_VALUE | UK_LAST_VALUE ;
// rule 472
null_option : (UK_IGNORE UK_NULLS | UK_RESPECT UK_NULLS)? ;
// rule 473
stat_fn_6 : UK_LEAD | UK_LAG ;
// rule 474
leadlag_offset_value : integer | PLUS_SIGN integer ;
// rule 475
lead_lag_optional_args : UK_RESPECT UK_NULLS lead_lag_args_right_paren_or_comma | UK_IGNORE UK_NULLS lead_lag_args_right_paren_or_comma | lead_lag_args_right_paren_or_comma ;
// rule 476
lead_lag_args_right_paren_or_comma : COMMA optional_offset_value_default_value_expression | CLOSEPAREN ;
// rule 477
optional_offset_value_default_value_expression : COMMA default_value_expression_with_right_paren | leadlag_offset_value comma_or_right_paren | CLOSEPAREN ;
// rule 478
comma_or_right_paren : COMMA default_value_expression_with_right_paren | CLOSEPAREN ;
// rule 479
default_value_expression_with_right_paren : expression? CLOSEPAREN ;
// rule 480
null_treatment_clause_with_over_clause : (UK_RESPECT UK_NULLS | UK_IGNORE UK_NULLS)? over_left_paren optional_window_partition_clause optional_window_order_clause CLOSEPAREN ;
// rule 481
rLeadLag_Fcn : stat_fn_6 rARGLPAREN expression lead_lag_optional_args null_treatment_clause_with_over_clause ;
// rule 482
user_function_name : udfcname ;
// rule 483
udf_db_name : name DOT ;
// rule 484
udfcname : rUDFCALLNAME ;
// rule 485
udf_call_argument_list : udf_call_argument_list_body? ;
// rule 486
udf_call_argument_list_body : expression (KW_ORDER KW_BY expression direction COMMA expression)? | udf_call_argument_list_body COMMA (expression | dyn_udt_constructor) | dyn_udt_constructor ;
// rule 487
array_agg_argument : expression KW_ORDER KW_BY expression direction COMMA expression ;
// rule 488
opt_udm_spec : (udm_spec cdt_reference_chain?)? ;
// rule 489
udm_spec : udm_method | udm_spec udm_method ;
// rule 490
udm_method : DOT (name rARGLPAREN udm_arg_list CLOSEPAREN | OPENPAREN name rARGLPAREN udm_arg_list CLOSEPAREN KW_RETURNS udf_returns_clause CLOSEPAREN) cdt_element_references? ;
// rule 491
udm_arg_list : (expression ( {simpleScope(tokenscope::CommaInList);}  COMMA expression)*)? ;
// rule 492
left_paren : OPENPAREN ;
// rule 493
datetime_literal : KW_DATE quote_string | KW_TIME quote_string | KW_TIMESTAMP quote_string ;
// rule 494
interval_literal : KW_INTERVAL optional_minus quote_string interval_literal_qualifier ;
// rule 495
datetime_literal1 : interval_literal | datetime_literal2 ;
// rule 496
datetime_literal2 : datetime_literal | datetime_built_in_value | UK_TEMPORAL_DATE | UK_TEMPORAL_TIMESTAMP ;
// rule 497
optional_minus : MINUS_SIGN? ;
// rule 498
interval_literal_qualifier : KW_SECOND | non_second_datetime_field (KW_TO datetime_field)? ;
// rule 499
set_fn : KW_SKEW | KW_KURTOSIS ;
// rule 500
set_fn_extensions : (kw_AVERAGE_alias | KW_MAXIMUM | KW_MINIMUM | KW_SUM | KW_VAR_POP | KW_STDDEV_SAMP | KW_STDDEV_POP | KW_VAR_SAMP) left_paren ;
// rule 501
set_ts_fn_extensions : ts_fns distinct_option expression CLOSEPAREN | ts_ties_fns integer COMMA expression CLOSEPAREN | delta_t_ts_fn | percentile_ts_fn | first_mode_ts_fn | mad_ts_fn ;
// rule 502
kv_ts_option : (UK_KV_TS_OPTION (UK_TIES)?)? ;
// rule 503
delta_t_ts_fn : UK_DELTA_T rARGLPAREN where_clause CLOSEPAREN rARGLPAREN where_clause CLOSEPAREN ;
// rule 504
percentile_ts_fn : UK_PERCENTILE rARGLPAREN distinct_option expression COMMA number optional_comma (name)? CLOSEPAREN ;
// rule 505
first_mode_ts_fn : (KW_FIRST | KW_MODE) OPENPAREN expression CLOSEPAREN ;
// rule 506
mad_ts_fn : UK_MAD rARGLPAREN (number COMMA)? expression CLOSEPAREN ;
// rule 507
ts_ties_fns : UK_TS_TOP kv_ts_option rARGLPAREN | UK_BOTTOM kv_ts_option rARGLPAREN ;
// rule 508
ts_fns : UK_DESCRIBE kv_ts_option rARGLPAREN ;
// rule 509
set_fn_2 : KW_CORR | KW_COVAR_POP | KW_COVAR_SAMP | KW_REGR_AVGX | KW_REGR_AVGY | KW_REGR_COUNT | KW_REGR_INTERCEPT | KW_REGR_R2 | KW_REGR_SLOPE | KW_REGR_SXX | KW_REGR_SXY | KW_REGR_SYY ;
// rule 510
set_fn_3 : UK_PERCENTILE_CONT | UK_PERCENTILE_DISC ;
// rule 511
numeric_value_function : KW_INDEX left_paren expression COMMA expression CLOSEPAREN | KW_MINDEX left_paren expression COMMA expression CLOSEPAREN | KW_POSITION left_paren simple_expression KW_IN simple_expression CLOSEPAREN | KW_EXTRACT left_paren datetime_field KW_FROM simple_or_zoned_datetime_expression CLOSEPAREN | KW_HASHROW left_paren (expression_list)? CLOSEPAREN | KW_HASHBUCKET left_paren (expression)? CLOSEPAREN | KW_HASHAMP left_paren (expression)? any_map_opt CLOSEPAREN | KW_HASHBAKAMP left_paren (expression)? any_map_opt CLOSEPAREN | KW_OCTET_LENGTH left_paren expression (COMMA name)? CLOSEPAREN | KW_TRANSLATE_CHK left_paren simple_expression KW_USING name CLOSEPAREN | one_argument_numeric_value_function left_paren expression CLOSEPAREN | KW_RADIANS left_paren expression CLOSEPAREN | KW_DEGREES left_paren expression CLOSEPAREN | KW_RANDOM left_paren signed_number COMMA signed_number CLOSEPAREN | KW_ATAN2 left_paren expression COMMA expression CLOSEPAREN | KW_WIDTH_BUCKET left_paren exp_or_null COMMA exp_or_null COMMA exp_or_null COMMA exp_or_null CLOSEPAREN | rCASE_N_keyword left_paren rCASE_N_list rCASE_N_options CLOSEPAREN | KW_RANGE_N left_paren test_expr KW_BETWEEN range_condition_list range_options CLOSEPAREN | KW_ID2BIGINT left_paren expression CLOSEPAREN | KW_MOD left_paren arith_expression COMMA arith_expression CLOSEPAREN | UK_BIT_LENGTH rARGLPAREN expression optional_comma optional_name CLOSEPAREN | UK_LOCATE rARGLPAREN expression COMMA expression optional_exp CLOSEPAREN | KW_HOUR left_paren simple_expression CLOSEPAREN | KW_MINUTE left_paren simple_expression CLOSEPAREN | KW_SECOND left_paren simple_expression CLOSEPAREN | KW_MONTH left_paren expression CLOSEPAREN | KW_YEAR left_paren expression CLOSEPAREN ;
// rule 512
rCASE_N_keyword : KW_CASE_N ;
// rule 513
exp_or_null : (expression)? ;
// rule 514
one_argument_numeric_value_function : KW_CHARACTER | KW_CHARACTER_LENGTH | kw_BYTE_alias | KW_MCHARACTERS | KW_SQRT | KW_ABS | KW_LOG | KW_LN | KW_EXP | KW_NULLIFZERO | KW_ZEROIFNULL | KW_SIN | KW_ASIN | KW_SINH | KW_ASINH | KW_COS | KW_ACOS | KW_COSH | KW_ACOSH | KW_TAN | KW_TANH | KW_ATAN | KW_ATANH ;
// rule 515
concat_list : simple_expression (COMMA simple_expression)? ;
// rule 516
string_value_function : KW_SUBSTRING left_paren (simple_expression KW_FROM simple_expression | expression COMMA expression) optional_len CLOSEPAREN | KW_SUBSTR left_paren expression COMMA expression optional_len CLOSEPAREN | KW_MSUBSTR left_paren expression COMMA expression optional_len CLOSEPAREN | KW_TRIM left_paren trim_option expression CLOSEPAREN | KW_UPPER left_paren simple_expression CLOSEPAREN | KW_LOWER left_paren simple_expression CLOSEPAREN | KW_CHAR2HEXINT left_paren expression CLOSEPAREN | KW_VARGRAPHIC left_paren expression CLOSEPAREN | KW_TRANSLATE left_paren simple_expression KW_USING name with_error_option CLOSEPAREN | one_argument_string_value_function left_paren expression CLOSEPAREN | KW_SOUNDEX left_paren simple_expression CLOSEPAREN | left_or_right left_paren udf_call_argument_list CLOSEPAREN | UK_CONCAT rARGLPAREN concat_list COMMA arith_expression CLOSEPAREN | UK_UCASE rARGLPAREN simple_expression CLOSEPAREN ;
// rule 517
left_or_right : KW_LEFT | KW_RIGHT ;
// rule 518
with_error_option : (KW_WITH KW_ERROR)? ;
// rule 519
one_argument_string_value_function : KW_DEFAULT | KW_FORMAT | KW_NAMED | KW_TITLE | KW_TYPE ;
// rule 520
trim_option : (trim_specification pad_option KW_FROM)? ;
// rule 521
trim_specification : KW_BOTH | KW_LEADING | KW_TRAILING ;
// rule 522
pad_option : (simple_expression)? ;
// rule 523
optional_len : (COMMA expression | KW_FOR simple_expression)? ;
// rule 524
optional_exp : (COMMA expression)? ;
// rule 525
field_spec : field_name | name DOT (name (DOT field_name)? | KW_ROWID) ;
// rule 526
constant : constant2 | datetime_built_in_value ;
// rule 527
constant2 : quote_string | number | COLON name opt_udm_spec | COLON name DOT name opt_udm_spec | COLON name cdt_element_references opt_udm_spec | COLON name DOT name cdt_element_references opt_udm_spec | COLON name cdt_element_references cdt_reference_chain | COLON name DOT name cdt_element_references cdt_reference_chain | COLON name DOT name cdt_reference_chain | COLON name DOUBLEDOT name opt_cdt_references | (NAMED_QUESTIONMARK | QUESTIONMARK) | COLON (NAMED_QUESTIONMARK | QUESTIONMARK) | COLON name COLON name | AT_SIGN name | built_in_value | udt_constructor ;
// rule 528
built_in_value : KW_ACCOUNT | KW_CURRENT_ROLE | KW_CURRENT_USER | KW_DATABASE | KW_NULL | KW_PROFILE | KW_ROLE | KW_SESSION | KW_KV_AUTHID | KW_KV_HOST | KW_TIME | KW_USER | KW_ZONE ;
// rule 529
datetime_built_in_value : rCURRENT_DATE | KW_DATE | KW_CURRENT_TIME optional_precision | KW_CURRENT_TIMESTAMP optional_precision | temporal_timestamp_fnc | UK_CURTIME rARGLPAREN CLOSEPAREN | UK_CURDATE rARGLPAREN CLOSEPAREN | UK_NOW rARGLPAREN CLOSEPAREN ;
// rule 530
rCURRENT_DATE : KW_CURRENT_DATE (rARGLPAREN CLOSEPAREN)? ;
// rule 531
dyn_udt_constructor : KW_NEW KW_VARIANT_TYPE left_paren dyn_arg_list CLOSEPAREN ;
// rule 532
dyn_arg_list : expression (KW_AS name)? | dyn_arg_list  {simpleScope(tokenscope::CommaInList);}  COMMA expression (KW_AS name)? ;
// rule 533
udt_constructor : KW_NEW (udf_or_name | name DOT udf_or_name) left_paren udm_arg_list CLOSEPAREN extra_methods ;
// rule 534
dml_statement : insert_statement | delete_statement | update_statement | merge_into_statement | trig_set_statementlist | uaf_exec_into_table ;
// rule 535
trig_set_statementlist :  {beginScope(tokenscope::TrigSetStatement);}  KW_SET qb_or_trig_set_clause  {endScope(tokenscope::TrigSetStatement);}  ;
// rule 536
showdml_statement : dml_statement | query_expression | exec_statement | locking_option (dml_statement | query_expression | exec_statement) ;
// rule 537
transaction_control_statement :  {beginScope(tokenscope::TransactionControlStatement);}  (KW_COMMIT work_option | rABORT_keyword quote_string_option from_option where_clause_option | KW_BEGIN KW_TRANSACTION | KW_BT | KW_END KW_TRANSACTION | KW_ET)  {endScope(tokenscope::TransactionControlStatement);}  ;
// rule 538
quote_string_option : (quote_string)? ;
// rule 539
from_option : (from_clause)? ;
// rule 540
work_option : (KW_WORK)? ;
// rule 541
rABORT_keyword : KW_ABORT | KW_ROLLBACK (KW_WORK)? | stmt_temporal_qualifier (KW_ABORT | KW_ROLLBACK (KW_WORK)?) ;
// rule 542
insert_statement :  {beginScope(tokenscope::InsertStatement);}  ( insert_tok load_not_load_op optional_into  {setObjectScope({objectkind::table, objectkind::view});}  remote_table_name_dml insert_specification error_logging_option opt_normalize_clause | insert_tok load_not_load_op optional_into remote_table_name_dml insert_jacs_opt insert_jacs_data | KW_INSERT KW_PLAN_DIRECTIVE pd_name optional_in_category begin_request pd_request end_request optional_with_plan optional_plan_dr optional_plan_key optional_comment | KW_INSERT KW_EXPLAIN optional_dumpins_explain | KW_DUMP KW_EXPLAIN optional_dumpins_explain )  {endScope(tokenscope::InsertStatement);}  ;
// rule 543
optional_plan_key : (KW_KEY quote_string2)? ;
// rule 544
optional_plan_dr : (dr_word integer)? ;
// rule 545
dr_word : UK_DR ;
// rule 546
pd_name : name ;
// rule 547
pd_logging : KW_LOGGING ;
// rule 548
optional_in_category : (KW_IN name)? ;
// rule 549
optional_for_comparison : (KW_FOR UK_COMPARISON)? ;
// rule 550
pd_logging_option : (KW_ERROR | KW_REPLACE)? ;
// rule 551
begin_request : OPENPAREN ;
// rule 552
pd_request : request ;
// rule 553
end_request : CLOSEPAREN ;
// rule 554
optional_with_plan : (KW_WITH plan_quote_string)? ;
// rule 555
optional_comment : (KW_COMMENT single_quote_string)? ;
// rule 556
single_quote_string : quote_string ;
// rule 557
plan_quote_string : quote_string ;
// rule 558
udf_or_table_name : table_name ;
// rule 559
udf_or_remote_or_table_name : table_name | remote_table_name | user_function_name ;
// rule 560
udf_or_sp_name : sp_name ;
// rule 561
optional_dumpins_explain : qcd_option using_modifier (locking_option)? idu_statement ;
// rule 562
idu_statement : dml_statement | query_expression | (KW_EXEC | KW_EXECUTE)  {setObjectScope({objectkind::macro});}  udf_or_table_name (left_paren entry_list CLOSEPAREN)? | rABORT_keyword quote_string_option from_option where_clause_option | non_ANSI_ddl_statement | rANSI_ddl_setrole_statement ;
// rule 563
optional_into : (KW_INTO)? ;
// rule 564
insert_specification : optional_column_list (query_exp2 ins_hash_by_clause order_by_clause |  {beginScope(tokenscope::ValuesClause);}  KW_VALUES left_paren entry_list CLOSEPAREN  {endScope(tokenscope::ValuesClause);} ) | left_paren entry_list CLOSEPAREN | KW_DEFAULT KW_VALUES ;
// rule 565
ins_hash_by_clause : KW_HASH KW_BY KW_RANDOM | hash_by_clause ;
// rule 566
exec_statement : (KW_EXEC | KW_EXECUTE)  {setObjectScope({objectkind::macro});}  udf_or_table_name (left_paren entry_list CLOSEPAREN)? ;
// rule 567
optional_column_list : (left_paren entry_list CLOSEPAREN)? ;
// rule 568
field_name : name | KW_ROWID ;
// rule 569
entry_list : entry | entry_list  {simpleScope(tokenscope::CommaInList);}  COMMA entry ;
// rule 570
entry : (source_expression opt_xsp_type | name  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  source_expression opt_xsp_type)? ;
// rule 571
source_expression : expression | KW_DEFAULT | KW_UNTIL_CHANGED | KW_UNTIL_CLOSED ;
// rule 572
delete_statement :  {beginScope(tokenscope::DeleteStatement);}  ( delete_tok load_not_load_op ( {setObjectScope({objectkind::table, objectkind::view});}  table_name for_portion_of_option (rALL_or_where from_option)? | table_name_option from_clause for_portion_of_option optional_ALL_or_where) | KW_DELETE KW_PLAN_DIRECTIVE pd_name_or_all optional_in_category )  {endScope(tokenscope::DeleteStatement);}  ;
// rule 573
pd_name_or_all : name | KW_ALL ;
// rule 574
optional_ALL_or_where : where_clause_option | KW_ALL ;
// rule 575
rALL_or_where : where_clause | KW_ALL ;
// rule 576
rAS_or_LIKE_clause : KW_AS query_or_tablename KW_WITH option_NO data_keyword option_NO_statistics_keyword ;
// rule 577
query_or_tablename_remotetable : query_or_tablename | OPENPAREN remote_table_name CLOSEPAREN ;
// rule 578
query_or_tablename : table_name | OPENPAREN query_exp2 CLOSEPAREN ;
// rule 579
data_keyword : UK_DATA ;
// rule 580
data_keyword2 : UK_DATA ;
// rule 581
option_NO_statistics_keyword : (KW_AND (KW_NO)? statistics)? ;
// rule 582
table_name_option : ( {setObjectScope({objectkind::table, objectkind::view});}  table_name for_portion_of_option)? ;
// rule 583
insert_statement2 : KW_INSERT optional_into udf_or_table_name insert_specification ;
// rule 584
optional_insert : (KW_ELSE insert_statement2)? ;
// rule 585
update_statement :  {beginScope(tokenscope::UpdateStatement);}  update_tok load_not_load_op  {setObjectScope({objectkind::table, objectkind::view});}  udf_or_table_name (optional_name (from_option  {beginScope(tokenscope::SetClause);}  KW_SET set_clause_list  {endScope(tokenscope::SetClause);}  | left_paren set_clause_list CLOSEPAREN) | for_portion_of optional_asof_aliasname from_option  {beginScope(tokenscope::SetClause);}  KW_SET set_clause_list  {endScope(tokenscope::SetClause);} ) optional_ALL_or_where optional_insert  {endScope(tokenscope::UpdateStatement);}  ;
// rule 586
for_portion_of_option : (for_portion_of)? ;
// rule 587
expbeforeto : expression ;
// rule 588
for_portion_of : for_portionof field_name KW_FROM expbeforeto KW_TO expression ;
// rule 589
for_portionof : KW_FOR UK_PORTION KW_OF ;
// rule 590
set_clause_list : set_clause | set_clause_list  {simpleScope(tokenscope::CommaInList);}  COMMA set_clause ;
// rule 591
set_clause : field_name  {beginScope(tokenscope::BinaryOperator);}  (KW_EQ | EQUAL)  {endScope(tokenscope::BinaryOperator);}  source_expression | mutated_set_clause  {beginScope(tokenscope::BinaryOperator);}  (KW_EQ | EQUAL)  {endScope(tokenscope::BinaryOperator);}  expression | name cdt_element_references  {beginScope(tokenscope::BinaryOperator);}  (KW_EQ | EQUAL)  {endScope(tokenscope::BinaryOperator);}  expression ;
// rule 592
mutated_set_clause : field_name DOT name | name cdt_element_references DOT name | mutated_set_clause DOT name ;
// rule 593
qb_or_trig_set_clause : KW_FOREIGN server_word attr_word  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (drelk_attribute | KW_NONE KW_FOR KW_SESSION KW_VOLATILE) | trig_field_name  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (qband_attribute | expression | KW_NONE KW_FOR session_or_txn volatile_or_nil) ;
// rule 594
trig_field_name : name (DOT name)? ;
// rule 595
merge_into_statement :  {beginScope(tokenscope::MergeIntoStatement);}  merge_tok load_not_load_op optional_into  {setObjectScope({objectkind::table, objectkind::view});}  table_name optional_name KW_USING merge_into_table_reference optional_name merge_into_optional_name_list KW_ON boolean merge_into_when_clause error_logging_option  {endScope(tokenscope::MergeIntoStatement);}  ;
// rule 596
merge_into_table_reference : KW_VALUES left_paren merge_into_value_list CLOSEPAREN | table_name | KW_TABLE table_function_derived_table | xmltablefn_call | left_paren query_expression_body CLOSEPAREN ;
// rule 597
merge_into_value_list : merge_into_value | merge_into_value_list  {simpleScope(tokenscope::CommaInList);}  COMMA merge_into_value ;
// rule 598
merge_into_value : (signed_constant | datetime_literal1 | table_spec1 | period_constant)? ;
// rule 599
merge_into_optional_name_list : (left_paren merge_into_name_list CLOSEPAREN)? ;
// rule 600
merge_into_name_list : name | merge_into_name_list  {simpleScope(tokenscope::CommaInList);}  COMMA name ;
// rule 601
merge_into_when_clause : KW_WHEN (matched_word KW_THEN (merge_into_update (KW_WHEN KW_NOT matched_word KW_THEN merge_into_insert)? | merge_into_delete (KW_WHEN KW_NOT matched_word KW_THEN merge_into_insert)?) | KW_NOT matched_word KW_THEN merge_into_insert (KW_WHEN matched_word KW_THEN (merge_into_update | merge_into_delete))?) ;
// rule 602
merge_into_delete : KW_DELETE ;
// rule 603
matched_word : UK_MATCHED ;
// rule 604
merge_into_update : KW_UPDATE (KW_SET set_clause_list | left_paren set_clause_list CLOSEPAREN) ;
// rule 605
merge_into_insert : KW_INSERT insert_specification ;
// rule 606
ceh_errortablefor_option : KW_ERROR KW_TABLE KW_FOR ;
// rule 607
error_logging_option : (KW_LOGGING error_options errors_keyword error_limit_option)? ;
// rule 608
error_options : (KW_ALL)? ;
// rule 609
errors_keyword : UK_ERRORS ;
// rule 610
error_limit_option : (KW_WITH (KW_NO KW_LIMIT | KW_LIMIT KW_OF error_limit))? ;
// rule 611
error_limit : integer ;
// rule 612
boolean : boolean_term | boolean  {simpleScope(tokenscope::BooleanOperator);}  KW_OR boolean_term ;
// rule 613
boolean_term : boolean_factor | boolean_term  {simpleScope(tokenscope::BooleanOperator);}  KW_AND boolean_factor ;
// rule 614
boolean_factor : boolean_primary | CARET boolean_primary | KW_NOT boolean_primary ;
// rule 615
boolean_primary : left_paren boolean CLOSEPAREN |  {setObjectScope({objectkind::column});}  predicate ;
// rule 616
predicate : expression (comparison (expression | table_spec2 | rANY_or_ALL table_spec | KW_DEFAULT) | in_not_in_op opt_ANY_or_ALL in_not_in_right_side | opt_NOT (KW_BETWEEN expression KW_AND expression | KW_LIKE (expression escape_option | table_spec2 escape_option | rANY_or_ALL table_spec escape_option) | period_predicate expression) | KW_IS opt_NOT (KW_NULL | KW_UNTIL_CHANGED | KW_UNTIL_CLOSED)) | left_paren select_2expr_list CLOSEPAREN (comparison opt_ANY_or_ALL table_spec | in_not_in_op opt_ANY_or_ALL (table_spec1 | left_paren dot_notation_expression CLOSEPAREN) | opt_NOT KW_LIKE opt_ANY_or_ALL table_spec) | KW_EXISTS table_spec | overlap_values_constructor KW_OVERLAPS overlap_values_constructor | KW_DEFAULT comparison expression ;
// rule 617
period_predicate : UK_PRECEDES | UK_SUCCEEDS | UK_MEETS | KW_CONTAINS | UK_IMMEDIATELY UK_PRECEDES | UK_IMMEDIATELY UK_SUCCEEDS | KW_EQUALS ;
// rule 618
overlap_values_constructor : left_paren select_2expr_list CLOSEPAREN | expression ;
// rule 619
opt_ANY_or_ALL : (KW_ALL | KW_ANY | KW_SOME)? ;
// rule 620
rANY_or_ALL : KW_ALL | KW_ANY | KW_SOME ;
// rule 621
table_spec1 : left_paren query_expression_body CLOSEPAREN ;
// rule 622
table_spec : table_spec1 | left_paren (constant_list | signed_constant | datetime_literal_list | datetime_literal1 | period_constant_list | period_constant | dot_notation_expression) CLOSEPAREN ;
// rule 623
period_constant_list : period_constant rOR_or_comma period_constant | period_constant_list rOR_or_comma period_constant ;
// rule 624
period_constant : period_literal | period_constructor ;
// rule 625
table_spec2 : left_paren (constant_list | datetime_literal_list) CLOSEPAREN ;
// rule 626
datetime_literal_list : datetime_literal1 rOR_or_comma datetime_literal1 | datetime_literal_list rOR_or_comma datetime_literal1 ;
// rule 627
constant_list : signed_constant rOR_or_comma signed_constant | constant_list rOR_or_comma signed_constant ;
// rule 628
rOR_or_comma : KW_OR | COMMA ;
// rule 629
escape_option : (KW_ESCAPE expression)? ;
// rule 630
comparison :  {beginScope(tokenscope::BinaryOperator);}  comp_op  {endScope(tokenscope::BinaryOperator);}  ;
// rule 631
in_range_item : expression KW_TO expression ;
// rule 632
in_value_list_item : expression | in_range_item ;
// rule 633
in_value_list : expression rOR_or_comma in_value_list_item | in_range_item | in_value_list rOR_or_comma in_value_list_item ;
// rule 634
in_not_in_op : opt_NOT KW_IN | KW_IS opt_NOT KW_IN ;
// rule 635
in_not_in_right_side :  {beginScope(tokenscope::Arguments);}  left_paren in_value_list CLOSEPAREN  {endScope(tokenscope::Arguments);}  | expression ;
// rule 636
opt_NOT : (KW_NOT | CARET)? ;
// rule 637
comp_op : EQUAL | KW_EQ | NOTEQUAL | (KW_NOT | CARET) (KW_EQ | LESS | GREATER | EQUAL) | KW_NE | GREATER | KW_GT | GREATEREQUAL | KW_GE | LESS (GREATER)? | KW_LT | LESSEQUAL | KW_LE ;
// rule 638
using_modifier : (KW_USING (rKVBS_parameter_definition_list | left_paren rSQL_parameter_definition_list CLOSEPAREN))? ;
// rule 639
rKVBS_parameter_definition_list : rKVBS_parameter_definition | rKVBS_parameter_definition_list  {simpleScope(tokenscope::CommaInList);}  COMMA rKVBS_parameter_definition ;
// rule 640
rSQL_parameter_definition_list : rSQL_parameter_definition | rSQL_parameter_definition_list  {simpleScope(tokenscope::CommaInList);}  COMMA rSQL_parameter_definition ;
// rule 641
rKVBS_parameter_definition : udf_or_name left_paren rKVBS_parameter_type_list optional_temporalorpdt_column_attribute CLOSEPAREN ;
// rule 642
rSQL_parameter_definition : name rSQL_parameter_type_list ;
// rule 643
optional_temporalorpdt_column_attribute : (temporal_column_attribute | table_period_definition)? ;
// rule 644
rKVBS_parameter_type_list : parameter_type_or_type_attribute | rKVBS_parameter_type_list  {simpleScope(tokenscope::CommaInList);}  COMMA parameter_type_or_type_attribute ;
// rule 645
rSQL_parameter_type_list : parameter_type_or_type_attribute | rSQL_parameter_type_list parameter_type_or_type_attribute ;
// rule 646
parameter_type_or_type_attribute : data_type | data_type_attribute | udt_type ;
// rule 647
locking_option : locking_modifiers ;
// rule 648
locking_modifiers : locking_modifier | locking_modifiers locking_modifier ;
// rule 649
locking_modifier : lock_keyword locking_name optional_FOR_or_IN lock_type optional_lock_word optional_MODE optional_NOWAIT ;
// rule 650
optional_FOR_or_IN : (KW_FOR | KW_IN)? ;
// rule 651
lock_keyword : KW_LOCK ;
// rule 652
locking_name :  {setObjectScope({objectkind::table, objectkind::view, objectkind::database});}  table_name | KW_TABLE  {setObjectScope({objectkind::table});}  table_name | KW_VIEW  {setObjectScope({objectkind::view});}  table_name | KW_DATABASE  {setObjectScope({objectkind::database});}  name | KW_ROW ;
// rule 653
tables_word : UK_TABLES ;
// rule 654
optional_DSA_word : (UK_DSA)? ;
// rule 655
optional_DSA : optional_DSA_word | COMMA optional_DSA_word ;
// rule 656
checking_word : UK_CHECKING ;
// rule 657
lock_type : UK_ACCESS | UK_CHECKSUM | UK_EXCL | UK_EXCLUSIVE | UK_LOAD | UK_READ | UK_SHARE | UK_WRITE ;
// rule 658
optional_priv : (COMMA authorization)? ;
// rule 659
all_word : (KW_ALL)? ;
// rule 660
optional_OVERRIDE : (KW_OVERRIDE)? ;
// rule 661
optional_lock_word : optional_OVERRIDE | UK_COMMITTED ;
// rule 662
optional_MODE : (KW_MODE)? ;
// rule 663
optional_NOWAIT : (KW_NOWAIT | COMMA KW_NOWAIT)? ;
// rule 664
optional_nocomma_NOWAIT : (KW_NOWAIT)? ;
// rule 665
optional_WITH_DICTIONARY : (COMMA KW_WITH KW_DICTIONARY | KW_WITH KW_DICTIONARY)? ;
// rule 666
dump_or_restore : KW_DUMP | KW_RESTORE ;
// rule 667
rANSI_ddl_setrole_statement : rANSI_ddl_statement | set_role_statement ;
// rule 668
rANSI_ddl_statement : create_table_statement | grant_statement | view_statement | full_ANSI_ddl_statement | create_or_modify_profile_statement | drop_profile_statement | udt_SQL99_ddl_statements ;
// rule 669
full_ANSI_ddl_statement : alter_table_statement | drop_statement | revoke_statement | trigger_statement | create_role_statement | drop_role_statement ;
// rule 670
create_role_statement :  {beginScope(tokenscope::CreateRoleStatement);}  KW_CREATE optional_EXTERNAL KW_ROLE name  {endScope(tokenscope::CreateRoleStatement);}  ;
// rule 671
drop_role_statement :  {beginScope(tokenscope::DropRoleStatement);}  KW_DROP optional_EXTERNAL KW_ROLE name  {endScope(tokenscope::DropRoleStatement);}  ;
// rule 672
optional_EXTERNAL : (KW_EXTERNAL)? ;
// rule 673
set_role_statement : KW_SET KW_ROLE rolename_opt ;
// rule 674
rolename_opt : name | KW_NONE | KW_NULL | KW_ALL | KW_EXTERNAL ;
// rule 675
create_or_modify_profile_statement :  {beginScope(tokenscope::ProfileStatement);}  (KW_CREATE KW_PROFILE name optional_as_parameter_settings | KW_MODIFY KW_PROFILE name KW_AS parameter_settings)  {endScope(tokenscope::ProfileStatement);}  ;
// rule 676
optional_as_parameter_settings : (KW_AS parameter_settings)? ;
// rule 677
parameter_settings : parameter_setting | parameter_settings optional_comma parameter_setting ;
// rule 678
parameter_setting : KW_ACCOUNT EQUAL (quote_string | left_paren quote_string_list CLOSEPAREN | KW_NULL) | KW_DEFAULT KW_DATABASE EQUAL (name | KW_NULL) | KW_SPOOL EQUAL expression optional_BYTES | KW_TEMPORARY EQUAL expression optional_BYTES | KW_PASSWORD optional_attribute_word EQUAL (left_paren password_attribute_list CLOSEPAREN | KW_NULL) | optional_cost_word KW_PROFILE EQUAL (KW_NULL | name) | KW_CONSTRAINT EQUAL asgd_constr | UK_QUERY_BAND EQUAL profqb_clause | UK_IGNORE UK_QUERY_BAND KW_VALUES EQUAL (quote_string | KW_NULL) | KW_DEFAULT KW_MAP EQUAL (name | KW_NULL) optional_MAPOVERRIDE | KW_TRANSFORM left_paren (udt_transform_group_setting_list)? CLOSEPAREN ;
// rule 679
optional_attribute_word : (UK_ATTR | UK_ATTRIBUTES | UK_ATTRS)? ;
// rule 680
password_attribute_list : password_attribute | password_attribute_list  {simpleScope(tokenscope::CommaInList);}  COMMA password_attribute ;
// rule 681
password_attribute : password_attributes_word EQUAL password_data ;
// rule 682
password_attributes_word : UK_DIGITS | UK_EXPIRE | UK_LOCKEDUSEREXPIRE | UK_MAXCHAR | UK_MAXLOGONATTEMPTS | UK_MINCHAR | UK_RESTRICTWORDS | UK_REUSE | UK_SPECCHAR ;
// rule 683
password_data : quote_string | signed_number | KW_NULL ;
// rule 684
profqb_clause : quote_string optional_default_clause | default_clause | KW_NULL ;
// rule 685
default_clause : left_paren (KW_NOT)? KW_DEFAULT CLOSEPAREN ;
// rule 686
optional_default_clause : (default_clause)? ;
// rule 687
drop_profile_statement :  {beginScope(tokenscope::ProfileStatement);}  KW_DROP KW_PROFILE name  {endScope(tokenscope::ProfileStatement);}  ;
// rule 688
create_table_statement :  {beginScope(tokenscope::CreateTableStatement);}  ( KW_CREATE table_kind  {setObjectScope({objectkind::database, objectkind::user});}  (udf_or_table_name table_creation_oplist (left_paren rSQL_table_element_list CLOSEPAREN choices_after_table_element_list | rAS_or_LIKE_clause index_list_opt) system_versioning_clause_opt ct_on_commit_clause | optional_error_table_name KW_FOR  {setObjectScope({objectkind::table});}  table_name mac_opt) | rCT_udf_or_table_name table_creation_oplist (left_paren rSQL_table_element_list CLOSEPAREN choices_after_table_element_list | rAS_or_LIKE_clause index_list_opt) system_versioning_clause_opt ct_on_commit_clause | tt_nontemporal_qualifier (KW_CREATE table_kind  {setObjectScope({objectkind::database, objectkind::user});}  udf_or_table_name table_creation_oplist (rAS_or_LIKE_clause index_list_opt | left_paren rSQL_table_element_list CLOSEPAREN rAS_or_LIKE_clause index_list_opt) | rCT_udf_or_table_name table_creation_oplist (rAS_or_LIKE_clause index_list_opt | left_paren rSQL_table_element_list CLOSEPAREN rAS_or_LIKE_clause index_list_opt)) system_versioning_clause_opt ct_on_commit_clause | KW_CREATE table_type_oplist KW_TABLE table_name table_creation_oplist opt_coll_list custom_clause_or_index_list )  {endScope(tokenscope::CreateTableStatement);}  ;
// rule 689
choices_after_table_element_list : index_list_opt | rAS_or_LIKE_clause index_list_opt ;
// rule 690
system_versioning_clause_opt : (KW_WITH UK_SYSTEM UK_VERSIONING)? ;
// rule 691
rCT_udf_or_table_name : KW_CT  {setObjectScope({objectkind::database, objectkind::user});}  udf_or_table_name ;
// rule 692
optional_error_table_name : (table_name)? ;
// rule 693
table_kind : table_type_opts KW_TABLE | KW_TABLE ;
// rule 694
table_type_opts : table_type | table_type_opts table_type ;
// rule 695
table_type : KW_SET | KW_MULTISET | KW_VOLATILE | global KW_TEMPORARY (KW_TRACE)? | KW_ERROR ;
// rule 696
global : UK_GLOBAL ;
// rule 697
table_creation_oplist : (table_opts)? ;
// rule 698
table_opts :  {simpleScope(tokenscope::CommaInList);}  COMMA table_creation_option | table_opts  {simpleScope(tokenscope::CommaInList);}  COMMA table_creation_option ;
// rule 699
ct_on_commit_clause : (on_commit_clause)? ;
// rule 700
on_commit_clause : KW_ON KW_COMMIT commit_opt KW_ROWS ;
// rule 701
commit_opt : KW_DELETE | KW_PRESERVE ;
// rule 702
table_creation_option : journal_fallback_option | table_create_attribute | map_clause ;
// rule 703
mac_opt : (KW_NO UK_RLS)? ;
// rule 704
table_create_attribute : datablocksize_attribute | freespace_attribute | translog_opt | checksum_mergeblockratio_tbblc_attribute | queue_opt | replication_group_opt | load_isolation_opt | server_authurization ;
// rule 705
load_isolation_opt : KW_WITH option_NO ldi_clause for_dml_level_opt ;
// rule 706
for_dml_level_opt : (KW_FOR (KW_ALL | KW_INSERT | KW_NONE))? ;
// rule 707
ldi_clause : UK_CONCURRENT UK_ISOLATED KW_LOADING | UK_ISOLATED KW_LOADING ;
// rule 708
deleted_word : (UK_DELETED)? ;
// rule 709
table_type_oplist : table_type KW_FOREIGN | KW_FOREIGN ;
// rule 710
drop_table_opt : ((KW_FOREIGN | KW_TEMPORARY))? ;
// rule 711
opt_coll_list : (left_paren column_definition_list CLOSEPAREN)? ;
// rule 712
custom_clause_or_index_list : KW_USING left_paren nos_custom_spec_list CLOSEPAREN optional_comma index_list | index_list optional_comma KW_USING left_paren nos_custom_spec_list CLOSEPAREN | KW_USING left_paren nos_custom_spec_list CLOSEPAREN ;
// rule 713
replication_group_opt : KW_REPLICATION KW_GROUP group_name ;
// rule 714
queue_opt : option_NO KW_QUEUE ;
// rule 715
translog_opt : option_NO KW_LOG ;
// rule 716
checksum_mergeblockratio_tbblc_attribute : checksum_mergeblockratio_tbblc EQUAL checksum_mergeblockratio_tbblc_type | UK_BLOCKCOMPRESSIONALGORITHM EQUAL (KW_DEFAULT | UK_ELZS_H | UK_ZLIB) | UK_BLOCKCOMPRESSIONLEVEL EQUAL (rINTNUM | KW_DEFAULT) | KW_DEFAULT UK_MERGEBLOCKRATIO | KW_NO UK_MERGEBLOCKRATIO ;
// rule 717
checksum_mergeblockratio_tbblc : UK_BLOCKCOMPRESSION | UK_CHECKSUM | UK_MERGEBLOCKRATIO ;
// rule 718
checksum_mergeblockratio_tbblc_type : mergeblockratio_type | checksum_tbblc_type ;
// rule 719
checksum_tbblc_type : KW_ALL | KW_DEFAULT | KW_NONE | KW_OFF | KW_ON | UK_ALWAYS | UK_AUTOTEMP | UK_HIGH | UK_LOW | UK_MANUAL | UK_MEDIUM | UK_NEVER ;
// rule 720
mergeblockratio_type : number optional_PERCENT ;
// rule 721
datablocksize_attribute : KW_DATABLOCKSIZE EQUAL number optional_BYTES_or_KBYTES | default_or_min_or_max KW_DATABLOCKSIZE ;
// rule 722
optional_BYTES_or_KBYTES : (kw_BYTE_alias | UK_KILOBYTES | UK_KBYTES | UK_KBYTE)? ;
// rule 723
default_or_min_or_max : KW_DEFAULT | KW_MAXIMUM | KW_MINIMUM ;
// rule 724
freespace_attribute : KW_FREESPACE EQUAL number optional_PERCENT ;
// rule 725
optional_PERCENT : (KW_PERCENT)? ;
// rule 726
map_name : KW_MAP EQUAL name ;
// rule 727
colocate_name : UK_COLOCATE KW_USING name ;
// rule 728
map_clause : map_name (colocate_name)? ;
// rule 729
optional_execute : (KW_EXECUTE)? ;
// rule 730
map_opt : (optional_execute map_clause)? ;
// rule 731
any_map_name : KW_MAP EQUAL name ;
// rule 732
any_map_clause : any_map_name (colocate_name)? ;
// rule 733
any_map_opt : (any_map_clause)? ;
// rule 734
journal_fallback_option : journal_type KW_JOURNAL | KW_WITH KW_JOURNAL KW_TABLE EQUAL  {setObjectScope({objectkind::table});}  table_name | option_NO KW_FALLBACK optional_PROTECTION ;
// rule 735
option_NO : (KW_NO)? ;
// rule 736
journal_type : option_NO_or_DUAL (KW_BEFORE)? | option_NO_LOCAL_DUAL KW_AFTER ;
// rule 737
option_NO_or_DUAL : ((KW_DUAL | KW_NO))? ;
// rule 738
option_NO_LOCAL_DUAL : (KW_NO | KW_NOT KW_LOCAL | CARET KW_LOCAL | KW_DUAL | KW_LOCAL)? ;
// rule 739
optional_PROTECTION : (KW_PROTECTION)? ;
// rule 740
rSQL_table_element_list :  {beginScope(tokenscope::TableItemsList);}  rSQL_field_or_constraint_def ( {simpleScope(tokenscope::CommaInList);}  COMMA rSQL_field_or_constraint_def)*  {endScope(tokenscope::TableItemsList);}  ;
// rule 741
rSQL_field_or_constraint_def : column_definition | unique_definition | reference_definition | check_definition | column_definition_grouping | table_period_definition | normalize_option_definition ;
// rule 742
unique_definition : constraint_name_option (KW_UNIQUE | KW_PRIMARY KW_KEY) left_paren field_name_list no_overlap_specification_opt CLOSEPAREN ;
// rule 743
no_overlap_specification_opt : (KW_WITHOUT KW_OVERLAPS)? ;
// rule 744
reference_definition : constraint_name_option KW_FOREIGN KW_KEY left_paren field_name_list referencing_period_spec CLOSEPAREN KW_REFERENCES softbatchri_option  {setObjectScope({objectkind::table});}  udf_or_table_name optional_parent_key ;
// rule 745
referencing_period_spec : (COMMA UK_PERIOD field_name)? ;
// rule 746
check_definition : constraint_name_option check_keyword left_paren boolean CLOSEPAREN ;
// rule 747
check_keyword : KW_CHECK ;
// rule 748
index_list_opt : (index_list)? ;
// rule 749
index_list : index | index_list optional_comma index | UK_PARTITION KW_BY partitioning_levels | index_list  {simpleScope(tokenscope::CommaInList);}  COMMA UK_PARTITION KW_BY partitioning_levels ;
// rule 750
optional_comma : (COMMA)? ;
// rule 751
latest_word : UK_LATEST ;
// rule 752
rPRIMARY_index_option : KW_PRIMARY (KW_INDEX)? ;
// rule 753
rPI_or_PA_or_PTI : rPRIMARY_index_option | rPRIMARYBEFOREAMP KW_AMP index_option | rPRIMARYBEFORETIME KW_TIME rINDEXAFTERTIME ;
// rule 754
index_option : (rINDEXAFTERAMP)? ;
// rule 755
partitioning_option : (UK_PARTITION KW_BY partitioning_levels)? ;
// rule 756
ts_abbr : integer (KW_CD | KW_CM | KW_DAY | KW_HOUR | KW_MINUTE | KW_SECOND | UK_CDAY | UK_CDAYS | UK_CMONTH | UK_CMONTHS | UK_CY | UK_CYEAR | UK_CYEARS | UK_D | UK_DAYS | UK_H | UK_HOURS | UK_HR | UK_HRS | UK_M | UK_MICROSECOND | UK_MICROSECONDS | UK_MILLISECOND | UK_MILLISECONDS | UK_MINS | UK_MINUTES | UK_MS | UK_MSEC | UK_MSECS | UK_S | UK_SEC | UK_SECONDS | UK_SECS | UK_US | UK_USEC | UK_USECS | UK_W | UK_WEEK | UK_WEEKS) ;
// rule 757
opt_ts_index_params : (KW_DATE quote_string | ts_duration_or_seqnomax | UK_COLUMNS left_paren field_name_list CLOSEPAREN | UK_SEQUENCED | UK_NONSEQUENCED | ts_abbr)? ;
// rule 758
opt_ts_index_params_list : opt_ts_index_params | opt_ts_index_params_list COMMA opt_ts_index_params ;
// rule 759
ts_time_index_params : ts_data_type | ts_data_type COMMA opt_ts_index_params_list ;
// rule 760
ts_duration_or_seqnomax : (UK_CAL_DAYS | UK_CAL_MONTHS | UK_CAL_YEARS | UK_DAYS | UK_HOURS | UK_MICROSECONDS | UK_MILLISECONDS | UK_MINUTES | UK_SECONDS | UK_SEQUENCED | UK_WEEKS) left_paren integer CLOSEPAREN ;
// rule 761
ts_abbr_keyword : KW_CD | KW_CM | KW_DAY | KW_HOUR | KW_MINUTE | KW_SECOND ;
// rule 762
opt_ts_autodelete : (UK_RETAIN ts_duration_or_seqnomax auto_word KW_DELETE KW_BY ts_duration_or_seqnomax)? ;
// rule 763
ts_data_type : KW_DATE | KW_TIMESTAMP opt_precision opt_zone ;
// rule 764
index : no_word KW_PRIMARY KW_INDEX UK_PARTITION KW_BY partitioning_levels | no_word KW_PRIMARY KW_INDEX | unique_option ( rPRIMARYBEFOREAMP KW_AMP index_option index_name_option field_name_list_option partitioning_option | rPRIMARYBEFORETIME KW_TIME rINDEXAFTERTIME index_name_option left_paren ts_time_index_params CLOSEPAREN opt_ts_autodelete | primary_option KW_INDEX index_name_option cover_option field_name_list_option sort_option rowloadid_option | primary_option KW_INDEX index_name_option cover_option left_paren field_name_list CLOSEPAREN UK_PARTITION KW_BY partitioning_levels ) ;
// rule 765
partitioning_levels : left_paren partitioning_lvl_list CLOSEPAREN | partitioning_lvl ;
// rule 766
partitioning_lvl_list : partitioning_lvl | partitioning_lvl_list  {simpleScope(tokenscope::CommaInList);}  COMMA partitioning_lvl ;
// rule 767
partitioning_lvl : expression partition_add_option | column_partitioning ;
// rule 768
column_partitioning : KW_COLUMN column_partition_compress_option column_grouping_option partition_add_option ;
// rule 769
partition_add_option : (KW_ADD (integer | decimal))? ;
// rule 770
column_grouping_option : (left_paren column_group_list CLOSEPAREN | KW_ALL KW_BUT left_paren column_group_list CLOSEPAREN)? ;
// rule 771
column_group_list : column_or_group | column_group_list  {simpleScope(tokenscope::CommaInList);}  COMMA column_or_group ;
// rule 772
column_or_group : nongroup_column_partition | group_column_partition ;
// rule 773
nongroup_column_partition : column_or_row_option field_name column_partition_compress_option ;
// rule 774
group_column_partition : column_or_row_or_system_option left_paren field_name_list CLOSEPAREN column_partition_compress_option ;
// rule 775
column_or_row_or_system_option : (column_or_row_or_system)? ;
// rule 776
column_or_row_or_system : KW_COLUMN | KW_ROW | UK_SYSTEM ;
// rule 777
column_or_row_option : (column_or_row)? ;
// rule 778
column_or_row : KW_COLUMN | KW_ROW ;
// rule 779
intoname_or_no_auto_compress : column_partition_compress_option | KW_INTO field_name ;
// rule 780
column_partition_compress_option : (column_partition_compress)? ;
// rule 781
column_partition_compress : no_auto_compress | auto_compress ;
// rule 782
no_auto_compress : KW_NO auto_word KW_COMPRESS ;
// rule 783
auto_compress : UK_AUTO KW_COMPRESS ;
// rule 784
auto_word : UK_AUTO ;
// rule 785
partition_name : UK_PARTITION ;
// rule 786
normalize_option_definition : KW_NORMALIZE normalize_ignore_columns KW_ON normalize_column opt_normalize_condition ;
// rule 787
normalize_ignore_columns : (KW_ALL KW_BUT left_paren field_name_list CLOSEPAREN)? ;
// rule 788
normalize_column : field_name ;
// rule 789
column_definition_grouping : column_or_row_or_system_option left_paren column_definition_list CLOSEPAREN column_partition_compress_option ;
// rule 790
table_period_definition : system_or_application_time_period_specification left_paren period_begin_column_name COMMA period_end_column_name CLOSEPAREN optional_temporal_column_attribute ;
// rule 791
system_or_application_time_period_specification : application_time_period_specification | system_time_period_specification ;
// rule 792
system_time_period_specification : UK_PERIOD KW_FOR UK_SYSTEM_TIME ;
// rule 793
application_time_period_specification : UK_PERIOD KW_FOR application_time_period_name ;
// rule 794
application_time_period_name : name ;
// rule 795
period_begin_column_name : field_name ;
// rule 796
period_end_column_name : field_name ;
// rule 797
optional_temporal_column_attribute : (temporal_column_attribute)? ;
// rule 798
column_definition_list : column_definition | column_definition_list  {simpleScope(tokenscope::CommaInList);}  COMMA column_definition ;
// rule 799
no_word : KW_NO ;
// rule 800
cover_option : (KW_ALL)? ;
// rule 801
primary_option : (KW_PRIMARY)? ;
// rule 802
index_name_option : (name | udfcname)? ;
// rule 803
field_name_list_option : ( {beginScope(tokenscope::Arguments);}  left_paren field_name_list CLOSEPAREN  {endScope(tokenscope::Arguments);} )? ;
// rule 804
field_name_list : field_name (COMMA field_name)* ;
// rule 805
fast_word : NAME ;
// rule 806
fast_alter_opt : KW_USING fast_word KW_MODE on_off ;
// rule 807
alter_table_statement :  {beginScope(tokenscope::AlterTableStatement);}  ( alter_tok ( KW_TABLE  {setObjectScope({objectkind::table});}  table_name ( rALTER_field_mod_list | table_modify_opts optional_ALTER_field_mod | KW_CONVERT_TABLE_HEADER | KW_ADD (UK_SYSTEM UK_VERSIONING | normalize_option_definition) | KW_DROP (UK_SYSTEM UK_VERSIONING | KW_NORMALIZE) | KW_MODIFY ( not_unique_option rPI_or_PA_or_PTI (nameppi (alter_partition_option1)? | alter_partition_option11 | KW_NOT KW_NAMED alter_partition_options | part_index_name_option left_paren field_name_list CLOSEPAREN alter_partition_options)? | no_word rPRIMARY_index_option (alter_partition_option1)? | alter_partition_option1 ) | KW_REVALIDATE (null_partition_handler | rPRIMARY_index_option null_partition_handler) | set_or_reset_word down_word | KW_TO KW_CURRENT null_partition_handler | KW_FROM KW_TIME KW_ZONE EQUAL source_tz_opt source_kvwzctrl_withtz_opt | KW_RELEASE deleted_word KW_ROWS (KW_AND reset_word load_word KW_IDENTITY)? ) | KW_TABLE left_paren table_name_list CLOSEPAREN reset_word1 KW_IDENTITY | specific_or_nil (function_keyword udf_or_table_name optional_data_type_list alter_function_opt_list | optional_instance_constructor_keyword method_keyword udf_or_table_name optional_data_type_list optional_for_clause alter_function_opt_list) ) | KW_ALTER KW_FOREIGN KW_TABLE table_name ( foreign_table_modify_opts optional_ALTER_field_mod alter_FT_list_or_nil | rALTER_field_mod_list alter_FT_list_or_nil | KW_UPDATE nos_alt_custom_spec_list ) )  {endScope(tokenscope::AlterTableStatement);}  ;
// rule 808
foreign_table_modify_opts : foreign_table_modify_option (COMMA foreign_table_modify_option)* ;
// rule 809
foreign_table_modify_option : journal_fallback_option | table_modify_attribute | map_clause | server_authurization ;
// rule 810
alter_FT_list_or_nil : (KW_UPDATE nos_alt_custom_spec_list)? ;
// rule 811
source_tz_opt : quote_string | MINUS_SIGN quote_string ;
// rule 812
source_kvwzctrl_withtz_opt : (COMMA (kvwzctrl_keyword EQUAL integer (COMMA KW_WITH KW_TIME KW_ZONE)? | KW_WITH KW_TIME KW_ZONE))? ;
// rule 813
kvwzctrl_keyword : UK_TIMEDATEWZCONTROL ;
// rule 814
set_or_reset_word : KW_SET | UK_RESET ;
// rule 815
down_word : UK_DOWN ;
// rule 816
optional_for_clause : (KW_FOR table_name)? ;
// rule 817
alter_function_opt_list : alter_function_opt | alter_function_opt_list alter_function_opt ;
// rule 818
alter_function_opt : KW_EXECUTE not_or_nil UK_PROTECTED | UK_COMPILE only_or_nil ;
// rule 819
not_or_nil : (KW_NOT)? ;
// rule 820
only_or_nil : (KW_ONLY)? ;
// rule 821
function_keyword : KW_FUNCTION ;
// rule 822
method_keyword : KW_METHOD ;
// rule 823
rUDT_keyword : KW_TYPE ;
// rule 824
table_modify_opts :  {simpleScope(tokenscope::CommaInList);}  COMMA table_modify_option | table_modify_opts  {simpleScope(tokenscope::CommaInList);}  COMMA table_modify_option ;
// rule 825
table_modify_option : journal_fallback_option | table_modify_attribute | map_clause ;
// rule 826
table_modify_attribute : datablocksize_attribute (KW_IMMEDIATE)? | freespace_attribute | KW_DEFAULT KW_FREESPACE | translog_opt | on_commit_clause | checksum_mergeblockratio_tbblc_attribute (KW_IMMEDIATE)? | load_isolation_opt | fast_alter_opt ;
// rule 827
optional_ALTER_field_mod : (rALTER_field_mod_list)? ;
// rule 828
rALTER_field_mod_list : rALTER_field_mod | rALTER_field_mod_list  {simpleScope(tokenscope::CommaInList);}  COMMA rALTER_field_mod ;
// rule 829
rALTER_field_mod : KW_ADD ( column_definition (KW_INTO field_name)? | column_or_row_or_system_option left_paren column_definition_list CLOSEPAREN intoname_or_no_auto_compress | table_period_definition add_system_time_period_column_list_opt | reference_definition | constraint_name_option check_keyword left_paren boolean CLOSEPAREN | unique_definition ) | KW_DROP ( system_or_application_time_period_specification | name (KW_IDENTITY | KW_WITHOUT KW_DELETE)? | reference_definition | KW_INCONSISTENT KW_REFERENCES | column_or_constraint_name_option KW_CHECK | KW_CONSTRAINT name ) | KW_RENAME name rAS_or_TO name | KW_MODIFY column_or_constraint_name_option optional_constr_qualifier check_keyword left_paren boolean CLOSEPAREN ;
// rule 830
add_system_time_period_column_list_opt : (ansi_cp_def ansi_cp_def)? ;
// rule 831
ansi_cp_def : KW_ADD (KW_COLUMN column_definition | column_definition (KW_INTO field_name)? | column_or_row_or_system_option left_paren column_definition CLOSEPAREN intoname_or_no_auto_compress) ;
// rule 832
column_or_constraint_name_option : (column_or_constraint_name)? ;
// rule 833
optional_constr_qualifier : (constr_temporal_qualifier)? ;
// rule 834
column_or_constraint_name :  {setObjectScope({objectkind::column});}  name | KW_CONSTRAINT name ;
// rule 835
view_statement :  {beginScope(tokenscope::ViewStatement);}  view_keyword  {setObjectScope(DynamicScopes);}  udf_or_table_name optional_column_list KW_AS (locking_option query_expression | query_expression)  {endScope(tokenscope::ViewStatement);}  ;
// rule 836
view_keyword : KW_CV  {DynamicScopes = {objectkind::database, objectkind::user};}  | KW_CREATE (KW_RECURSIVE)? KW_VIEW  {DynamicScopes = {objectkind::database, objectkind::user};}  | KW_REPLACE (KW_RECURSIVE)? KW_VIEW  {DynamicScopes = {objectkind::view};}  ;
// rule 837
grant_statement :  {beginScope(tokenscope::GrantStatement);}  KW_GRANT ( authorization on_option  {beginScope(tokenscope::ToClause);}  KW_TO user_list  {endScope(tokenscope::ToClause);}  grant_option |  {beginScope(tokenscope::ItemsList);}  role_list  {endScope(tokenscope::ItemsList);}   {beginScope(tokenscope::ToClause);}  KW_TO recip_list  {endScope(tokenscope::ToClause);}  admin_option | KW_ZONE (  {beginScope(tokenscope::ItemsList);}  zone_list  {endScope(tokenscope::ItemsList);}   {beginScope(tokenscope::ToClause);}  KW_TO all_word recip_list  {endScope(tokenscope::ToClause);}  | optional_OVERRIDE on_option (COMMA authorization)?  {beginScope(tokenscope::ToClause);}  KW_TO all_option recip_list  {endScope(tokenscope::ToClause);}  grant_option ) | KW_MAP ( optional_priv on_option  {beginScope(tokenscope::ToClause);}  KW_TO user_list  {endScope(tokenscope::ToClause);}  grant_option | map_list  {beginScope(tokenscope::ToClause);}  KW_TO map_recip_list  {endScope(tokenscope::ToClause);}  grant_option ) )  {endScope(tokenscope::GrantStatement);}  ;
// rule 838
grant_keyword : KW_GRANT ;
// rule 839
on_option : ( {beginScope(tokenscope::OnClause);}  KW_ON opt_object_type udf_or_table_name optional_data_type_list  {endScope(tokenscope::OnClause);} )? ;
// rule 840
opt_object_type : (KW_PROCEDURE | specific_or_nil (function_keyword | method_keyword) | rUDT_keyword | rKV_SCHEMA_KEYWORD_FOR_PRIVS)? ;
// rule 841
rKV_SCHEMA_KEYWORD_FOR_PRIVS : UK_SCHEMA ;
// rule 842
grant_option : ( {beginScope(tokenscope::Option);}  KW_WITH KW_GRANT KW_OPTION  {endScope(tokenscope::Option);} )? ;
// rule 843
authorization : KW_ALL (privileges | KW_BUT ( {beginScope(tokenscope::ItemsList);}  operation_list (COMMA (KW_ZONE optional_OVERRIDE | KW_MAP))?  {endScope(tokenscope::ItemsList);}  | KW_ZONE optional_OVERRIDE) | KW_MAP) | KW_MONITOR (privileges | KW_BUT KW_NOT operation_list) |  {beginScope(tokenscope::ItemsList);}  operation_list (COMMA (KW_ZONE optional_OVERRIDE | KW_MAP))?  {endScope(tokenscope::ItemsList);}  ;
// rule 844
privileges : (KW_PRIVILEGES (COMMA KW_ZONE optional_OVERRIDE)? | KW_RIGHTS (COMMA KW_ZONE optional_OVERRIDE)? | KW_ZONE optional_OVERRIDE)? ;
// rule 845
operation_list : operation optional_grant_column_list | operation_list  {simpleScope(tokenscope::CommaInList);}  COMMA operation optional_grant_column_list ;
// rule 846
operation : operation_wo_override_constraint_right | override_constraint_right ;
// rule 847
override_constraint_right : KW_OVERRIDE optional_constr_stmt_action_list KW_CONSTRAINT ;
// rule 848
operation_wo_override_constraint_right : rANSI_operation | non_ANSI_operation | operation_not_in_grammar ;
// rule 849
rANSI_operation : KW_SELECT | KW_INSERT | KW_DELETE | KW_UPDATE | KW_REFERENCES | rCREATE_or_DROP KW_ROLE ;
// rule 850
non_ANSI_operation : (KW_EXEC | KW_EXECUTE) (KW_PROCEDURE | function_keyword)? | KW_DUMP | KW_RESTORE | KW_CHECKPOINT | KW_INDEX | rollback_or_rollforward KW_DATABASE | rCREATE_or_DROP (KW_DATABASE | KW_PROFILE | KW_USER | system_entity) | KW_CD | KW_DROP (UK_GLOP | UK_SERVER | KW_ZONE | KW_MAP | UK_DATASET UK_SCHEMA)? | KW_CT | KW_CV | KW_CM | KW_MONRESOURCE | KW_MONSESSION | KW_ABORTSESSION | KW_SETSESSRATE | KW_SETRESRATE | KW_ALTER (KW_PROCEDURE | function_keyword | KW_EXTERNAL KW_PROCEDURE) | KW_REPLCONTROL | KW_CTCONTROL | KW_CREATE (KW_EXTERNAL KW_PROCEDURE | UK_SERVER | KW_ZONE | UK_GLOP | UK_OWNER KW_PROCEDURE | UK_DATASET UK_SCHEMA | KW_MAP) | KW_UDTUSAGE | KW_UDTTYPE | KW_UDTMETHOD | KW_STATISTICS | KW_SHOW | UK_GLOP | UK_GLOP UK_MEMBER | constraint_privilege_option | KW_NONTEMPORAL | KW_WITH UK_DATASET UK_SCHEMA ;
// rule 851
operation_not_in_grammar : KW_DATABASE | KW_FUNCTION | KW_MACRO | KW_MAP | KW_PROCEDURE | KW_PROFILE | KW_ROLE | KW_TABLE | KW_TRIGGER | KW_USER | KW_VIEW ;
// rule 852
rollback_or_rollforward : KW_ROLLBACK | KW_ROLLFORWARD ;
// rule 853
rCREATE_or_DROP : ((KW_CREATE | KW_DROP))? ;
// rule 854
system_entity : KW_TABLE  {setObjectScope({objectkind::table});}  | KW_MACRO  {setObjectScope({objectkind::macro});}  | KW_VIEW  {setObjectScope({objectkind::view});}  | KW_TRIGGER  {setObjectScope({objectkind::trigger});}  | KW_PROCEDURE  {setObjectScope({objectkind::storedprocedure});}  | function_keyword  {setObjectScope({objectkind::function});}  | rUDT_keyword  {setObjectScope({objectkind::datatype});}  | method_keyword | KW_AUTHORIZATION | KW_JAR ;
// rule 855
system_entity2 : system_entity | KW_JOIN KW_INDEX  {setObjectScope({objectkind::joinindex});}  | KW_HASH KW_INDEX  {setObjectScope({objectkind::hashindex});}  ;
// rule 856
user_list : all_option name | user_list  {simpleScope(tokenscope::CommaInList);}  COMMA all_option name | KW_PUBLIC ;
// rule 857
zone_list : just_NAME | zone_list  {simpleScope(tokenscope::CommaInList);}  COMMA just_NAME ;
// rule 858
role_list : just_NAME | role_list  {simpleScope(tokenscope::CommaInList);}  COMMA just_NAME ;
// rule 859
recip_list : name | recip_list  {simpleScope(tokenscope::CommaInList);}  COMMA name ;
// rule 860
map_list : name ( {simpleScope(tokenscope::CommaInList);}  COMMA name)* ;
// rule 861
map_recip_list : name | map_recip_list  {simpleScope(tokenscope::CommaInList);}  COMMA name | KW_PUBLIC ;
// rule 862
admin_option : ( {beginScope(tokenscope::Option);}  KW_WITH KW_ADMIN KW_OPTION  {endScope(tokenscope::Option);} )? ;
// rule 863
admin_option_only : (KW_ADMIN KW_OPTION KW_FOR)? ;
// rule 864
optional_grant_column_list : (left_paren (KW_ALL KW_BUT)? field_name_list CLOSEPAREN)? ;
// rule 865
revoke_statement :  {beginScope(tokenscope::RevokeStatement);}  revoke_keyword ( grant_option_only (authorization on_option  {beginScope(tokenscope::FromClause);}  rTO_or_FROM user_list  {endScope(tokenscope::FromClause);}  | KW_MAP (optional_priv on_option  {beginScope(tokenscope::FromClause);}  rTO_or_FROM user_list  {endScope(tokenscope::FromClause);}  | map_list  {beginScope(tokenscope::FromClause);}  rTO_or_FROM map_recip_list  {endScope(tokenscope::FromClause);} )) | admin_option_only  {beginScope(tokenscope::ItemsList);}  role_list  {endScope(tokenscope::ItemsList);}   {beginScope(tokenscope::FromClause);}  rTO_or_FROM recip_list  {endScope(tokenscope::FromClause);}  | KW_ZONE (optional_OVERRIDE on_option (COMMA authorization)?  {beginScope(tokenscope::FromClause);}  rTO_or_FROM all_option recip_list  {endScope(tokenscope::FromClause);}  | zone_list  {beginScope(tokenscope::FromClause);}  rTO_or_FROM all_word recip_list  {endScope(tokenscope::FromClause);} ) )  {endScope(tokenscope::RevokeStatement);}  ;
// rule 866
revoke_keyword : KW_REVOKE ;
// rule 867
grant_option_only : (KW_GRANT KW_OPTION KW_FOR)? ;
// rule 868
rTO_or_FROM : KW_TO | KW_FROM ;
// rule 869
trigger_statement :  {beginScope(tokenscope::TriggerStatement);}  trigger_keyword  {setObjectScope(DynamicScopes);}  table_name trigger_definition  {endScope(tokenscope::TriggerStatement);}  ;
// rule 870
trigger_keyword : KW_CREATE KW_TRIGGER  {DynamicScopes = {objectkind::table};}  | KW_REPLACE KW_TRIGGER  {DynamicScopes = {objectkind::trigger};}  ;
// rule 871
trigger_definition : disabled_or_enabled  {beginScope(tokenscope::Option);}  trigger_action trig_event_qualifier trigger_event optional_trigger_column_list KW_ON  {setObjectScope({objectkind::table});}  table_name trigger_order  {endScope(tokenscope::Option);}  referencing_clause foreach_clause trigger_when rBA_or_nil ;
// rule 872
trigger_action : KW_BEFORE | KW_AFTER ;
// rule 873
trigger_event : KW_INSERT | KW_UPDATE | KW_DELETE ;
// rule 874
noparan_columnlist : field_spec | noparan_columnlist  {simpleScope(tokenscope::CommaInList);}  COMMA field_spec ;
// rule 875
optional_trigger_column_list : (KW_OF (optional_column_list | noparan_columnlist))? ;
// rule 876
rBA_or_nil : KW_BEGIN KW_ATOMIC (left_paren rDBC_SQL_statement_list semicolonAfterSemicolonSeparatedList CLOSEPAREN KW_END | rDBC_SQL_statement_list semicolonAfterSemicolonSeparatedList KW_END) | left_paren rDBC_SQL_statement_list semicolonAfterSemicolonSeparatedList CLOSEPAREN | rDBC_SQL_stmt ;
// rule 877
disabled_or_enabled : (KW_DISABLED | KW_ENABLED)? ;
// rule 878
trigger_order : (KW_ORDER integer)? ;
// rule 879
referencing_clause : ( {beginScope(tokenscope::Option);}  KW_REFERENCING trigger_referencing_list  {endScope(tokenscope::Option);} )? ;
// rule 880
trigger_referencing_list : trigger_reference | trigger_referencing_list trigger_reference ;
// rule 881
trigger_reference :  {beginScope(tokenscope::Option);}  ( KW_OLD (KW_TABLE KW_AS? | KW_ROW KW_AS? | KW_AS)? name | KW_NEW (KW_TABLE KW_AS? | KW_ROW KW_AS? | KW_AS)? name | KW_NEW_TABLE KW_AS? name | KW_OLD_TABLE KW_AS? name | trig_reference_name KW_AS? name OPENPAREN name COMMA name CLOSEPAREN )  {endScope(tokenscope::Option);}  ;
// rule 882
trig_reference_name : UK_OLD_NEW_TABLE ;
// rule 883
foreach_clause : ( {beginScope(tokenscope::ForClause);}  KW_FOR KW_EACH (KW_ROW | KW_STATEMENT)  {endScope(tokenscope::ForClause);} )? ;
// rule 884
trigger_when : (trigger_when_keyword left_paren boolean CLOSEPAREN)? ;
// rule 885
trigger_when_keyword : KW_WHEN ;
// rule 886
drop_statement :  {beginScope(tokenscope::DropStatement);}  KW_DROP ( drop_table_opt specific_or_nil system_entity mapping_or_udf optional_ALL optional_data_type_list | ceh_errortablefor_option  {setObjectScope({objectkind::table});}  table_name | KW_JOIN KW_INDEX  {setObjectScope({objectkind::joinindex});}  table_name | KW_HASH KW_INDEX  {setObjectScope({objectkind::hashindex});}  table_name )  {endScope(tokenscope::DropStatement);}  ;
// rule 887
optional_ALL : (KW_ALL)? ;
// rule 888
specific_or_nil : (KW_SPECIFIC)? ;
// rule 889
mapping_or_udf : UK_MAPPING udf_or_table_name | udf_or_table_name ;
// rule 890
optional_data_type_list : (left_paren data_type_list? CLOSEPAREN)? ;
// rule 891
data_type_list : function_data_type_attr_list | data_type_list  {simpleScope(tokenscope::CommaInList);}  COMMA function_data_type_attr_list ;
// rule 892
non_ANSI_ddl_statement :  {beginScope(tokenscope::DDLStatement);}  ( KW_CREATE (KW_DATABASE | KW_USER) name owner_clause  {beginScope(tokenscope::AsClause);}  KW_AS db_opts  {endScope(tokenscope::AsClause);}  | KW_CD name owner_clause  {beginScope(tokenscope::AsClause);}  KW_AS db_opts  {endScope(tokenscope::AsClause);}  | KW_MODIFY (KW_USER  {setObjectScope({objectkind::user});}  | KW_DATABASE  {setObjectScope({objectkind::database});} ) name  {beginScope(tokenscope::AsClause);}  KW_AS db_opts  {endScope(tokenscope::AsClause);}  | KW_ALTER KW_TRIGGER  {setObjectScope({objectkind::trigger});}  table_name (KW_TIMESTAMP | disabled_or_enabled) | KW_DROP KW_DATABASE all_option  {setObjectScope({objectkind::database});}  name | KW_DROP KW_USER all_option  {setObjectScope({objectkind::user});}  name | KW_DROP KW_CONSTRAINT name | KW_GIVE name  {beginScope(tokenscope::ToClause);}  KW_TO name  {endScope(tokenscope::ToClause);}  | KW_RENAME specific_or_nil system_entity udf_or_table_name optional_data_type_list rAS_or_TO table_name | macro_statement | create_or_drop_index | journal_archive_stmt | rGLOP_statement | alter_constraint_statement | create_constraint_statement | server_statements | create_zone_statement | alter_zone_statement | drop_zone_statement | dataset_schema_statements | create_map_statement | drop_map_statement | alter_join_hash_index | with_uaf_into )  {endScope(tokenscope::DDLStatement);}  ;
// rule 893
load_export_statement :  {beginScope(tokenscope::LoadExportStatement);}  ( KW_BEGIN ( KW_LOADING table_name  {beginScope(tokenscope::Option);}  KW_ERRORFILES table_name COMMA table_name  {endScope(tokenscope::Option);}  checkpoint_frequency interval_option | KW_MIXWELL table_list interval_option set_option | KW_DELETE KW_MIXWELL table_name KW_WITH table_name KW_ERRORTABLES table_name | KW_DRAWWELL spool_option | query_word UK_CAPTURE rFOR_idx_analysis rWITH_dbqc_options rINTO_qcd_name_option KW_AS UK_WORKLOAD name | KW_USING KW_PLAN_DIRECTIVE optional_for_comparison optional_in_category KW_ON (on_users rACCOUNT_dbql | KW_SESSION) | pd_logging KW_PLAN_DIRECTIVE pd_logging_option optional_in_category KW_ON (on_users rACCOUNT_dbql | KW_SESSION) ) | KW_CHECKPOINT KW_LOADING interval_number end_option | KW_END (KW_LOADING | KW_MIXWELL opt_dump | KW_DRAWWELL | query_word UK_CAPTURE | KW_USING KW_PLAN_DIRECTIVE KW_ON (on_users rACCOUNT_dbql | KW_SESSION) | pd_logging KW_PLAN_DIRECTIVE KW_ON (on_users rACCOUNT_dbql | KW_SESSION)) | KW_MIXWELL table_name KW_WITH table_name opt_and KW_ERRORTABLES table_name COMMA table_name | (KW_EXEC | KW_EXECUTE) KW_MIXWELL  {setObjectScope({objectkind::table});}  table_name | KW_RELEASE KW_MIXWELL table_list opt_in_apply | rAccessCtrl_or_Comment_Stmt | begin_end_dbql rWITH_dbql_options rMODE_opt rDETAILDIAG_opt rLIMIT_dbql  {beginScope(tokenscope::OnClause);}  KW_ON on_dbql_users rACCOUNT_dbql  {endScope(tokenscope::OnClause);}  | flush_request | stats_management_stmt )  {endScope(tokenscope::LoadExportStatement);}  ;
// rule 894
session_clause : (UK_MULTIPLE | UK_SINGLE) KW_SESSION ;
// rule 895
explicit_load_statement : (KW_BEGIN ldi_clause KW_ON table_name_list KW_USING UK_QUERY_BAND quote_string2 (KW_IN session_clause)? | KW_CHECKPOINT ldi_clause KW_FOR UK_QUERY_BAND quote_string2 | KW_END ldi_clause KW_FOR UK_QUERY_BAND quote_string2 (optional_OVERRIDE KW_SESSION)?) ;
// rule 896
stats_management_stmt :  {beginScope(tokenscope::StatsManagementStatement);}  (collect_statistics_demographics (sampled_stats_or_nil (rON_or_nil object_name column_index_list_or_nil opt_value optional_From_SourceTable | column_index_list KW_ON object_name opt_value optional_From_SourceTable) | KW_FOR table_name_list KW_INTO rQCDname optional_all_noindex) | drop_statistics sampled_stats_or_nil (rON_or_nil object_name column_index_list_or_nil | column_index_list KW_ON object_name) | udt_nonSQL99_ddl_statements)  {endScope(tokenscope::StatsManagementStatement);}  ;
// rule 897
spool_option : ( {beginScope(tokenscope::Option);}  (KW_WITH KW_SPOOL | KW_WITH KW_NO KW_SPOOL only_or_nil)  {endScope(tokenscope::Option);} )? ;
// rule 898
flush_request : UK_FLUSH query_word KW_LOGGING  {beginScope(tokenscope::WithClause);}  KW_WITH flush_options  {endScope(tokenscope::WithClause);}  ;
// rule 899
procedure_function_statement :  {beginScope(tokenscope::ProcedureFunctionStatement);}  (create_or_replace_procedure_statement | alter_procedure_statement | create_replace_function_stmt | create_authorization_stmt | create_replace_function_mapping)  {endScope(tokenscope::ProcedureFunctionStatement);}  ;
// rule 900
rAccessCtrl_or_Comment_Stmt : begin_or_end denials with_text  {beginScope(tokenscope::OnClause);}  KW_ON frequency action_or_all  {endScope(tokenscope::OnClause);}  for_constraint_option by_users on_objects | KW_GRANT (KW_LOGON KW_ON all_or_host default_or_user with_null_password | KW_CONNECT UK_THROUGH name ( {beginScope(tokenscope::Option);}  KW_WITH UK_TRUST_ONLY  {endScope(tokenscope::Option);}  |  {beginScope(tokenscope::ToClause);}  KW_TO (KW_PERMANENT dbname_only_list  {endScope(tokenscope::ToClause);}  grant_role_option | dbname_only_list  {endScope(tokenscope::ToClause);}  grant_role_profile_option))) | KW_REVOKE (KW_LOGON KW_ON all_or_host default_or_user | KW_CONNECT UK_THROUGH name ( {beginScope(tokenscope::Option);}  KW_WITH UK_TRUST_ONLY  {endScope(tokenscope::Option);}  |  {beginScope(tokenscope::FromClause);}  rTO_or_FROM (KW_PERMANENT dbname_only_list revoke_role_option | dbname_only_list revoke_role_profile_option)  {endScope(tokenscope::FromClause);} )) | KW_COMMENT rON_or_nil fully_qualified_name rAS_or_nil quote_string_option ;
// rule 901
grant_role_option :  {beginScope(tokenscope::WithClause);}  (KW_WITH KW_ROLE  {beginScope(tokenscope::ItemsList);}  role_list  {endScope(tokenscope::ItemsList);}  | KW_WITHOUT KW_ROLE)  {endScope(tokenscope::WithClause);}  ;
// rule 902
revoke_role_option : ( {beginScope(tokenscope::WithClause);}  KW_WITH KW_ROLE  {beginScope(tokenscope::ItemsList);}  role_list  {endScope(tokenscope::ItemsList);}   {endScope(tokenscope::WithClause);} )? ;
// rule 903
grant_role_profile_option :  {beginScope(tokenscope::WithClause);}  (KW_WITH (KW_ROLE  {beginScope(tokenscope::ItemsList);}  role_list  {endScope(tokenscope::ItemsList);}  (KW_WITH KW_PROFILE name)? | KW_PROFILE name) | KW_WITHOUT KW_ROLE)  {endScope(tokenscope::WithClause);}  ;
// rule 904
revoke_role_profile_option : ( {beginScope(tokenscope::WithClause);}  KW_WITH (KW_ROLE  {beginScope(tokenscope::ItemsList);}  role_list  {endScope(tokenscope::ItemsList);}  (KW_WITH KW_PROFILE)? | KW_PROFILE)  {endScope(tokenscope::WithClause);} )? ;
// rule 905
for_constraint_option : ( {beginScope(tokenscope::ForClause);}  KW_FOR KW_CONSTRAINT name  {endScope(tokenscope::ForClause);} )? ;
// rule 906
create_or_replace_procedure_statement : create_or_replace_procedure rProcedureBody | create_or_replace_proc  {setObjectScope({objectkind::storedprocedure});}  udf_or_sp_name optional_param_def_list external_procedure_options ;
// rule 907
create_or_replace_procedure : create_or_replace_proc  {setObjectScope({objectkind::storedprocedure});}  udf_or_sp_name optional_param_def_list sp_characteristic_list ;
// rule 908
sp_characteristic_list : kvsp_option_list_or_nil rights_clause_or_nil ;
// rule 909
kvsp_option_list_or_nil : (rXSP_characteristic_list)? ;
// rule 910
kvsp_option : rSQL_data_access | result_sets_clause | ext_data_access ;
// rule 911
rights_clause_or_nil : (KW_SQL security_word sp_security_type)? ;
// rule 912
security_word : UK_SECURITY ;
// rule 913
sp_security_type : UK_DEFINER | UK_INVOKER | UK_OWNER | UK_CREATOR ;
// rule 914
create_or_replace_proc : create_or_replace_keyword KW_PROCEDURE ;
// rule 915
rProcedureBody : rSPStmt ;
// rule 916
spname :  {setObjectScope({objectkind::storedprocedure});}  table_name ;
// rule 917
sp_name : spname ;
// rule 918
optional_param_def_list :  {beginScope(tokenscope::ParameterList);}  rLParanthesisToken (param_def_list)? rRParanthesisToken  {endScope(tokenscope::ParameterList);}  ;
// rule 919
rLParanthesisToken : left_paren ;
// rule 920
rRParanthesisToken : CLOSEPAREN ;
// rule 921
param_def_list : param_def | param_def_list  {simpleScope(tokenscope::CommaInList);}  COMMA param_def ;
// rule 922
param_def : opt_in_out_inout name (varname_attr_list | KW_KV_ANYTYPE) ;
// rule 923
opt_in_out_inout : (KW_IN | KW_INOUT | KW_OUT)? ;
// rule 924
result_sets_clause : KW_DYNAMIC KW_RESULT KW_SETS drs_valid_range ;
// rule 925
drs_valid_range : integer ;
// rule 926
rSPStmt : rSPStmt1 SEMICOLON ;
// rule 927
rSPStmt1 : rSPLStmt | locking_option rSQLStmt | rSQLStmt | rMultiStmt ;
// rule 928
rSQLStmt : (call_statement | query | dml_statement | transaction_control_statement | rANSI_ddl_statement | non_ANSI_ddl_statement | rAccessCtrl_or_Comment_Stmt | stats_management_stmt)? ;
// rule 929
rSPLStmt : rIfStmt | rBeginLabelDef rLabelStmt | rCompoundStmt | rIterateStmt | rLeaveStmt | rOpenStmt | rFetchStmt | rCloseStmt | rCaseStmt | rLabelDef rControlStmt | rIteratorStmt | rPrepareStmt | rDeAllocPrepareStmt | rGetDiagStmt | rSignalStmt | rResignalStmt | rPrintNameOrAllocName rPrint_AllocateCursorStmt | rExecuteStmt | rExecuteImmediateStmt ;
// rule 930
rMultiStmt : rBeginStmt rMstmtList rENDsp KW_REQUEST ;
// rule 931
rMstmtList : rMstmtList rMstmtOpt | rMstmtOpt ;
// rule 932
rMstmtOpt : locking_option rSqlMstmt | rSqlMstmt | rSplMstmt ;
// rule 933
rSqlMstmt : rMstmt SEMICOLON ;
// rule 934
rSplMstmt : rMstmt1 SEMICOLON ;
// rule 935
rMstmt : dml_statement | transaction_control_statement | call_statement | query ;
// rule 936
rMstmt1 : rPrepareStmt | rExecuteStmt | rExecuteImmediateStmt ;
// rule 937
rBeginStmt : KW_BEGIN KW_REQUEST ;
// rule 938
rLabelStmt : rCompoundStmt rEndLabel ;
// rule 939
rCompoundStmt :  {beginScope(tokenscope::CompoundStatement);}  begin_tok (rOptDeclareStmt (rSPStmtList)? | rSPStmtList)? rENDsp  {endScope(tokenscope::CompoundStatement);}  ;
// rule 940
begin_tok : KW_BEGIN ;
// rule 941
rSPStmtList : rSPStmtList1 ;
// rule 942
rSPStmtList1 : rSPStmtList1 rSPStmt | rSPStmt ;
// rule 943
rOptDeclareStmt : rDeclareVarOrCondList (rDeclareCursorOrHandlerStmt)? | rDeclareCursorOrHandlerStmt ;
// rule 944
rDeclareVarOrCondList : rDeclareVarOrCondList rDeclareVarOrCondStmt | rDeclareVarOrCondStmt ;
// rule 945
rDeclareVarOrCondStmt : KW_DECLARE varnamelist varname_attr_list rOptDefaultDecln SEMICOLON ;
// rule 946
varname_attr_list : attr_list (optcasesensitivity)? ;
// rule 947
attr_list : varname_data_type (optattrib)? ;
// rule 948
varname_data_type : fdata_type | udt_type ;
// rule 949
optattrib : KW_WITH KW_TIME KW_ZONE | character_set_designation | storage_format_spec (character_set_designation)? ;
// rule 950
optcasesensitivity : KW_CASESPECIFIC | KW_NOT KW_CASESPECIFIC ;
// rule 951
varnamelist : varnamelist  {simpleScope(tokenscope::CommaInList);}  COMMA varname | varname ;
// rule 952
varname : name ;
// rule 953
rOptDefaultDecln : (KW_DEFAULT (signed_constant | datetime_literal1 | period_default) | KW_FOR rCondSQLState)? ;
// rule 954
temporal_timestamp_fnc : UK_TEMPORAL_TIMESTAMP rARGLPAREN rINTNUM CLOSEPAREN ;
// rule 955
rCondSQLState : sql_name (KW_VALUE)? rSqlValue1 ;
// rule 956
rSqlValue1 : rSTRING ;
// rule 957
rPrintNameOrAllocName : UK_ALLOCATE | UK_PRINT ;
// rule 958
rPrint_AllocateCursorStmt : rPrintArgList | rCursorName KW_CURSOR KW_FOR KW_PROCEDURE udf_or_table_name ;
// rule 959
rDeclareCursorOrHandlerStmt : rDeclareCursorStmtList (rDeclareHandlerStmtList)? | rDeclareHandlerStmtList ;
// rule 960
rDeclareCursorStmtList : rDeclareCursorStmtList rDeclareCursorStmt | rDeclareCursorStmt ;
// rule 961
rDeclareCursorStmt : rDeclCursor rOptScrollability KW_CURSOR rWithReturn_option KW_FOR rCursorStmt (KW_ONLY)? SEMICOLON ;
// rule 962
rDeclCursor : KW_DECLARE rCursorName ;
// rule 963
rCursorName : name ;
// rule 964
rOptScrollability : (KW_SCROLL | KW_NO KW_SCROLL)? ;
// rule 965
rWithReturn_option : (KW_WITH KW_RETURN only_or_nil caller_or_client_option | KW_WITHOUT KW_RETURN)? ;
// rule 966
caller_or_client_option : (optional_to (UK_CALLER | UK_CLIENT))? ;
// rule 967
optional_to : (KW_TO)? ;
// rule 968
rCursorStmt : rQueryCursorStmt | statement_name ;
// rule 969
rQueryCursorStmt : query_expression | locking_option query_expression ;
// rule 970
statement_name : name ;
// rule 971
statement_name_or_error : statement_name ;
// rule 972
rDeclareHandlerStmtList : rDeclareHandlerStmtList rDeclareHandlerStmt | rDeclareHandlerStmt ;
// rule 973
rDeclareHandlerStmt : rDeclareHandler rEHForStmt ;
// rule 974
rDeclareHandler : KW_DECLARE rEHTypeToken KW_HANDLER ;
// rule 975
rEHTypeToken : KW_CONTINUE | KW_EXIT ;
// rule 976
rEHForStmt : rEHForStmt1 rSPStmt ;
// rule 977
rEHForStmt1 : ehfor rCondList ;
// rule 978
ehfor : KW_FOR ;
// rule 979
rCondList : rSQLSTATEList | rGenericHandlerList ;
// rule 980
rSQLSTATEList : rSQLSTATEList  {simpleScope(tokenscope::CommaInList);}  COMMA rSQLSTATEValue | rSQLSTATEValue ;
// rule 981
rSQLSTATEValue : sql_name rOptSqlValue ;
// rule 982
sql_name : rule_NAME ;
// rule 983
rOptSqlValue : (KW_VALUE rSqlValue | rSqlValue)? ;
// rule 984
rSqlValue : rSTRING ;
// rule 985
rGenericHandlerList : rGenericHandlerList  {simpleScope(tokenscope::CommaInList);}  COMMA rGenericHandlers | rGenericHandlers ;
// rule 986
rGenericHandlers : KW_SQLEXCEPTION | KW_SQLWARNING | KW_NOT KW_FOUND ;
// rule 987
rCaseStmt :  {beginScope(tokenscope::CaseExpression);}  case_cond rWhenStmtList else_option rEndCaseToken  {endScope(tokenscope::CaseExpression);}  ;
// rule 988
case_cond : case_tok optional_case_op ;
// rule 989
case_tok : KW_CASE ;
// rule 990
rWhenStmtList : rWhenStmtList rWhenStmt | rWhenStmt ;
// rule 991
rWhenStmt :  {beginScope(tokenscope::WhenClause);}  when_cond rSPStmtList  {endScope(tokenscope::WhenClause);}  ;
// rule 992
when_cond : when_tok exp_or_boolean KW_THEN ;
// rule 993
when_tok : KW_WHEN ;
// rule 994
rEndCaseToken : rENDsp KW_CASE ;
// rule 995
rControlStmt : rIteratorStmt rLabel ;
// rule 996
rLabelDef : labelname COLON ;
// rule 997
rLabel : (name)? ;
// rule 998
rBeginLabelDef : labelname COLON ;
// rule 999
labelname : rule_NAME ;
// rule 1000
rEndLabel : (name)? ;
// rule 1001
rIteratorStmt : rWhileStmt | rRepeatStmt | rLoopStmt | rForStmt ;
// rule 1002
rWhileStmt : while_cond rSPStmtList endwhile_tok ;
// rule 1003
while_cond : while_tok boolean KW_DO ;
// rule 1004
endwhile_tok : rENDsp KW_WHILE ;
// rule 1005
while_tok : KW_WHILE ;
// rule 1006
rRepeatStmt : repeat_tok rSPStmtList until_tok boolean rEndRepeatToken ;
// rule 1007
repeat_tok : KW_REPEAT ;
// rule 1008
rEndRepeatToken : rENDsp KW_REPEAT ;
// rule 1009
until_tok : KW_UNTIL ;
// rule 1010
rLoopStmt : loop_tok rSPStmtList endloop_tok ;
// rule 1011
loop_tok : KW_LOOP ;
// rule 1012
endloop_tok : rENDsp KW_LOOP ;
// rule 1013
rIterateStmt : KW_ITERATE name ;
// rule 1014
rLeaveStmt : KW_LEAVE name ;
// rule 1015
prepare_tok : KW_PREPARE ;
// rule 1016
open_tok : KW_OPEN ;
// rule 1017
deallocate_tok : KW_DEALLOCATE ;
// rule 1018
execute_tok : KW_EXECUTE ;
// rule 1019
rPrepareStmt : prepare_tok prepare_statement ;
// rule 1020
prepare_statement : statement_name opt_from ;
// rule 1021
opt_from : KW_FROM into_spec ;
// rule 1022
rDeAllocPrepareStmt : deallocate_tok prepare_tok statement_name_or_error ;
// rule 1023
rResignalStmt : resignal_tok rOptCondOrSQLState rOptSSI ;
// rule 1024
resignal_tok : KW_RESIGNAL ;
// rule 1025
rOptCondOrSQLState : (rCondOrSQLState)? ;
// rule 1026
rSignalStmt : signal_tok rCondOrSQLState rOptSSI ;
// rule 1027
signal_tok : KW_SIGNAL ;
// rule 1028
rCondOrSQLState : sql_name rOptSqlValue2 ;
// rule 1029
rOptSqlValue2 : (KW_VALUE rSqlValue2 | rSqlValue2)? ;
// rule 1030
rSqlValue2 : rSTRING ;
// rule 1031
rOptSSI : (KW_SET rSSIValueList)? ;
// rule 1032
rSSIValueList : rSSIValueList  {simpleScope(tokenscope::CommaInList);}  COMMA rSSIValue | rSSIValue ;
// rule 1033
rSSIValue : rConditionInfoItem EQUAL expression ;
// rule 1034
rConditionInfoItem : UK_CLASS_ORIGIN | UK_COMMAND_FUNCTION | UK_COMMAND_FUNCTION_CODE | UK_CONDITION_IDENTIFIER | UK_CONDITION_NUMBER | UK_MESSAGE_LENGTH | UK_MESSAGE_TEXT | UK_MORE | UK_NUMBER | UK_RETURNED_SQLSTATE | UK_ROW_COUNT | UK_SUBCLASS_ORIGIN | UK_TRANSACTION_ACTIVE ;
// rule 1035
rGetDiagStmt : get_token diagnostics_word rStmtCondInfoItem ;
// rule 1036
get_token : KW_GET ;
// rule 1037
diagnostics_word : UK_DIAGNOSTICS ;
// rule 1038
rStmtCondInfoItem : rStmtInfoItemList | exception_word rCondNumber rCondInfoItemList ;
// rule 1039
exception_word : UK_EXCEPTION ;
// rule 1040
rStmtInfoItemList : rStmtInfoItemList  {simpleScope(tokenscope::CommaInList);}  COMMA rStmtInfoItem | rStmtInfoItem ;
// rule 1041
rStmtInfoItem : target_spec EQUAL rStmtInfoItemName ;
// rule 1042
target_spec : name (DOT name)? ;
// rule 1043
rStmtInfoItemName : UK_COMMAND_FUNCTION | UK_COMMAND_FUNCTION_CODE | UK_MORE | UK_NUMBER | UK_ROW_COUNT | UK_TRANSACTION_ACTIVE ;
// rule 1044
rCondInfoItemList : rCondInfoItemList  {simpleScope(tokenscope::CommaInList);}  COMMA rCondInfoItem | rCondInfoItem ;
// rule 1045
rCondInfoItem : target_spec EQUAL rCondInfoItemName ;
// rule 1046
rCondNumber : signed_constant | name (DOT name)? ;
// rule 1047
rCondInfoItemName : UK_CLASS_ORIGIN | UK_CONDITION_IDENTIFIER | UK_CONDITION_NUMBER | UK_MESSAGE_LENGTH | UK_MESSAGE_TEXT | UK_RETURNED_SQLSTATE | UK_SUBCLASS_ORIGIN ;
// rule 1048
rOpenStmt : open_tok name optional_using_clause ;
// rule 1049
optional_using_clause : (KW_USING into_list)? ;
// rule 1050
rCloseStmt : KW_CLOSE name ;
// rule 1051
rExecuteStmt : execute_tok statement_name optional_using_clause ;
// rule 1052
rExecuteImmediateStmt : execute_tok KW_IMMEDIATE into_spec optional_using_clause1 ;
// rule 1053
optional_using_clause1 : (KW_USING into_list)? ;
// rule 1054
rForStmt : KW_FOR rCursorSpec rSPStmtList rEndForToken ;
// rule 1055
rCursorSpec : rForLoopId KW_AS rOptCursorName rQueryCursorStmt KW_DO ;
// rule 1056
rForLoopId : name ;
// rule 1057
rOptCursorName : (name KW_CURSOR KW_FOR)? ;
// rule 1058
rEndForToken : rENDsp KW_FOR ;
// rule 1059
rPrintArgList : rPrintArgList  {simpleScope(tokenscope::CommaInList);}  COMMA rPrintArgument | rPrintArgument ;
// rule 1060
rPrintArgument : name (DOT name)? | quote_string | number ;
// rule 1061
rFetchStmt : fetch_tok rOptFetchOrientation name target_list ;
// rule 1062
fetch_tok : KW_FETCH ;
// rule 1063
rOptFetchOrientation : (KW_FIRST KW_FROM | KW_NEXT KW_FROM | KW_FROM)? ;
// rule 1064
target_list : KW_INTO into_list ;
// rule 1065
rIfStmt : rIfThen rSPStmtList elseif_option rEndIfToken ;
// rule 1066
rIfThen : if_tok boolean KW_THEN ;
// rule 1067
if_tok : KW_IF ;
// rule 1068
elseif_option : rElseIfStmtlist else_option | else_option ;
// rule 1069
rElseIfStmtlist : rElseIfStmtlist elseifStmt | elseifStmt ;
// rule 1070
else_option : ( {beginScope(tokenscope::ElseClause);}  else_tok rSPStmtList  {endScope(tokenscope::ElseClause);} )? ;
// rule 1071
else_tok : KW_ELSE ;
// rule 1072
elseifStmt : rElseIfToken rSPStmtList ;
// rule 1073
rElseIfToken : elseif_tok boolean KW_THEN ;
// rule 1074
elseif_tok : KW_ELSEIF ;
// rule 1075
rEndIfToken : rENDsp KW_IF ;
// rule 1076
opt_method_attribute_keyword : KW_METHOD | opt_attribute ;
// rule 1077
create_replace_method_stmt : create_or_replace_keyword specific_or_nil optional_instance_constructor_keyword method_keyword udf_or_table_name optional_method_data_list optional_return_type result_cast retain_protection_clause_or_nil optional_for_clause KW_EXTERNAL external_body_reference parameter_style_clause_or_nil external_security_clause_or_nil ;
// rule 1078
optional_instance_constructor_keyword : (KW_CONSTRUCTOR | KW_INSTANCE)? ;
// rule 1079
optional_return_type : (return_type)? ;
// rule 1080
replace_type_stmt : KW_REPLACE rUDT_keyword udf_or_table_name KW_EXTERNAL UK_NAME external_name ;
// rule 1081
create_replace_function_stmt : create_or_replace_keyword function_keyword  {setObjectScope({objectkind::function});}  udf_or_table_name optional_method_data_list return_type result_cast function_characteristic_list retain_protection_clause_or_nil sudf_or_external_or_inline parameter_style_clause_or_nil external_security_clause_or_nil map_opt ;
// rule 1082
create_or_replace_keyword : KW_CREATE | KW_REPLACE ;
// rule 1083
sudf_or_external_or_inline : KW_EXTERNAL external_body_reference | sudf_body_reference | KW_RETURN quote_string_list ;
// rule 1084
sudf_body_reference : rights_clause_or_nil sudf_body ;
// rule 1085
sudf_body : sudf_collation_clause sudf_inline_clause sudf_return_stmt ;
// rule 1086
sudf_inline_clause : UK_INLINE KW_TYPE number ;
// rule 1087
sudf_collation_clause : KW_COLLATION sudf_collation_option ;
// rule 1088
sudf_collation_option : UK_INVOKER ;
// rule 1089
sudf_return_stmt : KW_RETURN return_expr ;
// rule 1090
return_expr : expression ;
// rule 1091
optional_method_data_list : (left_paren (method_param_def_list)? CLOSEPAREN)? ;
// rule 1092
method_param_def_list :  {beginScope(tokenscope::ParameterList);}  method_param_def ( {simpleScope(tokenscope::CommaInList);}  COMMA method_param_def)*  {endScope(tokenscope::ParameterList);}  ;
// rule 1093
method_param_def : (name)? (parameter_definition | KW_VARIANT_TYPE | KW_KV_ANYTYPE | KW_KV_VALIST) ;
// rule 1094
parameter_definition : udf_col_def_attr_list | user_defined_type ;
// rule 1095
udf_return_options : udf_col_def_attr_list | KW_TABLE (OPENPAREN table_function_return_list CLOSEPAREN | KW_VARYING (udf_table_contract | KW_USING KW_FUNCTION KW_LOCAL | UK_COLUMNS left_paren integer CLOSEPAREN)) | user_defined_type | KW_KV_ANYTYPE ;
// rule 1096
table_function_return_list : function_column_definition | table_function_return_list  {simpleScope(tokenscope::CommaInList);}  COMMA function_column_definition ;
// rule 1097
udf_table_contract : KW_USING KW_FUNCTION name ;
// rule 1098
return_type : KW_RETURNS udf_return_options ;
// rule 1099
result_cast : (KW_CAST KW_FROM (udf_col_def_attr_list | user_defined_type))? ;
// rule 1100
udf_col_def_attr_list : fdata_type (udf_col_def_attr)? ;
// rule 1101
udf_col_def_attr : KW_WITH KW_TIME KW_ZONE | character_set_designation | storage_format_spec (character_set_designation)? ;
// rule 1102
function_data_type_attr_list : function_data_type | function_data_type_attr_list function_data_type ;
// rule 1103
function_data_type : fdata_type | udt_type | KW_WITH KW_TIME KW_ZONE | KW_KV_ANYTYPE | KW_KV_VALIST ;
// rule 1104
fdata_type : rANSI_SQL_type | non_ANSI_SQL_type | extended_fdata_type ;
// rule 1105
extended_fdata_type : KW_VARCHAR | KW_CHARACTER KW_VARYING | KW_VARBYTE | KW_VARGRAPHIC ;
// rule 1106
function_characteristic_list : function_characteristic | function_characteristic_list function_characteristic ;
// rule 1107
function_characteristic : language_clause | rSQL_data_access | ext_data_access | specific_keyword table_name | KW_CLASS function_class | parameter_style_clause | deterministic_characteristic | null_call_clause | optional_self_as_result_keyword | rGLOP_set_member_clause | KW_FOR (KW_COMPRESS | decompress_clause) | KW_EXECUTE (KW_NOT)? threadsafe_word | KW_REFERENCES UK_QUERY_BAND | KW_FUNCTIONDESCRIPTOR (quote_string | KW_EXTERNAL external_name) | function_mode ;
// rule 1108
decompress_clause : UK_DECOMPRESS ;
// rule 1109
specific_keyword : KW_SPECIFIC ;
// rule 1110
language_clause : KW_LANGUAGE (KW_SQL | UK_C | UK_CPP | UK_EAH | UK_JAVA | UK_R | UK_SAS) ;
// rule 1111
rSQL_data_access : KW_NO KW_SQL | KW_CONTAINS KW_SQL | KW_READS KW_SQL data_keyword2 | KW_MODIFIES KW_SQL data_keyword2 ;
// rule 1112
ext_data_access : KW_NO KW_EXTERNAL data_keyword2 | KW_READS KW_EXTERNAL data_keyword2 | KW_MODIFIES KW_EXTERNAL data_keyword2 ;
// rule 1113
rGLOP_set_member_clause : KW_USING UK_GLOP KW_SET table_name ;
// rule 1114
retain_protection_clause : UK_RETAIN KW_PROTECTION ;
// rule 1115
parameter_style_clause :  {beginScope(tokenscope::ProcedureOption);}  KW_PARAMETER name parameter_style  {endScope(tokenscope::ProcedureOption);}  ;
// rule 1116
parameter_style_clause_or_nil : (parameter_style_clause)? ;
// rule 1117
function_mode : KW_MODE (primary_option | KW_SECONDARYKEYWORD) ;
// rule 1118
retain_protection_clause_or_nil : (retain_protection_clause)? ;
// rule 1119
function_class : (KW_AGGREGATE | UK_AG) udf_class_option ;
// rule 1120
udf_class_option : (KW_PREPARE KW_COUNT | OPENPAREN integer CLOSEPAREN)? ;
// rule 1121
parameter_style : KW_SQL | UK_JAVA | UK_SQLTABLE | UK_KV_GENERAL | UK_KV_INTERNAL | UK_KV_INTERNAL_SQLTABLE | UK_KV_INTERNAL_SQLTABLE2 | UK_KV_INTERNAL_UAF | UK_KV_INTERNALSQLMR_STYLE ;
// rule 1122
deterministic_characteristic : KW_DETERMINISTIC | KW_NOT KW_DETERMINISTIC ;
// rule 1123
null_call_clause : UK_CALLED KW_ON KW_NULL KW_INPUT | KW_RETURNS KW_NULL KW_ON KW_NULL KW_INPUT ;
// rule 1124
external_body_reference : (UK_NAME external_name | KW_LOCAL)? ;
// rule 1125
external_name : name | quote_string ;
// rule 1126
checkpoint_frequency : ( {beginScope(tokenscope::Option);}  KW_CHECKPOINT integer  {endScope(tokenscope::Option);} )? ;
// rule 1127
interval_number : ( {beginScope(tokenscope::Option);}  KW_INTERVAL integer  {endScope(tokenscope::Option);} )? ;
// rule 1128
interval_option : ( {beginScope(tokenscope::Option);}  KW_WITH KW_INTERVAL  {endScope(tokenscope::Option);} )? ;
// rule 1129
set_option : (KW_SET)? ;
// rule 1130
end_option : ( {beginScope(tokenscope::Option);}  KW_END  {endScope(tokenscope::Option);} )? ;
// rule 1131
opt_and : (KW_AND)? ;
// rule 1132
opt_dump : (KW_DUMP)? ;
// rule 1133
opt_in_apply : (KW_IN name)? ;
// rule 1134
begin_end_dbql : KW_BEGIN query_word KW_LOGGING | KW_END query_word KW_LOGGING | KW_REPLACE query_word KW_LOGGING ;
// rule 1135
query_word : UK_QUERY ;
// rule 1136
rWITH_dbql_options : (KW_WITH dbql_option_list)? ;
// rule 1137
dbql_option_list : one_dbql_option | dbql_option_list  {simpleScope(tokenscope::CommaInList);}  COMMA one_dbql_option ;
// rule 1138
one_dbql_option : dbql_all | dbql_explain | dbql_objects | dbql_sql | dbql_steps | dbql_no_rule | dbql_xmlplan | dbql_statsusage | dbql_lock | dbql_usecount | dbql_utilityinfo | dbql_param | dbql_ful ;
// rule 1139
dbql_all : KW_ALL ;
// rule 1140
dbql_objects : KW_OBJECTS | KW_NO UK_COLUMNS KW_OBJECTS ;
// rule 1141
dbql_sql : KW_SQL ;
// rule 1142
dbql_steps : KW_STEPINFO ;
// rule 1143
dbql_explain : KW_EXPLAIN ;
// rule 1144
dbql_xmlplan : KW_XMLPLAN | UK_VERBOSE KW_XMLPLAN ;
// rule 1145
dbql_no_rule : KW_NONE ;
// rule 1146
dbql_statsusage : UK_STATSUSAGE | UK_DETAILED UK_STATSUSAGE ;
// rule 1147
dbql_usecount : UK_USECOUNT ;
// rule 1148
dbql_utilityinfo : UK_UTILITYINFO ;
// rule 1149
dbql_param : UK_PARAMINFO ;
// rule 1150
dbql_ful : UK_FEATUREINFO ;
// rule 1151
rMODE_opt : (KW_MODE EQUAL integer)? ;
// rule 1152
rDETAILDIAG_opt : (rDetailDiag_Word EQUAL integer)? ;
// rule 1153
rDetailDiag_Word : UK_DETAILDIAG ;
// rule 1154
dbql_lock : KW_LOCK EQUAL integer ;
// rule 1155
rLIMIT_dbql : ( {beginScope(tokenscope::Option);}  KW_LIMIT dbql_limit_opt  {endScope(tokenscope::Option);} )? ;
// rule 1156
dbql_limit_opt : any_dbql_limit | two_dbql_limits ;
// rule 1157
flush_options : flush_option_list ;
// rule 1158
flush_option_list : one_flush_option | flush_option_list  {simpleScope(tokenscope::CommaInList);}  COMMA one_flush_option ;
// rule 1159
one_flush_option : flush_all | flush_alldbql | flush_allkvwm | flush_sql | flush_steps | flush_objects | flush_xml | flush_lock | flush_explain | flush_param | flush_default | flush_summary | flush_kvwmhist | flush_kvwmexep | flush_kvwmevent | flush_usecount ;
// rule 1160
flush_all : KW_ALL ;
// rule 1161
flush_alldbql : UK_ALLDBQL ;
// rule 1162
flush_allkvwm : UK_ALLKVWM ;
// rule 1163
flush_kvwmhist : UK_KVWMHISTORY ;
// rule 1164
flush_kvwmexep : UK_KVWMEXCEPTION ;
// rule 1165
flush_kvwmevent : UK_KVWMEVENT ;
// rule 1166
flush_sql : KW_SQL ;
// rule 1167
flush_steps : KW_STEPINFO ;
// rule 1168
flush_objects : KW_OBJECTS ;
// rule 1169
flush_xml : KW_XMLPLAN | UK_STATSUSAGE ;
// rule 1170
flush_lock : KW_LOCK ;
// rule 1171
flush_explain : KW_EXPLAIN ;
// rule 1172
flush_default : KW_DEFAULT ;
// rule 1173
flush_summary : KW_SUMMARY ;
// rule 1174
flush_param : UK_PARAMINFO ;
// rule 1175
flush_usecount : UK_USECOUNT ;
// rule 1176
any_dbql_limit : dbql_excl_opt | dbql_not_excl_opt ;
// rule 1177
two_dbql_limits : dbql_excl_opt KW_AND (dbql_not_excl_opt | dbql_excl_opt) | dbql_not_excl_opt KW_AND dbql_excl_opt ;
// rule 1178
dbql_excl_opt : summary_opt | threshold_opt ;
// rule 1179
dbql_not_excl_opt : sql_txt_opt ;
// rule 1180
rINTO_qcd_name_option : (KW_INTO name)? ;
// rule 1181
rFOR_idx_analysis : (KW_FOR idx_analysis_word)? ;
// rule 1182
rWITH_dbqc_options : (KW_WITH dbqc_option_list)? ;
// rule 1183
dbqc_option_list : one_dbqc_option | dbqc_option_list  {simpleScope(tokenscope::CommaInList);}  COMMA one_dbqc_option ;
// rule 1184
one_dbqc_option : dbqc_verbose | dbqc_statsusage ;
// rule 1185
dbqc_verbose : UK_VERBOSE ;
// rule 1186
dbqc_statsusage : UK_STATSUSAGE | UK_DETAILED UK_STATSUSAGE ;
// rule 1187
idx_analysis_word : UK_INDEX_ANALYSIS ;
// rule 1188
sql_txt_opt :  {beginScope(tokenscope::Option);}  KW_SQLTEXT ( {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  integer)?  {endScope(tokenscope::Option);}  ;
// rule 1189
summary_opt : KW_SUMMARY  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  integer COMMA integer COMMA integer threshold_modifier? ;
// rule 1190
threshold_opt : KW_THRESHOLD ( {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  integer)? threshold_modifier? ;
// rule 1191
threshold_modifier : UK_CPUTIME | UK_CPUTIMENORM | UK_ELAPSEDSEC | UK_ELAPSEDTIME | UK_IOCOUNT ;
// rule 1192
on_dbql_users : dbname_only_list (EQUAL (left_paren quote_string_list CLOSEPAREN | quote_string))? | KW_ALL UK_RULES? ;
// rule 1193
on_users : KW_ALL | dbname_only_list ;
// rule 1194
rACCOUNT_dbql : (KW_ACCOUNT EQUAL (quote_string | left_paren quote_string_list CLOSEPAREN))? ;
// rule 1195
begin_or_end : (KW_BEGIN KW_LOGGING | KW_END KW_LOGGING) ;
// rule 1196
denials : (UK_DENIALS)? ;
// rule 1197
with_text : ( {beginScope(tokenscope::Option);}  KW_WITH UK_TEXT  {endScope(tokenscope::Option);} )? ;
// rule 1198
frequency : (frequency_rate (KW_AND frequency_rate)?)? ;
// rule 1199
frequency_rate : (KW_EACH | KW_FIRST | UK_LAST) ;
// rule 1200
action_or_all : (KW_ALL |  {beginScope(tokenscope::ItemsList);}  action_list  {endScope(tokenscope::ItemsList);} ) ;
// rule 1201
action_list : actionX optional_grant_column_list | action_list  {simpleScope(tokenscope::CommaInList);}  COMMA actionX optional_grant_column_list ;
// rule 1202
actionX : (operation_wo_override_constraint_right | KW_GRANT | KW_CREATE KW_GROUP | KW_ALTER KW_GROUP | KW_DROP KW_GROUP | KW_OVERRIDE (KW_REPLICATION | override_constraint_privilege)) ;
// rule 1203
by_users : ( {beginScope(tokenscope::ByClause);}  KW_BY dbname_only_list  {endScope(tokenscope::ByClause);} )? ;
// rule 1204
dbname_only_list :  {setObjectScope({objectkind::database, objectkind::user});}  dbname_only ( {simpleScope(tokenscope::CommaInList);}  COMMA  {setObjectScope({objectkind::database, objectkind::user});}  dbname_only)* ;
// rule 1205
dbname_only : name ;
// rule 1206
on_objects : ( {beginScope(tokenscope::OnClause);}  KW_ON on_object_list  {endScope(tokenscope::OnClause);} )? ;
// rule 1207
udfname_list_or_all : (KW_ALL | table_name_list) ;
// rule 1208
on_object_list : on_object | on_object_list  {simpleScope(tokenscope::CommaInList);}  COMMA on_object ;
// rule 1209
on_object :  {beginScope(tokenscope::Option);}  (KW_DATABASE  {setObjectScope({objectkind::database});}  name | KW_USER  {setObjectScope({objectkind::user});}  name | KW_FOREIGN server_word table_name | system_entity mapping_or_table_name)  {endScope(tokenscope::Option);}  ;
// rule 1210
mapping_or_table_name : (UK_MAPPING table_name | table_name) ;
// rule 1211
all_or_host : (KW_ALL |  {beginScope(tokenscope::ItemsList);}  host_id_list  {endScope(tokenscope::ItemsList);} ) ;
// rule 1212
host_id_list : rINTNUM | host_id_list  {simpleScope(tokenscope::CommaInList);}  COMMA rINTNUM ;
// rule 1213
default_or_user : (KW_AS KW_DEFAULT | KW_TO dbname_only_list | KW_FROM dbname_only_list) ;
// rule 1214
with_null_password : (KW_WITH KW_NULL KW_PASSWORD)? ;
// rule 1215
table_list : table_name ( {simpleScope(tokenscope::CommaInList);}  COMMA table_name)* ;
// rule 1216
collect_statistics_demographics : KW_COLLECT optional_summary (KW_STATISTICS | UK_DEMOGRAPHICS | UK_STAT | UK_STATS) ;
// rule 1217
drop_statistics : KW_DROP rOLD_or_nil statistics ;
// rule 1218
statistics : KW_STATISTICS | UK_STAT | UK_STATS ;
// rule 1219
column_index_list2 : KW_INDEX (left_paren field_name_list CLOSEPAREN | name) | KW_COLUMN (expression | left_paren expression_list CLOSEPAREN) ;
// rule 1220
single_column_index_list2_or_nil : (column_index_list2)? ;
// rule 1221
column_columnlist_index : KW_COLUMN (expression (opt_expr)? | left_paren expression_list CLOSEPAREN optional_name) | index ;
// rule 1222
column_index_list : column_columnlist_index | column_index_list  {simpleScope(tokenscope::CommaInList);}  COMMA column_columnlist_index ;
// rule 1223
column_index_list_or_nil : (column_index_list)? ;
// rule 1224
opt_value : (KW_VALUES  {beginScope(tokenscope::Arguments);}  left_paren expression_list CLOSEPAREN  {endScope(tokenscope::Arguments);} )? ;
// rule 1225
sampled_stats_or_nil : (KW_USING stats_into_dbc | stats_into_qcd | stats_from_qcd)? ;
// rule 1226
statsusingoptions : rNO_SYSTEM_or_nil KW_SAMPLE optional_percent_indicator rFOR_CURRENT_or_nil | rNO_SYSTEM_or_nil KW_THRESHOLD optional_percent_indicator rFOR_CURRENT_or_nil | rNO_SYSTEM_or_nil KW_THRESHOLD rINTEGER_or_nil UK_DAYS rFOR_CURRENT_or_nil | KW_NO rTHRESHOLDPERCENT KW_PERCENT rFOR_CURRENT_or_nil | (UK_MAXINTERVALS | UK_MAXVALUELENGTH) integer rFOR_CURRENT_or_nil | UK_SYSTEM (UK_MAXINTERVALS rFOR_CURRENT_or_nil | UK_MAXVALUELENGTH rFOR_CURRENT_or_nil) ;
// rule 1227
stats_into_dbc : statsusingoptions | stats_into_dbc KW_AND statsusingoptions ;
// rule 1228
optional_summary : (KW_SUMMARY)? ;
// rule 1229
optional_percent_indicator : (integer KW_PERCENT | decimal KW_PERCENT | KW_PERCENT)? ;
// rule 1230
optional_for_queryid : (KW_FOR query_word integer)? ;
// rule 1231
optional_set_queryid : (KW_SET query_word integer)? ;
// rule 1232
optional_sampleid : (KW_SAMPLEID integer)? ;
// rule 1233
optional_using_modified : (KW_USING UK_MODIFIED)? ;
// rule 1234
optional_update_modified : (KW_UPDATE UK_MODIFIED)? ;
// rule 1235
stats_into_qcd : KW_FOR KW_SAMPLE number optional_PERCENT KW_INTO name optional_set_queryid optional_sampleid optional_update_modified ;
// rule 1236
stats_from_qcd : KW_FROM name optional_for_queryid optional_sampleid optional_using_modified ;
// rule 1237
stats_from_qcd_or_nil : (stats_from_qcd)? ;
// rule 1238
optional_From_SourceTable : ( {beginScope(tokenscope::FromClause);}  KW_FROM temp_or_nil  {setObjectScope({objectkind::table, objectkind::hashindex, objectkind::joinindex});}  table_name column_index_list_or_nil  {endScope(tokenscope::FromClause);} )? ;
// rule 1239
fully_qualified_name :  {setObjectScope({objectkind::column, objectkind::database, objectkind::user, objectkind::function, objectkind::macro, objectkind::storedprocedure, objectkind::table, objectkind::view, objectkind::trigger, objectkind::datatype});}  name (DOT name (DOT name)?)? | KW_DATABASE  {setObjectScope({objectkind::database});}  name | KW_USER  {setObjectScope({objectkind::user});}  name | KW_ROLE name | KW_CONSTRAINT name | KW_FOREIGN server_word name (DOT name)? | system_entity table_name | KW_COLUMN  {setObjectScope({objectkind::column});}  field_spec | KW_PROFILE name | KW_GROUP name | UK_GLOP KW_SET  {setObjectScope({objectkind::table});}  table_name | UK_FILE table_name | KW_MAP name ;
// rule 1240
rAS_or_nil : (KW_AS | KW_IS)? ;
// rule 1241
rON_or_nil : (KW_ON)? ;
// rule 1242
owner_clause : ( {beginScope(tokenscope::FromClause);}  KW_FROM  {setObjectScope({objectkind::database, objectkind::user});}  name  {endScope(tokenscope::FromClause);} )? ;
// rule 1243
rAS_or_TO : KW_AS | KW_TO ;
// rule 1244
db_opts : db_opt | db_opts optional_comma db_opt ;
// rule 1245
db_opt :  {beginScope(tokenscope::Option);}  ( journal_fallback_option | KW_PERMANENT ( {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  expression optional_BYTES skewlimit_option | skewlimit_option) | KW_SPOOL ( {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  expression optional_BYTES skewlimit_option | skewlimit) | KW_ACCOUNT  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (quote_string | left_paren quote_string_list CLOSEPAREN) | KW_DROP KW_DEFAULT KW_JOURNAL KW_TABLE ( {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  table_name)? | KW_DEFAULT (KW_JOURNAL KW_TABLE  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}   {setObjectScope({objectkind::table});}  table_name | KW_ROLE  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  rolename_opt | KW_DATABASE  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  name | KW_MAP  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (name | KW_NULL) optional_MAPOVERRIDE | character_set_designation) | KW_PASSWORD  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (KW_NULL | name (KW_FOR KW_USER)?) | KW_RELEASE KW_PASSWORD KW_LOCK | KW_STARTUP  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (quote_string | KW_NULL) | KW_COLLATION  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  collation_value | KW_TEMPORARY ( {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  expression optional_BYTES skewlimit_option | skewlimit) | KW_TIME KW_ZONE  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (KW_LOCAL | quote_string | MINUS_SIGN quote_string | KW_NULL) | KW_DATEFORM  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (KW_ANSIDATE | KW_INTEGERDATE | KW_NULL) | KW_PROFILE  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (name | KW_NULL) | KW_CONSTRAINT  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  asgd_constr | exportwidth_word  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (KW_DEFAULT | quote_string) | dba_word | KW_NOT dba_word | KW_DEFAULT KW_MAP  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (name optional_MAPOVERRIDE | KW_NULL) | KW_TRANSFORM left_paren (udt_transform_group_setting_list)? CLOSEPAREN )  {endScope(tokenscope::Option);}  ;
// rule 1246
asgd_constr : name left_paren asgd_constr_valuenames CLOSEPAREN ;
// rule 1247
asgd_constr_valuenames : asgd_constr_valuename | asgd_constr_valuenames  {simpleScope(tokenscope::CommaInList);}  COMMA asgd_constr_valuename | KW_NULL ;
// rule 1248
skewlimit : KW_SKEW  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (expression optional_PERCENT | KW_DEFAULT optional_PERCENT) ;
// rule 1249
skewlimit_option : (skewlimit)? ;
// rule 1250
asgd_constr_valuename : name default_opt ;
// rule 1251
udt_transform_group_setting_list : udt_transform_group_setting | udt_transform_group_setting_list  {simpleScope(tokenscope::CommaInList);}  COMMA udt_transform_group_setting ;
// rule 1252
udt_transform_group_setting : table_name optional_cdt_attribute EQUAL name ;
// rule 1253
optional_BYTES : (kw_BYTE_alias)? ;
// rule 1254
optional_MAPOVERRIDE : (KW_OVERRIDE not_or_nil KW_ON KW_ERROR)? ;
// rule 1255
rDATABASE_or_USER : KW_DATABASE | KW_USER ;
// rule 1256
quote_string_list : quote_string2 | quote_string_list  {simpleScope(tokenscope::CommaInList);}  COMMA quote_string2 ;
// rule 1257
quote_string2 : rSTRING ;
// rule 1258
collation_value : UK_ASCII | UK_CHARSET_COLL | UK_EBCDIC | UK_HOST | UK_JIS_COLL | UK_MULTINATIONAL ;
// rule 1259
macro_statement :  {beginScope(tokenscope::MacroStatement);}  macro_keyword  {setObjectScope(DynamicScopes);}  udf_or_table_name option_parameter_definition_list  {beginScope(tokenscope::AsClause);}  KW_AS macro_body  {endScope(tokenscope::AsClause);}   {endScope(tokenscope::MacroStatement);}  ;
// rule 1260
macro_keyword : KW_CREATE KW_MACRO  {DynamicScopes = {objectkind::database, objectkind::user};}  | KW_CM  {DynamicScopes = {objectkind::database, objectkind::user};}  | KW_REPLACE KW_MACRO  {DynamicScopes = {objectkind::macro};}  ;
// rule 1261
option_parameter_definition_list : (left_paren (rKVBS_parameter_definition_list | rSQL_parameter_definition_list) CLOSEPAREN)? ;
// rule 1262
macro_body : left_paren request CLOSEPAREN ;
// rule 1263
create_or_drop_index : create_drop_keyword index_list  {beginScope(tokenscope::OnClause);}  KW_ON temp_or_nil  {setObjectScope({objectkind::table, objectkind::joinindex});}  table_name  {endScope(tokenscope::OnClause);}  | create_join_index  {setObjectScope({objectkind::database, objectkind::user});}  table_name join_index_opts  {beginScope(tokenscope::AsClause);}  KW_AS query index_list_opt  {endScope(tokenscope::AsClause);}  | create_hash_index  {setObjectScope({objectkind::database, objectkind::user});}  udf_or_table_name join_index_opts  {beginScope(tokenscope::Arguments);}  left_paren expression_list CLOSEPAREN  {endScope(tokenscope::Arguments);}   {beginScope(tokenscope::OnClause);}  KW_ON  {setObjectScope({objectkind::table});}  table_name  {endScope(tokenscope::OnClause);}  by_clause order_clause ;
// rule 1264
by_clause : ( {beginScope(tokenscope::ByClause);}  KW_BY field_name_list_option  {endScope(tokenscope::ByClause);} )? ;
// rule 1265
order_clause : ( {beginScope(tokenscope::OrderByClause);}  KW_ORDER KW_BY sort_type hash_index_order_spec_list  {endScope(tokenscope::OrderByClause);} )? ;
// rule 1266
hash_index_order_spec_list : ( {beginScope(tokenscope::Arguments);}  left_paren order_spec_list CLOSEPAREN  {endScope(tokenscope::Arguments);} )? ;
// rule 1267
sort_type : (KW_HASH | rORDERBYVALUES)? ;
// rule 1268
sort_option : ( {beginScope(tokenscope::OrderByClause);}  KW_ORDER KW_BY sort_type field_name_list_option  {endScope(tokenscope::OrderByClause);} )? ;
// rule 1269
rowloadid_option : (rWITHNOTOKEN load_word KW_IDENTITY | rWITHLOADTOKEN KW_IDENTITY)? ;
// rule 1270
load_word : UK_LOAD ;
// rule 1271
create_drop_keyword : KW_CREATE | KW_DROP ;
// rule 1272
create_join_index : KW_CREATE KW_JOIN KW_INDEX ;
// rule 1273
create_hash_index : KW_CREATE KW_HASH KW_INDEX ;
// rule 1274
join_index_opts : (join_index_attribute)? ;
// rule 1275
join_index_attribute :  {simpleScope(tokenscope::CommaInList);}  COMMA join_index_option | join_index_attribute  {simpleScope(tokenscope::CommaInList);}  COMMA join_index_option ;
// rule 1276
join_index_option : fallback_option | checksum_mergeblockratio_tbblc_attribute | map_clause ;
// rule 1277
fallback_option : option_NO KW_FALLBACK optional_PROTECTION ;
// rule 1278
temp_or_nil : (KW_TEMPORARY)? ;
// rule 1279
rNO_SYSTEM_or_nil : ((KW_NO | UK_SYSTEM))? ;
// rule 1280
rINTEGER_or_nil : (integer)? ;
// rule 1281
rCURRENT_or_nil : (KW_CURRENT)? ;
// rule 1282
rOLD_or_nil : (KW_OLD)? ;
// rule 1283
rFOR_CURRENT_or_nil : (KW_FOR KW_CURRENT)? ;
// rule 1284
rSEQUENCED_or_nil : (UK_SEQUENCED)? ;
// rule 1285
rSHOW_IN_XML : KW_SHOW (KW_IN UK_XML)? ;
// rule 1286
rCURRENT_SUMMARY : (KW_CURRENT (KW_SUMMARY)? | KW_SUMMARY (KW_CURRENT)?)? ;
// rule 1287
rQCDname : name ;
// rule 1288
optional_all_noindex : (KW_ALL | KW_WITH KW_NO KW_INDEX)? ;
// rule 1289
rKVBS_statement : KW_DATABASE  {setObjectScope({objectkind::database, objectkind::user});}  name | (KW_EXEC | KW_EXECUTE)  {setObjectScope({objectkind::macro});}  udf_or_table_name (left_paren entry_list CLOSEPAREN)? | KW_ECHO quote_string | rSHOW_IN_XML ( temp_or_nil specific_or_nil optional_instance_constructor_keyword system_entity mapping_or_udf optional_data_type_list optional_for_clause | KW_JOIN KW_INDEX  {setObjectScope({objectkind::joinindex});}  table_name | KW_HASH KW_INDEX  {setObjectScope({objectkind::hashindex});}  table_name | KW_QUALIFIED showdml_statement | showdml_statement | rCURRENT_SUMMARY statistics optional_stat_values rSEQUENCED_or_nil column_index_list_or_nil KW_ON object_name stats_from_qcd_or_nil | KW_FOREIGN server_word table_name | KW_MAP name ) | KW_SHOW ( ceh_errortablefor_option table_name | KW_REPLICATION KW_GROUP name | KW_PLAN_DIRECTIVE pd_name optional_in_category | UK_QUERY KW_LOGGING  {beginScope(tokenscope::OnClause);}  KW_ON on_dbql_users rACCOUNT_dbql  {endScope(tokenscope::OnClause);}  | KW_CONSTRAINT name | UK_GLOP KW_SET table_name | KW_OLD statistics optional_stat_values column_index_list_or_nil KW_ON object_name | UK_FILE udf_or_table_name ) |  {beginScope(tokenscope::HelpStatement);}  KW_HELP (UK_GLOP KW_SET table_name | help_statements)  {endScope(tokenscope::HelpStatement);}  |  {beginScope(tokenscope::SetClause);}  KW_SET (KW_SESSION session_attribute | KW_TIME KW_ZONE (KW_LOCAL | simple_expression))  {endScope(tokenscope::SetClause);}  |  {beginScope(tokenscope::SetClause);}  KW_SS session_attribute  {endScope(tokenscope::SetClause);}  | KW_DIAGNOSTIC ( diag_type_string | KW_REQUEST opt_NOT KW_ON KW_FOR level | name (AT_SIGN name opt_NOT KW_ON KW_FOR level | EQUAL name DOT name summary_only opt_NOT KW_ON KW_FOR level)? | UK_COPY KW_STATISTICS KW_FROM name DOT name rAS_or_TO name DOT name opt_NOT KW_ON KW_FOR level | KW_ALL (KW_NOT KW_ON KW_FOR level | CARET KW_ON KW_FOR level) | KW_PLAN_DIRECTIVE optional_for_comparison plan_quote_string | KW_RANDOM OPENPAREN random_percent CLOSEPAREN optional_max_cost optional_seed KW_FOR level | KW_HELP (KW_RANDOM KW_FOR level | KW_USING KW_PLAN_DIRECTIVE | pd_logging KW_PLAN_DIRECTIVE) | KW_DUMP KW_XMLPLAN (KW_NOT KW_ON KW_FOR level | name KW_REQUEST name comment_string KW_ON KW_FOR level) | KW_SET KW_XMLPLAN name KW_REQUEST name KW_ON KW_FOR level ) | rIndex_Analysis_Statement | rRestart_Index_Analysis_Statement | check_index_statement ;
// rule 1290
check_index_statement : KW_INITIATE KW_CHECK (KW_HASH | KW_JOIN) KW_INDEX table_name ;
// rule 1291
comment_string : (single_quote_string)? ;
// rule 1292
random_percent : integer ;
// rule 1293
optional_max_cost : (KW_MAXIMUM optional_cost_word OPENPAREN integer CLOSEPAREN)? ;
// rule 1294
optional_cost_word : (UK_COST)? ;
// rule 1295
optional_seed : (seed_word OPENPAREN optional_seed_value CLOSEPAREN)? ;
// rule 1296
optional_seed_value : (seed_value COMMA seed_value COMMA seed_value)? ;
// rule 1297
seed_word : UK_SEED ;
// rule 1298
seed_value : integer ;
// rule 1299
summary_only : (UK_SUMMARYONLY)? ;
// rule 1300
opt_attribute : ((UK_ATTR | UK_ATTRIBUTE | UK_ATTRIBUTES | UK_ATTRS))? ;
// rule 1301
call_statement :  {beginScope(tokenscope::CallStatement);}  rCall_Token left_paren entry_list CLOSEPAREN  {endScope(tokenscope::CallStatement);}  ;
// rule 1302
rCall_Token : KW_CALL  {setObjectScope({objectkind::storedprocedure});}  udf_or_table_name ;
// rule 1303
level : KW_SESSION (KW_TABLE table_name | rDATABASE_or_USER name)? | (UK_IFP | UK_SYSTEM | UK_SYSTEMTEST) table_db_or_nothing | KW_REQUEST ;
// rule 1304
table_db_or_nothing : (KW_TABLE table_name | rDATABASE_or_USER name)? ;
// rule 1305
diag_type_string : name opt_name_or_NOT KW_ON KW_FOR level | KW_SET (KW_CURRENT KW_VALIDTIME KW_SELECT KW_AS latest_word opt_NOT KW_ON KW_FOR level | KW_SESSION KW_MAP twonames_or_NOT KW_ON KW_FOR level | opt_name_or_NOT KW_ON KW_FOR level) | KW_DUMP rDUMP_stmt | KW_HELP (rCOSTS_opt rSyst_name | KW_PROFILE level optional_help_profile_option) ;
// rule 1306
optional_help_profile_option : (left_paren help_profile_option CLOSEPAREN)? ;
// rule 1307
help_profile_option : help_profile_option_name optional_help_profile_params ;
// rule 1308
help_profile_option_name : (UK_ALLPARAMS | UK_COST | UK_INIT | UK_INTERNAL | UK_NONOPTCOST | UK_NONOPTINIT | UK_OPTIONS | UK_OVERLAYS | UK_PARAMID) ;
// rule 1309
optional_help_profile_params : (profile_param_id ( {simpleScope(tokenscope::CommaInList);}  COMMA profile_param_id)?)? ;
// rule 1310
profile_param_id : integer ;
// rule 1311
rDUMP_stmt : rCOSTS_opt rDUMP_stmt2 ;
// rule 1312
rDUMP_stmt2 : name rDUMP_stmt3 ;
// rule 1313
rDUMP_stmt3 : quote_string_option | KW_TABLE table_name | rDATABASE_or_USER name ;
// rule 1314
rCOSTS_opt : (UK_COSTS | UK_SAMPLES | UK_MAPS | KW_SESSION KW_MAP) ;
// rule 1315
rSyst_name : (name)? ;
// rule 1316
opt_name_or_NOT : (UK_COSTS | UK_MAPS | UK_SAMPLES) name_or_2names | KW_PROFILE (name | KW_NOT) | opt_NOT | KW_ALL (UK_MAPS | UK_SAMPLES) KW_NOT ;
// rule 1317
name_or_2names : name (opt_NOT | COMMA KW_PROFILE name) | KW_NOT | COMMA KW_PROFILE KW_NOT ;
// rule 1318
rIndex_Analysis_Statement : KW_INITIATE analysis_type analysis_word optional_tablelist KW_FOR name KW_IN name KW_AS name optional_SET_Clause optional_KeepIndex_ModStats_Clauses optional_WithIndex_Clause optional_Checkpoint_Clause optional_TimeLimit_Clause ;
// rule 1319
analysis_word : UK_ANALYSIS ;
// rule 1320
optional_tablelist : (KW_ON table_name_list)? ;
// rule 1321
optional_SET_Clause : (KW_SET rIndexAnalysisParameters)? ;
// rule 1322
optional_WithIndex_Clause : (KW_WITH optional_no_keyword KW_INDEX KW_TYPE integer_list)? ;
// rule 1323
rIndexAnalysisParameters : rIndexAnalysisParameter ( {simpleScope(tokenscope::CommaInList);} COMMA rIndexAnalysisParameter )* ;
// rule 1324
rIndexAnalysisParameter : (UK_CHANGERATE | UK_COLUMNSPERINDEX | UK_COLUMNSPERJOININDEX | UK_INDEXESPERTABLE | UK_INDEXMAINTMODE | UK_SEARCHSPACE) EQUAL integer ;
// rule 1325
optional_KeepIndex_ModStats_Clauses : (rKeepIndex_ModStats_Clause (rKeepIndex_ModStats_Clause)?)? ;
// rule 1326
rKeepIndex_ModStats_Clause : keep_or_use_name index_or_modified ;
// rule 1327
keep_or_use_name : (UK_KEEP | UK_USE) ;
// rule 1328
index_or_modified : KW_INDEX | UK_MODIFIED statistics ;
// rule 1329
optional_Checkpoint_Clause : (KW_CHECKPOINT integer)? ;
// rule 1330
optional_TimeLimit_Clause : (KW_TIME KW_LIMIT EQUAL signed_number)? ;
// rule 1331
analysis_type : (KW_INDEX | UK_PARTITION) ;
// rule 1332
rRestart_Index_Analysis_Statement : KW_RESTART KW_INDEX analysis_word KW_FOR name KW_IN name indexname optional_Checkpoint_Clause optional_TimeLimit_Clause ;
// rule 1333
indexname : KW_AS name ;
// rule 1334
on_off : (KW_OFF | KW_ON) ;
// rule 1335
session_attribute : KW_DATABASE name | KW_COLLATION collation_value | KW_OVERRIDE KW_REPLICATION on_off | KW_SUBSCRIBER on_off | KW_ACCOUNT  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  quote_string  {beginScope(tokenscope::Option);}  KW_FOR session_or_request  {endScope(tokenscope::Option);}  | KW_DATEFORM  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  (KW_ANSIDATE | KW_INTEGERDATE) | function_keyword KW_TRACE function_trace_options | function_debug_or_characteristics_options |  {beginScope(tokenscope::ItemsList);}  security_constraint_list  {endScope(tokenscope::ItemsList);}  | stmt_temporal_qualifier | temporal_granularity KW_TO granularity_level | calendar_name  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  name | UK_JSON UK_IGNORE errors_keyword on_off | UK_DOT UK_NOTATION dot_notation_on_error_options KW_ON KW_ERROR | UK_SEARCHUIFDBPATH  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  dbname_only_list | ansiqual_name | session_loading_option | KW_CHARACTER KW_SET name UK_PASS name on_off | UK_UDFSEARCHPATH  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  dbname_only_list KW_FOR function_keyword  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  udfname_list_or_all ;
// rule 1336
session_loading_option :  {beginScope(tokenscope::Option);}  KW_FOR option_NO ldi_clause  {endScope(tokenscope::Option);}  ;
// rule 1337
ansiqual_name : UK_ANSIQUALIFIER ;
// rule 1338
calendar_name : UK_CALENDAR ;
// rule 1339
temporal_granularity : UK_TTGRANULARITY ;
// rule 1340
granularity_level : (KW_REQUEST | KW_TRANSACTION | UK_LOGICALROW) ;
// rule 1341
exportwidth_word : UK_EXPORTWIDTH ;
// rule 1342
dba_word : UK_DBA ;
// rule 1343
security_constraint_list : security_constraint | security_constraint_list  {simpleScope(tokenscope::CommaInList);}  COMMA security_constraint ;
// rule 1344
security_constraint : KW_CONSTRAINT  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  name  {beginScope(tokenscope::Arguments);}  left_paren (constr_valuenames | KW_NULL) CLOSEPAREN  {endScope(tokenscope::Arguments);}  ;
// rule 1345
constr_valuenames : name | constr_valuenames COMMA name ;
// rule 1346
function_debug_or_characteristics_options : UK_DEBUG function_debug_options | UK_CHARACTERISTICS  {beginScope(tokenscope::Option);}  KW_AS KW_TRANSACTION rIsolation_word rLevel_word isolation_level_value  {endScope(tokenscope::Option);}  ;
// rule 1347
function_trace_options : KW_OFF | KW_USING quote_string  {beginScope(tokenscope::Option);}  KW_FOR optional_trace KW_TABLE table_name  {endScope(tokenscope::Option);}  ;
// rule 1348
optional_trace : (KW_TRACE)? ;
// rule 1349
function_debug_options : KW_OFF | opt_object_type table_name on_off optional_at_amp optional_for_user ;
// rule 1350
optional_at_amp : (KW_AT integer | integer)? ;
// rule 1351
optional_for_user : (KW_FOR name)? ;
// rule 1352
session_or_request : (KW_REQUEST | KW_SESSION) ;
// rule 1353
attr_word : (UK_ATTR | UK_ATTRIBUTE | UK_ATTRIBUTES | UK_ATTRS) ;
// rule 1354
drelk_attribute : qbandstring upd_or_nil KW_FOR KW_SESSION KW_VOLATILE ;
// rule 1355
qband_attribute : qbandstring upd_or_nil KW_FOR session_or_txn volatile_or_nil ;
// rule 1356
upd_or_nil : (KW_UPDATE)? ;
// rule 1357
session_or_txn : (KW_SESSION | KW_TRANSACTION) ;
// rule 1358
volatile_or_nil : (KW_VOLATILE)? ;
// rule 1359
qbandstring : (NAMED_QUESTIONMARK | QUESTIONMARK) | COLON name | name | quote_string ;
// rule 1360
rIsolation_word : UK_ISOLATION ;
// rule 1361
rLevel_word : UK_LEVEL ;
// rule 1362
isolation_level_value : first_IsoValue_word optional_second_IsoValue_word ;
// rule 1363
first_IsoValue_word : (UK_READ | UK_RU | UK_SERIALIZABLE | UK_SR) ;
// rule 1364
optional_second_IsoValue_word : (UK_UNCOMMITTED)? ;
// rule 1365
db_or_remotedb_name : name (AT_SIGN name)? ;
// rule 1366
opt_uaf_layer : (UK_LAYER name)? ;
// rule 1367
help_statements : KW_DATABASE  {setObjectScope({objectkind::database});}  db_or_remotedb_name | KW_USER  {setObjectScope({objectkind::user});}  name | specific_or_nil optional_instance_constructor_keyword system_entity2 udf_or_remote_or_table_name optional_cdt_attribute opt_method_attribute_keyword optional_data_type_list optional_for_clause opt_uaf_layer | UK_COLUMNMETA help_column_expr | KW_COLUMN help_column_expr_maybe_errtbl_clause | UK_ART KW_COLUMN help_artcolumn_expr | temp_or_nil KW_INDEX udf_or_table_name (cover_option left_paren field_name_list CLOSEPAREN sort_option)? | KW_CONSTRAINT name DOT name (DOT name)? | rCURRENT_or_nil statistics rON_or_nil temp_or_nil table_name single_column_index_list2_or_nil stats_from_qcd_or_nil | KW_TEMPORARY statistics rON_or_nil table_name single_column_index_list2_or_nil stats_from_qcd_or_nil | KW_VOLATILE KW_TABLE | quote_string | KW_SESSION secconstr_option | KW_REPLICATION KW_GROUP name | KW_PLAN_DIRECTIVE begin_request pd_request end_request optional_with_plan | ceh_errortablefor_option table_name | KW_FOREIGN foreign_object | storage_format UK_SCHEMA table_name | UK_SCHEMA name schema_option ;
// rule 1368
from_art_clause : KW_FROM from_ceh_list ;
// rule 1369
help_artcolumn_expr : select_artcolumn_list from_art_option opt_uaf_layer | ASTERISK from_art_clause opt_uaf_layer ;
// rule 1370
from_art_option : (from_art_clause)? ;
// rule 1371
help_column_expr : select_expr_list from_option | ASTERISK from_clause ;
// rule 1372
help_column_expr_maybe_errtbl_clause : help_column_expr | select_expr_list from_ceh_clause | ASTERISK from_ceh_clause ;
// rule 1373
secconstr_option : (KW_CONSTRAINT)? ;
// rule 1374
column_definition : column_name (column_definition_attribute_list | KW_CONSTRAINT)? ;
// rule 1375
column_name :  {setObjectScope({objectkind::column});}  name ;
// rule 1376
function_column_definition : name parameter_definition ;
// rule 1377
column_definition_attribute_list : column_definition_attribute | column_definition_attribute_list column_definition_attribute ;
// rule 1378
column_definition_attribute : column_definition_attribute_no_udt | udt_type ;
// rule 1379
column_definition_attribute_no_udt : data_type | data_type_attribute | compress_clause | KW_NO KW_COMPRESS | column_constraint | temporal_column_attribute | UK_AUTO KW_COLUMN | KW_NOT UK_AUTO KW_COLUMN ;
// rule 1380
compress_clause : rVLC_spec | rALC_spec | rALD_spec ;
// rule 1381
rALC_spec : KW_COMPRESS KW_USING optional_function table_name ;
// rule 1382
rALD_spec : name KW_USING optional_function table_name ;
// rule 1383
rVLC_spec : KW_COMPRESS (compress_constant | optional_values left_paren compress_list CLOSEPAREN) ;
// rule 1384
optional_function : (KW_FUNCTION)? ;
// rule 1385
optional_values : (KW_VALUES)? ;
// rule 1386
compress_constant : (quote_string2 | signed_number | KW_UNTIL_CHANGED)? ;
// rule 1387
compress_list : compress_list_constant | compress_list  {simpleScope(tokenscope::CommaInList);}  COMMA compress_list_constant ;
// rule 1388
compress_list_constant : quote_string2 | signed_number | KW_DATE quote_string2 | KW_NULL | KW_TIMESTAMP quote_string2 | KW_TIME quote_string2 | KW_UNTIL_CHANGED ;
// rule 1389
conversion_attribute : data_type | castable_data_attribute | at_clause | udt_type ;
// rule 1390
at_clause : KW_AT cast_time_zone_specifier ;
// rule 1391
cast_attribute1 : data_type | castable_data_attribute | udt_type ;
// rule 1392
cast_attribute2 : data_type | castable_data_attribute ;
// rule 1393
data_type : rANSI_SQL_type | non_ANSI_SQL_type ;
// rule 1394
rANSI_SQL_type : KW_INTEGER | KW_SMALLINT | KW_DECIMAL optional_decimal | KW_NUMERIC optional_decimal | KW_NUMBER optional_number | KW_FLOAT optional_precision | KW_REAL | KW_DOUBLE KW_PRECISION | KW_CHARACTER ( {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);} )? | rFULL_ANSI_SQL_type | period_data_type ;
// rule 1395
udt_type : (UK_SYSUDTLIB DOT)?  {setObjectScope({objectkind::datatype});}  name | json_data_type | dataset_data_type | geom_data_type | xml_data_type ;
// rule 1396
json_data_type : (UK_SYSUDTLIB DOT)? json_specification ;
// rule 1397
json_specification : UK_JSON (rARGLPAREN lob_length CLOSEPAREN (inline_length)? | inline_length) ;
// rule 1398
optional_cdt_attribute : (cdt_attribute)? ;
// rule 1399
optional_cdt_character_set_designation : (character_set_designation)? ;
// rule 1400
cdt_attribute : character_set_designation | storage_format_spec (character_set_designation)? ;
// rule 1401
storage_format_spec : UK_STORAGE rKV_STORAGE_FORMAT storage_format ;
// rule 1402
rKV_STORAGE_FORMAT : KW_FORMAT ;
// rule 1403
storage_format : UK_AVRO | UK_BSON | UK_CSV | UK_UBJSON ;
// rule 1404
dataset_data_type : (UK_SYSUDTLIB DOT)? dataset_specification ;
// rule 1405
dataset_specification : UK_DATASET (rARGLPAREN lob_length CLOSEPAREN (inline_length)? | inline_length)? storage_format_spec ;
// rule 1406
dot_notation_on_error_options : KW_DEFAULT | KW_ERROR | KW_NULL | UK_LIST ;
// rule 1407
geom_data_type : (UK_SYSUDTLIB DOT)? geom_specification ;
// rule 1408
geom_specification : UK_ST_GEOMETRY (rARGLPAREN lob_length CLOSEPAREN (inline_length)? | inline_length)? ;
// rule 1409
inline_length : UK_INLINE UK_LENGTH integer ;
// rule 1410
optional_decimal : ( {beginScope(tokenscope::Arguments);}  left_paren integer optional_integer CLOSEPAREN  {endScope(tokenscope::Arguments);} )? ;
// rule 1411
optional_number : ( {beginScope(tokenscope::Arguments);}  left_paren integer_or_star optional_integer CLOSEPAREN  {endScope(tokenscope::Arguments);} )? ;
// rule 1412
integer_or_star : integer | ASTERISK ;
// rule 1413
optional_integer : (COMMA integer)? ;
// rule 1414
rFULL_ANSI_SQL_type : KW_DATE | KW_TIME optional_precision | KW_TIMESTAMP optional_precision | KW_INTERVAL interval_qualifier | KW_VARCHAR  {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);}  | KW_CHARACTER KW_VARYING  {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);}  | blob_type | clob_type | KW_BIGINT ;
// rule 1415
blob_type : blob_type_name length_option transfer_mode_option ;
// rule 1416
blob_type_name : KW_BLOB | KW_BINARY KW_LARGE KW_OBJECT ;
// rule 1417
clob_type : clob_type_name length_option transfer_mode_option ;
// rule 1418
clob_type_name : KW_CLOB | KW_CHARACTER KW_LARGE KW_OBJECT ;
// rule 1419
length_option : (left_paren lob_length CLOSEPAREN)? ;
// rule 1420
transfer_mode_option : (transfer_modes)? ;
// rule 1421
transfer_modes : KW_AS (KW_LOCATOR | KW_DEFERRED (KW_BY UK_NAME)?) ;
// rule 1422
optional_precision : ( {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);} )? ;
// rule 1423
interval_qualifier : non_second_datetime_field optional_precision (KW_TO datetime_field optional_precision)? | KW_SECOND optional_decimal ;
// rule 1424
datetime_field : non_second_datetime_field | KW_SECOND ;
// rule 1425
non_second_datetime_field : KW_DAY | KW_HOUR | KW_MINUTE | KW_MONTH | KW_TIMEZONE_HOUR | KW_TIMEZONE_MINUTE | KW_YEAR ;
// rule 1426
non_ANSI_SQL_type : kw_BYTE_alias ( {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);} )? | KW_VARBYTE  {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);}  | KW_LONG KW_VARCHAR | KW_GRAPHIC ( {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);} )? | KW_VARGRAPHIC  {beginScope(tokenscope::Arguments);}  left_paren integer CLOSEPAREN  {endScope(tokenscope::Arguments);}  | KW_LONG KW_VARGRAPHIC | KW_BYTEINT ;
// rule 1427
data_type_attribute : KW_NOT KW_NULL | CARET KW_NULL | KW_DEFAULT (signed_constant | datetime_literal1 | period_default) | non_ANSI_data_type_attribute | KW_GENERATED (always KW_AS KW_IDENTITY optional_idc_params | KW_BY KW_DEFAULT KW_AS KW_IDENTITY optional_idc_params | UK_SYSTEM UK_TIMECOLUMN | UK_TIMECOLUMN) | system_time_period_start_col_spec | system_time_period_end_col_spec ;
// rule 1428
system_time_period_start_col_spec : KW_GENERATED always KW_AS KW_ROW KW_START ;
// rule 1429
system_time_period_end_col_spec : KW_GENERATED always KW_AS KW_ROW KW_END ;
// rule 1430
period_default : period_literal | period_constructor ;
// rule 1431
temporal_column_attribute : KW_AS KW_VALIDTIME | optional_AS KW_TRANSACTIONTIME ;
// rule 1432
optional_idc_params : (left_paren idc_params CLOSEPAREN)? ;
// rule 1433
idc_params : idc_param | idc_params idc_param ;
// rule 1434
idc_param : KW_START KW_WITH signed_exact_number | option_NO (increment_or_minmaxvalue option_BY signed_exact_number | KW_CYCLE) ;
// rule 1435
option_BY : (KW_BY)? ;
// rule 1436
exact_number : integer | decimal ;
// rule 1437
signed_exact_number : (exact_number | add_op exact_number)? ;
// rule 1438
increment_or_minmaxvalue : UK_INCREMENT | UK_MAXVALUE | UK_MINVALUE ;
// rule 1439
always : UK_ALWAYS ;
// rule 1440
signed_constant : constant2 | add_op_number ;
// rule 1441
non_ANSI_data_type_attribute : castable_data_attribute | KW_NULL | KW_WITH KW_DEFAULT | rKV_WITH_SCHEMA UK_SCHEMA table_name ;
// rule 1442
rKV_WITH_SCHEMA : KW_WITH ;
// rule 1443
castable_data_attribute : KW_NAMED name | KW_UPPERCASE | KW_CASESPECIFIC | KW_NOT KW_CASESPECIFIC | CARET KW_CASESPECIFIC | format_or_title quote_string | KW_WITH KW_TIME KW_ZONE | character_set_designation | storage_format_spec ;
// rule 1444
cast_time_zone_specifier : KW_LOCAL | KW_TIME KW_ZONE simple_expression | simple_expression | UK_SOURCE KW_TIME KW_ZONE ;
// rule 1445
character_set_designation : KW_CHARACTER KW_SET (KW_GRAPHIC | UK_KANJI1 | UK_KANJISJIS | UK_LATIN | UK_UNICODE) ;
// rule 1446
format_or_title : KW_FORMAT | KW_TITLE ;
// rule 1447
column_constraint : constraint_name_qualifier (KW_UNIQUE | KW_PRIMARY KW_KEY | KW_REFERENCES softbatchri_option udf_or_table_name optional_parent_key | check_keyword left_paren boolean CLOSEPAREN) | KW_VALIDTIME (KW_PRIMARY KW_KEY | KW_UNIQUE | KW_AND (tt_current_qualifier (KW_PRIMARY KW_KEY | KW_UNIQUE | check_keyword left_paren boolean CLOSEPAREN) | tt_generic_qualifier KW_REFERENCES softbatchri_option udf_or_table_name optional_parent_key) | check_keyword left_paren boolean CLOSEPAREN | KW_REFERENCES softbatchri_option udf_or_table_name optional_parent_key)? | KW_BETWEEN signed_number KW_AND signed_number ;
// rule 1448
constraint_name_qualifier : (KW_CONSTRAINT name (constr_temporal_qualifier)? | constr_temporal_qualifier1)? ;
// rule 1449
constraint_name_option : (KW_CONSTRAINT name (constr_temporal_qualifier)? | constr_temporal_qualifier)? ;
// rule 1450
softbatchri_option : (KW_WITH (KW_NO)? KW_CHECK KW_OPTION)? ;
// rule 1451
optional_parent_key : (left_paren field_name_list referenced_period_spec CLOSEPAREN)? ;
// rule 1452
referenced_period_spec : (COMMA UK_PERIOD field_name)? ;
// rule 1453
signed_number : number | add_op_number ;
// rule 1454
add_op_number : add_op number ;
// rule 1455
// A literal that decimal takes is taken by integer or floating first (an
// ambiguity goes to its lowest alternative), so decimal stands here no
// more: as an alternative it sent every number to full-context prediction.
number : integer | floating ;
// rule 1456
integer : rINTNUM ;
// rule 1457
floating : rAPPROXNUM ;
// rule 1458
decimal : rEXACTNUM ;
// rule 1459
lob_length : integer multiplier ;
// rule 1460
multiplier : (UK_G | UK_K | UK_M)? ;
// rule 1461
add_op : PLUS_SIGN | MINUS_SIGN ;
// rule 1462
mult_op : KW_MOD | ASTERISK | SLASH ;
// rule 1463
quote_string : rSTRING | quote_string rSTRING ;
// rule 1464
journal_archive_stmt : checkpoint_statement | KW_DELETE (KW_DATABASE  {setObjectScope({objectkind::database});}  name optional_ALL | KW_USER  {setObjectScope({objectkind::user});}  name optional_ALL | KW_JOURNAL dbname COMMA KW_TO integer option_override | KW_RESTORE KW_JOURNAL dbname COMMA KW_TO integer) | KW_RESTART (KW_DELETE KW_JOURNAL | rollback_or_rollforward quote_string roll_option_list) | dump_or_restore (KW_LOCK KW_FOR tables_word dbname_list optional_using_temp_table null_norighttbl_option optional_nocomma_NOWAIT | KW_RIGHT checking_word KW_FOR dbname_list null_into_option) | KW_RELEASE KW_LOCK table_name_list rRelLock_option_list | rollback_or_rollforward dbname_list amp_list_option | KW_REVALIDATE KW_REFERENCES KW_FOR table_name COMMA table_name COMMA KW_INDEX EQUAL integer ;
// rule 1465
journal_archive_stmt2 :  {beginScope(tokenscope::JournalArchiveStatement);}  ( KW_DUMP rNOFAL_JOUR_NIL dbname_list COMMA (dump_list | optional_using_temp_table optional_WITH_DICTIONARY) | KW_RESTART (KW_DUMP dbname_list restart_dump_options | KW_RESTORE dbname_list restore_options) | KW_RESTORE rNOFAL_JOUR_NIL (dbname all_option restore_options | left_paren dbname_list CLOSEPAREN all_option restore_options) | KW_LOGGING online_word archive_word (KW_ON KW_FOR dbname_list online_options | KW_OFF KW_FOR dbname_list option_override) | KW_LOGGING UK_INCREMENTAL archive_word (KW_ON KW_FOR dbname_list incremental_options | KW_OFF KW_FOR dbname_list) | UK_INCREMENTAL KW_RESTORE UK_ALLOW write_word KW_FOR dbname_list )  {endScope(tokenscope::JournalArchiveStatement);}  ;
// rule 1466
online_word : UK_ONLINE ;
// rule 1467
write_word : UK_WRITE ;
// rule 1468
archive_word : UK_ARCHIVE ;
// rule 1469
dbname_list : dbname | dbname_list  {simpleScope(tokenscope::CommaInList);}  COMMA dbname ;
// rule 1470
roll_option_list : ( {simpleScope(tokenscope::CommaInList);}  COMMA roll_list)? ;
// rule 1471
roll_list : roll_option | roll_list  {simpleScope(tokenscope::CommaInList);}  COMMA roll_option ;
// rule 1472
roll_option : amp_list | KW_NAMED name | KW_TO integer ;
// rule 1473
option_override : (COMMA KW_OVERRIDE)? ;
// rule 1474
table_name_list :  {setObjectScope({objectkind::table, objectkind::view});}  table_name ( {simpleScope(tokenscope::CommaInList);}  COMMA  {setObjectScope({objectkind::table, objectkind::view});}  table_name)* ;
// rule 1475
rRelLock_option_list : (COMMA rRelLock_list | hut_where_clause rRelLock_option_list)? ;
// rule 1476
rRelLock_list : rRelLock_option | rRelLock_list COMMA rRelLock_option ;
// rule 1477
rRelLock_option : KW_OVERRIDE | KW_ROLLFORWARD | cluster_or_PN | KW_ALL ;
// rule 1478
hut_where_clause : KW_WHERE boolean ;
// rule 1479
rNOFAL_JOUR_NIL : (KW_NO KW_FALLBACK | KW_JOURNAL)? ;
// rule 1480
null_into_option : (KW_INTO table_name)? ;
// rule 1481
null_norighttbl_option : (UK_NORIGHT table_name | UK_ERRORTBL table_name)? ;
// rule 1482
online_options : optional_NOWAIT optional_using_temp_table null_norighttbl_option ;
// rule 1483
incremental_options : optional_comma optional_del_log_rows optional_nocomma_NOWAIT ;
// rule 1484
optional_del_log_rows : (KW_DELETE KW_LOG KW_ROWS)? ;
// rule 1485
restore_options : (COMMA (restore_opt_list | optional_using_temp_table (optional_WITH_DICTIONARY | COMMA (bar_except_clause | KW_EXCEPT KW_ENABLED))))? ;
// rule 1486
restore_opt_list : restore_option | restore_opt_list COMMA restore_option ;
// rule 1487
restore_option : cluster_or_PN | rALTER_option | bar_where_clause | KW_WHERE KW_QUALIFIED | bar_log_where_clause | bar_except_clause | bar_errortable ;
// rule 1488
rALTER_option : KW_ALTER a_table_list ;
// rule 1489
a_table_list : rALTER_DBTab | a_table_list rALTER_DBTab ;
// rule 1490
rALTER_DBTab : name DOT name ;
// rule 1491
cluster_or_PN : cluster | amp_list ;
// rule 1492
amp_list : KW_AMP EQUAL integer_list ;
// rule 1493
amp_list_option : (COMMA amp_list)? ;
// rule 1494
cluster : KW_CLUSTER EQUAL integer_list ;
// rule 1495
optional_using_temp_table : (KW_USING KW_NO KW_LOCK | KW_NUMBER KW_TABLE integer KW_NUMBER KW_DATABASE integer KW_NUMBER KW_UNIQUE KW_DATABASE integer)? ;
// rule 1496
integer_list : integer | integer_list integer ;
// rule 1497
bar_where_clause : KW_WHERE boolean ;
// rule 1498
bar_except_clause : KW_EXCEPT left_paren table_list CLOSEPAREN ;
// rule 1499
bar_log_where_clause : KW_LOG KW_WHERE boolean ;
// rule 1500
bar_errortable : KW_ERRORTABLES table_name ;
// rule 1501
restart_dump_options : (restart_dump_list)? ;
// rule 1502
restart_dump_list :  {simpleScope(tokenscope::CommaInList);}  COMMA restart_dump_option | restart_dump_list  {simpleScope(tokenscope::CommaInList);}  COMMA restart_dump_option ;
// rule 1503
restart_dump_option : cluster_or_PN | bar_where_clause ;
// rule 1504
dump_list : dump_option | dump_list  {simpleScope(tokenscope::CommaInList);}  COMMA dump_option ;
// rule 1505
dump_option : cluster_or_PN | KW_USING (KW_LOCK (KW_NOWAIT)? | KW_GROUP KW_LOCK (KW_NOWAIT)?) | bar_where_clause ;
// rule 1506
checkpoint_statement : KW_CHECKPOINT (KW_RESTART)? rCheckPt_name rCheckPt_option_list | KW_RESTART KW_CHECKPOINT optional_DSA ;
// rule 1507
rCheckPt_name :  {setObjectScope({objectkind::table});}  table_name | KW_JOURNAL  {setObjectScope({objectkind::database, objectkind::user});}  dbname ;
// rule 1508
rCheckPt_option_list : (COMMA rCheckPt_list)? ;
// rule 1509
rCheckPt_list : rCheckPt_option | rCheckPt_list  {simpleScope(tokenscope::CommaInList);}  COMMA rCheckPt_option ;
// rule 1510
rCheckPt_option : KW_NAMED name | KW_TO integer | KW_USING lock_type KW_LOCK | KW_INTO KW_DUMP KW_JOURNAL ;
// rule 1511
dbname : name (DOT name)? ;
// rule 1512
alter_procedure_statement : KW_ALTER KW_PROCEDURE  {setObjectScope({objectkind::storedprocedure});}  table_name proc_language_optional_clause alter_procedure_opts ;
// rule 1513
proc_language_optional_clause : ( {beginScope(tokenscope::ProcedureOption);}  language_clause  {endScope(tokenscope::ProcedureOption);} )? ;
// rule 1514
alter_procedure_opts :  {beginScope(tokenscope::ProcedureOption);}  (UK_COMPILE optional_compile_options protected_mode_opt at_time_zone_opt | KW_EXECUTE not_or_nil name compile_lib_opt)  {endScope(tokenscope::ProcedureOption);}  ;
// rule 1515
at_time_zone_opt : (KW_AT KW_TIME KW_ZONE time_zone_opt)? ;
// rule 1516
time_zone_opt : KW_LOCAL | quote_string | MINUS_SIGN quote_string ;
// rule 1517
protected_mode_opt : (KW_EXECUTE not_or_nil UK_PROTECTED)? ;
// rule 1518
compile_lib_opt : (UK_COMPILE only_or_nil)? ;
// rule 1519
optional_compile_options : (KW_WITH compile_options | KW_ONLY)? ;
// rule 1520
compile_options : compile_opt | compile_options  {simpleScope(tokenscope::CommaInList);}  COMMA compile_opt ;
// rule 1521
compile_opt : optional_no_keyword (UK_PRINT | UK_SPL | UK_WARNING) ;
// rule 1522
optional_no_keyword : (KW_NO)? ;
// rule 1523
rCASE_N_list : boolean | rCASE_N_list  {simpleScope(tokenscope::CommaInList);}  COMMA rCASE_N_item ;
// rule 1524
rCASE_N_item : boolean | name ;
// rule 1525
test_expr : expression | left_paren test_expr_list CLOSEPAREN ;
// rule 1526
test_expr_list : expression  {simpleScope(tokenscope::CommaInList);}  COMMA expression | test_expr_list  {simpleScope(tokenscope::CommaInList);}  COMMA expression ;
// rule 1527
rCASE_N_options : (COMMA rCASE_N_option1)? ;
// rule 1528
rCASE_N_option1 : KW_NO KW_CASE (COMMA unknown_word | KW_OR unknown_word (COMMA unknown_word)?)? ;
// rule 1529
range_condition_list : range_condition | range_condition_list  {simpleScope(tokenscope::CommaInList);}  COMMA range_condition ;
// rule 1530
range_condition : range_start and_range_end each_range_size ;
// rule 1531
range_start : range_value | left_paren range_value_list CLOSEPAREN ;
// rule 1532
range_value_list : range_value  {simpleScope(tokenscope::CommaInList);}  COMMA range_value | range_value_list  {simpleScope(tokenscope::CommaInList);}  COMMA range_value ;
// rule 1533
range_value : expression | ASTERISK ;
// rule 1534
range_options : (COMMA range_option1)? ;
// rule 1535
range_option1 : KW_NO range_word (COMMA unknown_word | KW_OR unknown_word (COMMA unknown_word)?)? ;
// rule 1536
and_range_end : (KW_AND range_end)? ;
// rule 1537
range_end : range_value | left_paren range_value_list CLOSEPAREN ;
// rule 1538
each_range_size : (KW_EACH range_size)? ;
// rule 1539
range_size : expression | left_paren range_size_list CLOSEPAREN ;
// rule 1540
range_size_list : expression  {simpleScope(tokenscope::CommaInList);}  COMMA expression | range_size_list  {simpleScope(tokenscope::CommaInList);}  COMMA expression ;
// rule 1541
rangelevel_word : (UK_RANGE | UK_RANGE_L1 | UK_RANGE_L2 | UK_RANGE_L3 | UK_RANGE_L4 | UK_RANGE_L5 | UK_RANGE_L6 | UK_RANGE_L7 | UK_RANGE_L8 | UK_RANGE_L9 | UK_RANGE_L10 | UK_RANGE_L11 | UK_RANGE_L12 | UK_RANGE_L13 | UK_RANGE_L14 | UK_RANGE_L15 | UK_RANGE_L16 | UK_RANGE_L17 | UK_RANGE_L18 | UK_RANGE_L19 | UK_RANGE_L20 | UK_RANGE_L21 | UK_RANGE_L22 | UK_RANGE_L23 | UK_RANGE_L24 | UK_RANGE_L25 | UK_RANGE_L26 | UK_RANGE_L27 | UK_RANGE_L28 | UK_RANGE_L29 | UK_RANGE_L30 | UK_RANGE_L31 | UK_RANGE_L32 | UK_RANGE_L33 | UK_RANGE_L34 | UK_RANGE_L35 | UK_RANGE_L36 | UK_RANGE_L37 | UK_RANGE_L38 | UK_RANGE_L39 | UK_RANGE_L40 | UK_RANGE_L41 | UK_RANGE_L42 | UK_RANGE_L43 | UK_RANGE_L44 | UK_RANGE_L45 | UK_RANGE_L46 | UK_RANGE_L47 | UK_RANGE_L48 | UK_RANGE_L49 | UK_RANGE_L50 | UK_RANGE_L51 | UK_RANGE_L52 | UK_RANGE_L53 | UK_RANGE_L54 | UK_RANGE_L55 | UK_RANGE_L56 | UK_RANGE_L57 | UK_RANGE_L58 | UK_RANGE_L59 | UK_RANGE_L60 | UK_RANGE_L61 | UK_RANGE_L62) ;
// rule 1542
range_word : UK_RANGE ;
// rule 1543
unknown_word : UK_UNKNOWN ;
// rule 1544
partitioned_word : UK_PARTITIONED ;
// rule 1545
alter_partition_options : (alter_partition_option1)? ;
// rule 1546
alter_partition_option1 : partition_name KW_BY partitioning_levels null_partition_handler | alter_partition_option2 ;
// rule 1547
alter_partition_option11 : partition_name KW_BY partitioning_levels null_partition_handler | alter_partition_option2 ;
// rule 1548
alter_partition_option2 : KW_NOT partitioned_word | alter_partitioning_expr_list null_partition_handler ;
// rule 1549
alter_partitioning_expr_list : alter_partitioning_expr | alter_partitioning_expr_list handlecommappi alter_partitioning_expr ;
// rule 1550
handlecommappi : COMMA ;
// rule 1551
alter_partitioning_expr : KW_DROP rangelevel_word (KW_WHERE boolean optional_add_rangelevel | alter_ranges optional_add_rangelevel) | add_rangelevel ;
// rule 1552
optional_add_rangelevel : (add_rangelevel)? ;
// rule 1553
add_rangelevel : KW_ADD rangelevel_word alter_ranges ;
// rule 1554
alter_ranges : KW_BETWEEN range_condition_list range_options | range_option1 | unknown_word ;
// rule 1555
null_partition_handler : (KW_WITH (KW_DELETE | KW_INSERT optional_into table_name))? ;
// rule 1556
not_unique_option : (KW_UNIQUE | KW_NOT KW_UNIQUE)? ;
// rule 1557
part_index_name_option : (nameppi | KW_NOT KW_NAMED)? ;
// rule 1558
replication_table_list :  {setObjectScope({objectkind::table});}  table_name ( {simpleScope(tokenscope::CommaInList);}  COMMA  {setObjectScope({objectkind::table});}  table_name)* ;
// rule 1559
optional_member_list : (OPENPAREN replication_table_list CLOSEPAREN)? ;
// rule 1560
create_replication_statement : KW_CREATE KW_REPLICATION KW_GROUP group_name optional_member_list ;
// rule 1561
add_replication_table_list : KW_ADD table_name ( {simpleScope(tokenscope::CommaInList);}  COMMA KW_ADD table_name)* ;
// rule 1562
drop_replication_table_list : KW_DROP table_name ( {simpleScope(tokenscope::CommaInList);}  COMMA KW_DROP table_name)* ;
// rule 1563
alter_replication_statement : KW_ALTER KW_REPLICATION KW_GROUP group_name (add_replication_table_list (COMMA drop_replication_table_list)? | drop_replication_table_list)? ;
// rule 1564
drop_replication_statement : KW_DROP KW_REPLICATION KW_GROUP group_name ;
// rule 1565
role_option : KW_PRIMARY | KW_SUBSCRIBER ;
// rule 1566
replicated_table_list : replicated_table | replicated_table_list  {simpleScope(tokenscope::CommaInList);}  COMMA replicated_table ;
// rule 1567
replicated_table : quote_string ;
// rule 1568
optional_replicated_table_list : (replicated_table_list)? ;
// rule 1569
internal_replication_statement : KW_REPLICATION ( KW_GROUP integer (KW_ROLE role_option optional_PROTECTION | KW_INITIATE optional_replicated_table_list | KW_SUSPEND optional_replicated_table_list | KW_RESUME optional_replicated_table_list | optional_OVERRIDE KW_TERMINATE optional_replicated_table_list | KW_OFF optional_replicated_table_list | KW_ON optional_replicated_table_list) | KW_TABLE (replicated_table KW_FORMAT integer KW_CHARACTER KW_SET integer name KW_TYPE integer | left_paren table_name_list CLOSEPAREN) | KW_HELP KW_TABLE replicated_table | KW_GROUP group_name (data_keyword2 UK_SIGNON rINTEGER_or_nil UK_VERSION integer | KW_CONNECT rINTEGER_or_nil UK_VERSION integer KW_FORMAT integer KW_CHARACTER KW_SET integer UK_HOST KW_TYPE integer | KW_INITIATE | KW_TERMINATE) ) ;
// rule 1570
create_type_statement : KW_CREATE rUDT_keyword new_type ;
// rule 1571
new_type : table_name get_node method_specification_list ;
// rule 1572
get_node : type_specifier compress encrypt ;
// rule 1573
type_specifier : KW_EXTERNAL UK_NAME external_name | KW_AS (udt_predef_list udt_final_word | left_paren attribute_list CLOSEPAREN instantiable_clause KW_NOT nameRule | attribute_type UK_ARRAY cdt_element_references (KW_DEFAULT KW_NULL)? | array_oracle_directive oracle_array_element_references KW_OF attribute_type (KW_DEFAULT KW_NULL)?) ;
// rule 1574
array_oracle_directive : UK_VARRAY | KW_VARYING UK_ARRAY ;
// rule 1575
cdt_element_references : cdt_element_reference (cdt_element_references)? ;
// rule 1576
cdt_element_reference : OPEN_SQUARE_BRACKET (signed_number (COLON signed_number (COLON signed_number)?)? | signed_number COLON | ASTERISK | COLON signed_number) CLOSE_SQUARE_BRACKET | cdt_list ;
// rule 1577
oracle_array_element_references : oracle_array_element_reference (oracle_array_element_references)? ;
// rule 1578
oracle_array_element_reference : left_paren signed_number (COLON signed_number)? CLOSEPAREN ;
// rule 1579
array_element_references_expression : name (DOT name (DOT name)?)? cdt_element_references ;
// rule 1580
opt_cdt_reference_chain : (cdt_reference_chain)? ;
// rule 1581
cdt_reference_chain : json_non_array_ref opt_cdt_references ;
// rule 1582
opt_cdt_references : (cdt_references)? ;
// rule 1583
cdt_references : cdt_reference | cdt_references cdt_reference ;
// rule 1584
cdt_reference : json_non_array_ref | cdt_element_reference ;
// rule 1585
json_non_array_ref : DOT (name | ASTERISK) | DOUBLEDOT (name | ASTERISK | cdt_element_reference) ;
// rule 1586
cdt_list : OPEN_SQUARE_BRACKET (cdt_list_item  {simpleScope(tokenscope::CommaInList);}  COMMA cdt_list_item opt_cdt_list_items | name) CLOSE_SQUARE_BRACKET ;
// rule 1587
opt_cdt_list_items : (COMMA cdt_list_items)? ;
// rule 1588
cdt_list_items : cdt_list_item | cdt_list_items  {simpleScope(tokenscope::CommaInList);}  COMMA cdt_list_item ;
// rule 1589
cdt_list_item : name | signed_number ;
// rule 1590
dot_notation_expression : dot_notation_column_reference ;
// rule 1591
dot_notation_column_reference : dot_notation_first_name ( DOT name (cdt_reference_chain | cdt_element_references opt_cdt_reference_chain)? | cdt_element_references opt_cdt_reference_chain | DOUBLEDOT (name opt_cdt_references | cdt_element_references opt_cdt_reference_chain) ) ;
// rule 1592
dot_notation_first_name : dot_notation_first_NAME ;
// rule 1593
dot_notation_first_NAME : name ;
// rule 1594
compress : (KW_COMPRESS)? ;
// rule 1595
encrypt : (UK_ENCRYPT)? ;
// rule 1596
instantiable_clause : (UK_INSTANTIABLE)? ;
// rule 1597
attribute_list : attribute_def | attribute_list  {simpleScope(tokenscope::CommaInList);}  COMMA attribute_def ;
// rule 1598
attr_name_list : name | attr_name_list  {simpleScope(tokenscope::CommaInList);}  COMMA name ;
// rule 1599
attribute_def : name attribute_type ;
// rule 1600
attribute_type : udt_predef_list | udt_type | udt_type cdt_attribute ;
// rule 1601
udt_predef_list : udt_predef_type | udt_predef_list udt_predef_type ;
// rule 1602
udt_predef_type : data_type | KW_WITH KW_TIME KW_ZONE | character_set_designation | storage_format_spec ;
// rule 1603
method_specification_list : (method_specification ( {simpleScope(tokenscope::CommaInList);}  COMMA method_specification)*)? ;
// rule 1604
method_specification : optional_instance_constructor_keyword method_keyword udf_or_table_name optional_method_data_list return_type result_cast method_characteristic_list ;
// rule 1605
optional_self_as_result_keyword : UK_SELF KW_AS KW_RESULT ;
// rule 1606
method_characteristic_list : function_characteristic | method_characteristic_list function_characteristic ;
// rule 1607
user_defined_type : (UK_SYSUDTLIB DOT)?  {setObjectScope({objectkind::datatype});}  name (cdt_attribute)? | json_data_type optional_cdt_attribute | dataset_data_type optional_cdt_character_set_designation | geom_data_type | xml_data_type ;
// rule 1608
alter_type_statement : KW_ALTER rUDT_keyword  {setObjectScope({objectkind::datatype});}  table_name alter_attr_method ;
// rule 1609
alter_attr_method : alter_attr | alter_method | UK_COMPILE only_or_nil ;
// rule 1610
alter_attr : KW_ADD attribute_word attribute_list | KW_DROP attribute_word attr_name_list ;
// rule 1611
alter_method : KW_ADD method_specification_list | KW_DROP specific_method_designator1 ;
// rule 1612
attribute_word : UK_ATTRIBUTE ;
// rule 1613
udt_final_word : UK_FINAL ;
// rule 1614
specific_method_designator1 : KW_SPECIFIC method_keyword udf_or_table_name | optional_instance_constructor_keyword method_keyword udf_or_table_name optional_data_type_list ;
// rule 1615
udt_SQL99_ddl_statements :  {beginScope(tokenscope::UDTStatement);}  (udt_create_cast_statement | udt_drop_cast_statement | udt_create_ordering_statement | udt_drop_ordering_statement | udt_create_transform_statement | udt_drop_transform_statement)  {endScope(tokenscope::UDTStatement);}  ;
// rule 1616
udt_SQL99_nonsp_ddl_statements :  {beginScope(tokenscope::UDTStatement);}  (create_type_statement | alter_type_statement)  {endScope(tokenscope::UDTStatement);}  ;
// rule 1617
udt_nonSQL99_ddl_statements :  {beginScope(tokenscope::UDTStatement);}  (udt_replace_cast_statement | udt_replace_ordering_statement | udt_replace_transform_statement)  {endScope(tokenscope::UDTStatement);}  ;
// rule 1618
udt_nonSQL99_nonsp_ddl_statements : create_replace_method_stmt | replace_type_stmt | udt_help_cast_statement | udt_help_transform_statement | udt_show_cast_statement | udt_set_transform_statement ;
// rule 1619
function_designator : specific_or_nil KW_FUNCTION udf_or_table_name optional_data_type_list ;
// rule 1620
specific_method_designator : KW_SPECIFIC method_keyword udf_or_table_name | optional_instance_constructor_keyword method_keyword udf_or_table_name optional_data_type_list KW_FOR  {setObjectScope({objectkind::datatype});}  table_name ;
// rule 1621
udt_routine : function_designator | specific_method_designator | KW_LOCAL ;
// rule 1622
udt_create_cast_statement : KW_CREATE KW_CAST udt_cast udt_optional_as_assignment ;
// rule 1623
udt_replace_cast_statement : KW_REPLACE KW_CAST udt_cast udt_optional_as_assignment ;
// rule 1624
udt_drop_cast_statement : KW_DROP KW_CAST handle_udtcastlparen udt_cast_data_type rUDTCASTAS udt_cast_data_type CLOSEPAREN ;
// rule 1625
udt_cast : handle_udtcastlparen udt_cast_data_type rUDTCASTAS udt_cast_data_type CLOSEPAREN KW_WITH udt_routine ;
// rule 1626
handle_udtcastlparen : rUDTCASTLPAREN ;
// rule 1627
udt_cast_data_type : data_type (udt_cast_data_type_attribute)? |  {setObjectScope({objectkind::datatype});}  table_name ;
// rule 1628
udt_cast_data_type_attribute : character_set_designation | KW_WITH KW_TIME KW_ZONE | storage_format_spec (character_set_designation)? ;
// rule 1629
udt_optional_as_assignment : (KW_AS udt_assignment_word)? ;
// rule 1630
udt_assignment_word : UK_ASSIGNMENT ;
// rule 1631
udt_show_cast_statement : KW_SHOW KW_CAST table_name ;
// rule 1632
udt_help_cast_statement : KW_HELP KW_CAST  {setObjectScope({objectkind::datatype});}  table_name udt_source_or_target_word ;
// rule 1633
udt_source_or_target_word : (UK_SOURCE | UK_TARGET)? ;
// rule 1634
udt_create_ordering_statement : KW_CREATE KW_ORDERING udt_ordering ;
// rule 1635
udt_replace_ordering_statement : KW_REPLACE KW_ORDERING udt_ordering ;
// rule 1636
udt_drop_ordering_statement : KW_DROP KW_ORDERING KW_FOR table_name ;
// rule 1637
udt_ordering : KW_FOR  {setObjectScope({objectkind::datatype});}  table_name udt_ordering_form udt_ordering_category KW_WITH udt_routine ;
// rule 1638
udt_ordering_form : KW_ORDER (KW_FULL KW_BY | KW_EQUALS KW_ONLY KW_BY) ;
// rule 1639
udt_ordering_category : KW_MAP | KW_RELATIVE ;
// rule 1640
udt_create_transform_statement : KW_CREATE KW_TRANSFORM udt_transform ;
// rule 1641
udt_replace_transform_statement : KW_REPLACE KW_TRANSFORM udt_transform ;
// rule 1642
udt_drop_transform_statement : KW_DROP KW_TRANSFORM all_name KW_FOR table_name ;
// rule 1643
all_name : name | KW_ALL ;
// rule 1644
udt_transform : KW_FOR  {setObjectScope({objectkind::datatype});}  table_name udt_transform_group_list ;
// rule 1645
udt_transform_group_list : udt_transform_group_list udt_transform_group | udt_transform_group ;
// rule 1646
udt_transform_group : name left_paren udt_transform_elements CLOSEPAREN ;
// rule 1647
udt_transform_elements : KW_TO KW_SQL KW_WITH udt_routine (COMMA KW_FROM KW_SQL KW_WITH udt_routine)? | KW_FROM KW_SQL KW_WITH udt_routine (COMMA KW_TO KW_SQL KW_WITH udt_routine)? ;
// rule 1648
udt_help_transform_statement : KW_HELP KW_TRANSFORM table_name optional_cdt_attribute ;
// rule 1649
udt_set_transform_statement : KW_SET KW_TRANSFORM KW_GROUP KW_FOR KW_TYPE table_name optional_cdt_attribute rule_NAME ;
// rule 1650
create_authorization_stmt : create_or_replace_keyword KW_AUTHORIZATION table_name optional_as security_type_option authorization_options auth_custom_clause ;
// rule 1651
optional_as : (KW_AS)? ;
// rule 1652
security_type_option : (security_type default_opt trusted_or_nil)? ;
// rule 1653
security_type : UK_DEFINER | UK_INVOKER | UK_TRUSTED ;
// rule 1654
default_opt : (KW_DEFAULT)? ;
// rule 1655
trusted_or_nil : (UK_TRUSTED)? ;
// rule 1656
authorization_options : (optional_domain_clause KW_USER global_or_manual_auth)? ;
// rule 1657
global_or_manual_auth : UK_GLOBAL KW_AUTHORIZATION | quote_string (KW_PASSWORD quote_string (name quote_string)?)? ;
// rule 1658
optional_domain_clause : (KW_DOMAIN quote_string)? ;
// rule 1659
auth_custom_clause : (KW_USING auth_custom_spec_list)? ;
// rule 1660
auth_custom_spec_list : auth_custom_spec | auth_custom_spec_list auth_custom_spec ;
// rule 1661
auth_custom_spec : name quote_string2 ;
// rule 1662
external_procedure_options : sp_characteristic_list  {beginScope(tokenscope::ProcedureOption);}  KW_EXTERNAL external_body_reference  {endScope(tokenscope::ProcedureOption);}  parameter_style_clause_or_nil external_security_clause_or_nil ;
// rule 1663
rXSP_characteristic_list : rXSP_characteristic | rXSP_characteristic_list rXSP_characteristic ;
// rule 1664
rXSP_characteristic :  {beginScope(tokenscope::ProcedureOption);}  (language_clause | kvsp_option | parameter_style_clause | rGLOP_set_member_clause)  {endScope(tokenscope::ProcedureOption);}  ;
// rule 1665
external_security_clause_or_nil : ( {beginScope(tokenscope::ProcedureOption);}  KW_EXTERNAL UK_SECURITY security_type table_name_or_nil  {endScope(tokenscope::ProcedureOption);} )? ;
// rule 1666
table_name_or_nil : (table_name_only)? ;
// rule 1667
rGLOP_statement : KW_CREATE UK_GLOP KW_SET table_name | KW_DROP UK_GLOP KW_SET table_name ;
// rule 1668
constraint_privilege_option : KW_CONSTRAINT (UK_ASSIGNMENT | UK_DEFINITION) ;
// rule 1669
optional_constr_stmt_action_list : (sec_constraint_stmt_action ( {simpleScope(tokenscope::CommaInList);}  COMMA sec_constraint_stmt_action)*)? ;
// rule 1670
override_constraint_privilege : KW_DELETE | KW_DUMP | KW_INSERT | KW_RESTORE | KW_SELECT | KW_UPDATE ;
// rule 1671
create_constraint_statement : KW_CREATE KW_CONSTRAINT name data_type COMMA optional_null_clause KW_VALUES left_paren sec_constraint_encoding_list CLOSEPAREN COMMA sec_constraint_function_list ;
// rule 1672
optional_null_clause : ( KW_NULL COMMA | KW_NOT KW_NULL COMMA )? ;
// rule 1673
sec_constraint_encoding_list : name COLON integer | sec_constraint_encoding_list  {simpleScope(tokenscope::CommaInList);}  COMMA name COLON integer ;
// rule 1674
sec_constraint_function_list : sec_constraint_stmt_action sec_constraint_function_name | sec_constraint_function_list  {simpleScope(tokenscope::CommaInList);}  COMMA sec_constraint_stmt_action sec_constraint_function_name ;
// rule 1675
sec_constraint_stmt_action : KW_DELETE | KW_DUMP | KW_INSERT | KW_RESTORE | KW_SELECT | KW_UPDATE ;
// rule 1676
sec_constraint_function_name : name DOT name ;
// rule 1677
alter_constraint_statement : KW_ALTER KW_CONSTRAINT name KW_AS alter_constraint_opt ;
// rule 1678
alter_constraint_opt : alter_constraint | alter_constraint_opt  {simpleScope(tokenscope::CommaInList);}  COMMA alter_constraint ;
// rule 1679
alter_constraint : KW_VALUES left_paren sec_constraint_encoding_list CLOSEPAREN | function_opt sec_constraint_stmt_action ( sec_constraint_function_name )? ;
// rule 1680
function_opt : KW_FUNCTION ( KW_ADD | KW_DROP | KW_REPLACE ) ;
// rule 1681
stmt_temporal_qualifier : qry_vt_qualifier ( KW_AND qry_tt_qualifier )? | qry_tt_qualifier ( KW_AND qry_vt_qualifier )? | tt_nontemporal_qualifier | temporal_as_of ;
// rule 1682
table_vt_generic_qualifier : vt_current_qualifier | vt_nonsequenced_qualifier ;
// rule 1683
table_tt_generic_qualifier : tt_current_qualifier | tt_nonsequenced_qualifier ;
// rule 1684
table_qry_tt_qualifier : table_tt_generic_qualifier | transaction_as_of ;
// rule 1685
table_qry_vt_qualifier : validTime_as_of | table_vt_generic_qualifier ;
// rule 1686
table_temporal_qualifier : table_qry_vt_qualifier ( KW_AND table_qry_tt_qualifier )? | table_qry_tt_qualifier ( KW_AND table_qry_vt_qualifier )? ;
// rule 1687
constr_temporal_qualifier1 : constr_vt_generic_qualifier ( KW_AND tt_generic_qualifier )? | tt_generic_qualifier ( KW_AND vt_generic_qualifier )? ;
// rule 1688
constr_temporal_qualifier : vt_generic_qualifier ( KW_AND tt_generic_qualifier )? | tt_generic_qualifier ( KW_AND vt_generic_qualifier )? ;
// rule 1689
trig_event_qualifier : ( vt_generic_qualifier | tt_nontemporal_qualifier )? ;
// rule 1690
tt_current_qualifier : KW_CURRENT KW_TRANSACTIONTIME ;
// rule 1691
tt_sequenced_qualifier : UK_SEQUENCED KW_TRANSACTIONTIME ;
// rule 1692
tt_nonsequenced_qualifier : UK_NONSEQUENCED KW_TRANSACTIONTIME ;
// rule 1693
tt_nontemporal_qualifier : KW_NONTEMPORAL ;
// rule 1694
save_ssq_info :  ;
// rule 1695
transaction_as_of : opt_fortok ( rASOFTOKEN save_ssq_info expression | KW_BETWEEN expression KW_AND expression | KW_FROM expbeforeto KW_TO expression | UK_CONTAINED KW_IN  {beginScope(tokenscope::Arguments);}  left_paren expression COMMA expression CLOSEPAREN  {endScope(tokenscope::Arguments);}  ) ;
// rule 1696
opt_fortok : KW_FOR KW_TRANSACTIONTIME | KW_TRANSACTIONTIME ;
// rule 1697
opt_fortok1 : KW_FOR KW_VALIDTIME | KW_VALIDTIME ;
// rule 1698
constr_vt_generic_qualifier : vt_current_qualifier | UK_SEQUENCED KW_VALIDTIME | vt_nonsequenced_qualifier ;
// rule 1699
vt_generic_qualifier : vt_current_qualifier | vt_sequenced_qualifier | vt_nonsequenced_qualifier ;
// rule 1700
tt_generic_qualifier : tt_current_qualifier | tt_sequenced_qualifier | tt_nonsequenced_qualifier ;
// rule 1701
qry_tt_qualifier : tt_generic_qualifier | transaction_as_of ;
// rule 1702
qry_vt_qualifier : vt_nonsequenced_qualifier_pa | vt_sequenced_qualifier_pa | validTime_as_of | vt_generic_qualifier ;
// rule 1703
vt_current_qualifier : KW_CURRENT KW_VALIDTIME ;
// rule 1704
vt_sequenced_qualifier : KW_VALIDTIME | UK_SEQUENCED KW_VALIDTIME ;
// rule 1705
vt_nonsequenced_qualifier : UK_NONSEQUENCED KW_VALIDTIME ;
// rule 1706
vt_sequenced_qualifier_pa : KW_VALIDTIME save_ssq_info expression | UK_SEQUENCED KW_VALIDTIME save_ssq_info simple_expression ;
// rule 1707
vt_nonsequenced_qualifier_pa : UK_NONSEQUENCED KW_VALIDTIME save_ssq_info expression ;
// rule 1708
validTime_as_of : opt_fortok1 ( rASOFTOKEN save_ssq_info expression | KW_BETWEEN expression KW_AND expression | KW_FROM expbeforeto KW_TO expression | UK_CONTAINED KW_IN left_paren expression COMMA expression CLOSEPAREN ) ;
// rule 1709
temporal_as_of : rASOFTOKEN save_ssq_info expression ;
// rule 1710
query_system_time_period_spec_option : for_systemtime ( rASOFTOKEN expression | KW_BETWEEN expression KW_AND expression | KW_FROM expbeforeto KW_TO expression | UK_CONTAINED KW_IN left_paren expression COMMA expression CLOSEPAREN ) ;
// rule 1711
for_systemtime : KW_FOR UK_SYSTEM_TIME ;
// rule 1712
temporal_as_of_clause : ( temporal_as_of | query_system_time_period_spec_option | table_temporal_qualifier )? ;
// rule 1713
optional_asof_aliasname : ( optional_AS just_NAME | KW_AS infix_words_name )? ;
// rule 1714
temporal_qualifier_name_option : ( name_and_or_qualifier )? ;
// rule 1715
name_and_or_qualifier : name | temporal_as_of optional_asof_aliasname | query_system_time_period_spec_option optional_asof_aliasname | KW_AS name | table_temporal_qualifier optional_asof_aliasname ;
// rule 1716
opt_normalize_clause : ( KW_NORMALIZE opt_normalize_condition )? ;
// rule 1717
opt_normalize_condition : ( KW_ON ( UK_MEETS ( KW_OR KW_OVERLAPS )? | KW_OVERLAPS ( KW_OR UK_MEETS )? ) )? ;
// rule 1718
delete_tok : KW_DELETE | stmt_temporal_qualifier KW_DELETE ;
// rule 1719
update_tok : KW_UPDATE | stmt_temporal_qualifier KW_UPDATE ;
// rule 1720
merge_tok : KW_MERGE | stmt_temporal_qualifier KW_MERGE ;
// rule 1721
insert_tok : KW_INSERT | stmt_temporal_qualifier KW_INSERT ;
// rule 1722
alter_tok : KW_ALTER | tt_nontemporal_qualifier KW_ALTER ;
// rule 1723
load_not_load_op : ( dml_load_option | dml_no_load_option )? ;
// rule 1724
dml_load_option : KW_WITH ldi_clause ;
// rule 1725
dml_no_load_option : KW_WITH KW_NO ldi_clause ;
// rule 1726
udf_returns_clause : style_word field_spec | udf_col_def_attr_list | udt_type optional_cdt_attribute ;
// rule 1727
style_word : UK_STYLE ;
// rule 1728
opt_xsp_type : ( KW_RETURNS ( style_word field_spec | udf_col_def_attr_list | udt_type ) )? ;
// rule 1729
create_zone_statement : KW_CREATE KW_ZONE zone_name root_option ;
// rule 1730
root_option : ( root_name )? ;
// rule 1731
root_name : UK_ROOT name ;
// rule 1732
alter_zone_statement : alter_tok KW_ZONE zone_name add_or_drop_root ;
// rule 1733
add_or_drop_root : KW_ADD root_name | KW_DROP UK_ROOT ;
// rule 1734
zone_name : name ;
// rule 1735
drop_zone_statement : KW_DROP KW_ZONE zone_name ;
// rule 1736
create_map_statement : KW_CREATE KW_MAP name KW_FROM name UK_SPARSE UK_AMPCOUNT  {beginScope(tokenscope::BinaryOperator);}  EQUAL  {endScope(tokenscope::BinaryOperator);}  expression ;
// rule 1737
drop_map_statement : KW_DROP KW_MAP name ;
// rule 1738
join_or_hash : KW_HASH | KW_JOIN ;
// rule 1739
alter_join_hash_index : KW_ALTER join_or_hash KW_INDEX table_name COMMA map_opt ;
// rule 1740
extra_methods : opt_udm_spec | cdt_element_references ( opt_udm_spec | cdt_reference_chain ) | cdt_reference_chain ;
// rule 1741
trycast_fn_name : UK_KV_SYSFNLIB DOT UK_TRYCAST | UK_TRYCAST ;
// rule 1742
jsongetvalue_fn_name : UK_KV_SYSFNLIB DOT UK_JSONGETVALUE | UK_JSONGETVALUE ;
// rule 1743
xslt_xml2sql_fn_name : UK_KV_SYSFNLIB DOT UK_XSLT_XML2SQL | UK_XSLT_XML2SQL ;
// rule 1744
createdataset_fn_call : createdataset_fn_name rSUDFLPAREN expression COMMA expression COMMA storage_format ( COMMA createdataset_chartype )? CLOSEPAREN extra_methods ;
// rule 1745
createdataset_chartype : UK_LATIN | UK_UNICODE ;
// rule 1746
createdataset_fn_name : UK_KV_SYSFNLIB DOT UK_CREATEDATASET | UK_CREATEDATASET ;
// rule 1747
dataset_schema_statements : create_dataset_schema_statement | drop_dataset_schema_statement | show_dataset_schema_statement ;
// rule 1748
create_dataset_schema_statement : KW_CREATE storage_format UK_SCHEMA table_name KW_AS quote_string ;
// rule 1749
drop_dataset_schema_statement : KW_DROP storage_format UK_SCHEMA table_name ;
// rule 1750
show_dataset_schema_statement : KW_SHOW storage_format UK_SCHEMA table_name ;
// rule 1751
twonames_or_NOT : name name | KW_NOT ;
// rule 1752
create_replace_function_mapping : create_or_replace_keyword function_keyword UK_MAPPING udf_or_table_name for_word udf_or_table_name server_or_auth json_statement custom_mapping_clause ;
// rule 1753
custom_mapping_clause : ( KW_USING custom_map_spec_list )? ;
// rule 1754
custom_map_spec_list : custom_map_spec rIn_Out_Option ( COMMA custom_map_spec rIn_Out_Option )* ;
// rule 1755
custom_map_spec : name left_paren ( signed_constant | constant_list | datetime_literal1 | datetime_literal_list | period_constant | period_constant_list | query | KW_ANY | fncmap_expression ) CLOSEPAREN | name | KW_ANY ;
// rule 1756
fncmap_expression : dot_notation_first_name | signed_constant CONCAT fncmap_expression | fncmap_expression CONCAT signed_constant | fncmap_expression CONCAT fncmap_expression ;
// rule 1757
rIn_Out_Option : ( KW_OUT KW_TABLE | KW_IN KW_TABLE )? ;
// rule 1758
json_statement : ( KW_MAP UK_JSON left_paren quote_string CLOSEPAREN )? ;
// rule 1759
uaf_exec_function : KW_EXECUTE KW_FUNCTION uaf_columns_opt uaf_function_name left_paren uaf_logical_data_list uaf_paramblks_opt_list CLOSEPAREN ;
// rule 1760
uaf_exec_into_table : KW_EXECUTE KW_FUNCTION uaf_columns_opt uaf_into_table uaf_function_name left_paren uaf_logical_data_list uaf_paramblks_opt_list CLOSEPAREN ;
// rule 1761
with_uaf_into : KW_WITH with_definition_list uaf_exec_into_table ;
// rule 1762
uaf_columns_opt : ( UK_COLUMNS left_paren uaf_column_list CLOSEPAREN )? ;
// rule 1763
uaf_column_list : uaf_column ( COMMA uaf_column )* ;
// rule 1764
uaf_column : name KW_AS name ;
// rule 1765
uaf_into_table : KW_INTO uaf_table_kind left_paren table_name CLOSEPAREN ;
// rule 1766
uaf_table_kind : KW_VOLATILE UK_ART | UK_ART ;
// rule 1767
uaf_function_name : name ( DOT name )? ;
// rule 1768
uaf_logical_data_list : uaf_logical_data ( COMMA uaf_logical_data )* ;
// rule 1769
uaf_logical_data : uaf_series_spec | uaf_matrix_spec | uaf_genseries_spec | uaf_art_spec ;
// rule 1770
uaf_series_spec : UK_SERIES_SPEC left_paren uaf_series_spec_components CLOSEPAREN where_clause_option ;
// rule 1771
uaf_series_spec_components : uaf_spec_component ( COMMA uaf_spec_component )* ;
// rule 1772
uaf_matrix_spec : UK_MATRIX_SPEC left_paren uaf_matrix_spec_components CLOSEPAREN where_clause_option ;
// rule 1773
uaf_matrix_spec_components : uaf_spec_component ( COMMA uaf_spec_component )* ;
// rule 1774
uaf_genseries_spec : UK_GENSERIES_SPEC left_paren uaf_genseries_spec_components CLOSEPAREN ;
// rule 1775
uaf_genseries_spec_components : uaf_spec_component ( COMMA uaf_spec_component )* ;
// rule 1776
uaf_art_spec : UK_ART_SPEC left_paren uaf_art_spec_components CLOSEPAREN where_clause_option ;
// rule 1777
uaf_art_spec_components : uaf_spec_component ( COMMA uaf_spec_component )* ;
// rule 1778
uaf_spec_component : uaf_table | UK_ROW_AXIS left_paren uaf_axis CLOSEPAREN | UK_COLUMN_AXIS left_paren uaf_axis CLOSEPAREN | uaf_series_id | uaf_matrix_id | uaf_instance_name_list | uaf_id_sequence_list | uaf_payload | uaf_interval | uaf_genseries_datatype | uaf_genseries_payload | uaf_layer ;
// rule 1779
uaf_table : UK_TABLE_NAME left_paren table_name CLOSEPAREN ;
// rule 1780
uaf_axis : UK_TIMECODE left_paren uaf_field2 CLOSEPAREN opt_uaf_field_alias | UK_SEQUENCE left_paren uaf_field2 CLOSEPAREN opt_uaf_field_alias ;
// rule 1781
uaf_field_list : uaf_field2 opt_uaf_field_alias | uaf_field_list COMMA uaf_field2 opt_uaf_field_alias ;
// rule 1782
uaf_field2 : uaf_field | uaf_field conv_list_list ;
// rule 1783
uaf_field : name | name DOT name | name DOT name DOT name | dot_notation_primary | KW_CAST left_paren uaf_field KW_AS cast_list CLOSEPAREN | left_paren uaf_field CLOSEPAREN ;
// rule 1784
opt_uaf_field_alias : ( KW_AS name )? ;
// rule 1785
uaf_series_id : UK_SERIES_ID left_paren uaf_field_list CLOSEPAREN ;
// rule 1786
uaf_matrix_id : UK_MATRIX_ID left_paren uaf_field_list CLOSEPAREN ;
// rule 1787
uaf_instance_name_list : UK_INSTANCE_NAMES left_paren quote_string CLOSEPAREN ;
// rule 1788
uaf_id_sequence_list : UK_ID_SEQUENCE left_paren quote_string CLOSEPAREN ;
// rule 1789
uaf_payload : UK_PAYLOAD left_paren uaf_payload_fields COMMA uaf_content_kind CLOSEPAREN ;
// rule 1790
uaf_payload_fields : UK_FIELDS left_paren uaf_field_list CLOSEPAREN ;
// rule 1791
uaf_content_kind : UK_CONTENT left_paren ( name | KW_REAL ) CLOSEPAREN ;
// rule 1792
uaf_interval : KW_INTERVAL left_paren ( uaf_duration | ts_abbr | number ) opt_uaf_interval_zero CLOSEPAREN ;
// rule 1793
opt_uaf_interval_zero : ( COMMA expression )? ;
// rule 1794
uaf_genseries_datatype : UK_DT left_paren uaf_datatype_list CLOSEPAREN ;
// rule 1795
uaf_datatype_list : uaf_datatype | uaf_datatype_list COMMA uaf_datatype ;
// rule 1796
uaf_datatype : data_type | data_type cdt_attribute ;
// rule 1797
uaf_genseries_payload : UK_GEN_PAYLOAD left_paren signed_number COMMA signed_number COMMA integer CLOSEPAREN ;
// rule 1798
uaf_paramblks_opt_list : ( COMMA uaf_paramblks_options )? ;
// rule 1799
uaf_paramblks_options : uaf_paramblk | uaf_paramblks_options COMMA uaf_paramblk ;
// rule 1800
uaf_paramblk : uaf_func_params | uaf_input | uaf_output | uaf_map ;
// rule 1801
uaf_layer : UK_LAYER left_paren name CLOSEPAREN ;
// rule 1802
uaf_func_params : UK_FUNC_PARAMS left_paren uaf_param_blk_list CLOSEPAREN ;
// rule 1803
uaf_input : UK_INPUT_FMT left_paren uaf_input_list CLOSEPAREN ;
// rule 1804
uaf_input_list : uaf_input_option | uaf_input_list COMMA uaf_input_option ;
// rule 1805
uaf_input_option : uaf_input_mode ;
// rule 1806
uaf_input_mode : UK_INPUT_MODE left_paren name CLOSEPAREN ;
// rule 1807
uaf_output : UK_OUTPUT_FMT left_paren uaf_output_list CLOSEPAREN ;
// rule 1808
uaf_output_list : uaf_output_option | uaf_output_list COMMA uaf_output_option ;
// rule 1809
uaf_output_option : uaf_content_kind | uaf_output_rowmajor | uaf_output_index ;
// rule 1810
uaf_output_rowmajor : UK_ROW_MAJOR left_paren signed_number CLOSEPAREN ;
// rule 1811
uaf_output_index : UK_INDEX_STYLE left_paren name CLOSEPAREN ;
// rule 1812
uaf_map : KW_MAP left_paren uaf_map_list CLOSEPAREN ;
// rule 1813
uaf_map_list : uaf_map_option | uaf_map_list COMMA uaf_map_option ;
// rule 1814
uaf_map_option : uaf_map_name | uaf_map_colocate ;
// rule 1815
uaf_map_name : UK_NAME left_paren name CLOSEPAREN ;
// rule 1816
uaf_map_colocate : UK_COLOCATE left_paren name CLOSEPAREN ;
// rule 1817
uaf_param_blk_list : uaf_blk | uaf_param_blk_list COMMA uaf_blk ;
// rule 1818
uaf_blk : uaf_parent_blk | uaf_name_value ;
// rule 1819
uaf_parent_blk : uaf_name left_paren uaf_param_blk_list CLOSEPAREN | uaf_name OPEN_SQUARE_BRACKET uaf_param_array CLOSE_SQUARE_BRACKET ;
// rule 1820
uaf_name : name | KW_TYPE | KW_TITLE | KW_FORMAT | KW_METHOD | KW_ADD | KW_NATURAL ;
// rule 1821
uaf_name_value : uaf_name left_paren uaf_param_value_list CLOSEPAREN ;
// rule 1822
uaf_param_value_list : uaf_param_value | uaf_param_value_list COMMA uaf_param_value ;
// rule 1823
uaf_param_array : uaf_param_array_element | uaf_param_array COMMA uaf_param_array_element ;
// rule 1824
uaf_param_array_element : left_paren uaf_param_blk_list CLOSEPAREN ;
// rule 1825
uaf_param_value : signed_constant | datetime_literal | interval_literal | ts_abbr | uaf_name ;
// rule 1826
uaf_duration : uaf_name left_paren signed_constant CLOSEPAREN ;
// rule 1827
rEXPLSTATIC : UK_STATIC ;
// rule 1828
rEXPLDYNAMIC : KW_DYNAMIC ;
// rule 1829
rSUDFLPAREN : OPENPAREN ;
// rule 1830
rARGLPAREN : OPENPAREN ;
// rule 1831
rTHRESHOLDPERCENT : KW_THRESHOLD ;
// rule 1832
rORDERBYVALUES : KW_VALUES ;
// rule 1833
rUDFCALLNAME : name ( DOT name )? ;
// rule 1834
rPRIMARYBEFOREAMP : KW_PRIMARY ;
// rule 1835
rINDEXAFTERAMP : KW_INDEX ;
// rule 1836
rENDsp : KW_END ;
// rule 1837
rINTNUM : INTEGER_LITERAL ;
// rule 1838
rSTRING : SINGLE_STRING_LITERAL ;
// rule 1839
rWITHNOTOKEN : KW_WITH KW_NO ;
// rule 1840
rWITHLOADTOKEN : KW_WITH load_word ;
// rule 1841
rAPPROXNUM : FLOATING_POINT_LITERAL ;
// rule 1842
rEXACTNUM : INTEGER_LITERAL | FLOATING_POINT_LITERAL ;
// rule 1843
rASOFTOKEN : KW_AS KW_OF ;
// rule 1844
rUDTCASTAS : KW_AS ;
// rule 1845
rUDTCASTLPAREN : OPENPAREN ;
// rule 1846
rPRIMARYBEFORETIME : KW_PRIMARY ;
// rule 1847
rINDEXAFTERTIME : KW_INDEX ;
// rule 1848
// A semicolon here could also begin an empty statement. Taking it here, as
// the ambiguity's lowest alternative did, is settled by the predicate at
// once instead of by full-context prediction over every statement's start.
semicolonAfterSemicolonSeparatedList : SEMICOLON | {_input->LA(1) != SEMICOLON}? ;
// rule 1849
kw_AVERAGE_alias : KW_AVG ;
// rule 1850
kw_BYTE_alias : KW_BYTE | KW_BYTES ;
// rule 1851
uk_XML_alias : UK_XML | UK_XMLTYPE ;
// rule 1852
unreservedKeyword : UK_ABSENT | UK_ACCESS | UK_ACCORDING | UK_ACCUMULATE | UK_AG | UK_ALLOCATE | UK_ALLOCATION | UK_ALLDBQL | UK_ALLOW | UK_ALLPARAMS | UK_ALLKVWM | UK_ALWAYS | UK_AMPCOUNT | UK_ANALYSIS | UK_ANCHOR | UK_ANCHOR_HOUR | UK_ANCHOR_MILLISECOND | UK_ANCHOR_MINUTE | UK_ANCHOR_SECOND | UK_ANSIQUALIFIER | UK_APPLNAME | UK_ARCHIVE | UK_ARRAY | UK_ART | UK_ART_SPEC | UK_ASCII | UK_ASSIGNMENT | UK_ATTR | UK_ATTRIBUTE | UK_ATTRIBUTES | UK_ATTRIBUTION | UK_ATTRS | UK_AUTH | UK_AUTO | UK_AUTOTEMP | UK_AVRO | UK_BIT_LENGTH | UK_BLOCKCOMPRESSION | UK_BLOCKCOMPRESSIONALGORITHM | UK_BLOCKCOMPRESSIONLEVEL | UK_BOM | UK_BOTTOM | UK_BSON | UK_C | UK_CALENDAR | UK_CAL_DAYS | UK_CAL_MONTHS | UK_CAL_YEARS | UK_CAPTURE | UK_CALLED | UK_CALLER | UK_CDAY | UK_CDAYS | UK_CDISTINCT | UK_CHANGERATE | UK_CHARACTERISTICS | UK_CHARSET | UK_CHECKING | UK_CHARSET_COLL | UK_CHECKSUM | UK_CLASS_ORIGIN | UK_CLICKLAG | UK_CLIENT | UK_CMONTH | UK_CMONTHS | UK_COLOCATE | UK_COLUMNMETA | UK_COLUMN_AXIS | UK_COMMITTED | UK_CONTIGUOUS | UK_COPY | UK_CNT | UK_COLUMNS | UK_COLUMNSPERINDEX | UK_COLUMNSPERJOININDEX | UK_COMMAND_FUNCTION | UK_COMMAND_FUNCTION_CODE | UK_COMPARABLE | UK_COMPARISON | UK_COMPILE | UK_CONCAT | UK_CONCURRENT | UK_CONDITION | UK_CONDITION_IDENTIFIER | UK_CONDITION_NUMBER | UK_CONTAINED | UK_CONTENT | UK_COST | UK_COSTS | UK_CPP | UK_CPUTIME | UK_CPUTIMENORM | UK_CREATEDATASET | UK_CREATOR | UK_CSV | UK_CUME_DIST | UK_CURDATE | UK_CURTIME | UK_CY | UK_CYEAR | UK_CYEARS | UK_D | UK_DAY | UK_DAYS | UK_DATA | UK_DATASET | UK_DBA | UK_DBC | UK_DEBUG | UK_DECOMPRESS | UK_DEFINER | UK_DEFINITION | UK_DELETED | UK_DELIMITER | UK_DELTA_T | UK_DEMOGRAPHICS | UK_DENIALS | UK_DENSE | UK_DENSE_RANK | UK_DESCRIBE | UK_DETAILED | UK_DETAILDIAG | UK_DIAGNOSTICS | UK_DIGITS | UK_DIMENSION | UK_DOCUMENT | UK_DOT | UK_DOWN | UK_DR | UK_DSA | UK_DT | UK_DUPCOUNT | UK_DUPCOUNTCUM | UK_EAH | UK_EBCDIC | UK_ELAPSEDSEC | UK_ELAPSEDTIME | UK_ELEMENT | UK_ELZS_H | UK_EMITNULL | UK_EMPTY | UK_ENCODING | UK_ENCRYPT | UK_ERRORS | UK_ERRORTBL | UK_EVENT_COLUMN_NAME | UK_EXCL | UK_EXCLUDE | UK_EXCLUDING | UK_EXCEPTION | UK_EXCLUSIVE | UK_EXPIRE | UK_EXPORT | UK_EXPORTWIDTH | UK_FALSE | UK_FEATUREINFO | UK_FIELDS | UK_FILE | UK_FILL | UK_FILTER | UK_FINAL | UK_FIRST_NOTNULL | UK_FIRST_VALUE | UK_FLUSH | UK_FOLLOWING | UK_FOREIGNFUNCTION | UK_FRIDAY | UK_FUNC_PARAMS | UK_FUNCTIONPARAMETER | UK_G | UK_GEN_PAYLOAD | UK_GENSERIES_SPEC | UK_GLOBAL | UK_GLOP | UK_H | UK_HISTORY | UK_HIGH | UK_HOST | UK_HOURS | UK_HR | UK_HRS | UK_ID_SEQUENCE | UK_IFP | UK_IGNORE | UK_IMMEDIATELY | UK_IMPORT | UK_INCLUDE | UK_INCLUDING | UK_INCREMENT | UK_INCREMENTAL | UK_INDENT | UK_INDEX_ANALYSIS | UK_INDEX_STYLE | UK_INDEXESPERTABLE | UK_INDEXMAINTMODE | UK_INIT | UK_INLINE | UK_INPUT_FMT | UK_INPUT_MODE | UK_ISOLATED | UK_INSTANCE_NAMES | UK_INSTANTIABLE | UK_INTERFACE | UK_INTERNAL | UK_INVOKER | UK_IOCOUNT | UK_ISOLATION | UK_JSON | UK_JSONGETVALUE | UK_JSON_AGG | UK_JSON_COMPOSE | UK_JAVA | UK_JIS_COLL | UK_K | UK_KANJI1 | UK_KANJISJIS | UK_KBYTE | UK_KBYTES | UK_KEEP | UK_KILOBYTES | UK_LAG | UK_LAST | UK_LAST_NOTNULL | UK_LAST_VALUE | UK_LATEST | UK_LATIN | UK_LAYER | UK_LDIFF | UK_LEAD | UK_LENGTH | UK_LEVEL | UK_LIST | UK_LOAD | UK_LOCATE | UK_LOCKEDUSEREXPIRE | UK_LOGICALROW | UK_LOW | UK_M | UK_MAD | UK_MANUAL | UK_MAPPING | UK_MAPS | UK_MATCHED | UK_MATRIX_ID | UK_MATRIX_SPEC | UK_MAXCHAR | UK_MAXINTERVALS | UK_MAXLOGONATTEMPTS | UK_MAXVALUE | UK_MAXVALUELENGTH | UK_MAX_CHOOSE | UK_MEDIAN | UK_MEDIUM | UK_MEETS | UK_MEMBER | UK_MERGEBLOCKRATIO | UK_MESSAGE_LENGTH | UK_MESSAGE_TEXT | UK_MICROSECOND | UK_MICROSECONDS | UK_MILLISECOND | UK_MILLISECONDS | UK_MINCHAR | UK_MINS | UK_MINUTES | UK_MINVALUE | UK_MIN_CHOOSE | UK_MODIFIED | UK_MONDAY | UK_MONTH_BEGIN | UK_MONTH_END | UK_MORE | UK_MS | UK_MSEC | UK_MSECS | UK_MULTINATIONAL | UK_MULTIPLE | UK_NAME | UK_NAMESPACE | UK_NEVER | UK_NIL | UK_NODDLTEXT | UK_NODE | UK_NONOPTCOST | UK_NONOPTINIT | UK_NONSEQUENCED | UK_NORIGHT | UK_NOTATION | UK_NOW | UK_NPATH | UK_NTH | UK_NULLS | UK_NUMBER | UK_OA | UK_OLD_NEW_TABLE | UK_ONLINE | UK_OPERATOR | UK_OPTIONS | UK_ORDERED_ANALYTIC | UK_ORDINALITY | UK_OUTPUT_FMT | UK_OVERLAYS | UK_OWNER | UK_P_INTERSECT | UK_P_NORMALIZE | UK_PARAMID | UK_PARAMINFO | UK_PARENT | UK_PARTITION | UK_PARTITION_L1 | UK_PARTITION_L2 | UK_PARTITION_L3 | UK_PARTITION_L4 | UK_PARTITION_L5 | UK_PARTITION_L6 | UK_PARTITION_L7 | UK_PARTITION_L8 | UK_PARTITION_L9 | UK_PARTITION_L10 | UK_PARTITION_L11 | UK_PARTITION_L12 | UK_PARTITION_L13 | UK_PARTITION_L14 | UK_PARTITION_L15 | UK_PARTITIONED | UK_PARTITIONNAMES | UK_PASS | UK_PASSING | UK_PATH | UK_PATH_GENERATOR | UK_PATH_START | UK_PATH_SUMMARIZER | UK_PATTERN | UK_PAYLOAD | UK_PERCENTILE | UK_PERCENTILE_CONT | UK_PERCENTILE_DISC | UK_PERIOD | UK_PIVOT | UK_PRECEDES | UK_PRECEDING | UK_PREFIX | UK_PREV | UK_PREVIOUS | UK_PORTION | UK_PRINT | UK_PRIOR | UK_PROTECTED | UK_QUARTER_BEGIN | UK_QUARTER_END | UK_QUERY | UK_QUERY_BAND | UK_QUOTECHAR | UK_R | UK_RANDOMIZED | UK_RANGE | UK_RANGE_L1 | UK_RANGE_L2 | UK_RANGE_L3 | UK_RANGE_L4 | UK_RANGE_L5 | UK_RANGE_L6 | UK_RANGE_L7 | UK_RANGE_L8 | UK_RANGE_L9 | UK_RANGE_L10 | UK_RANGE_L11 | UK_RANGE_L12 | UK_RANGE_L13 | UK_RANGE_L14 | UK_RANGE_L15 | UK_RANGE_L16 | UK_RANGE_L17 | UK_RANGE_L18 | UK_RANGE_L19 | UK_RANGE_L20 | UK_RANGE_L21 | UK_RANGE_L22 | UK_RANGE_L23 | UK_RANGE_L24 | UK_RANGE_L25 | UK_RANGE_L26 | UK_RANGE_L27 | UK_RANGE_L28 | UK_RANGE_L29 | UK_RANGE_L30 | UK_RANGE_L31 | UK_RANGE_L32 | UK_RANGE_L33 | UK_RANGE_L34 | UK_RANGE_L35 | UK_RANGE_L36 | UK_RANGE_L37 | UK_RANGE_L38 | UK_RANGE_L39 | UK_RANGE_L40 | UK_RANGE_L41 | UK_RANGE_L42 | UK_RANGE_L43 | UK_RANGE_L44 | UK_RANGE_L45 | UK_RANGE_L46 | UK_RANGE_L47 | UK_RANGE_L48 | UK_RANGE_L49 | UK_RANGE_L50 | UK_RANGE_L51 | UK_RANGE_L52 | UK_RANGE_L53 | UK_RANGE_L54 | UK_RANGE_L55 | UK_RANGE_L56 | UK_RANGE_L57 | UK_RANGE_L58 | UK_RANGE_L59 | UK_RANGE_L60 | UK_RANGE_L61 | UK_RANGE_L62 | UK_RDIFF | UK_READ | UK_RECALC | UK_REPLACEMENT | UK_RESET | UK_RESPECT | UK_RESTRICTWORDS | UK_RETAIN | UK_RETURNED_SQLSTATE | UK_RETURNING | UK_REUSE | UK_RLS | UK_ROOT | UK_ROW_AXIS | UK_ROW_COUNT | UK_ROW_MAJOR | UK_RU | UK_RULES | UK_RULESET | UK_S | UK_SAMPLES | UK_SATURDAY | UK_SAS | UK_SCHEMA | UK_SCRIPT | UK_SCRIPT_COMMAND | UK_SEARCHSPACE | UK_SEARCHUIFDBPATH | UK_SEC | UK_SECOND | UK_SECONDS | UK_SECS | UK_SECURITY | UK_SEED | UK_SELF | UK_SEQ | UK_SEQUENCE | UK_SEQUENCED | UK_SERIALIZABLE | UK_SERIES_ID | UK_SERIES_SPEC | UK_SERVER | UK_SESSIONIZE | UK_SHARE | UK_SIGNON | UK_SINGLE | UK_SIZE | UK_SNAPPY_COMPRESS | UK_SNAPPY_DECOMPRESS | UK_SOURCE | UK_SPARSE | UK_SPECCHAR | UK_SPL | UK_SQLDATA | UK_SQLSTATE | UK_SQLTABLE | UK_SR | UK_STAT | UK_STATIC | UK_STATS | UK_STATSUSAGE | UK_ST_GEOMETRY | UK_STORAGE | UK_STRIP | UK_STYLE | UK_SUCCEEDS | UK_SUBCLASS_ORIGIN | UK_SUMMARYONLY | UK_SUNDAY | UK_SYMBOLS | UK_SYSTEM | UK_SYSTEMTEST | UK_SYSTEM_TIME | UK_SYSUDTLIB | UK_TABLE_NAME | UK_TABLES | UK_TARGET | UK_KV_ANYTYPE_STYLE | UK_KV_DATASET | UK_KV_GENERAL | UK_KV_GETTIMEBUCKET | UK_KV_INTERNAL | UK_KV_INTERNAL_SQLTABLE | UK_KV_INTERNAL_SQLTABLE2 | UK_KV_INTERNAL_UAF | UK_KV_INTERNALSQLMR_STYLE | UK_KV_SYSFNLIB | UK_KV_TIME_BUCKET_NUMBER | UK_KV_TS_OPTION | UK_KVWMEVENT | UK_KVWMEXCEPTION | UK_KVWMHISTORY | UK_TEMPORAL_DATE | UK_TEMPORAL_TIMESTAMP | UK_TEXT | UK_THREADSAFE | UK_THROUGH | UK_THURSDAY | UK_TIES | UK_TIMECODE | UK_TIMECOLUMN | UK_TIMEDATEWZCONTROL | UK_TIMEOUT | UK_TIMESTAMP_COLUMN_NAME | UK_TPA | UK_TRANSACTION_ACTIVE | UK_TRUE | UK_TRUSTED | UK_TRUST_ONLY | UK_TRYCAST | UK_TS_TOP | UK_TTGRANULARITY | UK_TUESDAY | UK_UBJSON | UK_UCASE | UK_UDFSEARCHPATH | UK_UNBOUNDED | UK_UNCOMMITTED | UK_UNICODE | UK_UNKNOWN | UK_UNPIVOT | UK_US | UK_USE | UK_USEC | UK_USECOUNT | UK_USECS | UK_UTILITYINFO | UK_VARRAY | UK_VERBOSE | UK_VERSION | UK_VERSIONING | UK_W | UK_WARNING | UK_WEDNESDAY | UK_WEEK | UK_WEEKS | UK_WEEK_BEGIN | UK_WEEK_END | UK_WHITESPACE | UK_WINDOW | UK_WITHIN | UK_WORKLOAD | UK_WRITE | UK_XML | UK_XMLAGG | UK_XMLATTRIBUTES | UK_XMLCOMMENT | UK_XMLCONCAT | UK_XMLDECLARATION | UK_XMLDOCUMENT | UK_XMLELEMENT | UK_XMLFOREST | UK_XMLNAMESPACES | UK_XMLPARSE | UK_XMLPI | UK_XMLQUERY | UK_XMLSCHEMA | UK_XMLSERIALIZE | UK_XMLTABLE | UK_XMLTEXT | UK_XMLTYPE | UK_XMLVALIDATE | UK_XSLT_XML2SQL | UK_YEAR_BEGIN | UK_YEAR_END | UK_ZLIB ;
// rule 1853
findAliases : .*? ( aliasesFromItems .*? )* EOF ;
// rule 1854
aliasesFromItems : KW_FROM aliasesFromItem ( COMMA aliasesFromItem )* .*? ;
// rule 1855
aliasesFromItem : name aliasesOpt_DOT_NAME aliasesOpt_AS ;
// rule 1856
aliasesOpt_DOT_NAME : ( DOT name )? ;
// rule 1857
aliasesOpt_AS : ( KW_AS? name )? ;
// A parenthesised group inside a foreign function's parameter text, nested
// groups taken whole; rFUNCTIONPARAMETER lifts its tokens into its own node.
// rule 1858
functionParameterGroup : OPENPAREN ( ~( OPENPAREN | CLOSEPAREN ) | functionParameterGroup )* CLOSEPAREN ;
