// The catalog access object: reads the database catalog (databases and
// users, tables and views, columns, indexes, DDL, row counts, column
// distributions, sample rows, the analytic library's column analyses) over
// a profile's metadata connection. Registered with the DAO factory as
// "DataDictionary"; one value per use, holding nothing but borrowed fields.
//
// Statements come from the "korvelin" catalogue section by key, database
// type and normalised version. Names the caller gives are bound as "?"
// parameters or written into the statement quoted for their place (see
// QuoteName); kind lists go in as text and are only ever our own constants.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sql/sql.h"
#include "services/dbaccess/dbaccess.h"
#include "util/context.h"
#include "util/error.h"

namespace kv::dao::datadictionary {

// One column value as the database delivered it (text, number, bytes) or
// NULL. Row records keep catalog values untouched; the navigator reads them.
using CatalogValue = sql::Value;

struct DbcDatabase {
  CatalogValue Name, Type, PermSpace, SpoolSpace, TempSpace, AccessCount, LastAccess, AccountName, Fallback,
      JournalFlag, OwnerName, CreatorName, CommentString;
  std::string String() const;
};

struct DbcDBUserName {
  CatalogValue Name, DBKind;
  std::string String() const;
};

struct DbcName {
  CatalogValue Name;
  std::string String() const;
};

struct DbcTable {
  CatalogValue Name, Type, RawTableKind, CreatorName, AccessCount, LastAccess, Version, FallBack, Queue,
      CommentString, SQL, Commit, Check, Journal;
  std::string String() const;
};

// Table rows from version 17 on: the table's flavour comes as its own column.
struct DbcTable1700 {
  CatalogValue Name, Type, RawTableKind, CreatorName, AccessCount, LastAccess, Version, FallBack, Queue,
      CommentString, SQL, Commit, Check, Journal, TVMFlavor;
};

struct DbcColumn {
  CatalogValue Name, Format, Title, ColumnType, UdtName, Length, DefaultValue, Nullable, Comment, TotalDigits,
      CharType, SPParameterType, FractionalDigits, ColumnID, UpperCase, Compressible, Creator, AccessCount,
      LastAccess, CompressValueList;
  std::string String() const;
};

// A view's column as the prepared statement describes it.
struct DbcViewColumn {
  std::string Name;
  std::string ColumnType;
  int32_t Length = 0;
  int32_t FractionalDigits = 0;
  int32_t TotalDigits = 0;
  bool Nullable = false;
  std::string String() const;
};

struct DbcIndex {
  CatalogValue Name, ColumnName, IndexType, Unique, IndexNumber, ColumnPosition, AccessCount, LastAccess;
  std::string String() const;
};

struct DbcDDL {
  CatalogValue Ddl;
  std::string String() const;
};

struct DbcRowCount {
  CatalogValue RowCount;
  std::string String() const;
};

struct DbcColumnDist {
  CatalogValue AmpNumber, HashCount;
  std::string String() const;
};

// Rows of the analytic library's analysis procedure, written as JSON under
// their own keys (see ToJson in json_records.h).
struct ValAnalysisValues {
  CatalogValue Database, Table, Column, Type, Count, Null, Unique, Blank, Zero, Positive, Negative;
};
struct FrequencyAnalysisValues {
  CatalogValue Table, Column, Value, Count, Percent;
};
struct HistogramAnalysisValues {
  CatalogValue Database, Table, Column, Bin, Begin, End, Count, Percent;
};
struct StatisticsAnalysisValues {
  CatalogValue Database, Table, Column, Count, Minimum, Maximum, Mean, STD;
};

class DAO {
 public:
  std::shared_ptr<dbaccess::StructuredSQLConnection> conn;  // borrowed from the connection registry
  std::string dbType;
  std::string DbVersion;  // major.minor
  std::string profileName;

