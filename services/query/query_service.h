// The query service as the kernel core sees it: the run of one SQL cell,
// reported step by step to a MessageHandler, its cancellation, and the reading
// of a stored result-set chunk.
//
// The service itself (worker pool, database access, result-set files) plugs
// in through SetInstance. Until one is set, GetInstance returns a service that
// refuses every run with an error that says so.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/context.h"
#include "util/error.h"

namespace kv::query {

// Response types of a run. Kept as plain integers: a response of a type that
// has no name must still reach the handler (which rejects it).
using ResponseType = int32_t;
inline constexpr ResponseType METADATA = 0;
inline constexpr ResponseType ROWCOUNT = 1;
inline constexpr ResponseType ACTIVITYCOUNT = 2;
inline constexpr ResponseType ENDOFRESULTSET = 3;
inline constexpr ResponseType ENDOFRESULTS = 4;
inline constexpr ResponseType CANCELLED = 5;
inline constexpr ResponseType EXCEPTION = 6;
inline constexpr ResponseType WARNING = 7;

// "METADATA", ... or the number for a type without a name.
std::string ResponseTypeName(ResponseType t);
// The line a cell prints for the files its request sent to the database.
std::string SentFilesNotice(const std::vector<std::string>& files);

// One result column. In JSON every member that is zero, empty or false is
// left out.
struct ColumnMetadata {
  int64_t columnNumber = 0;
  std::string columnName;
  std::string columnTypeName;
  int64_t length = 0;
  int64_t precision = 0;
  int64_t scale = 0;
  bool nullable = false;

  nlohmann::ordered_json ToJSON() const;
};

struct RunRequest {
  std::string connectionID;
  int64_t rowLimit = 0;
  std::string sql;
  bool runSingle = true;
};

struct RunResponse {
  ResponseType responseType = METADATA;
  std::string connectionID;
  int64_t chunkCount = 0;
  std::string dbLocation;  // the result set's folder
  int64_t expectedRowCount = 0;
  int64_t rowCount = 0;
  int64_t rowLimit = 0;
  uint64_t historyId = 0;
  std::vector<ColumnMetadata> columnMetadata;
  int64_t activityCount = 0;
  // ACTIVITYCOUNT of a request whose result sets went to CSV files: the
  // files of rows, and those of the statements' descriptions.
  std::vector<std::string> exportedFiles;
  std::vector<std::string> exportedDescriptions;
  // METADATA or ACTIVITYCOUNT of a request's first result: the files sent
  // to the database while it ran.
  std::vector<std::string> sentFiles;
  std::string exception;
  std::string warningMessage;
  bool partialResults = false;  // the row limit cut the result set short
  // METADATA and ACTIVITYCOUNT: the statement's number in the request, as
  // the database counts them (from 1; 0 when it did not say).
  int64_t statementNumber = 0;
};

// The run's callback. An error returned ends the run with that error.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual Error HandleMessage(const RunResponse& response) = 0;
};

class QueryService {
 public:
  virtual ~QueryService() = default;

  // Runs `sql` as one request on `connectionID` (empty: the active
  // connection), reporting each step to `handler`; returns the run's error.
  virtual Error JupyterRunSQL(const std::string& sql, const std::string& connectionID,
                              MessageHandler& handler, int64_t rowLimit) = 0;
  // The same run started from the caller's thread: the returned call waits
  // for it and returns what JupyterRunSQL would have returned. It is made
  // once, on any thread, while `handler` lives. A service that cannot start
  // a run without waiting for it does the whole run in that call.
  virtual std::function<Error()> StartRunSQL(const std::string& sql, const std::string& connectionID,
                                             MessageHandler& handler, int64_t rowLimit) {
    return [this, sql, connectionID, &handler, rowLimit] { return JupyterRunSQL(sql, connectionID, handler, rowLimit); };
  }
  // Asks the running request to stop before its next fetch (and the
  // database to abort it when it is waited for); it then reports CANCELLED
  // and ends without error. A request the database has not let go of within
  // a grace period ends the run all the same; the next run then waits,
  // bounded, for the database's answer before the connection is dropped.
  virtual void Cancel() = 0;
  // When an interrupted request still waits for the database's answer: the
  // longest the next run will wait for it.
  virtual std::optional<std::chrono::milliseconds> InterruptedRunWait() { return std::nullopt; }
  // Waits, as a run's start does first, until an interrupted request has
  // ended (its connection shut down when the database does not answer in
  // that time): the caller may then replace its session.
  virtual void WaitForInterruptedRun() {}
  // Cancels the running request and shuts its connection down at once (the
  // kernel's stop, which cannot wait out a stalled database).
  virtual void Abort() { Cancel(); }
  // The CSV text of chunk `part` (from 1) of the result set in `folder`.
  virtual Result<std::string> ReadChunk(const Context& ctx, const std::string& folder,
                                        const std::string& unused, int64_t part) = 0;
};

std::shared_ptr<QueryService> GetInstance();
void SetInstance(std::shared_ptr<QueryService> service);

}  // namespace kv::query
