// The library's lock primitives: a reader/writer lock object with guard
// words (so a stray or freed pointer is refused rather than locked) and
// whole-file locks on an open file descriptor.
#pragma once

#include <cstdint>

namespace kvgss {

struct gssp_rwlock;

uint32_t gssp_rwlock_create(uint32_t* minor, gssp_rwlock** out);
uint32_t gssp_rwlock_lock_shared(uint32_t* minor, gssp_rwlock* lock);
uint32_t gssp_rwlock_lock_exclusive(uint32_t* minor, gssp_rwlock* lock);
uint32_t gssp_rwlock_unlock(uint32_t* minor, gssp_rwlock* lock, bool shared);
uint32_t gssp_rwlock_destroy(uint32_t* minor, gssp_rwlock** lock);

// Whole-file locks, waiting until granted. A failure gives GSS_S_FAILURE
// with the errno (bit 23 set) as the minor status.
uint32_t gssp_lock_file_exclusive(uint32_t* minor, int fd);
uint32_t gssp_lock_file_shared(uint32_t* minor, int fd);
uint32_t gssp_unlock_file(uint32_t* minor, int fd);

}  // namespace kvgss
