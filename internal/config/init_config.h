// The registry's own steps of start-up: the JupyterLab root, the data
// folders and the values computed from them, the catalogue document and the
// user-settings flag. They read and write only the registry and the file
// system; the start-up sequence that runs them together with the store's
// steps is `kv::startup::InitConfig` (internal/startup).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace kv::config {

// The embedded store's file in the data folder's Config folder ("dbpath").
inline constexpr const char* kStoreFileName = "userinfo.db";

// In the order start-up runs them.
void SetRootDir();
kv::Result<std::string> getRootPath();
void setPaths(bool testMode);
// The SQL catalogue's JSON text as the registry's configuration document;
// text that is not JSON ends the kernel.
void loadConfig(std::string_view catalogue);
// The same from a catalogue already decoded.
void loadConfigDocument(nlohmann::json catalogue);
void checkIfUserSetting();

}  // namespace kv::config
