// The database access layer: the kernel's only way into a database. Above
// this header nothing sees the generic SQL layer or a driver. A
// DatabaseAccess stands for one connected profile and hands out two kinds of
// connection, each holding one dedicated session of a pool:
//   StructuredSQLConnection: catalog and store queries mapped onto records;
//   AdHocSQLConnection: user SQL as a pull stream of Result records.
// Errors of the layer are the sentinels below (compare with Error::Is or by
// text); wrapping adds "<context>: " in front and keeps them reachable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sql/scan.h"
#include "platform/sql/sql.h"
#include "util/context.h"
#include "util/error.h"

namespace korvelinsql {
class TypedRows;
}

namespace kv::dbaccess {

// ---- records --------------------------------------------------------------

struct ConnectionProperty {
  std::string Name;
  std::string Value;
};

struct ConnectionSpecification {
  std::string Vendor;  // "korvelin" or "sqlite", any case
  std::string UserName;
  std::string DBAddress;  // host; for SQLite the database file path
  std::string DefaultDB;
  std::vector<ConnectionProperty> ConnectionProperties;
  std::string PortNumber;
  std::string Catalog;
  int MaxConnections = 0;  // 0 means kDefaultMaxConnections
};
inline constexpr int kDefaultMaxConnections = 8;

struct ColumnMetadata {
  std::string Name;
  std::string Type;
  int32_t Length = 0;
  int32_t Precision = 0;
  bool LengthOK = false;
  bool PrecisionOK = false;
  bool Nullable = false;
};

struct WarningInformation {
  uint16_t Code = 0;  // 0: no warning
  std::string Message;
};

using DataType = int32_t;

// One fetched column value of an ad-hoc connection.
class DataValue {
 public:
  virtual ~DataValue() = default;
  virtual sql::Bytes ByteValue() const = 0;
  virtual DataType GetDataType() const = 0;
  virtual std::pair<double, bool> FloatValue() const = 0;
  virtual std::pair<int64_t, bool> IntegerValue() const = 0;
  virtual bool IsNull() const = 0;
  virtual uint8_t Scale() const = 0;
  virtual std::string StringValue() const = 0;
  // The text StringValue gives, without a copy where the value holds its
  // text; otherwise written into `scratch`. Valid while both live.
  virtual std::string_view StringView(std::string& scratch) const {
    scratch = StringValue();
    return scratch;
  }
};

// ---- the result stream ----------------------------------------------------

class Result;
using ResultPtr = std::shared_ptr<Result>;
using NextResultFn = std::function<kv::Result<ResultPtr>(const Context&)>;

class Result {
 public:
  virtual ~Result() = default;
  virtual kv::Result<ResultPtr> GetNextResult(const Context& ctx) = 0;
};

// Answers GetNextResult through its continuation.
class BaseResult : public Result {
 public:
  NextResultFn GetNextResultFn;
  // On a request's first result: the files sent to the database while the
  // request ran (elicited, or read by a file escape), so the cell can say
  // what left the machine.
  std::vector<std::string> SentFiles;
  kv::Result<ResultPtr> GetNextResult(const Context& ctx) override;
};

class NotImplResult : public Result {
 public:
  kv::Result<ResultPtr> GetNextResult(const Context& ctx) override;  // "Not implemented"
};

struct ActivityCountResult : BaseResult {
  uint16_t StatementNumber = 0;
  uint32_t ResultNumber = 0;
  uint64_t Count = 0;
  uint64_t LastInsertId = 0;
  WarningInformation WarningInfo;
  // Set when the driver wrote the request's result sets to CSV files
  // instead of returning rows: the files of rows, and apart from them those
  // of the statements' descriptions (fake result sets), each in result-set
  // order.
  std::vector<std::string> ExportedFiles;
  std::vector<std::string> ExportedDescriptions;
};

struct BeginResultSetResult : BaseResult {
  uint16_t StatementNumber = 0;
  uint32_t ResultNumber = 0;
  uint64_t RowCount = 0;
  bool RowCountKnown = false;
  WarningInformation WarningInfo;
  std::vector<ColumnMetadata> Columns;  // the column metadata
};

struct ResultSetChunkResult : BaseResult {
  uint64_t FirstRowIndex = 0;
  bool IsLastChunk = false;
  std::vector<std::vector<std::shared_ptr<DataValue>>> ColumnValues;
  // The rows as CSV lines instead of ColumnValues (which is then empty):
  // chunks of a request run with RunSQLAsCsv, where the driver reads them
  // so. Each value's text is the StringValue its DataValue would give.
  std::shared_ptr<const sql::CsvRows> Csv;
  size_t Rows() const { return Csv ? Csv->Rows() : ColumnValues.size(); }
  std::function<Error()> SkipRestOfResultSet;
};

struct NoMoreResults : NotImplResult {};
struct CancelledResult : NotImplResult {};  // produced by no implementation here

// ---- connections ----------------------------------------------------------

class Connection {
 public:
  virtual ~Connection() = default;
  // Gives the session back to its pool; safe to repeat.
  virtual void Free(const Context& ctx) = 0;
  // True once the session can carry no request: a connection failure, a
  // framing or a protection error closed it, an interrupt shut it down, or
  // its peer has ended it (asked without a round trip). Its requests then
  // fail at once with ErrLostNotRun, and the registry replaces it at the
  // next reconnect.
  virtual bool Lost() { return false; }
};

// A record kind for RunStructuredQuery: told the columns once, then fed rows.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual Error Bind(const std::vector<std::string>& columns) = 0;
  virtual Error Add(const std::vector<sql::Value>& row) = 0;
};

