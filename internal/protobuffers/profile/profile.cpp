/*
 * Turns connection profiles and the messages that carry them into JSON and back, and offers read
 * access that tolerates null pointers. Writers leave out empty texts, false flags and empty lists.
 * Readers first reset the target to its defaults and then copy the fields whose JSON kind matches,
 * so an absent key and a default value read the same and nothing from an earlier use of the record
 * survives.
 */
#include "internal/protobuffers/profile/profile.h"

#include <fmt/format.h>

namespace kv::protobuffers::profile {

namespace {

// The getters return references, so their fallback for a null pointer must be an object that
// outlives the call; a temporary would leave the caller with a dangling reference.
const std::string kEmpty;
const std::vector<ConnectionProfile> kNoProfiles;

void PutText(nlohmann::json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void PutFlag(nlohmann::json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
// A value of the wrong kind is skipped, not converted: a port sent as the number 1025 leaves the
// text field empty, while "1025" is taken.
void GetText(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
void GetFlag(const nlohmann::json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}

}  // namespace

// Empty fields still appear, as in Catalog=''; values are inserted as they are, without escaping
// quotes inside them.
std::string Profile::String() const {
  return fmt::format(
      "ProfileName={}, Description='{}', Type='{}', UserName='{}', DBAddress='{}', DefaultDB='{}', Properties='{}', "
      "PortNumber='{}', Catalog='{}'",
      ProfileName, Description, Type, UserName, DBAddress, DefaultDB, Properties, PortNumber, Catalog);
}

// Each use defines one null-tolerant getter. The reference points into *p when p is set, so it is
// valid only as long as that profile lives and the field is not changed.
#define KV_GETTER(Name, Field) \
  const std::string& Name(const ConnectionProfile* p) { return p ? p->Field : kEmpty; }
KV_GETTER(GetProfilename, Profilename)
KV_GETTER(GetDescription, Description)
KV_GETTER(GetType, Type)
KV_GETTER(GetUsername, Username)
KV_GETTER(GetDbaddress, Dbaddress)
KV_GETTER(GetDefaultdb, Defaultdb)
KV_GETTER(GetProperties, Properties)
KV_GETTER(GetPortnumber, Portnumber)
KV_GETTER(GetCatalog, Catalog)
KV_GETTER(GetZeblocation, Zeblocation)
#undef KV_GETTER

const std::vector<ConnectionProfile>& GetConnectionProfiles(const ReadResponse* r) {
  return r ? r->ConnectionProfiles : kNoProfiles;
}

void to_json(nlohmann::json& j, const ConnectionProfile& p) {
  j = nlohmann::json::object();
  PutText(j, "profilename", p.Profilename);
  PutText(j, "description", p.Description);
  PutText(j, "type", p.Type);
  PutText(j, "username", p.Username);
  PutText(j, "dbaddress", p.Dbaddress);
  PutText(j, "defaultdb", p.Defaultdb);
  PutText(j, "properties", p.Properties);
  PutText(j, "portnumber", p.Portnumber);
  PutText(j, "catalog", p.Catalog);
  PutFlag(j, "connected", p.Connected);
  PutFlag(j, "active", p.Active);
  PutText(j, "zeblocation", p.Zeblocation);
}

void from_json(const nlohmann::json& j, ConnectionProfile& p) {
  // The reset comes before the kind check, so input that is not an object yields a default profile
  // instead of the old contents.
  p = ConnectionProfile{};
  if (!j.is_object()) return;
  GetText(j, "profilename", p.Profilename);
  GetText(j, "description", p.Description);
  GetText(j, "type", p.Type);
  GetText(j, "username", p.Username);
  GetText(j, "dbaddress", p.Dbaddress);
  GetText(j, "defaultdb", p.Defaultdb);
  GetText(j, "properties", p.Properties);
  GetText(j, "portnumber", p.Portnumber);
  GetText(j, "catalog", p.Catalog);
  GetFlag(j, "connected", p.Connected);
  GetFlag(j, "active", p.Active);
  GetText(j, "zeblocation", p.Zeblocation);
}

void to_json(nlohmann::json& j, const ReadResponse& r) {
  j = nlohmann::json::object();
  // Assigning the vector runs the ConnectionProfile to_json on each element, keeping their order.
  if (!r.ConnectionProfiles.empty()) j["connectionProfiles"] = r.ConnectionProfiles;
}
void from_json(const nlohmann::json& j, ReadResponse& r) {
  // Without this reset the loop below would append to profiles already in r.
  r = ReadResponse{};
  if (!j.is_object()) return;
  auto it = j.find("connectionProfiles");
  // An array element that is not an object still adds a default profile, so [{"profilename":"a"},
  // 5] gives two entries, the second one empty.
  if (it != j.end() && it->is_array())
    for (const auto& e : *it) r.ConnectionProfiles.push_back(e.get<ConnectionProfile>());
}

void to_json(nlohmann::json& j, const DeleteRequest& r) {
  j = nlohmann::json::object();
  PutText(j, "profilename", r.Profilename);
}
void from_json(const nlohmann::json& j, DeleteRequest& r) {
  r = DeleteRequest{};
  if (j.is_object()) GetText(j, "profilename", r.Profilename);
}

void to_json(nlohmann::json& j, const SimpleResponse& r) {
  j = nlohmann::json::object();
  PutFlag(j, "status", r.Status);
  PutText(j, "message", r.Message);
}
void from_json(const nlohmann::json& j, SimpleResponse& r) {
  r = SimpleResponse{};
  if (!j.is_object()) return;
  GetFlag(j, "status", r.Status);
  GetText(j, "message", r.Message);
}

}  // namespace kv::protobuffers::profile
