// Decoding and checking the JSON connection string.
#include "korvelinsql/outcome/conparams.h"

#include <openssl/ssl.h>

#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "korvelinsql/outcome/driver_errors.h"
#include "util/kernel_utils.h"
#include "util/wiping.h"

namespace korvelinsql {

namespace {

using Field = std::variant<std::string ConParams::*, bool ConParams::*, int32_t ConParams::*,
                           uint16_t ConParams::*, uint32_t ConParams::*, uint64_t ConParams::*>;

// One row ties a key's name to the ConParams member it fills. Parsing, delegation and logging all
// walk the same table, so a new parameter of a type Field already holds needs only a row and a
// larger array size.
struct Key {
  std::string_view name;
  Field field;
  // Whether getDelegatedConParams hands the key on; parsing and LogText ignore it.
  bool delegated;
};

// The connection-string keys, in field order.
const std::array<Key, 46> kKeys = {{
    {"account", &ConParams::M_sAccount, true},
    {"browser", &ConParams::M_sBrowser, false},
    {"browser_tab_timeout", &ConParams::M_nBrowserTabTimeout, false},
    {"browser_timeout", &ConParams::M_uBrowserTimeout, false},
    {"client_extra", &ConParams::M_sClientExtra, true},
    {"client_kind", &ConParams::M_sClientKind, true},
    {"client_osname", &ConParams::M_sClientOsName, true},
    {"client_stack", &ConParams::M_sClientStack, true},
    {"client_vmname", &ConParams::M_sClientVmName, true},
    {"column_name", &ConParams::M_bColumnName, false},
    {"concurrent_interval", &ConParams::M_uLCCIntervalMs, true},
    {"concurrent_limit", &ConParams::M_uLCCLimit, true},
    {"connect_failure_ttl", &ConParams::M_uConnectFailureTTL, true},
    {"connect_function", &ConParams::M_uConnectFunction, false},
    {"connect_timeout", &ConParams::M_uConnectTimeoutMs, true},
    {"cop", &ConParams::M_bCop, true},
    {"coplast", &ConParams::M_bCopLast, true},
    {"database", &ConParams::M_sDatabase, false},
    {"dbs_port", &ConParams::M_uDbsPort, true},
    {"encryptdata", &ConParams::M_bEncryptData, true},
    {"fake_result_sets", &ConParams::M_bFakeResultSets, false},
    {"field_quote", &ConParams::M_sFieldQuote, false},
    {"field_sep", &ConParams::M_sFieldSeparator, false},
    {"host", &ConParams::M_sHostName, true},
    {"https_port", &ConParams::M_uHTTPSPort, true},
    {"immediate", &ConParams::M_bImmediate, false},
    {"lob_support", &ConParams::M_bLOBSupport, false},
    {"log", &ConParams::M_uLog, true},
    {"logdata", &ConParams::M_sLogData, true},
    {"logmech", &ConParams::M_sLogMech, true},
    {"logon_sequence_number", &ConParams::M_uLogonSequenceNumber, false},
    {"max_message_body", &ConParams::M_uMaxMessageBodySize, true},
    {"oidc_scope", &ConParams::M_sOIDCScope, false},
    {"oidc_token", &ConParams::M_sOIDCToken, false},
    {"partition", &ConParams::M_sPartition, false},
    {"password", &ConParams::M_sPassword, true},
    {"posixlt", &ConParams::M_bPOSIXlt, false},
    {"sip_support", &ConParams::M_bSIPSupport, false},
    {"sslca", &ConParams::M_sSSLCAFile, true},
    {"sslcapath", &ConParams::M_sSSLCAPath, true},
    {"sslcipher", &ConParams::M_sSSLCipher, true},
    {"sslmode", &ConParams::M_sSSLMode, true},
    {"sslprotocol", &ConParams::M_sSSLProtocol, true},
    {"korvelin_values", &ConParams::M_bKorvelinValues, true},
    {"tmode", &ConParams::M_sTMode, false},
    {"user", &ConParams::M_sUserName, true},
}};

// Scans the table without regard to case, so "HOST" finds "host". The pointer refers to the static
// table and stays valid; null means an unknown key.
const Key* findKey(std::string_view name) {
  for (const auto& k : kKeys)
    if (kv::EqualFold(k.name, name)) return &k;
  return nullptr;
}

// A quoted number holds a JSON integer literal: optional minus (signed
// fields only), no leading zeros, digits only.
template <typename T>
bool parseQuotedInt(std::string_view s, T& out) {
  std::string_view digits = s;
  // The sign is dropped only from the copy used for the digit checks. from_chars below still reads
  // the whole text, so "-5" keeps its minus in a signed field.
  if (!digits.empty() && digits[0] == '-') {
    if constexpr (std::is_unsigned_v<T>) return false;
    digits.remove_prefix(1);
  }
  // Refuses "", "-" and "007", while "0" passes because only a longer text may not begin with
  // zero.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value too large for the field fails here: "70000" for a uint16 gives an out-of-range error.
  // The target is written only after this check, so a refused text leaves it as it was.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

std::string_view typeName(const Field& f) {
  // The case numbers are the positions of the alternatives in Field, so reordering or extending
  // that variant means changing this switch too.
  switch (f.index()) {
    case 0: return "text";
    case 1: return "bool";
    case 2: return "int32";
    case 3: return "uint16";
    case 4: return "uint32";
    default: return "uint64";
  }
}

// The connection string carries the password: every buffer its parse lets
// go of (the lexer's, the document's) is wiped.
using ConnectionJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, kv::WipedString, bool, std::int64_t,
                                            std::uint64_t, double, kv::WipingAllocator>;

// Reads the text where it lies, with no copy of it.
struct ViewBuffer : std::streambuf {
  // setg wants a non-const pointer, but the parser only reads through it. The buffer has no way to
  // refill, so reading past the last character is the end of input. The text must outlive the
  // buffer.
  explicit ViewBuffer(std::string_view v) {
    char* p = const_cast<char*>(v.data());
    setg(p, p, p + v.size());
  }
};

// Empty on success, else the decoder's message.
std::string assign(ConParams& p, const Key& key, const ConnectionJson& v) {
  // Every value must be a JSON string, numbers and booleans included: {"dbs_port": "1025"} is
  // taken, {"dbs_port": 1025} is refused with the type name "number".
  if (!v.is_string())
    return fmt::format("cannot decode {} into ConParams field {} of type {}", v.type_name(), key.name,
                       typeName(key.field));
  const kv::WipedString& text = v.get_ref<const kv::WipedString&>();
  const std::string_view s(text.data(), text.size());
  // The message quotes the value, but only the boolean and integer branches call it. Text fields
  // accept any string, so a password is never quoted here.
  auto bad = [&] {
    return fmt::format("json: invalid {} value \"{}\" for key {}", typeName(key.field), s, key.name);
  };
  // The visitor is instantiated once for each member type, and the type of the member picks the
  // conversion. Booleans match exactly, so "True" is refused.
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cvref_t<decltype(p.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          p.*member = std::string(s);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (s == "true") p.*member = true;
          else if (s == "false") p.*member = false;
          else return bad();
        } else {
          if (!parseQuotedInt(s, p.*member)) return bad();
        }
        return {};
      },
      key.field);
}

// The reverse of assign: the text it gives for a boolean or an integer is one that assign accepts
// for the same field.
std::string valueText(const ConParams& p, const Field& f) {
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cvref_t<decltype(p.*member)>;
        if constexpr (std::is_same_v<T, std::string>) return p.*member;
        else if constexpr (std::is_same_v<T, bool>) return p.*member ? "true" : "false";
        else return std::to_string(p.*member);
      },
      f);
}

