// The query service: runs the SQL of one cell on the worker pool over a
// reserved ad-hoc connection of the connection registry, streams every
// result set into a result-set folder of its own, records the run in the
// SQL history, and reports each step to the cell's MessageHandler.
//
// Reports reach the handler from the run task and from the chunk writer
// task (a FIFO queue of limit 1). METADATA, ROWCOUNT and ACTIVITYCOUNT are
// built and delivered under the cancel lock and never after Cancel
// returned. A chunk that cannot be written fails the run.
//
// A cancel is noticed between fetches, so a fetch that waits on a database
// that has stopped answering would hold it for ever: when the run has not
// ended `cancelGrace` after the cancel, a watchdog shuts the run's
// connection down, the waiting fetch fails, and the run ends as cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "services/dbaccess/dbaccess.h"
#include "services/query/query_service.h"

namespace kv::query {

inline constexpr std::chrono::milliseconds kCancelGrace{3000};

class Service : public QueryService {
 public:
  explicit Service(std::chrono::milliseconds cancelGrace = kCancelGrace) : grace_(cancelGrace) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() override;

  Error JupyterRunSQL(const std::string& sql, const std::string& connectionID, MessageHandler& handler,
                      int64_t rowLimit) override;
  void Cancel() override;
  void Abort() override;
  Result<std::string> ReadChunk(const Context& ctx, const std::string& folder, const std::string& id,
                                int64_t part) override;

  // The run itself (on the caller's task); JupyterRunSQL hands it to the pool.
  Error execSQL(const Context& ctx, const RunRequest& req, MessageHandler& handler);

 private:
  friend struct Run;
  void InitializeService();
  bool Cancelled();
  // Delivers `r` under the cancel lock unless a cancel came first.
  Error SendGuarded(MessageHandler& h, const RunResponse& r);
  // The connection of the run under way (null when none), for the watchdog.
  void SetRunning(std::shared_ptr<dbaccess::AdHocSQLConnection> conn);
  // Shuts the running connection down at `when` unless the run ends first.
  void AbortAt(std::chrono::steady_clock::time_point when);
  void Watch();

  std::once_flag init_;
  std::mutex cancelMu_;
  bool cancel_ = false;

  const std::chrono::milliseconds grace_;
  std::mutex runMu_;  // guards the members below
  std::condition_variable runCv_;
  std::shared_ptr<dbaccess::AdHocSQLConnection> running_;
  std::optional<std::chrono::steady_clock::time_point> abortAt_;
  bool stopWatch_ = false;
  std::thread watchdog_;
};

// "Statement <n> = <text>" with texts of 11 bytes or more cut to 10.
std::string StatementLogText(int n, const std::string& text);

}  // namespace kv::query
