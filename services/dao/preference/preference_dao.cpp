/*
 * Keeps key/value rows in the store through a shared connection. Each DAO method first looks up
 * its SQL in the catalogue and returns a lookup error before the connection is touched. Writes
 * then go through ExecuteSQL and hand back its activity count, while reads go through
 * RunStructuredQuery, which fills records by way of the column table. The factory reaches the DAO
 * through the constructor registered at load time.
 */
#include "services/dao/preference/preference_dao.h"

#include <fmt/format.h>

#include "services/dao/config/sql_catalogue.h"
#include "services/dao/factory/factory.h"

namespace kv::dao::preference {

namespace {
// Registered from this file so that linking the DAO links its registration.
const bool kRegistered = factory::Register(kDAOName, GetDAO);

kv::Result<std::string> Statement(const char* key) { return config::GetSQL(key, "sqlite", ""); }
}  // namespace

std::string Preference::String() const { return fmt::format("Key={}, Value='{}'", Key, Value); }

const sql::RecordType<Preference>& PreferenceColumns() {
  static const sql::RecordType<Preference> t = {sql::Col("Key", &Preference::Key),
                                                sql::Col("Value", &Preference::Value)};
  return t;
}

std::any GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) {
  (void)kRegistered;
  // std::any needs a copyable type; copies of the DAO share one connection through its shared_ptr.
  return DAO(std::move(conn));
}

kv::Result<dbaccess::ActivityCountResult> DAO::Create(const Context& ctx, const Preference& p) {
  auto sql = Statement("Preference.insert");
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql, {p.Key, p.Value});
}

kv::Result<std::string> DAO::ReadByID(const Context& ctx, const std::string& key) {
  auto sql = Statement("Preference.selectById");
  if (!sql.ok()) return sql.error();
  auto rows = dbaccess::RunStructuredQuery(*conn_, ctx, *sql, PreferenceColumns(), {key});
  if (!rows.ok()) return rows.error();
  // A missing key is an error, not an empty string, so callers can tell it from a key stored with
  // an empty Value.
  if (rows->size() != 1) return Error::Format("No preference found with Key = '{}'", key);
  return (*rows)[0].Value;
}

kv::Result<std::vector<Preference>> DAO::ReadAll(const Context& ctx) {
  auto sql = Statement("Preference.selectAll");
  if (!sql.ok()) return sql.error();
  return dbaccess::RunStructuredQuery(*conn_, ctx, *sql, PreferenceColumns());
}

kv::Result<dbaccess::ActivityCountResult> DAO::Update(const Context& ctx, const std::string& key,
                                                      const std::string& value) {
  auto sql = Statement("Preference.update");
  if (!sql.ok()) return sql.error();
  // Bound by position: the new value first, the key last, the reverse of Create. Both are strings,
  // so a swap would still compile.
  return conn_->ExecuteSQL(ctx, *sql, {value, key});
}

kv::Result<dbaccess::ActivityCountResult> DAO::Delete(const Context& ctx, const std::string& key) {
  auto sql = Statement("Preference.delete");
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql, {key});
}

kv::Result<dbaccess::ActivityCountResult> DAO::DeleteAll(const Context& ctx) {
  auto sql = Statement("Preference.deleteAll");
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql);
}

}  // namespace kv::dao::preference
