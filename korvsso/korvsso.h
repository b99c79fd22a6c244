// The security client's entry points for the database driver: one
// per-connection record (`security_struct`) that the driver holds by pointer
// and never looks into, and the fourteen calls that prepare a logon, step the
// security context and protect messages.
//
// Results are either a major status in the generic security services layout
// (0 complete, 1 continue needed, routine errors in bits 16..23) or one of the
// entry-point codes below 65536. Passwords and logon data never reach the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t KORVSSO_NOMEM_FAIL = 1200;
inline constexpr uint32_t KORVSSO_INVALID_ARG = 1201;
inline constexpr uint32_t KORVSSO_SECPKGMATCH_FAIL = 1206;
inline constexpr uint32_t KORVSSO_USERMECH_FAIL = 1215;
inline constexpr uint32_t KORVSSO_NAMETYPE_FAIL = 1216;

inline constexpr uint32_t kKorvssoTrace = 1;  // flags bit 0
inline constexpr uint32_t kKorvssoDebug = 2;  // flags bit 1

struct mech_properties_struct {
  uint32_t DefaultMechanism;
  uint32_t DefaultNegotiatingMechanism;
  uint32_t desired_services;
  uint32_t desired_cred_time;
  uint32_t desired_ctx_time;
  uint32_t generate_cred_from_logon;
  uint32_t negotiation_supported;
};

struct security_struct {
  char eye_catcher[8];
  kvgss_ctx_id_t context_hdl;
  kvgss_cred_id_t cred_hdl;
  kvgss_name_t target_name;
  void* input_bindings;
  kvgss_OID_set local_mechs;
  kvgss_OID_set common_mechs;
  kvgss_OID server_default_mech;
  kvgss_OID server_default_negomech;
  kvgss_OID client_default_mech;
  kvgss_OID client_default_negomech;
  kvgss_OID userlgn_mech;
  kvgss_OID desired_mech;
  kvgss_OID actual_mech;
  const kvgss_OID_desc_struct* desired_char_set;
  uint32_t desired_services_mask;
  uint32_t actual_services;
  uint32_t actual_ctx_time;
  uint32_t actual_cred_time;
  uint32_t min_stat;
  uint32_t io_buffers_local;
  uint32_t using_cache;
  uint32_t gtw_negomech_level;
  uint32_t max_token_size;
  mech_properties_struct mech_properties;
  char userlgn_mech_name[8];
  char server_default_mech_name[8];
  char server_default_negomech_name[8];
  kvgss_buffer_desc_struct userlgn_data;
  kvgss_buffer_desc_struct korvsso_status;
  kvgss_buffer_desc_struct wallet_username, wallet_password, wallet_userlgn_data, wallet_error_desc, wallet_kvpid;
};

// 1
uint32_t do_gss_inquire_version_v2(uint32_t flags, uint32_t* minor, kvgss_version_desc_struct* version,
                                   kvgss_buffer_desc_struct* messages);
// 2: records of `record_size` bytes (at least 10), malloc'ed; the caller frees them with free().
uint32_t gss_get_available_mechs(security_struct** p, uint32_t flags, uint32_t* minor, uint8_t** records,
                                 uint32_t* length, uint32_t record_size);
// 3
uint32_t gss_set_user_mech_info(security_struct** p, uint32_t flags, uint32_t* minor, const char* mech_name,
                                const uint8_t* logon_data, size_t logon_length);
// 4
uint32_t gss_set_mech_char_set(security_struct** p, uint32_t* minor, uint32_t code);
// 5
uint32_t gss_set_gtw_negomech_level(security_struct** p, uint32_t level);
// 6: the AuthMech parcel as received (its length bounds every field read).
uint32_t gss_append_common_mechs_list(security_struct** p, uint32_t flags, uint32_t* minor, const uint8_t* parcel,
                                      size_t parcel_length);
// 7
uint32_t gss_init(security_struct** p, uint32_t flags, uint32_t* minor, uint32_t* max_token_size, void* unused,
                  const char* host, size_t user_length, const char* user, size_t password_length, const char* password,
                  size_t signon_length, const char* signon);
// 8
uint32_t gss_call(security_struct** p, uint32_t flags, uint32_t* minor, const kvgss_buffer_desc_struct* input,
                  kvgss_buffer_desc_struct* output);
// 9
uint32_t gss_gen_cred_from_logon(security_struct** p);
// 10
uint32_t gss_get_actual_mech_name(security_struct** p, uint32_t flags, uint32_t* minor, kvgss_buffer_desc_struct* name);
// 11, 12
uint32_t korvsso_gss_wrap(security_struct** p, uint32_t* minor, int conf, int qop, const kvgss_buffer_desc_struct* in,
                          int* conf_state, kvgss_buffer_desc_struct* out);
uint32_t korvsso_gss_unwrap(security_struct** p, uint32_t* minor, const kvgss_buffer_desc_struct* in,
                            kvgss_buffer_desc_struct* out, int* conf_state, int* qop_state);
// 13
uint32_t do_gss_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer);
// 14
uint32_t gss_term(security_struct** p, uint32_t flags, uint32_t* minor);

// Routines the driver does not call.
uint32_t gss_set_desired_services(security_struct** p, uint32_t flags, void* unused, uint32_t mask);
uint32_t gss_get_negomech_support(security_struct** p, uint32_t flags, uint32_t* minor, uint32_t* out);
void korvsso_clear_mech_properties(mech_properties_struct* props);
uint32_t korvsso_find_oid(kvgss_OID_set set, const kvgss_OID_desc_struct* oid, kvgss_OID* out);

// Internal routines, shared with the logon preparation and tests.
uint32_t security_struct_init(uint32_t flags, uint32_t* minor, security_struct** p, int mode);
uint32_t korvsso_reset_struct(security_struct** p, bool keep);
uint32_t get_mech_properties(uint32_t flags, uint32_t* minor, const kvgss_OID_desc_struct* mech,
                             mech_properties_struct* out);
uint32_t korvsso_find_mech(uint32_t* minor, kvgss_OID_set set, const char name[8], kvgss_OID* out);
void korvsso_log(const char* level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void korvsso_log_buffer(int line, const char* label, const kvgss_OID_desc_struct* oid);
// Tests: forget the process's "configured" flag (with kvgss_testing_reset_library).
void korvsso_testing_reset();

}  // namespace kvgss
