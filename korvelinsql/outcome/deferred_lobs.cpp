/*
 * Hands out rising tokens for byte strings and gives each string back once, with one mutex
 * guarding both counter and map.
 */
#include "korvelinsql/outcome/deferred_lobs.h"

namespace korvelinsql {

int32_t DeferredLobStore::registerDeferredLob(SharedBytes bytes) {
  std::lock_guard lock(m_mutex);
  int32_t token = ++m_nCounter;
  m_values[token] = std::move(bytes);
  return token;
}

SharedBytes DeferredLobStore::unRegisterDeferredLob(int32_t token) {
  std::lock_guard lock(m_mutex);
  auto it = m_values.find(token);
  if (it == m_values.end()) return {};
  SharedBytes out = std::move(it->second);
  m_values.erase(it);
  return out;
}

int32_t DeferredLobStore::lastToken() const {
  std::lock_guard lock(m_mutex);
  return m_nCounter;
}

void DeferredLobStore::dropAfter(int32_t token) {
  std::lock_guard lock(m_mutex);
  // The map is ordered by token, so with tokens 1 to 5, dropAfter(3) erases 4 and 5. The counter
  // stays at 5.
  m_values.erase(m_values.upper_bound(token), m_values.end());
}

size_t DeferredLobStore::size() const {
  std::lock_guard lock(m_mutex);
  return m_values.size();
}

}  // namespace korvelinsql
