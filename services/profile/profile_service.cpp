/*
 * Stores connection profiles, checks changes to them and opens connections from them. Rows go
 * through a DAO fetched anew for each operation, while a profile's views and ZEB location lie
 * beside its row as preferences keyed by the profile name. Add and modify requests check the
 * properties before they touch the store, then write the row first and the preferences after it.
 * HandleConnectionRequest combines a stored profile with the values of the request and then
 * reuses, reconnects or creates a connection through the connection registry. Read and Delete hand
 * their work to the worker pool; the other requests do theirs in the calling thread.
 */
#include "services/profile/profile_service.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/dao/profile/profile_dao.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "services/workerpool/workerpool.h"
#include "util/kernel_utils.h"

namespace kv::profile {

namespace cm = kv::connectionmanagement;

namespace {

// Wraps and logs a failure here, so callers return the error as it is.
kv::Result<dao::profile::DAO> getProfileDAO(const Context& ctx) {
  auto d = dao::factory::Factory{}.GetDAO("Service", ctx, dao::profile::kDAOName);
  if (!d.ok()) {
    Error e = d.error().Wrap("Can't get Profile DAO");
    log::Errorf("{}", e);
    return e;
  }
  // The cast throws if the factory returns another type under this name.
  return std::any_cast<dao::profile::DAO>(*d);
}

// The counterpart of ToRow. A modify request reads a row through this function and writes it back
// through the other, so a field missing from either one would be lost on the next change.
ConnectionProfile FromRow(const Profile& p) {
  ConnectionProfile c;
  c.Profilename = p.ProfileName;
  c.Description = p.Description;
  c.Type = p.Type;
  c.Username = p.UserName;
  c.Dbaddress = p.DBAddress;
  c.Defaultdb = p.DefaultDB;
  c.Properties = p.Properties;
  c.Portnumber = p.PortNumber;
  c.Catalog = p.Catalog;
  return c;
}

// The fields are set by position, so this list must follow the order in which Profile declares
// them.
Profile ToRow(const ConnectionProfile& c) {
  return Profile{c.Profilename, c.Description, c.Type,       c.Username, c.Dbaddress,
                 c.Defaultdb,   c.Properties,  c.Portnumber, c.Catalog};
}

// For the profile prod the keys are "Profile.prod.views" and "Profile.prod.zeblocation".
// Preferences already stored are found only as long as this form stays the same.
std::string ViewsKey(const std::string& name) { return "Profile." + name + ".views"; }
std::string ZebKey(const std::string& name) { return "Profile." + name + ".zeblocation"; }

preference::Service& Prefs() { return preference::Service::GetInstance(); }

bool JWTAllowed() { return kv::config::GetBool("testmode") || kv::config::GetBool("enablejwt"); }

// In the hosted deployment the DAO answers the site's one profile from the
// settings, and each read of it stores the profile's ZEB location again,
// where the navigator's analyses look for it.
void KeepSiteZebLocation(const Context& ctx, const Profile& p) {
  // Other deployments store the location when a profile is added or changed, so a read writes
  // nothing there.
  if (kv::config::GetString("dockermode") != "zentrova") return;
  if (Error e = Prefs().WritePreference(ctx, ZebKey(p.ProfileName), "ZEB"); !e.ok())
    log::Debugf("Error adding connection with zeblocation: {}", e);
}

// An empty optional means that no such row exists, which is not an error at this level. Reads of a
// single row go through here so that the ZEB location is kept up.
kv::Result<std::optional<Profile>> ReadRow(dao::profile::DAO& dao, const Context& ctx, const std::string& name) {
  auto row = dao.ReadByID(ctx, name);
  if (row.ok() && *row) KeepSiteZebLocation(ctx, **row);
  return row;
}

kv::Result<std::vector<Profile>> ReadRows(dao::profile::DAO& dao, const Context& ctx) {
  auto rows = dao.ReadAll(ctx);
  if (rows.ok())
    for (const Profile& p : *rows) KeepSiteZebLocation(ctx, p);
  return rows;
}

}  // namespace

// Hides the value of each logdata item and leaves the rest of the text as written, for answers and
// logs. For example, "cop=true,LogData=abc,tmode=ANSI" becomes
// "cop=true,LogData=*****,tmode=ANSI".
std::string MaskedProperties(const std::string& properties) {
  if (properties.find('=') == std::string::npos) return properties;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t comma = properties.find(',', start);
    std::string item = properties.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = item.find('=');
    // The name is compared without regard to case or surrounding spaces, but copied up to the
    // equals sign as the user wrote it.
    if (eq != std::string::npos && EqualFold(TrimSpace(item.substr(0, eq)), "logdata"))
      item = item.substr(0, eq + 1) + "*****";
    out += item;
    // Leaving before the comma is added keeps the separators exact: "a=1," splits into "a=1" and
    // an empty last item and comes out unchanged.
    if (comma == std::string::npos) break;
    out += ",";
    start = comma + 1;
  }
  return out;
}

