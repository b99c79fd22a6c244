/*
 * Puts a std::shared_mutex and flock behind calls that return a major status and write a minor
 * one. A lock object is usable from create, which sets both guard words, until destroy, which
 * zeroes them; the calls in between pass the guard check before they touch the mutex. The file
 * calls share one helper and keep no state here, because the kernel holds those locks.
 */
#include "src/kvgss/core/locks.h"

#include <sys/file.h>

#include <cerrno>
#include <new>
#include <shared_mutex>

#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

struct gssp_rwlock {
  uint32_t guard1 = 0;
  std::shared_mutex lock;
  uint32_t guard2 = 0;
};

namespace {

constexpr uint32_t kGuard = 0x12345678;

uint32_t Check(uint32_t* minor, const gssp_rwlock* l) {
  if (!l) return Status(minor, kMinorLockNoObject, kGssFailure);
  if (l->guard1 != kGuard || l->guard2 != kGuard) return Status(minor, kMinorLockFailed, kGssFailure);
  return kGssComplete;
}

// A signal can interrupt the wait, so EINTR starts it again instead of reaching the caller. Any
// other errno is masked to bits 0..22 and marked with bit 23: errno 9 becomes 0x00800009.
uint32_t Flock(uint32_t* minor, int fd, int op) {
  while (flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    return Status(minor, kMinorOsError | (static_cast<uint32_t>(errno) & 0x7FFFFF), kGssFailure);
  }
  return Done(minor);
}

}  // namespace

uint32_t gssp_rwlock_create(uint32_t* minor, gssp_rwlock** out) {
  if (!out) return Status(minor, kMinorLockNoObject, kGssFailure);
  auto* l = new (std::nothrow) gssp_rwlock;
  if (!l) return Status(minor, kMinorNoMemory, kGssFailure);
  l->guard1 = l->guard2 = kGuard;
  *out = l;
  return Done(minor);
}

uint32_t gssp_rwlock_lock_shared(uint32_t* minor, gssp_rwlock* l) {
  if (uint32_t major = Check(minor, l)) return major;
  l->lock.lock_shared();
  return Done(minor);
}

uint32_t gssp_rwlock_lock_exclusive(uint32_t* minor, gssp_rwlock* l) {
  if (uint32_t major = Check(minor, l)) return major;
  l->lock.lock();
  return Done(minor);
}

// The caller must pass the mode it locked with, since nothing here records it and the two modes
// have different mutex calls.
uint32_t gssp_rwlock_unlock(uint32_t* minor, gssp_rwlock* l, bool shared) {
  if (uint32_t major = Check(minor, l)) return major;
  if (shared) {
    l->lock.unlock_shared();
  } else {
    l->lock.unlock();
  }
  return Done(minor);
}

uint32_t gssp_rwlock_destroy(uint32_t* minor, gssp_rwlock** l) {
  if (!l || !*l) return Status(minor, kMinorLockNoObject, kGssFailure);
  if (uint32_t major = Check(minor, *l)) return major;
  (*l)->guard1 = (*l)->guard2 = 0;
  delete *l;
  *l = nullptr;
  return Done(minor);
}

uint32_t gssp_lock_file_exclusive(uint32_t* minor, int fd) { return Flock(minor, fd, LOCK_EX); }
uint32_t gssp_lock_file_shared(uint32_t* minor, int fd) { return Flock(minor, fd, LOCK_SH); }
uint32_t gssp_unlock_file(uint32_t* minor, int fd) { return Flock(minor, fd, LOCK_UN); }

}  // namespace kvgss
