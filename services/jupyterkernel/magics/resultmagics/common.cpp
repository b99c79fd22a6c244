/*
 * Parses and classifies the text that the result magics receive: file names, whole numbers, column
 * types and stored column metadata. Columns turns loosely typed JSON into records, whose type
 * names the type tests then sort into groups, and Inside decides whether a path stays within a
 * folder. The functions share no state.
 */
#include "services/jupyterkernel/magics/resultmagics/common.h"

#include <charconv>
#include <set>

#include "services/jupyterkernel/magics/resultmagics/result_magics.h"

namespace kv::jupyterkernel::magics::results {

// Judges the text alone, so Windows forms count on any system: "C:\a" and "\a" are absolute, while
// "C:a" is not because the separator is missing.
bool IsAbsoluteName(const std::string& n) {
  if (!n.empty() && (n[0] == '/' || n[0] == '\\')) return true;
  return n.size() >= 3 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')) && n[1] == ':' &&
         (n[2] == '/' || n[2] == '\\');
}

// from_chars reads a minus but no plus, so one plus is removed first: "+5" gives 5. "+-5" would
// then read as -5 and is refused by the last condition; "5x" fails because the parse stops before
// the end.
Result<int64_t> ParseDecimal(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return Error::Format("parsing \"{}\": value out of range", text);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (text.starts_with('+') && digits.starts_with('-')))
    return Error::Format("parsing \"{}\": invalid syntax", text);
  return value;
}

namespace detail {

bool IsNumericType(const std::string& t) {
  static const std::set<std::string> s = {"BYTEINT", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "REAL",
                                          "FLOAT",   "DECIMAL", "DEC",      "NUMBER",  "NUMERIC", "DOUBLE"};
  return s.count(t) > 0;
}

// A subset of the numeric types: those that metaHandler prints with precision and scale.
bool IsDecimalType(const std::string& t) {
  static const std::set<std::string> s = {"REAL", "FLOAT", "DECIMAL", "DEC", "NUMBER", "NUMERIC", "DOUBLE"};
  return s.count(t) > 0;
}

bool IsTimeType(const std::string& t) {
  static const std::set<std::string> s = {"DATE", "TIME", "DATETIME", "TIMESTAMP"};
  return s.count(t) > 0;
}

// Tolerates damaged metadata: entries that are not objects are skipped, and a missing or wrongly
// typed member becomes 0, an empty string or false.
std::vector<query::ColumnMetadata> Columns(const query::FileMetadata& md) {
  std::vector<query::ColumnMetadata> out;
  if (!md.columnMetadata.is_array()) return out;
  for (const auto& c : md.columnMetadata) {
    if (!c.is_object()) continue;
    query::ColumnMetadata m;
    auto num = [&](const char* k) {
      auto it = c.find(k);
      return it != c.end() && it->is_number() ? it->get<int64_t>() : int64_t{0};
    };
    auto text = [&](const char* k) {
      auto it = c.find(k);
      return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    m.columnNumber = num("columnNumber");
    m.columnName = text("columnName");
    m.columnTypeName = text("columnTypeName");
    m.length = num("length");
    m.precision = num("precision");
    m.scale = num("scale");
    auto n = c.find("nullable");
    m.nullable = n != c.end() && n->is_boolean() && n->get<bool>();
    out.push_back(std::move(m));
  }
  return out;
}

bool Inside(const std::filesystem::path& target, const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  std::error_code ec1, ec2;
  // The weak form accepts a target that does not exist yet, such as a file about to be written.
  fs::path t = fs::weakly_canonical(fs::absolute(target), ec1);
  fs::path b = fs::weakly_canonical(fs::absolute(base), ec2);
  if (ec1 || ec2 || b.empty()) return false;
  fs::path rel = t.lexically_relative(b);
  if (rel.empty() || rel == ".") return false;
  // Compares whole path components, so "/a/bc" is not inside "/a/b": the relative path is "../bc"
  // and starts with "..".
  return *rel.begin() != "..";
}

std::string SlashPath(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace detail
}  // namespace kv::jupyterkernel::magics::results
