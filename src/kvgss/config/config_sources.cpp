// Choosing the security configuration image and reading its global sections.
//
// Configuration runs once per process under the library's configuration
// lock, so the process-wide state here is guarded only by a small mutex that
// keeps concurrent tests and readers of the trail consistent.
#include "src/kvgss/config/config_sources.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/status/status.h"

namespace kvgss {
namespace {

std::mutex g_mu;
std::string g_trail;
config_tree* g_tree = nullptr;
kvgss_install_paths g_paths;
kvgss_vocabularies g_vocab;

uint32_t Set(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

std::string Join(const std::string& folder, const char* rest) {
  return (std::filesystem::path(folder) / rest).string();
}

bool Stat(const std::string& path, struct timespec* mtime) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  *mtime = st.st_mtim;
  return true;
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

config_tree* TreeOr(config_tree* tree) { return tree ? tree : kvgss_security_config_tree(); }

uint32_t Warn(uint32_t* minor, uint32_t code) {
  kvgss_trail_append("ConfigureWarning: ", gssp_library_status_text(code));
  return Set(minor, code, kGssFailure);
}

void Release(kvgss_vocabulary* v) {
  config_tree_release(v->entries);
  *v = kvgss_vocabulary{};
}

}  // namespace

void kvgss_trail_append(const std::string& first, const std::string& second) {
  std::lock_guard<std::mutex> g(g_mu);
  g_trail += first + second + "\n";
}

std::string kvgss_trail_take() {
  std::lock_guard<std::mutex> g(g_mu);
  std::string out;
  out.swap(g_trail);
  return out;
}

config_tree* kvgss_security_config_tree() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_tree;
}

void kvgss_set_security_config_tree(config_tree* tree) {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_tree && g_tree != tree) config_tree_free(g_tree);
  g_tree = tree;
}

const kvgss_install_paths& kvgss_current_install_paths() { return g_paths; }
void kvgss_clear_install_paths() { g_paths = kvgss_install_paths{}; }

