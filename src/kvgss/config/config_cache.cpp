// Configuration cache entries are reference counted: the newest entry holds
// one reference for the cache itself, so it is never destroyed while it is
// current, and older entries die with their last user.
#include "src/kvgss/config/config_cache.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/core/locks.h"

namespace kvgss {
namespace {

uint32_t Set(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

bool Live(const config_cache* c) { return c->guard == kConfigCacheGuard && c->guard2 == kConfigCacheGuard; }

const void* OnChange(int event, void* user_data) {
  if (event == kConfigEventChanged) config_cache_refresh(nullptr, static_cast<config_cache*>(user_data));
  return nullptr;
}

const void* Ignore(int, void*) { return nullptr; }

// Checks shared by get and release.
uint32_t CheckArgs(uint32_t* minor, config_cache* cache, bool have_data) {
  if (!cache) return Set(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssFailure);
  if (!Live(cache)) return Set(minor, kMinorBadArgument, kGssFailure);
  if (!have_data) return Set(minor, kMinorBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  return kGssComplete;
}

}  // namespace

uint32_t config_cache_create(uint32_t* minor, config_cache_ctor ctor, config_cache_dtor dtor, config_cache** out) {
  if (!out) return Set(minor, kMinorBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  if (!ctor || !dtor) return Set(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssFailure);
  config_tree* tree = config_tree_reopen(kvgss_security_config_tree());
  if (!tree) return Set(minor, kMinorNoMemory, kGssFailure);
  auto* cache = static_cast<config_cache*>(std::calloc(1, sizeof(config_cache)));
  int builtin = 0;
  if (!cache || config_tree_is_builtin(tree, &builtin) != 0 ||
      config_tree_set_notify(tree, builtin ? Ignore : OnChange, cache) != 0) {
    std::free(cache);
    config_tree_free(tree);
    return Set(minor, kMinorNoTreeHandle, kGssFailure);
  }
  cache->guard = cache->guard2 = kConfigCacheGuard;
  cache->pfCtor = ctor;
  cache->pfDtor = dtor;
  cache->tcfgHandle = tree;
  void* data = ctor(tree);
  auto* entry = data ? static_cast<config_cache_entry*>(std::calloc(1, sizeof(config_cache_entry))) : nullptr;
  if (!entry) {
    if (data) dtor(data);
    config_tree_free(tree);
    std::free(cache);
    return Set(minor, kMinorNoMemory, kGssFailure);
  }
  entry->pData = data;
  entry->uRefCount = 1;
  cache->pHead = entry;
  *out = cache;
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t config_cache_refresh(uint32_t* minor, config_cache* cache) {
  if (!cache || !Live(cache)) return Set(minor, kMinorBadArgument, kGssFailure);
  void* data = cache->pfCtor(cache->tcfgHandle);
  if (!data) return Set(minor, kMinorOk, kGssComplete);
  auto* entry = static_cast<config_cache_entry*>(std::calloc(1, sizeof(config_cache_entry)));
  if (!entry) {
    cache->pfDtor(data);
    return Set(minor, kMinorNoMemory, kGssFailure);
  }
  entry->pData = data;
  entry->uRefCount = 1;
  config_cache_entry* previous = cache->pHead;
  entry->pNext = previous;
  cache->pHead = entry;
  if (previous && --previous->uRefCount == 0) {
    entry->pNext = previous->pNext;
    cache->pfDtor(previous->pData);
    std::free(previous);
  }
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t config_cache_get(uint32_t* minor, config_cache* cache, void** data) {
  if (uint32_t major = CheckArgs(minor, cache, data != nullptr)) return major;
  if (config_tree_lock(cache->tcfgHandle) != 0) return Set(minor, kMinorCacheLock, kGssFailure);
  ++cache->pHead->uRefCount;
  void* current = cache->pHead->pData;
  if (config_tree_unlock(cache->tcfgHandle) != 0) return Set(minor, kMinorCacheUnlock, kGssFailure);
  *data = current;
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t config_cache_release(uint32_t* minor, config_cache* cache, void* data) {
  if (uint32_t major = CheckArgs(minor, cache, data != nullptr)) return major;
  if (config_tree_lock(cache->tcfgHandle) != 0) return Set(minor, kMinorCacheLock, kGssFailure);
  uint32_t code = kMinorOk;
  config_cache_entry** link = &cache->pHead;
  while (*link && (*link)->pData != data) link = &(*link)->pNext;
  config_cache_entry* e = *link;
  if (!e) {
    code = kMinorCacheNotOwner;
  } else if (e == cache->pHead) {
    if (e->uRefCount <= 1) code = kMinorCacheActiveEntry;
    else --e->uRefCount;
  } else if (--e->uRefCount == 0) {
    *link = e->pNext;
    cache->pfDtor(e->pData);
    std::free(e);
  }
  if (config_tree_unlock(cache->tcfgHandle) != 0) return Set(minor, kMinorCacheUnlock, kGssFailure);
  return code == kMinorOk ? Set(minor, kMinorOk, kGssComplete) : Set(minor, code, kGssFailure);
}

uint32_t config_cache_dump(uint32_t* minor, config_cache* cache) {
  if (!cache || !Live(cache)) return Set(minor, kMinorBadArgument, kGssFailure);
  std::printf("Cache %p: pfCtor=%p pfDtor=%p tcfgHandle=%p pHead=%p\n", static_cast<void*>(cache),
              reinterpret_cast<void*>(cache->pfCtor), reinterpret_cast<void*>(cache->pfDtor),
              static_cast<void*>(cache->tcfgHandle), static_cast<void*>(cache->pHead));
  for (config_cache_entry* e = cache->pHead; e; e = e->pNext)
    std::printf("  Entry %p: pNext=%p, pData=%p, uRefCount=%u\n", static_cast<void*>(e), static_cast<void*>(e->pNext),
                e->pData, e->uRefCount);
  std::fflush(stdout);
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t config_cache_destroy(uint32_t* minor, config_cache* cache) {
  if (!cache || !Live(cache)) return Set(minor, kMinorBadArgument, kGssFailure);
  for (config_cache_entry* e = cache->pHead; e;) {
    config_cache_entry* next = e->pNext;
    cache->pfDtor(e->pData);
    std::free(e);
    e = next;
  }
  config_tree_free(cache->tcfgHandle);
  cache->guard = cache->guard2 = 0;
  std::free(cache);
  return Set(minor, kMinorOk, kGssComplete);
}

// ---- Trace callbacks -------------------------------------------------------------

namespace {

struct TraceNode {
  gssp_trace_fn fn;
  void* user_data;
  TraceNode* next;
};

std::once_flag g_trace_once;
gssp_rwlock* g_trace_lock = nullptr;  // null when it could not be made: no locking
std::atomic<int> g_trace_level{0};
TraceNode* g_trace_head = nullptr;
TraceNode* g_trace_tail = nullptr;

void InitTraceLock() {
  std::call_once(g_trace_once, [] {
    gssp_rwlock* lock = nullptr;
    if (gssp_rwlock_create(nullptr, &lock) == kGssComplete) g_trace_lock = lock;
  });
}

struct TraceGuard {
  explicit TraceGuard(bool shared) : shared(shared) {
    InitTraceLock();
    if (g_trace_lock) {
      if (shared) gssp_rwlock_lock_shared(nullptr, g_trace_lock);
      else gssp_rwlock_lock_exclusive(nullptr, g_trace_lock);
    }
  }
  ~TraceGuard() {
    if (g_trace_lock) gssp_rwlock_unlock(nullptr, g_trace_lock, shared);
  }
  bool shared;
};

}  // namespace

uint32_t gssp_init_trace_lock(uint32_t* minor) {
  InitTraceLock();
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t gssp_set_trace_level(uint32_t* minor, int level) {
  if (level < 0 || level > kTraceLevelMax) return Set(minor, kMinorBadArgument, kGssFailure);
  TraceGuard g(false);
  g_trace_level = level;
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t gssp_get_trace_level(uint32_t* minor, int* level) {
  if (!level) return Set(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  TraceGuard g(true);
  *level = g_trace_level;
  return Set(minor, kMinorOk, kGssComplete);
}

int gssp_trace_level() { return g_trace_level.load(std::memory_order_relaxed); }

uint32_t gssp_add_trace_callback(uint32_t* minor, gssp_trace_fn fn, void* user_data) {
  if (!fn) return Set(minor, kMinorNullTraceCallback, kGssFailure);
  auto* node = new (std::nothrow) TraceNode{fn, user_data, nullptr};
  if (!node) return Set(minor, kMinorNoMemory, kGssFailure);
  TraceGuard g(false);
  node->next = g_trace_head;
  g_trace_head = node;
  if (!g_trace_tail) g_trace_tail = node;
  return Set(minor, kMinorOk, kGssComplete);
}

uint32_t gssp_remove_trace_callback(uint32_t* minor, gssp_trace_fn fn) {
  if (!fn) return Set(minor, kMinorNullTraceCallback, kGssFailure);
  TraceGuard g(false);
  bool removed = false;
  TraceNode** link = &g_trace_head;
  g_trace_tail = nullptr;
  while (*link) {
    TraceNode* n = *link;
    if (n->fn == fn) {
      *link = n->next;
      delete n;
      removed = true;
    } else {
      g_trace_tail = n;
      link = &n->next;
    }
  }
  return removed ? Set(minor, kMinorOk, kGssComplete) : Set(minor, kMinorNoTraceCallback, kGssFailure);
}

uint32_t gssp_vtrace(int level, const char* format, va_list args) {
  if (level <= kTraceLevelMax) {
    TraceGuard g(false);
    if (level > g_trace_level) g_trace_level = level;
  }
  if (level == 0 || !format) return kGssComplete;
  {
    TraceGuard g(true);
    if (!g_trace_head) return kGssComplete;
  }
  char text[kTraceMessageMax];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0 || n >= kTraceMessageMax) return kGssFailure;
  TraceGuard g(true);
  for (TraceNode* node = g_trace_head; node && g_trace_level >= level; node = node->next)
    node->fn(text, node->user_data);
  return kGssComplete;
}

uint32_t gssp_trace(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t major = gssp_vtrace(level, format, args);
  va_end(args);
  return major;
}

}  // namespace kvgss
