// The function table through which the library reaches a logon mechanism:
// one version cell (1) and 62 operation slots. Slot numbers below are the
// table's (1..62); "position" in the registry code is slot - 1. An empty slot
// makes the operation "not available" for that mechanism.
//
// Mechanisms come only from the built-in initialiser table: nothing is ever
// loaded by a name taken from the configuration or the environment.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

using kvgss_buf = kvgss_buffer_desc_struct;
using kvgss_oid = kvgss_OID_desc_struct;

struct kvgss_mech_function_table {
  uint64_t version;  // 1
  uint32_t (*acquire_cred)(uint32_t* minor, void* desired_name, uint32_t time_req, const kvgss_OID_set_desc_struct* mechs,
                           int usage, void** cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec);     // 1
  uint32_t (*release_cred)(uint32_t* minor, void** cred);                                             // 2
  uint32_t (*inquire_cred)(uint32_t* minor, void* cred, void** name, uint32_t* lifetime, int* usage,
                           kvgss_OID_set* mechs);                                                      // 3
  void* reserved4;
  void* reserved5;
  uint32_t (*export_cred)(uint32_t* minor, void* cred, kvgss_buf* token, int option);                 // 6
  uint32_t (*import_cred)(uint32_t* minor, const kvgss_buf* token, void** cred, kvgss_OID* mech);    // 7
  void* store_cred;                                                                                   // 8
  void* store_cred_into;                                                                              // 9
  void* reserved10;
  uint32_t (*init_sec_context)(uint32_t* minor, void* cred, void** ctx, void* target, const kvgss_oid* mech,
                               uint32_t flags, uint32_t time_req, void* bindings, const kvgss_buf* input,
                               kvgss_OID* actual_mech, kvgss_buf* output, uint32_t* ret_flags,
                               uint32_t* time_rec);                                                   // 11
  uint32_t (*accept_sec_context)(uint32_t* minor, void** ctx, void* cred, const kvgss_buf* input, void* bindings,
                                 void** source, kvgss_OID* mech, kvgss_buf* output, uint32_t* ret_flags,
                                 uint32_t* time_rec, void** delegated);                               // 12
  uint32_t (*delete_sec_context)(uint32_t* minor, void** ctx, kvgss_buf* output);                     // 13
  uint32_t (*export_sec_context)(uint32_t* minor, void** ctx, kvgss_buf* token);                     // 14
  void* reserved15;
  uint32_t (*inquire_context)(uint32_t* minor, void* ctx, void** source, void** target, uint32_t* lifetime,
                              kvgss_OID* mech, uint32_t* flags, int* local, int* open);              // 16
  void* reserved17;
  uint32_t (*context_time)(uint32_t* minor, void* ctx, uint32_t* time);                              // 18
  uint32_t (*wrap_size_limit)(uint32_t* minor, void* ctx, int conf, int qop, uint32_t size, uint32_t* max); // 19
  uint32_t (*wrap)(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buf* in, int* conf_state,
                   kvgss_buf* out);                                                                   // 20
  uint32_t (*unwrap)(uint32_t* minor, void* ctx, const kvgss_buf* in, kvgss_buf* out, int* conf_state,
                     int* qop_state);                                                                 // 21
  uint32_t (*get_mic)(uint32_t* minor, void* ctx, int qop, const kvgss_buf* msg, kvgss_buf* token);  // 22
  uint32_t (*verify_mic)(uint32_t* minor, void* ctx, const kvgss_buf* msg, const kvgss_buf* token,
                         int* qop_state);                                                             // 23
  uint32_t (*compare_name)(uint32_t* minor, void* a, void* b, int* equal);                            // 24
  uint32_t (*release_name)(uint32_t* minor, void** name);                                             // 25
  uint32_t (*export_name)(uint32_t* minor, void* name, kvgss_buf* out, int option);                  // 26
  void* reserved27;
  uint32_t (*inquire_names_for_mech)(uint32_t* minor, const kvgss_oid* mech, kvgss_OID_set* types);  // 28
  void* reserved29;
  uint32_t (*display_name)(uint32_t* minor, void* name, kvgss_buf* text, kvgss_OID* type);           // 30
  uint32_t (*canonicalize_name)(uint32_t* minor, void* name, const kvgss_oid* mech, void** out);     // 31
  uint32_t (*duplicate_name)(uint32_t* minor, void* name, void** out);                                // 32
  uint32_t (*release_buffer)(uint32_t* minor, kvgss_buf* buffer);                                     // 33
  uint32_t (*indicate_mechs)(uint32_t* minor, kvgss_OID_set* mechs);                                  // 34
  uint32_t (*display_status)(uint32_t* minor, uint32_t value, int type, const kvgss_oid* mech,
                             uint32_t* message_context, kvgss_buf* text);                             // 35
  void* reserved36;
  uint32_t (*release_oid_set)(uint32_t* minor, kvgss_OID_set* set);                                   // 37
  void* reserved38;
  void* reserved39;
  void* reserved40;
  uint32_t (*configure)(uint32_t* minor, int role, const kvgss_buf* version_or_folder, kvgss_buf* message); // 41
  void* reserved42;
  uint32_t (*inquire_properties_for_user)(uint32_t* minor, void* ctx, kvgss_buf* records, int option); // 43
  void* reserved44_49[6];
  uint32_t (*cred_op)(uint32_t* minor, void* cred, void* a, void* b, void* c, void* d);               // 50
  void* reserved51_58[8];
  uint32_t (*qop_level_from_name)(uint32_t* minor, const kvgss_oid* mech, const kvgss_buf* name, int32_t* level); // 59
  uint32_t (*qop_level_to_name)(uint32_t* minor, const kvgss_oid* mech, int32_t level, kvgss_buf* name);          // 60
  void* reserved61;
  void* reserved62;
};
static_assert(sizeof(kvgss_mech_function_table) == 63 * sizeof(void*), "one version cell and 62 slots");

using kvgss_mech_init_fn = const kvgss_mech_function_table* (*)();

// Clears a mechanism's static table to version 1 and sets the credential
// slots and the initiator's context step, which every mechanism fills; the
// mechanism then sets its other slots. Returns the table.
kvgss_mech_function_table* kvgss_begin_mech_table(kvgss_mech_function_table* table,
                                                  decltype(kvgss_mech_function_table::acquire_cred) acquire,
                                                  decltype(kvgss_mech_function_table::release_cred) release,
                                                  decltype(kvgss_mech_function_table::inquire_cred) inquire,
                                                  decltype(kvgss_mech_function_table::init_sec_context) init);

struct kvgss_mech_initialiser {
  const char* name;  // "<Prefix>_init"
  kvgss_mech_init_fn init;
};

// The built-in initialisers in their fixed order: KV2_init, ldapv3_init,
// SSPI_init, KVNEGO_init, JWT_init.
const kvgss_mech_initialiser* kvgss_builtin_initialisers(uint32_t* count);
// A mechanism's implementation puts its initialiser in the built-in entry of
// that name (one of the five; any other name is refused). Called by the host
// program's set-up in code, before the library is configured; a null
// function puts the placeholder back.
bool kvgss_set_builtin_init(const char* name, kvgss_mech_init_fn fn);
// Tests put a table of their own in place of the built-in one (null restores it).
void kvgss_set_initialisers_for_testing(const kvgss_mech_initialiser* table, uint32_t count);

// The minor status of a mechanism whose own implementation is not part of
// this build: its configure slot answers it, so the library disables it.
inline constexpr uint32_t kMinorMechDisabled = 0xA100012B;

}  // namespace kvgss
