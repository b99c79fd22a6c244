// The members every rule of the SQL grammar's parser may call: the object
// scope at the completion marker, the token-information scope actions, the
// two token-skipping actions, and the grammar's side of the KorvelinParser
// interface (token tests, parameter tokens). The generated parser derives
// from this class; nothing here depends on generated code.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "korvelinparser/parser.h"

namespace kv::korvelinryx1720 {

// Token scopes the grammar's actions pass (numbers of the parse services'
// TokenScope table).
namespace tokenscope {
enum : int {
  BooleanOperator = 1, CommaInList, Statement, ParameterList, TableItemsList, ItemsList, Query, FromClause,
  WhereClause, ForeignSQL, CompoundStatement, CaseExpression, WhenClause, ElseClause, OrderByClause, GroupByClause,
  IntoClause, InsertStatement, DeleteStatement, UpdateStatement, MergeIntoStatement, TrigSetStatement,
  CallStatement, TransactionControlStatement, CreateTableStatement, GrantStatement, ViewStatement,
  AlterTableStatement, DropStatement, RevokeStatement, TriggerStatement, CreateRoleStatement, DropRoleStatement,
  ProfileStatement, UDTStatement, ProcedureFunctionStatement, MacroStatement, LoadExportStatement,
  ReplicationStatement, JournalArchiveStatement, StatsManagementStatement, BinaryOperator, AsName, JoinClause,
  OnClause, SetClause, FunctionCall, Arguments, HavingClause, WithClause, DDLStatement, Option, ValuesClause,
  ProcedureOption, AsClause, ForClause, Name, HelpStatement, ByClause, ToClause,
};
}  // namespace tokenscope

// Completion object kinds: the bits setObjectScope sets, read by the
// language services and the front end.
namespace objectkind {
enum : int {
  catalog = 0, schema, user, database, table, view, column, index, datatype, storedprocedure, function, trigger,
  event, macro, hashindex, joinindex, mrfunction,
};
}  // namespace objectkind

// Token types the members test.
namespace tokentype {
enum : size_t {
  NAME = 1045, ERROR_TOKEN = 1046, COMMA = 1048, SEMICOLON = 1049, DOT = 1051, OPENPAREN = 1061,
  CLOSEPAREN = 1062, ASTERISK = 1066, NAMED_QUESTIONMARK = 1070, QUESTIONMARK = 1071, AT_SIGN = 1075,
};
}  // namespace tokentype

class KorvelinRyx1720ParserBase : public korvelinparser::BaseKorvelinParser {
 public:
  using BaseKorvelinParser::BaseKorvelinParser;

  bool IsReservedWord(antlr4::Token* token) const override;
  bool IsUnreservedKeyword(antlr4::Token* token) const override;
  bool IsKeyword(antlr4::Token* token) const override;
  bool IsName(antlr4::Token* token) const override;
  bool IsComma(antlr4::Token* token) const override;
  bool IsLeftParenthesis(antlr4::Token* token) const override;
  bool IsRightParenthesis(antlr4::Token* token) const override;
  bool IsDot(antlr4::Token* token) const override;
  bool IsAsterisk(antlr4::Token* token) const override;
  int GetNamedParameterTokenType() const override { return tokentype::NAMED_QUESTIONMARK; }
  int GetParameterTokenType() const override { return tokentype::QUESTIONMARK; }
  // A named parameter marker's name: its text less the leading "?\".
  std::string GetParameterName(antlr4::Token* token) const override;

  // Records the kinds allowed at the completion marker when the tokens ahead
  // are a (partial) dotted name glued to the marker. Consumes nothing.
  void setObjectScope(std::initializer_list<int> kinds);
  void setObjectScope(const std::vector<int>& kinds);
  void setObjectScope(const int* kinds, size_t count);
  void beginScope(int scope);
  void endScope(int scope);
  void simpleScope(int scope);
  bool previousTokenIsSemicolon();

  // FOREIGN TABLE text: every token up to the end of input or to a
  // CLOSEPAREN that AT_SIGN follows, taken as wildcard matches.
  void skipForeignSqlText();
  // Foreign function parameters are grammar elements, so that prediction
  // sees them; the rule's node still holds the text as its own tokens, one
  // terminal child each, whatever groups it nests.
  void flattenParameterText();

 private:
  bool HasPrefix(antlr4::Token* token, const char* prefix) const;
  void AddTokenInfo(antlr4::Token* token, int scope, korvelinparser::ScopeType type);
};

}  // namespace kv::korvelinryx1720
