// Records exchanged with the connection registry's pooled operations
// (connect, reserve, disconnect). JSON forms leave out empty fields.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::protobuffers::connectionmanagement {

struct ConnectRequest {
  std::string Profilename;
  std::string Password;
};
// Zero is also the left-out value: version 17.0 is written with majorVersion 17 and no
// minorVersion, and a new record reads that back as 17 and 0.
struct ConnectResponse {
  std::string DatabaseProductName;
  std::string DatabaseProductVersion;
  int32_t MajorVersion = 0;
  int32_t MinorVersion = 0;
};
struct DisconnectRequest {
  std::string Profilename;
};
struct ReserveRequest {
  std::string Profilename;
};
struct ReserveResponse {
  std::string ConnectionId;
};
// A false Status with an empty Message becomes {}, so a reader cannot tell an explicit false from
// an absent one.
struct SimpleResponse {
  bool Status = false;
  std::string Message;
};

// nlohmann::json finds these by argument-dependent lookup, so they must stay in the records' own
// namespace and keep these names and parameter shapes.
void to_json(nlohmann::json& j, const ConnectRequest& r);
void from_json(const nlohmann::json& j, ConnectRequest& r);
void to_json(nlohmann::json& j, const ConnectResponse& r);
void from_json(const nlohmann::json& j, ConnectResponse& r);
void to_json(nlohmann::json& j, const DisconnectRequest& r);
void from_json(const nlohmann::json& j, DisconnectRequest& r);
void to_json(nlohmann::json& j, const ReserveRequest& r);
void from_json(const nlohmann::json& j, ReserveRequest& r);
void to_json(nlohmann::json& j, const ReserveResponse& r);
void from_json(const nlohmann::json& j, ReserveResponse& r);
void to_json(nlohmann::json& j, const SimpleResponse& r);
void from_json(const nlohmann::json& j, SimpleResponse& r);

}  // namespace kv::protobuffers::connectionmanagement
