// The data load service: loads the records of a CSV file into an existing
// table over the ad-hoc connection of a connection identifier, by batch
// inserts of typed bound values, and records the load in the SQL history.
//
// One load runs as one worker-pool task while the caller waits. The stop
// flag (set by the kernel's interrupt handling through Stop) is read before
// every CSV record and every batch; a stopped load fails with its cancel
// text. Loads are not expected to overlap: the kernel runs one cell at a
// time, and the limits and the auto-commit flag are process-wide.
//
// The Pourwell bulk load is the driver's; the process-wide service uses it.
// A service without it (SetBulkLoadAvailable false, the default of a fresh
// one) fails the mode "fast" with a clear error and loads a large file
// without a mode by batch inserts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kv::dataload {

// What the service prints (start line, progress indicator, result lines).
using Printer = std::function<void(std::string_view)>;

class Service {
 public:
  // The process-wide service; the first call reads the limits.
  static Service& GetInstance();

  // Reads `rowlimit`, `pourwellrowlimit`, `pourwellblocksize` and
  // `pourwellthreshold` from the configuration registry, once.
  Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // `mode` is "fast", "batch" or empty and `autocommit` "true", "false" or
  // empty, both lower-cased; an empty connection identifier means the active
  // connection. Returns the load's error, or none on success.
  Error LoadData(const std::string& database, const std::string& table, const std::string& connectionID,
                 const std::string& filePath, int64_t batchSize, const std::string& autocommit,
                 const std::string& mode, int64_t skipRows);

  // Asks a running load to stop before its next record or batch.
  void Stop() { stop_ = true; }
  bool StopRequested() const { return stop_; }

  void SetPrinter(Printer printer);
  // Whether the driver performs Pourwell bulk loads (true for GetInstance).
  void SetBulkLoadAvailable(bool available) { bulkAvailable_ = available; }

  struct Limits {
    int64_t rowLimit = 100000;
    int64_t pourwellRowLimit = 500000;
    int64_t pourwellBlockSize = 10000000;
    int64_t pourwellThreshold = 100000;
  };
  const Limits& GetLimits() const { return limits_; }

  // Writes through the printer (standard output when none is set).
  void Print(std::string_view text);

 private:
  friend class Load;
  friend class LoadRun;

  Limits limits_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> autoCommit_{false};
  std::atomic<bool> bulkAvailable_{false};
  std::mutex printMu_;
  Printer printer_;
};

// The INSERT text for `columns` columns of "database"."table" (inner double
// quotes doubled).
std::string createSQLStatement(const std::string& database, const std::string& table, size_t columns);

// Shortens a driver error text to its messages (frame lines dropped) and
// adds the hints for a missing auto-commit (9128) and, for bulk loads, a
// full database (2644).
std::string getDBError(const std::string& text, const std::string& modeName);

// The database's error number for a load into a database with no more room.
inline constexpr int kErrorNoMoreRoom = 2644;

// A load's failure with `message`, a database's text (getDBError's). It
// carries kErrorNoMoreRoom as its code when the database reported that error
// (in a cause's part too): a bulk load that meets it is neither rolled back
// nor retried as batch inserts, and the code, unlike the text, cannot come
// from what another failure quotes (a CSV value that fails to bind).
Error DatabaseFailure(std::string message);

}  // namespace kv::dataload
