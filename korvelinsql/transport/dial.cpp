/*
 * Produces a ready Socket for one address in stages that share one absolute deadline, so time
 * spent on an early stage is lost to later ones; the first stage to fail returns its error.
 */
#include "korvelinsql/transport/dial.h"

#include <fmt/format.h>

#include "korvelinsql/transport/network_io.h"

namespace korvelinsql {

kv::Result<std::unique_ptr<Socket>> dialAddress(KorvelinConnection& conn, const std::string& ip, uint16_t port,
                                                bool tls, const std::string& hostName, Clock::time_point deadline) {
  std::string address = ip.find(':') != std::string::npos ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
  auto fd = connectTcp(ip, port, deadline);
  if (!fd.ok()) return fd.error();
  if (!tls) {
    auto s = newTcpSocket(*fd, address);
    s->SetDeadline(deadline);
    return s;
  }
  TlsOptions o;
  o.minVersion = conn.m_params.m_uTLSVersion;
  o.ciphers = conn.m_params.m_auTLSCiphers;
  o.serverName = hostName;
  auto s = newTlsSocket(*fd, address, o, deadline);
  if (!s.ok()) return s.error();
  (*s)->SetDeadline(deadline);
  if (auto e = webSocketUpgrade(conn, **s); !e.ok()) return e;
  return std::move(*s);
}

}  // namespace korvelinsql
