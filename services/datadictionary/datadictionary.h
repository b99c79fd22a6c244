// The data dictionary service: the kernel's process-wide entry to the
// database catalog of a connected profile.
//
// Name lists (for code completion): each list is read from the catalog once
// and then served from the name cache (adaptive replacement, `cachesize`
// entries, no expiry), keyed by the arguments exactly as written — so
// "Sales" and "SALES" are two entries. Names come back as the catalog gives
// them: neither quoted nor case-folded. A failed read caches nothing.
// Every list needs the profile to be connected (its metadata connection);
// otherwise it fails with the connection registry's message.
//
// Navigator operations (tables, columns, DDL, ...) are in navigator.h.
#pragma once

#include <string>
#include <vector>

#include "internal/protobuffers/datadictionary/datadictionary.h"
#include "services/dao/datadictionary/datadictionary_dao.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::datadictionary {

using Names = kv::Result<std::vector<std::string>>;

class Service {
 public:
  // Starts the service (builds the name cache) on the first call; the name
  // lists call it themselves, so a caller need not.
  static Service& GetInstance();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  Service() = default;
};

// ---- name lists, in the catalog's name order unless stated --------------------

// Databases and users share one cached catalog read.
Names GetDatabaseNames(const Context& ctx, const std::string& profileName);
Names GetUserNames(const Context& ctx, const std::string& profileName);

// Objects of one database by kind.
Names GetTableNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetViewNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetMacroNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetProcedureNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetFunctionNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetUDTNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetTriggerNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);

// Index names of one database: hash indexes, join indexes, and the join
// index names followed by the hash index names.
Names GetDatabaseHashIndexNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetDatabaseJoinIndexNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);
Names GetAllDatabaseIndexNames(const Context& ctx, const std::string& profileName, const std::string& databaseName);

// Columns of a table or a view: the object is looked up (ignoring case) in
// the database's table list, then its view list; fails when it is in
// neither.
Names GetColumnNames(const Context& ctx, const std::string& profileName, const std::string& databaseName,
                     const std::string& objectName);
Names GetTableColumnNames(const Context& ctx, const std::string& profileName, const std::string& databaseName,
                          const std::string& tableName);
// In byte order.
Names GetViewColumnNames(const Context& ctx, const std::string& profileName, const std::string& databaseName,
                         const std::string& viewName);

// ---- other operations ---------------------------------------------------------

// Sets the query band of the profile's metadata connection, naming the user
// the connect magic recorded ("<profile>CurrentUser").
Error SetQueryBand(const std::string& profileName);

// The navigator's database records (all databases when databaseName is
// empty). Not cached.
kv::Result<std::vector<protobuffers::datadictionary::Database>> GetDatabasesDAO(const Context& ctx,
                                                                                const std::string& profileName,
                                                                                const std::string& databaseName);

// The profile's catalog access object from the DAO factory.
kv::Result<dao::datadictionary::DAO> getDataDictionaryDAO(const Context& ctx, const std::string& profileName);

}  // namespace kv::datadictionary
