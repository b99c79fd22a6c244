// Reading and opening encrypted password files.
#include "korvelinsql/outcome/password_files.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "util/kernel_utils.h"

namespace korvelinsql {

namespace {

constexpr std::string_view kExprStart = "ENCRYPTED_PASSWORD(";
constexpr std::string_view kFilePrefix = "file:";
constexpr size_t kMaxLine = 65536;

// Bytes that hold key material; wiped when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }
  void wipe() {
    if (!b_.empty()) OPENSSL_cleanse(b_.data(), b_.size());
    b_.clear();
  }
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// A library context of our own with the legacy provider loaded, so that
// single DES is available without changing what the rest of the process sees.
OSSL_LIB_CTX* cipherContext() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c) {
      OSSL_PROVIDER_load(c, "default");
      OSSL_PROVIDER_load(c, "legacy");
    }
    return c;
  }();
  return ctx;
}

std::string opensslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown cipher library failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

kv::Error decodeHex(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i)
    if (hexValue(s[i]) < 0) return kv::Error(fmt::format("invalid hexadecimal byte '{}' at offset {}", s[i], i));
  if (s.size() % 2) return kv::Error("odd length hexadecimal text");
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(uint8_t(hexValue(s[i]) << 4 | hexValue(s[i + 1])));
  return {};
}

// The content of a DER OCTET STRING at the start of `der`; bytes after the
// element are ignored.
kv::Error decodeOctetString(const std::vector<uint8_t>& der, std::vector<uint8_t>& out) {
  if (der.size() < 2) return kv::Error("DER element truncated");
  if (der[0] != 0x04) return kv::Error(fmt::format("DER tag 0x{:02X} is not an OCTET STRING", der[0]));
  size_t len = der[1], at = 2;
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4) return kv::Error("DER length form not supported");
    if (der.size() < 2 + n) return kv::Error("DER length truncated");
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | der[2 + i];
    if (len < 0x80 || (n > 1 && der[2] == 0)) return kv::Error("DER length not minimal");
    at = 2 + n;
  }
  if (len > der.size() - at) return kv::Error("DER content runs past the data");
  out.assign(der.begin() + long(at), der.begin() + long(at + len));
  return {};
}

// Reads key=value lines. `onBadLine` makes the error for a line that is
// neither skipped nor a single "=" pair (line number from 1, line text).
kv::Error readProperties(const KorvelinConnection& conn, const std::string& path,
                         const std::function<void(std::string_view, std::string_view)>& set,
                         const std::function<kv::Error(size_t, std::string_view)>& onBadLine) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return makeDriverError(conn, kv::Error(std::strerror(errno)), fmt::format("Could not open file {}", path));
  std::string line;
  size_t lineNo = 0;
  bool eof = false;
  while (!eof) {
    line.clear();
    int c;
    bool ended = false;
    while ((c = std::fgetc(f.get())) != EOF) {
      line += char(c);
      if (line.size() > kMaxLine) return {};  // a longer line ends the file
      if (c == '\n') {
        ended = true;
        break;
      }
    }
    if (!ended) {
      eof = true;
      if (line.empty()) break;
    }
    ++lineNo;
    std::string_view l = line;
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty() || l[0] == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || l.find('=', eq + 1) != std::string_view::npos) return onBadLine(lineNo, l);
    set(kv::TrimSpace(l.substr(0, eq)), kv::TrimSpace(l.substr(eq + 1)));
  }
  return {};
}

struct CipherSpec {
  std::string_view algorithm, mode, evpName;
  size_t keyLength;
};

constexpr CipherSpec kCiphers[] = {
    {"AES", "CBC", "AES-128-CBC", 16}, {"AES", "CBC", "AES-192-CBC", 24}, {"AES", "CBC", "AES-256-CBC", 32},
    {"AES", "CFB", "AES-128-CFB", 16}, {"AES", "CFB", "AES-192-CFB", 24}, {"AES", "CFB", "AES-256-CFB", 32},
    {"AES", "OFB", "AES-128-OFB", 16}, {"AES", "OFB", "AES-192-OFB", 24}, {"AES", "OFB", "AES-256-OFB", 32},
    {"DES", "CBC", "DES-CBC", 8},      {"DES", "CFB", "DES-CFB", 8},      {"DES", "OFB", "DES-OFB", 8},
    {"DESede", "CBC", "DES-EDE3-CBC", 24}, {"DESede", "CFB", "DES-EDE3-CFB", 24},
    {"DESede", "OFB", "DES-EDE3-OFB", 24},
};

}  // namespace

