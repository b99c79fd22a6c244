// What the gateway's acceptors over the security library's own mechanism
// tables (KV2, KVNEGO) do alike: find the mechanism's table, check that the
// first token's trailer names the mechanism, wrap and unwrap, and word a
// failure with the mechanism's status text. Each acceptor keeps its own
// context, credential and error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "util/error.h"

namespace kvgss {
struct kvgss_OID_desc_struct;
struct kvgss_mech_function_table;
struct kvgss_buffer_desc_struct;
}  // namespace kvgss

namespace testgateway {

using Bytes = std::vector<uint8_t>;

struct UnwrapResult {
  Bytes plain;
  bool confidential = false;
  int qop = 0;
  uint32_t verdict = 0;  // sequence verdict bits (duplicate 2, old 4, unsequenced 8, gap 16)
};

struct MechCalls {
  const kvgss::kvgss_OID_desc_struct* oid;
  const char* name;                            // "KV2"
  const char* (*statusText)(uint32_t minor);  // the mechanism's minor status texts

  // The mechanism's table, or nullptr when the library cannot use it.
  const kvgss::kvgss_mech_function_table* table() const;
  kv::Error fail(const char* what, uint32_t major, uint32_t minor) const;
  // Reads and removes the first token's trailer; false with `minor` set
  // when it cannot be read, false with `otherMech` set when it names
  // another mechanism.
  bool readTrailer(kvgss::kvgss_buffer_desc_struct& in, uint32_t& major, uint32_t& minor, bool& otherMech) const;
  // Wrap and unwrap on an established context; failures carry the minor
  // status as their code.
  kv::Result<Bytes> wrap(void* ctx, const Bytes& plain, bool confidential, int qop) const;
  kv::Result<UnwrapResult> unwrap(void* ctx, const Bytes& message) const;
};

// An acceptor's context over one of those tables, and what the session
// does with it once established.
class MechContext {
 public:
  bool established() const { return established_; }
  kv::Result<Bytes> wrap(const Bytes& plain, bool confidential, int qop = 0) {
    return calls_.wrap(ctx_, plain, confidential, qop);
  }
  kv::Result<UnwrapResult> unwrap(const Bytes& message) { return calls_.unwrap(ctx_, message); }

 protected:
  explicit MechContext(const MechCalls& calls) : calls_(calls) {}
  // The start of every step: the mechanism must be usable, and the first
  // token's trailer must name it (the trailer is then removed). Nullopt
  // when the step can go on, else its error; `withCodes`: the error
  // carries the minor status as its code.
  std::optional<kv::Error> beginStep(kvgss::kvgss_buffer_desc_struct& in, bool withCodes);
  const MechCalls& calls_;
  void* ctx_ = nullptr;
  bool first_ = true;
  bool established_ = false;
};

// The bytes of a buffer the library allocated, which is then released.
Bytes takeBuffer(kvgss::kvgss_buffer_desc_struct* b);

}  // namespace testgateway
