// The profile DAO: rows of the store's `connectionprofile` table as
// `Profile` records. Statements come from the SQL catalogue's "sqlite"
// section and bind every value. In the hosted deployment ("zentrova") the
// table is not read: the site's one configured profile stands in for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/protobuffers/profile/profile.h"
#include "services/dbaccess/dbaccess.h"

namespace kv::dao::profile {

using Profile = kv::protobuffers::profile::Profile;

// Field table by column name; NULL columns read as empty text.
const sql::RecordType<Profile>& ProfileColumns();

class DAO {
 public:
  explicit DAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) : conn_(std::move(conn)) {}

  kv::Result<dbaccess::ActivityCountResult> Create(const Context& ctx, const Profile& p);
  // None (and no error) unless exactly one row matches.
  kv::Result<std::optional<Profile>> ReadByID(const Context& ctx, const std::string& name);
  kv::Result<std::vector<Profile>> ReadAll(const Context& ctx);
  // Overlays the non-empty fields of `p` on the stored row.
  kv::Result<dbaccess::ActivityCountResult> Update(const Context& ctx, const Profile& p);
  // Writes every field of `p` over the stored row in one statement.
  kv::Result<dbaccess::ActivityCountResult> Replace(const Context& ctx, const Profile& p);
  kv::Result<dbaccess::ActivityCountResult> Delete(const Context& ctx, const std::string& name);
  kv::Result<dbaccess::ActivityCountResult> DeleteAll(const Context& ctx);

 private:
  std::shared_ptr<dbaccess::StructuredSQLConnection> conn_;
};

// The hosted deployment's profile (named by `SiteProfileName`). Its ZEB
// location preference is the profile service's to keep.
Profile configuredProfile();

std::any GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn);
inline constexpr const char* kDAOName = "Profile";

}  // namespace kv::dao::profile
