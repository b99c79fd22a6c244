// Plugs the services of query execution and the local store into the
// kernel core before main runs: the site profile step of start-up, the
// query service that runs SQL cells, the connection registry behind the
// kernel's reconnect handling, the database driver, and the steps of the
// kernel's stop that close the connections and the store.
#include <memory>

#include "internal/startup/startup.h"
#include "korvelinsql/korvelin_driver.h"
#include "services/logging/logging.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/profile/predefined_profile.h"
#include "services/query/sql_runner.h"

namespace {

namespace cm = kv::connectionmanagement;

class RegistryReconnect : public kv::jupyterkernel::ReconnectServices {
 public:
  std::string ActiveProfileName() override { return cm::Service::GetInstance().ActiveProfile(); }
  std::string ActiveConnectionID() override { return cm::Service::GetInstance().ActiveConnectionID(); }
  std::string GetProfileLogmechProperty(const std::string& profile) override {
    return cm::Service::GetInstance().GetProfileLogmechProperty(profile);
  }
  kv::Error DisconnectProfileMap(const kv::Context& ctx, const std::string& profile, bool flag) override {
    return cm::Service::GetInstance().DisconnectProfileMap(ctx, profile, flag);
  }
  kv::Error HandleReconnect(const std::string& profile, const std::string& connectionID,
                            const std::string& password) override {
    return cm::Service::GetInstance().HandleReconnect(profile, connectionID, password);
  }
};

struct Install {
  Install() {
    // The database driver, under "korvelin" in the generic SQL layer.
    if (kv::Error e = korvelinsql::registerKorvelinDriver()) kv::log::Errorf("Registering the Korvelin driver: {}", e.Text());
    kv::startup::SetPredefinedProfileStep(kv::profile::ProcessPredefinedProfile);
    kv::query::SetInstance(std::make_shared<kv::query::Service>());
    kv::jupyterkernel::SetReconnectServices(std::make_shared<RegistryReconnect>());
    using kv::jupyterkernel::StopPhase;
    using std::chrono::milliseconds;
    kv::jupyterkernel::RegisterStopStep(StopPhase::kConnections, "closing the database connections", [] {
      cm::Service::GetInstance().DisconnectAll(kv::Context::Background());
    }, milliseconds(1500));
    kv::jupyterkernel::RegisterStopStep(StopPhase::kStore, "closing the store",
                                        [] { kv::dao::factory::CloseDefaultServiceConnection(); },
                                        milliseconds(1000));
  }
} install;

}  // namespace
