#include "platform/large_blocks.h"

#include <sys/mman.h>

namespace kv::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
  const size_t length = RoundUp(bytes, kHugePage);
  if (length < bytes || length + kHugePage < length) throw std::bad_alloc();
  // A huge page needs a 2 MiB boundary, which a mapping is not given: map
  // one huge page more and trim the ends.
  const size_t span = length + kHugePage;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = RoundUp(base, kHugePage);
  if (start > base) ::munmap(mapped, start - base);
  if (const size_t tail = base + span - (start + length); tail > 0)
    ::munmap(reinterpret_cast<void*>(start + length), tail);
  // Where the system gives huge pages to every mapping or to none, this
  // changes nothing, and the block works either way.
  (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void FreeLargeBlock(void* block, size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, RoundUp(bytes, kHugePage));
}

}  // namespace kv::platform
