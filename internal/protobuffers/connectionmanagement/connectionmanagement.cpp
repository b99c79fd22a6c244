/*
 * Converts the pooled-connection records to and from JSON through the to_json and from_json pairs
 * that nlohmann::json calls. Writers start from an empty object and add only non-empty values, so
 * a record of defaults becomes {} rather than null. Readers set a field only when its key is
 * present with the expected kind, and they do not reset the record first: whatever it held before
 * stays.
 */
#include "internal/protobuffers/connectionmanagement/connectionmanagement.h"

namespace kv::protobuffers::connectionmanagement {

namespace {
void PutText(nlohmann::json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
// A missing key, a value of another kind, or a j that is not an object (find then gives end())
// leaves v unchanged, without throwing.
void GetText(const nlohmann::json& j, const char* key, std::string& v) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) v = it->get<std::string>();
}
template <typename I>
void PutInt(nlohmann::json& j, const char* key, I v) {
  if (v != 0) j[key] = v;
}
// Accepts JSON integers only: 17 is read, while 17.0 and "17" leave v as it was.
template <typename I>
void GetInt(const nlohmann::json& j, const char* key, I& v) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number_integer()) v = it->get<I>();
}
}  // namespace

void to_json(nlohmann::json& j, const ConnectRequest& r) {
  j = nlohmann::json::object();
  PutText(j, "profilename", r.Profilename);
  PutText(j, "password", r.Password);
}
void from_json(const nlohmann::json& j, ConnectRequest& r) {
  GetText(j, "profilename", r.Profilename);
  GetText(j, "password", r.Password);
}
void to_json(nlohmann::json& j, const ConnectResponse& r) {
  j = nlohmann::json::object();
  PutText(j, "databaseProductName", r.DatabaseProductName);
  PutText(j, "databaseProductVersion", r.DatabaseProductVersion);
  PutInt(j, "majorVersion", r.MajorVersion);
  PutInt(j, "minorVersion", r.MinorVersion);
}
void from_json(const nlohmann::json& j, ConnectResponse& r) {
  GetText(j, "databaseProductName", r.DatabaseProductName);
  GetText(j, "databaseProductVersion", r.DatabaseProductVersion);
  GetInt(j, "majorVersion", r.MajorVersion);
  GetInt(j, "minorVersion", r.MinorVersion);
}
void to_json(nlohmann::json& j, const DisconnectRequest& r) {
  j = nlohmann::json::object();
  PutText(j, "profilename", r.Profilename);
}
void from_json(const nlohmann::json& j, DisconnectRequest& r) { GetText(j, "profilename", r.Profilename); }
void to_json(nlohmann::json& j, const ReserveRequest& r) {
  j = nlohmann::json::object();
  PutText(j, "profilename", r.Profilename);
}
void from_json(const nlohmann::json& j, ReserveRequest& r) { GetText(j, "profilename", r.Profilename); }
void to_json(nlohmann::json& j, const ReserveResponse& r) {
  j = nlohmann::json::object();
  PutText(j, "connectionId", r.ConnectionId);
}
void from_json(const nlohmann::json& j, ReserveResponse& r) { GetText(j, "connectionId", r.ConnectionId); }
void to_json(nlohmann::json& j, const SimpleResponse& r) {
  j = nlohmann::json::object();
  // False is expressed by leaving the key out; a freshly made record reads it back as false from
  // its default.
  if (r.Status) j["status"] = true;
  PutText(j, "message", r.Message);
}
void from_json(const nlohmann::json& j, SimpleResponse& r) {
  auto it = j.find("status");
  if (it != j.end() && it->is_boolean()) r.Status = it->get<bool>();
  GetText(j, "message", r.Message);
}

}  // namespace kv::protobuffers::connectionmanagement
