// Plain records the parse services hand to the kernel: positions and ranges,
// syntax diagnostics, completion items and lists, the object scope found at
// the completion marker, table aliases, and the token information that the
// grammar's scope actions record. They hold no logic beyond accessors, one
// comparison and text forms for log lines.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace antlr4 {
class Token;
}

namespace kv::korvelinparser {

struct Position {
  int Line = 0;
  int Character = 0;

  int GetLine() const { return Line; }
  int GetCharacter() const { return Character; }
  // 0 for the same record, 1 when `other` is absent, else the order by line
  // and then character (-1 before, 0 equal, 1 after).
  int Compare(const Position* other) const;
  std::string Text() const;
};

struct Range {
  Position Start;
  Position End;

  const Position& GetStart() const { return Start; }
  const Position& GetEnd() const { return End; }
  std::string Text() const;
};

using SeverityLevel = int;
constexpr SeverityLevel kSeverityError = 1;

class Diagnostic {
 public:
  Diagnostic() = default;
  Diagnostic(Range range, std::string encountered, std::vector<std::string> expected)
      : range_(range), encountered_(std::move(encountered)), expected_(std::move(expected)) {}

  const Range& GetRange() const { return range_; }
  const std::string& GetEncountered() const { return encountered_; }
  const std::vector<std::string>& GetExpected() const { return expected_; }
  void SetSeverity(SeverityLevel s) { severity_ = s; }
  SeverityLevel GetSeverity() const { return severity_; }
  void SetCode(int c) { code_ = c; }
  int GetCode() const { return code_; }
  void SetSource(std::string s) { source_ = std::move(s); }
  const std::string& GetSource() const { return source_; }
  std::string Text() const;

 private:
  Range range_;
  SeverityLevel severity_ = kSeverityError;
  int code_ = 0;
  std::string source_;
  std::string encountered_;
  std::vector<std::string> expected_;
};

class DiagnosticList {
 public:
  const std::vector<Diagnostic>& GetDiagnostics() const { return diagnostics_; }
  void AddDiagnostic(Diagnostic d) { diagnostics_.push_back(std::move(d)); }

 private:
  std::vector<Diagnostic> diagnostics_;
};

// Item kinds of the parse service. The completion object kinds of the SQL
// grammar are a different numbering (ObjectKind below) and must not be mixed.
using CompletionItemKind = int;
enum : CompletionItemKind {
  kItemLiteralText = 1,
  kItemKeyword = 14,
  kItemOtherToken = 19,
  kItemObjectScope = 20,
};
using InsertTextFormat = int;

struct TextEdit {
  Range rangeX;
  std::string newText;
};

struct Command {
  std::string title;
  std::string command;
  std::vector<std::any> arguments;
};

class CompletionItem {
 public:
  CompletionItem() = default;
  explicit CompletionItem(std::string label, CompletionItemKind kind = 0)
      : label_(std::move(label)), kind_(kind) {}

  const std::string& GetLabel() const { return label_; }
  void SetKind(CompletionItemKind k) { kind_ = k; }
  CompletionItemKind GetKind() const { return kind_; }
  void SetDetail(std::string d) { detail_ = std::move(d); }
  const std::string& GetDetail() const { return detail_; }
  void SetDocumentation(std::string d) { documentation_ = std::move(d); }
  const std::string& GetDocumentation() const { return documentation_; }
  void SetInsertTextFormat(InsertTextFormat f) { insertTextFormat_ = f; }
  InsertTextFormat GetInsertTextFormat() const { return insertTextFormat_; }
  void SetData(std::any d) { data_ = std::move(d); }
  const std::any& GetData() const { return data_; }
  // The three getters fall back to the label while their field is empty.
  void SetSortText(std::string t) { sortText_ = std::move(t); }
  const std::string& GetSortText() const { return sortText_.empty() ? label_ : sortText_; }
  void SetFilterText(std::string t) { filterText_ = std::move(t); }
  const std::string& GetFilterText() const { return filterText_.empty() ? label_ : filterText_; }
  void SetInsertText(std::string t) { insertText_ = std::move(t); }
  const std::string& GetInsertText() const { return insertText_.empty() ? label_ : insertText_; }
  void SetTextEdit(Position start, Position end, std::string newText);
  const TextEdit& GetTextEdit() const { return textEdit_; }
  void SetCommand(std::string title, std::string command, std::vector<std::any> arguments);
  const Command& GetCommand() const { return command_; }