kv::Result<KeyFileValues> readKeyFile(const KorvelinConnection& conn, const std::string& path) {
  KeyFileValues v;
  auto err = readProperties(
      conn, path,
      [&](std::string_view name, std::string_view value) {
        if (name == "version") v.version = value;
        else if (name == "algorithm") v.algorithm = value;
        else if (name == "match") v.match = value;
        else if (name == "key") v.key = value;
        else if (name == "mackey") v.mackey = value;
        else if (name == "mac") v.mac = value;
        else if (name == "transformation") v.transformation = value;
      },
      [&](size_t lineNo, std::string_view) {
        // The line may hold key material: report its number only.
        return makeDriverError(conn, kv::Error(), fmt::format("Invalid data in Key file:{} value:{}", path, lineNo));
      });
  if (!err.ok()) return err;
  return v;
}

kv::Result<ValueFileValues> readValueFile(const KorvelinConnection& conn, const std::string& path) {
  ValueFileValues v;
  auto err = readProperties(
      conn, path,
      [&](std::string_view name, std::string_view value) {
        if (name == "version") v.version = value;
        else if (name == "match") v.match = value;
        else if (name == "password") v.password = value;
        else if (name == "params") v.params = value;
        else if (name == "hash") v.hash = value;
      },
      [&](size_t lineNo, std::string_view) {
        // As for the key file, the line's number only: the path may come from
        // a cell, and the first line of any file that is not a password file
        // (a token, a credential) would otherwise be shown in its output.
        return makeDriverError(conn, kv::Error(),
                               fmt::format("Invalid data in Password file:{} value:{}", path, lineNo));
      });
  if (!err.ok()) return err;
  return v;
}

