// The security library's generic security services interface: the library
// front (one-time configuration, state 1 -> 2 -> 3, no way back) and the
// dispatcher that hands each operation to the owning mechanism's function
// table, wrapping mechanism handles into library handles.
//
// Status convention: a major status in the generic security services layout,
// the minor status through the first argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

using kvgss_name_t = kvgss_handle*;
using kvgss_cred_id_t = kvgss_handle*;
using kvgss_ctx_id_t = kvgss_handle*;

inline constexpr uint32_t kMinorNotReady = 0xE1000093;
inline constexpr uint32_t kMinorAlreadyInitialized = 0xE1000094;
inline constexpr uint32_t kMinorInitInProgress = 0xE1000095;
inline constexpr uint32_t kMinorNotForMech = 0xE1000067;

// ---- Library front ----------------------------------------------------------
// Modes: 1 client, 2 server (refused), 3 given installation folder, 4..6 the
// same with KVGSS_BIN_FILE allowed. Messages: the configuration message trail.
uint32_t kvgss_configure(uint32_t* minor, int mode, const kvgss_buffer_desc_struct* version_or_folder,
                         kvgss_buffer_desc_struct* messages);
int kvgss_library_state();
uint32_t kvgss_get_idp_config(uint32_t* minor, kvgss_buffer_desc_struct* idp_url, kvgss_buffer_desc_struct* client_id);
// Tests: back to "not configured" with an empty registry (one process may
// then run another configuration).
void kvgss_testing_reset_library();

// ---- Dispatching operations -------------------------------------------------------
uint32_t kvgss_acquire_cred(uint32_t* minor, kvgss_name_t name, uint32_t time_req, const kvgss_OID_set_desc_struct* mechs,
                            int usage, kvgss_cred_id_t* cred, kvgss_OID_set* actual_mechs, uint32_t* time_rec);
uint32_t kvgss_release_cred(uint32_t* minor, kvgss_cred_id_t* cred);
uint32_t kvgss_init_sec_context(uint32_t* minor, kvgss_cred_id_t cred, kvgss_ctx_id_t* ctx, kvgss_name_t target,
                                const kvgss_OID_desc_struct* mech, uint32_t flags, uint32_t time_req, void* bindings,
                                const kvgss_buffer_desc_struct* input, kvgss_OID* actual_mech,
                                kvgss_buffer_desc_struct* output, uint32_t* ret_flags, uint32_t* time_rec);
uint32_t kvgss_delete_sec_context(uint32_t* minor, kvgss_ctx_id_t* ctx, kvgss_buffer_desc_struct* output);
uint32_t kvgss_wrap(uint32_t* minor, kvgss_ctx_id_t ctx, int conf, int qop, const kvgss_buffer_desc_struct* in,
                    int* conf_state, kvgss_buffer_desc_struct* out);
uint32_t kvgss_unwrap(uint32_t* minor, kvgss_ctx_id_t ctx, const kvgss_buffer_desc_struct* in,
                      kvgss_buffer_desc_struct* out, int* conf_state, int* qop_state);
uint32_t kvgss_import_name(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct* type,
                           kvgss_name_t* out);
uint32_t kvgss_release_name(uint32_t* minor, kvgss_name_t* name);
uint32_t kvgss_inquire_names_for_mech(uint32_t* minor, const kvgss_OID_desc_struct* mech, kvgss_OID_set* types);
uint32_t kvgss_inquire_properties_for_user(uint32_t* minor, kvgss_ctx_id_t ctx, kvgss_buffer_desc_struct* out);
uint32_t kvgss_display_status(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct* mech,
                              uint32_t* message_context, kvgss_buffer_desc_struct* out);

// ---- Library-only operations ---------------------------------------------------------
uint32_t kvgss_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer);
uint32_t kvgss_indicate_mechs(uint32_t* minor, kvgss_OID_set* out);
uint32_t kvgss_create_empty_oid_set(uint32_t* minor, kvgss_OID_set* out);
uint32_t kvgss_add_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* set);
uint32_t kvgss_test_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                   const kvgss_OID_set_desc_struct* set, int* present);
uint32_t kvgss_release_oid_set(uint32_t* minor, kvgss_OID_set* set);
uint32_t kvgss_inquire_version(uint32_t* minor, kvgss_version_desc_struct* out);
uint32_t kvgss_inquire_properties_for_mech(uint32_t* minor, const kvgss_OID_desc_struct* mech,
                                           kvgss_buffer_desc_struct* out);
// Copies of the mechanism's Name and ObjectId texts (lengths exclude the
// terminating zero that follows); null OID: the default mechanism.
uint32_t kvgss_mech_name(uint32_t* minor, const kvgss_OID_desc_struct* mech, kvgss_buffer_desc_struct* name,
                         kvgss_buffer_desc_struct* oid_text);

// ---- User security policy ---------------------------------------------------------
// Opens the named policy file as the policy tree and builds its filters.
uint32_t kvgss_reload_user_policy(uint32_t* minor, const char* path);
// Bit 0 of *flags set when the user may log on from the peer. The address
// records: u16 type, u16 total length each; type 8 a peer (socket address
// after the 4-byte head), 1 or 9 a user (u16 name length, name).
uint32_t kvgss_check_user_policy(uint32_t* minor, const void* query, kvgss_name_t name, const uint8_t* records,
                                 size_t records_length, uint32_t* flags);

}  // namespace kvgss