 private:
  std::string label_;
  CompletionItemKind kind_ = 0;
  std::string detail_;
  std::string documentation_;
  std::string sortText_;
  std::string filterText_;
  std::string insertText_;
  InsertTextFormat insertTextFormat_ = 0;
  TextEdit textEdit_;
  Command command_;
  std::any data_;
};

struct AliasSpec {
  std::string AliasName;
  std::string DatabaseName;
  std::string ObjectName;

  std::string Text() const;
  bool operator==(const AliasSpec&) const = default;
};

class CompletionList {
 public:
  void SetComplete(bool c) { complete_ = c; }
  bool GetComplete() const { return complete_; }
  std::vector<CompletionItem>& GetItems() { return items_; }
  const std::vector<CompletionItem>& GetItems() const { return items_; }
  void AddItem(CompletionItem item) { items_.push_back(std::move(item)); }
  std::vector<AliasSpec>& GetAliases() { return aliases_; }
  const std::vector<AliasSpec>& GetAliases() const { return aliases_; }
  std::vector<std::string>& GetNames() { return names_; }
  const std::vector<std::string>& GetNames() const { return names_; }
  bool IncludesName() const { return includesName_; }
  void SetIncludesName(bool v) { includesName_ = v; }
  void SetKeywords(std::set<std::string> k) {
    keywords_ = std::make_shared<const std::set<std::string>>(std::move(k));
  }
  // A grammar's keywords, shared by the lists that hold them (they never
  // change, and there are hundreds).
  void SetKeywords(std::shared_ptr<const std::set<std::string>> k) { keywords_ = std::move(k); }
  const std::set<std::string>& GetKeywords() const { return keywords_ ? *keywords_ : NoKeywords(); }
  const std::shared_ptr<const std::set<std::string>>& SharedKeywords() const { return keywords_; }

 private:
  bool complete_ = false;
  bool includesName_ = false;
  std::vector<CompletionItem> items_;
  std::vector<AliasSpec> aliases_;
  std::vector<std::string> names_;
  std::shared_ptr<const std::set<std::string>> keywords_;
  static const std::set<std::string>& NoKeywords();
};

class ScopeInfo {
 public:
  virtual ~ScopeInfo() = default;
  virtual std::vector<std::string> GetQualifyingNames() const = 0;
  virtual int GetScope() const = 0;
};

// One completion object kind asked for at the cursor, with up to three names.
class ScopeInfoStruct : public ScopeInfo {
 public:
  ScopeInfoStruct(int scope, std::vector<std::string> names)
      : scope_(scope), qualifyingNames_(std::move(names)) {}
  std::vector<std::string> GetQualifyingNames() const override { return qualifyingNames_; }
  int GetScope() const override { return scope_; }

 private:
  int scope_;
  std::vector<std::string> qualifyingNames_;
};

// A bit set of any width: bit k stands for completion object kind k.
class ScopeBits {
 public:
  void Set(unsigned k);
  bool Test(unsigned k) const;
  bool Empty() const;
  // Set bits in rising order.
  std::vector<unsigned> Bits() const;
  bool operator==(const ScopeBits&) const = default;

 private:
  std::vector<std::uint64_t> words_;
};

// The object scope a parse recorded at the completion marker.
class ScopeInfoStructInternal {
 public:
  ScopeInfoStructInternal(ScopeBits scopes, std::vector<std::string> names)
      : scopes_(std::move(scopes)), qualifyingNames_(std::move(names)) {}
  const ScopeBits& GetScopes() const { return scopes_; }
  const std::vector<std::string>& GetQualifyingNames() const { return qualifyingNames_; }
  void AddScope(unsigned kind) { scopes_.Set(kind); }

 private:
  ScopeBits scopes_;
  std::vector<std::string> qualifyingNames_;
};

// The kind of text a scope action marks (names in TokenScopeName).
using TokenScope = int;
// 1 BeginScope, 2 EndScope, 3 SimpleScope.
using ScopeType = int;
enum : ScopeType { kBeginScope = 1, kEndScope = 2, kSimpleScope = 3 };

// Name of a token scope or scope type; empty text for 0 or an unknown number.
const std::string& TokenScopeName(TokenScope s);
const std::string& ScopeTypeName(ScopeType t);
// The number of a token scope name, or 0 when the name is not in the table.
TokenScope TokenScopeByName(const std::string& name);
constexpr int kTokenScopeCount = 61;  // entries of the name table, 0 included

struct TokenInformation {
  antlr4::Token* Token = nullptr;  // owned by the parser's token stream
  TokenScope Scope = 0;
  ScopeType Type = 0;

  std::string Text() const;
};

}  // namespace kv::korvelinparser