kv::Error invalidArgument(std::string_view value, std::string_view key,
                          SourceLocation where = SourceLocation::current()) {
  return formatError(kv::Error(),
                     fmt::format("Invalid argument {} was specified for the {} connection parameter", value, key),
                     where);
}

// Decodes exactly one UTF-8 character; false for anything else.
bool singleScalar(std::string_view s, uint32_t& cp) {
  // The lead byte fixes the length, which must be the whole text, so two characters fail. For C3
  // A9 the lead leaves 0x03, and the next byte makes it 0x03 << 6 | 0x29 = 0xE9. cp may be written
  // even when the result is false.
  if (s.empty()) return false;
  auto b = [&](size_t i) { return uint8_t(s[i]); };
  size_t n;
  if (b(0) < 0x80) { n = 1; cp = b(0); }
  else if ((b(0) & 0xE0) == 0xC0) { n = 2; cp = b(0) & 0x1F; }
  else if ((b(0) & 0xF0) == 0xE0) { n = 3; cp = b(0) & 0x0F; }
  else if ((b(0) & 0xF8) == 0xF0) { n = 4; cp = b(0) & 0x07; }
  else return false;
  if (s.size() != n) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by the length. C0 AF decodes to 0x2F,
  // which is below 0x80 for two bytes, and so is refused.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= kMin[n];  // overlong forms decode as invalid
}

}  // namespace