// The JSON text that a profile with ViewsV keeps as its views preference; TABLESVIEW, for example,
// names DBC.TablesV. It is stored and compared as text, so a change here does not reach
// preferences written earlier.
std::string ViewsVPreferenceValue() {
  nlohmann::ordered_json j;
  j["COLUMNVIEW"] = "DBC.ColumnsV";
  j["DBSVIEW"] = "DBC.DatabasesV";
  j["INDICESVIEW"] = "DBC.IndicesV";
  j["TABLESVIEW"] = "DBC.TablesV";
  return j.dump();
}

// The language runs the initializer once even when several threads arrive together. The object is
// never deleted, so it can still be used while other statics are destroyed at exit.
Service& Service::GetInstance() {
  static Service* s = [] {
    log::Debugf("In ProfileService initializeService");
    return new Service();
  }();
  return *s;
}

// ---- inner operations ---------------------------------------------------------

kv::Result<std::optional<ConnectionProfile>> Service::readProfile(const Context& ctx, const std::string& name) {
  // Has three outcomes: an error when the store cannot be read, an empty optional when the profile
  // is missing, or the profile. Callers test ok() first and the optional second. GetProfile
  // differs in that a missing profile is an error there.
  auto dao = getProfileDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto row = ReadRow(*dao, ctx, name);
  if (!row.ok()) {
    Error e = row.error().Wrap("Error Getting Profile = " + name);
    log::Errorf("{}", e);
    return e;
  }
  if (!*row) return std::optional<ConnectionProfile>();
  return std::optional<ConnectionProfile>(FromRow(**row));
}

// The properties come back unmasked; Read masks them before they leave the service.
kv::Result<std::vector<ConnectionProfile>> Service::readAllProfiles(const Context& ctx) {
  auto dao = getProfileDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto rows = ReadRows(*dao, ctx);
  if (!rows.ok()) {
    Error e = rows.error().Wrap("Error Getting Profiles");
    log::Errorf("{}", e);
    return e;
  }
  std::vector<ConnectionProfile> out;
  for (const auto& r : *rows) out.push_back(FromRow(r));
  return out;
}

Error Service::insertProfile(const Context& ctx, const ConnectionProfile& p) {
  auto dao = getProfileDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto r = dao->Create(ctx, ToRow(p));
  if (!r.ok()) {
    Error e = r.error().Wrap("Error Creating Profile = " + p.Profilename);
    log::Errorf("{}", e);
    return e;
  }
  // A statement can succeed without adding a row, so the count is checked as well.
  if (r->Count != 1) return Error("Creating a profile failed");
  return {};
}

// Removes the row and nothing else. Delete disconnects the profile before calling this; the site
// file step calls it directly at start-up.
Error Service::deleteProfile(const Context& ctx, const std::string& name) {
  auto dao = getProfileDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto r = dao->Delete(ctx, name);
  if (!r.ok()) {
    Error e = r.error().Wrap("Error Deleting Profile = " + name);
    log::Errorf("{}", e);
    return e;
  }
  // A count other than one is reported as a failure, even though the statement itself ran without
  // error.
  if (r->Count != 1) return Error("Deleting a profile failed");
  return {};
}

