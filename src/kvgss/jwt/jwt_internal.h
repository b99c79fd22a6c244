// The records behind JWT credentials and contexts.
#pragma once

#include <cstdint>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss::jwt {

// InquireContext reports this as the lifetime of a context whatever the JWT itself says about
// expiry.
inline constexpr uint32_t kIndefinite = 0xFFFFFFFF;

struct credential {
  kvgss_version_desc_struct version;
  gssp_name* name;
  uint32_t lifetime;
  int usage;
  kvgss_OID_set mechs;
  kvgss_buffer_desc_struct token;   // encrypted with the library's buffer protection
  kvgss_buffer_desc_struct second;  // the optional second value of the token element; always empty
};

// InquireContext calls a context open at kEstablished alone. A refused server token leaves the
// state at kOfferSent.
enum State : uint32_t { kNew = 0, kOfferSent = 1, kEstablished = 3 };

struct context {
  gssp_name* source_name;
  gssp_name* target_name;
  uint8_t acceptor;
  const kvgss_OID_desc_struct* mechanism;
  alg_dh_object* dh;
  uint32_t prime_length;
  int32_t key_exchange;
  alg_qop_object* objects[4];
  // Indexed by QOP, 0 to 3. An empty slot means that QOP cannot be used, which QopOk tests before
  // a key is taken.
  session_key* keys[4];
  alg_qop* qops;
  uint32_t qop_count;
  // Gates the message calls through Check; it is separate from state, which InquireContext reads.
  uint32_t ready;
  uint32_t state;
  uint32_t features;
  // The number the next outgoing header carries.
  uint64_t send_sequence;
  uint64_t receive_sequence;
  kvgss_buffer_desc_struct user_properties;
};

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out);
uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out);
void FillMessageSlots(kvgss_mech_function_table* t);

}  // namespace kvgss::jwt
