// Blocks of many megabytes that are filled once and dropped, such as the
// batches of a bulk load: mapped apart from the heap and, where the system
// leaves it to the program, in 2 MiB pages, so that filling one takes a
// page fault per 2 MiB rather than per 4 KiB. The heap itself keeps small
// pages: huge ones there would be cleared whole at a start and hold memory
// an idle kernel does not use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace kv::platform {

// Requests from this size up are mapped apart.
inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;

// A block of at least `bytes` (>= kLargeBlockBytes) bytes, aligned to 2 MiB;
// throws std::bad_alloc when none can be had. Its bytes start as zeros.
void* AllocateLargeBlock(size_t bytes);
// Gives back a block of AllocateLargeBlock(bytes).
void FreeLargeBlock(void* block, size_t bytes) noexcept;

// The standard allocator for requests below kLargeBlockBytes, a large block
// for the others: for containers that grow to hold a whole batch.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kLargeBlockBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateLargeBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlockBytes) std::allocator<T>().deallocate(p, n);
    else FreeLargeBlock(p, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const LargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kv::platform
