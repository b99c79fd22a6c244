/*
 * Finds a statement in the SQL catalogue by database type, version and key, and fills in its
 * ${name} variables. GetSQL builds dotted paths and tries them through Lookup, from the requested
 * version back to older ones and then without a version. The first text that is not empty wins and
 * goes through ExpandVariables when exactly one variable map is given. The parsed catalogue is
 * shared by all calls and is not changed after the first use.
 */
#include "internal/config/registry.h"
#include "services/dao/config/sql_catalogue.h"
#include "services/logging/logging.h"

namespace kv::dao::config {

const nlohmann::json& Catalogue() {
  // Initialisation of a function-local static is thread-safe and happens once. If the parse
  // throws, the next call tries again.
  static const nlohmann::json doc = nlohmann::json::parse(CatalogueText());
  return doc;
}

namespace {

// A missing path and one that leads to something other than a string both give "", which GetSQL
// takes as "not defined here, try the next place".
std::string Lookup(const std::string& path) {
  auto v = kv::config::LookupPath(Catalogue(), path);
  if (!v || !v->is_string()) return "";
  return v->get<std::string>();
}

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(',', start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

bool IsSpecial(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' || (c >= '0' && c <= '9');
}
bool IsAlnum(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The variable name after a '$' and the characters it spans; an empty name
// with a non-zero width is bad syntax that is eaten.
std::pair<std::string_view, size_t> ShellName(std::string_view s) {
  // Reads s[0] unchecked; ExpandVariables calls this only when at least one character follows the
  // '$'.
  if (s[0] == '{') {
    if (s.size() > 2 && IsSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i)
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};  // "${}"
        return {s.substr(1, i - 1), i + 1};
      }
    // Only the "${" is eaten and the rest stays as text: "a${b" becomes "ab".
    return {{}, 1};  // "${" without a closing brace
  }
  if (IsSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && IsAlnum(s[i])) ++i;
  // Width 0 means that no name can start here, and the caller then keeps the '$' as a literal.
  return {s.substr(0, i), i};
}

}  // namespace

// Copies the text in stretches: i marks the first character not yet copied, j the one being
// examined. A '$' at the very end is skipped by the loop and copied with the tail. Inserted values
// are not scanned again.
std::string ExpandVariables(std::string_view s, const Variables& vars) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s.substr(i, j - i));
    auto [name, w] = ShellName(s.substr(j + 1));
    if (name.empty() && w > 0) {
      // bad syntax: dropped
    } else if (name.empty()) {
      out += '$';
    } else {
      auto it = vars.find(std::string(name));
      // A variable with an empty value is treated like an unknown one, and its name is written
      // instead.
      out += (it == vars.end() || it->second.empty()) ? std::string(name) : it->second;
    }
    // Puts j on the last character consumed; the loop's ++j then moves past it.
    j += w;
    i = j + 1;
  }
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

kv::Result<std::string> GetSQL(std::string_view key, std::string_view dbType, std::string_view version,
                               const std::vector<Variables>& variables) {
  std::string type(dbType), k(key);
  std::string name = type + "." + k;
  std::string text;
  if (version.empty()) {
    text = Lookup(name);
  } else {
    // SplitComma returns at least one element, so the size() - 1 below cannot wrap even for a type
    // without "Versions". Such a type gets one empty version and reaches its statement through the
    // lookup without a version.
    std::vector<std::string> versions = SplitComma(Lookup(type + ".Versions"));
    size_t at = versions.size();
    for (size_t i = 0; i < versions.size(); ++i)
      if (versions[i] == version) {
        at = i;
        break;
      }
    if (at == versions.size()) {
      // An unlisted version is treated as the last one in the list: "17.20" is looked up as 17.00.
      at = versions.size() - 1;
      log::Debugf("Version '{}' not in list of supported database versions. Use version '{}' instead.", version,
                  versions[at]);
    }
    // Fixed before the search, so an error names the path first asked for and not the last
    // fallback tried.
    name = type + "." + versions[at] + "." + k;
    // The test i-- > 0 lets the unsigned index run from at down to 0 without wrapping, and the
    // loop stops at the first hit.
    for (size_t i = at + 1; i-- > 0 && text.empty();) text = Lookup(type + "." + versions[i] + "." + k);
    if (text.empty()) text = Lookup(type + "." + k);
  }
  if (text.empty()) return Error::Format("No SQL defined for '{}'", name);
  // With no map, or with more than one, the text is returned with its ${name} markers still in
  // place.
  if (variables.size() == 1) return ExpandVariables(text, variables[0]);
  return text;
}

}  // namespace kv::dao::config
