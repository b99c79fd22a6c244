/*
 * Supplies the bulk-transfer hooks of the statement layer: inserting rows, ending open loads,
 * routing selects, and reading back warnings and a logon sequence number. Insert and select
 * managers share one map per connection, keyed by request text, and dynamic casts tell them apart.
 * An insert leaves its manager in that map, where a repeat of the same text, the end of the loads
 * and the warnings lookup find it again.
 */
#include "korvelinsql/statements/bulk_routes.h"

#include <mutex>

#include "korvelinsql/bulk/drawwell_manager.h"
#include "korvelinsql/bulk/pourwell_manager.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "util/kernel_utils.h"

namespace korvelinsql {
namespace {

// Null for an unknown key and for an entry of another kind. The pointer is borrowed from the map's
// shared_ptr, so replacing the entry can end it.
pourwellManagerBase* pourwellAt(KorvelinConnection& con, const std::string& key) {
  const auto& managers = bulkTransfer(con).m_mapRequestToManager;
  auto it = managers.find(key);
  return it == managers.end() ? nullptr : dynamic_cast<pourwellManagerBase*>(it->second.get());
}

drawwellManager* drawwellAt(KorvelinConnection& con, const std::string& key) {
  const auto& managers = bulkTransfer(con).m_mapRequestToManager;
  auto it = managers.find(key);
  return it == managers.end() ? nullptr : dynamic_cast<drawwellManager*>(it->second.get());
}

BulkInsertOutcome insertRows(KorvelinRows& r, std::vector<NamedValue>& values) {
  KorvelinConnection& con = r.m_con;
  const std::string key(kv::TrimSpace(r.Options().m_sNativeSQL));
  pourwellManagerBase* m = pourwellAt(con, key);
  BulkInsertOutcome out;
  // Only a connected manager created without warnings is reused, so a request whose load fell back
  // tries a new one on each call.
  if (!m || m->hadWarningsAtNew() || !m->isConnected()) {
    NewPourwellManager b = newPourwellManager(r);
    if (!b.err.ok()) {
      out.err = b.err;
      return out;
    }
    // Recorded now because the warnings list is emptied before each insert, while this flag must
    // keep its answer.
    b.manager->setWarningsAtNew(!b.manager->getWarnings().empty());
    // The manager replaced holds no session (it had warnings or its load
    // ended), so nothing is left open.
    std::shared_ptr<pourwellManagerBase> kept(std::move(b.manager));
    bulkTransfer(con).m_mapRequestToManager[key] = kept;
    m = kept.get();
  }
  if (m->hadWarningsAtNew()) return out;  // runs as an ordinary insert
  con.m_mapRequestToErrors.erase(r.Options().m_sNativeSQL);
  m->setWarnings({});
  auto* csv = dynamic_cast<pourwellManagerCSV*>(m);
  // The manager outlives the request, so the importer is lent for this one call and taken back
  // even when the insert fails.
  if (csv) csv->setFileImporter(r.Csv().m_fileImporter);
  uint64_t count = r.ActivityCount();
  out.err = m->executeInsert(count, values);
  r.SetActivityCount(count);
  if (csv) csv->setFileImporter(nullptr);  // closed by the request when it returns
  // Cast warnings count only after a successful insert; a failed one is returned as handled, with
  // its error.
  if (out.err.ok() && !m->getWarningsAtTypeCast().empty()) {
    out.useFallback = true;
    out.fallback = m->getBindMetadata();
    return out;
  }
  out.handled = true;
  return out;
}

kv::Error endLoads(KorvelinRows& r, bool commit) {
  KorvelinConnection& con = r.m_con;
  kv::Error e;
  // The walk holds the managers, so that a manager's end cannot remove the
  // entry being visited.
  std::vector<std::shared_ptr<BulkManager>> managers;
  for (auto& [key, b] : bulkTransfer(con).m_mapRequestToManager) managers.push_back(b);
  for (auto& b : managers) {
    auto* m = dynamic_cast<pourwellManagerBase*>(b.get());
    // A manager without sessions holds no load; its warnings (a tried load
    // that fell back) stay for KORVELIN_GET_WARNINGS.
    if (!m || !m->isConnected() || m->alreadyAutoCommitted() || m->saveErrorsAndWarnings()) continue;
    con.m_mapRequestToErrors.erase(r.Options().m_sNativeSQL);
    m->setWarnings({});
    // A failure does not stop the walk: if the second of three loads fails to end, the third is
    // still ended and the errors are chained.
    e = chainErrors(e, commit ? m->endPourwell() : m->rollbackPourwell());
  }
  return e;
}

}  // namespace

void installBulkTransfer() {
  static std::once_flag once;
  std::call_once(once, [] {
    BulkRoutes r;
    r.insert = insertRows;
    r.endLoads = endLoads;
    r.select = routeDrawwell;
    // No value means no manager has this key; an empty string means one does, without warnings.
    // Warnings "a" and "b" give two lines.
    r.warnings = [](KorvelinConnection& con, const std::string& key) -> std::optional<std::string> {
      const std::vector<std::string>* list = nullptr;
      if (pourwellManagerBase* m = pourwellAt(con, key)) list = &m->getWarnings();
      else if (drawwellManager* d = drawwellAt(con, key)) list = &d->getWarnings();
      if (!list) return std::nullopt;
      std::string joined;
      for (const auto& w : *list) joined += (joined.empty() ? "" : "\n") + w;
      return joined;
    };
    r.logonSequence = [](KorvelinConnection& con, const std::string& key) -> std::optional<uint32_t> {
      KorvelinConnection* control = nullptr;
      if (pourwellManagerBase* m = pourwellAt(con, key); m && m->isConnected()) control = m->getControlSession();
      else if (drawwellManager* d = drawwellAt(con, key); d && d->isConnected()) control = d->getControlSession();
      if (!control) return std::nullopt;
      return control->m_uLogonSequenceNumber;
    };
    setBulkRoutes(std::move(r));
  });
}

}  // namespace korvelinsql
