// The DAO factory: builds each data access object over a structured
// connection. The profile name "Service" (exactly) selects the embedded
// store; any other name selects that profile's metadata connection from the
// connection registry. DAO modules register their constructor under a name
// while the process initialises; the table is read-only afterwards.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/dbaccess/dbaccess.h"

namespace kv::dao::factory {

using Conn = std::shared_ptr<dbaccess::StructuredSQLConnection>;
// Makes a DAO over a connection; the caller converts the value to the DAO
// type it asked for.
using GetInstanceFn = std::function<std::any(Conn)>;

// Registers `name`; returns true so that a module can register from a
// static initialiser (`static const bool r = Register(...)`).
bool Register(const std::string& name, GetInstanceFn fn);

struct Factory {
  kv::Result<std::any> GetDAO(const std::string& profileName, const Context& ctx, const std::string& daoName) const;
};

// Where GetDAO takes its connections. The connection registry installs its
// own; until then the service connection is the store at `dbpath`, opened
// on first use and kept, and no profile has a metadata connection.
using ServiceConnectionFn = std::function<kv::Result<Conn>(const Context&)>;
using MetaConnectionFn = std::function<kv::Result<Conn>(const Context&, const std::string& profileName)>;
void SetServiceConnectionProvider(ServiceConnectionFn fn);
void SetMetaConnectionProvider(MetaConnectionFn fn);

// What a DAO reads of the services above the store, through the provider
// the program composed (the connection registry, the preference service):
// the profile whose metadata connection `conn` is, and a stored preference
// (none when the key is not stored). Until they are set, no connection
// belongs to a profile and no preference is stored.
using ProfileOfConnectionFn = std::function<kv::Result<std::string>(const dbaccess::StructuredSQLConnection* conn)>;
using PreferenceFn =
    std::function<kv::Result<std::optional<std::string>>(const Context& ctx, const std::string& key)>;
void SetProfileOfConnectionProvider(ProfileOfConnectionFn fn);
void SetPreferenceProvider(PreferenceFn fn);
kv::Result<std::string> ProfileOfConnection(const dbaccess::StructuredSQLConnection* conn);
kv::Result<std::optional<std::string>> Preference(const Context& ctx, const std::string& key);

// The store connection of the default provider.
kv::Result<Conn> DefaultServiceConnection(const Context& ctx);
// The default provider's connection for the SQL history's DAO (registered
// as kHistoryDAO): the same store, its commits not waiting for the disk.
inline constexpr const char* kHistoryDAO = "SQLHistory";
kv::Result<Conn> DefaultHistoryConnection(const Context& ctx);
// Drops the default provider's kept connections (tests switch stores).
void ResetDefaultServiceConnection();
// Closes the store for good (the kernel's stop): a holder's call under way
// finishes first, later ones fail with "The kernel's store is closed".
void CloseDefaultServiceConnection();

}  // namespace kv::dao::factory
