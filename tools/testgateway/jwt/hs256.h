// The test gateway's check of a JSON Web Token signed with HMAC-SHA256 under
// a key the test configures: three base64url parts, a header naming HS256, a
// signature that verifies, a "sub" claim, and "exp"/"nbf" (seconds since
// 1970) respected when present. Anything else is refused.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace testgateway {

// The subject of a token that passes the check.
kv::Result<std::string> checkHs256Token(const std::string& token, const std::string& key, int64_t now);

// A token over `claims` (a JSON object text) for tests.
std::string makeHs256Token(const std::string& claims, const std::string& key);

}  // namespace testgateway
