// The mechanism registry: one record per Mechanism element of the security
// configuration, read once during configuration and only read afterwards.
// Function tables come from the built-in initialiser table only.
#pragma once

#include <cstdint>
#include <string>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

struct kvgss_mechqop_entry {
  int32_t element;
  const char* level_name;
  char* qop_name;  // owned
  int32_t global_qop;
  uint32_t attr_count;
  config_tree_attr* attrs;  // owned array
};

struct kvgss_negotiated_entry {
  const char* object_id;  // may be null
  int32_t enabled;
};

struct kvgss_mech_record {
  int32_t element;
  const char* name;
  const char* library_name;
  const char* prefix;
  const char* interface_type;
  const char* object_id;
  const char* directory;
  uint32_t required_count;
  const char** required_paths;  // owned array
  int32_t properties_element;
  uint32_t property_attr_count;
  config_tree_attr* property_attrs;  // owned array
  uint32_t negotiated_count;
  kvgss_negotiated_entry* negotiated;  // owned array
  uint32_t mechqop_count;
  kvgss_mechqop_entry* mechqops;  // owned array
  // Legacy QOP.
  int32_t has_legacy;
  int32_t legacy_number;
  alg_qop_head legacy_head;
  char legacy_id[64];
  kvgss_OID_set legacy_oids;
  // Level lists: Default, Low, Medium, High.
  uint32_t level_count[4];
  alg_qop* levels[4];
  kvgss_OID_desc_struct oid;  // owned octets
  void* module;
  uint64_t property_length;
  uint8_t* properties;  // owned
  int32_t enabled;
  int32_t usable;
  int32_t is_default;
  int32_t repackage_buffers;
  int32_t repackage_oid_sets;
  int32_t directory_given;
  kvgss_mech_function_table table;
};

// ---- Registry ----------------------------------------------------------------
int32_t kvgss_registry_count();
kvgss_mech_record* kvgss_registry_record(int32_t index);  // null outside the registry
int32_t kvgss_registry_default_index();
const kvgss_OID_set_desc_struct* kvgss_registry_available_oids();
// Frees the registry, the global sections and the security tree (client
// hooks stay): a configuration that failed half-way starts anew.
void kvgss_reset_registry();
// Tests: the same, and the client hooks are forgotten too.
void kvgss_testing_reset_registry();

// Index of the usable mechanism with that OID; a null or empty OID gives the
// default mechanism's index when it is usable; -1 otherwise.
int32_t gssp_oid_mech_index(const kvgss_OID_desc_struct* oid);

// ---- Configuration steps --------------------------------------------------------
// Legal values, global QOPs, then every mechanism, from the security tree.
uint32_t kvgss_read_configuration(uint32_t* minor);
uint32_t kvgss_read_mechanisms(uint32_t* minor, config_tree* tree, int32_t root);
// Chooses and reads the configuration, starts the algorithm layer, loads the
// function tables and chooses the default mechanism; *trail receives the
// message trail once the tables are loaded. `allow_env`: KVGSS_BIN_FILE.
uint32_t kvgss_load_mechanisms(uint32_t* minor, std::string* trail, bool allow_env);
const kvgss_mech_function_table* kvgss_find_mech_init(const char* name);
uint32_t kvgss_collect_mech_oids(uint32_t* minor);
uint32_t gssp_credential_mech_name(const kvgss_buffer_desc_struct* token, kvgss_buffer_desc_struct* name,
                                   uint32_t* minor);
uint32_t gssp_adopt_mech_buffer(kvgss_buffer_desc_struct* buffer, int32_t index);
uint32_t gssp_adopt_mech_oid_set(kvgss_OID_set* set, int32_t index);

// After at most one sign, 1 to 10 digits whose value fits 32 bits.
bool gssp_is_number(const char* text);

// The property record kinds of a property buffer.
inline constexpr uint32_t kPropNumber = 1;
inline constexpr uint32_t kPropText = 2;
inline constexpr uint32_t kPropYesNo = 3;
// Builds a property buffer from (name, text) attributes and the
// MechanismProperties vocabulary; sized from its records.
uint32_t kvgss_build_property_buffer(uint32_t* minor, const config_tree_attr* attrs, uint32_t count,
                                     const config_tree_attr* vocabulary, uint32_t vocabulary_count, uint8_t** out,
                                     uint64_t* length);

}  // namespace kvgss
