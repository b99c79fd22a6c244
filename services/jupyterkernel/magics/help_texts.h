// The built-in help texts of the documented magic commands.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kv::jupyterkernel::magics {

struct HelpText {
  std::string shortDescription;
  std::string longText;  // Markdown; its first line is the usage line
};

// Keyed by the command word without its "%": the 26 documented commands.
const std::map<std::string, HelpText>& BuiltInHelpTexts();
// The connect help of the hosted deployment (no profile-management notes).
HelpText HostedConnectHelp();
// The documented commands in listing order ("quickref" before "help").
const std::vector<std::string>& BuiltInHelpCommands();

}  // namespace kv::jupyterkernel::magics
