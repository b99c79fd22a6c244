// The texts of the browser logon: addresses and their escaping, the PKCE
// pair, the completion page, and the reading of the browser's callback
// request line (peer input: see tools/fuzz/browser_callback_fuzzer.cpp).
// No I/O here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace korvelinsql {

// The address of the discovery document: trailing slashes removed and the
// well-known suffix appended unless present (any letter case). Empty when
// nothing is left after the slashes.
std::string discoveryDocumentURL(std::string_view identityProviderURL);

// Letters, digits and - _ . ~ stay, a blank becomes +, every other byte %XX.
std::string queryEscape(std::string_view s);
// Bytes a URL may not hold (controls, blanks, quotes, <>\^`{|}, non-ASCII)
// become %XX; everything else stays, existing escapes included.
std::string escapeUnsafeURLBytes(std::string_view s);
// %XX decoded and + read as a blank; a malformed escape stays as it is.
std::string queryUnescape(std::string_view s);

struct PkcePair {
  std::string verifier;   // base64url of 32 random bytes, 43 characters
  std::string challenge;  // base64url of SHA-256(verifier), 43 characters
};
kv::Result<PkcePair> makePkcePair();
std::string challengeForVerifier(std::string_view verifier);
std::string base64UrlNoPad(const uint8_t* data, size_t n);

// The page the browser shows once the callback is received.
std::string completionPage(int64_t tabTimeoutMs);

// The query parameters of a callback request line ("GET <prefix>... HTTP/x"),
// decoded; nullopt when the line is not the callback.
std::optional<std::map<std::string, std::string>> parseCallbackRequestLine(std::string_view requestLine,
                                                                           std::string_view expectedPrefix);

}  // namespace korvelinsql
