/*
 * Turns the text of a magic cell into a handler call. processMagic calls parseMagic, which splits
 * off the command word, looks it up in the process-wide MagicTable, has getParams build the
 * parameter map and adds the cell-magic entries; the handler then gets the map and the receipt. An
 * error on the way ends the call before a handler runs. The debug log gets parameters through
 * MaskedRest and MaskedParamsText, so a new log line here must use them too. The table's mutex
 * guards its handlers and its set of unavailable commands together.
 */
#include "services/jupyterkernel/magic_dispatch.h"

#include <algorithm>

#include "internal/config/registry.h"
#include "services/jupyterkernel/magicparams/magic_params.h"
#include "services/jupyterkernel/variables.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"
#include "util/passwordmasking/password_masking.h"

namespace kv::jupyterkernel {

namespace {

bool IsSecretParam(std::string_view name) {
  // Trimmed and lower-cased because names cut from position values keep the cell's own spelling,
  // such as "LogData".
  const std::string n = ToLower(TrimSpace(name));
  return n == "password" || n == "logdata";
}

// A magic that names a secret other than a password (log-on data, a token,
// a credential: "%setpreference key=refresh_token, value=..."): its values
// have no shape to mask, so none of them is logged. Parameter maps mask
// logdata in place, so they ask with logdataMasked.
bool NamesOtherSecret(std::string_view text, bool logdataMasked = false) {
  std::string t = ToLower(text);
  // Password values can be masked in place, so the word is cut out before IsSecretName judges the
  // rest: "password=x" leaves "=x". Each search starts again at the front, which also catches a
  // word formed by joining the pieces around a cut.
  for (size_t at = t.find("password"); at != std::string::npos; at = t.find("password")) t.erase(at, 8);
  if (logdataMasked)
    for (size_t at = t.find("logdata"); at != std::string::npos; at = t.find("logdata")) t.erase(at, 7);
  return IsSecretName(t);
}

// The rest of a magic as it may be logged: password values masked, and a
// text that names another secret withheld.
std::string MaskedRest(std::string_view rest) {
  if (NamesOtherSecret(rest)) return "<withheld: names a secret>";
  return GetPasswordMaskedSQL(rest);
}

}  // namespace

MagicTable::MagicTable() {
  handlers_["%nil"] = nilCommandHandler;
  handlers_["%var"] = [](const ParamMap& p, const MsgReceipt&) {
    return CellVariables::Instance().VarHandler(p);
  };
  handlers_["%lsvar"] = [](const ParamMap& p, const MsgReceipt&) {
    return CellVariables::Instance().ListVarHandler(p);
  };
  handlers_["%rmvar"] = [](const ParamMap& p, const MsgReceipt&) {
    return CellVariables::Instance().RemoveVarHandler(p);
  };
}

MagicTable& MagicTable::Instance() {
  static MagicTable t;
  return t;
}

void MagicTable::Register(const std::string& command, MagicHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[command] = std::move(handler);
  // A real handler replaces a placeholder and clears its mark, so the two kinds of registration
  // may come in either order.
  unavailable_.erase(command);
}

void MagicTable::RegisterUnavailable(const std::string& command, MagicHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  if (handlers_.count(command)) return;
  handlers_[command] = std::move(handler);
  unavailable_.insert(command);
}

bool MagicTable::IsAvailable(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mu_);
  return handlers_.count(command) && !unavailable_.count(command);
}

void MagicTable::Remove(const std::string& command) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_.erase(command);
  unavailable_.erase(command);
}

std::optional<MagicHandler> MagicTable::Find(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = handlers_.find(command);
  if (it == handlers_.end()) return std::nullopt;
  // Returns a copy, so the handler runs without the table's lock and may itself use the table.
  return it->second;
}

std::vector<std::string> MagicTable::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  // Placeholders are included; a caller that lists commands has to ask IsAvailable for each.
  for (const auto& [k, v] : handlers_) out.push_back(k);
  return out;
}

void initializeMagics(const std::vector<std::function<void()>>& services) {
  if (config::GetString("dockermode") == "zentrova" ||
      config::GetString("ConnectionManagementAllowed") != "true") {
    // Must run after the handlers are registered, as a later Register would bring a removed
    // command back.
    for (const char* c : {"%addconnect", "%rmconnect", "%chconnect"}) MagicTable::Instance().Remove(c);
  }
  for (const auto& start : services) start();
}

MagicOutcome nilCommandHandler(const ParamMap&, const MsgReceipt&) { return {}; }

