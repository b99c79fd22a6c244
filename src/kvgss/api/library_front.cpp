// One-time configuration of the library. Only the move out of "not
// configured" is locked; configuration itself runs unlocked while other
// callers are told it is in progress. Any failure goes back to "not
// configured" so a later call can try again.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/config/config_cache.h"
#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/core/protected_buffer.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

// Takes the library from state 1 through 2 to 3, and back to 1 when a step fails. kvgss_configure
// claims the state, drops a leftover registry and runs Configure, which sets the paths, loads the
// mechanisms, starts buffer protection, creates the cache for the IdpConfig section, runs the
// mechanisms' configure hooks and gathers their OIDs. Once the state is 3, kvgss_get_idp_config
// answers from that cache, whose records ReadIdp builds from the configuration tree and FreeIdp
// releases.
constexpr int kNotConfigured = 1, kConfiguring = 2, kReady = 3;
std::atomic<int> g_state{kNotConfigured};
std::mutex g_config_lock;
// Set by the single thread that moved the state to kConfiguring, and read without the lock by
// kvgss_get_idp_config, which is why that function checks for kReady first.
config_cache* g_idp_cache = nullptr;

// Owns both buffers. The outcome of the read is stored beside them, so a failed or empty read is
// still a record that kvgss_get_idp_config can report from.
struct IdpRecord {
  kvgss_buffer_desc_struct url;
  kvgss_buffer_desc_struct client_id;
  uint32_t major;
  uint32_t minor;
};

// Returns null only when memory runs out; other problems come back as a record carrying their
// codes. Minor 0x6100012C with a complete major means that the section is absent, which is not a
// failure.
void* ReadIdp(config_tree* t) {
  auto* r = static_cast<IdpRecord*>(std::calloc(1, sizeof(IdpRecord)));
  if (!r) return nullptr;
  auto set = [r](uint32_t minor, uint32_t major) {
    r->minor = minor;
    r->major = major;
    return r;
  };
  int32_t root = -1, global = -1, idp = -1;
  if (!t) return set(0x21000128, kGssFailure);
  if (config_tree_root(t, &root) != 0) return set(0xE100009C, kGssFailure);
  if (config_tree_find_child(t, root, "GlobalValues", &global) != 0) return set(0xE100012D, kGssFailure);
  // A lookup that succeeds but leaves the index negative means that there is no such child, as
  // opposed to a lookup that failed.
  if (global < 0) return set(0x6100012C, kGssComplete);
  if (config_tree_find_child(t, global, "IdpConfig", &idp) != 0) return set(0xE100012E, kGssFailure);
  if (idp < 0) return set(0x6100012C, kGssComplete);
  const char* url = nullptr;
  const char* client = nullptr;
  if (config_tree_attribute(t, idp, "IdpUrl", &url) != 0 || config_tree_attribute(t, idp, "ClientId", &client) != 0)
    return set(0xE100012F, kGssFailure);
  // A null or blank attribute is skipped and its buffer stays empty from calloc; the record still
  // counts as a success.
  if ((url && *url && gssp_buffer_from_string(nullptr, &r->url, url)) ||
      (client && *client && gssp_buffer_from_string(nullptr, &r->client_id, client))) {
    // Only url can hold data here: the || stops at the first failure, so client_id was either not
    // tried or is the copy that failed.
    gssp_release_buffer(nullptr, &r->url);
    std::free(r);
    return nullptr;
  }
  return set(kMinorOk, kGssComplete);
}

void FreeIdp(void* p) {
  auto* r = static_cast<IdpRecord*>(p);
  gssp_release_buffer(nullptr, &r->url);
  gssp_release_buffer(nullptr, &r->client_id);
  std::free(r);
}

// A null out or an empty text counts as success, so callers need not test first. If realloc fails,
// the old block stays intact in out. No terminator is written; length alone marks the end.
bool AppendMessages(kvgss_buffer_desc_struct* out, const std::string& text) {
  if (!out || text.empty()) return true;
  void* grown = std::realloc(out->value, out->length + text.size());
  if (!grown) return false;
  std::memcpy(static_cast<char*>(grown) + out->length, text.data(), text.size());
  out->value = grown;
  out->length += text.size();
  return true;
}

