// The connection registry: every open database connection of the kernel, by
// profile and by connection identifier, with the active profile and the
// active ad-hoc connection, and the one connection to the embedded store.
//
// A connected profile owns an ordered list of entries; each entry owns one
// DatabaseAccess and the connections taken from it: "meta" is the profile's
// structured (metadata) connection, every other key a reserved ad-hoc
// connection's identifier. Reserves add to the last entry; a reconnect
// appends a new entry.
//
// One mutex guards every map and the active values; it is never held while
// a database is opened or a statement runs. Connect, Reserve and Disconnect
// run on the worker pool with a context that has no deadline.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/protobuffers/connectionmanagement/connectionmanagement.h"
#include "services/connectionmanagement/properties.h"
#include "services/dbaccess/dbaccess.h"

namespace kv::connectionmanagement {

namespace pb = kv::protobuffers::connectionmanagement;

// A version-4 UUID text from the operating system's random source.
kv::Result<std::string> NewUUID();

// The session query band statement; `metadata` adds Source=MetadataQuery.
// Version and user are written with their single quotes doubled.
std::string QueryBandSQL(const std::string& version, const std::string& clientUser, bool metadata);

// "17.20.03.09" -> (17, 20); runs of non-digits are dropped from each part;
// a part that is missing or holds no digits gives nullopt.
std::pair<std::optional<int32_t>, std::optional<int32_t>> VersionParts(const std::string& version);

// How the registry opens a database (tests install their own).
using DatabaseOpener = std::function<kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>>(
    const Context&, const std::string& password, const ConnectionSpecification&)>;

// The opener every registry starts with (NewDatabaseAccess unless a test
// build of the kernel sets its own before the first GetInstance).
void SetDefaultDatabaseOpener(DatabaseOpener opener);

class Service {
 public:
  // The process-wide registry; the first call also installs the registry as
  // the DAO factory's source of metadata connections.
  static Service& GetInstance();

  Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // nullptr restores the default opener.
  void SetDatabaseOpener(DatabaseOpener opener);

  // On the worker pool.
  kv::Result<pb::ConnectResponse> Connect(const Context& ctx, const pb::ConnectRequest& req);
  kv::Result<pb::ReserveResponse> Reserve(const Context& ctx, const pb::ReserveRequest& req);
  kv::Result<pb::SimpleResponse> Disconnect(const Context& ctx, const pb::DisconnectRequest& req);

  // Returns (profile name, connection identifier).
  kv::Result<std::pair<std::string, std::string>> CreateConnection(
      const std::string& vendor, const std::string& profileName, const std::string& host, const std::string& port,
      bool makeActive, const std::string& user, const std::string& password, const std::string& defaultDB,
      const std::string& properties);
  kv::Result<std::string> GetAdHocConnectionID(const Context& ctx, const std::string& profile);
  kv::Result<std::shared_ptr<dbaccess::AdHocSQLConnection>> GetReservedConnection(const Context& ctx,
                                                                                  const std::string& id);
  Error FreeConnection(const Context& ctx, const std::string& id);
  // (connection, database version).
  kv::Result<std::pair<std::shared_ptr<dbaccess::StructuredSQLConnection>, std::string>> GetMetaConnection(
      const Context& ctx, const std::string& profile);
  kv::Result<std::shared_ptr<dbaccess::StructuredSQLConnection>> GetServiceDBConnection(const Context& ctx);
  std::string GetDatabaseVersion(const std::string& profile);
  kv::Result<std::string> GetProfileName(const std::string& id);
  kv::Result<std::string> GetProfileNameForConnection(const dbaccess::StructuredSQLConnection* conn);
  std::string GetConnectionID(const std::string& profile, bool makeActive);
  std::pair<ConnectionSpecification, bool> GetConnectionSpec(const std::string& profile);
  std::string GetProfileLogmechProperty(const std::string& profile);
  Error DisconnectProfileMap(const Context& ctx, const std::string& profile, bool closing);
  Error DeleteConnection(const Context& ctx, const std::string& profile);
  // Closes every profile's connections (the kernel's stop); no profile is
  // active afterwards.
  void DisconnectAll(const Context& ctx);
  // Replaces the connection `id` (the metadata connection when empty) and
  // every other connection of its profile that is lost, with one log-on,
  // keeping their identifiers. The new sessions are opened before the old
  // ones are let go: a failure (the database still away) leaves the profile
  // as it was, lost but known and active, so that the next use tries again.
  Error HandleReconnect(const std::string& profile, const std::string& id, const std::string& password);
  // True when a connection of the profile is lost (dbaccess::Connection::Lost).
  bool ProfileLost(const std::string& profile);

  // The specification to connect `profile` with: the one CreateConnection
  // built, else the stored row.
  kv::Result<ConnectionSpecification> getProfileSpec(const Context& ctx, const std::string& profile);

  std::string ActiveProfile();
  std::string ActiveConnectionID();
  bool IsConnected(const std::string& profile);

 private:
  struct ConnectionInfo {
    std::shared_ptr<dbaccess::DatabaseAccess> databaseAccess;
    std::map<std::string, std::shared_ptr<dbaccess::Connection>> conMap;
    std::string databaseVersion;
  };
  using EntryList = std::list<std::shared_ptr<ConnectionInfo>>;

  kv::Result<std::string> AddConnectionToMap(const Context& ctx, const std::string& profile,
                                             const std::string& password, const ConnectionSpecification& spec);
  Error ReserveConnectionToMap(const Context& ctx, const std::string& profile, const std::string& id);
  Error reconnect(const Context& ctx, const std::string& profile, const std::string& id,
                  const std::string& password);
  Error reconnectConnectionToMap(const Context& ctx, const std::string& profile, const std::string& id,
                                 const std::string& password, const ConnectionSpecification& spec);
  // The keys ("meta" or identifiers) of the profile's lost connections.
  std::vector<std::string> LostKeys(const std::string& profile);
  kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>> Open(const Context& ctx, const std::string& password,
                                                             const ConnectionSpecification& spec);
  std::string ClientUser(const std::string& profile);

  std::mutex mu_;
  DatabaseOpener opener_;
  std::map<std::string, EntryList> profileMap_;
  std::map<std::string, std::string> connectionIDMap_;
  std::map<std::string, ConnectionSpecification> connectionSpecMap_;
  std::string activeProfile_;
  std::string activeConnectionID_;
  std::mutex disconnectMu_;  // one profile disconnect at a time
};

}  // namespace kv::connectionmanagement
