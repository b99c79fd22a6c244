/*
 * Keeps one JSON record per kernel in the kernelinfopath folder, so that kernels can tell which
 * others are running. SaveKernelInfo takes the identifier from the connection file's name, stores
 * it as kernelID and writes the record; RemoveKernelInfo later uses that key to find the same
 * file. ClearKernelInfo and OtherLiveKernels both walk the folder and compare each record's
 * process id with the running processes, the first to delete stale files and the second to list
 * live ones. The registry must already hold kernelinfopath.
 */
#include "internal/config/kernel_info.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::config {

namespace fs = std::filesystem;

namespace {

// The record as the log shows it: its fields in order, blank-separated.
std::string Show(const KernelInfo& k) {
  return fmt::format("{{{} {} {} {} {}}}", k.processID, k.kernelID, k.sessionID, k.dockerMode,
                     k.navigatorFlag ? "true" : "false");
}

}  // namespace

std::string EncodeKernelInfo(const KernelInfo& info) {
  // ordered_json keeps the keys in the order of insertion; the plain json type would sort them by
  // name.
  nlohmann::ordered_json j;
  j["processid"] = info.processID;
  j["kernelid"] = info.kernelID;
  j["sessionid"] = info.sessionID;
  j["dockermode"] = info.dockerMode;
  j["navigatorflag"] = info.navigatorFlag;
  return j.dump() + "\n";
}

// A missing key leaves the field's default, so {} decodes to process id 0 and empty texts, and
// unknown keys are ignored. A key with the wrong type makes get throw, which is turned into an
// error here so that callers see only a Result.
Result<KernelInfo> DecodeKernelInfo(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Error("invalid character in kernel info JSON");
  KernelInfo k;
  try {
    if (j.contains("processid")) k.processID = j["processid"].get<int>();
    if (j.contains("kernelid")) k.kernelID = j["kernelid"].get<std::string>();
    if (j.contains("sessionid")) k.sessionID = j["sessionid"].get<std::string>();
    if (j.contains("dockermode")) k.dockerMode = j["dockermode"].get<std::string>();
    if (j.contains("navigatorflag")) k.navigatorFlag = j["navigatorflag"].get<bool>();
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("cannot decode kernel info: ") + e.what());
  }
  return k;
}

Result<std::string> KernelIDFromConnectionFile(const std::string& path) {
  std::string base = fs::path(path).filename().string();
  // "kernel-0f3c.json" has 16 characters: skipping 7 and keeping 16 - 12 = 4 gives "0f3c". The
  // prefix and suffix are not compared, only counted. At 12 characters or fewer nothing would be
  // left, so the stem is used: "short.json" gives "short".
  if (base.size() > 12) return base.substr(7, base.size() - 12);
  std::string stem = fs::path(base).stem().string();
  if (stem.empty() || stem == "." || stem == "..")
    return Error("connection file name '" + path + "' gives no kernel identifier");
  return stem;
}

Error WriteKernelInfo(int processID, const std::string& kernelID, const std::string& sessionID,
                      const std::string& dockerMode, bool navigatorFlag, const std::string& folder) {
  std::string name = platform::JoinPath(folder, kernelID + ".json");
  log::Debugf("Kernel Info file name = '{}'", name);
  KernelInfo k{processID, kernelID, sessionID, dockerMode, navigatorFlag};
  if (auto err = platform::WriteFileAtomic(name, EncodeKernelInfo(k)); !err.ok())
    return err.Wrap("Unable to create Kernel Info JSON file");
  return Error();
}

Error ClearKernelInfo() {
  std::string dir = GetString("kernelinfopath");
  int self = platform::Pid();
  log::Debugf("Clearing kernel info files, dir = {}", dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The caller gets an error when the folder is missing, as on a first start; from here on,
  // trouble with a single file is logged and the loop goes on.
  if (ec) return Error("open " + dir + ": " + ec.message());
  for (const auto& entry : it) {
    std::string path = entry.path().string();
    std::string name = entry.path().filename().string();
    log::Debugf("Checking kernel info file {}", path);
    std::error_code sec;
    if (entry.is_directory(sec)) continue;
    if (sec) {
      log::Errorf("Unable to stat kernel info file {}: {}", path, sec.message());
      continue;
    }
    auto text = platform::ReadFile(path);
    Result<KernelInfo> rec = text.ok() ? DecodeKernelInfo(*text) : Result<KernelInfo>(text.error());
    if (!rec.ok()) {
      // One bad file must not stop the clean-up of the others.
      log::Errorf("{}", rec.error().Wrap("Unable to unmarshal kinfo file " + name));
      continue;
    }
    // A process that is gone cannot remove its own record, so this is where files left by a crash
    // disappear.
    if (!platform::ProcessAlive(rec->processID)) {
      log::Debugf("Removing kernel info file: {}: {}", name, Show(*rec));
      fs::remove(entry.path(), sec);
    } else if (rec->processID == self) {
      // This process is alive, so the test above does not catch its own id. The system reuses ids,
      // and such a file would make a finished kernel look like a running one.
      log::Debugf("Removing kernel info file, matches PID {}: {}: {}", self, name, Show(*rec));
      fs::remove(entry.path(), sec);
    }
  }
  return Error();
}

// A folder that cannot be listed gives an empty list, the same answer as when no other kernel
// runs.
std::vector<int> OtherLiveKernels() {
  std::vector<int> out;
  const int self = platform::Pid();
  std::error_code ec;
  fs::directory_iterator it(GetString("kernelinfopath"), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code sec;
    if (entry.is_directory(sec)) continue;
    auto text = platform::ReadFile(entry.path().string());
    Result<KernelInfo> rec = text.ok() ? DecodeKernelInfo(*text) : Result<KernelInfo>(text.error());
    if (rec.ok() && rec->processID != self && platform::ProcessAlive(rec->processID)) out.push_back(rec->processID);
  }
  return out;
}

// Needs jupyterconfig and kernelinfopath in the registry. kernelID is set before the folder and
// file are made, so it stays set even when the write fails.
Error SaveKernelInfo() {
  std::string conn = GetString("jupyterconfig");
  std::string dockerMode = GetString("dockermode");
  bool navigator = GetBool("navigatorflag");
  std::string session = GetString("restsessionid");
  int pid = platform::Pid();
  auto id = KernelIDFromConnectionFile(conn);
  if (!id.ok()) return id.error();
  Set("kernelID", *id);
  std::string dir = GetString("kernelinfopath");
  if (auto err = platform::MkdirAllOwnerOnly(dir); !err.ok()) return err;
  if (auto err = WriteKernelInfo(pid, *id, session, dockerMode, navigator, dir); !err.ok()) return err;
  log::Debugf("Kernel Info = {}\n", Show(KernelInfo{pid, *id, session, dockerMode, navigator}));
  return Error();
}

// Reads the record before deleting it: a restarted kernel can use the same identifier and so the
// same file name, and its record must survive. A file that does not decode, or names another
// process, is left alone and reported as success; one that cannot be read is an error.
Error RemoveKernelInfo() {
  const fs::path file = fs::path(GetString("kernelinfopath")) / (GetString("kernelID") + ".json");
  auto text = platform::ReadFile(file.string());
  if (!text.ok()) return text.error();
  auto rec = DecodeKernelInfo(*text);
  if (!rec.ok() || rec->processID != platform::Pid()) return Error();  // another kernel's now
  std::error_code ec;
  // remove also returns false, without an error code, when the file is already gone; that counts
  // as success.
  if (!fs::remove(file, ec) && ec) return Error("remove " + file.string() + ": " + ec.message());
  return Error();
}

}  // namespace kv::config
