/*
 * Keeps four layers of settings and answers a read from the strongest one that has the key. Keyed
 * setters store under lower-cased names and take the mutex exclusively; Get and All take it shared
 * and return copies, so a caller holds no reference into the registry. IsSet and the typed getters
 * go through Get and work on its copy after the lock is released. Dotted keys are resolved by a
 * recursive search of the configuration document.
 */
#include "internal/config/registry.h"

#include <cstdlib>
#include <vector>

#include "util/kernel_utils.h"

namespace kv::config {

Registry& Registry::Instance() {
  // Allocated and never deleted, so code that runs during static destruction can still read
  // settings.
  static Registry* r = new Registry();
  return *r;
}

std::string Registry::Norm(std::string_view key) { return ToLower(key); }

void Registry::Set(std::string_view key, json value) {
  std::unique_lock l(mu_);
  runtime_[Norm(key)] = std::move(value);
}

void Registry::SetFlag(std::string_view key, json value) {
  std::unique_lock l(mu_);
  flags_[Norm(key)] = std::move(value);
}

void Registry::SetDefault(std::string_view key, json value) {
  std::unique_lock l(mu_);
  defaults_[Norm(key)] = std::move(value);
}

void Registry::SetConfigDocument(json doc) {
  std::unique_lock l(mu_);
  doc_ = std::move(doc);
}

json Registry::ConfigDocument() const {
  std::shared_lock l(mu_);
  return doc_;
}

namespace {

// The pieces are views into `s`, which must outlive them. Empty pieces are kept: "a..b" gives "a",
// "" and "b".
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find('.', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Matches the segments from `i` on against the node's members, joining several into one name and
// backtracking when a longer name leads nowhere. For "korvelin.17.00.table", "korvelin" takes one
// segment, "17.00" the next two and "table" the last. Arrays are not entered.
std::optional<json> Walk(const json& node, const std::vector<std::string_view>& segs, std::size_t i) {
  if (i == segs.size()) return node;
  if (!node.is_object()) return std::nullopt;
  // Longest member name first, so "17.00" wins over "17" followed by "00".
  for (std::size_t j = segs.size(); j > i; --j) {
    std::string name;
    for (std::size_t k = i; k < j; ++k) {
      if (k > i) name += '.';
      name += segs[k];
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (EqualFold(it.key(), name)) {
        if (auto r = Walk(it.value(), segs, j)) return r;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<json> LookupPath(const json& doc, std::string_view path) {
  if (path.empty()) return std::nullopt;
  return Walk(doc, SplitDots(path), 0);
}

std::optional<json> Registry::Get(std::string_view key) const {
  std::string k = Norm(key);
  std::shared_lock l(mu_);
  if (auto it = runtime_.find(k); it != runtime_.end()) return it->second;
  if (auto it = flags_.find(k); it != flags_.end()) return it->second;
  // The document is searched with the key as written, because Walk compares names without regard
  // to case. A null member counts as found and hides the default.
  if (auto r = LookupPath(doc_, key)) return r;
  if (auto it = defaults_.find(k); it != defaults_.end()) return it->second;
  return std::nullopt;
}

bool Registry::IsSet(std::string_view key) const { return Get(key).has_value(); }

std::map<std::string, json> Registry::All() const {
  std::shared_lock l(mu_);
  // Layers are laid down weakest first, so a later one overwrites the same key.
  std::map<std::string, json> out = defaults_;
  if (doc_.is_object()) {
    for (auto it = doc_.begin(); it != doc_.end(); ++it) out[Norm(it.key())] = it.value();
  }
  for (const auto& [k, v] : flags_) out[k] = v;
  for (const auto& [k, v] : runtime_) out[k] = v;
  return out;
}

std::string Registry::GetString(std::string_view key) const {
  auto v = Get(key);
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  return v->dump();
}

int64_t Registry::GetInt(std::string_view key) const {
  auto v = Get(key);
  if (!v) return 0;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    char* end = nullptr;
    // Base 0 goes by the prefix: "0x10" is 16 and "010" is octal 8. The whole text must be
    // consumed, so "2.5" and "1e3" fall through to strtod and give 2 and 1000, while "10 MB" ends
    // as 0.
    long long n = std::strtoll(s.c_str(), &end, 0);
    if (end && *end == '\0' && !s.empty()) return n;
    double d = std::strtod(s.c_str(), &end);
    if (end && *end == '\0' && !s.empty()) return static_cast<int64_t>(d);
  }
  return 0;
}

bool Registry::GetBool(std::string_view key) const {
  auto v = Get(key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    std::string s = ToLower(TrimSpace(v->get<std::string>()));
    return s == "1" || s == "t" || s == "true";
  }
  return false;
}

double Registry::GetFloat(std::string_view key) const {
  auto v = Get(key);
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return std::strtod(v->get<std::string>().c_str(), nullptr);
  return 0;
}

void Registry::Reset() {
  std::unique_lock l(mu_);
  runtime_.clear();
  flags_.clear();
  defaults_.clear();
  doc_ = json::object();
}

}  // namespace kv::config
