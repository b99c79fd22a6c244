// The handlers' view of the process: the connection registry for the active
// profile, database versions and connection specifications, the profile
// store for profiles not connected in this process, and the data
// dictionary's cached name lists.
#include "services/connectionmanagement/connection_registry.h"
#include "services/datadictionary/datadictionary.h"
#include "services/langserver/handlers.h"
#include "services/langserver/parse_worker.h"
#include "services/profile/profile_service.h"

namespace kv::langserver {

namespace {

namespace cm = kv::connectionmanagement;

// Keeps no copy of anything: each call asks the one registry of the process again, so a profile
// that becomes active between two requests counts from the next one on.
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
  // Answers from the registry alone and so needs no context. An empty result means that the
  // profile has no connection in this process, which is not an error. `found` has to be tested
  // before the specification is used; only the user name and default database are passed on from
  // it.
  std::optional<ProfileLogin> ConnectedWith(const std::string& profile) override {
    auto [spec, found] = cm::Service::GetInstance().GetConnectionSpec(profile);
    if (!found) return std::nullopt;
    return ProfileLogin{spec.UserName, spec.DefaultDB};
  }
  // Here a missing profile is a failure, and the store's error is handed on as it is. The profile
  // may be read through `p` only after ok() has been checked.
  kv::Result<ProfileLogin> Stored(const Context& ctx, const std::string& profile) override {
    auto p = kv::profile::Service::GetInstance().GetProfile(ctx, profile);
    if (!p.ok()) return p.error();
    return ProfileLogin{p->UserName, p->DefaultDB};
  }
};

namespace dd = kv::datadictionary;

// Passes every question on to the data dictionary's free functions and holds no state, so separate
// instances see the same lists.
class DataDictionaryNames : public CatalogNames {
 public:
  Names GetDatabaseNames(const Context& ctx, const std::string& p) override { return dd::GetDatabaseNames(ctx, p); }
  Names GetUserNames(const Context& ctx, const std::string& p) override { return dd::GetUserNames(ctx, p); }
  Names GetTableNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetTableNames(ctx, p, db);
  }
  Names GetViewNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetViewNames(ctx, p, db);
  }
  // Profile, database and object are all plain strings, so the compiler would accept them in the
  // wrong order; keep the order the same here and in the call.
  Names GetColumnNames(const Context& ctx, const std::string& p, const std::string& db,
                       const std::string& object) override {
    return dd::GetColumnNames(ctx, p, db, object);
  }
  Names GetMacroNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetMacroNames(ctx, p, db);
  }
  Names GetUDTNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetUDTNames(ctx, p, db);
  }
  Names GetFunctionNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetFunctionNames(ctx, p, db);
  }
  Names GetProcedureNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetProcedureNames(ctx, p, db);
  }
  Names GetTriggerNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetTriggerNames(ctx, p, db);
  }
  Names GetAllDatabaseIndexNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetAllDatabaseIndexNames(ctx, p, db);
  }
  Names GetDatabaseHashIndexNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetDatabaseHashIndexNames(ctx, p, db);
  }
  Names GetDatabaseJoinIndexNames(const Context& ctx, const std::string& p, const std::string& db) override {
    return dd::GetDatabaseJoinIndexNames(ctx, p, db);
  }
};

}  // namespace

std::shared_ptr<CatalogNames> KernelCatalogNames() { return std::make_shared<DataDictionaryNames>(); }

// The catalog comes from the caller, who can keep a share of it for other uses, while the registry
// adapters are made here for this server alone.
std::shared_ptr<LanguageServer> NewKernelLanguageServer(std::shared_ptr<CatalogNames> catalog) {
  return std::make_shared<LanguageServer>(std::make_shared<RegistryState>(), std::move(catalog),
                                          std::make_shared<RegistryLogins>());
}

// Wraps the server made above and returns only the general interface. A caller that needs the
// overloads taking a context has to use the function above.
std::shared_ptr<jupyterkernel::LanguageServices> NewKernelLanguageServices(std::shared_ptr<CatalogNames> catalog) {
  return std::make_shared<OffLoopLanguageServices>(NewKernelLanguageServer(std::move(catalog)));
}

}  // namespace kv::langserver