struct MappedQueryResult {
  std::vector<sql::RowMap> rows;
  std::vector<std::map<std::string, std::string>> columns;  // {"name", "type"}
};

class StructuredSQLConnection : public Connection {
 public:
  virtual kv::Result<ActivityCountResult> ExecuteSQL(const Context& ctx, std::string_view sql,
                                                     const sql::Args& args = {}) = 0;
  virtual std::string GetDatabaseType() = 0;
  virtual kv::Result<std::pair<std::vector<ColumnMetadata>, std::vector<ColumnMetadata>>> GetSQLMetadata(
      const Context& ctx, std::string_view sql, const sql::Args& args = {}) = 0;
  virtual std::string GetVersion() = 0;
  virtual kv::Result<MappedQueryResult> RunMappedQuery(const Context& ctx, std::string_view sql,
                                                       const sql::Args& args = {}) = 0;
  // Feeds every row to `kind`; see the typed helper below.
  virtual Error RunStructuredQuery(const Context& ctx, std::string_view sql, RecordSink& kind,
                                   const sql::Args& args = {}) = 0;
};

// Records of type T made by their field table, one per row.
template <typename T>
class RecordKind : public RecordSink {
 public:
  explicit RecordKind(const sql::RecordType<T>& type) : type_(type) {}
  Error Bind(const std::vector<std::string>& columns) override {
    auto f = sql::BindColumns(columns, type_);
    if (!f.ok()) return f.error();
    fields_ = std::move(f).value();
    return {};
  }
  Error Add(const std::vector<sql::Value>& row) override {
    T rec{};
    if (auto e = sql::ScanRecord(row, fields_, rec); !e.ok()) return e;
    records.push_back(std::move(rec));
    return {};
  }
  std::vector<T> records;

 private:
  const sql::RecordType<T>& type_;
  std::vector<const sql::Field<T>*> fields_;
};

template <typename T>
kv::Result<std::vector<T>> RunStructuredQuery(StructuredSQLConnection& conn, const Context& ctx, std::string_view sql,
                                              const sql::RecordType<T>& type, const sql::Args& args = {}) {
  RecordKind<T> kind(type);
  if (auto e = conn.RunStructuredQuery(ctx, sql, kind, args); !e.ok()) return e;
  return std::move(kind.records);
}

class AdHocSQLConnection : public Connection {
 public:
  virtual Error CloseRows(const Context& ctx) = 0;
  virtual Error CommitTransaction(const Context& ctx) = 0;
  virtual kv::Result<std::string> GetLoadErrors(const Context& ctx, std::string_view sql, bool flag) = 0;
  virtual Error GetLoadWarnings(const Context& ctx, std::string_view sql, bool flag) = 0;
  virtual Error RollbackTransaction(const Context& ctx) = 0;
  // Inserts a batch of rows of typed values with `sql`, by batch inserts
  // (`mode` empty) or the driver's bulk load ("require", "try").
  virtual kv::Result<sql::ExecResult> RunBatch(const Context& ctx, std::string_view sql,
                                               std::shared_ptr<const korvelinsql::TypedRows> rows,
                                               std::string_view mode) = 0;
  virtual kv::Result<ResultPtr> RunSQL(const Context& ctx, int chunkSize, std::string_view sql,
                                       const sql::Args& args = {}) = 0;
  // As RunSQL, for a consumer that stores rows as CSV text: its chunks may
  // carry their rows in ResultSetChunkResult::Csv.
  virtual kv::Result<ResultPtr> RunSQLAsCsv(const Context& ctx, int chunkSize, std::string_view sql) {
    return RunSQL(ctx, chunkSize, sql);
  }
  virtual Error SetAutoCommitOff(const Context& ctx) = 0;
  virtual Error SetAutoCommitOn(const Context& ctx) = 0;
  // Ends the request under way at once, from any task, for a database that
  // does not answer a cancel: the session's transport is shut down, so a
  // call waiting on the database returns with an error, and the connection
  // is lost from then on (later requests fail with ErrConnectionLost).
  virtual void Abort() {}
  // Asks the database, from any task, to abort the request whose answer is
  // waited for, keeping the session: the waiting call then ends with the
  // database's error. An ask that comes before the request has gone is held
  // and goes out with it, so it cannot fall between a caller's check and its
  // request; WithdrawAbortRequest drops a held ask once the caller stops
  // sending (its run has seen the cancel, or has ended). False when nothing
  // can be asked (no transport that takes an Abort); Abort is then the way
  // out.
  virtual bool AbortRequest() { return false; }
  virtual void WithdrawAbortRequest() {}
  // What the session's transport is worth ("over plain TCP (sslmode=...)",
  // "over TLS with a verified server (sslmode=VERIFY-FULL)", ...), for the
  // user; empty where there is no network session.
  virtual std::string SessionSecurity() const { return ""; }
};

