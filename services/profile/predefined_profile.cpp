/*
 * Turns the YAML file named by KV_CONFIG into creations, updates and deletions of stored
 * connection profiles when a kernel starts. ProcessPredefinedProfile drives the work:
 * sameJPServerFileTime compares the stamp of this start with the stored one, and on a match
 * nothing but the management rule is taken from the file. Otherwise the parsed entries go to the
 * profile service in file order, so a later entry sees what an earlier one did. An entry that
 * fails is logged and the next one still runs. The management rule ends up in the config registry,
 * and also in a preference when entries were applied or no file is named.
 */
#include "services/profile/predefined_profile.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "services/profile/profile_service.h"
#include "util/kernel_utils.h"

namespace kv::profile {

namespace {

// A missing key and a null value both give "", so callers cannot tell them apart. Any scalar comes
// back as written: dbsport: 1026 gives "1026", and TRUE stays "TRUE". A list or mapping throws,
// which ParsePredefinedProfile turns into its error text.
std::string Text(const YAML::Node& n, const char* key) {
  const YAML::Node v = n[key];
  // The validity test comes first because yaml-cpp throws when the node of a missing key is asked
  // for its type.
  if (!v || v.IsNull()) return "";
  if (!v.IsScalar()) throw YAML::Exception(v.Mark(), std::string("cannot read ") + key + " as text");
  return v.as<std::string>();
}

// A modify request takes "" as "keep the old value" and "remove" as "clear it". An update from the
// site file is meant to clear what it leaves out, so " " becomes "remove" while "db2" passes
// unchanged.
std::string Blank(const std::string& s) { return TrimSpace(s).empty() ? "remove" : s; }

}  // namespace

// Use out only after a true result: entries are appended as they are read, so a bad third entry
// leaves the first two in it. The creation option is not checked here but when the entry is
// applied.
bool ParsePredefinedProfile(const std::string& text, PredefinedProfile& out, std::string& error) {
  try {
    YAML::Node root = YAML::Load(text);
    // Clears what the caller's object held before. Text that fails to load throws one line earlier
    // and leaves out untouched.
    out = PredefinedProfile{};
    // Empty text loads as a null node and counts as a valid file without entries.
    if (!root || root.IsNull()) return true;
    if (!root.IsMap()) throw YAML::Exception(root.Mark(), "the file is not a mapping");
    out.ConnectionManagementAllowed = Text(root, "connectionManagementAllowed");
    YAML::Node list = root["connectionProfiles"];
    if (list && !list.IsNull()) {
      if (!list.IsSequence()) throw YAML::Exception(list.Mark(), "connectionProfiles is not a list");
      for (const auto& e : list) {
        if (!e.IsMap()) throw YAML::Exception(e.Mark(), "a profile entry is not a mapping");
        PredefinedProfileEntry p;
        p.ConnectionName = Text(e, "connectionName");
        p.DatabaseHostOrIP = Text(e, "databaseHostOrIP");
        p.DatabaseUserName = Text(e, "databaseUserName");
        p.DefaultDatabase = Text(e, "defaultDatabase");
        p.Dbviews = Text(e, "dbviews");
        p.Zeblocation = Text(e, "zeblocation");
        p.CreationOption = Text(e, "creationOption");
        YAML::Node props = e["connectionProperties"];
        // Without this mapping the property fields stay empty, and PropertyString later yields "".
        if (props && !props.IsNull()) {
          if (!props.IsMap()) throw YAML::Exception(props.Mark(), "connectionProperties is not a mapping");
          auto& c = p.ConnectionProperties;
          c.Cop = Text(props, "cop");
          c.Coplast = Text(props, "coplast");
          c.Dbsport = Text(props, "dbsport");
          c.Encryptdata = Text(props, "encryptdata");
          c.Log = Text(props, "log");
          c.Logmech = Text(props, "logmech");
          c.Sip_support = Text(props, "sip_support");
          c.Tmode = Text(props, "tmode");
          c.Browser = Text(props, "browser");
        }
        out.ConnectionProfiles.push_back(std::move(p));
      }
    }
    return true;
  } catch (const YAML::Exception& e) {
    // The text includes the line and column of the mark given to the exception.
    error = e.what();
    return false;
  }
}

// The output order comes from the table below, not from the parameters, where encryptdata stands
// before dbsport. All parameters are strings, so swapped arguments still compile. With cop "true"
// and dbsport "1026" the result is "cop=true,dbs_port=1026".
std::string createPropertyString(const std::string& cop, const std::string& coplast, const std::string& encryptdata,
                                 const std::string& dbsport, const std::string& log, const std::string& logmech,
                                 const std::string& sipSupport, const std::string& tmode) {
  const std::pair<const char*, const std::string*> items[] = {
      {"cop", &cop}, {"coplast", &coplast}, {"dbs_port", &dbsport}, {"encryptdata", &encryptdata},
      {"log", &log}, {"logmech", &logmech}, {"sip_support", &sipSupport}, {"tmode", &tmode}};
  std::string out;
  for (const auto& [name, value] : items) {
    // Trimming only decides whether a value is blank; the value itself is written with its spaces,
    // so " on" gives "sip_support= on".
    if (TrimSpace(*value).empty()) continue;
    if (!out.empty()) out += ",";
    out += std::string(name) + "=" + *value;
  }
  return out;
}

namespace {
// Appends the browser item, which createPropertyString has no parameter for. The comma depends on
// whether something precedes it, so a lone browser gives "browser=x".
std::string PropertyString(const PredefinedProfileEntry& e) {
  const auto& c = e.ConnectionProperties;
  std::string out =
      createPropertyString(c.Cop, c.Coplast, c.Encryptdata, c.Dbsport, c.Log, c.Logmech, c.Sip_support, c.Tmode);
  if (!TrimSpace(c.Browser).empty()) out += (out.empty() ? "browser=" : ",browser=") + c.Browser;
  return out;
}
}  // namespace

// Fields go in as they are, since an add request takes "" as "not given". A missing name or host,
// or a name already stored, is refused and logged. The site flag lets browser and logdata pass the
// property check.
void CreateProfile(const PredefinedProfileEntry& e) {
  Error err = Service::GetInstance().HandleAddConnectionRequest("Korvelin", e.ConnectionName, e.DatabaseHostOrIP,
                                                                e.DatabaseUserName, PropertyString(e), e.Dbviews,
                                                                e.DefaultDatabase, e.Zeblocation, /*siteFile=*/true);
  if (!err.ok()) log::Errorf("Predefined create error for '{}' : '{}'", e.ConnectionName, err);
}

// The ZEB location is passed without Blank: the request deletes the stored location anyway and
// writes back any non-empty text, so "remove" would be stored as a location.
void UpdateProfile(const PredefinedProfileEntry& e) {
  Error err = Service::GetInstance().HandleModifyConnectionRequest(
      "Korvelin", e.ConnectionName, Blank(e.DatabaseHostOrIP), Blank(e.DatabaseUserName), Blank(PropertyString(e)),
      Blank(e.Dbviews), Blank(e.DefaultDatabase), e.Zeblocation, /*siteFile=*/true);
  if (!err.ok()) log::Errorf("Predefined update error for '{}' : '{}'", e.ConnectionName, err);
}

void DeleteProfile(const std::string& name) {
  if (Error err = Service::GetInstance().deleteProfile(Context::Background(), name); !err.ok())
    log::Errorf("Predefined delete error for '{}' : '{}'", name, err);
}

// The config value is set even when the preference cannot be written, so this process follows the
// rule regardless.
void SaveConnectionManagementAllowed(const std::string& value) {
  if (Error e = preference::Service::GetInstance().WritePreference(Context::Background(),
                                                                   "ConnectionManagementAllowed", value); !e.ok())
    log::Debugf("Error write ConnectionManagementAllowed: {}", e);
  config::Set("ConnectionManagementAllowed", value);
}

// Path, time and size are all in the stamp, so naming another file or editing this one changes it.
// Size 42 and a time of 1700000000 s and 5 ns end it with "1700000000.000000005 42". A missing
// file has a stamp of its own, so its later appearance counts as a change.
std::string SiteFileStamp(const std::string& path) {
  if (path.empty()) return "";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fmt::format("KV_CONFIG {} (missing)", path);
  return fmt::format("KV_CONFIG {} {}.{:09} {}", path, static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_size));
}

