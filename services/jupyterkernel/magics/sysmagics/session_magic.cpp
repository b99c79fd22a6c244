// %session isactive: whether the hosted deployment's access token is still
// usable, refreshing it when it is not. The token's signature is not checked
// here (the database checks it); only its time claims are read, to avoid
// sending a token that is bound to be refused. Tokens are never logged, only
// their lengths.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/sysmagics/sys_magics.h"
#include "services/logging/logging.h"
#include "services/tokenrefresher/tokenrefresher.h"

namespace kv::jupyterkernel::magics::sys {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Expired since 2000-01-01; only the marker-file test hook uses it.
constexpr std::string_view kExpiredTestToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiJrZXJuZWwtdGVzdCIsImlhdCI6OTQ2Njg0ODAwLCJleHAiOjk0NjY4ODQwMH0."
    "VcXgzlX4YJzpwn2GRT4wm3YGbI63inJYQFtVd2CoCLs";

// Holds the replacement refresh function; `mu` guards `fn`, which is null while the default is in
// use.
struct Refresher {
  std::mutex mu;
  TokenRefresher fn;
};
Refresher& R() {
  static Refresher r;
  return r;
}

// Copies the function under the lock and calls it after release, so a slow refresh does not hold
// up SetTokenRefresher, and a refresher may call that itself without deadlock.
kv::Result<std::string> Refresh() {
  TokenRefresher fn;
  {
    std::lock_guard<std::mutex> l(R().mu);
    fn = R().fn;
  }
  if (fn) return fn();
  return tokenrefresher::RefreshAccessToken();
}

// Base64url without padding (padding is tolerated).
kv::Result<std::string> DecodeBase64URL(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // Each character adds six bits to `acc`, and a byte is taken off whenever eight are waiting.
  // "YWI" brings 18 bits, which give the two bytes "ab" and two spare bits that are dropped.
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return Error("illegal base64url data");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Two or three characters in a last group leave four or two bits over; six left over means a
  // single character, which cannot make a byte.
  if (bits >= 6) return Error("illegal base64url data");  // one lone character
  return out;
}

// The claims object of a compact JSON Web Token.
kv::Result<json> TokenClaims(const std::string& token) {
  // The parts are views into `token`. Empty parts count, so "a.b." has three segments and passes
  // the count.
  std::vector<std::string_view> parts;
  std::string_view rest = token;
  for (;;) {
    auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 3) return Error("token contains an invalid number of segments");
  // The header must decode to an object although none of its fields is used. The loop returns with
  // the claims, so the third segment is never decoded.
  for (int i = 0; i < 2; ++i) {
    auto text = DecodeBase64URL(parts[i]);
    if (!text.ok()) return text.error().Wrap(i == 0 ? "token header" : "token claims");
    json j = json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      return Error(i == 0 ? "token header is not a JSON object" : "token claims are not a JSON object");
    }
    if (i == 1) return j;
  }
  return Error("token claims are missing");
}

// Checks exp, iat and nbf in that order and returns the first failure. The comparisons are strict
// and allow no leeway: with exp 1000 a token passes at 1000 and fails at 1001.
Error CheckTimeClaims(const json& claims, int64_t now) {
  // The outer result reports a claim of the wrong type, the inner optional an absent or null one,
  // which passes. Doubles let fractional times through.
  auto claim = [&](const char* name) -> kv::Result<std::optional<double>> {
    if (!claims.contains(name) || claims[name].is_null()) return std::optional<double>();
    if (!claims[name].is_number()) return Error::Format("claim {} is not a number", name);
    return std::optional<double>(claims[name].get<double>());
  };
  auto exp = claim("exp");
  if (!exp.ok()) return exp.error();
  if (*exp && static_cast<double>(now) > **exp) return Error("token is expired");
  auto iat = claim("iat");
  if (!iat.ok()) return iat.error();
  if (*iat && **iat > static_cast<double>(now)) return Error("token used before issued");
  auto nbf = claim("nbf");
  if (!nbf.ok()) return nbf.error();
  if (*nbf && **nbf > static_cast<double>(now)) return Error("token is not valid yet");
  return Error();
}

}  // namespace

void SetTokenRefresher(TokenRefresher refresher) {
  std::lock_guard<std::mutex> l(R().mu);
  R().fn = std::move(refresher);
}

std::string ExpiredTestToken() {
  std::string t = config::GetString("expiredtesttoken");
  return t.empty() ? std::string(kExpiredTestToken) : t;
}

bool isAccessTokenExpired() {
  const std::string token = config::GetString("accessToken");
  // No token counts as not expired, so %session prints "true" then and does not try a refresh.
  if (token.empty()) {
    log::Debugf("isAccessTokenExpired: NO ACCESS TOKEN");
    return false;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Error err;
  auto claims = TokenClaims(token);
  if (!claims.ok()) {
    err = claims.error();
  } else {
    err = CheckTimeClaims(*claims, now);
  }
  if (!err.ok()) {
    // The errors made above name only a claim or a token part, which keeps the token's text out of
    // this line.
    log::Debugf("isAccessTokenExpired: ACCESS Token has err = {}", err);
    return true;
  }
  return false;
}

MagicOutcome sessionHandler(const ParamMap& params, const MsgReceipt&) {
  auto it = params.find("0");
  // The match is exact: "Isactive" or a missing argument prints nothing and is not an error.
  if (it == params.end() || it->second != "isactive") return {};

  const bool testmode = config::GetBool("testmode");
  log::Debugf("sessionHandler: testmode is: {}", testmode);

  const std::string kvpath = config::GetString("kvpath");
  if (!kvpath.empty()) {
    // The marker is handled before the expiry check, so this same call already sees the test
    // token. Removing the file makes the swap happen once; otherwise the next call would overwrite
    // a refreshed token.
    const fs::path marker = fs::path(kvpath) / "UseExpiredToken";
    std::error_code ec;
    if (fs::exists(marker, ec)) {
      config::Set("accessToken", ExpiredTestToken());
      log::Debugf("sessionHandler: UseExpiredToken found, the access token is now an expired test token");
      // A false result without an error code means the file was already gone, which needs no log
      // line.
      if (!fs::remove(marker, ec) && ec) log::Debugf("sessionHandler: could not remove {}: {}", marker.string(), ec.message());
    }
  }

  const bool expired = isAccessTokenExpired();
  log::Debugf("sessionHandler: Is Access Token Expired? = {}", expired);
  if (!expired) {
    KernelOut("true");
    return {};
  }
  // Test mode answers before Refresh(), so the expired token stays in the registry.
  if (testmode) {
    log::Debugf("sessionHandler: In test mode, returning");
    KernelOut("false");
    return {};
  }
  auto refreshed = Refresh();
  // Read back from the registry because the refresher stores the token itself; only its length is
  // logged.
  const std::string now = config::GetString("accessToken");
  log::Debugf("sessionHandler: err = {}, accessToken after refresh, length= {}",
              refreshed.ok() ? std::string("<nil>") : refreshed.error().Text(), now.size());
  if (!refreshed.ok()) {
    KernelOut("false");
    return {};
  }
  // The answer rests on the refresh having succeeded; the new token does not go through the time
  // check again.
  KernelOut("true");
  if (!refreshed->empty()) log::Debugf("sessionHandler: new accessToken length received, = {}", refreshed->size());
  return {};
}

}  // namespace kv::jupyterkernel::magics::sys
