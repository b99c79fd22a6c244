// The configuration cache and the trace callbacks.
//
// The cache keeps data built from the security configuration by a caller's
// constructor and rebuilds it when the configuration file changes; a user
// that still holds older data keeps using it until it gives it back. Every
// change of the entry list happens inside the cache's own tree object's lock,
// which is also where a changed file is noticed.
//
// Trace callbacks receive the library's diagnostic messages up to a
// process-wide level 0-5. Callbacks run under the shared trace lock: a
// callback must not register or remove callbacks or set the level.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "src/kvgss/config/config_tree.h"

namespace kvgss {

inline constexpr uint32_t kConfigCacheGuard = 0x13577531;
inline constexpr uint32_t kMinorCacheLock = 0xE1000121;
inline constexpr uint32_t kMinorCacheActiveEntry = 0xE1000122;
inline constexpr uint32_t kMinorCacheNotOwner = 0xE1000123;
inline constexpr uint32_t kMinorCacheUnlock = 0xE1000124;
inline constexpr uint32_t kMinorNoTraceCallback = 0xE1000116;
inline constexpr uint32_t kMinorNullTraceCallback = 0xE1000117;
inline constexpr int kTraceLevelMax = 5;
inline constexpr int kTraceMessageMax = 1024;  // bytes with the terminating NUL

using config_cache_ctor = void* (*)(config_tree* tree);
using config_cache_dtor = void (*)(void* data);

struct config_cache_entry {
  config_cache_entry* pNext;  // older entry
  void* pData;
  uint32_t uRefCount;  // the head's count includes the cache's own reference
};

struct config_cache {
  uint32_t guard;
  config_cache_ctor pfCtor;
  config_cache_dtor pfDtor;
  config_tree* tcfgHandle;
  config_cache_entry* pHead;
  uint32_t guard2;
};

// Opens its own object over the process's security configuration tree.
uint32_t config_cache_create(uint32_t* minor, config_cache_ctor ctor, config_cache_dtor dtor, config_cache** out);
uint32_t config_cache_get(uint32_t* minor, config_cache* cache, void** data);
uint32_t config_cache_release(uint32_t* minor, config_cache* cache, void* data);
uint32_t config_cache_refresh(uint32_t* minor, config_cache* cache);
// Prints the cache and its entries to standard output.
uint32_t config_cache_dump(uint32_t* minor, config_cache* cache);
// Frees the cache, its tree object and every entry's data (for tests and
// shutdown; the library's own cache lives for the process).
uint32_t config_cache_destroy(uint32_t* minor, config_cache* cache);

using gssp_trace_fn = void (*)(const char* text, void* user_data);
uint32_t gssp_init_trace_lock(uint32_t* minor);
uint32_t gssp_set_trace_level(uint32_t* minor, int level);
uint32_t gssp_get_trace_level(uint32_t* minor, int* level);
int gssp_trace_level();
uint32_t gssp_add_trace_callback(uint32_t* minor, gssp_trace_fn fn, void* user_data);
uint32_t gssp_remove_trace_callback(uint32_t* minor, gssp_trace_fn fn);
uint32_t gssp_trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t gssp_vtrace(int level, const char* format, va_list args);

}  // namespace kvgss
