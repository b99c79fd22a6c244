// One database session of the driver: its parameters, its socket, what the
// configuration handshake learnt, and the security hooks. Used by one caller
// at a time; the transport and the logon fill it as a connection is made.
// The layers above keep their state on it in parts (ConnectionPart).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/outcome/config_records.h"
#include "korvelinsql/outcome/conparams.h"
#include "korvelinsql/outcome/deferred_lobs.h"
#include "util/error.h"

namespace korvelinsql {

// What the driver needs of the security client for one connection: the
// mechanism list of the handshake and message protection. Each call returns
// the major status (0 is success) and writes the minor status; output bytes
// are the driver's own copies, except unwrap's plaintext, which `take` reads
// where the security client made it (a large result is many messages) and
// which lives only during the call. wrap appends its token to `output`, so
// that the message's clear header can stand before it without a second
// copy. The security client implements this.
class SecurityHooks {
 public:
  virtual ~SecurityHooks() = default;
  virtual uint32_t appendCommonMechsList(uint64_t flags, uint32_t& minor, ByteView authMechParcel) = 0;
  virtual uint32_t wrap(uint32_t& minor, bool confidentiality, uint32_t qop, ByteView input, bool& confApplied,
                        Bytes& output) = 0;
  virtual uint32_t unwrap(uint32_t& minor, ByteView input, const std::function<void(ByteView)>& take, bool& confApplied,
                          uint32_t& qopApplied) = 0;
};

class KorvelinConnection;
class Socket;

// Owns the connection's socket without this layer knowing the transport's
// types: the deleter is taken where the socket is made (or handed over),
// where its type is complete, so destroying it here needs nothing of the
// layer above.
struct SocketDeleter {
  SocketDeleter() = default;
  template <typename T>
  SocketDeleter(std::default_delete<T>) : destroy([](Socket* s) { delete static_cast<T*>(s); }) {}  // NOLINT
  void operator()(Socket* s) const {
    if (s) destroy(s);
  }
  void (*destroy)(Socket*) = nullptr;
};
using SocketPtr = std::unique_ptr<Socket, SocketDeleter>;

// State an upper layer keeps on a connection: the connection owns it and
// ends it at Close, without reading it.
class ConnectionPart {
 public:
  virtual ~ConnectionPart() = default;
  // Ends what the part holds open; Close calls it before the Logoff.
  virtual kv::Error end(const KorvelinConnection& conn) = 0;
};

class KorvelinConnection {
 public:
  explicit KorvelinConnection(ConParams params = {});
  KorvelinConnection(const KorvelinConnection&) = delete;
  KorvelinConnection& operator=(const KorvelinConnection&) = delete;
  virtual ~KorvelinConnection();

  uint64_t LogBits() const { return m_params.M_uLog; }
  bool Logging(uint64_t bit) const { return (m_params.M_uLog & bit) != 0; }

  // "17.20.7 con=0x... sess=N": names the connection in every log line.
  std::string String() const;

  // Closes and forgets the socket; later sends fail with "Connection is closed".
  void alwaysCloseSocket();
  // The operations below belong to the logon (logon/connection_ops.cpp)
  // and are for its layer and the layers above it.
  // Closes the socket, putting a close failure into `slot` when it is still empty.
  void alwaysCloseSocket(kv::Error* slot);
  // Closes the socket when `slot` holds an error.
  void closeSocketOnError(const kv::Error& slot);
  // gss_term for the connection's security record (when it has one); a
  // failure goes into `slot` when it is still empty.
  void freeGssMemory(kv::Error* slot);

  // Builds a request with this connection's session number and message
  // counter. request -1 takes the next request number.
  Bytes makeMessage(uint8_t cls, uint8_t kind, int64_t request, Pieces parcels);
  Bytes makeMessage(uint8_t cls, uint8_t kind, int64_t request, std::initializer_list<ByteView> parcels) {
    return makeMessage(cls, kind, request, Pieces(parcels.begin(), parcels.size()));
  }

  ConParams m_params;
  SocketPtr m_socket;
  std::unique_ptr<SecurityHooks> m_pSecurity;
  ConfigRecord m_config;
  GtwConfig m_gtwConfig;
  uint32_t m_uSessionNo = 0;
  uint32_t m_uLogonSequenceNumber = 0;
  uint64_t m_uCryptoNonce = 0;
  uint32_t m_uRequestNo = 0;
  uint8_t m_uSecurityRequired = 0;
  uint8_t m_uConfidentialityRequired = 0;
  uint32_t m_uSecurityLevel = 0;
  bool m_bLoggedOn = false;
  bool m_bInTransaction = false;
  // Set by every send: whether the request went out protected. Its answer
  // must then be protected too; only the holder of the session's keys can
  // make one, so a clear answer is someone else's.
  bool m_bProtectedRequestPending = false;
  bool m_bAutoCommit = true;  // the generic SQL layer's autocommit flag
  // Whole messages received on the session: a caller whose request failed
  // tells by it whether any answer to it came before the failure.
  uint64_t m_uMessagesReceived = 0;

  // Storage of a received message nothing refers to any more, kept for the
  // next receive: a large result arrives as many messages of the same size,
  // and fresh storage for each would be mapped and faulted in each time.
  Bytes m_spareReceiveBuffer;

  // Files sent to the database (elicited, or read for KORVELIN_READ_CSV),
  // since the caller last took them (the path as opened).
  std::vector<std::string> m_sentFiles;
  // Files result sets were exported to, since the caller last took them
  // (the path as opened, which the caller's rule judged).
  std::vector<std::string> m_exportedFiles;
  // Values bound as tokens until the database asks for their bytes.
  DeferredLobStore m_deferredLobs;
  // Per request text, the error texts that KORVELIN_GET_ERRORS returns.
  std::map<std::string, std::vector<std::string>> m_mapRequestToErrors;

  // Written by connectToHost (concurrent_connect.h).
  std::vector<uint32_t> m_auPorts;
  int m_nConnectAttempts = 0;
  int m_nConnectFailures = 0;
  std::chrono::nanoseconds m_durConnectTotalTime{0};
  std::chrono::nanoseconds m_durConnectTime{0};
  std::string m_sCertStatus;  // empty for a plain connection
  std::string m_sConnectedHostName;

  // Written by the logon (logon.cpp).
  std::string m_sConnectionID;  // lower-case hex of a process-wide counter
  uint16_t m_uHostID = 0;
  bool m_bBrowserAuth = false;
  bool m_bSkipFrame = false;
  bool m_bRNPActive = false;
  bool m_bRedriveActive = false;

  // The bulk transfer's part (bulk_managers.h: bulkTransfer); Close ends it.
  std::unique_ptr<ConnectionPart> m_pBulkTransfer;
};

// A connection named in a log line. Its String() is made only when the line
// is written: the argument of a trace call is evaluated whether or not the
// connection logs, and the calls on every message's road log nothing.
struct ConnLabel {
  const KorvelinConnection& conn;
};
inline ConnLabel Label(const KorvelinConnection& c) { return ConnLabel{c}; }

}  // namespace korvelinsql

template <>
struct fmt::formatter<korvelinsql::ConnLabel> : fmt::formatter<std::string> {
  auto format(const korvelinsql::ConnLabel& l, format_context& ctx) const {
    return fmt::formatter<std::string>::format(l.conn.String(), ctx);
  }
};
