// The test gateway's side of a KVNEGO logon, run through KVNEGO's own
// acceptor role: the candidates this library can accept (KV2) answer, the
// others are reported rejected, and the negotiation settles on KV2. No
// candidate on this side checks a password, so a gateway configured with
// users refuses every KVNEGO logon instead of letting any user in.
#pragma once

#include <memory>

#include "tools/testgateway/kv2/kv2_acceptor.h"
#include "util/error.h"

namespace testgateway {

// An AuthMech parcel body offering KVNEGO.
kv::Result<Bytes> kvnegoAuthMechBody();

class KvnegoAcceptor final : public MechContext {
 public:
  struct Options {
    bool refuseAll = false;
  };
  static kv::Result<std::unique_ptr<KvnegoAcceptor>> Create(Options options);
  ~KvnegoAcceptor();
  KvnegoAcceptor(const KvnegoAcceptor&) = delete;
  KvnegoAcceptor& operator=(const KvnegoAcceptor&) = delete;

  // One step; the first token carries the library's trailer, which must name
  // KVNEGO. A refused logon is an error with code 8017.
  kv::Result<Bytes> step(const Bytes& token);

  static constexpr int kRefused = 8017;

 private:
  explicit KvnegoAcceptor(Options o);
  Options options_;
};

}  // namespace testgateway
