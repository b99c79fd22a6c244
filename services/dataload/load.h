// The inside of one data load (not for callers outside this folder): the
// row processing and the failure and stop handling it shares with the
// service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <istream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvelinsql/statements/typed_rows.h"
#include "services/dataload/dataload.h"
#include "services/dbaccess/dbaccess.h"
#include "services/query/history_recording.h"
#include "util/context.h"

namespace kv::dataload {

using Clock = std::chrono::system_clock;

struct LoadParams {
  std::vector<dbaccess::ColumnMetadata> columns;
  int64_t blockSize = 0;  // bytes per batch
  int64_t rowLimit = 0;
  int64_t batchSize = 0;
  std::string modeName;  // "require", "try" or "" (batch inserts)
  int64_t skipRows = 0;
};

// The spinner printed while rows are read and sent.
class ProgressIndicator {
 public:
  explicit ProgressIndicator(Service& svc) : svc_(svc) {}
  ~ProgressIndicator() { Done(); }
  ProgressIndicator(const ProgressIndicator&) = delete;
  ProgressIndicator& operator=(const ProgressIndicator&) = delete;

  void Start();
  // Stops the spinner (idempotent) and waits for its task.
  void Done();
  // Overwrites the spinner's line with a blank.
  void Clear();

 private:
  Service& svc_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;  // under mu_
  std::thread task_;
};

class Load {
 public:
  Load(Service& svc, const Context& ctx, dbaccess::AdHocSQLConnection& conn, query::HistoryItem& history,
       Clock::time_point start)
      : svc_(svc), ctx_(ctx), conn_(conn), history_(history), start_(start) {}

  Error processRows(std::istream& file, const std::string& insert, const LoadParams& p);

  // Records a failed load in the history entry; returns the store's error.
  Error processLoadError(const Error& err);
  // The cancel text, after recording the stop (unless the rows cannot be
  // closed).
  Error processCancel(int64_t rowsRead);

  bool AutoCommit() const { return svc_.autoCommit_; }
  // Whether a batch of the file's rows went to the database.
  bool SentRows() const { return sentRows_; }

 private:
  Error SendBatch(const std::string& insert, const LoadParams& p, std::shared_ptr<korvelinsql::TypedRows> batch,
                  int64_t batchBytes);
  Error BindingFailure(const Error& loadErr);
  void ReportRowLimit();
  std::chrono::nanoseconds Elapsed() const { return Clock::now() - start_; }

  Service& svc_;
  const Context& ctx_;
  dbaccess::AdHocSQLConnection& conn_;
  query::HistoryItem& history_;
  Clock::time_point start_;
  Clock::time_point rowsStart_{};
  ProgressIndicator* indicator_ = nullptr;
  int64_t rowCount_ = 0;
  int64_t rowsLoaded_ = 0;
  int64_t batchNo_ = 0;
  bool sentRows_ = false;
};

// Local time as "YYYY-MM-DDThh:mm:ss.mmm".
std::string LocalTimeText(Clock::time_point t);

}  // namespace kv::dataload
