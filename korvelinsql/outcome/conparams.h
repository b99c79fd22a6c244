// The driver's connection parameters, decoded from the JSON connection
// string. Every value in that string is a JSON string; numbers and booleans
// are written inside it ("1025", "true"). Keys match the table ignoring case
// and a key outside the table is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvelinsql {

inline constexpr std::string_view kDriverVersion = "17.20.7";

struct ConParams {
  ConParams() = default;
  ConParams(const ConParams&) = default;
  ConParams(ConParams&&) = default;
  ConParams& operator=(const ConParams&) = default;
  ConParams& operator=(ConParams&&) = default;
  // Wipes the password and the log-on data before their memory goes back.
  ~ConParams();

  std::string M_sAccount;
  std::string M_sBrowser;
  int32_t M_nBrowserTabTimeout = 5;
  uint32_t M_uBrowserTimeout = 180;
  std::string M_sClientExtra;
  std::string M_sClientKind;
  std::string M_sClientOsName;
  std::string M_sClientStack;
  std::string M_sClientVmName;
  bool M_bColumnName = false;
  uint32_t M_uLCCIntervalMs = 1000;
  uint32_t M_uLCCLimit = 3;
  uint32_t M_uConnectFailureTTL = 0;
  uint16_t M_uConnectFunction = 0;
  uint32_t M_uConnectTimeoutMs = 10000;
  bool M_bCop = true;
  bool M_bCopLast = false;
  std::string M_sDatabase;
  uint32_t M_uDbsPort = 1025;
  bool M_bEncryptData = false;
  bool M_bFakeResultSets = false;
  std::string M_sFieldQuote = "\"";
  std::string M_sFieldSeparator = ",";
  std::string M_sHostName;
  uint32_t M_uHTTPSPort = 443;
  bool M_bImmediate = true;
  bool M_bLOBSupport = true;
  uint64_t M_uLog = 0;
  std::string M_sLogData;
  std::string M_sLogMech = "KV2";
  uint32_t M_uLogonSequenceNumber = 0;
  uint32_t M_uMaxMessageBodySize = 2097000;
  std::string M_sOIDCScope = "openid";
  std::string M_sOIDCToken = "access_token";
  std::string M_sPartition = "DBC/SQL";
  std::string M_sPassword;
  bool M_bPOSIXlt = false;
  bool M_bSIPSupport = true;
  std::string M_sSSLCAFile;
  std::string M_sSSLCAPath;
  std::string M_sSSLCipher;
  std::string M_sSSLMode = "PREFER";
  std::string M_sSSLProtocol = "TLSv1.2";
  bool M_bKorvelinValues = false;
  std::string M_sTMode = "DEFAULT";
  std::string M_sUserName;

  // Derived by ParseConParams.
  int m_nSSLModeLevel = 3;
  std::vector<uint16_t> m_auTLSCiphers;
  uint16_t m_uTLSVersion = 0x0303;

  // Every field by key for log lines, with `password` and `logdata` masked.
  std::string LogText() const;
};

enum SSLModeLevel : int {
  kSSLDisable = 1,
  kSSLAllow = 2,
  kSSLPrefer = 3,
  kSSLRequire = 4,
  kSSLVerifyCA = 5,
  kSSLVerifyFull = 6,
};

// Decodes, checks in a fixed order, and derives the TLS settings. The record
// is yielded together with the first failure; callers use it only on success.
kv::Error ParseConParams(std::string_view json, ConParams& out);

// The 28 keys a delegated session copies from its parent, values as text.
std::map<std::string, std::string> getDelegatedConParams(const ConParams& p);

// One character, a Unicode scalar value, not CR, LF or U+FFFD.
bool validFieldDelimiter(std::string_view s);

// TLS name tables over what the TLS library implements.
const std::map<std::string, uint16_t, std::less<>>& cipherSuiteNames();
const std::map<std::string, uint16_t, std::less<>>& protocolNames();
struct CipherSuite {
  std::string iana, openssl;
  uint16_t id = 0;
  bool tls13 = false;
};
std::optional<CipherSuite> cipherSuiteById(uint16_t id);
std::string_view protocolVersionName(uint16_t version);  // empty when unnamed

}  // namespace korvelinsql