// ---- reading and deleting -------------------------------------------------------

kv::Result<Profile> Service::GetProfile(const Context& ctx, const std::string& name) {
  // Returns the row with its properties as stored, without masking, so a caller that shows or logs
  // them has to mask them.
  auto dao = getProfileDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto row = ReadRow(*dao, ctx, name);
  if (!row.ok()) {
    Error e = row.error().Wrap("Error Getting Profile = " + name);
    log::Errorf("{}", e);
    return e;
  }
  if (!*row) {
    Error e("Unable to get profile = " + name);
    log::Errorf("{}", e);
    return e;
  }
  return **row;
}

// The caller's context is not used: the work runs with a background context, so cancelling the
// request does not stop it.
kv::Result<pb::ReadResponse> Service::Read(const Context&) {
  return workerpool::WorkerPool::GetInstance().Run<pb::ReadResponse>([this]() -> kv::Result<pb::ReadResponse> {
    auto all = readAllProfiles(Context::Background());
    if (!all.ok()) return all.error();
    pb::ReadResponse r;
    r.ConnectionProfiles = std::move(all).value();
    // Masks the copy in the response; the stored rows keep their values.
    for (auto& p : r.ConnectionProfiles) p.Properties = MaskedProperties(p.Properties);
    return r;
  });
}

// The request is captured by value, so the task works on its own copy. The steps are ordered so
// that an unknown profile is refused before anything is disconnected.
kv::Result<pb::SimpleResponse> Service::Delete(const Context&, const pb::DeleteRequest& req) {
  return workerpool::WorkerPool::GetInstance().Run<pb::SimpleResponse>(
      [this, req]() -> kv::Result<pb::SimpleResponse> {
        Context ctx = Context::Background();
        auto p = readProfile(ctx, req.Profilename);
        if (!p.ok()) return p.error();
        if (!*p) return Error("Profile does not exist");
        // Disconnecting also clears the active profile and connection when
        // they belong to this profile, so nothing points at a deleted one.
        auto d = cm::Service::GetInstance().Disconnect(ctx, {req.Profilename});
        // If disconnecting fails, the profile stays stored.
        if (!d.ok()) return d.error();
        if (Error e = deleteProfile(ctx, req.Profilename); !e.ok()) return e;
        return pb::SimpleResponse{true, "ok"};
      });
}

// ---- adding and changing -----------------------------------------------------

