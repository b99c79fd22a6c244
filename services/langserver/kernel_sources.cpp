// The handlers' view of the process: the connection registry for the active
// profile, database versions and connection specifications, and the profile
// store for profiles not connected in this process.
#include "services/connectionmanagement/connection_registry.h"
#include "services/langserver/handlers.h"
#include "services/profile/profile_service.h"

namespace kv::langserver {

namespace {

namespace cm = kv::connectionmanagement;

class RegistryState : public KernelState {
 public:
  std::string ActiveProfile() override { return cm::Service::GetInstance().ActiveProfile(); }
  std::string DatabaseVersion(const std::string& profile) override {
    return cm::Service::GetInstance().GetDatabaseVersion(profile);
  }
  kv::Result<std::string> ProfileName(const std::string& connectionID) override {
    return cm::Service::GetInstance().GetProfileName(connectionID);
  }
};

class RegistryLogins : public ProfileLogins {
 public:
  std::optional<ProfileLogin> ConnectedWith(const std::string& profile) override {
    auto [spec, found] = cm::Service::GetInstance().GetConnectionSpec(profile);
    if (!found) return std::nullopt;
    return ProfileLogin{spec.UserName, spec.DefaultDB};
  }
  kv::Result<ProfileLogin> Stored(const Context& ctx, const std::string& profile) override {
    auto p = kv::profile::Service::GetInstance().GetProfile(ctx, profile);
    if (!p.ok()) return p.error();
    return ProfileLogin{p->UserName, p->DefaultDB};
  }
};

}  // namespace

std::shared_ptr<LanguageServer> NewKernelLanguageServer(std::shared_ptr<CatalogNames> catalog) {
  return std::make_shared<LanguageServer>(std::make_shared<RegistryState>(), std::move(catalog),
                                          std::make_shared<RegistryLogins>());
}

}  // namespace kv::langserver
