// The driver as the generic SQL access layer knows it: registered under
// "korvelin", it opens one logged-on session per pooled connection from a
// JSON connection string.
#pragma once

#include <memory>
#include <string>

#include "platform/sql/sql.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinDriver final : public kv::sql::Driver {
 public:
  kv::Result<std::unique_ptr<kv::sql::DriverConn>> Open(const std::string& dsn) override;
};

// Registers the driver once per process; later calls do nothing.
kv::Error registerKorvelinDriver();

}  // namespace korvelinsql
