// Values sent apart from a request: large texts and byte strings bound to a
// request travel as 32-bit tokens, and the database asks for their bytes
// later in the same request. The store keeps the bytes between binding and
// that request; it is shared by the tasks of one connection, hence the lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "korvelinsql/framing/framing.h"

namespace korvelinsql {

class DeferredLobStore {
 public:
  // Keeps the bytes (not copied) and returns their token; the first is 1.
  int32_t registerDeferredLob(SharedBytes bytes);
  // The bytes under the token, removed from the store; empty when unknown.
  SharedBytes unRegisterDeferredLob(int32_t token);
  // The newest token given out (0 before the first).
  int32_t lastToken() const;
  // Removes the values registered after `token`: a request that failed is
  // never asked for them, and they would otherwise stay for the
  // connection's life.
  void dropAfter(int32_t token);
  size_t size() const;

 private:
  mutable std::mutex m_mutex;
  int32_t m_nCounter = 0;
  std::map<int32_t, SharedBytes> m_values;
};

}  // namespace korvelinsql