bool validFieldDelimiter(std::string_view s) {
  if (s == "\r" || s == "\n") return false;
  uint32_t cp;
  if (!singleScalar(s, cp)) return false;
  // singleScalar checks only the form of the bytes, so surrogates and values above 0x10FFFF are
  // excluded here. U+FFFD, the replacement character, is refused as well, since it commonly stands
  // for text that failed to decode.
  bool scalar = cp < 0xD800 || (cp >= 0xE000 && cp <= 0x10FFFF);
  return scalar && cp != 0xFFFD;
}

namespace {
// Every suite the TLS library implements, secure and insecure alike.
const std::vector<CipherSuite>& allSuites() {
  // Built once, on first use, and never freed, so references to it hold until the process ends. If
  // the library cannot make a context, the table stays empty and every sslcipher name is then
  // refused.
  static const auto* table = [] {
    auto* v = new std::vector<CipherSuite>();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) return v;
    // This context only lists suites and never carries a connection. Level 0 and the lowest
    // protocol version lift the library's defaults, which could otherwise leave weak or old suites
    // out.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
    // The cipher list above covers suites up to TLS 1.2 only; those of TLS 1.3 have a setting of
    // their own, and the library does not enable the CCM ones by default.
    SSL_CTX_set_ciphersuites(ctx,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                             "TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256");
    if (SSL* ssl = SSL_new(ctx)) {
      // The list belongs to the SSL object, so that is freed only after the loop.
      STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(ssl);
      for (int i = 0; list && i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
        const char* iana = SSL_CIPHER_standard_name(c);
        // Suites are looked up by their standard name, so one without such a name could not be
        // chosen and is left out.
        if (!iana) continue;
        v->push_back({iana, SSL_CIPHER_get_name(c), uint16_t(SSL_CIPHER_get_protocol_id(c)),
                      std::string_view(SSL_CIPHER_get_version(c)) == "TLSv1.3"});
      }
      SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    return v;
  }();
  return *table;
}
}  // namespace

// Maps the standard name to the two-byte protocol number, for example TLS_AES_128_GCM_SHA256 to
// 0x1301. The lookup is case-sensitive.
const std::map<std::string, uint16_t, std::less<>>& cipherSuiteNames() {
  static const auto table = [] {
    std::map<std::string, uint16_t, std::less<>> m;
    for (const auto& s : allSuites()) m[s.iana] = s.id;
    return m;
  }();
  return table;
}

std::optional<CipherSuite> cipherSuiteById(uint16_t id) {
  for (const auto& s : allSuites())
    if (s.id == id) return s;
  return std::nullopt;
}

const std::map<std::string, uint16_t, std::less<>>& protocolNames() {
  // The TLS library here implements TLS 1.0 to 1.3 and no SSLv3.
  static const std::map<std::string, uint16_t, std::less<>> table = {
      {"TLSv1.0", 0x0301}, {"TLSv1.1", 0x0302}, {"TLSv1.2", 0x0303}, {"TLSv1.3", 0x0304}};
  return table;
}

// The decimal cases are the wire numbers 0x0300 to 0x0304. SSLv3 can be named here although
// protocolNames does not accept it as a setting; an unknown number gives an empty view.
std::string_view protocolVersionName(uint16_t v) {
  switch (v) {
    case 768: return "SSLv3";
    case 769: return "TLSv1.0";
    case 770: return "TLSv1.1";
    case 771: return "TLSv1.2";
    case 772: return "TLSv1.3";
    default: return {};
  }
}

// Each ConParams holds its own strings, so every copy wipes its password and logdata when it ends.
ConParams::~ConParams() {
  kv::WipeString(M_sPassword);
  kv::WipeString(M_sLogData);
}

