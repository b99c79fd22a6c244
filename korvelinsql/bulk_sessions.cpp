/*
 * Opens an extra session from the application connection's delegated parameters, with overlay
 * entries winning on shared keys, and returns it paired with a channel; parse and logon errors go
 * back to the caller.
 */
#include "korvelinsql/bulk_sessions.h"

#include <nlohmann/json.hpp>

#include "korvelinsql/conparams.h"
#include "korvelinsql/driver_utils.h"
#include "korvelinsql/logon.h"

namespace korvelinsql {

kv::Result<BulkSession> openBulkSession(const KorvelinConnection& app,
                                        const std::map<std::string, std::string>& overlay) {
  std::map<std::string, std::string> params = mapStringStringAddAll(getDelegatedConParams(app.m_params), overlay);
  ConParams p;
  if (auto e = ParseConParams(nlohmann::json(params).dump(), p); !e.ok()) return e;
  auto con = newKorvelinConnection(p);
  if (!con.ok()) return con.error();
  BulkSession s;
  s.con = std::move(con).value();
  // The channel is built on *s.con, so con has to be set first.
  s.channel = std::make_unique<ConnectionChannel>(*s.con);
  return s;
}

}  // namespace korvelinsql