std::string createBadPropertyString(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

// The browser and logdata rules answer at once with a message of their own, while other
// unsupported properties are collected and named together. The site flag lifts just those two
// rules; a JWT logon and the forbidden names are refused for the site file as well. With JWT not
// allowed, "logmech=jwt,user=bob" is refused with the list 'logmech=JWT, user'.
Error Service::ValidateConnectionProperties(const std::string& properties, const std::string& magicName,
                                           bool siteFile) {
  static const char* kForbidden[] = {"fake_result_sets", "korvelin_values", "user",      "password",    "host",
                                     "max_message_body", "lob_support",     "partition", "column_name", "database"};
  // These two commands write the properties to the store. When connecting, logdata is accepted,
  // because it is used and not kept.
  const bool stored = magicName == "addconnect" || magicName == "chconnect";
  // Collected rather than returned one by one, so the user can remove them in a single go.
  std::vector<std::string> refused;
  for (const auto& p : cm::ParseProperties(properties, false).properties) {
    // A cell that chose the program the browser logon runs would run any
    // program it likes, with the user's rights, at the next logon.
    if (p.Name == "browser" && !siteFile)
      return Error(
          "The connection property 'browser' chooses the program the browser logon starts: only the site's profile "
          "file (KV_CONFIG) sets it, never a cell. Remove it and try again.");
    if (p.Name == "logdata" && stored && !siteFile)
      return Error::Format(
          "The connection property 'logdata' holds log-on data, a secret that a stored profile does not keep (as "
          "with the password). Remove it from the '%{}' and give it when connecting: %connect <name>, "
          "props=\"logdata=...\".",
          magicName);
    if (p.Name == "logmech" && ToLower(p.Value) == "jwt" && !JWTAllowed()) refused.push_back("logmech=JWT");
    for (const char* f : kForbidden)
      if (p.Name == f) refused.push_back(p.Name);
  }
  if (refused.empty()) return {};
  return Error(fmt::format(
      "The following connection properties (PROPS) are not supported: '{}'.\nRemove the properties and try "
      "again.\nRefer to the '%help {}' for more information on supported values.",
      createBadPropertyString(refused), magicName));
}

// Writes a preference for ViewsV alone, in any case; another value returns success and stores
// nothing. A preference already there is kept, so a caller that wants to replace one must delete
// it first.
Error Service::CreateProfilePreference(const std::string& name, const std::string& viewSet) {
  log::Debugf("Create DBView Preference for '{}', value '{}'", name, viewSet);
  if (ToLower(viewSet) != "viewsv") return {};
  Context ctx = Context::Background();
  std::string key = ViewsKey(name);
  auto existing = Prefs().GetPreference(ctx, key);
  if (existing.ok()) {
    log::Debugf("Preference already there for key = '{}', pref = '{}', so exit", key, *existing);
    return {};
  }
  log::Infof("create preference ViewsV for key '{}'", key);
  if (Error e = Prefs().WritePreference(ctx, key, ViewsVPreferenceValue()); !e.ok())
    return e.Wrap("Unable to write preference");
  return {};
}

// An empty view set keeps what is stored, "remove" deletes it, and ViewsV deletes it and writes it
// anew.
Error Service::ModifyProfilePreference(const std::string& name, const std::string& viewSet) {
  Context ctx = Context::Background();
  std::string key = ViewsKey(name);
  // With nothing stored, "remove" also goes to CreateProfilePreference, which ignores it because
  // it is not ViewsV, so removing twice is no error.
  if (!Prefs().GetPreference(ctx, key).ok()) {
    if (!viewSet.empty()) return CreateProfilePreference(name, viewSet);
    return {};
  }
  if (viewSet == "remove") {
    log::Infof("In modify profile preference: delete preference, '{}'", key);
    if (Error e = Prefs().DeletePreference(ctx, key); !e.ok()) return e.Wrap("Unable to delete preference");
    return {};
  }
  if (viewSet.empty()) return {};
  // The deletion is needed because CreateProfilePreference leaves an existing value alone. If it
  // fails, that is logged and the old value may stay in place.
  if (Error e = Prefs().DeletePreference(ctx, key); !e.ok())
    log::Errorf("Modify Profile Preference: Error removing profile preference for '{}' : '{}'", name, e);
  return CreateProfilePreference(name, viewSet);
}

// The checks run before the first write, so a refused request leaves the store as it was. Once the
// row is in, a failing preference is logged and the request still succeeds, because the profile
// can be used without it.
Error Service::HandleAddConnectionRequest(const std::string& vendor, const std::string& name, const std::string& host,
                                          const std::string& user, const std::string& properties,
                                          const std::string& viewSet, const std::string& defaultDB,
                                          const std::string& zebLocation, bool siteFile) {
  if (name.empty()) return Error("Connection name is required");
  if (host.empty()) return Error("Host is required (Host name or IP address)");
  if (Error e = ValidateConnectionProperties(properties, "addconnect", siteFile); !e.ok()) return e;
  std::string vs = ToLower(viewSet);
  if (!viewSet.empty() && vs != "viewsv" && vs != "viewsvx")
    return Error("Invalid value for DBVIEWS, must be 'ViewsV' or 'ViewsVX");
  Context ctx = Context::Background();
  auto existing = readProfile(ctx, name);
  // Only a row that was found stops the request. If the read itself failed, the insert is still
  // tried and reports its own result.
  if (existing.ok() && *existing) return Error::Format("Connection with the name '{}' already exists", name);
  ConnectionProfile p;
  p.Type = vendor;
  p.Profilename = name;
  p.Dbaddress = host;
  p.Username = user;
  p.Properties = properties;
  p.Defaultdb = defaultDB;
  // Comes before the preferences, so a failed insert leaves none behind for a profile that does
  // not exist.
  if (Error e = insertProfile(ctx, p); !e.ok()) return e;
  // ViewsVX is expressed by having no views preference: it is passed on as "", for which nothing
  // is written.
  if (!viewSet.empty())
    if (Error e = CreateProfilePreference(name, vs == "viewsvx" ? "" : viewSet); !e.ok())
      log::Errorf("Error adding profile preference for '{}' : '{}'", name, e);
  if (!zebLocation.empty())
    if (Error e = Prefs().WritePreference(ctx, ZebKey(name), zebLocation); !e.ok())
      log::Debugf("Error adding connection with zeblocation: {}", e);
  return {};
}

// For host, user, properties, views and default database, "" keeps the stored value and "remove"
// clears it. The vendor argument is ignored, so the stored type stays.
Error Service::HandleModifyConnectionRequest(const std::string&, const std::string& name, const std::string& host,
                                             const std::string& user, const std::string& properties,
                                             const std::string& viewSet, const std::string& defaultDB,
                                             const std::string& zebLocation, bool siteFile) {
  if (Error e = ValidateConnectionProperties(properties, "chconnect", siteFile); !e.ok()) return e;
  std::string vs = ToLower(viewSet);
  // The word "remove" must be in lower case here; "Remove" is refused as an invalid view set.
  if (!viewSet.empty() && viewSet != "remove" && vs != "viewsv" && vs != "viewsvx")
    return Error("Invalid value for DBVIEWS, must be 'ViewsV' or 'ViewsVX' ");
  // Changing to ViewsVX means dropping the ViewsV preference, as ViewsVX has none of its own.
  std::string effectiveViewSet = vs == "viewsvx" ? "remove" : viewSet;
  Context ctx = Context::Background();
  auto existing = readProfile(ctx, name);
  if (!existing.ok()) return existing.error();
  if (!*existing) return Error::Format("Connection with the name '{}' does not exist", name);
  // Starting from the stored profile carries over the fields a request cannot change, such as
  // description, port number and catalog, because the whole row is replaced below.
  ConnectionProfile p = **existing;
  // With "db.host" stored, "" leaves it, "db2" replaces it and "remove" empties it.
  auto apply = [](std::string& field, const std::string& v) {
    if (v == "remove") field.clear();
    else if (!v.empty()) field = v;
  };
  apply(p.Dbaddress, host);
  apply(p.Username, user);
  apply(p.Properties, properties);
  apply(p.Defaultdb, defaultDB);
  // One statement replaces the row, so a failure leaves the old profile.
  auto dao = getProfileDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto r = dao->Replace(ctx, ToRow(p));
  if (!r.ok()) {
    Error e = r.error().Wrap("Error Creating Profile = " + name);
    log::Errorf("{}", e);
    return e;
  }
  if (r->Count != 1) return Error("Creating a profile failed");
  // The row is already replaced at this point, so an error from here comes with the new row in
  // place.
  if (Error e = ModifyProfilePreference(name, effectiveViewSet); !e.ok()) return e;
  // Every change drops the stored ZEB location, and it is written again only when the request
  // names one. A request that changes just the host therefore has to repeat the location to keep
  // it.
  if (Error e = Prefs().DeletePreference(ctx, ZebKey(name)); !e.ok())
    log::Debugf("Error deleting zeblocation of the connection: {}", e);
  if (!zebLocation.empty())
    if (Error e = Prefs().WritePreference(ctx, ZebKey(name), zebLocation); !e.ok())
      log::Debugf("Error adding zeblocation of the connection: {}", e);
  return {};
}

// ---- connecting a stored profile -------------------------------------------------

std::string GetKRBUser() {
  // The KRB_USER setting wins over the name of the operating system user. If neither can be had,
  // the answer is "" and the failure is in the log.
  std::string u = kv::config::GetString("KRB_USER");
  log::Infof("Current KRB_USER from env: {}", u);
  if (!u.empty()) return u;
  auto os = platform::UserName();
  if (!os.ok()) {
    log::Errorf("Failed to get current OS user: {}", os.error());
    return "";
  }
  log::Infof("Current KRB_USER from OS: {}", *os);
  return *os;
}

// Expects the names in lower case, since just the item's own name is folded before comparing.
// Removing logmech from "cop=true,LOG_MECH=jwt,dbs_port=1026" gives "cop=true,dbs_port=1026".
std::string removeProperties(const std::string& text, const std::vector<std::string>& names) {
  // Item by item on the text as written: the parsed list holds no port
  // (dbs_port is taken out of it), and rebuilding from it loses the port.
  std::string out;
  size_t start = 0;
  // The start may equal the size, after a trailing comma or for empty text; that last item is
  // empty and is skipped. Past the last item, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view item = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (TrimSpace(item).empty()) continue;
    // For an item without an equals sign, find returns npos and the whole item serves as the name.
    std::string name = ToLower(TrimSpace(item.substr(0, item.find('='))));
    // Both spellings name the same property, so asking for logmech removes either.
    if (name == "log_mech") name = "logmech";
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (!out.empty()) out += ",";
    out += item;
  }
  log::Debugf("Remove properties, new prop string = '{}'", MaskedProperties(out));
  return out;
}

