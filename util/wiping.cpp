/*
 * Zeroes memory with explicit_bzero; a string is wiped before its length is cleared.
 */
#include "util/wiping.h"

#include <cstring>

namespace kv {

void WipeBytes(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

void WipeString(std::string& s) {
  WipeBytes(s.data(), s.capacity());
  s.clear();
}

}  // namespace kv
