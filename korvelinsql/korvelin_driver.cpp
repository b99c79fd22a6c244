/*
 * Opens logged-on connections for the generic SQL layer and registers the driver with it. Open
 * installs the runners, parses the connection string, logs on and hands the caller a wrapper that
 * owns the connection.
 */
#include "korvelinsql/korvelin_driver.h"

#include <mutex>

#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/statement_runners.h"
#include "korvelinsql/outcome/conparams.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/bulk_routes.h"

namespace korvelinsql {

kv::Result<std::unique_ptr<kv::sql::DriverConn>> KorvelinDriver::Open(const std::string& dsn) {
  // Installed on open (each once) rather than at registration, so that every
  // road to a connection has them.
  installStatementRunners();
  installBulkTransfer();
  ConParams params;
  // Nothing is traced before this point, because the log bits come from the parsed parameters.
  if (auto e = ParseConParams(dsn, params); !e.ok()) return e;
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
  // The first outcome is kept, so later callers get the same error or success without registering
  // again.
  static std::once_flag once;
  static kv::Error result;
  std::call_once(once, [] { result = kv::sql::Register("korvelin", std::make_shared<KorvelinDriver>()); });
  return result;
}

}  // namespace korvelinsql
