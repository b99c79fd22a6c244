// The query service: runs the SQL of one cell on the worker pool over a
// reserved ad-hoc connection of the connection registry, streams every
// result set into a result-set folder of its own, records the run in the
// SQL history, and reports each step to the cell's MessageHandler.
//
// Reports reach the handler from the run task and from the chunk writer
// task (a FIFO queue of limit 1). METADATA, ROWCOUNT and ACTIVITYCOUNT are
// built and delivered under the cancel lock and never after Cancel
// returned. A chunk that cannot be written fails the run.
#pragma once

#include <mutex>

#include "services/query/query_service.h"

namespace kv::query {

class Service : public QueryService {
 public:
  Service() = default;

  Error JupyterRunSQL(const std::string& sql, const std::string& connectionID, MessageHandler& handler,
                      int64_t rowLimit) override;
  void Cancel() override;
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

  std::once_flag init_;
  std::mutex cancelMu_;
  bool cancel_ = false;
};

// "Statement <n> = <text>" with texts of 11 bytes or more cut to 10.
std::string StatementLogText(int n, const std::string& text);

}  // namespace kv::query
