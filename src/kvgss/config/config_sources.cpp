/*
 * Decides where the security configuration comes from, holds the opened tree and a text trail of
 * what happened, and reads the tree's global sections into process-wide state. Install paths come
 * first, given directly or found through the client hooks; loading then opens the file at that
 * path, or the built-in image, and replaces the previous tree. The section readers work on the
 * tree passed to them and fill g_globals, which kvgss_find_global_qop searches. Their failures
 * also leave a warning in the trail.
 */
#include "src/kvgss/config/config_sources.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/core/text_convert.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

std::mutex g_trail_lock;
std::string g_trail;

// Guards g_tree, both path strings and g_hooks. It is not recursive, so code holding it must not
// call the path getters or setters here.
std::mutex g_lock;
config_tree* g_tree = nullptr;
std::string g_library_folder, g_config_path;
const kvgss_client_hooks* g_hooks = nullptr;
kvgss_global_state g_globals{};

constexpr uint32_t kMinorInstallPath = 0xE1000090;
constexpr uint32_t kMinorAltConfig = 0xE1000099;
constexpr uint32_t kMinorNoEmbedded = 0xE100011F;
constexpr uint32_t kMinorNoInstallPath = 0xE1000100;
constexpr uint32_t kMinorSiteNewer = 0xA1000101;

void Warn(uint32_t minor) { kvgss_trail_append(std::string("ConfigureWarning: ") + gssp_library_status_text(minor) + "\n"); }

// Lets the section readers warn and return the failing status in one statement.
uint32_t Fail(uint32_t* minor, uint32_t code) {
  Warn(code);
  return Status(minor, code, kGssFailure);
}

// The element index goes back to -1, because 0 would be the root.
void ReleaseVocabulary(kvgss_vocabulary& v) {
  config_tree_release(v.list);
  v = {-1, 0, nullptr};
}

bool FileTime(const std::string& path, struct timespec* t) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *t = st.st_mtim;
  return true;
}

}  // namespace

void kvgss_trail_append(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_trail_lock);
  g_trail += line;
}

// Swapping under the lock means that a line appended meanwhile lands in the next take, neither
// lost nor returned twice.
std::string kvgss_trail_take() {
  std::lock_guard<std::mutex> lock(g_trail_lock);
  std::string out;
  out.swap(g_trail);
  return out;
}

// With a title the line is "title: text", without one the text alone; a null text counts as empty.
void gssp_trail_append(const char* title, const char* text) {
  std::string line;
  if (title) {
    line = std::string(title) + ": " + (text ? text : "");
  } else {
    line = text ? text : "";
  }
  kvgss_trail_append(line + "\n");
}

// The trail is emptied even if `out` is null or the allocation fails. The bytes carry no
// terminating zero, and the caller frees them with free().
void gssp_trail_take(kvgss_buffer_desc_struct* out) {
  std::string t = kvgss_trail_take();
  if (!out) return;
  out->length = 0;
  out->value = nullptr;
  if (t.empty()) return;
  out->value = std::malloc(t.size());
  if (!out->value) return;
  // The length is set only after the copy, so a failed allocation leaves the buffer empty.
  std::memcpy(out->value, t.data(), t.size());
  out->length = t.size();
}

int gssp_utf8_to_utf16(uint16_t** out, size_t* bytes, const char* text) {
  if (!out || !bytes || !text) return 1;
  *out = nullptr;
  *bytes = 0;
  const size_t n = std::strlen(text);
  // One unit per input byte is enough, since no UTF-8 sequence yields more UTF-16 units than it
  // has bytes; the extra one is for the terminator.
  auto* units = static_cast<uint16_t*>(std::malloc((n + 1) * sizeof(uint16_t)));
  if (!units) return 1;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  uint16_t* t = units;
  if (n && utf8_to_utf16(&s, s + n, &t, units + n, 0) != kUtfOk) {
    std::free(units);
    return 1;
  }
  *t++ = 0;
  *out = units;
  *bytes = static_cast<size_t>(t - units) * 2 + 2;
  return 0;
}

// Accepts dotted parts of two to four characters: two digits, then more digits, with a letter
// allowed only in last place. So "17.20" and "17.20a" pass, while "17.2" and "17.20ab" do not.
bool gssp_version_text_ok(const char* text, size_t length) {
  if (!text || length == 0 || length >= 32) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t at = 0;
  for (int part = 0; part < 3 && at < length; ++part) {
    size_t len = 0;
    while (at + len < length && text[at + len] != '.') ++len;
    if (len < 2 || len > 4 || !digit(text[at]) || !digit(text[at + 1])) return false;
    for (size_t k = 2; k < len; ++k)
      if (!digit(text[at + k]) && !(letter(text[at + k]) && k == len - 1)) return false;
    at += len;
    if (at == length) return true;
    ++at;  // the dot
  }
  return true;
}

