// One database session of the driver. This holds the state that the byte
// layer, the error builders and the log need from a connection; the transport
// and the logon add their own members as they are built.
#pragma once

#include <cstdint>
#include <string>

#include "korvelinsql/conparams.h"

namespace korvelinsql {

class KorvelinConnection {
 public:
  explicit KorvelinConnection(ConParams params = {}) : m_params(std::move(params)) {}
  KorvelinConnection(const KorvelinConnection&) = delete;
  KorvelinConnection& operator=(const KorvelinConnection&) = delete;
  virtual ~KorvelinConnection() = default;

  uint64_t LogBits() const { return m_params.M_uLog; }
  bool Logging(uint64_t bit) const { return (m_params.M_uLog & bit) != 0; }

  // "17.20.7 con=0x... sess=N": names the connection in every log line.
  std::string String() const;

  ConParams m_params;
  uint32_t m_uSessionNo = 0;
  uint32_t m_uLogonSequenceNumber = 0;
  uint64_t m_uCryptoNonce = 0;
  uint32_t m_uRequestNo = 0;
};

}  // namespace korvelinsql
