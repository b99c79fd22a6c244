/*
 * Makes and checks compact JWTs signed with HMAC-SHA256. Both directions compute Mac over the
 * encoded header and payload joined by a dot, so the signature covers the text as sent. A check
 * goes from limits and shape through decoding and signature to the claims, and returns the subject
 * or the first error met. JSON is parsed only after the signature has matched.
 */
#include "tools/testgateway/jwt/hs256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

namespace testgateway {
namespace {

// Bounds a token before anything is decoded: the server's own limit.
constexpr size_t kMaxToken = 4096;

std::string B64Url(const std::string& in) {
  // EVP_EncodeBlock writes a terminating zero beyond its count, hence the extra byte. A 32-byte
  // MAC takes 45 bytes here and ends as 43 characters, once the zero and one '=' are dropped.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

bool FromB64Url(std::string in, std::string* out) {
  for (char& c : in) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return false;
  }
  // A length of 4k + 1 can't come from whole bytes and would need three pads, so it is refused.
  const size_t pad = (4 - in.size() % 4) % 4;
  if (pad == 3) return false;
  in.append(pad, '=');
  std::string buf(in.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 43-character signature gets one pad,
  // decodes to 33 bytes and is cut to 32.
  buf.resize(static_cast<size_t>(n) - pad);
  *out = std::move(buf);
  return true;
}

std::string Mac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

std::string makeHs256Token(const std::string& claims, const std::string& key) {
  const std::string signing = B64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + B64Url(claims);
  return signing + "." + B64Url(Mac(key, signing));
}

kv::Result<std::string> checkHs256Token(const std::string& token, const std::string& key, int64_t now) {
  if (key.empty()) return kv::Error("no JWT key is configured");
  if (token.size() > kMaxToken) return kv::Error("the token is too long");
  // Exactly two dots are required. In "aa.bb.cc", a is 2 and b is 5, and the signed text is the
  // first 5 characters.
  const size_t a = token.find('.'), b = a == std::string::npos ? a : token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) return kv::Error("not a signed token");
  std::string header, payload, signature;
  if (!FromB64Url(token.substr(0, a), &header) || !FromB64Url(token.substr(a + 1, b - a - 1), &payload) ||
      !FromB64Url(token.substr(b + 1), &signature))
    return kv::Error("the token is not base64url");
  const std::string expected = Mac(key, token.substr(0, b));
  // CRYPTO_memcmp needs equal lengths, so the sizes are compared first; its running time doesn't
  // depend on where the bytes differ.
  if (signature.size() != expected.size() || CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0)
    return kv::Error("the token's signature does not verify");
  try {
    nlohmann::json h = nlohmann::json::parse(header), p = nlohmann::json::parse(payload);
    if (!h.is_object() || h.value("alg", "") != "HS256") return kv::Error("the token is not signed with HS256");
    if (!p.is_object() || !p.contains("sub") || !p["sub"].is_string() || p["sub"].get<std::string>().empty())
      return kv::Error("the token has no subject");
    // Both time claims are optional but must be numbers when present. With now = 1000, an exp of
    // 1000 has expired and 1001 passes, while an nbf of 1000 passes and 1001 is too early.
    if (p.contains("exp") && (!p["exp"].is_number() || p["exp"].get<double>() <= static_cast<double>(now)))
      return kv::Error("the token has expired");
    if (p.contains("nbf") && (!p["nbf"].is_number() || p["nbf"].get<double>() > static_cast<double>(now)))
      return kv::Error("the token is not valid yet");
    return p["sub"].get<std::string>();
  } catch (const std::exception&) {
    // Also reached when "alg" is present but not a string, because value() then throws a type
    // error.
    return kv::Error("the token's parts are not JSON");
  }
}

}  // namespace testgateway
