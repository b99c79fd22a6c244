// Database codes whose meaning the driver turns around: one error code that
// is only a warning, and three warning codes that are errors of the
// statement.
#pragma once

#include <cstdint>

namespace korvelinsql {

// A PCLERROR with this code is a warning: the statement ends without rows.
inline constexpr uint16_t kErrorIsReallyWarning = 3514;

// Warnings of the first statement of a response that fail the request.
inline constexpr uint16_t kWarningsReallyErrors[] = {5526, 5603, 7980};

constexpr bool warningIsReallyError(uint16_t code) {
  for (uint16_t w : kWarningsReallyErrors)
    if (w == code) return true;
  return false;
}

}  // namespace korvelinsql
