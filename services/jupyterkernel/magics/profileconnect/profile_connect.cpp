/*
 * Joins the connect magic to the process-wide profile service and connection registry. The class
 * keeps no state of its own: a connect request goes to the profile service, and the answer is then
 * compared with the registry to tell whether its connection is the active one. The query band and
 * the database lookup run their SQL on connections taken from the registry. The band reads the
 * user from the configuration, so that entry has to be written before the band is set.
 */
#include "services/jupyterkernel/magics/profileconnect/profile_connect.h"

#include <memory>

#include "internal/config/registry.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/logging/logging.h"
#include "services/profile/profile_service.h"

namespace kv::jupyterkernel::magics {

namespace cm = kv::connectionmanagement;
namespace db = kv::dbaccess;

Error ProfileConnectServices::ValidateConnectionProperties(const std::string& properties,
                                                           const std::string& magicWord) {
  return kv::profile::Service::GetInstance().ValidateConnectionProperties(properties, magicWord);
}

// An error travels inside the answer instead of ending the call early, so the other fields are
// copied even when the request failed.
ConnectionAnswer ProfileConnectServices::HandleConnectionRequest(const ConnectionRequest& r) {
  kv::profile::ConnectionAnswer a = kv::profile::Service::GetInstance().HandleConnectionRequest(
      r.profile, r.user, r.password, r.database, r.makeActive, r.properties, r.navigator);
  ConnectionAnswer out;
  out.connectionID = a.connectionID;
  out.encrypted = a.encrypt;
  out.alreadyConnected = a.alreadyConnected;
  // Without the non-empty test, an answer that carries no ID would count as active whenever the
  // registry's active ID is empty too.
  out.active = !a.connectionID.empty() && a.connectionID == cm::Service::GetInstance().ActiveConnectionID();
  out.reconnected = a.reconnected;
  out.user = a.userName;
  out.defaultDatabase = a.defaultDB;
  out.logmech = a.logmech;
  out.sessionSecurity = a.sessionSecurity;
  out.error = a.err;
  return out;
}

Error ProfileConnectServices::SetQueryBand(const std::string& profile) {
  Context ctx = Context::Background();
  auto meta = cm::Service::GetInstance().GetMetaConnection(ctx, profile);
  if (!meta.ok()) return meta.error();
  const std::string sql = cm::QueryBandSQL(config::GetString("versionNum"),
                                           config::GetString(profile + "CurrentUser"), true);
  auto done = meta->first->ExecuteSQL(ctx, sql);
  if (!done.ok()) return done.error();
  return Error();
}

// A failure gives the same "" as a session without a database; the log is where the two differ.
std::string ProfileConnectServices::CurrentDatabase() {
  Context ctx = Context::Background();
  auto conn = cm::Service::GetInstance().GetReservedConnection(ctx, cm::Service::GetInstance().ActiveConnectionID());
  if (!conn.ok()) {
    log::Errorf("getCurrentDB: error getting Adhoc connection: '{}'", conn.error());
    return "";
  }
  auto first = (*conn)->RunSQL(ctx, 1000, "HELP SESSION");
  if (!first.ok()) {
    log::Errorf("getCurrentDB: error getting session parameters: '{}'", first.error());
    return "";
  }
  // The session's row is the first row of the result set that has the
  // columns (a fake result set may come first).
  std::vector<std::string> columns;
  db::ResultPtr r = *first;
  // Results form a chain followed through GetNextResult; a null pointer or NoMoreResults ends it.
  while (r && !std::dynamic_pointer_cast<db::NoMoreResults>(r)) {
    if (auto begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(r)) {
      // Names must not pile up over result sets, because cells are matched to names by position.
      columns.clear();
      for (const auto& c : begin->Columns) columns.push_back(c.Name);
    } else if (auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(r)) {
      if (chunk->FirstRowIndex == 0 && !chunk->ColumnValues.empty()) {
        std::string current, sqlName;
        const auto& row = chunk->ColumnValues.front();
        for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
          // A null cell leaves its string empty, so the fallback below still works.
          if (!row[i] || row[i]->IsNull()) continue;
          if (columns[i] == "Current DataBase") current = row[i]->StringValue();
          if (columns[i] == "Current Database SQL Name") sqlName = row[i]->StringValue();
        }
        // When neither column is in this row, both strings stay empty and the walk goes on to the
        // next result set.
        if (!current.empty()) return current;
        if (!sqlName.empty()) return sqlName;
      }
    }
    auto next = r->GetNextResult(ctx);
    if (!next.ok()) {
      log::Errorf("getCurrentDB: error getting session parameters: '{}'", next.error());
      return "";
    }
    r = *next;
  }
  return "";
}

}  // namespace kv::jupyterkernel::magics
