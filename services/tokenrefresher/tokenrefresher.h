// The access-token refresher of the hosted deployment: fetches a fresh
// access token from the hosting environment's refresher service (plain
// HTTP GET, the hub's API token as credential) and stores it as the
// configuration value `accessToken`. Neither token is ever logged; only
// their lengths are.
#pragma once

#include <string>

#include "util/error.h"

namespace kv::tokenrefresher {

// The refresher URL from REFRESHER_SERVICE_HOST, REFRESHER_SERVICE_PORT and
// REFRESHER_TOKEN_PATH (default "/services/refresher/tokens").
kv::Result<std::string> RefresherURL();

// On success `accessToken` holds the returned token; every failure leaves
// it unchanged.
kv::Result<std::string> RefreshAccessToken();

// The URL path `base` joined with `elem`: doubled slashes and dot segments
// removed, always beginning with "/".
std::string JoinURLPath(const std::string& base, const std::string& elem);

}  // namespace kv::tokenrefresher
