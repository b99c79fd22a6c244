// Questions about registered mechanisms: look-ups by OID, name and dotted
// OID text, property records, QOP level names, the legacy QOP.
#pragma once

#include <cstdint>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

uint32_t gssp_oid_to_mechindex(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t* index);
uint32_t gssp_mechstr_to_oid(uint32_t* minor, const char* name, const kvgss_OID_desc_struct** out);
uint32_t gssp_oidstr_to_oid(uint32_t* minor, const char* text, const kvgss_OID_desc_struct** out);
uint32_t gssp_oid_to_mechstr(uint32_t* minor, const kvgss_OID_desc_struct* oid, const char** out);
uint32_t gssp_find_mech_oidstr(uint32_t* minor, const char* name, const char** out);
uint32_t gssp_mechindex_to_oid(uint32_t* minor, int32_t index, const kvgss_OID_desc_struct** out);
uint32_t gssp_disable_mech(uint32_t* minor, const kvgss_OID_desc_struct* oid);

// Property records (see kvgss_build_property_buffer).
uint32_t gssp_inquire_mech_properties(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_buffer_desc_struct* out);
uint32_t gssp_find_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id,
                                 const uint8_t** record);
uint32_t gssp_get_bool_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id, int32_t* value);
uint32_t gssp_get_number_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id,
                                       int32_t* value);
// Kind out; a number or yes/no to *number, a text as a new NUL-terminated
// copy to *text (release with std::free).
uint32_t gssp_find_property_in_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* buffer, uint16_t id,
                                      uint32_t* kind, int32_t* number, char** text);
uint32_t gssp_property_id_by_name(uint32_t* minor, const char* name, uint16_t* id);
uint32_t gssp_property_name_by_id(uint32_t* minor, uint16_t id, const char** name);

// QOP levels: 0 "Default", 1 "Low", 2 "Medium", 3 "High".
uint32_t gssp_qop_level_from_name(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                  const kvgss_buffer_desc_struct* name, int32_t* level);
uint32_t gssp_qop_level_to_name(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t level,
                                kvgss_buffer_desc_struct* name);
uint32_t gssp_check_qop_level(uint32_t* minor, const kvgss_OID_desc_struct* oid, const kvgss_buffer_desc_struct* name,
                              int32_t* level);
uint32_t gssp_default_qop_name(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t level,
                               kvgss_buffer_desc_struct* name);
uint32_t gssp_qop_string_to_int(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                const kvgss_buffer_desc_struct* name, int32_t* level);
uint32_t gssp_qop_int_to_string(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t level,
                                kvgss_buffer_desc_struct* name);
uint32_t gssp_get_algorithm_qop(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t qop, alg_qop_head* out);

// Property ids of the MechanismProperties vocabulary that callers outside
// the configuration read by id. An AuthMech parcel's sub-records use the same
// ids for the server's defaults.
inline constexpr uint16_t kPropDefaultMechanism = 16;
inline constexpr uint16_t kPropDelegateCredentials = 18;
inline constexpr uint16_t kPropMutualAuthentication = 19;
inline constexpr uint16_t kPropReplayDetection = 20;
inline constexpr uint16_t kPropConfidentialityDesired = 21;
inline constexpr uint16_t kPropIntegrityDesired = 22;
inline constexpr uint16_t kPropAnonymousAuthentication = 23;
inline constexpr uint16_t kPropDesiredContextTime = 24;
inline constexpr uint16_t kPropDesiredCredentialTime = 25;
inline constexpr uint16_t kPropOutOfSequenceDetection = 33;
inline constexpr uint16_t kPropGenerateCredentialFromLogon = 41;
inline constexpr uint16_t kPropMechanismIgnoresQop = 111;
inline constexpr uint16_t kPropDefaultNegotiatingMechanism = 112;
inline constexpr uint16_t kPropNegotiationSupported = 113;

}  // namespace kvgss
