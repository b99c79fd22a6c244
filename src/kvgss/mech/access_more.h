// More configuration access (see access.h).
#pragma once

#include <cstdint>

#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// The record after *cursor (the first for a null cursor); at the end: major 0
// with minor 0xE1000073 and the cursor unchanged.
uint32_t gssp_next_property(uint32_t* minor, const kvgss_buffer_desc_struct* buffer, const uint8_t** cursor,
                            uint16_t* id, uint32_t* kind, int32_t* number, char** text);
uint32_t gssp_inquire_one_mech_property(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint16_t id,
                                        kvgss_buffer_desc_struct* out);
uint32_t gssp_get_mech_property_by_name(uint32_t* minor, const kvgss_OID_desc_struct* oid, const char* name,
                                        kvgss_buffer_desc_struct* out);
uint32_t gssp_mechstr_to_oidstr(uint32_t* minor, const char* name, const char** out);
uint32_t gssp_inquire_mech_oid(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct** oid,
                               kvgss_buffer_desc_struct* oid_text);
uint32_t gssp_mech_element_by_oid(uint32_t* minor, const kvgss_OID_desc_struct* oid, int32_t* element);
uint32_t gssp_mech_module_handle(uint32_t* minor, const kvgss_OID_desc_struct* oid, void*** handle);
// A property buffer built from the tree's Mechanism whose ObjectId is oid_text.
uint32_t gssp_build_mech_properties(uint32_t* minor, config_tree* tree, const char* oid_text,
                                    kvgss_buffer_desc_struct* out);
using gssp_setting_fn = void (*)(void* user, const char* element, uint32_t count, const config_tree_attr* attrs);
// Depth first over the mechanism's elements except MechanismProperties and MechQop.
uint32_t gssp_for_each_mech_setting(uint32_t* minor, const kvgss_OID_desc_struct* oid, void* user, gssp_setting_fn fn);

// The same walk, stopping at the first callback that returns non-zero; that
// status is returned and the callback keeps the attribute copy it was given
// (release with config_tree_release).
using gssp_setting_until_fn = uint32_t (*)(uint32_t* minor, uint64_t user, const char* element, int32_t index,
                                           uint32_t count, config_tree_attr* attrs);
uint32_t gssp_for_each_mech_setting_until(uint32_t* minor, const kvgss_OID_desc_struct* oid, uint64_t user,
                                          gssp_setting_until_fn fn);

}  // namespace kvgss
