// Filling a mech_config from the configuration: one table of (property,
// field, conversion) rows read in order, the identity-mapping walk between
// the Diffie-Hellman values and the key-file settings, and the defaults that
// depend on other fields.
#include "src/kvgss/mechconfig/mech_config.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <openssl/crypto.h>

#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/access_more.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {
namespace {

// The process-wide Diffie-Hellman areas: 640-bit and 2048-bit prime and
// generator. Written only while the library configures itself.
uint8_t g_p640[80], g_g640[80], g_p2048[256], g_g2048[256];

// Owns the property buffer of one mechanism while its configuration is filled, and releases it on
// every way out of the load.
struct Props {
  kvgss_buffer_desc_struct buffer{};
  ~Props() { gssp_release_buffer(nullptr, &buffer); }
  // Kind 0 when absent; a text is copied into *text.
  uint32_t Find(uint16_t id, int32_t* number, std::string* text) const {
    // An empty buffer counts as every property being absent, which is how a failed property query
    // ends up leaving the defaults.
    if (!buffer.length) return 0;
    uint32_t m = 0, kind = 0;
    char* t = nullptr;
    *number = 0;
    if (gssp_find_property_in_buffer(&m, &buffer, id, &kind, number, &t) != kGssComplete) return 0;
    if (t) {
      *text = t;
      // The property may be a password (42 and 62 are), so the library's copy is erased before it
      // is freed.
      OPENSSL_cleanse(t, std::strlen(t));
      std::free(t);
    }
    return kind;
  }
};

// Decides what a property of an unexpected kind becomes: 0 for YesNo, -1 for Number, and its text
// form for the two text conversions. TextEmptyIsNone also turns an empty text into no value.
enum class Conv { YesNo, Text, TextEmptyIsNone, Number };

// Exactly one of `flag` and `text` is set, and it must fit `conv`, because Apply dereferences the
// member without a check. The four makers below keep the two in step.
struct Row {
  uint16_t id;
  Conv conv;
  int32_t mech_config::*flag;
  std::optional<std::string> mech_config::*text;
};

Row B(uint16_t id, int32_t mech_config::*f) { return {id, Conv::YesNo, f, nullptr}; }
Row N(uint16_t id, int32_t mech_config::*f) { return {id, Conv::Number, f, nullptr}; }
Row T(uint16_t id, std::optional<std::string> mech_config::*t) { return {id, Conv::Text, nullptr, t}; }
Row E(uint16_t id, std::optional<std::string> mech_config::*t) { return {id, Conv::TextEmptyIsNone, nullptr, t}; }

using C = mech_config;

// Properties read before the identity-mapping walk, in record order.
const Row kBefore[] = {
    B(2, &C::AuthenticationSupported), B(3, &C::AuthorizationSupported), B(8, &C::SingleSignOnSupported),
    B(1, &C::MechanismEnabled), B(16, &C::DefaultMechanism), B(17, &C::MechanismRank),
    B(41, &C::GenerateCredentialFromLogon), B(18, &C::DelegateCredentials), B(19, &C::MutualAuthentication),
    B(20, &C::ReplayDetection), B(33, &C::OutOfSequenceDetection), B(21, &C::ConfidentialityDesired),
    B(22, &C::IntegrityDesired), B(23, &C::AnonymousAuthentication), B(24, &C::DesiredContextTime),
    B(25, &C::DesiredCredentialTime), B(26, &C::CredentialUsage), B(58, &C::UseLdapConfig),
    T(28, &C::LdapServerName), T(30, &C::LdapServerRealm), E(31, &C::LdapSystemFQDN), T(32, &C::LdapBaseFQDN),
    T(34, &C::LdapGroupBaseFQDN), T(35, &C::LdapUserBaseFQDN), T(36, &C::LdapClientReferrals),
    T(37, &C::LdapClientDeref), N(38, &C::LdapClientDebug), B(39, &C::LdapClientRebindAuth),
    E(56, &C::LdapClientSaslSecProps), E(47, &C::LdapClientTlsCACert), E(48, &C::LdapClientTlsCACertDir),
    E(49, &C::LdapClientTlsCert), E(50, &C::LdapClientTlsKey), E(51, &C::LdapClientTlsRandFile),
    T(52, &C::LdapClientTlsReqCert), E(53, &C::LdapClientTlsCipherSuite), T(54, &C::LdapClientTlsCRLCheck),
    B(57, &C::LdapAllowUnsafeServerConnect), T(43, &C::LdapClientMechanism), B(44, &C::LdapServiceBindRequired),
    B(45, &C::LdapClientUseTls), T(46, &C::LdapServiceFQDN), T(42, &C::LdapServicePassword),
    B(55, &C::LdapServicePasswordProtected), T(117, &C::LdapServicePasswordFile), B(59, &C::ProxySupported),
    E(60, &C::CertificateFile), E(61, &C::PrivateKeyFile), T(62, &C::PrivateKeyPassword),
    B(63, &C::PrivateKeyPasswordProtected), E(64, &C::CACertFile), E(65, &C::CACertDir),
    B(67, &C::CredentialIsUPN),
};

// Applied after the identity-mapping walk, so when that walk fails these fields keep their initial
// values.
const Row kAfter[] = {
    T(110, &C::KorvelinKeyTab), B(111, &C::MechanismIgnoresQop), T(114, &C::JWTDecryptionKeyFile),
    T(115, &C::JWTVerificationKeyFile), N(116, &C::JWTSkewTime), T(118, &C::JWTKeyDirectory),
    N(123, &C::JWTKeyCacheRefreshTime), N(124, &C::JWTRestAPITimeLimit), N(125, &C::JWTRestAPIMaxTimeAllowed),
};

// Moves one property into its field. The member pointer in the row selects the field, so a new
// property of a known conversion needs just another row.
void Apply(const Props& props, const Row& r, mech_config* c) {
  int32_t number = 0;
  std::string text;
  const uint32_t kind = props.Find(r.id, &number, &text);
  // An absent property leaves the field's default alone, unlike one of the wrong kind, which
  // overwrites it.
  if (!kind) return;
  switch (r.conv) {
    case Conv::YesNo:
      // Any non-zero number becomes 1, so the field holds 0 or 1 after a property was found.
      c->*r.flag = kind == kPropYesNo ? (number ? 1 : 0) : 0;
      break;
    case Conv::Number:
      c->*r.flag = kind == kPropNumber ? number : -1;
      break;
    case Conv::Text:
    case Conv::TextEmptyIsNone: {
      // Numbers and yes/no values are accepted for text fields too: the number 5 is stored as "5".
      auto t = property_to_text(kind, number, text.c_str());
      if (t && t->empty() && r.conv == Conv::TextEmptyIsNone) t.reset();
      c->*r.text = std::move(t);
      break;
    }
  }
  // The local text may have held a password; the field has its own copy by now.
  OPENSSL_cleanse(text.data(), text.size());
}

// Attribute names match without regard to case, whereas IdentitySetting compares element names
// exactly. Additional attributes do no harm, and those without a name are passed over.
bool HasAll(uint32_t count, const config_tree_attr* attrs, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) found = attrs[i].name && strcasecmp(attrs[i].name, n) == 0;
    if (!found) return false;
  }
  return true;
}

