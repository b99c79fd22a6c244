// The profile service: the kernel's one place for reading, adding,
// changing and deleting connection profiles, with their view-set and ZEB
// location preferences, and for connecting a stored profile through the
// connection registry. Read and Delete run on the worker pool; the rest on
// the caller's task. Property texts shown or logged have `logdata` masked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/protobuffers/profile/profile.h"
#include "services/connectionmanagement/properties.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::profile {

namespace pb = kv::protobuffers::profile;
using pb::ConnectionProfile;
using pb::Profile;

// The property text with every logdata value masked.
std::string MaskedProperties(const std::string& properties);

// What HandleConnectionRequest answers.
struct ConnectionAnswer {
  std::string connectionID;
  bool encrypt = true;
  bool alreadyConnected = false;
  // The profile was connected but its sessions were lost: they were
  // reconnected (with the password of the request) under their identifiers.
  bool reconnected = false;
  std::string userName;
  std::string defaultDB;
  std::string logmech;
  // What the session's transport is worth (dbaccess::AdHocSQLConnection's
  // SessionSecurity); empty when unknown.
  std::string sessionSecurity;
  Error err;
};

// The SessionSecurity of a connection of the registry; empty when unknown.
std::string SessionSecurity(const std::string& connectionID);

class Service {
 public:
  static Service& GetInstance();

  // On the worker pool. Read shows property texts with logdata masked.
  kv::Result<pb::ReadResponse> Read(const Context& ctx);
  kv::Result<pb::SimpleResponse> Delete(const Context& ctx, const pb::DeleteRequest& req);

  // On the caller's task.
  kv::Result<Profile> GetProfile(const Context& ctx, const std::string& name);
  // `siteFile`: the profile comes from the site's profile file, which alone
  // may name the browser logon's program.
  Error HandleAddConnectionRequest(const std::string& vendor, const std::string& name, const std::string& host,
                                   const std::string& user, const std::string& properties,
                                   const std::string& viewSet, const std::string& defaultDB,
                                   const std::string& zebLocation, bool siteFile = false);
  Error HandleModifyConnectionRequest(const std::string& vendor, const std::string& name, const std::string& host,
                                      const std::string& user, const std::string& properties,
                                      const std::string& viewSet, const std::string& defaultDB,
                                      const std::string& zebLocation, bool siteFile = false);
  // The properties a cell gives (`magicName` "connect", "addconnect" or
  // "chconnect"): besides those the kernel sets itself, a cell may not name
  // the program the browser logon starts, and a stored profile keeps no
  // log-on data (a secret, like the password).
  Error ValidateConnectionProperties(const std::string& properties, const std::string& magicName,
                                     bool siteFile = false);
  Error CreateProfilePreference(const std::string& name, const std::string& viewSet);
  Error ModifyProfilePreference(const std::string& name, const std::string& viewSet);

  ConnectionAnswer HandleConnectionRequest(const std::string& connectionName, const std::string& userName,
                                           const std::string& password, const std::string& database,
                                           bool makeActive, const std::string& properties, bool navigator);

  // Inner operations (public for the site profile file and tests).
  kv::Result<std::optional<ConnectionProfile>> readProfile(const Context& ctx, const std::string& name);
  kv::Result<std::vector<ConnectionProfile>> readAllProfiles(const Context& ctx);
  Error insertProfile(const Context& ctx, const ConnectionProfile& p);
  Error deleteProfile(const Context& ctx, const std::string& name);

 private:
  Service() = default;
};

// The user of a Kerberos logon: `KRB_USER`, else the operating system's.
std::string GetKRBUser();
// The property text without the items of the named properties (names as
// the parsed list has them); every other item stays as written.
std::string removeProperties(const std::string& text, const std::vector<std::string>& names);
// Refused entries joined by ", ".
std::string createBadPropertyString(const std::vector<std::string>& entries);

// The view-set preference value of "ViewsV".
std::string ViewsVPreferenceValue();

}  // namespace kv::profile
