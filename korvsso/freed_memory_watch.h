// A test instrument: no secret may stay behind in memory that is given
// back. Included by exactly one source file of a test binary, it replaces
// the C library's free() (and realloc(), which frees the old block) with
// one that looks through every block freed on a watching thread for a piece
// of the secret. Only the thread that made the Watch is watched, so a peer
// played in the same process (a test gateway reading the password by
// design) runs unwatched on its own threads.
//
// Never build a binary that includes it with a sanitizer, whose allocator
// the replacement would bypass.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" void __libc_free(void*);
extern "C" void* __libc_malloc(size_t);

namespace freedmemory {

// Every window of kWindow bytes of the secret is looked for, so a block
// that held only part of it (an older, shorter copy) is found too.
constexpr size_t kWindow = 5;
inline const char* g_needle = nullptr;
inline size_t g_needle_length = 0;
inline thread_local bool t_watching = false;
inline int g_hits = 0;
inline char g_first_hit[96];

inline void Inspect(void* p) {
  if (!t_watching || !p || !g_needle) return;
  const size_t n = malloc_usable_size(p);
  for (size_t at = 0; at + kWindow <= g_needle_length; ++at) {
    const void* hit = memmem(p, n, g_needle + at, kWindow);
    if (!hit) continue;
    if (g_hits++ == 0) {
      // The bytes around the find, printable ones as they are.
      const auto* b = static_cast<const unsigned char*>(p);
      const size_t from = static_cast<size_t>(static_cast<const unsigned char*>(hit) - b);
      const size_t start = from > 16 ? from - 16 : 0;
      size_t k = 0;
      for (size_t i = start; i < n && k + 1 < sizeof g_first_hit; ++i)
        g_first_hit[k++] = b[i] >= 32 && b[i] < 127 ? char(b[i]) : '.';
      g_first_hit[k] = 0;
    }
    return;
  }
}

// Watches this thread's frees for `secret` while the scope lives.
struct Watch {
  explicit Watch(const char* secret) {
    g_needle = secret;
    g_needle_length = std::strlen(secret);
    g_hits = 0;
    t_watching = true;
  }
  ~Watch() { t_watching = false; }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  int Hits() const { return g_hits; }
  std::string FirstHit() const { return g_first_hit; }
  // Code of the peer that runs on the watching thread.
  struct Pause {
    Pause() { t_watching = false; }
    ~Pause() { t_watching = true; }
  };
};

}  // namespace freedmemory

extern "C" void free(void* p) {
  freedmemory::Inspect(p);
  __libc_free(p);
}

// glibc frees the old block of a moving realloc() inside the allocator,
// out of free()'s sight: move every block here instead.
extern "C" void* realloc(void* p, size_t n) {
  if (!p) return __libc_malloc(n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  void* q = __libc_malloc(n);
  if (!q) return nullptr;
  const size_t old = malloc_usable_size(p);
  std::memcpy(q, p, old < n ? old : n);
  free(p);
  return q;
}
