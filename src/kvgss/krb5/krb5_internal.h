// The records behind Kerberos/Negotiate credentials and contexts, shared by
// the context establishment and the message protection halves.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"
#include "src/kvgss/sspi/sspi.h"

namespace kvgss::krb5 {

inline constexpr uint32_t kChunkSize = 64512;   // largest piece of one protected message
inline constexpr uint32_t kChunkLimit = 64585;  // kChunkSize plus the per-piece overhead

struct credential {
  uint32_t usage;
  kvgss_OID_set actual_mechs;
  char* package_name;
  uint8_t layout;                     // 2: every token and message has the 16-byte header
  kvgss_buffer_desc_struct logon_data;  // kept encrypted
  sspi::Handle* handle;
};

enum State : int32_t { kNew = 0, kUnderWay = 1, kEstablished = 2 };

struct context {
  uint8_t stream_form;  // 0 unknown, 1 explicit lengths, 2 one stream
  uint8_t acceptor;     // 0: we initiated
  uint8_t layout;
  uint8_t owns_cred;
  uint32_t delegate;
  credential* cred;
  uint8_t chunked;
  uint32_t chunk_size;
  uint32_t chunk_limit;
  int32_t state;
  uint8_t has_logon_data;
  uint32_t peer_caps;
  int32_t ignores_qop;
  sspi::Handle* handle;
};

// The 16-byte header in front of tokens and messages.
void PutHeader(uint8_t* at, uint8_t type, uint8_t step, uint8_t acceptor, uint32_t length, uint8_t flags,
               uint32_t caps);
void PutU32(uint8_t* p, uint32_t v);
uint32_t GetU32(const uint8_t* p);

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out);
void FillMessageSlots(kvgss_mech_function_table* t);

}  // namespace kvgss::krb5
