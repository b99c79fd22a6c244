// Internal: setting the optional minor-status slot.
#pragma once

#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss::detail {

inline uint32_t Status(uint32_t* minor, uint32_t minor_code, uint32_t major) {
  if (minor) *minor = minor_code;
  return major;
}
inline uint32_t Done(uint32_t* minor) { return Status(minor, kMinorOk, kGssComplete); }

}  // namespace kvgss::detail
