/*
 * Keeps the database sessions of the process by profile and finds them again by connection
 * identifier. A profile owns a list of entries, each with one database access and the sessions
 * made from it, under the key "meta" or a reserved identifier; a second map leads from identifier
 * to profile. Connect must come before Reserve, which adds ad-hoc sessions to the newest entry.
 * mu_ guards the maps and the active pair, but sessions are opened and freed without it, so code
 * that has opened one looks at the maps again before registering it. Reconnecting puts new
 * sessions under the old keys.
 */
#include "services/connectionmanagement/connection_registry.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/dao/factory/factory.h"
#include "services/logging/logging.h"
#include "services/workerpool/workerpool.h"
#include "util/kernel_utils.h"

namespace kv::connectionmanagement {

namespace {

// Doubles each single quote so the text can stand inside an SQL string literal: O'Neil becomes
// O''Neil.
std::string Quote(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Drops other characters wherever they stand, so "20a" gives "20" and "2a0" gives "20" as well.
std::string DigitsOnly(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Gives nothing when the part has no digit or its number does not fit an int32, as with
// "99999999999"; leading zeros are fine, so "03" gives 3.
std::optional<int32_t> ParsePart(const std::string& part) {
  std::string d = DigitsOnly(part);
  int32_t v = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  if (d.empty() || ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
  return v;
}

// The stored row; NULL columns read as empty text.
struct ProfileRow {
  std::optional<std::string> Profilename, Description, Type, Username, Dbaddress, Defaultdb, Properties,
      Portnumber, Catalog;
};
// Built once, on first use. The names here must match the columns that getProfileSpec selects.
const sql::RecordType<ProfileRow>& ProfileRowColumns() {
  static const sql::RecordType<ProfileRow> t = {
      sql::Col("Profilename", &ProfileRow::Profilename), sql::Col("Description", &ProfileRow::Description),
      sql::Col("Type", &ProfileRow::Type),               sql::Col("Username", &ProfileRow::Username),
      sql::Col("Dbaddress", &ProfileRow::Dbaddress),     sql::Col("Defaultdb", &ProfileRow::Defaultdb),
      sql::Col("Properties", &ProfileRow::Properties),   sql::Col("Portnumber", &ProfileRow::Portnumber),
      sql::Col("Catalog", &ProfileRow::Catalog)};
  return t;
}

// A vendor other than korvelin, or metadata without a text version, gives an empty string and no
// error; only a failed metadata read is an error. With an empty version, Connect later reports 0
// for both version numbers.
kv::Result<std::string> getDatabaseVersion(const std::string& vendor, dbaccess::DatabaseAccess& access) {
  if (!EqualFold(vendor, "korvelin")) return std::string();
  auto md = access.GetDatabaseMetadata();
  if (!md.ok()) return md.error();
  auto it = md->find("DatabaseVersion");
  if (it == md->end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

// Frees sessions before closing the accesses they came from, and skips null pointers. Callers
// collect both lists under mu_ and call this after releasing it, so lookups by other threads do
// not wait while sessions end.
void FreeAll(const Context& ctx, const std::vector<std::shared_ptr<dbaccess::Connection>>& conns,
             const std::vector<std::shared_ptr<dbaccess::DatabaseAccess>>& accesses) {
  for (const auto& c : conns)
    if (c) c->Free(ctx);
  for (const auto& a : accesses)
    if (a) a->Close(ctx);
}

}  // namespace

// Makes a random (version 4) UUID in lower-case hex, used for connection identifiers and for
// profiles created without a name.
kv::Result<std::string> NewUUID() {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from where the last call stopped until all 16 are filled.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("read random bytes: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10. So 0xab turns into 0x4b in byte 6, and 0xff into 0xbf in byte 8.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

// The whole band sits inside one SQL literal, which is why its values go through Quote. The
// metadata flag adds the Source pair; AddConnectionToMap sets it for the "meta" session,
// ReserveConnectionToMap leaves it off for ad-hoc ones.
std::string QueryBandSQL(const std::string& version, const std::string& clientUser, bool metadata) {
  std::string band = "ApplicationName=Plombavine;Version=" + Quote(version) + ";ClientUser=" + Quote(clientUser) + ";";
  if (metadata) band += "Source=MetadataQuery;";
  return "SET QUERY_BAND = '" + band + "' FOR SESSION;";
}

// Splits at the first two dots and ignores the rest: "17.20.03" gives 17 and 20, "17" gives 17 and
// nothing, and an empty text gives nothing twice.
std::pair<std::optional<int32_t>, std::optional<int32_t>> VersionParts(const std::string& version) {
  size_t dot = version.find('.');
  std::string major = version.substr(0, dot);
  if (dot == std::string::npos) return {ParsePart(major), std::nullopt};
  std::string rest = version.substr(dot + 1);
  return {ParsePart(major), ParsePart(rest.substr(0, rest.find('.')))};
}

// Built on first use and never destroyed, so the pointer captured by the provider below stays
// valid for the life of the process.
Service& Service::GetInstance() {
  static Service* s = [] {
    auto* svc = new Service();
    log::Debugf("In ConnectionManagement initializeService");
    // Lets the DAO factory reach a profile's "meta" session through this registry. The version
    // that GetMetaConnection also returns is dropped here.
    dao::factory::SetMetaConnectionProvider(
        [svc](const Context& ctx, const std::string& profile) -> kv::Result<dao::factory::Conn> {
          auto m = svc->GetMetaConnection(ctx, profile);
          if (!m.ok()) return m.error();
          return m->first;
        });
    return svc;
  }();
  return *s;
}

namespace {
// A static inside a function is built at its first use, so the mutex is ready even for a caller
// that runs during static initialization.
std::mutex& DefaultOpenerMu() {
  static std::mutex mu;
  return mu;
}
// Hands out a reference to shared state: hold DefaultOpenerMu for as long as it is used.
DatabaseOpener& DefaultOpenerSlot() {
  static DatabaseOpener o = dbaccess::NewDatabaseAccess;
  return o;
}
DatabaseOpener DefaultOpener() {
  std::lock_guard l(DefaultOpenerMu());
  return DefaultOpenerSlot();
}
}  // namespace

// An empty opener brings back NewDatabaseAccess. A Service that already exists keeps the opener it
// copied, until its SetDatabaseOpener is called with an empty one.
void SetDefaultDatabaseOpener(DatabaseOpener opener) {
  std::lock_guard l(DefaultOpenerMu());
  DefaultOpenerSlot() = opener ? std::move(opener) : DatabaseOpener(dbaccess::NewDatabaseAccess);
}

Service::Service() : opener_(DefaultOpener()) {}

void Service::SetDatabaseOpener(DatabaseOpener opener) {
  // The default is fetched before mu_ is taken, so the two mutexes are never held together here.
  DatabaseOpener o = opener ? std::move(opener) : DefaultOpener();
  std::lock_guard l(mu_);
  opener_ = std::move(o);
}

kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>> Service::Open(const Context& ctx, const std::string& password,
                                                                    const ConnectionSpecification& spec) {
  // The opener is copied under the lock and called without it, as a logon can take long and would
  // otherwise hold up each lookup in the registry.
  DatabaseOpener open;
  {
    std::lock_guard l(mu_);
    open = opener_;
  }
  return open(ctx, password, spec);
}

// Takes the user name from a specification held in memory, and falls back to the environment when
// there is none or its name is empty. getProfileSpec does not put stored profiles into that map,
// so for those the environment decides. Takes mu_ itself, so it must not be called with it held.
std::string Service::ClientUser(const std::string& profile) {
  {
    std::lock_guard l(mu_);
    auto it = connectionSpecMap_.find(profile);
    if (it != connectionSpecMap_.end() && !it->second.UserName.empty()) return it->second.UserName;
  }
  return platform::Getenv("JUPYTERHUB_USER");
}

// ---- specifications ---------------------------------------------------------

kv::Result<ConnectionSpecification> Service::getProfileSpec(const Context& ctx, const std::string& profile) {
  {
    // A specification kept by CreateConnection wins over a stored profile of the same name, and no
    // store connection is needed then. The lock ends with this block, before the store is queried.
    std::lock_guard l(mu_);
    auto it = connectionSpecMap_.find(profile);
    if (it != connectionSpecMap_.end()) return it->second;
  }
  auto conn = GetServiceDBConnection(ctx);
  if (!conn.ok()) return conn.error();
  auto rows = dbaccess::RunStructuredQuery(
      **conn, ctx,
      "SELECT Profilename, Description, Type, Username, Dbaddress, Defaultdb, Properties, Portnumber, Catalog "
      "FROM connectionprofile WHERE Profilename = ?",
      ProfileRowColumns(), {profile});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return Error("Connection specification does not exist");
  const ProfileRow& r = rows->front();
  auto v = [](const std::optional<std::string>& s) { return s.value_or(""); };
  return createConnectionSpec(v(r.Type), v(r.Dbaddress), v(r.Defaultdb), v(r.Portnumber), v(r.Username),
                              v(r.Properties));
}

// Looks only at specifications held in memory; false does not mean that the store lacks the
// profile.
std::pair<ConnectionSpecification, bool> Service::GetConnectionSpec(const std::string& profile) {
  std::lock_guard l(mu_);
  auto it = connectionSpecMap_.find(profile);
  if (it == connectionSpecMap_.end()) return {ConnectionSpecification{}, false};
  return {it->second, true};
}

// Returns the value of the first property whose name contains "mech". An unknown profile and a
// profile without such a property both give an empty text.
std::string Service::GetProfileLogmechProperty(const std::string& profile) {
  std::lock_guard l(mu_);
  auto it = connectionSpecMap_.find(profile);
  if (it == connectionSpecMap_.end()) return "";
  for (const auto& p : it->second.ConnectionProperties)
    if (p.Name.find("mech") != std::string::npos) return p.Value;
  return "";
}

// ---- connect and reserve ----------------------------------------------------

kv::Result<std::string> Service::AddConnectionToMap(const Context& ctx, const std::string& profile,
                                                    const std::string& password,
                                                    const ConnectionSpecification& spec) {
  {
    // An early answer that spares a logon for a profile already connected. It does not settle the
    // matter, as the lock is released while the session opens; the check is made again before
    // registering.
    std::lock_guard l(mu_);
    if (profileMap_.count(profile)) return Error("Profile connection already exists");
  }
  auto access = Open(ctx, password, spec);
  if (!access.ok()) return access.error();
  // From here on each failure has to free what was made so far, the session first and then the
  // access.
  auto meta = (*access)->GetStructuredSQLConnection(ctx);
  if (!meta.ok()) {
    (*access)->Close(ctx);
    return meta.error();
  }
  auto version = getDatabaseVersion(spec.Vendor, **access);
  if (!version.ok()) {
    (*meta)->Free(ctx);
    (*access)->Close(ctx);
    return version.error();
  }
  // The band goes out before the profile is registered: a session that
  // fails here (the connection ended after the logon) leaves no entry that
  // would answer every later connect with "already exists".
  auto band = (*meta)->ExecuteSQL(ctx, QueryBandSQL(config::GetString("versionNum"), ClientUser(profile), true));
  if (!band.ok()) {
    (*meta)->Free(ctx);
    (*access)->Close(ctx);
    return band.error().Wrap("Unable to set QueryBand for structured connection");
  }
  bool raced = false;
  {
    std::lock_guard l(mu_);
    // Second look, under the same lock as the insert, so that of two connects for one profile
    // exactly one registers and the other gives its session back.
    raced = profileMap_.count(profile) > 0;
    if (!raced) {
      auto info = std::make_shared<ConnectionInfo>();
      info->databaseAccess = *access;
      // The key "meta" is not entered in connectionIDMap_, so lookups by identifier do not lead to
      // this session.
      info->conMap["meta"] = *meta;
      info->databaseVersion = *version;
      profileMap_[profile] = EntryList{info};
    }
  }
  if (raced) {
    // Another connect of the same profile won the race.
    (*meta)->Free(ctx);
    (*access)->Close(ctx);
    return Error("Profile connection already exists");
  }
  return *version;
}

// Works in three steps: pick an entry under the lock, open and band a session without it, then
// register the session if the entry is still in the map. The shared pointer keeps the entry alive
// in between, even if the profile is disconnected.
Error Service::ReserveConnectionToMap(const Context& ctx, const std::string& profile, const std::string& id) {
  std::shared_ptr<ConnectionInfo> entry;
  {
    std::lock_guard l(mu_);
    auto it = profileMap_.find(profile);
    if (it == profileMap_.end()) return Error("Profile=" + profile + " does not exist");
    if (it->second.empty()) return Error("DatabaseAccess array has a problem associated with profile=" + profile);
    // The last entry is the newest: a reconnect appends its fresh access at the end, so new
    // sessions come from there.
    entry = it->second.back();
    // An identifier already reserved here (fresh ones are random UUIDs, so
    // only a caller that reuses one meets this) gets the registry's answer
    // for it, which reads as if the connection were missing. Front ends and
    // saved notebook outputs already carry that text, so it keeps its
    // wording; the existing connection is left as it was.
    if (entry->conMap.count(id)) return Error("Profile connection does not exist");
  }
  auto conn = entry->databaseAccess->GetAdHocSQLConnection(ctx);
  if (!conn.ok()) return conn.error();
  auto band = (*conn)->RunSQL(ctx, 0, QueryBandSQL(config::GetString("versionNum"), ClientUser(profile), false));
  if (!band.ok()) {
    (*conn)->Free(ctx);
    return band.error().Wrap("Unable to set QueryBand for adhoc connection");
  }
  (void)(*conn)->CloseRows(ctx);
  {
    std::lock_guard l(mu_);
    auto it = profileMap_.find(profile);
    // Compares the entry itself and not just the profile name. If the profile was disconnected and
    // connected again meanwhile, the name is back but the entry is another, and this session
    // belongs to the old access.
    bool present = false;
    if (it != profileMap_.end())
      for (const auto& e : it->second) present = present || e == entry;
    if (present) {
      // Both maps change under one lock, so an identifier found in one leads to its session in the
      // other.
      entry->conMap[id] = *conn;
      connectionIDMap_[id] = profile;
      return {};
    }
  }
  // The profile was disconnected while the connection was made.
  (*conn)->Free(ctx);
  return Error("Profile=" + profile + " does not exist");
}

// Runs on the worker pool with its own copy of the request and a background context; the caller's
// context is not used, so ending it does not stop a logon under way.
kv::Result<pb::ConnectResponse> Service::Connect(const Context&, const pb::ConnectRequest& req) {
  log::Debugf("Connect profile = {}", req.Profilename);
  return workerpool::WorkerPool::GetInstance().Run<pb::ConnectResponse>(
      [this, req]() -> kv::Result<pb::ConnectResponse> {
        Context ctx = Context::Background();
        auto spec = getProfileSpec(ctx, req.Profilename);
        if (!spec.ok()) return spec.error();
        auto version = AddConnectionToMap(ctx, req.Profilename, req.Password, *spec);
        if (!version.ok()) return version.error();
        pb::ConnectResponse r;
        r.DatabaseProductName = "Korvelin";
        // The full version goes into the text, while the numbers carry its first two parts:
        // "17.20.03" gives 17 and 20.
        r.DatabaseProductVersion = "Korvelin Database " + *version;
        auto [major, minor] = VersionParts(*version);
        if (!major) log::Debugf("strMajor: err: invalid syntax");
        if (!minor) log::Debugf("strMinor: err: invalid syntax");
        // A part that could not be read is reported as 0 and the connect still succeeds.
        // GetDatabaseVersion uses other fallbacks.
        r.MajorVersion = major.value_or(0);
        r.MinorVersion = minor.value_or(0);
        return r;
      });
}

kv::Result<pb::ReserveResponse> Service::Reserve(const Context&, const pb::ReserveRequest& req) {
  return workerpool::WorkerPool::GetInstance().Run<pb::ReserveResponse>(
      [this, req]() -> kv::Result<pb::ReserveResponse> {
        Context ctx = Context::Background();
        auto id = NewUUID();
        if (!id.ok()) return id.error();
        // The identifier is made first and becomes the caller's handle only if the session was
        // registered under it.
        if (Error e = ReserveConnectionToMap(ctx, req.Profilename, *id); !e.ok()) return e;
        log::Debugf("Reserve connectionID[{}] for profile = {}", *id, req.Profilename);
        return pb::ReserveResponse{*id};
      });
}

kv::Result<pb::SimpleResponse> Service::Disconnect(const Context&, const pb::DisconnectRequest& req) {
  return workerpool::WorkerPool::GetInstance().Run<pb::SimpleResponse>(
      [this, req]() -> kv::Result<pb::SimpleResponse> {
        {
          std::lock_guard l(mu_);
          // The active pair is cleared only when it names this profile, and before the disconnect,
          // so it is gone even if that step returns an error.
          if (req.Profilename == activeProfile_) {
            activeConnectionID_.clear();
            activeProfile_.clear();
          }
        }
        // A profile that is not connected is no error here, so a repeated disconnect also answers
        // "ok".
        if (Error e = DisconnectProfileMap(Context::Background(), req.Profilename, true); !e.ok()) return e;
        return pb::SimpleResponse{true, "ok"};
      });
}

kv::Result<std::pair<std::string, std::string>> Service::CreateConnection(
    const std::string& vendor, const std::string& profileName, const std::string& host, const std::string& port,
    bool makeActive, const std::string& user, const std::string& password, const std::string& defaultDB,
    const std::string& properties) {
  // An empty name is replaced by a fresh UUID, which the caller gets back as the first half of the
  // result.
  std::string profile = profileName;
  if (profile.empty()) {
    auto id = NewUUID();
    if (!id.ok()) return id.error();
    profile = *id;
  }
  ConnectionSpecification spec = createConnectionSpec(vendor, host, defaultDB, port, user, properties);
  {
    std::lock_guard l(mu_);
    // Stored before Connect, whose request carries only a name and a password and which finds the
    // rest through getProfileSpec. An earlier specification under the same name is replaced.
    connectionSpecMap_[profile] = spec;
  }
  Context ctx = Context::Background();
  if (auto r = Connect(ctx, {profile, password}); !r.ok()) {
    log::Errorf("Error getting meta connection:{}\n", r.error());
    return r.error();
  }
  auto reserved = Reserve(ctx, {profile});
  if (!reserved.ok()) {
    log::Errorf("Error getting adhoc connection:{}\n", reserved.error());
    // A profile with a metadata connection but no ad-hoc one is no use to a
    // notebook, and would refuse the next connect as already connected.
    if (Error e = DisconnectProfileMap(ctx, profile, true); !e.ok())
      log::Errorf("{}", e.Wrapf("Unable to disconnect {}", profile));
    return reserved.error();
  }
  // Reached only with both sessions standing, so the active pair does not change on a failed
  // attempt.
  if (makeActive) {
    std::lock_guard l(mu_);
    activeProfile_ = profile;
    activeConnectionID_ = reserved->ConnectionId;
  }
  return std::make_pair(profile, reserved->ConnectionId);
}

kv::Result<std::string> Service::GetAdHocConnectionID(const Context& ctx, const std::string& profile) {
  // Opens a new session on each call; GetConnectionID is the one that returns an identifier
  // already there.
  auto r = Reserve(ctx, {profile});
  if (!r.ok()) {
    log::Debugf("Error getting adhoc connection:{}\n", r.error());
    return r.error();
  }
  std::lock_guard l(mu_);
  connectionIDMap_[r->ConnectionId] = profile;
  return r->ConnectionId;
}

// ---- lookups ----------------------------------------------------------------

kv::Result<std::shared_ptr<dbaccess::AdHocSQLConnection>> Service::GetReservedConnection(const Context&,
                                                                                         const std::string& id) {
  // Goes from identifier to profile to entries, with a separate error text for each step that
  // finds nothing.
  std::lock_guard l(mu_);
  auto p = connectionIDMap_.find(id);
  if (p == connectionIDMap_.end()) return Error("Profile associated with connectionID = " + id + " does not exist");
  auto it = profileMap_.find(p->second);
  if (it == profileMap_.end()) return Error("DatabaseAccess does not exist associated with connectionID=" + id);
  if (it->second.empty()) return Error("DatabaseAccess array has a problem associated with connectionID=" + id);
  // After a reconnect a profile can have several entries, because sessions that were not lost stay
  // in the old one; hence the search through all of them.
  for (const auto& e : it->second) {
    auto c = e->conMap.find(id);
    if (c == e->conMap.end()) continue;
    auto adhoc = std::dynamic_pointer_cast<dbaccess::AdHocSQLConnection>(c->second);
    if (adhoc) return adhoc;
  }
  return Error("Connection does not exist associated with connectionID=" + id);
}

// Takes the session out of both maps under the lock and frees it afterwards, so no other thread
// can look it up while it is ending.
Error Service::FreeConnection(const Context& ctx, const std::string& id) {
  std::vector<std::shared_ptr<dbaccess::Connection>> conns;
  std::vector<std::shared_ptr<dbaccess::DatabaseAccess>> accesses;
  {
    std::lock_guard l(mu_);
    auto p = connectionIDMap_.find(id);
    if (p == connectionIDMap_.end()) return Error("Profile associated with connectionID=" + id + " does not exist");
    auto it = profileMap_.find(p->second);
    if (it == profileMap_.end()) return Error("DatabaseAccess does not exist associated with connectionID=" + id);
    if (it->second.empty()) return Error("DatabaseAccess array has a problem associated with connectionID=" + id);
    for (auto e = it->second.begin(); e != it->second.end(); ++e) {
      auto c = (*e)->conMap.find(id);
      if (c == (*e)->conMap.end()) continue;
      conns.push_back(c->second);
      log::Debugf("Removing connectionID, {}, from maps", id);
      (*e)->conMap.erase(c);
      connectionIDMap_.erase(id);
      // The access is closed only with its last session; as long as "meta" or another identifier
      // remains in the entry, it stays open.
      if ((*e)->conMap.empty()) {
        accesses.push_back((*e)->databaseAccess);
        // The erase invalidates the iterator, so the loop has to end right here.
        it->second.erase(e);
        break;
      }
    }
  }
  FreeAll(ctx, conns, accesses);
  return {};
}

kv::Result<std::pair<std::shared_ptr<dbaccess::StructuredSQLConnection>, std::string>> Service::GetMetaConnection(
    const Context&, const std::string& profile) {
  std::lock_guard l(mu_);
  auto it = profileMap_.find(profile);
  if (it == profileMap_.end() || it->second.empty()) return Error("Profile=" + profile + " does not exist");
  for (const auto& e : it->second) {
    auto c = e->conMap.find("meta");
    if (c == e->conMap.end()) continue;
    auto meta = std::dynamic_pointer_cast<dbaccess::StructuredSQLConnection>(c->second);
    if (meta) return std::make_pair(meta, e->databaseVersion);
  }
  return Error("Meta connection for profile=" + profile + " does not exist");
}

kv::Result<std::shared_ptr<dbaccess::StructuredSQLConnection>> Service::GetServiceDBConnection(const Context& ctx) {
  // One store connection for the process, shared with the DAO factory.
  return dao::factory::DefaultServiceConnection(ctx);
}

// An unknown profile gives an empty text. A part of the version that cannot be read gets its own
// fallback, 15 or 10: "17.20.03" gives "17.20", "17" gives "17.10" and an empty version gives
// "15.10".
std::string Service::GetDatabaseVersion(const std::string& profile) {
  std::string version;
  {
    std::lock_guard l(mu_);
    auto it = profileMap_.find(profile);
    if (it == profileMap_.end() || it->second.empty()) return "";
    version = it->second.front()->databaseVersion;
  }
  auto [major, minor] = VersionParts(version);
  return (major ? std::to_string(*major) : std::string("15")) + "." +
         (minor ? std::to_string(*minor) : std::string("10"));
}

kv::Result<std::string> Service::GetProfileName(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = connectionIDMap_.find(id);
  if (it == connectionIDMap_.end()) return Error("No profile found for connectionID");
  return it->second;
}

// Finds the profile by the identity of the session object, walking through all entries; a null
// pointer matches nothing.
kv::Result<std::string> Service::GetProfileNameForConnection(const dbaccess::StructuredSQLConnection* conn) {
  std::lock_guard l(mu_);
  for (const auto& [profile, entries] : profileMap_)
    for (const auto& e : entries)
      for (const auto& [key, c] : e->conMap) {
        log::Debugf("Loop thru conMap, connid = {}", key);
        // The cast to the base type makes both sides pointers to Connection, so the same object
        // compares equal.
        if (conn && c.get() == static_cast<const dbaccess::Connection*>(conn) && !profile.empty()) return profile;
      }
  return Error("Reverse Lookup: Connection not found").Wrap("No profile found for connection");
}

// Returns the first identifier of the profile in map order, which need not be the newest.
// makeActive changes the active pair only when one is found.
std::string Service::GetConnectionID(const std::string& profile, bool makeActive) {
  std::lock_guard l(mu_);
  for (const auto& [id, p] : connectionIDMap_) {
    if (p != profile) continue;
    if (makeActive) {
      activeConnectionID_ = id;
      activeProfile_ = profile;
    }
    return id;
  }
  return "";
}

std::string Service::ActiveProfile() {
  std::lock_guard l(mu_);
  return activeProfile_;
}

std::string Service::ActiveConnectionID() {
  std::lock_guard l(mu_);
  return activeConnectionID_;
}

// Tells whether the profile is registered, not whether its sessions still work; a profile with
// lost sessions counts as connected, and ProfileLost tells the difference.
bool Service::IsConnected(const std::string& profile) {
  std::lock_guard l(mu_);
  return profileMap_.count(profile) > 0;
}

// ---- disconnect and reconnect -----------------------------------------------

Error Service::DisconnectProfileMap(const Context& ctx, const std::string& profile, bool closing) {
  // Held to the end, through the freeing as well, so disconnects run one after another. It is
  // taken before mu_; taking them the other way round elsewhere could deadlock.
  std::lock_guard d(disconnectMu_);
  std::vector<std::shared_ptr<dbaccess::Connection>> conns;
  std::vector<std::shared_ptr<dbaccess::DatabaseAccess>> accesses;
  {
    std::lock_guard l(mu_);
    auto it = profileMap_.find(profile);
    if (it == profileMap_.end()) return {};
    if (it->second.empty()) return Error("DatabaseAccess array has a problem associated with profile=" + profile);
    for (const auto& e : it->second) {
      for (const auto& [key, c] : e->conMap) {
        conns.push_back(c);
        // For the key "meta" this finds nothing to erase, as only reserved identifiers are in that
        // map.
        connectionIDMap_.erase(key);
        log::Debugf("Disconnect - Free connectionID[{}] with profile = {}", key, profile);
      }
      e->conMap.clear();
      // Without closing, the sessions are freed but the access itself gets no Close.
      if (closing) accesses.push_back(e->databaseAccess);
    }
    profileMap_.erase(it);
  }
  FreeAll(ctx, conns, accesses);
  return {};
}

Error Service::DeleteConnection(const Context& ctx, const std::string& profile) {
  return DisconnectProfileMap(ctx, profile, true);
}

void Service::DisconnectAll(const Context& ctx) {
  // The names are copied first, because DisconnectProfileMap takes mu_ itself and erases from the
  // map being walked. One that fails is logged, and the rest are still disconnected.
  std::vector<std::string> profiles;
  {
    std::lock_guard l(mu_);
    for (const auto& [name, entries] : profileMap_) profiles.push_back(name);
    activeProfile_.clear();
    activeConnectionID_.clear();
  }
  for (const auto& p : profiles)
    if (Error e = DisconnectProfileMap(ctx, p, true); !e.ok()) log::Errorf("{}", e.Wrapf("Unable to disconnect {}", p));
}

std::vector<std::string> Service::LostKeys(const std::string& profile) {
  // Holds shared pointers, so a session that is disconnected during the probing below stays alive
  // until it has been asked.
  std::vector<std::pair<std::string, std::shared_ptr<dbaccess::Connection>>> all;
  {
    std::lock_guard l(mu_);
    auto it = profileMap_.find(profile);
    if (it == profileMap_.end()) return {};
    for (const auto& e : it->second)
      for (const auto& [key, c] : e->conMap) all.emplace_back(key, c);
  }
  // Asked outside the lock: a probe may look at the socket.
  std::vector<std::string> lost;
  for (const auto& [key, c] : all)
    if (c && c->Lost()) lost.push_back(key);
  return lost;
}

bool Service::ProfileLost(const std::string& profile) { return !LostKeys(profile).empty(); }

Error Service::reconnectConnectionToMap(const Context& ctx, const std::string& profile, const std::string& id,
                                        const std::string& password, const ConnectionSpecification& spec) {
  // One logon renews each lost session of the profile, not just the one asked for. With "meta" and
  // A lost and B asked for, the keys become "meta", A and B.
  std::vector<std::string> keys = LostKeys(profile);
  // An empty identifier means the "meta" session.
  const std::string asked = id.empty() ? "meta" : id;
  if (std::find(keys.begin(), keys.end(), asked) == keys.end()) keys.push_back(asked);
  {
    // Checked before the logon to fail early; the profile may still vanish later, which the check
    // under the second lock covers.
    std::lock_guard l(mu_);
    if (profileMap_.find(profile) == profileMap_.end()) return Error("Profile connection does not exist");
  }

  // The new sessions first: until they all stand, nothing is let go.
  auto access = Open(ctx, password, spec);
  if (!access.ok()) return access.error();
  std::map<std::string, std::shared_ptr<dbaccess::Connection>> made;
  // Undoes the new sessions and then their access. It works on made, so it is of use only until
  // the sessions are moved into the registry.
  auto dropMade = [&] {
    for (auto& [k, c] : made) c->Free(ctx);
    (*access)->Close(ctx);
  };
  for (const auto& key : keys) {
    // The key decides the kind of session, since lookups cast to the type they expect and would
    // pass over the other one.
    if (key == "meta") {
      auto c = (*access)->GetStructuredSQLConnection(ctx);
      if (!c.ok()) {
        dropMade();
        return c.error();
      }
      made[key] = *c;
    } else {
      auto c = (*access)->GetAdHocSQLConnection(ctx);
      if (!c.ok()) {
        dropMade();
        return c.error();
      }
      made[key] = *c;
    }
  }

  std::vector<std::shared_ptr<dbaccess::Connection>> conns;
  std::vector<std::shared_ptr<dbaccess::DatabaseAccess>> accesses;
  {
    std::lock_guard l(mu_);
    auto it = profileMap_.find(profile);
    if (it != profileMap_.end()) {
      // Takes the old session of each key out of its entry. Given an entry with "meta", A and B
      // where "meta" and A were lost, it keeps B and its access, and the new entry holds the other
      // two.
      for (const auto& key : keys) {
        for (auto e = it->second.begin(); e != it->second.end(); ++e) {
          auto c = (*e)->conMap.find(key);
          if (c == (*e)->conMap.end()) continue;
          conns.push_back(c->second);
          (*e)->conMap.erase(c);
          if ((*e)->conMap.empty()) {
            accesses.push_back((*e)->databaseAccess);
            it->second.erase(e);
          }
          break;
        }
      }
      auto info = std::make_shared<ConnectionInfo>();
      info->databaseAccess = *access;
      info->conMap = std::move(made);
      // Identifiers stay as they were, so callers holding one reach the new session without being
      // told.
      for (const auto& [key, c] : info->conMap)
        if (key != "meta") connectionIDMap_[key] = profile;
      it->second.push_back(info);
      // A moved-from map has no guaranteed content. Clearing it makes an empty made mean that the
      // sessions were registered.
      made.clear();
    }
  }
  // At least the key asked for was made, so sessions left here mean that the profile was
  // disconnected during the logon; they are given back.
  if (!made.empty()) {
    dropMade();
    return Error("Profile connection does not exist");
  }
  if (keys.size() > 1) log::Infof("Reconnected {} lost connections of profile {}", keys.size(), profile);
  FreeAll(ctx, conns, accesses);
  return {};
}

Error Service::reconnect(const Context& ctx, const std::string& profile, const std::string& id,
                         const std::string& password) {
  std::string used = profile;
  // A given identifier decides the profile and overrides the name passed in.
  if (!id.empty()) {
    std::lock_guard l(mu_);
    auto it = connectionIDMap_.find(id);
    used = it == connectionIDMap_.end() ? std::string() : it->second;
  }
  // Looked up anew, so a stored profile that was edited since the last connect is reconnected with
  // its present settings.
  auto spec = getProfileSpec(ctx, used);
  if (!spec.ok()) {
    log::Debugf("error getting profileSpec for {}", used);
    return spec.error();
  }
  if (Error e = reconnectConnectionToMap(ctx, used, id, password, *spec); !e.ok()) {
    log::Errorf("error reconnect to map with spec {}", SpecificationLogText(*spec));
    return e;
  }
  return {};
}

Error Service::HandleReconnect(const std::string& profile, const std::string& id, const std::string& password) {
  log::Debugf("HandleReconnect for profilename '{}', conn ID '{}' ", profile, id);
  Error err = reconnect(Context::Background(), profile, id, password);
  if (err.ok()) return {};
  // The profile and its identifiers stay, lost: the next cell finds the
  // session lost before it sends anything, and tries again.
  log::Errorf("Error reconnecting to profile {}: {}; its connections stay lost until the next reconnect", profile,
              err);
  return err;
}

}  // namespace kv::connectionmanagement
