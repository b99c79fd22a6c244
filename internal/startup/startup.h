// The kernel's configuration at start-up, from the registry's own steps up
// to the store: the data folders, the SQL catalogue, the log destination,
// the embedded store's schema, the site profile and the stored preferences.
// Runs once, on the start-up thread, before any other kernel thread exists.
//
// This sits above both the registry and the store because each step of the
// store reads the registry; the registry itself depends on nothing here.
//
// Registry precedence after set-up: run-time values (preferences copied in
// here, later the magics) > command-line options > the catalogue document >
// option defaults. Site-policy keys are never taken from a stored
// preference: a user could otherwise lift an access rule the site set.
#pragma once

#include <functional>
#include <string>

namespace kv::startup {

void InitConfig();

// The site profile step that runs after the store exists and before the
// preferences are copied in (the program entry installs the profile
// service's). Without one, `ConnectionManagementAllowed` is "true" when
// `KV_CONFIG` is unset.
void SetPredefinedProfileStep(std::function<void()> step);

// The steps of InitConfig that are this layer's own.
void loadPreferencesIntoRegistry();
void InitTestingConfig(const std::string& catalogue = "");

}  // namespace kv::startup
