/*
 * Keeps a newest-first list of reference-counted data objects, built by a caller-supplied
 * constructor from the cache's own configuration tree. Creation builds the first entry; a change
 * notification or a direct refresh puts a new one at the head. Get hands out the head's data, and
 * release finds the entry again by its data pointer, destroying a superseded entry when its count
 * reaches zero. Destroy frees every entry whatever its count, so users must have released their
 * data first.
 */
#include "src/kvgss/config/config_cache.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

// Get, release, refresh and dump refuse a cache unless both its ends hold this value.
constexpr uint32_t kGuard = 0x13577531;

// Acts on event 2 alone. The refresh status is dropped: a failed rebuild leaves the current head
// in use.
const uint8_t* OnChange(int event, void* user) {
  if (event == 2) config_cache_refresh(static_cast<config_cache*>(user));
  return nullptr;
}
// Installed for a built-in tree, whose cache keeps its first entry unless config_cache_refresh is
// called directly.
const uint8_t* Ignore(int, void*) { return nullptr; }

uint32_t CheckCache(uint32_t* minor, const config_cache* c) {
  if (!c) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssFailure);
  if (c->guard1 != kGuard || c->guard2 != kGuard) return Status(minor, kMinorBadArgument, kGssFailure);
  return kGssComplete;
}

}  // namespace

uint32_t config_cache_create(uint32_t* minor, config_tree* tree, config_cache_ctor ctor, config_cache_dtor dtor,
                             config_cache** out) {
  if (!out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  if (!ctor || !dtor) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssFailure);
  // The caller keeps ownership of `tree`; the notification and the locks belong to this separate
  // object.
  config_tree* own = config_tree_reopen(tree);
  if (!own) return Status(minor, kMinorNoMemory, kGssFailure);
  auto* c = new (std::nothrow) config_cache{};
  if (!c) {
    config_tree_free(own);
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  int builtin = 1;
  if (config_tree_is_builtin(own, &builtin) != 0 ||
      config_tree_set_notify(own, builtin ? Ignore : OnChange, c) != 0) {
    config_tree_free(own);
    delete c;
    return Status(minor, kMinorCacheNoTree, kGssFailure);
  }
  c->guard1 = c->guard2 = kGuard;
  c->pfCtor = ctor;
  c->pfDtor = dtor;
  c->tcfgHandle = own;
  void* data = ctor(own);
  // A null from the constructor and a failed allocation both end as kMinorNoMemory; dtor runs only
  // if there is data.
  auto* e = data ? new (std::nothrow) config_cache_entry{nullptr, data, 1} : nullptr;
  if (!e) {
    if (data) dtor(data);
    config_tree_free(own);
    delete c;
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  c->pHead = e;
  *out = c;
  return Done(minor);
}

uint32_t config_cache_refresh(config_cache* c) {
  if (!c || c->guard1 != kGuard || c->guard2 != kGuard) return kGssFailure;
  void* data = c->pfCtor(c->tcfgHandle);
  if (!data) return kGssComplete;  // keep what we have
  // The entry is complete before the list changes, so a failure leaves the old head in place.
  auto* e = new (std::nothrow) config_cache_entry{c->pHead, data, 1};
  if (!e) {
    c->pfDtor(data);
    return kGssFailure;
  }
  config_cache_entry* old = c->pHead;
  c->pHead = e;
  // Gives up the cache's own reference on the former head. With one user out, 2 becomes 1 and it
  // stays behind the new head; with none, 1 becomes 0 and it goes now.
  if (old && --old->uRefCount == 0) {
    e->pNext = old->pNext;
    c->pfDtor(old->pData);
    delete old;
  }
  return kGssComplete;
}

uint32_t config_cache_get(uint32_t* minor, config_cache* c, void** data) {
  if (uint32_t major = CheckCache(minor, c)) return major;
  if (!data) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite | kGssFailure);
  // Locking rereads a changed file, which may refresh the cache right here.
  if (config_tree_lock(c->tcfgHandle) != 0) return Status(minor, kMinorCacheLock, kGssFailure);
  // Read pHead only after the lock: a copy taken earlier could be the entry just replaced.
  ++c->pHead->uRefCount;
  *data = c->pHead->pData;
  if (config_tree_unlock(c->tcfgHandle) != 0) return Status(minor, kMinorCacheUnlock, kGssFailure);
  return Done(minor);
}

uint32_t config_cache_release(uint32_t* minor, config_cache* c, void* data) {
  if (uint32_t major = CheckCache(minor, c)) return major;
  if (!data) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead | kGssFailure);
  if (config_tree_lock(c->tcfgHandle) != 0) return Status(minor, kMinorCacheLock, kGssFailure);
  uint32_t major = kGssComplete, code = kMinorOk;
  // Holds the address of the pointer leading to the entry, so unlinking needs no separate
  // predecessor.
  config_cache_entry** link = &c->pHead;
  while (*link && (*link)->pData != data) link = &(*link)->pNext;
  config_cache_entry* e = *link;
  if (!e) {
    major = kGssFailure;
    code = kMinorCacheNotOwned;
  } else if (e == c->pHead) {
    // A count of 1 on the head is the cache's own reference, so this caller holds none. Releasing
    // from 2 leaves 1.
    if (e->uRefCount <= 1) {
      major = kGssFailure;
      code = kMinorCacheActive;
    } else {
      --e->uRefCount;
    }
  } else if (--e->uRefCount == 0) {
    *link = e->pNext;
    c->pfDtor(e->pData);
    delete e;
  }
  // Errors found above are carried to here so that the tree is unlocked first.
  if (config_tree_unlock(c->tcfgHandle) != 0) return Status(minor, kMinorCacheUnlock, kGssFailure);
  return Status(minor, code, major);
}

uint32_t config_cache_dump(uint32_t* minor, config_cache* c) {
  if (!c || c->guard1 != kGuard || c->guard2 != kGuard) return Status(minor, kMinorBadArgument, kGssFailure);
  std::printf("Cache %p: pfCtor=%p pfDtor=%p tcfgHandle=%p pHead=%p\n", static_cast<void*>(c),
              reinterpret_cast<void*>(c->pfCtor), reinterpret_cast<void*>(c->pfDtor),
              static_cast<void*>(c->tcfgHandle), static_cast<void*>(c->pHead));
  for (config_cache_entry* e = c->pHead; e; e = e->pNext)
    std::printf("  Entry %p: pNext=%p, pData=%p, uRefCount=%u\n", static_cast<void*>(e), static_cast<void*>(e->pNext),
                e->pData, e->uRefCount);
  return Done(minor);
}

uint32_t config_cache_destroy(config_cache** cp) {
  if (!cp || !*cp) return kGssFailure;
  config_cache* c = *cp;
  for (config_cache_entry* e = c->pHead; e;) {
    config_cache_entry* next = e->pNext;
    c->pfDtor(e->pData);
    delete e;
    e = next;
  }
  // Freed after the entries, so pfDtor runs while the tree still exists.
  config_tree_free(c->tcfgHandle);
  c->guard1 = c->guard2 = 0;
  delete c;
  *cp = nullptr;
  return kGssComplete;
}

}  // namespace kvgss
