/*
 * Holds a connection's own small pieces: it takes over its parameters, drops its socket through
 * the stored deleter, and names itself for log lines.
 */
#include "korvelinsql/outcome/connection.h"

#include <fmt/format.h>

namespace korvelinsql {

KorvelinConnection::KorvelinConnection(ConParams params) : m_params(std::move(params)) {}

KorvelinConnection::~KorvelinConnection() = default;

void KorvelinConnection::alwaysCloseSocket() { m_socket.reset(); }

std::string KorvelinConnection::String() const {
  return fmt::format("{} con={} sess={}", kDriverVersion, static_cast<const void*>(this), m_uSessionNo);
}

}  // namespace korvelinsql