// Callback of the settings walk, with the mech_config as `user`. It can only switch fields on, so
// one complete element is enough and incomplete ones change nothing.
void IdentitySetting(void* user, const char* element, uint32_t count, const config_tree_attr* attrs) {
  auto* c = static_cast<mech_config*>(user);
  if (!element) return;
  if (std::strcmp(element, "IdentityMap") == 0 && HasAll(count, attrs, {"Match", "Pattern", "BindName", "DatabaseName"})) {
    c->identity_mapping = 1;
  } else if (std::strcmp(element, "IdentitySearch") == 0 &&
             HasAll(count, attrs, {"Match", "Base", "Scope", "Filter", "BindName", "DatabaseName"})) {
    c->identity_mapping = 1;
    // Overrides what property 44 gave, which holds because that property was applied before the
    // walk.
    c->LdapServiceBindRequired = 1;
  }
}

void ReadDh(const Props& props, uint16_t id, dh_value* v, uint8_t* area, uint32_t size) {
  int32_t number = 0;
  std::string text;
  // An absent property or one that is not a text leaves the value as it was initialised.
  if (props.Find(id, &number, &text) != kPropText) return;
  // A generator written with its 5 first stands for the same value written last.
  if (id == 101 && text == "05" + std::string(158, '0')) text = std::string(158, '0') + "05";
  // The result is not needed: a refused text leaves length 0 in the value.
  hex_to_bytes(v, text.c_str(), area, size);
}

}  // namespace

// Wipes the two passwords before their strings give the memory back.
mech_config::~mech_config() {
  for (auto* s : {&LdapServicePassword, &PrivateKeyPassword})
    if (*s && !(*s)->empty()) OPENSSL_cleanse((*s)->data(), (*s)->size());
}

std::optional<std::string> property_to_text(uint32_t kind, int32_t number, const char* text) {
  if (kind == kPropText) return text ? std::optional<std::string>(text) : std::nullopt;
  if (kind == kPropYesNo) return std::string(number ? "yes" : "no");
  if (kind == kPropNumber) return std::to_string(number);
  return std::nullopt;
}

