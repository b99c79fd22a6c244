/*
 * Holds a process-wide list of callbacks and a trace level, and formats messages for delivery to
 * them. Changes to the list or level take the lock exclusively; delivery holds it shared, so no
 * entry is deleted while it is being called. Sending a message can itself raise the level.
 */
#include "src/kvgss/config/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

struct Node {
  gssp_trace_fn fn;
  void* user;
  Node* next;
};

std::once_flag g_once;
std::shared_mutex* g_lock = nullptr;
std::atomic<int32_t> g_level{0};
Node* g_head = nullptr;  // newest first
Node* g_tail = nullptr;

// Never deleted, so the lock stays usable while static objects are destroyed.
void InitLock() { g_lock = new std::shared_mutex; }

std::shared_mutex& Lock() {
  std::call_once(g_once, InitLock);
  return *g_lock;
}

}  // namespace

uint32_t gssp_init_trace_lock(uint32_t* minor) {
  Lock();
  return Done(minor);
}

uint32_t gssp_set_trace_level(uint32_t* minor, int32_t level) {
  if (level > 5 || level < 0) return Status(minor, kMinorBadArgument, kGssFailure);
  std::unique_lock<std::shared_mutex> lock(Lock());
  g_level.store(level);
  return Done(minor);
}

uint32_t gssp_get_trace_level(uint32_t* minor, int32_t* level) {
  if (!level) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  std::shared_lock<std::shared_mutex> lock(Lock());
  *level = g_level.load();
  return Done(minor);
}

// Reads without the lock, so a change made at the same moment may not show yet.
int32_t gssp_trace_level() { return g_level.load(std::memory_order_relaxed); }

uint32_t gssp_add_trace_callback(uint32_t* minor, gssp_trace_fn fn, void* user) {
  if (!fn) return Status(minor, kMinorTraceNullCallback, kGssFailure);
  std::unique_lock<std::shared_mutex> lock(Lock());
  Node* n = new Node{fn, user, g_head};
  g_head = n;
  if (!g_tail) g_tail = n;
  return Done(minor);
}

uint32_t gssp_remove_trace_callback(uint32_t* minor, gssp_trace_fn fn) {
  if (!fn) return Status(minor, kMinorTraceNullCallback, kGssFailure);
  std::unique_lock<std::shared_mutex> lock(Lock());
  bool removed = false;
  // link points at the pointer that leads to the current entry, so the head needs no special case.
  // Every entry with this function goes, whatever its user pointer, and g_tail ends at the last
  // one kept.
  Node** link = &g_head;
  g_tail = nullptr;
  while (*link) {
    if ((*link)->fn == fn) {
      Node* dead = *link;
      *link = dead->next;
      delete dead;
      removed = true;
    } else {
      g_tail = *link;
      link = &(*link)->next;
    }
  }
  if (!removed) return Status(minor, kMinorTraceNoCallback, kGssFailure);
  return Done(minor);
}

uint32_t gssp_trace(int32_t level, const char* format, ...) {
  std::shared_mutex& lock = Lock();
  if (level <= 5 && level > g_level.load()) {
    std::unique_lock<std::shared_mutex> w(lock);
    // Checked again, since another thread may have raised the level before the lock was gained.
    // The exclusive lock ends with this block, before the shared one is taken.
    if (level > g_level.load()) g_level.store(level);
  }
  if (level == 0) return kGssComplete;
  std::shared_lock<std::shared_mutex> r(lock);
  if (!g_head) return kGssComplete;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // vsnprintf returns the full length, so a text over 1023 characters is refused, not delivered
  // cut short.
  if (n < 0 || n > 1023) return kGssFailure;
  for (Node* node = g_head; node && g_level.load() >= level; node = node->next) node->fn(text, node->user);
  return kGssComplete;
}

}  // namespace kvgss
