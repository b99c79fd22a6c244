#include "internal/config/init_config.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "internal/config/log_setup.h"
#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/platform.h"
#include "services/dao/config/sql_catalogue.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "util/kernel_utils.h"

namespace kv::config {

namespace fs = std::filesystem;

namespace {

std::mutex& StepMu() {
  static std::mutex mu;
  return mu;
}
std::function<void()>& PredefinedStep() {
  static std::function<void()> f;
  return f;
}

void ProcessPredefinedProfile() {
  std::function<void()> step;
  {
    std::lock_guard l(StepMu());
    step = PredefinedStep();
  }
  if (step) {
    step();
    return;
  }
  if (platform::Getenv("KV_CONFIG").empty()) Set("ConnectionManagementAllowed", "true");
}

// Values of these keys are logged by their length only.
bool IsSecretKey(const std::string& key) {
  std::string k = ToLower(key);
  for (const char* w : {"password", "token", "secret", "logdata", "credential"})
    if (k.find(w) != std::string::npos) return true;
  return false;
}

kv::Result<std::string> ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": no such file or directory");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `member` of the server file's JSON object: an absent member reads empty,
// a present one must be text.
kv::Result<std::string> RootMember(const std::string& text, const char* member) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("invalid character in server file: not a JSON object");
  auto it = j.find(member);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Error::Format("cannot decode {} into field {} of type string", it->type_name(),
                                             member);
  return it->get<std::string>();
}

}  // namespace

void SetPredefinedProfileStep(std::function<void()> step) {
  std::lock_guard l(StepMu());
  PredefinedStep() = std::move(step);
}

bool IsSitePolicyKey(const std::string& key) {
  for (const char* k : {"ConnectionManagementAllowed", "dockermode", "testmode", "enablejwt"})
    if (EqualFold(key, k)) return true;
  return false;
}

kv::Result<std::string> getRootPath() {
  std::string env = platform::Getenv("KORVELIN_JUPYTER_ROOTPATH");
  if (!env.empty()) {
    log::Debugf("Value from KORVELIN_JUPYTER_ROOTPATH set to: '{}'", env);
    return env;
  }
  std::string ppid = std::to_string(platform::ParentPid());
  std::string dir = fs::path(GetString("jupyterconfig")).parent_path().string();
  std::string jp = platform::JoinPath(dir, "jpserver-" + ppid + ".json");
  std::string nb = platform::JoinPath(dir, "nbserver-" + ppid + ".json");
  log::Debugf("JP Server path = '{}'", jp);
  // The modification time of the server file in use tells one server
  // session from the next.
  auto setServerTime = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    Set("JPServerTime", std::to_string(static_cast<int64_t>(st.st_mtime)));
    return true;
  };
  const bool jpFound = setServerTime(jp);
  const std::string jpMissing = jpFound ? std::string() : std::strerror(errno);
  auto text = ReadFileText(jp);
  const char* member = "root_dir";
  const char* wrap = "Unable to unmarshall jpserver file contents";
  if (!text.ok()) {
    log::Debugf("Unable to read jpserver file at '{}', try nbserver file", jp);
    log::Debugf("NB Server path = '{}'", nb);
    text = ReadFileText(nb);
    if (!text.ok()) {
      if (!jpFound) log::Errorf("OS can't get stat for file {}: {}", jp, jpMissing);
      log::Debugf("Unable to read nbserver file at '{}', use launch location", nb);
      return std::string();
    }
    // The classic Notebook server writes only this file: its absence of a
    // jpserver file is expected.
    if (!jpFound) log::Debugf("OS can't get stat for file {}: {}", jp, jpMissing);
    setServerTime(nb);
    member = "notebook_dir";
    wrap = "Unable to unmarshall nbserver file contents";
  }
  auto root = RootMember(*text, member);
  if (!root.ok()) return root.error().Wrap(wrap);
  log::Debugf("Rootpath found = '{}'", *root);
  return root;
}

void SetRootDir() {
  auto procs = platform::ListProcesses();
  int kernels = 0;
  if (!procs.ok()) {
    log::Errorf("{}", procs.error().Wrap("Unable to get list of korvelin kernel processes"));
  } else {
    for (const auto& p : *procs)
      if (p.name == "korvelinkernel" || p.name == "korvelinkernel.exe" || p.name == "kvkernel") ++kernels;
  }
  log::Debugf("Kernel # = {}", kernels);
  auto root = getRootPath();
  if (!root.ok()) log::Fatalf("{}", root.error().Wrap("Unable to get rootPath"));
  log::Debugf("Setting jupyterlabroot to {}", *root);
  Set("jupyterlabroot", *root);
}

