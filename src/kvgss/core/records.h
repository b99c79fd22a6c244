// Library buffers, OIDs and OID sets, names, the dotted text form of OIDs,
// the library version and the validation of handles.
//
// Everything the library hands out is made and released here, so a caller
// always releases with the library what the library allocated. Names and
// secret-bearing buffers are wiped before they are freed.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// ---- Buffers -------------------------------------------------------------
uint32_t gssp_copy_buffer(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out);
uint32_t gssp_buffer_from_string(uint32_t* minor, kvgss_buffer_desc_struct* out, const char* text);
uint32_t gssp_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer);
uint32_t gssp_wipe_release_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer);

// ---- OIDs and OID sets ---------------------------------------------------
// *result: 0 equal, -1 different.
uint32_t gssp_oid_equal(uint32_t* minor, const kvgss_OID_desc_struct* a, const kvgss_OID_desc_struct* b,
                        int* result);
bool gssp_oid_same(const kvgss_OID_desc_struct* a, const kvgss_OID_desc_struct* b);
uint32_t gssp_create_empty_oid_set(uint32_t* minor, kvgss_OID_set* out);
uint32_t gssp_create_oid_set_for(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* out);
uint32_t gssp_test_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid,
                                  const kvgss_OID_set_desc_struct* set, int* present);
uint32_t gssp_add_oid_set_member(uint32_t* minor, const kvgss_OID_desc_struct* oid, kvgss_OID_set* set);
uint32_t gssp_duplicate_oid_set(uint32_t* minor, const kvgss_OID_set_desc_struct* in, kvgss_OID_set* out);
uint32_t gssp_oid_sets_equal(uint32_t* minor, const kvgss_OID_set_desc_struct* a,
                             const kvgss_OID_set_desc_struct* b, int* equal);
uint32_t gssp_release_oid_set(uint32_t* minor, kvgss_OID_set* set);
// Entries allocated for a set of `count` members (eight at a time).
uint64_t gssp_oid_set_capacity(uint64_t count);

// Dotted text <-> DER. With the header flag the octets carry the identifier
// (class * 64 + 6) and one length octet. Out octets and text are released
// with gssp_release_octets.
uint32_t gssp_oid_string_to_der(uint32_t* minor, int with_header, int cls, const char* text,
                                int32_t* out_length, uint8_t** out_octets);
uint32_t gssp_oid_der_to_string(uint32_t* minor, int with_header, int* out_class, int32_t length,
                                const uint8_t* octets, char** out_text);
void gssp_release_octets(void* p);

// ---- Names ---------------------------------------------------------------
// The library's name types (compared octet by octet as they stand; the three
// 1.3.6.4.1 ones really do lack the usual ".1" after 1.3.6).
const kvgss_OID_desc_struct* gssp_nt_utf8();        // 1.3.6.4.1.1637.1.1012.1.2.3
const kvgss_OID_desc_struct* gssp_nt_utf16();       // 1.3.6.4.1.1637.1.1012.1.2.4
const kvgss_OID_desc_struct* gssp_nt_utf32();       // 1.3.6.4.1.1637.1.1012.1.2.5
const kvgss_OID_desc_struct* gssp_nt_ibm1047();     // 1.3.6.1.4.1.30517.4.302.3.1
const kvgss_OID_desc_struct* gssp_nt_default();     // 1.3.6.1.4.1.1637.1.1012.1.2.2 (ISO8859-1)
const kvgss_OID_desc_struct* gssp_nt_host_service();  // 1.2.840.113554.1.2.1.4
// The text form of a name type's octets (kFormUtf8 ... kFormIso8859_1).
uint32_t gssp_name_type_form(const kvgss_OID_desc_struct* type);

uint32_t gssp_import_name(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct* type,
                          gssp_name** out);
uint32_t gssp_duplicate_name(uint32_t* minor, const gssp_name* in, gssp_name** out);
uint32_t gssp_display_name(uint32_t* minor, const gssp_name* name, kvgss_buffer_desc_struct* out,
                           const kvgss_OID_desc_struct** out_type);
uint32_t gssp_lookup_oid_buffer(uint32_t* minor, const gssp_name* name, const kvgss_OID_desc_struct* type,
                                kvgss_buffer_desc_struct* out);
uint32_t gssp_release_name(uint32_t* minor, gssp_name** name);
uint32_t gssp_compare_name(uint32_t* minor, const gssp_name* a, const gssp_name* b, int* equal);
uint32_t gssp_export_name(uint32_t* minor, const gssp_name* name, kvgss_buffer_desc_struct* out);
uint32_t gssp_canonicalize_name(uint32_t* minor, const gssp_name* name, const kvgss_OID_desc_struct* mech,
                                gssp_name** out);

// ---- Library version and handles ------------------------------------------
uint32_t gssp_inquire_version(uint32_t* minor, kvgss_version_desc_struct* out);
uint32_t gssp_check_handle(uint32_t* minor, const kvgss_handle* handle, int32_t kind);

// ---- Mechanism data --------------------------------------------------------
// What this layer needs to know of a registered mechanism. The mechanism
// registry installs the look-up when the library is configured; until then
// no mechanism exists.
using gssp_release_buffer_fn = uint32_t (*)(uint32_t* minor, kvgss_buffer_desc_struct* buffer);
using gssp_release_oid_set_fn = uint32_t (*)(uint32_t* minor, kvgss_OID_set* set);
struct gssp_mech_slots {
  bool available;
  gssp_release_buffer_fn release_buffer;
  gssp_release_oid_set_fn release_oid_set;
};
using gssp_mech_lookup_fn = bool (*)(int32_t index, gssp_mech_slots* out);
void gssp_set_mech_lookup(gssp_mech_lookup_fn lookup);

uint32_t gssp_repackage_buffer(uint32_t* minor, kvgss_buffer_desc_struct* buffer, int32_t mech_index);
uint32_t gssp_repackage_oid_set(uint32_t* minor, kvgss_OID_set* set, int32_t mech_index);

}  // namespace kvgss
