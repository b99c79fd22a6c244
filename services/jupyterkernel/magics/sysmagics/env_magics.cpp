// %lsenv, %setenv, %log and %loglevel: the registry and the kernel log as a
// notebook sees them. The registry's content includes credentials (the
// hosted deployment's access token, passwords given as settings), so the
// listing masks them by key; and a cell is one user's code, so it may tune
// run-time values but not the settings by which the site decides what the
// kernel may do or where it writes (internal/config/site_settings.h).
#include <array>
#include <string>
#include <string_view>


#include "internal/config/log_setup.h"
#include "internal/config/registry.h"
#include "internal/config/site_settings.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/sysmagics/sys_magics.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"
#include "util/passwordmasking/password_masking.h"

namespace kv::jupyterkernel::magics::sys {

namespace {

constexpr std::string_view kMask = "********";

// Parts of a key that mark its value as a credential.
constexpr std::array<std::string_view, 6> kSecretWords = {"password", "passwd", "token",
                                                          "secret",   "logdata", "credential"};

bool IsPositionKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string NaturalText(const config::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_structured()) return v.dump(2);
  return v.dump();
}

}  // namespace

bool IsSecretSetting(std::string_view key) {
  const std::string k = ToLower(key);
  for (std::string_view w : kSecretWords) {
    if (k.find(w) != std::string::npos) return true;
  }
  return false;
}

MagicOutcome listEnvHandler(const ParamMap&, const MsgReceipt&) {
  std::string out;
  for (const auto& [key, value] : config::Registry::Instance().All()) {
    out += key;
    out += " :  ";
    out += IsSecretSetting(key) ? std::string(kMask) : NaturalText(value);
    out += '\n';
  }
  KernelOut(out);
  return {};
}

MagicOutcome setEnvHandler(const ParamMap& params, const MsgReceipt&) {
  // All or nothing: a refused key leaves every setting as it was.
  for (const auto& [key, value] : params) {
    if (IsPositionKey(key)) continue;
    if (config::IsSiteSetting(key)) return {std::nullopt, config::SiteSettingRefused(key)};
  }
  for (const auto& [key, value] : params) {
    if (IsPositionKey(key)) continue;
    config::Set(key, value);
  }
  return {};
}

MagicOutcome logHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string msg = Param(params, "msg");
  if (msg.empty()) return {std::nullopt, Error("msg is required")};
  std::string level = Param(params, "level");
  if (level.empty()) level = "error";
  const std::string component = Param(params, "component");
  if (component.empty()) return {std::nullopt, Error("component is required")};
  // A notebook may log SQL it ran; its password values stay out of the log.
  config::DoLog(component, level, GetPasswordMaskedSQL(msg), GetPasswordMaskedSQL(Param(params, "detail")));
  return {};
}

MagicOutcome logLevelHandler(const ParamMap& params, const MsgReceipt&) {
  auto given = params.find("0");
  if (given == params.end()) {
    const log::Level l = log::GetLevel();
    const int n = static_cast<int>(l);
    KernelOut(n >= 0 && n <= static_cast<int>(log::Level::Trace) ? std::string(log::LevelName(l))
                                                                  : std::string("unknown"));
    return {};
  }
  auto level = log::ParseLevel(given->second);
  if (!level.ok()) return {std::nullopt, level.error()};
  log::SetLevel(*level);
  return {};
}

void RegisterSysMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%lsenv", listEnvHandler);
  t.Register("%setenv", setEnvHandler);
  t.Register("%log", logHandler);
  t.Register("%loglevel", logLevelHandler);
  t.Register("%session", sessionHandler);
}

}  // namespace kv::jupyterkernel::magics::sys