void setPaths(bool testMode) {
  std::string root;
  if (testMode) {
    auto home = platform::HomeDir();
    root = home.ok() ? *home : std::string();
    Set("jupyterlabroot", root);
  } else {
    root = GetString("jupyterlabroot");
  }
  std::string data = root.empty() ? std::string("Korvelin") : platform::JoinPath(root, "Korvelin");
  if (testMode) data = platform::JoinPath(data, "test");
  if (Error e = platform::MkdirAllOwnerOnly(data)) log::Fatalf("{}", e);
  std::string configDir = platform::JoinPath(data, "Config");
  std::string dbpath = platform::JoinPath(configDir, embeddeddb::kFileName);
  Set("kvpath", data);
  Set("dbpath", dbpath);
  if (Error e = platform::MkdirAllOwnerOnly(configDir)) log::Fatalf("{}", e);
  std::string kinfo = platform::JoinPath(data, "KernelInfo");
  Set("kernelinfopath", kinfo);
  // The folders the charts, stored result sets and saved images go to.
  for (const std::string& sub : {std::string("Charts"), GetString("resultsetdir"), GetString("imagesdir")})
    if (!sub.empty())
      if (Error e = platform::MkdirAllOwnerOnly(platform::JoinPath(data, sub))) log::Errorf("{}", e);
  log::Debugf("setPaths(): kvpath = {}, dataDir = {}, dbpath = {}, configdir = {}, kinfodir = {}", data, root, dbpath,
              configDir, kinfo);
  Set("sqltype", "sqlite");
}

void loadConfig(const std::vector<std::string>& texts) {
  std::string_view text = texts.size() == 1 ? std::string_view(texts[0]) : dao::config::CatalogueText();
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) log::Fatalf("Unable to read the SQL catalogue: invalid JSON");
  Registry::Instance().SetConfigDocument(std::move(doc));
}

void checkIfUserSetting() {
  log::Debugf("check if JUPYTERLAB_SETTING_DIR variable set");
  std::string dir = platform::Getenv("JUPYTERLAB_SETTINGS_DIR");
  if (!dir.empty()) {
    log::Debugf("Use environment variable = '{}'", dir);
  } else {
    log::Debugf("no env variable, use HOMEDIR location");
    auto home = platform::HomeDir();
    if (home.ok()) {
      log::Infof("User HOME DIR = '{}'", *home);
      dir = platform::JoinPath(*home, ".jupyter", "lab", "user-settings");
    } else {
      log::Errorf("Can't get user's HOME DIR: '{}'", home.error());
    }
  }
  log::Infof("User Settings Dir = '{}'", dir);
  bool flag = false;
  std::error_code ec;
  if (dir.empty()) {
    flag = false;  // no user to look at: nothing stored there
  } else if (!fs::exists(dir, ec) && !ec) {
    if (Error e = platform::MkdirAllOwnerOnly(dir)) log::Errorf("{}", e.Wrap("Can't create User Settings directory."));
    flag = false;
  } else {
    fs::file_status s = fs::status(platform::JoinPath(dir, "korvelin_preferences"), ec);
    flag = !(s.type() == fs::file_type::not_found);
  }
  log::Debugf("Preference default already exists: '{}'", flag);
  Set("kvusersettingsflag", flag);
}

void loadPreferencesIntoRegistry() {
  auto& svc = preference::Service::GetInstance();
  auto prefs = svc.GetAllPreferences(Context::Background());
  log::Debugf("Number of stored preferences = {}", prefs->size());
  for (const auto& [key, value] : *prefs) {
    if (key.rfind("Profile.", 0) == 0) continue;
    if (IsSitePolicyKey(key)) {
      log::Warnf("Stored preference '{}' ignored: it is a site setting", key);
      continue;
    }
    if (IsSecretKey(key))
      log::Debugf("Load preference key = '{}', value length = {}", key, value.size());
    else
      log::Debugf("Load preference key = '{}', value = '{}'", key, value);
    Set(key, value);
  }
}

void InitTestingConfig(const std::string& catalogue) {
  log::SetOutput(log::StdoutSink());
  log::SetFormat(log::Format::kPlain);
  log::SetLevel(log::Level::Debug);
  setPaths(true);
  Set("workerpoolsize", platform::NumCPU() * 3);
  Set("taskbuffersize", 1000);
  Set("cachesize", 100);
  Set("testmode", true);
  Set("rowlimit", 100000);
  Set("pourwellbatchsize", 100000);
  Set("pourwellrowlimit", 500000);
  Set("pourwellthreshold", 100000);
  Set("pourwellblocksize", 10000000);
  Set("ConnectionManagementAllowed", "true");
  Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
  if (catalogue.empty())
    loadConfig();
  else
    loadConfig({catalogue});
  log::Debugf("Finishing InitTestingConfig");
}

void InitConfig() {
  SetLogStdout();
  if (GetBool("testmode")) {
    InitTestingConfig();
    initLogging();
    embeddeddb::Initialize();
    return;
  }
  SetRootDir();
  setPaths(false);
  loadConfig();
  checkIfUserSetting();
  initLogging();
  embeddeddb::Initialize();
  ProcessPredefinedProfile();
  loadPreferencesIntoRegistry();
}

}  // namespace kv::config