// Decodes hex digits into `area` and points the value at it, so the area must outlive the value. A
// null or empty text succeeds with length 0. An odd number of digits below 512 loses its last one:
// "0A5" gives the single octet 0A.
bool hex_to_bytes(dh_value* value, const char* text, uint8_t* area, uint32_t area_size) {
  value->bytes = area;
  value->length = 0;
  const size_t n = text ? std::strlen(text) : 0;
  if (n > 2u * area_size || (n >= 512 && n % 2)) return false;
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  // Decoding goes to a local array first, so a bad digit halfway leaves the area untouched. It
  // holds 512 octets, which limits `area_size` to that; the largest area used here is 256.
  uint8_t decoded[512];
  const size_t pairs = n / 2;
  for (size_t i = 0; i < pairs; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "8C" gives 8 << 4 | 12, or 8C hex.
    decoded[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(area, decoded, pairs);
  value->length = static_cast<uint32_t>(pairs);
  return true;
}

// Fills a new configuration in a fixed order: properties, defaults that depend on them,
// Diffie-Hellman values, identity mapping, then the remaining properties. The caller releases it
// with release_mech_config. Failures up to the allocation leave *out unset.
uint32_t load_mech_config(uint32_t* minor, const char* name, mech_config** out) {
  if (!name || !*name || !out) {
    if (minor) *minor = kMinorMechConfigArgument;
    return kGssCallInaccessibleRead;
  }
  const kvgss_OID_desc_struct* oid = nullptr;
  if (uint32_t major = gssp_mechstr_to_oid(minor, name, &oid)) return major;
  auto* c = new (std::nothrow) mech_config();
  if (!c) {
    if (minor) *minor = kMinorNoMemory;
    return kGssFailure;
  }
  *out = c;
  c->name = name;
  c->mechanism = oid;
  c->default_name = std::string("default_") + name;
  Props props;
  uint32_t m = 0;
  // A failed query is not an error; the load goes on with no properties.
  if (gssp_inquire_mech_properties(&m, oid, &props.buffer) != kGssComplete) props.buffer = {};
  for (const Row& r : kBefore) Apply(props, r, c);
  {
    int32_t port = 0;
    std::string ignored;
    // Port 389, the standard LDAP port, stands in when the property is absent, not a number or
    // negative.
    c->LdapServerPort = props.Find(29, &port, &ignored) == kPropNumber && port >= 0 ? port : 389;
  }
  if (!c->LdapBaseFQDN) c->LdapBaseFQDN = "";
  // Must follow the line that gives LdapBaseFQDN a value, since that value is dereferenced here.
  // An empty group or user base falls back to it just like a missing one.
  for (auto* f : {&c->LdapGroupBaseFQDN, &c->LdapUserBaseFQDN})
    if (!*f || (*f)->empty()) *f = *c->LdapBaseFQDN;
  if (!c->LdapServiceFQDN) c->LdapServiceFQDN = "";
  if (!c->LdapServicePasswordFile) c->LdapServicePasswordFile = "";
  {
    int32_t number = 0;
    std::string hash;
    // Case does not matter in the name; another name or no property keeps the initial algorithm.
    if (props.Find(66, &number, &hash) == kPropText) {
      if (strcasecmp(hash.c_str(), "SHA256") == 0) c->SigningHashAlgorithm = 6;
      if (strcasecmp(hash.c_str(), "SHA512") == 0) c->SigningHashAlgorithm = 7;
    }
  }
  // The config's values point into the process-wide areas rather than holding the octets
  // themselves.
  ReadDh(props, 100, &c->DHKeyP, g_p640, sizeof g_p640);
  ReadDh(props, 101, &c->DHKeyG, g_g640, sizeof g_g640);
  ReadDh(props, 102, &c->DHKeyP2048, g_p2048, sizeof g_p2048);
  ReadDh(props, 103, &c->DHKeyG2048, g_g2048, sizeof g_g2048);
  if (gssp_get_algorithm_qop(&m, oid, 0, &c->algorithm_qop) != kGssComplete) c->algorithm_qop = {};
  // *out already holds the config at this point, so the caller has to release it even when this
  // failure is returned.
  if (uint32_t major = gssp_for_each_mech_setting(minor, oid, c, IdentitySetting)) return major;
  for (const Row& r : kAfter) Apply(props, r, c);
  if (minor) *minor = kMinorOk;
  return kGssComplete;
}

// Accepts a null pointer and an already released config, as deleting null does nothing and the
// pointer is cleared afterwards.
void release_mech_config(mech_config** config) {
  if (!config) return;
  delete *config;
  *config = nullptr;
}

}  // namespace kvgss
