/*
 * Works out where the kernel keeps its data and stores the results in the registry for later
 * steps. The steps hand values to each other through registry keys, so their order matters:
 * SetRootDir stores jupyterlabroot, and setPaths builds kvpath, dbpath and kernelinfopath from it
 * and creates the data and Config folders. The catalogue and the user-settings flag do not depend
 * on those paths. Failures without which the kernel has no usable root, folder or catalogue are
 * logged as fatal, while trouble with the user settings is only logged.
 */
#include "internal/config/init_config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::config {

namespace fs = std::filesystem;

namespace {

kv::Result<std::string> ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": no such file or directory");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `member` of the server file's JSON object: an absent member reads empty,
// a present one must be text.
kv::Result<std::string> RootMember(const std::string& text, const char* member) {
  // With exceptions turned off, broken JSON comes back as a discarded value, so bad syntax and a
  // top-level array or number leave by the same error return.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("invalid character in server file: not a JSON object");
  auto it = j.find(member);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Error::Format("cannot decode {} into field {} of type string", it->type_name(),
                                             member);
  return it->get<std::string>();
}

}  // namespace

// Tries the environment variable, then the jpserver file, then the nbserver file. Both files lie
// beside the connection file and carry the parent's process id: with jupyterconfig
// /run/kernel-1.json and parent 42, the first is /run/jpserver-42.json. An empty success means
// that no server file could be read or that the one read has no root member; an error means that a
// file was read but its content could not be used.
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
  // errno is saved straight after the failed stat, because the file and log calls below can
  // overwrite it before it is used to pick the log level.
  const int jpErrno = jpFound ? 0 : errno;
  const std::string jpMissing = jpFound ? std::string() : std::strerror(jpErrno);
  auto text = ReadFileText(jp);
  const char* member = "root_dir";
  const char* wrap = "Unable to unmarshall jpserver file contents";
  // The fallback depends on reading, not on the stat above. A jpserver file that can be read but
  // holds bad JSON does not lead to the nbserver file; it ends in the wrapped error below.
  if (!text.ok()) {
    log::Debugf("Unable to read jpserver file at '{}', try nbserver file", jp);
    log::Debugf("NB Server path = '{}'", nb);
    text = ReadFileText(nb);
    if (!text.ok()) {
      // No server file at all is the usual start under a console or a
      // pipeline: a debug line, not an error at every start.
      if (!jpFound) {
        // Only a missing file is a debug line; another stat failure, such as a denied permission,
        // is logged as an error.
        log::Logf(jpErrno == ENOENT ? log::Level::Debug : log::Level::Error, "OS can't get stat for file {}: {}", jp,
                  jpMissing);
      }
      log::Debugf("Unable to read nbserver file at '{}', use launch location", nb);
      return std::string();
    }
    // The classic Notebook server writes only this file: its absence of a
    // jpserver file is expected.
    if (!jpFound) log::Debugf("OS can't get stat for file {}: {}", jp, jpMissing);
    // The nbserver file is now the one in use, so its time replaces any that the jpserver file
    // left in JPServerTime.
    setServerTime(nb);
    member = "notebook_dir";
    wrap = "Unable to unmarshall nbserver file contents";
  }
  auto root = RootMember(*text, member);
  if (!root.ok()) return root.error().Wrap(wrap);
  log::Debugf("Rootpath found = '{}'", *root);
  return root;
}

// Has to run before setPaths, which reads jupyterlabroot unless it is in test mode. An empty root
// is stored as it is and means the launch location.
void SetRootDir() {
  // The count of running kernels is only ever logged, and reading every
  // process of the machine costs a start-up more than the rest of this step.
  if (log::Enabled(log::Level::Debug)) {
    auto procs = platform::ListProcesses();
    int kernels = 0;
    if (!procs.ok()) {
      log::Errorf("{}", procs.error().Wrap("Unable to get list of korvelin kernel processes"));
    } else {
      for (const auto& p : *procs)
        if (p.name == "korvelinkernel" || p.name == "korvelinkernel.exe" || p.name == "kvkernel") ++kernels;
    }
    log::Debugf("Kernel # = {}", kernels);
  }
  auto root = getRootPath();
  if (!root.ok()) log::Fatalf("{}", root.error().Wrap("Unable to get rootPath"));
  log::Debugf("Setting jupyterlabroot to {}", *root);
  Set("jupyterlabroot", *root);
}

// With root /work the data folder is /work/Korvelin and the store is
// /work/Korvelin/Config/userinfo.db. In test mode the home folder replaces the root, also in the
// registry, and the data goes one level deeper, to Korvelin/test, apart from normal data. With an
// empty root the path is relative and resolves against the working folder.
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
  if (Error e = platform::MkdirAllOwnerOnly(data); !e.ok()) log::Fatalf("{}", e);
  std::string configDir = platform::JoinPath(data, "Config");
  std::string dbpath = platform::JoinPath(configDir, kStoreFileName);
  Set("kvpath", data);
  Set("dbpath", dbpath);
  if (Error e = platform::MkdirAllOwnerOnly(configDir); !e.ok()) log::Fatalf("{}", e);
  // Only the path is recorded here; SaveKernelInfo creates the folder when it writes this kernel's
  // record.
  std::string kinfo = platform::JoinPath(data, "KernelInfo");
  Set("kernelinfopath", kinfo);
  log::Debugf("setPaths(): kvpath = {}, dataDir = {}, dbpath = {}, configdir = {}, kinfodir = {}", data, root, dbpath,
              configDir, kinfo);
  Set("sqltype", "sqlite");
}

void loadConfig(std::string_view catalogue) {
  auto doc = nlohmann::json::parse(catalogue, nullptr, false);
  if (doc.is_discarded()) log::Fatalf("Unable to read the SQL catalogue: invalid JSON");
  loadConfigDocument(std::move(doc));
}

void loadConfigDocument(nlohmann::json catalogue) { Registry::Instance().SetConfigDocument(std::move(catalogue)); }

// Finds JupyterLab's user-settings folder and records in kvusersettingsflag whether it already
// holds a korvelin_preferences entry. A missing folder is created on the way, so the call changes
// the disk as well as the registry. If that fails, the error is logged and the flag is false.
void checkIfUserSetting() {
  log::Debugf("check if JUPYTERLAB_SETTING_DIR variable set");
  std::string dir = platform::Getenv("JUPYTERLAB_SETTINGS_DIR");
  // JupyterLab keeps its user settings under its configuration folder, which
  // JUPYTER_CONFIG_DIR moves away from ~/.jupyter.
  std::string configDir = platform::Getenv("JUPYTER_CONFIG_DIR");
  if (!dir.empty()) {
    log::Debugf("Use environment variable = '{}'", dir);
  } else if (!configDir.empty()) {
    dir = platform::JoinPath(configDir, "lab", "user-settings");
    log::Debugf("Use JUPYTER_CONFIG_DIR = '{}'", configDir);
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
    // A folder that did not exist holds no preferences, so the flag is false whether or not
    // creating it works.
    if (Error e = platform::MkdirAllOwnerOnly(dir); !e.ok())
      log::Errorf("{}", e.Wrap("Can't create User Settings directory."));
    flag = false;
  } else {
    // Only a definite "not found" clears the flag. An entry whose status cannot be determined
    // counts as present, and so does a directory of that name.
    fs::file_status s = fs::status(platform::JoinPath(dir, "korvelin_preferences"), ec);
    flag = !(s.type() == fs::file_type::not_found);
  }
  log::Debugf("Preference default already exists: '{}'", flag);
  Set("kvusersettingsflag", flag);
}

}  // namespace kv::config
