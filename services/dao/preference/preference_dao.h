// The preference DAO: key/value rows of the store's `preference` table. Keys
// compare exactly, case included. Statements come from the SQL catalogue's
// "sqlite" section and bind every value as a parameter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/dbaccess/dbaccess.h"

namespace kv::dao::preference {

struct Preference {
  std::string Key;
  std::string Value;
  // "Key=<key>, Value='<value>'"
  std::string String() const;
};
const sql::RecordType<Preference>& PreferenceColumns();

class DAO {
 public:
  explicit DAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) : conn_(std::move(conn)) {}

  // Inserts, or replaces the row with the same key.
  kv::Result<dbaccess::ActivityCountResult> Create(const Context& ctx, const Preference& p);
  kv::Result<std::string> ReadByID(const Context& ctx, const std::string& key);
  kv::Result<std::vector<Preference>> ReadAll(const Context& ctx);  // ascending key order
  kv::Result<dbaccess::ActivityCountResult> Update(const Context& ctx, const std::string& key,
                                                   const std::string& value);
  kv::Result<dbaccess::ActivityCountResult> Delete(const Context& ctx, const std::string& key);
  kv::Result<dbaccess::ActivityCountResult> DeleteAll(const Context& ctx);

 private:
  std::shared_ptr<dbaccess::StructuredSQLConnection> conn_;
};

// The factory constructor, registered as "Preference".
std::any GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn);
inline constexpr const char* kDAOName = "Preference";

}  // namespace kv::dao::preference
