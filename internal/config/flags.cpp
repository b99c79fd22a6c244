/*
 * Matches command-line arguments against a table of option definitions and renders that table as
 * help text. ParseFlags walks the arguments from left to right, storing typed values by option
 * name, until the first argument that is no option; the remainder is handed back untouched. The
 * first bad option ends the parse with a status and a message.
 */
#include "internal/config/flags.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace kv::config {

namespace {

const FlagDef* Find(const std::vector<FlagDef>& defs, const std::string& name) {
  for (const auto& d : defs)
    if (d.name == name) return &d;
  return nullptr;
}

// Only these exact spellings count, so "yes" or "tRUE" is refused; on failure `out` keeps its
// value.
bool ParseBool(const std::string& s, bool* out) {
  static const char* t[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* f[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* x : t)
    if (s == x) return *out = true, true;
  for (auto* x : f)
    if (s == x) return *out = false, true;
  return false;
}

bool ParseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads the prefix: "0x10" is 16 and "010" is 8. Overflow shows only in errno, hence the
  // reset above, and trailing text such as "12k" fails the end check.
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || !end || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

FlagParse ParseFlags(const std::vector<FlagDef>& defs, const std::vector<std::string>& args) {
  FlagParse r;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is an ordinary argument: it ends the options and stays in `rest`.
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      r.status = FlagParse::Status::kError;
      r.error = "bad flag syntax: " + a;
      return r;
    }
    bool hasValue = false;
    std::string value;
    // Splits at the first '=': "--a=b=c" gives "a" the value "b=c", and "--a=" an empty value that
    // still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagDef* d = Find(defs, name);
    if (!d) {
      // Help is recognised only where the table defines no option of that name.
      if (name == "help" || name == "h") {
        r.status = FlagParse::Status::kHelp;
        return r;
      }
      r.status = FlagParse::Status::kError;
      r.error = "flag provided but not defined: -" + name;
      return r;
    }
    // A boolean never takes the next argument: in "-x false", x becomes true and "false" ends the
    // options.
    if (d->type == FlagType::kBool) {
      bool b = true;
      if (hasValue && !ParseBool(value, &b)) {
        r.status = FlagParse::Status::kError;
        r.error = fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name);
        return r;
      }
      r.given[name] = b;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        r.status = FlagParse::Status::kError;
        r.error = "flag needs an argument: -" + name;
        return r;
      }
      // Taken as it stands, even with a leading dash, so "-n -5" yields -5.
      value = args[++i];
    }
    if (d->type == FlagType::kString) {
      r.given[name] = value;
    } else {
      long long n = 0;
      if (!ParseInt(value, &n)) {
        r.status = FlagParse::Status::kError;
        r.error = fmt::format("invalid value \"{}\" for flag -{}: parse error", value, name);
        return r;
      }
      r.given[name] = n;
    }
  }
  for (; i < args.size(); ++i) r.rest.push_back(args[i]);
  return r;
}

std::string FlagUsage(const std::string& program, const std::vector<FlagDef>& defs) {
  std::vector<const FlagDef*> sorted;
  for (const auto& d : defs) sorted.push_back(&d);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = "Usage of " + program + ":\n";
  for (const FlagDef* d : sorted) {
    out += "  -" + d->name;
    switch (d->type) {
      case FlagType::kBool: break;
      case FlagType::kInt: out += " int"; break;
      case FlagType::kInt64: out += " int64"; break;
      case FlagType::kString: out += " string"; break;
    }
    out += "\n    \t" + d->help;
    // Null, false, 0 and empty defaults are left out of the help text.
    bool zero = d->def.is_null() || (d->def.is_boolean() && !d->def.get<bool>()) ||
                (d->def.is_number() && d->def.get<long long>() == 0) ||
                (d->def.is_string() && d->def.get<std::string>().empty());
    if (!zero) {
      if (d->def.is_string()) {
        out += " (default \"" + d->def.get<std::string>() + "\")";
      } else {
        out += " (default " + d->def.dump() + ")";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace kv::config