// Resets p, applies the keys, then checks the settings against each other; the first failure is
// returned. On an error p may be partly filled and must not be used. An empty error means success,
// and only then are the derived TLS fields complete.
kv::Error ParseConParams(std::string_view json, ConParams& p) {
  p = ConParams{};
  std::string decodeError;
  try {
    ViewBuffer view(json);
    std::istream in(&view);
    ConnectionJson doc;
    in >> doc;  // reads the first JSON value only
    if (!doc.is_object()) {
      decodeError = fmt::format("cannot decode {} as connection parameters", doc.type_name());
    } else {
      // Keys are applied in the order of the text and the first bad one ends the loop. When two
      // spellings of a key differ only in case, the later one wins.
      for (const auto& [key_, value] : doc.items()) {
        const std::string_view name(key_.data(), key_.size());
        const Key* key = findKey(name);
        if (!key) {
          decodeError = fmt::format("json: unknown field \"{}\"", name);
          break;
        }
        decodeError = assign(p, *key, value);
        if (!decodeError.empty()) break;
      }
    }
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes the text it last read, which may be part of a
    // password: keep only the position and the reason.
    decodeError = e.what();
    if (auto cut = decodeError.find("; last read"); cut != std::string::npos) decodeError.resize(cut);
  }
  if (!decodeError.empty())
    return formatError(kv::Error(decodeError), "Unable to parse JSON connection parameters");

  // Compares the values after defaults are in place, so giving just one port can clash with the
  // default of the other.
  if (p.M_uDbsPort == p.M_uHTTPSPort)
    return formatError(kv::Error(),
                       fmt::format("Different values must be specified for the dbs_port and https_port connection "
                                   "parameters, but the same value {} was specified",
                                   p.M_uDbsPort));

  if (!p.M_sSSLCipher.empty()) {
    const auto& names = cipherSuiteNames();
    auto it = names.find(p.M_sSSLCipher);
    if (it == names.end()) return invalidArgument(p.M_sSSLCipher, "sslcipher");
    // Later steps use the number, not the name. With no sslcipher given, the list keeps its
    // default from the reset above.
    p.m_auTLSCiphers = {it->second};
  }

  static constexpr std::array<std::string_view, 6> kModes = {"DISABLE",  "ALLOW",     "PREFER",
                                                             "REQUIRE",  "VERIFY-CA", "VERIFY-FULL"};
  // The level is the position in kModes plus one, so DISABLE is 1, PREFER is 3 and VERIFY-FULL is
  // 6. Zero is kept to mean that no mode matched, and the order of the array must therefore not
  // change.
  p.m_nSSLModeLevel = 0;
  for (size_t i = 0; i < kModes.size(); ++i)
    if (kv::EqualFold(p.M_sSSLMode, kModes[i])) p.m_nSSLModeLevel = int(i) + 1;
  if (p.m_nSSLModeLevel == 0) return invalidArgument(p.M_sSSLMode, "sslmode");

  auto proto = protocolNames().find(p.M_sSSLProtocol);
  if (proto == protocolNames().end()) return invalidArgument(p.M_sSSLProtocol, "sslprotocol");
  p.m_uTLSVersion = proto->second;
  // The one suite offered must exist in the lowest version accepted.
  if (!p.m_auTLSCiphers.empty() && p.m_uTLSVersion >= 0x0304) {
    // The number came from the same table, so the suite is found. A TLS 1.2 suite with sslprotocol
    // TLSv1.3 is refused here, before any connection is tried, because no version it works in
    // would remain.
    auto suite = cipherSuiteById(p.m_auTLSCiphers[0]);
    if (suite && !suite->tls13)
      return formatError(kv::Error(),
                         fmt::format("The sslcipher connection parameter {} names a cipher suite of TLS 1.2 or "
                                     "earlier, which cannot be used with sslprotocol {}",
                                     p.M_sSSLCipher, p.M_sSSLProtocol));
  }

  if (p.M_sTMode != "ANSI" && p.M_sTMode != "KORV" && p.M_sTMode != "DEFAULT")
    return invalidArgument(p.M_sTMode, "tmode");

  if (!validFieldDelimiter(p.M_sFieldQuote)) return invalidArgument(p.M_sFieldQuote, "field_quote");
  if (!validFieldDelimiter(p.M_sFieldSeparator)) return invalidArgument(p.M_sFieldSeparator, "field_sep");
  // With one character for both, a quote could not be told from the end of a field.
  if (p.M_sFieldQuote == p.M_sFieldSeparator)
    return formatError(kv::Error(),
                       fmt::format("Different values must be specified for the field_quote and field_sep connection "
                                   "parameters, but the same value {} was specified",
                                   p.M_sFieldQuote));
  return {};
}

// Defaults are included, so the map always has every delegated key. password and logdata stand in
// it as plain text, unlike in LogText.
std::map<std::string, std::string> getDelegatedConParams(const ConParams& p) {
  std::map<std::string, std::string> out;
  for (const auto& k : kKeys)
    if (k.delegated) out.emplace(std::string(k.name), valueText(p, k.field));
  return out;
}

std::string ConParams::LogText() const {
  std::string out = "{";
  for (const auto& k : kKeys) {
    std::string v = valueText(*this, k.field);
    // A password of eight bytes shows as <8 bytes>, and an empty one stays empty, which tells that
    // none was given. The names must match the table's spelling, so renaming either key there
    // means changing it here.
    if ((k.name == "password" || k.name == "logdata") && !v.empty()) v = fmt::format("<{} bytes>", v.size());
    // out already holds the opening brace, so a size above 1 means a pair came before and a space
    // is due.
    fmt::format_to(std::back_inserter(out), "{}{}:{}", out.size() > 1 ? " " : "", k.name, v);
  }
  return out + "}";
}

}  // namespace korvelinsql