uint32_t kvgss_set_install_paths(uint32_t* minor, const char* folder, uint64_t length) {
  if (!folder || length == 0) return Set(minor, kMinorNoLibraryPath, kGssCallInaccessibleRead);
  std::string base(folder, length);
  g_paths.library_folder = Join(base, "bin/");
  g_paths.config_file = Join(base, "korvgss/etc/kvgssconfig.bin");
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t kvgss_find_client_paths(uint32_t* minor, const char* version, const kvgss_client_install* host) {
  if (!host || !host->install_folder || !host->client_path) return Set(minor, kMinorOk, kGssComplete);
  std::string folder;
  uint32_t m = kMinorOk;
  if (uint32_t major = host->install_folder(&m, version, &folder); major != kGssComplete) {
    if (m == kMinorNoInstallPath) return Set(minor, kMinorOk, kGssComplete);
    return Set(minor, m, major);
  }
  if (uint32_t major = kvgss_set_install_paths(minor, folder.data(), folder.size()); major != kGssComplete)
    return major;
  std::string client;
  if (!host->client_path(&client)) return Set(minor, kMinorOk, kGssComplete);
  timespec site{}, compiled{};
  if (!Stat(Join(client, "etc/site/KvgssUserConfigFile.xml"), &site)) return Set(minor, kMinorOk, kGssComplete);
  // Site settings newer than the compiled tree have not been compiled in.
  if (!Stat(g_paths.config_file, &compiled) || Earlier(compiled, site))
    return Set(minor, kMinorSiteFileNewer, kGssFailure);
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t kvgss_load_alt_config(uint32_t* minor, bool environment_allowed) {
  const char* path = environment_allowed ? std::getenv("KVGSS_BIN_FILE") : nullptr;
  if (!path) {
    kvgss_trail_append("KVGSS_BIN_FILE ", "not set.");
    return Set(minor, kMinorAltBinFile, kGssFailure);
  }
  config_tree* t = config_tree_open(path, kConfigTreeMakeLock);
  if (!t) {
    kvgss_trail_append("Alt bin file ", "failed to open.");
    return Set(minor, kMinorAltBinFile, kGssFailure);
  }
  kvgss_set_security_config_tree(t);
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t kvgss_load_config(uint32_t* minor) {
  config_tree* t = nullptr;
  if (!g_paths.config_file.empty()) t = config_tree_open(g_paths.config_file.c_str(), kConfigTreeMakeLock);
  if (t) {
    kvgss_trail_append("kvgssconfig.bin ", "used in korvgss.");
  } else {
    t = config_tree_open_builtin(kvgss_builtin_config_image(), kvgss_builtin_config_size());
    if (!t) {
      kvgss_trail_append("Embedded ", "configuration data could not be accessed in korvgss.");
      return Set(minor, kMinorNoEmbeddedConfig, kGssFailure);
    }
    kvgss_trail_append("Embedded ", "configuration used in korvgss.");
  }
  kvgss_set_security_config_tree(t);
  return Set(minor, kMinorOk, kGssComplete);
}

// ---- Global sections ------------------------------------------------------------

kvgss_vocabularies& kvgss_global_vocabularies() { return g_vocab; }

void kvgss_release_global_qops() {
  config_tree_release(g_vocab.global_qops);
  g_vocab.global_qops = nullptr;
  g_vocab.global_qop_count = 0;
}

void kvgss_release_vocabularies() {
  for (kvgss_vocabulary* v : {&g_vocab.algorithm_name, &g_vocab.key_length, &g_vocab.key_length_p, &g_vocab.mode,
                              &g_vocab.padding, &g_vocab.mech_properties})
    Release(v);
  kvgss_release_global_qops();
}

uint32_t kvgss_read_legal_values(uint32_t* minor, int32_t root, config_tree* tree) {
  tree = TreeOr(tree);
  if (!tree) return Set(minor, kMinorNoTreeHandle, kGssFailure);
  int32_t legal = -1;
  if (config_tree_find_child(tree, root, "LegalValues", &legal) != 0 || legal < 0) return Warn(minor, 0xE100009D);
  struct {
    const char* name;
    kvgss_vocabulary* into;
    uint32_t missing, unreadable;
  } steps[] = {
      {"AlgorithmName", &g_vocab.algorithm_name, 0xE100009E, 0xE100009F},
      {"KeyLength", &g_vocab.key_length, 0xE10000A0, 0xE10000A1},
      {"KeyLengthP", &g_vocab.key_length_p, 0xE10000E5, 0xE10000E6},
      {"Mode", &g_vocab.mode, 0xE10000A2, 0xE10000A3},
      {"Padding", &g_vocab.padding, 0xE10000A4, 0xE10000A5},
      {"MechanismProperties", &g_vocab.mech_properties, 0xE10000A6, 0xE10000A7},
  };
  for (const auto& s : steps) {
    int32_t el = -1;
    if (config_tree_find_child(tree, legal, s.name, &el) != 0 || el < 0) return Warn(minor, s.missing);
    kvgss_vocabulary v;
    v.element = el;
    if (config_tree_attributes(tree, el, &v.count, &v.entries) != 0) return Warn(minor, s.unreadable);
    Release(s.into);
    *s.into = v;
  }
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t kvgss_read_global_qops(uint32_t* minor, int32_t root, config_tree* tree) {
  tree = TreeOr(tree);
  if (!tree) return Set(minor, kMinorNoTreeHandle, kGssFailure);
  int32_t el = -1;
  if (config_tree_find_child(tree, root, "GlobalQOPs", &el) != 0 || el < 0) return Warn(minor, 0xE10000B4);
  kvgss_release_global_qops();
  if (config_tree_children(tree, el, &g_vocab.global_qop_count, &g_vocab.global_qops) != 0) {
    kvgss_release_global_qops();
    return Warn(minor, 0xE10000B5);
  }
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t kvgss_read_global_sections(uint32_t* minor, config_tree* tree) {
  tree = TreeOr(tree);
  if (!tree) return Set(minor, kMinorNoTreeHandle, kGssFailure);
  int32_t root = -1;
  if (config_tree_root(tree, &root) != 0) return Set(minor, kMinorNoRootElement, kGssFailure);
  if (uint32_t major = kvgss_read_legal_values(minor, root, tree); major != kGssComplete) return major;
  return kvgss_read_global_qops(minor, root, tree);
}

int gssp_strcasecmp(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (;; ++a, ++b) {
    int d = lower(static_cast<unsigned char>(*a)) - lower(static_cast<unsigned char>(*b));
    if (d != 0) return d;
    if (*a == '\0') return 0;
  }
}

const char* kvgss_find_property(const config_tree_attr* attrs, int32_t count, const char* name) {
  if (!attrs || !name) return nullptr;
  for (int32_t i = 0; i < count; ++i)
    if (gssp_strcasecmp(attrs[i].name, name) == 0) return attrs[i].value;
  return nullptr;
}

int kvgss_legal_value_of(const char* name, const char** text, const config_tree_attr* attrs, int32_t count,
                         const kvgss_vocabulary& vocabulary) {
  const char* word = kvgss_find_property(attrs, count, name);
  if (!word || !text) return 1;
  const char* value = kvgss_find_property(vocabulary.entries, vocabulary.count, word);
  if (!value) return 1;
  *text = value;
  return 0;
}

int32_t kvgss_find_global_qop(config_tree* tree, const char* name) {
  tree = TreeOr(tree);
  if (!tree || !name) return -1;
  for (int32_t i = 0; i < g_vocab.global_qop_count; ++i) {
    const char* value = nullptr;
    if (config_tree_attribute(tree, g_vocab.global_qops[i].index, "Value", &value) == 0 && value &&
        gssp_strcasecmp(value, name) == 0)
      return g_vocab.global_qops[i].index;
  }
  return -1;
}

}  // namespace kvgss
