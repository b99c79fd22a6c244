// The parameter grammar of magic commands: GetMagicParams turns the text after
// a magic's command word into its parameters and, for a cell magic ("%%"), the
// cell body. Syntax errors never stop the parse: the caller gets the list, the
// body and the first error, and rejects the magic when there is one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::magicparams {

// One parameter; Name is empty for a bare value.
struct MagicParam {
  std::string Name;
  std::string Value;

  std::string ToString() const;  // MagicParam[Name: n, Value: v]
  bool operator==(const MagicParam&) const = default;
};

// The first syntax error of a parse.
class MagicError {
 public:
  static constexpr std::string_view kUnterminatedQuotedValue = "Unterminated Quoted Value";
  static constexpr std::string_view kUnexpectedInput = "Unexpected Input";

  MagicError(std::string error_type, int line, int column, std::string offending_text);

  // "<type>, Line: <line>, Column: <column>, Text: '<text>'"
  std::string Error() const;
  int GetColumn() const { return column_; }
  const std::string& GetErrorType() const { return error_type_; }
  int GetLine() const { return line_; }
  const std::string& GetOffendingText() const { return offending_text_; }

 private:
  std::string error_type_;
  int line_;    // from 1
  int column_;  // code points from 0
  std::string offending_text_;
};

struct MagicParamsResult {
  std::vector<MagicParam> params;  // in the order written
  std::string body;                // cell magics only
  std::optional<MagicError> error;
};

// Parses `text` (the rest of a magic after its command word). `cell_magic`
// selects the cell form: parameters end at the first line feed outside a
// quoted value, and a backslash directly before a line feed joins the lines.
MagicParamsResult GetMagicParams(std::string_view text, bool cell_magic);

}  // namespace kv::magicparams