kv::Result<std::string> DecryptPass(const KorvelinConnection& conn, std::string_view text, bool whole) {
  auto start = text.find(kExprStart);
  if (start == std::string_view::npos) return std::string(text);
  auto close = text.find(')', start);
  // Error texts show the expression, never the text around it, which in
  // `logdata` may hold other secrets.
  if (close == std::string_view::npos)
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Encrypted Password is not valid: {}", text.substr(start)));
  std::string_view expr = text.substr(start, close + 1 - start);
  if (whole && (start != 0 || close + 1 != text.size()))
    return makeDriverError(
        conn, kv::Error(),
        fmt::format("The password must consist solely of an encrypted password string,but it contains {} leading "
                    "character(s) and {} trailing character(s) outside  the encrypted password string",
                    start, text.size() - close - 1));

  std::string_view inner = text.substr(start + kExprStart.size(), close - start - kExprStart.size());
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    auto comma = inner.find(',', from);
    parts.push_back(inner.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (parts.size() != 2 || parts[0].find(kFilePrefix) == std::string_view::npos ||
      parts[1].find(kFilePrefix) == std::string_view::npos)
    return makeDriverError(conn, kv::Error(), fmt::format("Encrypted Password is not valid: {}", expr));
  std::string keyPath(parts[0].substr(parts[0].find(kFilePrefix) + kFilePrefix.size()));
  std::string valuePath(parts[1].substr(parts[1].find(kFilePrefix) + kFilePrefix.size()));

  auto keyFile = readKeyFile(conn, keyPath);
  if (!keyFile.ok()) return keyFile.error();
  auto valueFile = readValueFile(conn, valuePath);
  if (!valueFile.ok()) return valueFile.error();
  KeyFileValues& k = *keyFile;
  ValueFileValues& v = *valueFile;
  struct Wipe {
    KeyFileValues& k;
    ~Wipe() {
      OPENSSL_cleanse(k.key.data(), k.key.size());
      OPENSSL_cleanse(k.mackey.data(), k.mackey.size());
    }
  } wipeKeys{k};

  std::vector<std::string_view> tparts;
  {
    std::string_view t = k.transformation;
    for (size_t from = 0;;) {
      auto slash = t.find('/', from);
      tparts.push_back(t.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
      if (slash == std::string_view::npos) break;
      from = slash + 1;
    }
  }
  if (tparts.size() != 3)
    return makeDriverError(conn, kv::Error(), fmt::format("Illegal Transformation value: {}", k.transformation));

  SecretBytes data, key, macKey;
  std::vector<uint8_t> params, iv;
  if (auto e = decodeHex(v.password, data.bytes()); !e.ok())
    return makeDriverError(conn, e, "DecryptPass: could not decode password");
  if (auto e = decodeHex(k.key, key.bytes()); !e.ok())
    return makeDriverError(conn, e, "DecryptPass: could not decode key");
  if (auto e = decodeHex(k.mackey, macKey.bytes()); !e.ok())
    return makeDriverError(conn, e, "DecryptPass: could not decode MAC key");
  if (auto e = decodeHex(v.params, params); !e.ok())
    return makeDriverError(conn, e, "DecryptPass: could not decode params");
  if (auto e = decodeOctetString(params, iv); !e.ok())
    return makeDriverError(conn, e, "DecryptPass: ASN1 decoding failed for params");

  if (k.version != "1")
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Properties file {} has unexpected or nonexistent version {}", keyPath, k.version));
  if (v.version != "1")
    return makeDriverError(
        conn, kv::Error(), fmt::format("Properties file {} has unexpected or nonexistent version {}", valuePath, v.version));
  if (k.match.empty())
    return makeDriverError(conn, kv::Error(), fmt::format("Properties file {} is missing a match value", keyPath));
  if (v.match.empty())
    return makeDriverError(conn, kv::Error(), fmt::format("Properties file {} is missing a match value", valuePath));
  if (!kv::EqualFold(k.match, v.match))
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Properties file {} match value {} differs from properties file {} match value {}",
                                       keyPath, k.match, valuePath, v.match));

  const EVP_MD* md = nullptr;
  if (k.mac == "HmacSHA1") md = EVP_sha1();
  else if (k.mac == "HmacSHA256") md = EVP_sha256();
  else
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Mac name must be HmacSHA1 or HmacSHA256 value: {} is illegal", k.mac));

  std::vector<uint8_t> macInput;
  macInput.insert(macInput.end(), data.bytes().begin(), data.bytes().end());
  macInput.insert(macInput.end(), k.transformation.begin(), k.transformation.end());
  macInput.insert(macInput.end(), params.begin(), params.end());
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned macLen = 0;
  bool macOk = HMAC(md, macKey.bytes().data(), int(macKey.bytes().size()), macInput.data(), macInput.size(), mac,
                    &macLen) != nullptr;
  std::vector<uint8_t> expected;
  bool hashHex = decodeHex(v.hash, expected).ok();
  bool same = macOk && hashHex && expected.size() == macLen && CRYPTO_memcmp(expected.data(), mac, macLen) == 0;
  OPENSSL_cleanse(mac, sizeof mac);
  if (!same)
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Hash mismatch indicates possible tampering with file {} and/or {}", keyPath,
                                       valuePath));

  if (k.algorithm != "AES" && k.algorithm != "DES" && k.algorithm != "DESede")
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Invalid algorithm value:{} valid values are: AES, DES and DESede", k.algorithm));
  const CipherSpec* spec = nullptr;
  bool keySizeKnown = false;
  std::string_view mode = kv::TrimSpace(tparts[1]);
  for (const auto& c : kCiphers) {
    if (c.algorithm != k.algorithm || c.keyLength != key.bytes().size()) continue;
    keySizeKnown = true;
    if (c.mode == mode) spec = &c;
  }
  if (!keySizeKnown)
    return makeDriverError(conn, kv::Error(fmt::format("invalid key size {}", key.bytes().size())),
                           "error creating a NewCiper");
  if (!spec)
    return makeDriverError(conn, kv::Error(),
                           fmt::format("Invalid mode value:{} valid values are: CBS, CFB and OFB", mode));

  std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER*)> cipher(
      EVP_CIPHER_fetch(cipherContext(), std::string(spec->evpName).c_str(), nullptr), &EVP_CIPHER_free);
  if (!cipher) return makeDriverError(conn, kv::Error(opensslError()), "error creating a NewCiper");
  size_t block = k.algorithm == "AES" ? 16 : 8;
  if (iv.size() != block)
    return makeDriverError(conn, kv::Error(),
                           fmt::format("DecryptPass: initialisation vector of {} bytes does not match the block size "
                                       "{}",
                                       iv.size(), block));
  if (mode == "CBC" && data.bytes().size() % block != 0)
    return makeDriverError(conn, kv::Error(),
                           fmt::format("DecryptPass: encrypted password of {} bytes is not a whole number of blocks",
                                       data.bytes().size()));

  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  SecretBytes plain;
  plain.bytes().resize(data.bytes().size() + block);
  int n1 = 0, n2 = 0;
  if (!ctx || !EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.bytes().data(), iv.data(), nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
      !EVP_DecryptUpdate(ctx.get(), plain.bytes().data(), &n1, data.bytes().data(), int(data.bytes().size())) ||
      !EVP_DecryptFinal_ex(ctx.get(), plain.bytes().data() + n1, &n2))
    return makeDriverError(conn, kv::Error(opensslError()), "DecryptPass: decryption failed");

  // The password ends at the first zero byte (the padding the encrypting
  // side appended); a value without one is taken whole.
  size_t n = size_t(n1 + n2);
  size_t end = 0;
  while (end < n && plain.bytes()[end] != 0) ++end;
  std::string password(reinterpret_cast<const char*>(plain.bytes().data()), end);
  if (whole) return password;
  std::string out(text.substr(0, start));
  out += password;
  out += text.substr(close + 1);
  OPENSSL_cleanse(password.data(), password.size());
  return out;
}

}  // namespace korvelinsql
