#include "korvelinsql/statements/bulk_managers.h"

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"

namespace korvelinsql {

kv::Error BulkTransferPart::end(const KorvelinConnection& conn) {
  kv::Error result;
  // A manager may take its own entry out of the map while it closes, so the
  // walk goes over the entries taken out beforehand.
  Managers managers = std::move(m_mapRequestToManager);
  m_mapRequestToManager.clear();
  for (auto it = managers.begin(); it != managers.end();) {
    Debugf(conn.LogBits(), "found in con.m_mapRequestToManager key={}", it->first);
    BulkManager* m = it->second ? it->second->Value() : nullptr;
    if (auto* p = dynamic_cast<pourwellManager*>(m)) {
      if (p->pourwelling()) result = chainErrors(result, p->rollbackPourwell());
      result = chainErrors(result, p->closePourwell());
    } else if (auto* d = dynamic_cast<drawwellManager*>(m)) {
      result = chainErrors(result, d->closeDrawwell());
    }
    Debugf(conn.LogBits(), "delete from con.m_mapRequestToManager key={}", it->first);
    it = managers.erase(it);
  }
  return result;
}

BulkTransferPart& bulkTransfer(KorvelinConnection& con) {
  if (!con.m_pBulkTransfer) con.m_pBulkTransfer = std::make_unique<BulkTransferPart>();
  return static_cast<BulkTransferPart&>(*con.m_pBulkTransfer);
}

}  // namespace korvelinsql
