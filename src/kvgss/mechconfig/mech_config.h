// The settings of a mechanism (LDAP, JWT, Kerberos), read once when the
// library is configured from the mechanism's properties and identity-mapping
// settings, and only read afterwards by every context of that mechanism.
//
// Yes/no fields are 1 or 0 (0 when absent or of another type); texts are
// absent (nullopt) unless the property exists; numbers are the integer, -1
// for a property of another type. The Diffie-Hellman values point into four
// process-wide areas that every record shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

struct dh_value {
  uint32_t length;
  const uint8_t* bytes;
};

struct mech_config {
  std::string name;
  const kvgss_OID_desc_struct* mechanism = nullptr;
  int32_t AuthenticationSupported = 0, AuthorizationSupported = 0, SingleSignOnSupported = 0, MechanismEnabled = 0,
          DefaultMechanism = 0, MechanismRank = 0, GenerateCredentialFromLogon = 0, DelegateCredentials = 0,
          MutualAuthentication = 0, ReplayDetection = 0, OutOfSequenceDetection = 0, ConfidentialityDesired = 0,
          IntegrityDesired = 0, AnonymousAuthentication = 0, DesiredContextTime = 0, DesiredCredentialTime = 0,
          CredentialUsage = 0, UseLdapConfig = 0;
  std::string default_name;  // "default_<name>"
  std::optional<std::string> LdapServerName;
  int32_t LdapServerPort = 389;
  std::optional<std::string> LdapServerRealm, LdapSystemFQDN, LdapBaseFQDN, LdapGroupBaseFQDN, LdapUserBaseFQDN,
      LdapClientReferrals, LdapClientDeref;
  int32_t LdapClientDebug = 0, LdapClientRebindAuth = 0;
  std::optional<std::string> LdapClientSaslSecProps, LdapClientTlsCACert, LdapClientTlsCACertDir, LdapClientTlsCert,
      LdapClientTlsKey, LdapClientTlsRandFile, LdapClientTlsReqCert, LdapClientTlsCipherSuite, LdapClientTlsCRLCheck;
  int32_t LdapAllowUnsafeServerConnect = 0;
  std::optional<std::string> LdapClientMechanism;
  int32_t LdapServiceBindRequired = 0, LdapClientUseTls = 0;
  std::optional<std::string> LdapServiceFQDN, LdapServicePassword;
  int32_t LdapServicePasswordProtected = 0;
  std::optional<std::string> LdapServicePasswordFile;
  int32_t ProxySupported = 0;
  std::optional<std::string> CertificateFile, PrivateKeyFile, PrivateKeyPassword;
  int32_t PrivateKeyPasswordProtected = 0;
  std::optional<std::string> CACertFile, CACertDir;
  int32_t SigningHashAlgorithm = 0;  // 6 SHA256, 7 SHA512
  int32_t CredentialIsUPN = 0;
  dh_value DHKeyP{}, DHKeyG{}, DHKeyP2048{}, DHKeyG2048{};
  alg_qop_head algorithm_qop{};
  int32_t identity_mapping = 0;
  std::optional<std::string> KorvelinKeyTab;
  int32_t MechanismIgnoresQop = 0;
  std::optional<std::string> JWTDecryptionKeyFile, JWTVerificationKeyFile;
  int32_t JWTSkewTime = 0;
  std::optional<std::string> JWTKeyDirectory;
  int32_t JWTKeyCacheRefreshTime = 0, JWTRestAPITimeLimit = 0, JWTRestAPIMaxTimeAllowed = 0;

  mech_config() = default;
  mech_config(const mech_config&) = delete;
  mech_config& operator=(const mech_config&) = delete;
  ~mech_config();  // wipes the passwords it holds
};

inline constexpr uint32_t kMinorMechConfigArgument = 0xE10000D9;

// Allocates and fills a record for the named mechanism. A missing name or
// output: kGssCallInaccessibleRead with 0xE10000D9; an unknown mechanism:
// the registry's failure, before anything is allocated; a failing walk over
// the settings is returned as is, with the record kept in *out.
uint32_t load_mech_config(uint32_t* minor, const char* name, mech_config** out);
void release_mech_config(mech_config** config);

// The text form of a property of `kind` (1 number, 2 text, 3 yes/no): a
// text as is, yes/no as "yes"/"no", a number in decimal; nullopt for an
// unknown kind or a text kind without text.
std::optional<std::string> property_to_text(uint32_t kind, int32_t number, const char* text);

// Decodes hexadecimal text into `area`; *value becomes (area, bytes
// decoded). A text of more than twice the area, of 512 or more characters
// with an odd count, or with a character that is not a hexadecimal digit is
// refused: false, with a length of 0 and the area unchanged. Below 512
// characters an odd last character is ignored.
bool hex_to_bytes(dh_value* value, const char* text, uint8_t* area, uint32_t area_size);

}  // namespace kvgss
