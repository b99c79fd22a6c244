// The process-wide configuration registry: case-insensitive keys over four
// layers, strongest first: values set at run time, command-line options that
// were given, the configuration document (the SQL catalogue), option
// defaults. Every part of the kernel reads its settings from here only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::config {

using json = nlohmann::json;

class Registry {
 public:
  static Registry& Instance();

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void Set(std::string_view key, json value);         // run-time layer
  void SetFlag(std::string_view key, json value);     // an option that was given
  void SetDefault(std::string_view key, json value);  // option default
  void SetConfigDocument(json doc);
  json ConfigDocument() const;

  // The strongest layer's value. A dotted key also addresses members of the
  // configuration document; member names that hold dots themselves (a
  // version such as "17.00") are found as well.
  std::optional<json> Get(std::string_view key) const;
  bool IsSet(std::string_view key) const;

  // Every setting with the value Get gives for it: option defaults, the
  // configuration document's top-level members, given options and run-time
  // values, keys in lower case.
  std::map<std::string, json> All() const;

  // Conversions in the loose way settings are written: "10" reads as 10,
  // "true"/"t"/"1" as true, numbers print as their decimal text.
  std::string GetString(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  double GetFloat(std::string_view key) const;

  // Drops every layer (tests).
  void Reset();

 private:
  static std::string Norm(std::string_view key);
  mutable std::shared_mutex mu_;
  std::map<std::string, json> runtime_, flags_, defaults_;
  json doc_ = json::object();
};

// Looks up a dotted path in a JSON document, matching member names without
// regard to ASCII case and allowing member names that contain dots.
std::optional<json> LookupPath(const json& doc, std::string_view path);

// Shorthands on the process-wide registry.
inline std::string GetString(std::string_view k) { return Registry::Instance().GetString(k); }
inline int64_t GetInt(std::string_view k) { return Registry::Instance().GetInt(k); }
inline bool GetBool(std::string_view k) { return Registry::Instance().GetBool(k); }
inline void Set(std::string_view k, json v) { Registry::Instance().Set(k, std::move(v)); }

}  // namespace kv::config
