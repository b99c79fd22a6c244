// Magic dispatch: a cell that begins with "%" is a magic command. The command
// word (up to the first blank or line end) selects a handler in the magic
// table; the rest becomes the parameter map through the parameter grammar.
// A cell that begins with "%%" is a cell magic: its parameters end at the
// first line end and the lines after it are its body ("cellbody").
//
// The table is filled at start-up (the program's installers register each
// subsystem's handlers, then initializeMagics withholds the
// connection-management magics where connection management is not allowed)
// and only read after.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/jupyterkernel/msg_receipt.h"
#include "util/error.h"

namespace kv::jupyterkernel {

// Position keys "0", "1", ... ("name=value" or "value"), the lower-cased
// names (as written for "%var"), "Is Cell Magic" and "cellbody".
using ParamMap = std::map<std::string, std::string>;

// What a handler gives back: a message or none, and an error or none. Both
// may be present.
struct MagicOutcome {
  std::optional<DataMessage> message;
  Error error;
};

// A parameter's value, empty when the cell does not give it.
inline std::string Param(const ParamMap& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

// A handler's outcome for a failure: no message, the error.
inline MagicOutcome Fail(Error e) { return MagicOutcome{std::nullopt, std::move(e)}; }

using MagicHandler = std::function<MagicOutcome(const ParamMap&, const MsgReceipt&)>;

class MagicTable {
 public:
  static MagicTable& Instance();

  void Register(const std::string& command, MagicHandler handler);
  // Enters `handler` for a command whose real handler is not in this build,
  // unless the command already has a handler. Such a command answers (with
  // the handler's error) but is not available: listings leave it out. A
  // later Register makes it available.
  void RegisterUnavailable(const std::string& command, MagicHandler handler);
  bool IsAvailable(const std::string& command) const;
  void Remove(const std::string& command);
  // Matched exactly, letter case included.
  std::optional<MagicHandler> Find(const std::string& command) const;
  std::vector<std::string> Commands() const;

 private:
  MagicTable();
  mutable std::mutex mu_;
  std::map<std::string, MagicHandler> handlers_;
  std::set<std::string> unavailable_;
};

// Withholds "%addconnect", "%rmconnect" and "%chconnect" when `dockermode` is
// "zentrova" or `ConnectionManagementAllowed` is not exactly "true", then
// starts each of `services` (the services whose first use would otherwise
// fall in the middle of a cell, such as the preference service's reading of
// every stored preference).
void initializeMagics(const std::vector<std::function<void()>>& services = {});

MagicOutcome nilCommandHandler(const ParamMap&, const MsgReceipt&);

// The command word (with its "%") and the rest of `text`.
std::pair<std::string, std::string> getCommandWord(std::string_view text);

struct ParsedParams {
  ParamMap params;
  std::string body;
};
Result<ParsedParams> getParams(std::string_view rest, const std::string& command, bool cellMagic);

struct ParsedMagic {
  std::optional<MagicHandler> handler;
  ParamMap params;
  Error error;
};
ParsedMagic parseMagic(std::string_view text);

MagicOutcome processMagic(std::string_view text, const MsgReceipt& receipt);

// The map as it may be logged: values of password and logdata parameters
// masked.
std::string MaskedParamsText(const ParamMap& params);

}  // namespace kv::jupyterkernel