// Has a side effect: a differing stamp is stored at once, so a second call with the same stamp
// returns true. Call it once per start.
bool sameJPServerFileTime() {
  Context ctx = Context::Background();
  std::string current = config::GetString("JPServerTime");
  log::Debugf("JPServerTime = {}", current);
  // Without a server file (jupyter console, nbconvert, nbclient) there is no
  // server start to go by: the site file itself tells whether it changed, so
  // a file named or edited since the last start is applied.
  if (current.empty()) current = SiteFileStamp(platform::Getenv("KV_CONFIG"));
  auto& prefs = preference::Service::GetInstance();
  auto stored = prefs.GetPreference(ctx, "JPServerTime");
  if (!stored.ok()) log::Debugf("Error get preference of JPServer file Time: {}", stored.error());
  // An absent or unreadable preference counts as a change, even when the current stamp is "".
  bool same = stored.ok() && *stored == current;
  // Every start of a kernel of the same server reads the same time; storing
  // it again would cost a synced transaction each time for nothing.
  if (!same)
    if (Error e = prefs.WritePreference(ctx, "JPServerTime", current); !e.ok())
      log::Debugf("Error write preference of JPServer file Time: {}", e);
  return same;
}

namespace {

// The file's text; empty (logged) when it cannot be read.
std::string ReadSiteFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log::Errorf("Failed to read KV_CONFIG yaml file. Get err: open {}: no such file or directory ", path);
    return "";
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The site's rule for this kernel when the file's profiles are not applied
// (a later kernel of the same server, or a file without entries). Stored
// preferences never set it, so it is taken from the file itself.
void ApplySitePolicyOnly(const std::string& path) {
  if (path.empty()) {
    config::Set("ConnectionManagementAllowed", "true");
    return;
  }
  PredefinedProfile file;
  std::string err;
  // Unlike the full run, a parse error here is just logged and the setting stays as it was.
  if (!ParsePredefinedProfile(ReadSiteFile(path), file, err)) {
    log::Errorf("KV_CONFIG yaml file has errors. Failed unmarshal: {}", err);
    return;
  }
  std::string v = ToLower(TrimSpace(file.ConnectionManagementAllowed));
  if (!v.empty()) config::Set("ConnectionManagementAllowed", v);
}

}  // namespace

