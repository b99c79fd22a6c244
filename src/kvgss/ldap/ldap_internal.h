// The records behind LDAP credentials and contexts, shared by the context
// establishment and message protection halves of the mechanism.
#pragma once

#include <cstdint>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"
#include "src/kvgss/mechconfig/mech_config.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss::ldap {

inline constexpr uint32_t kIndefinite = 0xFFFFFFFF;

// Context flags.
inline constexpr uint32_t kDelegation = 0x0001, kConfidentiality = 0x0002, kIntegrity = 0x0004, kKeysReady = 0x0010,
                          kComplete = 0x0020, kReplay = 0x0080, kSequence = 0x0100;

struct credential {
  kvgss_version_desc_struct version;
  gssp_name* name;  // its last (canonical) text is kept encrypted
  uint32_t lifetime;
  int usage;
  kvgss_OID_set mechs;
};

// Message protection never looks at this state. It asks for kKeysReady in the flags, so a context
// can have usable keys before it reaches kEstablished, and only kEstablished makes InquireContext
// report it open.
enum State : uint32_t { kNew = 0, kOfferSent = 1, kKeySent = 3, kLogonSent = 4, kEstablished = 5 };

struct context {
  gssp_name* source_name;
  gssp_name* target_name;
  uint8_t acceptor;
  alg_dh_object* dh;
  alg_qop_object* objects[4];
  alg_qop_head legacy_qop;
  alg_qop* qops;
  uint32_t qop_count;
  uint32_t prime_length;
  uint32_t state;
  uint32_t flags;
  uint32_t features;
  // The next outgoing header takes its number from here. The shared wrap and MIC steps receive the
  // field's address after the header has been built.
  uint64_t send_sequence;
  uint64_t receive_sequence;
  // Indexed by QOP. A null entry makes QopOk refuse that QOP even where the features allow it, and
  // without the four-QOP feature only entry 0 can pass.
  session_key* keys[4];
  kvgss_buffer_desc_struct user_properties;
};

const mech_config* Config();
uint32_t ReturnFlags(const context* c);
uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out);
uint32_t DeleteContext(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* out);
void FillMessageSlots(kvgss_mech_function_table* t);

}  // namespace kvgss::ldap