std::pair<std::string, std::string> getCommandWord(std::string_view text) {
  const size_t nl = text.find('\n');
  const size_t blank = text.find(' ');
  char sep = ' ';
  // The earlier of blank and line end separates, and that one character is dropped. "%x y\nz"
  // gives "%x" and "y\nz"; "%x\ny z" gives "%x" and "y z".
  if (nl != std::string_view::npos && (blank == std::string_view::npos || nl < blank)) sep = '\n';
  const size_t at = text.find(sep);
  if (at == std::string_view::npos) return {std::string(text), ""};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

Result<ParsedParams> getParams(std::string_view rest, const std::string& command, bool cellMagic) {
  // A line magic without parameters (only blanks) has none: no need to run
  // the parser for it.
  if (!cellMagic && rest.find_first_not_of(" \t") == std::string_view::npos) return ParsedParams{};
  magicparams::MagicParamsResult r = magicparams::GetMagicParams(rest, cellMagic);
  if (r.error) {
    log::Debugf("Error parsing parameters: {}", r.error->Error());
    return Error(r.error->Error());
  }
  ParsedParams out;
  for (size_t i = 0; i < r.params.size(); ++i) {
    const auto& p = r.params[i];
    // Each parameter is stored by position, and a named one also by name: "User=Me" in second
    // place gives "1" -> "User=Me" and "user" -> "Me". When a name repeats, the later value wins,
    // but both positions stay.
    out.params[std::to_string(i)] = p.Name.empty() ? p.Value : p.Name + "=" + p.Value;
    if (!p.Name.empty()) {
      // For "%var" the name is kept as written, so "Db" and "db" remain two names.
      out.params[command == "%var" ? p.Name : ToLower(TrimSpace(p.Name))] = p.Value;
    }
  }
  out.body = std::move(r.body);
  return out;
}

std::string MaskedParamsText(const ParamMap& params) {
  // Decided over the whole map before anything is written: in "key=refresh_token, value=abc" the
  // value gives no hint of its own, so one entry that names a secret withholds the others as well.
  // The cell body is left out of this test and masked as SQL instead.
  bool otherSecret = false;
  for (const auto& [k, v] : params)
    if (k != "cellbody" && (NamesOtherSecret(k, true) || NamesOtherSecret(v, true))) otherSecret = true;
  std::string s = "map[";
  bool first = true;
  for (const auto& [k, v] : params) {
    if (!first) s += " ";
    first = false;
    std::string value = v;
    const size_t eq = v.find('=');
    // A secret shows up twice, by position and by name. "1" -> "password=pw" keeps its name and
    // becomes "password=********", while "password" -> "pw" is masked whole.
    if (IsSecretParam(k) || (eq != std::string::npos && IsSecretParam(v.substr(0, eq)))) {
      value = IsSecretParam(k) ? "********" : v.substr(0, eq + 1) + "********";
    } else if (otherSecret && k != "cellbody") {
      value = "<withheld: the magic names a secret>";
    } else if (k == "cellbody") {
      value = GetPasswordMaskedSQL(v);
    } else if (const std::string lower = ToLower(v);
               lower.find("logdata") != std::string::npos || lower.find("password") != std::string::npos) {
      // A property list ("props") may carry a secret anywhere in it.
      value = "<withheld: holds a secret>";
    }
    s += k + ":" + value;
  }
  return s + "]";
}

ParsedMagic parseMagic(std::string_view text) {
  ParsedMagic out;
  bool cell = false;
  if (text.starts_with("%%")) {
    // One "%" is removed, so "%%connect" and "%connect" find the same table entry.
    text.remove_prefix(1);
    cell = true;
  }
  auto [command, rest] = getCommandWord(text);
  if (command.empty()) {
    out.handler = nilCommandHandler;
    out.error = Error("No command specified");
    return out;
  }
  log::Debugf("command = {}", command);
  auto handler = MagicTable::Instance().Find(command);
  if (!handler) {
    out.handler = nilCommandHandler;
    out.error = Error::Format("'{}' is not a supported command", command);
    return out;
  }
  auto parsed = getParams(rest, command, cell);
  if (!parsed.ok()) {
    // The handler stays empty here, so callers must check the error before they use it.
    out.error = parsed.error();
    return out;
  }
  out.params = std::move(parsed->params);
  const bool connectWithPassword = command == "%connect" && out.params.count("password") &&
                                   !out.params["password"].empty();
  // "%log" and a "%connect" that carries a password are kept out of the debug log altogether, not
  // just masked.
  if (command != "%log" && !connectWithPassword) {
    log::Debugf("params = {}", MaskedRest(rest));
    log::Debugf("paramMap = {}", MaskedParamsText(out.params));
  }
  if (cell) {
    // Set even when the body is empty, so a handler can tell "%%connect prod" from "%connect
    // prod". Both entries are added after the map was logged; the body has its own masked log
    // line.
    out.params["Is Cell Magic"] = "true";
    if (!parsed->body.empty()) {
      log::Debugf("cellBody={}", GetPasswordMaskedSQL(parsed->body));
      out.params["cellbody"] = parsed->body;
    }
  }
  out.handler = std::move(handler);
  return out;
}

MagicOutcome processMagic(std::string_view text, const MsgReceipt& receipt) {
  ParsedMagic m = parseMagic(text);
  // This check also protects the dereference below, since a parameter error leaves no handler.
  if (!m.error.ok()) return {std::nullopt, m.error};
  MsgReceipt copy = receipt;
  return (*m.handler)(m.params, copy);
}

}  // namespace kv::jupyterkernel
