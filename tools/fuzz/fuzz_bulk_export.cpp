// The statement fuzzer runs without sessions of its own: a request that asks
// for a bulk export fails here instead of opening connections.
#include "korvelinsql/connection.h"
#include "korvelinsql/drawwell_manager.h"
#include "korvelinsql/driver_errors.h"

namespace korvelinsql {

DrawwellRouting routeDrawwell(const std::shared_ptr<KorvelinRows>& rows, const std::vector<NamedValue>&) {
  DrawwellRouting out;
  out.rows = rows;
  out.err = makeDriverError(rows->m_con, {}, "Bulk export is not part of the statement fuzzer");
  return out;
}

}  // namespace korvelinsql
