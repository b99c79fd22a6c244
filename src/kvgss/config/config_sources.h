// Which configuration image the library uses, the message trail of
// configuration, and the global sections read before the mechanisms: the
// legal-value vocabularies and the global QOP list.
#pragma once

#include <cstdint>
#include <string>

#include "src/kvgss/config/config_tree.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// ---- Message trail ----------------------------------------------------------
// Lines that configuration reports ("ConfigureWarning: ..." and the source
// lines), kept until taken.
void kvgss_trail_append(const std::string& line);
std::string kvgss_trail_take();
// One entry: "title: text\n", or "text\n" without a title.
void gssp_trail_append(const char* title, const char* text);
// Hands the trail to `out` (length and malloc'ed bytes, no terminator) and
// empties it; a null `out` just drops it.
void gssp_trail_take(kvgss_buffer_desc_struct* out);
// UTF-8 text to UTF-16 with a terminating unit; *bytes is twice the units
// including the terminator, plus 2. Returns 1 when the text cannot be
// converted, else 0. Release *out with std::free.
int gssp_utf8_to_utf16(uint16_t** out, size_t* bytes, const char* text);
// The version text a client installation is looked up by: under 32
// characters, dot-separated parts of 2 to 4 characters whose first two are
// digits and whose third and fourth are digits or a closing letter; checking
// stops after the third part's dot.
bool gssp_version_text_ok(const char* text, size_t length);

// ---- Sources -----------------------------------------------------------------
// A host program that knows a client installation registers these; without
// them only the environment file or the built-in tree can be used.
struct kvgss_client_hooks {
  // The client installation folder for a version text; false when unknown.
  bool (*install_folder)(const char* version, std::string* folder);
  // The client path whose etc/site holds the site file; false when unknown.
  bool (*client_path)(std::string* path);
};
void kvgss_set_client_hooks(const kvgss_client_hooks* hooks);

uint32_t kvgss_set_install_paths(uint32_t* minor, const char* folder, size_t length);
uint32_t kvgss_find_client_paths(uint32_t* minor, const char* version);
// `allow_env`: whether this configure mode consults KVGSS_BIN_FILE.
uint32_t kvgss_load_alt_config(uint32_t* minor, bool allow_env);
uint32_t kvgss_load_config(uint32_t* minor);

// The library's security configuration tree (none before loading).
config_tree* kvgss_security_tree();
// The derived paths (empty when none).
std::string kvgss_library_folder();
std::string kvgss_config_file_path();
// Frees the security tree and forgets the derived paths (a configuration
// that failed starts anew); registered client hooks stay.
void kvgss_release_security_tree();
// Tests: the same, and the client hooks are forgotten too.
void kvgss_testing_reset_sources();

// ---- Global sections ------------------------------------------------------------
struct kvgss_vocabulary {
  int32_t element;
  uint32_t count;
  config_tree_attr* list;
};
struct kvgss_global_state {
  kvgss_vocabulary algorithm_name, key_length, key_length_p, mode, padding, mechanism_properties;
  int32_t global_qops_element;
  uint32_t global_qop_count;
  config_tree_child* global_qops;
};
kvgss_global_state& kvgss_globals();

uint32_t kvgss_read_legal_values(uint32_t* minor, config_tree* tree, int32_t root);
uint32_t kvgss_read_global_qops(uint32_t* minor, config_tree* tree, int32_t root);
void kvgss_release_global_qops();
void kvgss_release_globals();

// 0 when found: the attribute `name` of `attrs`, then the vocabulary entry of
// that attribute's text, whose value text goes to *text. 1 when missing.
int kvgss_legal_value_of(const char* name, const char** text, const config_tree_attr* attrs, uint32_t count,
                         const kvgss_vocabulary& vocabulary);
const char* kvgss_find_property(const config_tree_attr* attrs, uint32_t count, const char* name);
// The GlobalQOP element whose Value equals `name` ignoring case; -1 if none.
int32_t kvgss_find_global_qop(config_tree* tree, const char* name);
int gssp_strcasecmp(const char* a, const char* b);

}  // namespace kvgss
