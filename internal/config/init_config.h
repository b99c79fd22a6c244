// Configuration set-up at start-up: the JupyterLab root, the data folders,
// the computed registry values, the SQL catalogue, the log destination, the
// embedded store's schema and the stored preferences. Runs once, on the
// start-up thread, before any other kernel thread exists.
//
// Registry precedence after set-up: run-time values (preferences copied in
// here, later the magics) > command-line options > the catalogue document >
// option defaults. Site-policy keys are never taken from a stored
// preference: a user could otherwise lift an access rule the site set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/error.h"

namespace kv::config {

void InitConfig();

// The site profile step that runs after the store exists and before the
// preferences are copied in (the profile service installs it). Without
// one, `ConnectionManagementAllowed` is "true" when `KV_CONFIG` is unset.
void SetPredefinedProfileStep(std::function<void()> step);

// Keys a stored preference may not override.
bool IsSitePolicyKey(const std::string& key);

// The steps, in the order InitConfig runs them.
void SetRootDir();
kv::Result<std::string> getRootPath();
void setPaths(bool testMode);
void loadConfig(const std::vector<std::string>& texts = {});
void checkIfUserSetting();
void loadPreferencesIntoRegistry();
void InitTestingConfig(const std::string& catalogue = "");

}  // namespace kv::config
