// Connection profile records: `Profile`, the row of the store's
// `connectionprofile` table, and `ConnectionProfile`, the record passed
// between the profile service, the connection registry, the magics and the
// front end, with the profile service's small request and response records.
// JSON forms leave out every field that is empty or false.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::protobuffers::profile {

struct Profile {
  std::string ProfileName;  // column Profilename
  std::string Description;
  std::string Type;
  std::string UserName;   // column Username
  std::string DBAddress;  // column Dbaddress
  std::string DefaultDB;  // column Defaultdb
  std::string Properties;
  std::string PortNumber;  // column Portnumber
  std::string Catalog;
  // "ProfileName=<name>, Description='<d>', ... Catalog='<c>'"
  std::string String() const;
};

struct ConnectionProfile {
  std::string Profilename;
  std::string Description;
  std::string Type;
  std::string Username;
  std::string Dbaddress;
  std::string Defaultdb;
  std::string Properties;
  std::string Portnumber;
  std::string Catalog;
  bool Connected = false;
  bool Active = false;
  std::string Zeblocation;
};

struct ReadResponse {
  std::vector<ConnectionProfile> ConnectionProfiles;
};
struct DeleteRequest {
  std::string Profilename;
};
struct SimpleResponse {
  bool Status = false;
  std::string Message;
};

// Accessors that answer the empty value for an absent record.
const std::string& GetProfilename(const ConnectionProfile* p);
const std::string& GetDescription(const ConnectionProfile* p);
const std::string& GetType(const ConnectionProfile* p);
const std::string& GetUsername(const ConnectionProfile* p);
const std::string& GetDbaddress(const ConnectionProfile* p);
const std::string& GetDefaultdb(const ConnectionProfile* p);
const std::string& GetProperties(const ConnectionProfile* p);
const std::string& GetPortnumber(const ConnectionProfile* p);
const std::string& GetCatalog(const ConnectionProfile* p);
const std::string& GetZeblocation(const ConnectionProfile* p);
const std::vector<ConnectionProfile>& GetConnectionProfiles(const ReadResponse* r);

void to_json(nlohmann::json& j, const ConnectionProfile& p);
void from_json(const nlohmann::json& j, ConnectionProfile& p);
void to_json(nlohmann::json& j, const ReadResponse& r);
void from_json(const nlohmann::json& j, ReadResponse& r);
void to_json(nlohmann::json& j, const DeleteRequest& r);
void from_json(const nlohmann::json& j, DeleteRequest& r);
void to_json(nlohmann::json& j, const SimpleResponse& r);
void from_json(const nlohmann::json& j, SimpleResponse& r);

}  // namespace kv::protobuffers::profile