void kvgss_set_client_hooks(const kvgss_client_hooks* hooks) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_hooks = hooks;
}

// Only records the two names and touches no file. The folder "/opt/kv" gives "/opt/kv/bin/" and
// "/opt/kv/korvgss/etc/kvgssconfig.bin".
uint32_t kvgss_set_install_paths(uint32_t* minor, const char* folder, size_t length) {
  if (!folder || length == 0) return Status(minor, kMinorInstallPath, kGssCallInaccessibleRead);
  std::string base(folder, length);
  std::lock_guard<std::mutex> lock(g_lock);
  g_library_folder = base + "/bin/";
  g_config_path = base + "/korvgss/etc/kvgssconfig.bin";
  return Done(minor);
}

uint32_t kvgss_find_client_paths(uint32_t* minor, const char* version) {
  // Copied out in a short locked scope, because kvgss_set_install_paths below takes the same mutex
  // and the hooks run without it.
  const kvgss_client_hooks* hooks;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    hooks = g_hooks;
  }
  if (!hooks || !hooks->install_folder || !hooks->client_path) return Done(minor);
  std::string folder;
  if (!hooks->install_folder(version, &folder)) {
    (void)kMinorNoInstallPath;  // the installation path cannot be obtained: no paths
    return Done(minor);
  }
  // The paths stay recorded even if the site check below then fails.
  if (uint32_t major = kvgss_set_install_paths(minor, folder.data(), folder.size())) return major;
  std::string client;
  if (!hooks->client_path(&client)) return Done(minor);
  const std::string site = client + "/etc/site/KvgssUserConfigFile.xml";
  struct timespec site_time {}, config_time {};
  // Without a site file there is nothing to compare, and the compiled file may be missing. With
  // one, a missing compiled file counts as outdated, and equal times pass down to the nanosecond.
  if (!FileTime(site, &site_time)) return Done(minor);
  // The site settings must have been compiled into the binary tree.
  if (!FileTime(kvgss_config_file_path(), &config_time) || config_time.tv_sec < site_time.tv_sec ||
      (config_time.tv_sec == site_time.tv_sec && config_time.tv_nsec < site_time.tv_nsec))
    return Status(minor, kMinorSiteNewer, kGssFailure);
  return Done(minor);
}

uint32_t kvgss_load_alt_config(uint32_t* minor, bool allow_env) {
  const char* file = allow_env ? std::getenv("KVGSS_BIN_FILE") : nullptr;
  if (!file || !*file) {
    kvgss_trail_append("KVGSS_BIN_FILE not set.\n");
    return Status(minor, kMinorAltConfig, kGssFailure);
  }
  config_tree* t = config_tree_open(file, kTreeLock);
  if (!t) {
    kvgss_trail_append("Alt bin file failed to open.\n");
    return Status(minor, kMinorAltConfig, kGssFailure);
  }
  // The new tree is already open at this point, so each failure above leaves the previous one in
  // use.
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_tree) config_tree_free(g_tree);
  g_tree = t;
  return Done(minor);
}

// A path that is unset and a file that does not open lead alike to the built-in image; the trail
// line tells which source was taken.
uint32_t kvgss_load_config(uint32_t* minor) {
  // Fetched before g_lock is taken below, since the getter locks it too.
  const std::string path = kvgss_config_file_path();
  config_tree* t = path.empty() ? nullptr : config_tree_open(path.c_str(), kTreeLock);
  if (t) {
    kvgss_trail_append("kvgssconfig.bin used in korvgss.\n");
  } else {
    t = config_tree_open_builtin(config_tree_builtin_image(), config_tree_builtin_size());
    if (!t) {
      kvgss_trail_append("Embedded configuration data could not be accessed in korvgss.\n");
      return Status(minor, kMinorNoEmbedded, kGssFailure);
    }
    kvgss_trail_append("Embedded configuration used in korvgss.\n");
  }
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_tree) config_tree_free(g_tree);
  g_tree = t;
  return Done(minor);
}

// The tree stays owned here: the next load or release frees it, so the pointer must not be kept
// across either.
config_tree* kvgss_security_tree() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_tree;
}

std::string kvgss_library_folder() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_library_folder;
}

std::string kvgss_config_file_path() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_config_path;
}

void kvgss_release_security_tree() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_tree) config_tree_free(g_tree);
  g_tree = nullptr;
  g_library_folder.clear();
  g_config_path.clear();
}

void kvgss_testing_reset_sources() {
  // Has to come before the lock, as it takes g_lock itself.
  kvgss_release_security_tree();
  std::lock_guard<std::mutex> lock(g_lock);
  g_hooks = nullptr;
}

kvgss_global_state& kvgss_globals() { return g_globals; }

