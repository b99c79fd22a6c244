// The records behind KV2's credentials and contexts, shared by the context
// establishment and message protection halves of the mechanism.
#pragma once

#include <cstdint>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss::kv2 {

inline constexpr uint32_t kIndefinite = 0xFFFFFFFF;
inline constexpr uint32_t kOfferedFlags = kCtxSequenced | kCtxFourQops | kCtxStructured;

struct credential {
  kvgss_version_desc_struct version;
  gssp_name* name;
  uint32_t lifetime;
  int usage;
  kvgss_OID_set mechs;
};

// kFailed: a step after the first failed; the context only answers "internal
// failure" until it is deleted (a second answer must not rebuild its keys).
enum State : uint32_t { kNew = 0, kOfferSent = 1, kAnswerSent = 2, kAwaitVerdict = 3, kEstablished = 4, kFailed = 5 };

struct context {
  gssp_name* source_name;
  gssp_name* target_name;
  uint8_t direction;  // 0 initiator, 1 acceptor
  uint8_t reserved;
  alg_dh_object* dh;
  alg_qop_object* objects[4];
  alg_qop_head legacy_qop;
  alg_qop* qops;  // malloc'ed, qop_count records
  uint32_t qop_count;
  uint32_t prime_length;
  uint32_t key_confirmation;
  uint32_t ready;
  uint32_t state;
  uint32_t flags;
  uint64_t send_sequence;
  uint64_t receive_sequence;
  int32_t replay_detection;
  int32_t sequence_detection;
  session_key* keys[4];
  kvgss_buffer_desc_struct user_properties;
};

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out);
uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state);
uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out);
void FillMessageSlots(kvgss_mech_function_table* t);

}  // namespace kvgss::kv2
