// The sessions a bulk load or export opens of its own: the application
// connection's delegated parameters with the bulk transfer's overlay (control,
// data or export session), logged on like any connection.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/rows.h"
#include "util/error.h"

namespace korvelinsql {

struct BulkSession {
  std::unique_ptr<KorvelinConnection> con;
  std::unique_ptr<RequestChannel> channel;  // over `con`'s own socket
};

kv::Result<BulkSession> openBulkSession(const KorvelinConnection& app,
                                        const std::map<std::string, std::string>& overlay);

}  // namespace korvelinsql
