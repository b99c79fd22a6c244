/*
 * Reads and writes connection profiles, choosing per call between the database table and one
 * profile built from configuration. Only the two reads check the mode, and Update feels it through
 * ReadByID; the other writes go to the table in either mode. Table calls fetch their SQL from the
 * catalogue first and return early if that fails. Values are bound by position, so the argument
 * helpers must stay in step with the catalogue's statements.
 */
#include "services/dao/profile/profile_dao.h"

#include "internal/config/registry.h"
#include "services/dao/config/sql_catalogue.h"
#include "services/dao/factory/factory.h"

namespace kv::dao::profile {

namespace {
const bool kRegistered = factory::Register(kDAOName, GetDAO);

kv::Result<std::string> Statement(const char* key) { return config::GetSQL(key, "sqlite", ""); }

// Asked again on each read rather than cached, so a change of "dockermode" takes effect on a DAO
// that already exists.
bool Hosted() { return kv::config::GetString("dockermode") == "zentrova"; }

sql::Field<Profile> Text(std::string column, std::string Profile::*member) {
  return sql::Field<Profile>{std::move(column), [member](Profile& p, const sql::Value& v) -> Error {
                               // NULL is handled before Convert and clears the member, so the
                               // record holds empty text whether the column was NULL or empty.
                               if (sql::IsNull(v)) {
                                 (p.*member).clear();
                                 return {};
                               }
                               return sql::Convert(v, p.*member);
                             }};
}

// Argument order for the insert, with the name first. It differs from UpdateArgs, so the two lists
// are not interchangeable.
sql::Args Fields(const Profile& p) {
  return {p.ProfileName, p.Description, p.Type,       p.UserName, p.DBAddress,
          p.DefaultDB,   p.Properties,  p.PortNumber, p.Catalog};
}

// The name goes last because it picks the row to update, after the eight values to be set.
sql::Args UpdateArgs(const Profile& p) {
  return {p.Description, p.Type,       p.UserName, p.DBAddress,  p.DefaultDB,
          p.Properties,  p.PortNumber, p.Catalog,  p.ProfileName};
}
}  // namespace

const sql::RecordType<Profile>& ProfileColumns() {
  static const sql::RecordType<Profile> t = {
      Text("Profilename", &Profile::ProfileName), Text("Description", &Profile::Description),
      Text("Type", &Profile::Type),               Text("Username", &Profile::UserName),
      Text("Dbaddress", &Profile::DBAddress),     Text("Defaultdb", &Profile::DefaultDB),
      Text("Properties", &Profile::Properties),   Text("Portnumber", &Profile::PortNumber),
      Text("Catalog", &Profile::Catalog)};
  return t;
}

std::any GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) {
  (void)kRegistered;
  return DAO(std::move(conn));
}

Profile configuredProfile() {
  Profile p;
  p.ProfileName = kv::config::GetString("SiteProfileName");
  p.DBAddress = kv::config::GetString("SQLEngineIP");
  p.Description = "Connection to SQL Engine";
  p.Type = "Korvelin";
  p.PortNumber = "1025";
  return p;
}

kv::Result<dbaccess::ActivityCountResult> DAO::Create(const Context& ctx, const Profile& p) {
  auto sql = Statement("Profile.insert");
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql, Fields(p));
}

kv::Result<std::optional<Profile>> DAO::ReadByID(const Context& ctx, const std::string& name) {
  if (Hosted()) {
    if (name == kv::config::GetString("SiteProfileName")) return std::optional<Profile>(configuredProfile());
    // An unknown name is an error in hosted mode, while the table path below reports it as an
    // empty optional with no error.
    return Error("Profile not found");
  }
  auto sql = Statement("Profile.selectById");
  if (!sql.ok()) return sql.error();
  auto rows = dbaccess::RunStructuredQuery(*conn_, ctx, *sql, ProfileColumns(), {name});
  if (!rows.ok()) return rows.error();
  if (rows->size() != 1) return std::optional<Profile>();
  return std::optional<Profile>(std::move(rows->front()));
}

kv::Result<std::vector<Profile>> DAO::ReadAll(const Context& ctx) {
  if (Hosted()) return std::vector<Profile>{configuredProfile()};
  auto sql = Statement("Profile.selectAll");
  if (!sql.ok()) return sql.error();
  return dbaccess::RunStructuredQuery(*conn_, ctx, *sql, ProfileColumns());
}

kv::Result<dbaccess::ActivityCountResult> DAO::Update(const Context& ctx, const Profile& p) {
  auto sql = Statement("Profile.update");
  if (!sql.ok()) return sql.error();
  // Reading first supplies the values for fields the caller left empty, and turns an unknown name
  // into an error before anything is written.
  auto stored = ReadByID(ctx, p.ProfileName);
  if (!stored.ok()) return stored.error();
  if (!*stored) return Error("Profile not found");
  Profile merged = **stored;
  // Empty means "not given": with "alice" stored and an empty UserName in `p`, "alice" stays. A
  // field therefore cannot be cleared through Update; Replace does that. ProfileName is not
  // overlaid, as it was the lookup key.
  auto overlay = [](std::string& dst, const std::string& src) {
    if (!src.empty()) dst = src;
  };
  overlay(merged.Description, p.Description);
  overlay(merged.Type, p.Type);
  overlay(merged.UserName, p.UserName);
  overlay(merged.DBAddress, p.DBAddress);
  overlay(merged.DefaultDB, p.DefaultDB);
  overlay(merged.Properties, p.Properties);
  overlay(merged.PortNumber, p.PortNumber);
  overlay(merged.Catalog, p.Catalog);
  return conn_->ExecuteSQL(ctx, *sql, UpdateArgs(merged));
}

kv::Result<dbaccess::ActivityCountResult> DAO::Replace(const Context& ctx, const Profile& p) {
  auto sql = Statement("Profile.update");
  if (!sql.ok()) return sql.error();
  // No read comes first, so empty fields in `p` overwrite stored ones, and an unknown name is not
  // turned into an error here.
  return conn_->ExecuteSQL(ctx, *sql, UpdateArgs(p));
}

kv::Result<dbaccess::ActivityCountResult> DAO::Delete(const Context& ctx, const std::string& name) {
  auto sql = Statement("Profile.delete");
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql, {name});
}

kv::Result<dbaccess::ActivityCountResult> DAO::DeleteAll(const Context& ctx) {
  auto sql = Statement("Profile.deleteAll");
  if (!sql.ok()) return sql.error();
  return conn_->ExecuteSQL(ctx, *sql);
}

}  // namespace kv::dao::profile
