// Plugs the profile service and the connection registry into the connect
// magic before main runs.
#include <memory>

#include "internal/config/registry.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/jupyterkernel/magics/connect_magic.h"
#include "services/logging/logging.h"
#include "services/profile/profile_service.h"

namespace {

namespace cm = kv::connectionmanagement;
namespace magics = kv::jupyterkernel::magics;

class ProfileConnectServices : public magics::ConnectServices {
 public:
  kv::Error ValidateConnectionProperties(const std::string& properties, const std::string& magicWord) override {
    return kv::profile::Service::GetInstance().ValidateConnectionProperties(properties, magicWord);
  }

  magics::ConnectionAnswer HandleConnectionRequest(const magics::ConnectionRequest& r) override {
    kv::profile::ConnectionAnswer a = kv::profile::Service::GetInstance().HandleConnectionRequest(
        r.profile, r.user, r.password, r.database, r.makeActive, r.properties, r.navigator);
    magics::ConnectionAnswer out;
    out.connectionID = a.connectionID;
    out.encrypted = a.encrypt;
    out.alreadyConnected = a.alreadyConnected;
    out.user = a.userName;
    out.defaultDatabase = a.defaultDB;
    out.logmech = a.logmech;
    out.error = a.err;
    return out;
  }

  // The band names the user the connect magic has just recorded.
  kv::Error SetQueryBand(const std::string& profile) override {
    kv::Context ctx = kv::Context::Background();
    auto meta = cm::Service::GetInstance().GetMetaConnection(ctx, profile);
    if (!meta.ok()) return meta.error();
    const std::string sql = cm::QueryBandSQL(kv::config::GetString("versionNum"),
                                             kv::config::GetString(profile + "CurrentUser"), true);
    auto done = meta->first->ExecuteSQL(ctx, sql);
    if (!done.ok()) return done.error();
    return kv::Error();
  }

  std::string CurrentDatabase() override { return CurrentDatabaseOf(cm::Service::GetInstance().ActiveConnectionID()); }

 private:
  // "HELP SESSION" on the connection; its row's current database.
  static std::string CurrentDatabaseOf(const std::string& connectionID) {
    namespace db = kv::dbaccess;
    kv::Context ctx = kv::Context::Background();
    auto conn = cm::Service::GetInstance().GetReservedConnection(ctx, connectionID);
    if (!conn.ok()) {
      kv::log::Errorf("getCurrentDB: error getting Adhoc connection: '{}'", conn.error());
      return "";
    }
    auto first = (*conn)->RunSQL(ctx, 1000, "HELP SESSION");
    if (!first.ok()) {
      kv::log::Errorf("getCurrentDB: error getting session parameters: '{}'", first.error());
      return "";
    }
    std::vector<std::string> columns;
    std::string found;
    db::ResultPtr r = *first;
    while (r && !std::dynamic_pointer_cast<db::NoMoreResults>(r)) {
      if (auto begin = std::dynamic_pointer_cast<db::BeginResultSetResult>(r)) {
        columns.clear();
        for (const auto& c : begin->Columns) columns.push_back(c.Name);
      } else if (auto chunk = std::dynamic_pointer_cast<db::ResultSetChunkResult>(r)) {
        if (chunk->FirstRowIndex == 0 && !chunk->ColumnValues.empty()) {
          std::string current, sqlName;
          const auto& row = chunk->ColumnValues.front();
          for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
            if (!row[i] || row[i]->IsNull()) continue;
            if (columns[i] == "Current DataBase") current = row[i]->StringValue();
            if (columns[i] == "Current Database SQL Name") sqlName = row[i]->StringValue();
          }
          if (!current.empty() || !sqlName.empty()) found = current.empty() ? sqlName : current;
        }
      }
      auto next = r->GetNextResult(ctx);
      if (!next.ok()) {
        kv::log::Errorf("getCurrentDB: error getting session parameters: '{}'", next.error());
        return "";
      }
      r = *next;
    }
    return found;
  }
};

struct Install {
  Install() { magics::SetConnectServices(std::make_shared<ProfileConnectServices>()); }
} install;

}  // namespace
