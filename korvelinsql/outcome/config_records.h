// What the configuration handshake learns: the database's `config` and the
// gateway's `gtwConfig`, one of each per connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvelinsql {

struct VProc {
  uint16_t M_uVProcNumber = 0;
  uint8_t M_uVProcState = 0;
};

struct Charset {
  std::string M_sCharsetName;
  uint8_t M_uCharsetCode = 0;
  uint8_t m_uInternationalHash = 0;
};

#include "korvelinsql/outcome/config_fields.inc"

struct GtwConfig {
  uint8_t m_uSSO = 0;
  std::vector<uint8_t> m_abyKVGSSVersion;
  bool m_bUTF16Creds = false;
  uint16_t m_uNodeId = 0;
  bool m_bRecoverableProtocol = false;
  bool m_bControlData = false;
  bool m_bRedrive = false;
  uint8_t m_uSecurityPolicy = 0;
  uint8_t m_uNegoMech = 0;
  std::string m_sIdentityProviderClientID;
  std::string m_sIdentityProviderURL;
  bool m_bSupportsTLS = false;
  uint8_t m_byLegacyPort = 0;
  uint8_t m_byHTTPSPort = 0;
};

}  // namespace korvelinsql