void ProcessPredefinedProfile() {
  std::string path = platform::Getenv("KV_CONFIG");
  // Runs before the path is tested, so a start without KV_CONFIG records its stamp too.
  if (sameJPServerFileTime()) {
    ApplySitePolicyOnly(path);
    return;
  }
  if (path.empty()) {
    SaveConnectionManagementAllowed("true");
    log::Infof("{} not set\n", "KV_CONFIG");
    return;
  }
  log::Infof("{}={}\n", "KV_CONFIG", path);
  std::string text = ReadSiteFile(path);
  PredefinedProfile file;
  std::string err;
  if (!ParsePredefinedProfile(text, file, err)) log::Fatalf("KV_CONFIG yaml file has errors. Failed unmarshal: {}", err);
  if (file.ConnectionProfiles.empty()) ApplySitePolicyOnly(path);
  for (const auto& e : file.ConnectionProfiles) {
    const auto& c = e.ConnectionProperties;
    log::Infof(
        "name= {}, host= {}, user= {}, defaultDB = {}, dbviews= {}, zeblocation= {}, createOption= {}, cop= {}, "
        "coplast={}, dbsport={}, encryptdata={}, log={}, logmech={}, sip_support={}, tmode={} \n",
        e.ConnectionName, e.DatabaseHostOrIP, e.DatabaseUserName, e.DefaultDatabase, e.Dbviews, e.Zeblocation,
        e.CreationOption, c.Cop, c.Coplast, c.Dbsport, c.Encryptdata, c.Log, c.Logmech, c.Sip_support, c.Tmode);
    // Inside the loop, so the preference is written only when the file has entries.
    SaveConnectionManagementAllowed(ToLower(TrimSpace(file.ConnectionManagementAllowed)));
    // Case is folded, so Create and CREATE both match. Another word changes no profile and the
    // loop goes on.
    std::string option = ToLower(e.CreationOption);
    if (option == "create") CreateProfile(e);
    else if (option == "delete") DeleteProfile(e.ConnectionName);
    else if (option == "update") UpdateProfile(e);
    else log::Infof("The Create Option in yaml file is not valid values (Create, Update, Delete)!");
  }
}

}  // namespace kv::profile
