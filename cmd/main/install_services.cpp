// The services of query execution and the local store: the site profile
// step of start-up, the query service that runs SQL cells, the connection
// registry behind the kernel's reconnect handling, the database driver,
// what the DAOs read of the services above the store, and the steps of the
// kernel's stop that close the connections and the store.
#include <memory>
#include <optional>

#include "cmd/main/installers.h"
#include "internal/startup/startup.h"
#include "korvelinsql/korvelin_driver.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "services/profile/predefined_profile.h"
#include "services/query/history_recording.h"
#include "services/query/sql_runner.h"

namespace kv::cmdmain {

namespace {

namespace cm = kv::connectionmanagement;

class RegistryReconnect : public jupyterkernel::ReconnectServices {
 public:
  std::string ActiveProfileName() override { return cm::Service::GetInstance().ActiveProfile(); }
  std::string ActiveConnectionID() override { return cm::Service::GetInstance().ActiveConnectionID(); }
  std::string GetProfileLogmechProperty(const std::string& profile) override {
    return cm::Service::GetInstance().GetProfileLogmechProperty(profile);
  }
  Error DisconnectProfileMap(const Context& ctx, const std::string& profile, bool flag) override {
    return cm::Service::GetInstance().DisconnectProfileMap(ctx, profile, flag);
  }
  Error HandleReconnect(const std::string& profile, const std::string& connectionID,
                        const std::string& password) override {
    return cm::Service::GetInstance().HandleReconnect(profile, connectionID, password);
  }
  std::string ProfileOf(const std::string& connectionID) override {
    auto name = cm::Service::GetInstance().GetProfileName(connectionID);
    return name.ok() ? *name : ActiveProfileName();
  }
  bool ProfileLost(const std::string& profile) override { return cm::Service::GetInstance().ProfileLost(profile); }
};

Result<std::optional<std::string>> StoredPreference(const Context& ctx, const std::string& key) {
  auto v = preference::Service::GetInstance().GetPreference(ctx, key);
  if (v.ok()) return std::optional<std::string>(*v);
  if (v.error().Is(preference::ErrKeyNotFound())) return std::optional<std::string>();
  return v.error();
}

// A wait for the lock of a SQLite file (above all the kernel's store, which
// several kernels share) that lasts: the log and the running cell say whose
// file it is and how long the kernel waits.
void TellOfLockWait(const std::string& path) {
  const std::string text =
      fmt::format("The store {} is locked by another process: waiting for its write lock (at most {} s)\n", path,
                  sql::sqlitedriver::kBusyTimeoutMs / 1000);
  log::Warnf("{}", text.substr(0, text.size() - 1));
  (void)jupyterkernel::CellNotice(text);
}

}  // namespace

void InstallServices(ShellHandlers& kernel) {
  sql::sqlitedriver::SetBusyNotice(TellOfLockWait);
  // The database driver, under "korvelin" in the generic SQL layer.
  if (Error e = korvelinsql::registerKorvelinDriver(); !e.ok())
    log::Errorf("Registering the Korvelin driver: {}", e.Text());
  startup::SetPredefinedProfileStep(profile::ProcessPredefinedProfile);
  query::SetInstance(std::make_shared<query::Service>());
  jupyterkernel::SetReconnectServices(std::make_shared<RegistryReconnect>());
  // The catalog DAO's view set is a preference of the profile its metadata
  // connection belongs to.
  dao::factory::SetProfileOfConnectionProvider([](const dbaccess::StructuredSQLConnection* conn) {
    return cm::Service::GetInstance().GetProfileNameForConnection(conn);
  });
  dao::factory::SetPreferenceProvider(StoredPreference);
  // The preference service reads every stored preference on its first use:
  // that happens at start rather than in the middle of a cell.
  kernel.services.push_back([] { (void)preference::Service::GetInstance(); });
  using jupyterkernel::StopPhase;
  using std::chrono::milliseconds;
  kernel.shutdown.push_back({StopPhase::kConnections, "closing the database connections",
                             [] { cm::Service::GetInstance().DisconnectAll(Context::Background()); },
                             milliseconds(1500)});
  // History outcomes the store did not take (locked, full) get a last try;
  // one still refused is finished as interrupted by a later start.
  kernel.shutdown.push_back({StopPhase::kStore, "closing the store",
                             [] {
                               if (size_t left = query::StorePendingHistory(); left > 0)
                                 log::Errorf("{} history entries are left without their outcome", left);
                               dao::factory::CloseDefaultServiceConnection();
                             },
                             milliseconds(2000)});
}

}  // namespace kv::cmdmain
