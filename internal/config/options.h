// The kernel's command-line options and their binding into the registry.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/config/flags.h"

namespace kv::config {

// Fixed when the program is built; the kernel's implementation version.
inline constexpr const char* kBuildID = "3.4.0-d10112022";

// The option table (name, type, default, help text), built once.
const std::vector<FlagDef>& KernelOptions();

// Parses `args` (without the program name) and binds every option into the
// registry: defaults as defaults, given options above the configuration
// document. Returns the exit status when the process must end now (usage
// errors 2, -h 0), with the usage written to `err`.
std::optional<int> BindCommandLine(const std::vector<std::string>& args, std::ostream& err);

}  // namespace kv::config
