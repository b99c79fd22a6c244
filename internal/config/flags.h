// The command-line flag parser: options with one or two leading dashes, the
// value after "=" or as the next argument; a boolean given bare is true and
// takes a value only after "="; parsing stops at the first non-option (or
// after "--").
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::config {

enum class FlagType { kBool, kInt, kInt64, kString };

struct FlagDef {
  std::string name;
  FlagType type;
  nlohmann::json def;
  std::string help;
};

struct FlagParse {
  enum class Status { kOk, kHelp, kError } status = Status::kOk;
  std::string error;                           // with kError
  std::map<std::string, nlohmann::json> given;  // options that were given
  std::vector<std::string> rest;               // arguments after the options
};

FlagParse ParseFlags(const std::vector<FlagDef>& defs, const std::vector<std::string>& args);

// "Usage of <program>:" and each option, sorted by name, with its type,
// help text and non-zero default.
std::string FlagUsage(const std::string& program, const std::vector<FlagDef>& defs);

}  // namespace kv::config
