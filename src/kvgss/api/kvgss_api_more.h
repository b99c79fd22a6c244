// The rest of the generic security services interface (see kvgss_api.h for
// the conventions).
#pragma once

#include <cstdint>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/config/config_tree.h"

namespace kvgss {

// Declares further entry points of the interface: contexts, credentials, names, message integrity
// codes, quality-of-protection levels, tracing and mechanism queries. They share one shape: the
// return value is the major status, the first argument receives the minor code, and results come
// back through the pointers that follow the inputs. Handles normally go in by value; where a
// function takes the address of an input handle, as kvgss_accept_sec_context does with ctx, it is
// able to change the caller's own variable.
uint32_t kvgss_accept_sec_context(uint32_t* minor, kvgss_ctx_id_t* ctx, kvgss_cred_id_t cred,
                                  const kvgss_buffer_desc_struct* input, void* bindings, kvgss_name_t* source,
                                  kvgss_OID* mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                                  uint32_t* time_rec, kvgss_cred_id_t* delegated);
uint32_t kvgss_inquire_cred(uint32_t* minor, kvgss_cred_id_t cred, kvgss_name_t* name, uint32_t* lifetime, int* usage,
                            kvgss_OID_set* mechs);
uint32_t kvgss_inquire_context(uint32_t* minor, kvgss_ctx_id_t ctx, kvgss_name_t* source, kvgss_name_t* target,
                               uint32_t* lifetime, kvgss_OID* mech, uint32_t* flags, int* local, int* open);
uint32_t kvgss_context_time(uint32_t* minor, kvgss_ctx_id_t ctx, uint32_t* time);
uint32_t kvgss_wrap_size_limit(uint32_t* minor, kvgss_ctx_id_t ctx, int conf, int qop, uint32_t size, uint32_t* max);
uint32_t kvgss_get_mic(uint32_t* minor, kvgss_ctx_id_t ctx, int qop, const kvgss_buffer_desc_struct* msg,
                       kvgss_buffer_desc_struct* token);
// The message and the token have the same type and are both const, so swapping them compiles
// without a warning. Unlike kvgss_get_mic, which takes qop by value, this one reports it through
// qop_state.
uint32_t kvgss_verify_mic(uint32_t* minor, kvgss_ctx_id_t ctx, const kvgss_buffer_desc_struct* msg,
                          const kvgss_buffer_desc_struct* token, int* qop_state);
// Takes the address of the handle, unlike the inquiry functions, so the caller's ctx may differ
// after the call and should be read again before it is used.
uint32_t kvgss_export_sec_context(uint32_t* minor, kvgss_ctx_id_t* ctx, kvgss_buffer_desc_struct* token);
// The answer is in *equal; the return value speaks only for the call itself, so a completed status
// must not be read as a match.
uint32_t kvgss_compare_name(uint32_t* minor, kvgss_name_t a, kvgss_name_t b, int* equal);
uint32_t kvgss_display_name(uint32_t* minor, kvgss_name_t name, kvgss_buffer_desc_struct* text, kvgss_OID* type);
uint32_t kvgss_duplicate_name(uint32_t* minor, kvgss_name_t name, kvgss_name_t* out);
uint32_t kvgss_export_name(uint32_t* minor, kvgss_name_t name, kvgss_buffer_desc_struct* out);
uint32_t kvgss_qop_string_to_int(uint32_t* minor, const kvgss_OID_desc_struct* mech,
                                 const kvgss_buffer_desc_struct* name, int32_t* level);
uint32_t kvgss_qop_int_to_string(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                                 kvgss_buffer_desc_struct* name);
uint32_t kvgss_random_bytes(uint32_t* minor, kvgss_buffer_desc_struct* buffer);
uint32_t kvgss_add_trace_callback(uint32_t* minor, void (*fn)(const char*, void*), void* user);
// Takes no user pointer, so it cannot tell apart two registrations of one function that differ
// only in their user value.
uint32_t kvgss_remove_trace_callback(uint32_t* minor, void (*fn)(const char*, void*));
uint32_t kvgss_set_trace_level(uint32_t* minor, int32_t level);
uint32_t kvgss_get_trace_level(uint32_t* minor, int32_t* level);
// Credentials cannot be imported in this library: always unavailable.
uint32_t kvgss_import_cred(uint32_t* minor, const kvgss_buffer_desc_struct* token, kvgss_cred_id_t* cred,
                           kvgss_OID* mech);

uint32_t kvgss_export_cred(uint32_t* minor, kvgss_cred_id_t cred, kvgss_buffer_desc_struct* token, int option);
// The four untyped pointers accept any object pointer, so the compiler cannot catch arguments in
// the wrong order.
uint32_t kvgss_cred_op(uint32_t* minor, kvgss_cred_id_t cred, void* a, void* b, void* c, void* d);
uint32_t kvgss_inquire_context_properties(uint32_t* minor, kvgss_ctx_id_t ctx, kvgss_buffer_desc_struct* out,
                                          int option);
uint32_t kvgss_reserved_query(uint32_t* minor, uint32_t* out);
// Operations whose table cells no mechanism fills: their checks, then
// "not available" (minor 0xE1000067, major 0x100000).
uint32_t kvgss_store_cred(uint32_t* minor, kvgss_cred_id_t cred);
uint32_t kvgss_store_cred_into(uint32_t* minor, kvgss_cred_id_t cred);
uint32_t kvgss_mech_query(uint32_t* minor, const kvgss_OID_desc_struct* mech);
uint32_t kvgss_context_op1(uint32_t* minor, kvgss_ctx_id_t ctx);
uint32_t kvgss_context_op2(uint32_t* minor, kvgss_ctx_id_t ctx);
uint32_t kvgss_canonicalize_name(uint32_t* minor, kvgss_name_t name, const kvgss_OID_desc_struct* mech,
                                 kvgss_name_t* out);
uint32_t kvgss_inquire_mech_oid(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct** oid,
                                kvgss_buffer_desc_struct* oid_text);
// Each call of fn sees the attributes through a pointer to const, so a callback can read them but
// not edit them through it.
uint32_t kvgss_for_each_mech_setting(uint32_t* minor, const kvgss_OID_desc_struct* mech, void* user,
                                     void (*fn)(void*, const char*, uint32_t, const config_tree_attr*));

}  // namespace kvgss
