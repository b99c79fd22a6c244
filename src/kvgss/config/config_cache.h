// Data derived from the security configuration, rebuilt when the
// configuration file changes. Users that still hold older data go on using
// it until they give it back; the newest entry also holds one reference of
// the cache's own.
#pragma once

#include <cstdint>

#include "src/kvgss/config/config_tree.h"

namespace kvgss {

using config_cache_ctor = void* (*)(config_tree* tree);
using config_cache_dtor = void (*)(void* data);

struct config_cache_entry {
  config_cache_entry* pNext;
  void* pData;
  uint32_t uRefCount;
};

struct config_cache {
  uint32_t guard1;
  config_cache_ctor pfCtor;
  config_cache_dtor pfDtor;
  config_tree* tcfgHandle;
  config_cache_entry* pHead;
  uint32_t guard2;
};

inline constexpr uint32_t kMinorCacheNoTree = 0x21000128;
inline constexpr uint32_t kMinorCacheLock = 0xE1000121;
inline constexpr uint32_t kMinorCacheActive = 0xE1000122;
inline constexpr uint32_t kMinorCacheNotOwned = 0xE1000123;
inline constexpr uint32_t kMinorCacheUnlock = 0xE1000124;

// Over a new tree object reopened from `tree` (the security configuration).
uint32_t config_cache_create(uint32_t* minor, config_tree* tree, config_cache_ctor ctor, config_cache_dtor dtor,
                             config_cache** out);
uint32_t config_cache_get(uint32_t* minor, config_cache* cache, void** data);
uint32_t config_cache_release(uint32_t* minor, config_cache* cache, void* data);
uint32_t config_cache_refresh(config_cache* cache);
uint32_t config_cache_dump(uint32_t* minor, config_cache* cache);
// Frees every entry and the cache (the library keeps its cache for the
// process; tests and a reconfiguration release theirs).
uint32_t config_cache_destroy(config_cache** cache);

}  // namespace kvgss
