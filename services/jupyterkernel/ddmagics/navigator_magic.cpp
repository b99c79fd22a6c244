// The navigator magic and the kernel information files it reads and
// rewrites. The files are shared by every kernel that uses the folder and
// no lock guards them: a rewrite replaces a whole file at once (temporary
// file and rename), and a listing that meets a half-made file fails.
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/config/kernel_info.h"
#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/jupyterkernel/ddmagics/ddmagics.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"

namespace kv::jupyterkernel::ddmagics {

namespace fs = std::filesystem;

namespace {

// A kernel identifier names a file directly in the folder, nothing else.
bool IsPlainFileName(const std::string& id) {
  return id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id.find("..") == std::string::npos;
}

void Print(bool answer) { KernelOut(answer ? "true" : "false"); }

// Reads and decodes one file; each failure is logged and carries the
// message of its stage.
Result<config::KernelInfo> ReadKernelInfo(const std::string& path, const char* decodeFailure) {
  auto text = platform::ReadFile(path);
  if (!text.ok()) {
    Error e = text.error().Wrap("Unable to read kernel info file");
    log::Errorf("{}", e);
    return e;
  }
  auto info = config::DecodeKernelInfo(*text);
  if (!info.ok()) {
    Error e = info.error().Wrap(decodeFailure);
    log::Errorf("{}", e);
    return e;
  }
  return info;
}

}  // namespace

Error updateKernelInfo(bool navigatorFlag, const std::string& kernelID) {
  log::Debugf("Update Kernel Info kernelID '{}', with flag = '{}'", kernelID, navigatorFlag);
  const std::string folder = config::GetString("kernelinfopath");
  if (!IsPlainFileName(kernelID)) {
    Error e = Error("'" + kernelID + "' is not a kernel identifier").Wrap("Unable to read kernel info file");
    log::Errorf("{}", e);
    return e;
  }
  auto info = ReadKernelInfo(platform::JoinPath(folder, kernelID + ".json"), "Unable to unmarshal kernel info file");
  if (!info.ok()) return info.error();
  // The file is written under the identifier it records; that one must be
  // a plain name as well.
  if (!IsPlainFileName(info->kernelID) || info->kernelID.empty()) {
    Error e = Error("'" + info->kernelID + "' is not a kernel identifier").Wrap("Unable to unmarshal kernel info file");
    log::Errorf("{}", e);
    return e;
  }
  info->navigatorFlag = navigatorFlag;
  if (Error e = config::WriteKernelInfo(info->processID, info->kernelID, info->sessionID, info->dockerMode,
                                        info->navigatorFlag, folder); !e.ok())
    return e;
  log::Debugf("Updated Kernel Info = {}", config::EncodeKernelInfo(*info));
  return {};
}

Result<std::optional<std::vector<std::string>>> getNavigatorKernels() {
  log::Debugf("Get navigator kernels");
  const std::string folder = config::GetString("kernelinfopath");
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error("open " + folder + ": " + ec.message());
  std::vector<fs::path> entries;
  for (const auto& e : it) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::optional<std::vector<std::string>> ids;
  for (const auto& path : entries) {
    log::Debugf("Checking kernel info file {}", path.string());
    std::error_code sec;
    bool dir = fs::is_directory(path, sec);  // follows links
    if (sec) {
      Error e = Error(path.string() + ": " + sec.message()).Wrap("Unable to stat kernel info file");
      log::Errorf("{}", e);
      return e;
    }
    if (dir) continue;
    auto info = ReadKernelInfo(path.string(), "Unable to unmarshal kernel info");
    if (!info.ok()) return info.error();
    if (info->navigatorFlag) {
      if (!ids) ids.emplace();
      ids->push_back(info->kernelID);
    }
  }
  log::Debugf("List of Nav Kernel IDs = '{}'", ids ? nlohmann::json(*ids).dump() : "[]");
  return ids;
}

MagicOutcome navigatorHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string sub = Param(params, "0");
  if (sub == "iszentrova") {
    bool z = config::GetString("dockermode") == "zentrova";
    log::Debugf("NavHandler zentrova flag = '{}'", z);
    Print(z);
    return {};
  }
  if (sub == "setflag") return MagicOutcome{std::nullopt, updateKernelInfo(true, Param(params, "1"))};
  if (sub == "getkernels") {
    auto ids = getNavigatorKernels();
    if (!ids.ok()) return MagicOutcome{std::nullopt, ids.error()};
    DataMessage m;
    m.type = "navigatorinfo";
    try {
      m.data = *ids ? nlohmann::json(**ids).dump() : "null";
    } catch (const std::exception& e) {
      log::Errorf("Unable to serialise the navigator kernels: {}", e.what());
    }
    return MagicOutcome{std::move(m), Error()};
  }
  if (sub == "usersettings") {
    bool flag = config::GetString("kvusersettingsflag") == "true";
    log::Debugf("NavHandler usersettings flag = '{}'", flag);
    Print(flag);
    return {};
  }
  if (sub == "connectionmanagementallowed") {
    auto v = preference::Service::GetInstance().GetPreference(Context::Background(), "ConnectionManagementAllowed");
    if (!v.ok()) {
      log::Errorf("Error get preference of connection management allowed: {}", v.error());
      Print(false);
      return {};
    }
    Print(*v == "true");
    return {};
  }
  return {};
}

}  // namespace kv::jupyterkernel::ddmagics
