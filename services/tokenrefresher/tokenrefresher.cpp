/*
 * Builds the refresher's address from environment variables, asks it for a token with a GET
 * request and stores the answer in the configuration. RefresherURL checks the host and port and
 * cleans the path; RefreshAccessToken then sends the request and examines transport failure,
 * status and body in that order. Each of its error returns goes through Fail, and the
 * configuration is written after the last check.
 */
#include "services/tokenrefresher/tokenrefresher.h"

#include <chrono>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "platform/http/http_client.h"
#include "platform/platform.h"
#include "services/logging/logging.h"

namespace kv::tokenrefresher {

namespace {

// Logs the error and hands it back, so a caller can log and return in one statement.
Error Fail(Error e) {
  log::Errorf("{}", e);
  return e;
}

// An empty host passes here and is dealt with in RefreshAccessToken. The cast to unsigned keeps
// bytes above 0x7F from turning negative where char is signed, which would make them look like
// control characters.
bool ValidHost(const std::string& h) {
  for (char c : h)
    if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '@' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The length check comes first so that std::stoi cannot overflow, and the empty test keeps it from
// throwing on an empty string. "65535" passes, while "70000" has five digits but is too large.
bool ValidPort(const std::string& p) {
  if (p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return p.empty() || std::stoi(p) <= 65535;
}

}  // namespace

// Splits the joined text at slashes and keeps a stack of segments: ".." removes the last one, or
// does nothing when the stack is empty. "/a/" with "../../b//c/." pushes a, pops it, ignores the
// second "..", then keeps b and c, giving "/b/c". A trailing slash is dropped.
std::string JoinURLPath(const std::string& base, const std::string& elem) {
  std::string joined = base + "/" + elem;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    std::string seg = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

kv::Result<std::string> RefresherURL() {
  std::string host = platform::Getenv("REFRESHER_SERVICE_HOST");
  std::string port = platform::Getenv("REFRESHER_SERVICE_PORT");
  std::string path = platform::Getenv("REFRESHER_TOKEN_PATH");
  if (!ValidHost(host)) return Error("invalid character in host name").Wrap("refreshAccessToken: Invalid refresher url");
  if (!ValidPort(port)) return Error("invalid port \":" + port + "\" after host").Wrap("refreshAccessToken: Invalid refresher url");
  return "http://" + host + ":" + port + JoinURLPath("", path.empty() ? "/services/refresher/tokens" : path);
}

kv::Result<std::string> RefreshAccessToken() {
  std::string hubToken = platform::Getenv("JUPYTERHUB_API_TOKEN");
  std::string host = platform::Getenv("REFRESHER_SERVICE_HOST");
  std::string port = platform::Getenv("REFRESHER_SERVICE_PORT");
  auto url = RefresherURL();
  if (!url.ok()) return Fail(url.error());
  log::Infof("refreshAccessToken: Auth Refresh Token, URL = '{}'", *url);

  std::string path = url->substr(("http://" + host + ":" + port).size());
  auto started = std::chrono::steady_clock::now();
  http::Response res;
  // RefresherURL accepts an empty host or port, so that case is turned into a connection failure
  // here without sending anything, and it takes the same error path as a failed request.
  if (host.empty() || port.empty()) {
    res.failure = "Connection";
  } else {
    http::Request req;
    req.origin = "http://" + host + ":" + port;
    req.target = path;
    req.headers = {{"Authorization", "Token " + hubToken}};
    res = http::Send(req);
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!res.failure.empty()) {
    Error cause(res.failure);
    log::Debugf("refreshAccessToken: Refresh Error: {}", cause);
    return Fail(cause.Wrap("refreshAccessToken: RefreshToken: ERROR from Rest Call"));
  }
  std::string status = std::to_string(res.status) + " " + res.reason;
  std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  log::Debugf("refreshAccessToken: Refresh Response Status Code: {}", res.status);
  log::Debugf("refreshAccessToken: Refresh Response Status: {}", status);
  log::Debugf("refreshAccessToken: Refresh Response Time: {}ms", took.count());
  log::Debugf("refreshAccessToken: Refresh Response Received At: {}\n", when);
  if (res.status != 200) {
    log::Debugf("refreshAccessToken: Refresh Token Error, Status Code: '{}'.", res.status);
    return Fail(Error("refreshAccessToken: Refresh Token Error, Status: " + status));
  }
  // With false as the third argument the parser returns a discarded value on bad input instead of
  // throwing.
  auto body = nlohmann::json::parse(res.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return Fail(Error("invalid character in token response").Wrap("refreshAccessToken: RefreshToken: ERROR Unmarshal token response"));
  std::string token;
  auto it = body.find("access_token");
  // A missing or null access_token leaves the token empty and still counts as success, so the
  // empty string replaces the stored value. A value of another type, such as a number, is an
  // error.
  if (it != body.end() && !it->is_null()) {
    if (!it->is_string())
      return Fail(Error("cannot decode access_token into a string")
                      .Wrap("refreshAccessToken: RefreshToken: ERROR Unmarshal token response"));
    token = it->get<std::string>();
  }
  log::Debugf("refreshAccessToken: Refresh results, access token length = '{}'", token.size());
  log::Debugf("refreshAccessToken: replacing accessToken in the configuration, new length = '{}'", token.size());
  config::Set("accessToken", token);
  return token;
}

}  // namespace kv::tokenrefresher