class DatabaseAccess {
 public:
  virtual ~DatabaseAccess() = default;
  virtual void Close(const Context& ctx) = 0;
  virtual kv::Result<std::shared_ptr<AdHocSQLConnection>> GetAdHocSQLConnection(const Context& ctx) = 0;
  virtual kv::Result<nlohmann::json> GetDatabaseMetadata() = 0;
  virtual kv::Result<std::shared_ptr<StructuredSQLConnection>> GetStructuredSQLConnection(const Context& ctx) = 0;
};

// Opens the database of `spec` on its own task and waits for it with `ctx`.
// The password travels beside the specification, never inside it. When ctx
// ends first the result is ErrTimeout, and the late access object closes
// itself.
kv::Result<std::shared_ptr<DatabaseAccess>> NewDatabaseAccess(const Context& ctx, const std::string& password,
                                                              const ConnectionSpecification& spec);

// ---- errors ---------------------------------------------------------------

const Error& ErrInvalidLogon();          // "The UserId, Password or Account is invalid"
const Error& ErrConnectionFailure();     // "Connection Failure" (SQLite file cannot be opened)
const Error& ErrTimeout();               // "Timeout"
const Error& ErrMaxConnections();        // "Maximum Connections In Use"
const Error& ErrConnectionClosed();      // "Connection is closed"
const Error& ErrNoResults();             // "No Results"
const Error& ErrUnsupportedVendor();     // "Unsupported Vendor"
const Error& ErrMissingResultSet();      // "Missing result set"
const Error& ErrConnectionLost();        // "Connection failure" (driver: lost or refused)
const Error& ErrSkipOutsideResultSet();  // "SkipRestOfResultSet called but not processing a result set"
const Error& ErrSessionMode();           // the tmode text of driver error 5510
const Error& ErrKGSSInit();              // "KGSS Init Error: Single Sign-On may not be enabled"
const Error& ErrUnknownHost();           // "Unknown Host"
const Error& ErrDBAccessClosed();        // "DBAccess is Closed"
const Error& ErrBadType();               // "Bad Type"
// A request the kernel's interrupt ended (its session may be lost with it).
const Error& ErrRequestCanceled();       // "Request Canceled"
// The kinds of a lost session that say what became of the request (each is
// ErrConnectionLost too): nothing of it took effect (it was never sent, or
// the database rolls back an unanswered request of a lost ANSI session); it
// was sent and no answer came, so the database may have run it; answers
// came, but the session's transaction was open (autocommit off), and the
// database rolls it back. Any other loss after answers is plain
// ErrConnectionLost: the answers received say what ran.
const Error& ErrLostNotRun();
const Error& ErrLostUnanswered();
const Error& ErrLostRolledBack();

// True when `err` says the connection to the database was lost or closed,
// as the layer's error values say it or, for an error that kept only the
// text (a load's failure), as the driver wrote it: nothing more can be sent
// over that connection.
bool IsConnectionLost(const Error& err);

// A database error: prints "Database reported error:<errno>:<msg>".
struct DBError {
  std::string s = "Database reported error";
  std::string msg;
  std::string errno_;
  std::string fullmsg;

  std::string Text() const { return s + ":" + errno_ + ":" + msg; }
  const std::string& AdditionalInformation() const { return msg; }
  const std::string& ErrorNumber() const { return errno_; }
  const std::string& FullMessage() const { return fullmsg; }
  // As an error value; its code is the error number.
  Error AsError() const;
};
DBError NewDBError(std::string msg, std::string errnum, std::string fullmsg);

// "StructScan error: <inner>" with the inner error reachable.
Error NewStructScanError(const Error& inner);

}  // namespace kv::dbaccess
