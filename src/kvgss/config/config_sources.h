// Where the security configuration comes from, and the global sections read
// from it before the mechanisms.
//
// Choice of image at configuration: the file named by KVGSS_BIN_FILE (only in
// configure modes that allow it), else the client installation's
// "kvgssconfig.bin", else the built-in tree. The chosen object is the
// process's security configuration tree and lives for the process.
#pragma once

#include <cstdint>
#include <string>

#include "src/kvgss/config/config_tree.h"

namespace kvgss {

inline constexpr uint32_t kMinorNoLibraryPath = 0xE1000090;
inline constexpr uint32_t kMinorAltBinFile = 0xE1000099;
inline constexpr uint32_t kMinorNoRootElement = 0xE100009C;
inline constexpr uint32_t kMinorNoInstallPath = 0xE1000100;
inline constexpr uint32_t kMinorSiteFileNewer = 0xA1000101;
inline constexpr uint32_t kMinorNoEmbeddedConfig = 0xE100011F;
inline constexpr uint32_t kMinorNoTreeHandle = 0x21000128;

// ---- Message trail ------------------------------------------------------------
// Configuration's diagnostic lines, kept for the library front to show.
void kvgss_trail_append(const std::string& first, const std::string& second);
std::string kvgss_trail_take();

// ---- The process's security configuration tree ----------------------------------
config_tree* kvgss_security_config_tree();
// Replaces the process's tree (tests and the library front's reconfiguration);
// the previous object is freed.
void kvgss_set_security_config_tree(config_tree* tree);

// ---- Installation paths ------------------------------------------------------------
struct kvgss_install_paths {
  std::string library_folder;  // <installation>/bin/
  std::string config_file;     // <installation>/korvgss/etc/kvgssconfig.bin
};
const kvgss_install_paths& kvgss_current_install_paths();
void kvgss_clear_install_paths();

uint32_t kvgss_set_install_paths(uint32_t* minor, const char* folder, uint64_t length);

// The host module's client-installation functions, when it offers them.
struct kvgss_client_install {
  // The client installation folder for a version text; a failure sets the
  // minor status (kMinorNoInstallPath when it cannot be obtained).
  uint32_t (*install_folder)(uint32_t* minor, const char* version, std::string* folder);
  // The client path under which the site file lives.
  bool (*client_path)(std::string* path);
};
// Derives the paths through `host` (null: none offered, success without
// paths) and checks that the site file is not newer than the compiled tree.
uint32_t kvgss_find_client_paths(uint32_t* minor, const char* version, const kvgss_client_install* host);

uint32_t kvgss_load_alt_config(uint32_t* minor, bool environment_allowed);
uint32_t kvgss_load_config(uint32_t* minor);

// ---- Global sections ----------------------------------------------------------------
struct kvgss_vocabulary {
  int32_t element = -1;
  int32_t count = 0;
  config_tree_attr* entries = nullptr;  // (name, decimal value) pairs
};

struct kvgss_vocabularies {
  kvgss_vocabulary algorithm_name, key_length, key_length_p, mode, padding, mech_properties;
  config_tree_child* global_qops = nullptr;
  int32_t global_qop_count = 0;
};
kvgss_vocabularies& kvgss_global_vocabularies();
void kvgss_release_vocabularies();
void kvgss_release_global_qops();

// Both read from `tree` (the security configuration tree when null). A
// failure appends "ConfigureWarning: " and the code's text to the trail.
uint32_t kvgss_read_legal_values(uint32_t* minor, int32_t root, config_tree* tree = nullptr);
uint32_t kvgss_read_global_qops(uint32_t* minor, int32_t root, config_tree* tree = nullptr);
// Both sections from the root of `tree`.
uint32_t kvgss_read_global_sections(uint32_t* minor, config_tree* tree = nullptr);

// Vocabulary value of the attribute `name` in `attrs`: 0 and *text when both
// the attribute and the vocabulary entry exist (names ignore ASCII case).
int kvgss_legal_value_of(const char* name, const char** text, const config_tree_attr* attrs, int32_t count,
                         const kvgss_vocabulary& vocabulary);
const char* kvgss_find_property(const config_tree_attr* attrs, int32_t count, const char* name);
// The GlobalQOP element whose Value is `name` ignoring case, or -1.
int32_t kvgss_find_global_qop(config_tree* tree, const char* name);
int gssp_strcasecmp(const char* a, const char* b);

}  // namespace kvgss
