/*
 * Opens one extra session for a bulk transfer by merging its parameters into JSON, parsing them
 * and logging on.
 */
#include "korvelinsql/bulk/bulk_sessions.h"

#include <nlohmann/json.hpp>

#include "korvelinsql/logon/logon.h"
#include "korvelinsql/outcome/conparams.h"
#include "korvelinsql/outcome/driver_utils.h"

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
  // The channel refers to the heap-allocated connection, so moving the session out to the caller
  // does not disturb it.
  s.channel = std::make_unique<ConnectionChannel>(*s.con);
  return s;
}

}  // namespace korvelinsql