uint32_t Configure(uint32_t* minor, int mode, const kvgss_buffer_desc_struct* arg, kvgss_buffer_desc_struct* messages) {
  const bool allow_env = mode >= 4 && mode <= 6;
  // Modes 4 to 6 are modes 1 to 3 with the environment allowed: mode 6 gives base 3 with allow_env
  // true. Bases 1 and 3 go on, base 2 (modes 2 and 5) has its own error, and other numbers, such
  // as 0 or 7, fall to the last branch.
  const int base = allow_env ? mode - 3 : mode;
  int role = 0;
  if (base == 1) {
    std::string version = arg && arg->value ? std::string(static_cast<const char*>(arg->value), arg->length) : "";
    if (uint32_t major = kvgss_find_client_paths(minor, version.c_str())) return major;
    role = 1;
  } else if (base == 3) {
    if (uint32_t major = kvgss_set_install_paths(minor, arg ? static_cast<const char*>(arg->value) : nullptr,
                                                 arg ? arg->length : 0))
      return major;
    role = 3;
  } else if (base == 2) {
    return Status(minor, 0xE100011D, kGssFailure);
  } else {
    return Status(minor, 0xE1000091, kGssFailure);
  }
  // A bad mode or a path error returns before this point and leaves the caller's messages
  // untouched.
  if (messages) *messages = {0, nullptr};
  std::string trail;
  const uint32_t load = kvgss_load_mechanisms(minor, &trail, allow_env);
  // Runs before load is tested, so the trail of a failed load still reaches the caller.
  if (!AppendMessages(messages, trail + kvgss_trail_take())) return Status(minor, kMinorNoMemory, kGssFailure);
  if (load) return load;
  if (uint32_t major = gssp_init_buffer_protection(minor)) return major;
  if (!g_idp_cache) {
    if (uint32_t major = config_cache_create(minor, kvgss_security_tree(), ReadIdp, FreeIdp, &g_idp_cache)) return major;
  }
  for (int32_t i = 0; i < kvgss_registry_count(); ++i) {
    kvgss_mech_record* r = kvgss_registry_record(i);
    if (!r->enabled || !r->usable || !r->table.configure) continue;
    kvgss_buffer_desc_struct msg{0, nullptr};
    uint32_t mech_minor = 0;
    const uint32_t major = r->table.configure(&mech_minor, role, arg, messages ? &msg : nullptr);
    if (msg.value) {
      const bool ok = AppendMessages(messages, std::string(static_cast<const char*>(msg.value), msg.length));
      // Released before ok is tested, so that the hook's text is freed on the failing path too.
      gssp_release_buffer(nullptr, &msg);
      if (!ok) return Status(minor, kMinorNoMemory, kGssFailure);
    }
    if (major == kGssComplete) continue;
    // A mechanism that reports itself disabled is switched off and the loop goes on; any other
    // failure ends the whole configuration with that mechanism's codes.
    if (mech_minor == kMinorMechDisabled) {
      gssp_disable_mech(nullptr, &r->oid);
      continue;
    }
    return Status(minor, mech_minor, major);
  }
  // Comes last because the loop above may still disable mechanisms.
  return kvgss_collect_mech_oids(minor);
}

}  // namespace

// The acquire load pairs with the release store of kReady, so a thread that sees kReady also sees
// what Configure wrote before it.
int kvgss_library_state() { return g_state.load(std::memory_order_acquire); }

uint32_t kvgss_configure(uint32_t* minor, int mode, const kvgss_buffer_desc_struct* arg,
                         kvgss_buffer_desc_struct* messages) {
  {
    std::lock_guard<std::mutex> lock(g_config_lock);
    const int s = g_state.load();
    if (s == kReady) return Status(minor, kMinorAlreadyInitialized, kGssFailure);
    if (s == kConfiguring) return Status(minor, kMinorInitInProgress, kGssFailure);
    g_state.store(kConfiguring);
  }
  // A configuration that failed earlier left a registry behind: start anew.
  if (kvgss_registry_count() > 0 || kvgss_security_tree()) kvgss_reset_registry();
  uint32_t major = Configure(minor, mode, arg, messages);
  if (major != kGssComplete) {
    g_state.store(kNotConfigured);
    return major;
  }
  g_state.store(kReady, std::memory_order_release);
  return Done(minor);
}

// When the section is absent the major is complete, both outputs are empty and the minor is
// 0x6100012C, so callers must look at the minor to tell this from a real answer.
uint32_t kvgss_get_idp_config(uint32_t* minor, kvgss_buffer_desc_struct* url, kvgss_buffer_desc_struct* client) {
  if (kvgss_library_state() != kReady) return Status(minor, kMinorNotReady, kGssFailure);
  if (!url || !client) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  *url = {0, nullptr};
  *client = {0, nullptr};
  void* data = nullptr;
  if (uint32_t major = config_cache_get(minor, g_idp_cache, &data)) return major;
  auto* r = static_cast<IdpRecord*>(data);
  if (r->major != kGssComplete || r->minor == 0x6100012C) {
    // The codes are copied out first because the record must not be touched once it has been
    // released.
    const uint32_t major = r->major, m = r->minor;
    config_cache_release(nullptr, g_idp_cache, data);
    return Status(minor, m, major);
  }
  uint32_t major = gssp_copy_buffer(minor, &r->url, url);
  if (!major) major = gssp_copy_buffer(minor, &r->client_id, client);
  // The caller gets both values or neither: if the second copy fails, the first is released as
  // well.
  if (major) {
    gssp_release_buffer(nullptr, url);
    gssp_release_buffer(nullptr, client);
  }
  config_cache_release(nullptr, g_idp_cache, data);
  return major ? major : Done(minor);
}

// The lock is not held while Configure runs, so the caller must make sure that no configuration or
// kvgss_get_idp_config call is under way.
void kvgss_testing_reset_library() {
  std::lock_guard<std::mutex> lock(g_config_lock);
  if (g_idp_cache) config_cache_destroy(&g_idp_cache);
  kvgss_testing_reset_registry();
  g_state.store(kNotConfigured);
}

}  // namespace kvgss
