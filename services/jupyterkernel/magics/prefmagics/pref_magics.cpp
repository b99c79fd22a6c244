// %lspreference and %rmpreference take every value of the parameter map as
// a preference name, positional and named entries alike, so "key=x" is
// looked up both as "key=x" and as "x". Nothing done before a failure is
// rolled back.
#include "services/jupyterkernel/magics/prefmagics/pref_magics.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/config/site_settings.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "util/kernel_utils.h"
#include "util/passwordmasking/password_masking.h"

namespace kv::jupyterkernel::magics {

namespace {

MagicOutcome fail(Error e) { return {std::nullopt, std::move(e)}; }

// The names a listing or removal asks for. The entries the dispatch adds
// for a cell magic are not names the user wrote.
std::vector<std::string> NamesOf(const ParamMap& params) {
  std::vector<std::string> names;
  for (const auto& [key, value] : params) {
    if (key == "Is Cell Magic" || key == "cellbody") continue;
    names.push_back(value);
  }
  return names;
}

bool HasNames(const ParamMap& params) { return !NamesOf(params).empty(); }

preference::Service& Prefs() { return preference::Service::GetInstance(); }

}  // namespace

Result<std::vector<dao::preference::Preference>> splitPreferences(const std::string& text) {
  log::Debugf("splitPreferences");
  std::vector<dao::preference::Preference> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return Error::Format("Preference entry '{}' must be written as name=value", std::string(TrimSpace(entry)));
    }
    const size_t eq2 = entry.find('=', eq + 1);
    out.push_back({ToLower(TrimSpace(entry.substr(0, eq))),
                   std::string(TrimSpace(entry.substr(eq + 1, eq2 == std::string::npos ? std::string::npos
                                                                                       : eq2 - eq - 1)))});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

MagicOutcome setPrefHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string key = Param(params, "key");
  const std::string value = Param(params, "value");
  const std::string prefs = Param(params, "prefs");
  if (prefs.empty() && key.empty()) return fail(Error("PREFS or KEY parameter must be specified"));
  if (!key.empty() && value.empty()) return fail(Error("Value parameter must be specified"));

  // Settings the site controls never come from a notebook; a stored one
  // would be ignored at the next start, so it is refused here, all or
  // nothing.
  std::vector<dao::preference::Preference> list;
  if (!key.empty()) {
    if (config::IsSiteSetting(key)) return fail(config::SiteSettingRefused(key));
  } else {
    auto split = splitPreferences(prefs);
    if (!split.ok()) return fail(split.error());
    list = std::move(split).value();
    for (const auto& p : list)
      if (config::IsSiteSetting(p.Key)) return fail(config::SiteSettingRefused(p.Key));
  }

  const Context ctx = Context::Background();
  std::string text;
  Error err;
  if (!key.empty()) {
    err = Prefs().WritePreference(ctx, key, value);
    text = fmt::format("Success: setting preference '{}' to value '{}'", key, value);
  } else {
    // Every pair is written; the last write's outcome is the magic's (the
    // service logs the failure of an earlier one).
    for (const auto& p : list) err = Prefs().WritePreference(ctx, p.Key, p.Value);
    text = "Success: setting multiple preferences";
  }
  if (!err.ok()) {
    log::Debugf("Error setting preference: {}", err);
    return fail(err);
  }
  RedirStdio();
  KernelOut(text + "\n");
  return {};
}

MagicOutcome listPrefHandler(const ParamMap& params, const MsgReceipt&) {
  const Context ctx = Context::Background();
  if (!HasNames(params)) {
    preference::Snapshot all = Prefs().GetAllPreferences(ctx);
    std::string shown;
    for (const auto& [k, v] : *all) shown += (shown.empty() ? "" : " ") + k + ":" + LoggedValue(k, v);
    log::Debugf("all preferences = 'map[{}]'", shown);
    if (all->empty()) {
      KernelOut("No preferences defined. Use %pref to define a preference.");
      return {};
    }
    // The snapshot is a std::map: its names are already in ascending byte order.
    std::string out;
    for (const auto& [k, v] : *all) out += fmt::format("{} = \"{}\"\n", k, v);
    KernelOut(out);
    return {};
  }
  for (const std::string& name : NamesOf(params)) {
    auto v = Prefs().GetPreference(ctx, name);
    if (!v.ok()) return fail(Error::Format("Error trying to retrieve preference, '{}', {}", name, v.error()));
    KernelOut(v->empty() ? fmt::format("{} = <undefined>\n", name) : fmt::format("{} = \"{}\"\n", name, *v));
  }
  return {};
}

MagicOutcome removePrefHandler(const ParamMap& params, const MsgReceipt&) {
  const std::vector<std::string> names = NamesOf(params);
  if (names.empty()) return fail(Error("Must specify one or more preference keys"));
  const Context ctx = Context::Background();
  preference::Snapshot all = Prefs().GetAllPreferences(ctx);
  for (const std::string& name : names) {
    if (!all->count(name)) return fail(Error::Format("Preference, '{}', does not exist", name));
    if (Error e = Prefs().DeletePreference(ctx, name); !e.ok()) {
      return fail(Error::Format("Error trying to remove preference, '{}', {}", name, e));
    }
  }
  KernelOut("Preference(s) removed");
  return {};
}

void RegisterPreferenceMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%setpreference", setPrefHandler);
  t.Register("%lspreference", listPrefHandler);
  t.Register("%rmpreference", removePrefHandler);
}

}  // namespace kv::jupyterkernel::magics
