#include "internal/config/init_config.h"

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::config {

// The data folder under the JupyterLab root (from KORVELIN_JUPYTER_ROOTPATH,
// else the working folder), and the kernel information folder inside it.
void InitConfig() {
  log::SetOutput(log::StdoutSink());
  log::SetFormat(log::Format::kFullTimestamps);
  auto level = log::ParseLevel(GetString("loglevel"));
  log::SetLevel(level.ok() ? *level : log::Level::Debug);

  std::string root = platform::Getenv("KORVELIN_JUPYTER_ROOTPATH");
  Set("jupyterlabroot", root);
  std::string kvpath = root.empty() ? std::string("Korvelin") : platform::JoinPath(root, "Korvelin");
  if (auto err = platform::MkdirAllOwnerOnly(kvpath); err) log::Fatalf("{}", err);
  Set("kvpath", kvpath);
  Set("dbpath", platform::JoinPath(kvpath, "Config", "userinfo.db"));
  if (auto err = platform::MkdirAllOwnerOnly(platform::JoinPath(kvpath, "Config")); err) log::Fatalf("{}", err);
  Set("kernelinfopath", platform::JoinPath(kvpath, "KernelInfo"));
  Set("sqltype", "sqlite");
}

}  // namespace kv::config