ConnectionAnswer Service::HandleConnectionRequest(const std::string& connectionName, const std::string& userName,
                                                  const std::string& password, const std::string& database,
                                                  bool makeActive, const std::string& properties, bool navigator) {
  (void)password;
  log::Debugf(
      "HandleConnectionRequest(connectionName = {}, username = {}, password = ****, updateRecent = {}, isNavConnect "
      "= {})",
      connectionName, userName, makeActive, navigator);
  ConnectionAnswer a;
  if (connectionName.empty()) {
    a.err = Error("");
    return a;
  }
  Context ctx = Context::Background();
  // Works from the stored profile first, because its logon mechanism, user, properties and default
  // database fill in what the request leaves out.
  auto stored = readProfile(ctx, connectionName);
  if (!stored.ok()) {
    // A store that cannot be read says so: the profile may well exist.
    a.err = stored.error();
    return a;
  }
  if (!*stored) {
    a.err = Error::Format("Connection '{}' does not exist", connectionName);
    return a;
  }
  const ConnectionProfile& prof = **stored;
  std::string storedMech =
      ToLower(cm::GetConnectProperty(cm::ParseProperties(prof.Properties, false).properties, "logmech"));
  log::Debugf("Profile logmech = '{}'", storedMech);
  bool hosted = kv::config::GetString("dockermode") == "zentrova";
  // JWT is used only when the request names no user. The profile must ask for it, or in the hosted
  // deployment it must have neither a mechanism nor a user.
  bool jwt = userName.empty() && (storedMech == "jwt" || (hosted && storedMech.empty() && prof.Username.empty()));

  std::string propText;
  std::string mech = storedMech;
  bool dropLogmech = false;
  if (!properties.empty()) {
    // Properties in the request replace the stored ones as a whole; they are not merged. A stored
    // port in dbs_port, for instance, does not apply then.
    propText = properties;
    std::string reqMech = ToLower(cm::GetConnectProperty(cm::ParseProperties(properties, false).properties, "logmech"));
    // A different mechanism in the request overrides the stored one and turns the JWT logon off.
    if (!reqMech.empty() && reqMech != "jwt") {
      mech = reqMech;
      jwt = false;
    }
  } else {
    propText = prof.Properties;
    // A user name given for a JWT profile asks for a logon by name and password, so the stored
    // mechanism has to leave the text passed on.
    dropLogmech = storedMech == "jwt" && !userName.empty();
  }
  log::Infof("jwtConnect = {}, zentrova = {}", jwt, hosted);
  // CreateConnection receives the property text and no separate mechanism, so the choice must be
  // written into the text.
  if (jwt) propText += ",logmech=jwt";
  // Parsed here for the encryption flag alone; the text, not this list, goes on to
  // CreateConnection.
  auto parsed = cm::ParseProperties(propText, false);
  a.encrypt = parsed.encryptOn;
  std::vector<std::string> drop;
  if (navigator) drop = {"sip_support", "column_name", "database"};
  if (dropLogmech) drop.push_back("logmech");
  if (!drop.empty()) propText = removeProperties(propText, drop);

  // The database in the request wins over the trimmed default of the profile. The navigator in the
  // hosted deployment starts without one, whichever was given.
  a.defaultDB = !database.empty() ? database : std::string(TrimSpace(prof.Defaultdb));
  if (navigator && hosted) a.defaultDB.clear();
  a.logmech = mech;
  bool kerberos = mech == "krb5";

  auto& registry = cm::Service::GetInstance();
  std::string existing = registry.GetConnectionID(prof.Profilename, makeActive);
  // A connection whose sessions are lost is reconnected, with the password
  // a new connection would need, rather than answered as it is.
  const bool lost = !existing.empty() && registry.ProfileLost(prof.Profilename);
  // This return stands before the credential checks, so a profile that is already connected needs
  // no password.
  if (!existing.empty() && !lost) {
    log::Debugf("connID = {}, defaultDB = {}", existing, a.defaultDB);
    a.connectionID = existing;
    a.alreadyConnected = true;
    a.sessionSecurity = SessionSecurity(existing);
    return a;
  }
  // The user name handed to CreateConnection. It stays empty for JWT and Kerberos when the request
  // names no user, while the answer's userName carries the name found for them.
  std::string passUser;
  if (!userName.empty()) {
    passUser = userName;
  } else if (jwt) {
    a.userName = platform::Getenv("JUPYTERHUB_USER");
  } else if (kerberos) {
    a.userName = GetKRBUser();
  } else {
    passUser = prof.Username;
    a.userName = prof.Username;
  }
  // JWT and Kerberos logons need neither a name nor a password from the user. The check comes
  // before the reconnect below, so a lost connection needs the password too.
  if (!jwt && !kerberos) {
    if (passUser.empty()) {
      a.err = Error("Username is required");
      return a;
    }
    if (password.empty()) {
      a.err = Error("Password is required");
      return a;
    }
  }
  if (lost) {
    log::Infof("Profile {} is connected, but its session is lost: reconnecting it", prof.Profilename);
    if (Error e = registry.HandleReconnect(prof.Profilename, existing, password); !e.ok()) {
      a.err = e;
      return a;
    }
    // A reconnect keeps the connection ID, so whoever holds it can go on using it.
    a.connectionID = existing;
    a.reconnected = true;
    return a;
  }
  // The second part of the result is the ID of the new connection.
  auto r = registry.CreateConnection("korvelin", prof.Profilename, prof.Dbaddress, prof.Portnumber, makeActive,
                                     passUser, password, a.defaultDB, propText);
  if (!r.ok()) {
    log::Debugf("Error getting connection: {}", r.error());
    a.err = r.error();
    return a;
  }
  a.connectionID = r->second;
  a.sessionSecurity = SessionSecurity(a.connectionID);
  log::Debugf("connID = {}, defaultDB = {}", a.connectionID, a.defaultDB);
  return a;
}

std::string SessionSecurity(const std::string& connectionID) {
  // Answers "" for an empty ID, and below for a connection that cannot be had or is null, so a
  // missing description does not fail the connection request.
  if (connectionID.empty()) return "";
  auto conn = cm::Service::GetInstance().GetReservedConnection(Context::Background(), connectionID);
  return conn.ok() && *conn ? (*conn)->SessionSecurity() : "";
}

}  // namespace kv::profile
