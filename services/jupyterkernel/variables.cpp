/*
 * Keeps the text variables that magics define and puts their values into cell text. Each change is
 * made in the plain store under the lock, and the lookup table keyed by "${name}" is rebuilt
 * before the lock is released, so a replacement on another thread sees a whole magic's changes or
 * none of them. Listing works on a copy of the store and prints after the lock is released.
 */
#include "services/jupyterkernel/variables.h"

#include <fmt/format.h>

#include "services/jupyterkernel/kernel_stdio.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {

namespace {

// Compares ranges directly, so the result does not depend on the locale, and bytes above 127 are
// simply no letters.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Parameters given without a name arrive under a number as key. The test for empty is needed
// because all_of is true for an empty range.
bool IsPositionKey(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), IsAsciiDigit);
}

Error InvalidName(const std::string& name) {
  return Error::Format(
      "Invalid variable name '{}' - must start with alpha, followed by zero or more alpha numeric",
      name);
}

}  // namespace

bool IsValidVariableName(std::string_view name) {
  if (name.empty() || !IsAsciiAlpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); });
}

CellVariables& CellVariables::Instance() {
  static CellVariables v;
  return v;
}

void CellVariables::rebuildVarList() {
  list_.clear();
  // The keys keep their "${" and "}", so ReplaceVars can look up a slice of the text as it stands.
  for (const auto& [name, value] : store_) list_["${" + name + "}"] = value;
}

void CellVariables::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  store_.clear();
  rebuildVarList();
}

MagicOutcome CellVariables::VarHandler(const ParamMap& params) {
  log::Debugf("In varHandler: params={}", MaskedParamsText(params));
  std::vector<std::string> missing;
  bool setAny = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [key, value] : params) {
      if (IsPositionKey(key)) {
        // A bare word at a position is a name given without a value.
        if (value.find('=') == std::string::npos) missing.push_back(value);
        continue;
      }
      store_[key] = value;
      setAny = true;
      log::Debugf("Variable {} set ({} bytes)", key, value.size());
    }
    rebuildVarList();
  }
  // Values that were given are already stored by now: "%var a=1, b" defines a and still returns an
  // error for b.
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    return {std::nullopt,
            Error::Format("No value{} specified for {}{}", missing.size() > 1 ? "(s)" : "", names,
                          setAny ? " (other values were set)" : "")};
  }
  return {};
}

MagicOutcome CellVariables::ListVarHandler(const ParamMap& params) {
  std::map<std::string, std::string> snapshot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    snapshot = store_;
  }
  if (params.empty()) {
    if (snapshot.empty()) {
      KernelOut("No variables defined. Use %var to define a variable.");
      return {};
    }
    std::string out;
    for (const auto& [name, value] : snapshot) out += fmt::format("{} = \"{}\"\n", name, value);
    KernelOut(out);
    return {};
  }
  for (const auto& [key, name] : params) {
    if (!IsValidVariableName(name)) return {std::nullopt, InvalidName(name)};
    auto it = snapshot.find(name);
    // A variable asked for by name with an empty value shows as <undefined>, although the full
    // listing prints it as "" and ReplaceVars replaces it with nothing.
    if (it != snapshot.end() && !it->second.empty()) {
      KernelOut(fmt::format("{} = \"{}\"\n", name, it->second));
    } else {
      KernelOut(fmt::format("{} = <undefined>\n", name));
    }
  }
  return {};
}

MagicOutcome CellVariables::RemoveVarHandler(const ParamMap& params) {
  if (params.empty()) return {std::nullopt, Error("Must specify one or more variable names")};
  std::lock_guard<std::mutex> lock(mu_);
  Error err;
  for (const auto& [key, name] : params) {
    if (!IsValidVariableName(name)) {
      err = InvalidName(name);
      break;
    }
    store_.erase(name);
  }
  // Also reached after an invalid name, because the names before it are already erased and must
  // leave the lookup table too.
  rebuildVarList();
  return {std::nullopt, err};
}

std::string CellVariables::ReplaceVars(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (list_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close != std::string_view::npos) {
        // The table's transparent comparison (std::less<>) allows a lookup by string_view without
        // building a string.
        auto it = list_.find(text.substr(i, close - i + 1));
        if (it != list_.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    // Copies one character, not the whole unknown "${...}", so a reference inside it is still
    // found: with a=1, "${x ${a}" becomes "${x 1".
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace kv::jupyterkernel
