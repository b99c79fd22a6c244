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

#include "util/error.h"

namespace testgateway {

using Bytes = std::vector<uint8_t>;

// Configures the security library for the process unless it already is.
kv::Error ensureSecurityLibrary();

struct UnwrapResult {
  Bytes plain;
  bool confidential = false;
  int qop = 0;
  uint32_t verdict = 0;  // sequence verdict bits (duplicate 2, old 4, unsequenced 8, gap 16)
};

class Kv2Acceptor {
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
  bool established() const { return established_; }

  kv::Result<Bytes> wrap(const Bytes& plain, bool confidential, int qop);
  kv::Result<UnwrapResult> unwrap(const Bytes& message);

 private:
  Kv2Acceptor() = default;
  void* cred_ = nullptr;
  void* ctx_ = nullptr;
  bool first_ = true;
  bool established_ = false;
};

}  // namespace testgateway