  Error SetQueryBand(const Context& ctx, const std::string& userName) const;
  kv::Result<std::vector<DbcDatabase>> GetDatabases(const Context& ctx, const std::string& databaseName) const;
  kv::Result<std::vector<DbcDBUserName>> GetDatabaseNames(const Context& ctx) const;
  // typeKind: one kind letter ("T" tables, "V" views), bound as a parameter.
  kv::Result<std::vector<DbcTable>> GetTables(const Context& ctx, const std::string& databaseName,
                                              const std::string& typeKind, const std::string& tableName) const;
  kv::Result<std::vector<DbcColumn>> GetColumns(const Context& ctx, const std::string& databaseName,
                                                const std::string& tableName) const;
  kv::Result<std::vector<DbcName>> GetTableColumnNames(const Context& ctx, const std::string& databaseName,
                                                       const std::string& tableName) const;
  kv::Result<std::vector<DbcViewColumn>> GetViewColumns(const Context& ctx, const std::string& databaseName,
                                                        const std::string& viewName) const;
  // Sorted by byte order.
  kv::Result<std::vector<DbcName>> GetViewColumnNames(const Context& ctx, const std::string& databaseName,
                                                      const std::string& viewName) const;
  kv::Result<std::vector<DbcIndex>> GetIndexes(const Context& ctx, const std::string& databaseName,
                                               const std::string& tableName) const;
  kv::Result<std::vector<DbcName>> GetIndexNames(const Context& ctx, const std::string& databaseName,
                                                 const std::string& tableName) const;
  // tableKind / indexKind: a parenthesised list of quoted kind letters, one
  // of the constants of the data dictionary service.
  kv::Result<std::vector<DbcName>> GetDatabaseObjectNames(const Context& ctx, const std::string& databaseName,
                                                          const std::string& tableKind) const;
  kv::Result<std::vector<DbcName>> GetDatabaseIndexNames(const Context& ctx, const std::string& databaseName,
                                                         const std::string& indexKind) const;
  kv::Result<std::vector<DbcName>> GetObjectTableKind(const Context& ctx, const std::string& databaseName,
                                                      const std::string& tableName) const;
  // objectName is written as given (the caller quotes it); objectType must
  // be a keyword phrase (letters and single blanks, e.g. "JOIN INDEX").
  kv::Result<std::vector<DbcDDL>> ShowDDL(const Context& ctx, const std::string& objectType,
                                          const std::string& objectName) const;
  kv::Result<DbcRowCount> GetRowCount(const Context& ctx, const std::string& databaseName,
                                      const std::string& objectName) const;
  kv::Result<std::vector<DbcColumnDist>> GetColumnDistribution(const Context& ctx, const std::string& databaseName,
                                                               const std::string& tableName,
                                                               const std::string& columnName) const;
  kv::Result<dbaccess::MappedQueryResult> GetSampleData(const Context& ctx, const std::string& databaseName,
                                                        const std::string& tableName, int sampleSize) const;
  // location: the database holding the analytic library; columns: the
  // column list as the user wrote it.
  kv::Result<std::vector<ValAnalysisValues>> GetValAnalysisValues(const Context& ctx, const std::string& location,
                                                                  const std::string& database,
                                                                  const std::string& table,
                                                                  const std::string& columns) const;
  kv::Result<std::vector<FrequencyAnalysisValues>> GetFrequencyAnalysisValues(const Context& ctx,
                                                                              const std::string& location,
                                                                              const std::string& database,
                                                                              const std::string& table,
                                                                              const std::string& columns) const;
  // bins: decimal digits only.
  kv::Result<std::vector<HistogramAnalysisValues>> GetHistogramAnalysisValues(
      const Context& ctx, const std::string& location, const std::string& database, const std::string& table,
      const std::string& columns, const std::string& bins) const;
  kv::Result<std::vector<StatisticsAnalysisValues>> GetStatisticsAnalysisValues(
      const Context& ctx, const std::string& location, const std::string& database, const std::string& table,
      const std::string& columns) const;

  // The catalog view for a view key ("TABLESVIEW", ...) and its "VX"
  // default: the profile's "Profile.<name>.views" preference, else the
  // `dbviews` option. Never fails.
  std::string getViewNameforDAO(const std::string& viewKey, const std::string& defaultName) const;
};

// The factory's constructor for "DataDictionary". Never fails.
DAO GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn);

// "17.20.03.11" -> "17.20"; "16.2.1" -> "16.00"; "" -> "16.00".
std::string convertVersionNumber(const std::string& version);

// An identifier in double quotes with inner double quotes doubled.
std::string QuoteName(const std::string& name);
// `"db"."object"`.
std::string QualifiedName(const std::string& database, const std::string& object);

// Column type codes of the columns view ("CV", "I8", ...) to type names.
const std::map<std::string, std::string>& ColumnTypeNames();

// The process-wide test-mode flag (set from `testmode` by every GetDAO).
bool TestMode();

}  // namespace kv::dao::datadictionary