// Reads the six sections in table order and stops at the first failure. Sections already read keep
// their new contents, and those after it keep what they had.
uint32_t kvgss_read_legal_values(uint32_t* minor, config_tree* tree, int32_t root) {
  int32_t legal = -1;
  if (config_tree_find_child(tree, root, "LegalValues", &legal) != 0 || legal < 0) return Fail(minor, 0xE100009D);
  struct Step {
    const char* name;
    kvgss_vocabulary* into;
    uint32_t missing, unreadable;
  } steps[] = {
      {"AlgorithmName", &g_globals.algorithm_name, 0xE100009E, 0xE100009F},
      {"KeyLength", &g_globals.key_length, 0xE10000A0, 0xE10000A1},
      {"KeyLengthP", &g_globals.key_length_p, 0xE10000E5, 0xE10000E6},
      {"Mode", &g_globals.mode, 0xE10000A2, 0xE10000A3},
      {"Padding", &g_globals.padding, 0xE10000A4, 0xE10000A5},
      {"MechanismProperties", &g_globals.mechanism_properties, 0xE10000A6, 0xE10000A7},
  };
  for (const auto& s : steps) {
    int32_t e = -1;
    if (config_tree_find_child(tree, legal, s.name, &e) != 0 || e < 0) return Fail(minor, s.missing);
    // Frees the list of an earlier read, so the function can be called again with another tree.
    ReleaseVocabulary(*s.into);
    s.into->element = e;
    if (config_tree_attributes(tree, e, &s.into->count, &s.into->list) != 0) return Fail(minor, s.unreadable);
  }
  return Done(minor);
}

uint32_t kvgss_read_global_qops(uint32_t* minor, config_tree* tree, int32_t root) {
  int32_t e = -1;
  if (config_tree_find_child(tree, root, "GlobalQOPs", &e) != 0 || e < 0) return Fail(minor, 0xE10000B4);
  // The old list goes only once the new section is found; a tree without GlobalQOPs leaves it
  // untouched.
  kvgss_release_global_qops();
  g_globals.global_qops_element = e;
  if (config_tree_children(tree, e, &g_globals.global_qop_count, &g_globals.global_qops) != 0) {
    // Resets the element index and count, so that a later kvgss_find_global_qop finds an empty
    // list.
    kvgss_release_global_qops();
    return Fail(minor, 0xE10000B5);
  }
  return Done(minor);
}

void kvgss_release_global_qops() {
  config_tree_release(g_globals.global_qops);
  g_globals.global_qops = nullptr;
  g_globals.global_qop_count = 0;
  g_globals.global_qops_element = -1;
}

void kvgss_release_globals() {
  kvgss_release_global_qops();
  for (kvgss_vocabulary* v : {&g_globals.algorithm_name, &g_globals.key_length, &g_globals.key_length_p,
                              &g_globals.mode, &g_globals.padding, &g_globals.mechanism_properties})
    ReleaseVocabulary(*v);
}

// Folds only the ASCII letters, whatever the locale. Both strings must be non-null.
int gssp_strcasecmp(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  for (;; ++a, ++b) {
    int d = lower(static_cast<unsigned char>(*a)) - lower(static_cast<unsigned char>(*b));
    // With d zero both characters are equal, so testing *a alone detects the common end. "abc"
    // against "abcd" stops at 0 - 100 and returns -100.
    if (d != 0 || !*a) return d;
  }
}

// Returns the first match, pointing at the value in the list itself, so it lasts no longer than
// that list's data.
const char* kvgss_find_property(const config_tree_attr* attrs, uint32_t count, const char* name) {
  if (!attrs || !name) return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (gssp_strcasecmp(attrs[i].name, name) == 0) return attrs[i].value;
  return nullptr;
}

// Looks up twice: the attribute called `name` gives a word, and that word is then the name to find
// in the vocabulary. Returns 1 if either step finds nothing, leaving *text as it was.
int kvgss_legal_value_of(const char* name, const char** text, const config_tree_attr* attrs, uint32_t count,
                         const kvgss_vocabulary& vocabulary) {
  const char* key = kvgss_find_property(attrs, count, name);
  if (!key) return 1;
  const char* value = kvgss_find_property(vocabulary.list, vocabulary.count, key);
  if (!value) return 1;
  if (text) *text = value;
  return 0;
}

// `tree` must be the one that kvgss_read_global_qops was given, since the stored indexes refer to
// its elements. Returns -1 if no QOP has that Value.
int32_t kvgss_find_global_qop(config_tree* tree, const char* name) {
  for (uint32_t i = 0; i < g_globals.global_qop_count; ++i) {
    const char* value = nullptr;
    if (config_tree_attribute(tree, g_globals.global_qops[i].index, "Value", &value) == 0 && value &&
        gssp_strcasecmp(value, name) == 0)
      return g_globals.global_qops[i].index;
  }
  return -1;
}

}  // namespace kvgss
