/*
 * Builds a connection's log name from driver version, object address and session number.
 */
#include "korvelinsql/connection.h"

#include <fmt/format.h>

namespace korvelinsql {

std::string KorvelinConnection::String() const {
  return fmt::format("{} con={} sess={}", kDriverVersion, static_cast<const void*>(this), m_uSessionNo);
}

}  // namespace korvelinsql
