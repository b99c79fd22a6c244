#include "korvelinsql/korvelin_driver.h"

#include <mutex>

#include "korvelinsql/bulk_routes.h"
#include "korvelinsql/connection_ops.h"
#include "korvelinsql/conparams.h"
#include "korvelinsql/driver_log.h"
#include "korvelinsql/logon.h"
#include "korvelinsql/statement_runners.h"

namespace korvelinsql {

kv::Result<std::unique_ptr<kv::sql::DriverConn>> KorvelinDriver::Open(const std::string& dsn) {
  // Installed on open (each once) rather than at registration, so that every
  // road to a connection has them.
  installStatementRunners();
  installBulkTransfer();
  ConParams params;
  if (auto e = ParseConParams(dsn, params)) return e;
  Tracef(params.M_uLog, "> enter Driver.Open");
  auto conn = newKorvelinConnection(params);
  if (!conn.ok()) {
    Tracef(params.M_uLog, "< leave Driver.Open <nil>");
    return conn.error();
  }
  Tracef(params.M_uLog, "< leave Driver.Open {}", (*conn)->String());
  return std::unique_ptr<kv::sql::DriverConn>(std::make_unique<KorvelinDriverConn>(std::move(*conn)));
}

kv::Error registerKorvelinDriver() {
  static std::once_flag once;
  static kv::Error result;
  std::call_once(once, [] { result = kv::sql::Register("korvelin", std::make_shared<KorvelinDriver>()); });
  return result;
}

}  // namespace korvelinsql
