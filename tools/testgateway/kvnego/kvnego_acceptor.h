// The test gateway's side of a KVNEGO logon, run through KVNEGO's own
// acceptor role. The security library is a client and accepts only KV2
// contexts itself, so this side hands KVNEGO an acceptor of its own for each
// candidate (the gateway's JWT, LDAP and Kerberos acceptors, and KV2 through
// the library): a session accepts the candidates its options name, the
// others fail their first step as mechanisms this server does not run, and
// the negotiation settles on the first candidate in KVNEGO's order that
// both sides could establish. KV2 checks no password, so with users
// configured it is refused.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"
#include "util/error.h"

namespace testgateway {

// An AuthMech parcel body offering KVNEGO.
kv::Result<Bytes> kvnegoAuthMechBody();

class KvnegoAcceptor final : public MechContext {
 public:
  struct Options {
    // The candidates accepted, by name: "KRB5", "JWT", "LDAP", "KV2".
    std::vector<std::string> mechs = {"KV2"};
    // Known users and their passwords: LDAP checks a logon against them, a
    // Kerberos principal's user must be one of them; with users, KV2 is refused.
    std::map<std::string, std::string> users;
    std::string jwtKey;  // JWT: the key of accepted tokens; empty refuses every token
  };
  static kv::Result<std::unique_ptr<KvnegoAcceptor>> Create(Options options);
  ~KvnegoAcceptor();
  KvnegoAcceptor(const KvnegoAcceptor&) = delete;
  KvnegoAcceptor& operator=(const KvnegoAcceptor&) = delete;

  // One step; the first token carries the library's trailer, which must name
  // KVNEGO. A logon that no accepted candidate lets in is an error with code
  // kRefused.
  kv::Result<Bytes> step(const Bytes& token);
  // The candidate the negotiation settled on ("JWT", ...); empty before.
  const std::string& settled() const { return settled_; }

  static constexpr int kRefused = kErrInvalidLogon;

  // What the candidate acceptors read of the session they serve.
  const Options& options() const { return options_; }

 private:
  explicit KvnegoAcceptor(Options o);
  Options options_;
  std::string settled_;
};

}  // namespace testgateway
