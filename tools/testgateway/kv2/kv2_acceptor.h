// The test gateway's KV2 acceptor: the gateway side of a KV2 logon and of the
// session's protected messages, run through the same mechanism code a client
// uses (KV2's acceptor role), so that a logon against the gateway exercises
// the real exchange, keys and layouts.
//
// One Kv2Acceptor per session. The process's security library is configured
// once (built-in configuration, KV2 in the built-in table); a driver in the
// same process shares that configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/testgateway/kv2/mech_calls.h"
#include "util/error.h"

namespace testgateway {

// Configures the security library for the process unless it already is.
kv::Error ensureSecurityLibrary();

class Kv2Acceptor final : public MechContext {
 public:
  static kv::Result<std::unique_ptr<Kv2Acceptor>> Create();
  ~Kv2Acceptor();
  Kv2Acceptor(const Kv2Acceptor&) = delete;
  Kv2Acceptor& operator=(const Kv2Acceptor&) = delete;

  // One context step with the client's token; the first token carries the
  // library's trailer, which must name KV2 and is removed. Returns the reply
  // token (empty when there is nothing to send). Errors carry the minor
  // status as their code; a failed step may still have a reply (the
  // confirmation verdict "secrets differ"), returned through *reply_on_error.
  kv::Result<Bytes> step(const Bytes& token, Bytes* reply_on_error = nullptr);

 private:
  Kv2Acceptor();
  void* cred_ = nullptr;
};

}  // namespace testgateway
