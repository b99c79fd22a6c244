// Containers for texts that hold a secret (a password, a logon name with its
// password, a token). Their allocator overwrites every block it gives back,
// so a container that grows, shrinks or dies leaves no copy of the secret in
// freed memory; the string also wipes the short texts it keeps inside itself.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvgss {

template <class T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() noexcept = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

using SecretStringBase = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;
class SecretString : public SecretStringBase {
 public:
  using SecretStringBase::SecretStringBase;
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&&) = default;
  ~SecretString() { OPENSSL_cleanse(data(), capacity()); }
  // Empties the text and overwrites what it held.
  void wipe() {
    OPENSSL_cleanse(data(), capacity());
    clear();
  }
};

}  // namespace kvgss
