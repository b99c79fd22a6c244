// How the statement layer reaches the bulk transfer: requests that carry a
// bulk-load escape, the end of loads at a commit or rollback, and the
// warnings a request's load kept. The bulk transfer installs the routes when
// the driver is registered; without them such requests run the ordinary way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/request_parcels.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;
class KorvelinRows;

struct BulkInsertOutcome {
  bool handled = false;  // the load took the rows; nothing else to send
  kv::Error err;
  // The load refused the bound types: the rows (already converted) go as an
  // ordinary insert with this description.
  bool useFallback = false;
  std::vector<BindMetadata> fallback;
};

// A SELECT with a bulk-export escape: `ordinary` when it runs as an
// ordinary query (the export was refused with a warning); otherwise `rows`
// are the export's control rows, which the request hands out, and `err` its
// failure.
struct BulkSelectOutcome {
  bool ordinary = false;
  std::shared_ptr<KorvelinRows> rows;
  kv::Error err;
};

struct BulkRoutes {
  std::function<BulkSelectOutcome(const std::shared_ptr<KorvelinRows>&, const std::vector<NamedValue>&)> select;
  std::function<BulkInsertOutcome(KorvelinRows&, std::vector<NamedValue>&)> insert;
  // commit true: end every load that waits for a commit; false: roll back.
  std::function<kv::Error(KorvelinRows&, bool commit)> endLoads;
  // The warnings of the load or export stored under a request text, joined by "\n";
  // nullopt when no load is stored there.
  std::function<std::optional<std::string>(KorvelinConnection&, const std::string& key)> warnings;
  // The logon sequence number of the load's control session while it is connected.
  std::function<std::optional<uint32_t>(KorvelinConnection&, const std::string& key)> logonSequence;
};

void setBulkRoutes(BulkRoutes routes);
const BulkRoutes& bulkRoutes();

// Installs the bulk-load routes (once).
void installBulkTransfer();

}  // namespace korvelinsql
