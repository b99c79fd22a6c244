// The Korvelin database over the kernel's driver (not for callers outside
// this folder): connection strings, the driver error mapping, the fake result
// set that describes each statement, column values over the driver's typed
// values, and the structured and ad-hoc connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelinsql/statements/csv_exporter.h"
#include "services/dbaccess/base_access.h"

namespace kv::dbaccess {

// ---- opening --------------------------------------------------------------

struct KorvelinOpenOptions {
  std::string driverName = "korvelin";  // tests register a scripted driver
  // Renews the access token; empty: the hosted deployment's refresher.
  std::function<kv::Result<std::string>()> refreshToken{};
};

kv::Result<std::shared_ptr<DatabaseAccess>> NewKorvelinDbAccess(const Context& ctx, const std::string& password,
                                                                const ConnectionSpecification& spec,
                                                                const KorvelinOpenOptions& options = {});

// How the driver opens each file a request exports result sets to (set at
// the first open): judged by the cell file rule at that moment and opened
// beneath the JupyterLab root without following a link, so that a folder
// swapped for a link after the request's check cannot lead the file out.
kv::Result<korvelinsql::OpenedExportFile> OpenExportFileBeneathRoot(const std::string& name, int flags, mode_t mode);

// The value of the last "logmech"/"log_mech" property, lower-cased; "" for none.
std::string LogonMechanism(const ConnectionSpecification& spec);

// One JSON connection string and its form for logs (secrets masked).
struct ConnectionString {
  ConnectionString() = default;
  ConnectionString(const ConnectionString&) = default;
  ConnectionString(ConnectionString&&) = default;
  ConnectionString& operator=(const ConnectionString&) = default;
  ConnectionString& operator=(ConnectionString&&) = default;
  ~ConnectionString();  // wipes `text`, which carries the password
  std::string text;
  std::string masked;
};
// `adHoc` selects the ad-hoc pool's string (typed values on).
ConnectionString BuildConnectionString(bool adHoc, const ConnectionSpecification& spec, const std::string& password,
                                       const std::string& mechanism, const std::string& accessToken);

// ---- errors ---------------------------------------------------------------

// Maps a driver error onto the layer's error values (see the table in
// korvelin_access.cpp); unknown errors pass unchanged but for their calling
// frames (WithoutCallFrames).
Error ProcessKorvelinError(const Error& err);
// A driver text without the lines of its calling frames (" at <function>
// <file>:<line>"): what a notebook user reads is the messages and their
// causes; the frames stay in the driver log, with the whole text, and in
// the kernel log at debug level.
std::string WithoutCallFrames(std::string_view text);
// The connection-level driver texts; an empty error when none matches.
Error ProcessSQLDriverError(std::string_view text);

// ---- fake result sets and column metadata ---------------------------------

struct FakeResultSetRow {
  std::string NativeSQL;
  uint32_t RequestNumber = 0;
  uint16_t StatementNumber = 0;
  uint16_t ActivityType = 0;
  uint64_t ActivityCount = 0;
  uint16_t WarningCode = 0;
  std::string WarningMessage;
  std::string ColumnMetadata;
  std::string ParameterMetadata;
};

// Reads every row of the current result set; the first one is the result
// ("Missing result set" when there is none).
kv::Result<FakeResultSetRow> ProcessFakeResultSet(sql::Rows& rows);
// The entries of a JSON array text; empty for "null", bad JSON or a non-array.
std::vector<nlohmann::json> GetResultMetadata(std::string_view text);
kv::Result<std::vector<ColumnMetadata>> GetColumnMetadata(const std::vector<nlohmann::json>& entries);

struct Lengths {
  int32_t Length = 0;
  bool LengthOK = false;
  int32_t Precision = 0;
  bool PrecisionOK = false;
};
Lengths GetLengths(const nlohmann::json& entry);

// True when the current result set has the nine columns of a fake row.
bool IsFakeResultSet(const sql::Rows& rows);
// True when `line` is the header an export writes for a fake row: the nine
// names, one separator character between them.
bool IsFakeResultSetHeader(std::string_view line);

// ---- column values --------------------------------------------------------

enum BaseKind : uint8_t { kBaseCharacter = 0, kBaseInteger = 1, kBaseFloat = 2, kBaseBytes = 3, kBaseOther = 4 };
struct DataTypeInfo {
  DataType dataType = 0;
  BaseKind baseType = kBaseCharacter;
};
// The table entry of a cooked type code (0 and character when not listed).
DataTypeInfo DataTypeOf(uint16_t cookedCode);
size_t DataTypeTableSize();

// A fetched column value as a DataValue. A driver typed value is wrapped as
// it is; a plain value of the generic layer is first turned into the typed
// value of its natural type.
std::shared_ptr<DataValue> NewKVDataType(const sql::Value& v);
// The values of one fetched row, sharing one allocation.
std::vector<std::shared_ptr<DataValue>> NewKVDataRow(const std::vector<sql::Value>& row);

// ---- connections ----------------------------------------------------------

class KorvelinDbAccess;
kv::Result<std::shared_ptr<StructuredSQLConnection>> NewKorvelinStructuredSQLConnection(
    const Context& ctx, std::shared_ptr<KorvelinDbAccess> access);
kv::Result<std::shared_ptr<AdHocSQLConnection>> NewKorvelinAdHocSQLConnection(const Context& ctx,
                                                                              std::shared_ptr<KorvelinDbAccess> access);

class KorvelinDbAccess : public BaseDbAccess, public std::enable_shared_from_this<KorvelinDbAccess> {
 public:
  KorvelinDbAccess(const Context& ctx, int maxConnections) : BaseDbAccess(ctx, maxConnections) {
    databaseType_ = "korvelin";
  }
  kv::Result<std::shared_ptr<AdHocSQLConnection>> GetAdHocSQLConnection(const Context& ctx) override;
  kv::Result<std::shared_ptr<StructuredSQLConnection>> GetStructuredSQLConnection(const Context& ctx) override;

  const std::string& Version() const { return version_; }
  const std::string& DatabaseType() const { return databaseType_; }

  // A dedicated session of the structured pool / the ad-hoc pool.
  kv::Result<std::unique_ptr<sql::Conn>> GetKVConnection(const Context& ctx);
  kv::Result<std::unique_ptr<sql::Conn>> GetKVAdHocConnection(const Context& ctx);

 private:
  friend kv::Result<std::shared_ptr<DatabaseAccess>> NewKorvelinDbAccess(const Context&, const std::string&,
                                                                         const ConnectionSpecification&,
                                                                         const KorvelinOpenOptions&);
};

}  // namespace kv::dbaccess
