// The test gateway's side of a JWT logon: it answers the client information
// token with its Diffie-Hellman parameters and QOP choice, opens the
// encrypted JWT under the agreed keys and accepts it only when it is an
// HS256 token signed with the configured key (see hs256.h). Afterwards it
// wraps and unwraps the session's messages. Written from the token layouts
// over the shared protection routines, not over the client's code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/protect/protect.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "util/error.h"

namespace testgateway {

// An AuthMech parcel body offering JWT.
kv::Result<Bytes> jwtAuthMechBody();

class JwtAcceptor {
 public:
  struct Options {
    std::string key;            // HMAC-SHA256 key of accepted tokens; empty refuses every token
    uint32_t features = 0x15;   // the feature word answered
    bool trailer = true;        // the first token ends in the library's trailer (not under KVNEGO)
  };
  static kv::Result<std::unique_ptr<JwtAcceptor>> Create(Options options);
  ~JwtAcceptor();
  JwtAcceptor(const JwtAcceptor&) = delete;
  JwtAcceptor& operator=(const JwtAcceptor&) = delete;

  // One step with the client's token (the first carries the library's
  // trailer, which must name JWT, unless the options say it has none).
  // After the encrypted JWT the answer is empty; a refused token is an
  // error with code kRefused.
  kv::Result<Bytes> step(const Bytes& token);
  bool established() const { return established_; }
  const std::string& subject() const { return subject_; }

  kv::Result<Bytes> wrap(const Bytes& plain, bool confidential, int qop = 0);
  kv::Result<UnwrapResult> unwrap(const Bytes& message);

  static constexpr int kRefused = kErrInvalidLogon;

 private:
  explicit JwtAcceptor(Options o) : options_(std::move(o)) {}
  kv::Result<Bytes> answerClientInfo(const Bytes& token);
  kv::Result<Bytes> readEncryptedJwt(const Bytes& token);

  Options options_;
  int steps_ = 0;
  bool established_ = false;
  uint32_t primeLength_ = 0;
  kvgss::alg_dh_object* dh_ = nullptr;
  kvgss::alg_qop_object* objects_[4] = {};
  kvgss::session_key* keys_[4] = {};
  std::vector<kvgss::alg_qop> qops_;
  uint64_t send_ = 1;
  std::string subject_;
};

}  // namespace testgateway
