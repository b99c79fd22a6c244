/*
 * Orders positions, renders records as text, stores scope kinds as bits and maps scope numbers to
 * names and back. Larger text forms are built from smaller ones, so changing how a position prints
 * also changes ranges and diagnostics. Both number-to-name lookups return references into constant
 * tables, or to one shared fallback string, so callers need not copy the result. The
 * name-to-number lookup searches the same table, which keeps the two directions in step.
 */
#include "korvelinparser/records.h"

#include <array>

#include <fmt/format.h>

#include "Token.h"

namespace kv::korvelinparser {

// GetKeywords returns a reference even when the list holds no set, so the fallback must outlive
// every caller; the static is built once, on first use.
const std::set<std::string>& CompletionList::NoKeywords() {
  static const std::set<std::string> none;
  return none;
}

int Position::Compare(const Position* other) const {
  if (other == this) return 0;
  if (other == nullptr) return 1;
  // Comparing instead of subtracting keeps extreme values from overflowing.
  if (Line != other->Line) return Line < other->Line ? -1 : 1;
  if (Character != other->Character) return Character < other->Character ? -1 : 1;
  return 0;
}

std::string Position::Text() const { return fmt::format("Position[Line {}, Column {}]", Line, Character); }

std::string Range::Text() const { return fmt::format("Range[Start {}, End {}]", Start.Text(), End.Text()); }

std::string Diagnostic::Text() const {
  return fmt::format("Diagnostic[Range {}, Severity {}, Code {}, Source {}, Encountered {}, Expected {}]",
                     range_.Text(), severity_, code_, source_, encountered_, fmt::join(expected_, ", "));
}

void CompletionItem::SetTextEdit(Position start, Position end, std::string newText) {
  textEdit_ = TextEdit{Range{start, end}, std::move(newText)};
}

void CompletionItem::SetCommand(std::string title, std::string command, std::vector<std::any> arguments) {
  command_ = Command{std::move(title), std::move(command), std::move(arguments)};
}

std::string AliasSpec::Text() const {
  return fmt::format("AliasSpec[AliasName: {}, DatabaseName: {}, ObjectName: {}]", AliasName, DatabaseName,
                     ObjectName);
}

void ScopeBits::Set(unsigned k) {
  // Growth stops at the word that receives the bit, so the last word is never zero and equal sets
  // have equal vectors, as the defaulted operator== requires. For k = 130 the index is 2, so the
  // vector grows to three words and bit 2 of the last is set.
  if (words_.size() <= k / 64) words_.resize(k / 64 + 1);
  // The one must be 64 bits wide, since the shift can reach 63.
  words_[k / 64] |= std::uint64_t{1} << (k % 64);
}

bool ScopeBits::Test(unsigned k) const {
  // The size check comes first, so a kind beyond the stored words reads as not set.
  return k / 64 < words_.size() && (words_[k / 64] >> (k % 64) & 1) != 0;
}

bool ScopeBits::Empty() const {
  for (auto w : words_)
    if (w != 0) return false;
  return true;
}

std::vector<unsigned> ScopeBits::Bits() const {
  std::vector<unsigned> out;
  for (unsigned k = 0; k < words_.size() * 64; ++k)
    if (Test(k)) out.push_back(k);
  return out;
}

namespace {

// An entry's position is its scope number, so inserting or reordering names renumbers those after
// it. Too few entries would still compile, so kTokenScopeCount must change together with the list.
const std::array<std::string, kTokenScopeCount> kTokenScopeNames = {
    "",
    "BooleanOperator",
    "CommaInList",
    "Statement",
    "ParameterList",
    "TableItemsList",
    "ItemsList",
    "Query",
    "FromClause",
    "WhereClause",
    "ForeignSQL",
    "CompoundStatement",
    "CaseExpression",
    "WhenClause",
    "ElseClause",
    "OrderByClause",
    "GroupByClause",
    "IntoClause",
    "InsertStatement",
    "DeleteStatement",
    "UpdateStatement",
    "MergeIntoStatement",
    "TrigSetStatement",
    "CallStatement",
    "TransactionControlStatement",
    "CreateTableStatement",
    "GrantStatement",
    "ViewStatement",
    "AlterTableStatement",
    "DropStatement",
    "RevokeStatement",
    "TriggerStatement",
    "CreateRoleStatement",
    "DropRoleStatement",
    "ProfileStatement",
    "UDTStatement",
    "ProcedureFunctionStatement",
    "MacroStatement",
    "LoadExportStatement",
    "ReplicationStatement",
    "JournalArchiveStatement",
    "StatsManagementStatement",
    "BinaryOperator",
    "AsName",
    "JoinClause",
    "OnClause",
    "SetClause",
    "FunctionCall",
    "Arguments",
    "HavingClause",
    "WithClause",
    "DDLStatement",
    "Option",
    "ValuesClause",
    "ProcedureOption",
    "AsClause",
    "ForClause",
    "Name",
    "HelpStatement",
    "ByClause",
    "ToClause",
};

const std::array<std::string, 4> kScopeTypeNames = {"", "BeginScope", "EndScope", "SimpleScope"};
const std::string kNoName;

}  // namespace

const std::string& TokenScopeName(TokenScope s) {
  return s >= 0 && s < kTokenScopeCount ? kTokenScopeNames[s] : kNoName;
}

const std::string& ScopeTypeName(ScopeType t) {
  return t >= 0 && t < static_cast<int>(kScopeTypeNames.size()) ? kScopeTypeNames[t] : kNoName;
}

TokenScope TokenScopeByName(const std::string& name) {
  // Starts at 1 because 0 is the answer for a name not found.
  for (int i = 1; i < kTokenScopeCount; ++i)
    if (kTokenScopeNames[i] == name) return i;
  return 0;
}

std::string TokenInformation::Text() const {
  return fmt::format("TokenInformation[Token: {}, Scope: korvelinparser.{}, Type: korvelinparser.{}",
                     Token != nullptr ? Token->toString() : std::string("<nil>"), TokenScopeName(Scope),
                     ScopeTypeName(Type));
}

}  // namespace kv::korvelinparser
