/*
 * Builds and reads the strings that a browser logon exchanges, as functions that share no state.
 * The escaping functions go byte by byte, so a multi-byte UTF-8 character becomes one %XX per
 * byte. The PKCE pair passes through one encoder twice: random bytes become the verifier, and the
 * SHA-256 of the verifier's text becomes the challenge. The callback line is split at blanks and
 * ampersands first and unescaped last, so an escaped separator inside a value cannot split it.
 */
#include "korvelinsql/logon/browser_texts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace korvelinsql {

namespace {

constexpr std::string_view kWellKnownSuffix = "/.well-known/openid-configuration";

bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

}  // namespace

std::string discoveryDocumentURL(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return {};
  std::string out(url);
  // The compare ignores case, but the caller's spelling is kept. "h/x//" becomes "h/x" plus the
  // suffix.
  if (!endsWithIgnoreCase(out, kWellKnownSuffix)) out += kWellKnownSuffix;
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      // High nibble first: 0xE9 gives E and 9. With a signed c, bytes from 0x80 up would index
      // below the table.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string escapeUnsafeURLBytes(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  static constexpr std::string_view unsafe = "\"<>\\^`{|}";
  std::string out;
  for (unsigned char c : s) {
    // Adding % to the set would turn an existing %2F into %252F.
    if (c <= 0x20 || c >= 0x7F || unsafe.find(char(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string queryUnescape(std::string_view s) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && digit(s[i + 1]) >= 0 && digit(s[i + 2]) >= 0) {
      // %41 gives 4 * 16 + 1 = 65, the letter A. Both digits are skipped and output is not read
      // again, so %2541 becomes %41 and no further.
      out += char(digit(s[i + 1]) * 16 + digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string base64UrlNoPad(const uint8_t* data, size_t n) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 32 bytes need 4 * 11 + 1 = 45. The call returns 44, without the NUL, and dropping one
  // = leaves 43.
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), data, int(n));
  b64.resize(size_t(len));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64;
}

std::string challengeForVerifier(std::string_view verifier) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64UrlNoPad(digest, sizeof digest);
}

kv::Result<PkcePair> makePkcePair() {
  uint8_t random[32];
  if (RAND_bytes(random, sizeof random) != 1) return kv::Error("random source failed");
  PkcePair p;
  p.verifier = base64UrlNoPad(random, sizeof random);
  // A plain memset of a buffer about to go out of scope may be optimised away; this call is not.
  OPENSSL_cleanse(random, sizeof random);
  p.challenge = challengeForVerifier(p.verifier);
  return p;
}

std::string completionPage(int64_t tabTimeoutMs) {
  // A negative timeout adds no script, so the tab stays open; 0 asks for the close as soon as the
  // page has loaded.
  std::string onload = tabTimeoutMs >= 0 ? fmt::format(" onload=\"setTimeout(window.close, {})\"", tabTimeoutMs) : "";
  return "<!DOCTYPE html>\r\n"
         "<html>\r\n"
         "<head>\r\n"
         "<meta charset=\"utf-8\">\r\n"
         "<title>Korvelin Browser Authentication</title>\r\n"
         "</head>\r\n"
         "<body style=\"background-color: DimGray\"" + onload + ">\r\n"
         "<p style=\"border-radius: 10pt; padding: 22pt; background-color: DarkOrange; color: white; "
         "text-align: center; font: bolder 24pt sans-serif\">KORVELIN BROWSER AUTHENTICATION COMPLETED</p>\r\n"
         "</body>\r\n"
         "</html>\r\n";
}

std::optional<std::map<std::string, std::string>> parseCallbackRequestLine(std::string_view line,
                                                                           std::string_view prefix) {
  std::vector<std::string_view> parts;
  // Blanks are not merged: two in a row give an empty part, which moves the target out of
  // parts[1].
  for (size_t at = 0;;) {
    size_t blank = line.find(' ', at);
    parts.push_back(line.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at));
    if (blank == std::string_view::npos) break;
    at = blank + 1;
  }
  // The size test comes first because the others index up to parts[2].
  if (parts.size() < 3 || parts[0] != "GET" || !parts[1].starts_with(prefix) || !parts[2].starts_with("HTTP/"))
    return std::nullopt;
  std::map<std::string, std::string> params;
  std::string_view query = parts[1].substr(prefix.size());
  // A piece without = is dropped and a repeated name keeps its last value: "a=1&b&a=2" gives only
  // a=2.
  for (size_t at = 0; at <= query.size();) {
    size_t amp = query.find('&', at);
    std::string_view piece = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    if (size_t eq = piece.find('='); eq != std::string_view::npos)
      params[queryUnescape(piece.substr(0, eq))] = queryUnescape(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return params;
}

}  // namespace korvelinsql
