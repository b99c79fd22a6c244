// What passes between the HTTP client (http_client.cpp) and the module
// that makes its requests (http_module.cpp): the module is loaded, not
// linked, so these records and its entry are all the two sides share.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kv::http {

struct Request {
  std::string method = "GET";
  // Scheme, host and port ("https://idp.example:8443").
  std::string origin;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds readTimeout{30000};
  std::chrono::milliseconds writeTimeout{30000};
  bool verifyCertificate = false;
  // A longer answer fails with `bodyTooLong` (0: no bound).
  size_t maxBodyBytes = 0;
};

struct Response {
  // Empty when an answer came; else what failed, in the library's words
  // ("Connection", "Read", ...) or why the module could not be loaded.
  std::string failure;
  bool invalidOrigin = false;
  bool certificateRejected = false;
  bool bodyTooLong = false;
  int status = 0;
  std::string reason;
  std::string body;
};

// The module's entry, looked up by this name.
using SendEntry = void (*)(const Request* request, Response* response);
inline constexpr const char* kSendEntry = "kv_http_send";

}  // namespace kv::http
