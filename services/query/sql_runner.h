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
// A cancel is noticed between fetches; a fetch the database is still
// working on is asked to abort (the database then fails it, and the run
// ends as cancelled on the same session). When the run has not ended
// `cancelGrace` after the cancel, the cell ends as cancelled all the same
// and the run goes on waiting for the database's answer, reporting into
// nothing: the next run waits for it at most `abortAnswerWait`, and only
// then is the connection shut down (and the next run waits for the
// interrupted one to end before it starts). An abort asked for while the
// fetch's request is still on its way goes out as soon as it has gone. A
// fetch that could not be asked to abort (its transport takes no Abort) has
// its connection shut down at the end of the grace, which ends the waiting
// fetch at once.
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
inline constexpr std::chrono::milliseconds kAbortAnswerWait{10000};

class Service : public QueryService {
 public:
  explicit Service(std::chrono::milliseconds cancelGrace = kCancelGrace,
                   std::chrono::milliseconds abortAnswerWait = kAbortAnswerWait)
      : grace_(cancelGrace), answerWait_(abortAnswerWait) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() override;

  Error JupyterRunSQL(const std::string& sql, const std::string& connectionID, MessageHandler& handler,
                      int64_t rowLimit) override;
  std::function<Error()> StartRunSQL(const std::string& sql, const std::string& connectionID,
                                     MessageHandler& handler, int64_t rowLimit) override;
  void Cancel() override;
  void Abort() override;
  std::optional<std::chrono::milliseconds> InterruptedRunWait() override;
  // Before a run: a run whose cell ended while the database had not
  // answered its abort is waited for, at most `answerWait_`; then its
  // connection is shut down, and the run waited for to its end.
  void WaitForInterruptedRun() override;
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
  // Sets `deadline` (abortAt_: shut the running connection down; detachAt_:
  // end the caller's wait for the run) to `when` unless it is sooner, and
  // wakes the watchdog. Called under runMu_.
  void ArmWatchLocked(std::optional<std::chrono::steady_clock::time_point>& deadline,
                      std::chrono::steady_clock::time_point when);
  void Watch();

  std::once_flag init_;
  std::mutex cancelMu_;
  bool cancel_ = false;

  const std::chrono::milliseconds grace_;
  const std::chrono::milliseconds answerWait_;
  std::mutex runMu_;  // guards the members below
  std::condition_variable runCv_;
  std::shared_ptr<dbaccess::AdHocSQLConnection> running_;
  std::optional<std::chrono::steady_clock::time_point> abortAt_, detachAt_;
  // The last run: set done (with its error) when it has ended.
  struct RunState {
    bool done = false;
    // Its caller stopped waiting: the cell ended before the database
    // answered the abort.
    bool detached = false;
    Error result;
  };
  std::shared_ptr<RunState> current_;
  bool detach_ = false;  // the caller stops waiting for `current_`
  bool stopWatch_ = false;
  std::thread watchdog_;
};

// "Statement <n> = <text>" with texts of 11 bytes or more cut to 10.
std::string StatementLogText(int n, const std::string& text);

}  // namespace kv::query
