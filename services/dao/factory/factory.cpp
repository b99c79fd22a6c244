#include "services/dao/factory/factory.h"

#include <map>
#include <mutex>

#include "internal/config/registry.h"

namespace kv::dao::factory {

namespace {

std::map<std::string, GetInstanceFn>& Table() {
  static auto* t = new std::map<std::string, GetInstanceFn>();
  return *t;
}

struct Providers {
  std::mutex mu;
  ServiceConnectionFn service;
  MetaConnectionFn meta;
};
Providers& P() {
  static auto* p = new Providers();
  return *p;
}

// The default store connection: one access object and one structured
// connection for the life of the process.
struct ServiceDB {
  std::mutex mu;
  std::shared_ptr<dbaccess::DatabaseAccess> access;
  Conn conn;
};
ServiceDB& S() {
  static auto* s = new ServiceDB();
  return *s;
}

}  // namespace

bool Register(const std::string& name, GetInstanceFn fn) {
  Table()[name] = std::move(fn);
  return true;
}

void SetServiceConnectionProvider(ServiceConnectionFn fn) {
  std::lock_guard l(P().mu);
  P().service = std::move(fn);
}

void SetMetaConnectionProvider(MetaConnectionFn fn) {
  std::lock_guard l(P().mu);
  P().meta = std::move(fn);
}

kv::Result<Conn> DefaultServiceConnection(const Context& ctx) {
  std::lock_guard l(S().mu);
  if (S().conn) return S().conn;
  dbaccess::ConnectionSpecification spec;
  spec.Vendor = "sqlite";
  spec.DBAddress = config::GetString("dbpath");
  // The store stays open for the process: it is opened and held with a
  // context that never ends, or the caller's deadline would close it later.
  auto access = dbaccess::NewDatabaseAccess(Context::Background(), "placeholder", spec);
  if (!access.ok()) return access.error();
  auto conn = (*access)->GetStructuredSQLConnection(Context::Background());
  if (!conn.ok()) {
    (*access)->Close(ctx);
    return conn.error();
  }
  S().access = *access;
  S().conn = *conn;
  return S().conn;
}

void ResetDefaultServiceConnection() {
  std::lock_guard l(S().mu);
  if (S().conn) S().conn->Free(Context::Background());
  if (S().access) S().access->Close(Context::Background());
  S().conn.reset();
  S().access.reset();
}

kv::Result<std::any> Factory::GetDAO(const std::string& profileName, const Context& ctx,
                                     const std::string& daoName) const {
  auto it = Table().find(daoName);
  if (it == Table().end()) return Error::Format("No DAO registered for '{}'", daoName);
  ServiceConnectionFn service;
  MetaConnectionFn meta;
  {
    std::lock_guard l(P().mu);
    service = P().service;
    meta = P().meta;
  }
  kv::Result<Conn> conn = Error();
  if (profileName == "Service") {
    conn = service ? service(ctx) : DefaultServiceConnection(ctx);
  } else if (meta) {
    conn = meta(ctx, profileName);
  } else {
    conn = Error("Profile=" + profileName + " does not exist");
  }
  if (!conn.ok()) return conn.error();
  return it->second(*conn);
}

}  // namespace kv::dao::factory
