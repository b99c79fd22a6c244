// Memory that held a secret (a password, log-on data, a connection string
// that carries them) is overwritten before it is given back, so that a core
// file or a later allocation cannot find it. WipingAllocator does it for
// every buffer a container lets go, reallocations included; WipeString does
// it for a std::string about to be dropped, its inline buffer too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kv {

// An overwrite the compiler may not leave out.
void WipeBytes(void* p, size_t n);

// The string's whole buffer, up to its capacity, then empty.
void WipeString(std::string& s);

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    WipeBytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A string whose heap buffers are wiped when let go (a short one's inline
// buffer lies in the object itself, in memory its owner wipes or that lives
// on a stack).
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace kv
