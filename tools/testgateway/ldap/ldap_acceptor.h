// The test gateway's side of an LDAP logon, in place of a database server
// and its directory: it grants the features it is told to, agrees the
// Diffie-Hellman key, opens the protected logon name, asks `check` whether
// the user and password may log on, and answers with user-property records.
// Afterwards it wraps and unwraps the session's messages.
//
// Written from the message layouts over the shared protected-message
// routines, not over the client's state machine, so that a fault in one
// side's exchange does not hide behind the same fault in the other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/protect/protect.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "util/error.h"

namespace testgateway {

// An AuthMech parcel body offering the mechanism with this OID (layout 1,
// the OID, the default-mechanism sub-record).
Bytes authMechBody(const kvgss::kvgss_OID_desc_struct* oid, bool isDefault);
// The LDAP OID of the configured security library (configured on first use).
kv::Result<Bytes> ldapAuthMechBody();

// The user (before any "@") and password a logon name carries, and whether
// they may log on.
using LogonCheck = std::function<bool(const std::string& user, const std::string& password)>;

class LdapAcceptor {
 public:
  struct Options {
    uint32_t features = 0x1D;  // granted where the client offers them
    LogonCheck check;          // none: every logon is refused
    bool trailer = true;       // the first token ends in the library's trailer (not under KVNEGO)
  };
  static kv::Result<std::unique_ptr<LdapAcceptor>> Create(Options options);
  ~LdapAcceptor();
  LdapAcceptor(const LdapAcceptor&) = delete;
  LdapAcceptor& operator=(const LdapAcceptor&) = delete;

  // One step with the client's token (the first carries the library's
  // trailer, which must name LDAP, unless the options say it has none). A
  // refused logon is an error whose code is kRefused.
  kv::Result<Bytes> step(const Bytes& token);
  bool established() const { return state_ == State::Established; }
  const std::string& user() const { return user_; }
  uint32_t features() const { return features_; }

  kv::Result<Bytes> wrap(const Bytes& plain, bool confidential, int qop = 0);
  kv::Result<UnwrapResult> unwrap(const Bytes& message);

  static constexpr int kRefused = kErrInvalidLogon;

 private:
  enum class State { New, KeySent, AckSent, Established, Failed };
  explicit LdapAcceptor(Options o) : options_(std::move(o)) {}
  kv::Result<Bytes> answerOffer(const Bytes& token);
  kv::Error makeKeys(const uint8_t* peer, uint32_t length);
  kv::Result<Bytes> finishLogon(const Bytes& logon);
  void release();

  Options options_;
  State state_ = State::New;
  uint32_t features_ = 0;
  uint32_t primeLength_ = 0;
  kvgss::alg_dh_object* dh_ = nullptr;
  kvgss::alg_qop_object* objects_[4] = {};
  kvgss::session_key* keys_[4] = {};
  std::vector<kvgss::alg_qop> qops_;  // four negotiated, or the legacy one
  uint64_t send_ = 0, receive_ = 0;
  std::string user_;
};

}  // namespace testgateway
