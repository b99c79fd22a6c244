/*
 * Fills the configuration registry at start-up, initialises the embedded store and copies stored
 * preferences over the configured values. InitConfig drives the steps in a fixed order: paths,
 * catalogue and logging come before the store, and the site-profile step and the preferences come
 * after it. Test mode takes a shorter path with fixed values. The installed profile step is shared
 * state behind a mutex, and it must be set before InitConfig runs to have an effect.
 */
#include "internal/startup/startup.h"

#include <mutex>

#include "internal/config/init_config.h"
#include "internal/config/log_setup.h"
#include "internal/config/registry.h"
#include "internal/config/site_settings.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "platform/platform.h"
#include "services/dao/config/sql_catalogue.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "util/kernel_utils.h"

namespace kv::startup {

namespace {

// Function-local statics are built on first use, so a step can be installed even from another
// file's static initialiser.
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
    // Copied under the lock and run after its release, so a step that itself calls
    // SetPredefinedProfileStep does not deadlock.
    std::lock_guard l(StepMu());
    step = PredefinedStep();
  }
  if (step) {
    step();
    return;
  }
  if (platform::Getenv("KV_CONFIG").empty()) config::Set("ConnectionManagementAllowed", "true");
}

// Values of these keys are logged by their length only.
bool IsSecretKey(const std::string& key) {
  // Substring match on the lowered key: DBPassword becomes dbpassword and matches password.
  std::string k = ToLower(key);
  for (const char* w : {"password", "token", "secret", "logdata", "credential"})
    if (k.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

void SetPredefinedProfileStep(std::function<void()> step) {
  std::lock_guard l(StepMu());
  PredefinedStep() = std::move(step);
}

void loadPreferencesIntoRegistry() {
  auto& svc = preference::Service::GetInstance();
  auto prefs = svc.GetAllPreferences(Context::Background());
  log::Debugf("Number of stored preferences = {}", prefs->size());
  for (const auto& [key, value] : *prefs) {
    // rfind with position 0 tests for a prefix only; per-profile preferences stay out of the
    // registry.
    if (key.rfind("Profile.", 0) == 0) continue;
    if (config::IsSiteSetting(key)) {
      // The site-profile step stores ConnectionManagementAllowed itself and
      // decides it anew from the site file at every start: that one is the
      // kernel's own record, not a notebook's attempt.
      if (key == "ConnectionManagementAllowed")
        log::Debugf("Stored preference '{}' left to the site-profile step", key);
      else
        log::Warnf("Stored preference '{}' ignored: it is a site setting", key);
      continue;
    }
    if (IsSecretKey(key))
      log::Debugf("Load preference key = '{}', value length = {}", key, value.size());
    else
      log::Debugf("Load preference key = '{}', value = '{}'", key, value);
    config::Set(key, value);
  }
}

void InitTestingConfig(const std::string& catalogue) {
  log::SetOutput(log::StdoutSink());
  log::SetFormat(log::Format::kPlain);
  log::SetLevel(log::Level::Debug);
  config::setPaths(true);
  config::Set("workerpoolsize", platform::NumCPU() * 3);
  config::Set("taskbuffersize", 1000);
  config::Set("cachesize", 100);
  config::Set("testmode", true);
  config::Set("rowlimit", 100000);
  config::Set("pourwellbatchsize", 100000);
  config::Set("pourwellrowlimit", 500000);
  config::Set("pourwellthreshold", 100000);
  config::Set("pourwellblocksize", 10000000);
  config::Set("ConnectionManagementAllowed", "true");
  config::Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
  // The built-in catalogue as GetSQL decoded it: the text is decoded once.
  if (catalogue.empty()) config::loadConfigDocument(dao::config::Catalogue());
  else config::loadConfig(catalogue);
  log::Debugf("Finishing InitTestingConfig");
}

void InitConfig() {
  config::SetLogStdout();
  // This branch returns early, so neither the profile step nor the stored preferences can change
  // the fixed test values.
  if (config::GetBool("testmode")) {
    InitTestingConfig();
    config::initLogging();
    embeddeddb::Initialize();
    return;
  }
  config::SetRootDir();
  config::setPaths(false);
  // The built-in catalogue as GetSQL decoded it: the text is decoded once.
  config::loadConfigDocument(dao::config::Catalogue());
  config::checkIfUserSetting();
  config::initLogging();
  embeddeddb::Initialize();
  ProcessPredefinedProfile();
  // Comes last so that stored preferences override options and catalogue, except for the site
  // settings it skips.
  loadPreferencesIntoRegistry();
}

}  // namespace kv::startup
