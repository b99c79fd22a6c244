// The site profile file: a YAML file named by KV_CONFIG that creates,
// updates or deletes connection profiles for every user of a site and says
// whether users may manage profiles themselves. Applied at start-up, once
// per start of the JupyterLab server (the server file's time is kept as the
// preference "JPServerTime"); without a server file, whenever the site file
// was named, replaced or edited since the last start (its stamp is kept in
// the same preference).
#pragma once

#include <string>
#include <vector>

namespace kv::profile {

struct PredefinedConnectionProperties {
  std::string Cop, Coplast, Dbsport, Encryptdata, Log, Logmech, Sip_support, Tmode;
  // The program the browser logon starts: the site's to choose, never a
  // cell's (a cell's properties may not name one).
  std::string Browser;
};

struct PredefinedProfileEntry {
  std::string ConnectionName, DatabaseHostOrIP, DatabaseUserName, DefaultDatabase, Dbviews, Zeblocation,
      CreationOption;
  PredefinedConnectionProperties ConnectionProperties;
};

struct PredefinedProfile {
  std::vector<PredefinedProfileEntry> ConnectionProfiles;
  std::string ConnectionManagementAllowed;
};

// Decodes the file's text; fails on text that is not such YAML.
bool ParsePredefinedProfile(const std::string& text, PredefinedProfile& out, std::string& error);

// The start-up's site profile step (the program entry installs it).
void ProcessPredefinedProfile();
void CreateProfile(const PredefinedProfileEntry& entry);
void UpdateProfile(const PredefinedProfileEntry& entry);
void DeleteProfile(const std::string& name);
std::string createPropertyString(const std::string& cop, const std::string& coplast, const std::string& encryptdata,
                                 const std::string& dbsport, const std::string& log, const std::string& logmech,
                                 const std::string& sipSupport, const std::string& tmode);
// "KV_CONFIG <path> <modification time> <size>", or "" without a path.
std::string SiteFileStamp(const std::string& path);
bool sameJPServerFileTime();
void SaveConnectionManagementAllowed(const std::string& value);

}  // namespace kv::profile
