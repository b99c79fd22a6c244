// The ordering that matters here: busy, execute_input, stream output as it is
// printed, results and warnings as they arrive, then the error message (on
// failure), execute_reply, idle. Stream messages are published synchronously
// by the printing task, so they all precede the reply.
#include "services/jupyterkernel/cell_execution.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <re2/re2.h>

#include "platform/thread.h"
#include "services/dbaccess/dbaccess.h"
#include "services/dbaccess/request_watch.h"
#include "services/jupyterkernel/data_channel.h"
#include "services/jupyterkernel/input_history.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/runsql_message_handler.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/jupyterkernel/variables.h"
#include "services/logging/logging.h"
#include "services/query/query_service.h"
#include "util/kernel_utils.h"
#include "util/passwordmasking/password_masking.h"

namespace kv::jupyterkernel {

namespace {

std::atomic<int64_t> g_executionCount{0};

// How long the stop waits for the running cell to end after its cancel, and
// again after its connection was shut down.
constexpr std::chrono::milliseconds kStopCellWait{800};

std::mutex g_settingsMu;
CellConnectionSettings g_line, g_cell;

// Said once, in the output of the first cell the user runs.
std::mutex g_noticeMu;
std::string g_startNotice;

// Stands in until the connection registry is set: there is no profile to
// reconnect, and a reconnect says so.
class NoReconnectServices : public ReconnectServices {
 public:
  std::string ActiveProfileName() override { return ""; }
  std::string ActiveConnectionID() override { return ""; }
  std::string GetProfileLogmechProperty(const std::string&) override { return ""; }
  Error DisconnectProfileMap(const Context&, const std::string&, bool) override { return Error(); }
  Error HandleReconnect(const std::string&, const std::string&, const std::string&) override {
    return Error("Unable to reconnect: no connection registry in this build");
  }
};

// Function-local, so that a service set from another file's static
// initialiser (the scripted test build) is not overwritten afterwards.
struct Services {
  std::mutex mu;
  std::shared_ptr<ReconnectServices> reconnect = std::make_shared<NoReconnectServices>();
  SnippetLookup snippets;
};
Services& S() {
  static Services s;
  return s;
}

std::shared_ptr<ReconnectServices> Reconnect() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().reconnect;
}

std::string KLine(std::string_view text) { return KernelLine(text); }

// Prompts for the password and reconnects `conn` (the metadata connection
// when empty) of `profile`, with every other lost connection of it.
Error reconnectFor(const std::string& profile, const std::string& conn, const MsgReceipt& request,
                   const std::shared_ptr<CellCapture::State>& cell) {
  auto services = Reconnect();
  const std::string mech = ToLower(services->GetProfileLogmechProperty(profile));
  std::string password;
  const bool asked = mech != "jwt" && mech != "krb5";
  if (!asked) {
    log::Debugf("{}", KLine(fmt::format("] Using {}, don't prompt for password", mech)));
  } else {
    auto answer = PromptForPasswordFailure(request, profile);
    // A logon without the password cannot succeed: an unanswered or empty
    // prompt ends here rather than in the logon's own refusal.
    // The profile stays, lost: the next cell asks again.
    if (answer.ok() && answer->empty()) answer = Error("no password was given");
    if (!answer.ok()) {
      UnredirStdio();
      return PromptFailure(answer.error(), "Password is required", kPasswordWayOut);
    }
    password = std::move(*answer);
  }
  UnredirStdio();
  if (Error err = services->HandleReconnect(profile, conn, password); !err.ok()) {
    log::Debugf("{}", KLine("] Reconnect, password failed"));
    return err.Wrapf("Connection '{}' was lost and is not re-established (the next cell tries again)", profile);
  }
  const std::string confirmation =
      asked ? fmt::format("Success: '{}' connection re-established\n", profile)
            : fmt::format("Connection failure detected. Success: '{}' connection re-established",
                          profile);
  log::Debugf("{}", KLine("]" + confirmation));
  RedirStdioTo(cell);
  KernelOut(confirmation + "\n");
  return Error();
}

// Before a use that has sent nothing yet: the profile of `connectionID`
// (the active connection when empty) is reconnected when a session of it is
// known lost.
Error reconnectIfLost(const std::string& connectionID, const MsgReceipt& request,
                      const std::shared_ptr<CellCapture::State>& cell) {
  auto services = Reconnect();
  const std::string conn = connectionID.empty() ? services->ActiveConnectionID() : connectionID;
  const std::string profile = conn.empty() ? std::string() : services->ProfileOf(conn);
  if (profile.empty() || !services->ProfileLost(profile)) return {};
  log::Infof("{}", KLine(fmt::format("] The session of profile {} is lost: reconnecting before the cell", profile)));
  return reconnectFor(profile, conn, request, cell);
}

// What the lost session's error says became of the request.
LostRun LostRunOf(const Error& err) {
  if (err.Is(dbaccess::ErrLostNotRun())) return LostRun::kNotRun;
  if (err.Is(dbaccess::ErrLostUnanswered())) return LostRun::kUnanswered;
  if (err.Is(dbaccess::ErrLostRolledBack())) return LostRun::kRolledBack;
  return LostRun::kAnswered;
}

// One per SQL run, started on the cell's thread; the returned call waits for
// the run on a thread of its own (the query task). It may outlive its cell
// (when the cell ended on an error or a cancel): it then finishes its run,
// closes nothing twice, and its output switches are tied to its own cell, so
// a later cell is never touched.
std::function<void()> startQueryTask(std::shared_ptr<RunSQLMessageHandler> handler,
                                     std::shared_ptr<CellCapture::State> cell, std::string code,
                                     std::string connectionID, int64_t rowLimit) {
  auto service = query::GetInstance();
  if (auto wait = service->InterruptedRunWait()) {
    KernelOut(fmt::format("Waiting for the database to answer the interrupt of an earlier cell (at most {} s)\n",
                          std::chrono::duration_cast<std::chrono::seconds>(*wait).count()));
  }
  // A session known lost is replaced before the cell is sent: nothing of
  // the cell has run, so it runs on the new one. A reconnect that fails
  // ends the cell; the next one tries again. An interrupted run still on
  // the session ends first: none is replaced under a run.
  service->WaitForInterruptedRun();
  if (Error rerr = reconnectIfLost(connectionID, handler->Receipt(), cell); !rerr.ok()) {
    return [handler, rerr] {
      handler->Finished(kEndFailed);
      DataMessage m;
      m.type = "error";
      m.error = rerr;
      handler->Put(std::move(m));
      handler->Close();
    };
  }
  UnredirStdio();
  code = CellVariables::Instance().ReplaceVars(code);
  // The run starts here, on a worker, so that it does not wait for the query
  // task's thread to be scheduled first.
  std::function<Error()> wait = service->StartRunSQL(code, connectionID, *handler, rowLimit);
  return [handler, cell, connectionID, wait = std::move(wait)] {
    Error err = wait();
    RedirStdioTo(cell);
    if (!err.ok()) {
      handler->Finished(kEndFailed);
      if (!err.Is(dbaccess::ErrConnectionLost())) {
        log::Infof("{}", KLine(fmt::format("] Sending err to dataChan: {}", err.Text())));
        DataMessage m;
        m.type = "error";
        m.error = err;
        handler->Put(std::move(m));
      } else {
        log::Debugf("{}", KLine("] Korvelinkernel: Connection failure, prompt for password"));
        auto services = Reconnect();
        const std::string conn = connectionID.empty() ? services->ActiveConnectionID() : connectionID;
        const std::string profile = services->ProfileOf(conn);
        Error rerr = reconnectFor(profile, conn, handler->Receipt(), cell);
        DataMessage m;
        m.type = "error";
        if (!rerr.ok()) {
          log::Debugf("{}", KLine(fmt::format("] Error trying to reconnect: {}", rerr)));
          m.error = rerr;
        } else {
          // The cell is not run again, and saying "ok" would report a
          // result that never came whole: the error says what ran.
          m.error = Error(LostRunNotice(profile, LostRunOf(err), handler->Answers()));
        }
        handler->Put(std::move(m));
      }
      log::Infof("{}", KLine("] Closing dataChan"));
      handler->Close();
    }
    RedirStdioTo(cell);
  };
}

Error evalSQL(const std::string& code, const std::string& connectionID,
              std::function<void(int)> finished, bool cellForm, const MsgReceipt& request) {
  auto channel = std::make_shared<DataChannel>();
  auto handler = std::make_shared<RunSQLMessageHandler>(channel, std::move(finished), request);
  const CellConnectionSettings settings = cellForm ? CellSettings() : LineSettings();
  platform::RunDetached(startQueryTask(handler, CurrentCell(), code, connectionID, settings.rowLimit));
  if (log::Enabled(log::Level::Debug)) log::Debugf("{}", KLine("] Processing dataChan"));
  const bool hideWarnings = settings.hideWarnings == "true";

  Error result;
  // The last result set shown: a cancel that cuts it short says so in its
  // views (the rows shown are all the set will have).
  std::optional<DataMessage> shownSet;
  ResultView shownView;
  int sets = 0;
  while (auto m = channel->Receive()) {
    if (m->type == "error") {
      // The rows shown of a result set the failure cut short are all it
      // has: its views say so, as an interrupt's do.
      if (shownSet && handler->ResultSetCut()) {
        shownView.cut = ViewCut::kConnectionLost;
        if (Error err = request.PublishResultUpdate(*shownSet, shownView); !err.ok()) {
          log::Debugf("{}", KLine(fmt::format("] Error publishing the cut result: {}", err)));
        }
      }
      result = m->error;
      break;
    }
    if (m->type == "warning") {
      if (hideWarnings) {
        log::Infof("{}", KLine(fmt::format("] Warning not displayed: {}", m->data)));
      } else {
        // Front ends show a warning as they show an error: the text says which.
        const std::string text = "Warning: " + m->data;
        if (Error err = request.PublishExecutionWarning(text, {text}); !err.ok()) {
          log::Debugf("{}", KLine(fmt::format("] Error publishing warning: {}", err)));
        }
      }
    } else if (m->type == "canceled") {
      log::Infof("{}", KLine("] Canceled: Closing dataChan"));
      handler->Close();
      if (shownSet) {
        shownView.cut = ViewCut::kCanceled;
        if (Error err = request.PublishResultUpdate(*shownSet, shownView); !err.ok()) {
          log::Debugf("{}", KLine(fmt::format("] Error publishing the cancelled result: {}", err)));
        }
      }
      result = m->error;
      break;
    } else if (m->type == "resultset" || m->type == "activitycount") {
      if (log::Enabled(log::Level::Debug))
        log::Debugf("{}", KLine(fmt::format("] PublishExecutionResult({})", m->type)));
      ResultView view;
      if (m->type == "resultset") view.displayID = fmt::format("{}-{}", request.msg.header.msgID, ++sets);
      if (Error err = request.PublishExecutionResult(g_executionCount.load(), *m, view); !err.ok()) {
        log::Debugf("{}", KLine(fmt::format("] Error publishing execution result: {}", err)));
      } else if (m->type == "resultset") {
        shownSet = std::move(*m);
        shownView = std::move(view);
      }
    }
  }
  // Whatever the run still sends after this is dropped, never waited for.
  handler->Close();
  if (result.ok() && log::Enabled(log::Level::Debug)) log::Debugf("{}", KLine("] After dataChan"));
  return result;
}

Error evalCell(const std::string& code, const MsgReceipt& request) {
  if (!code.starts_with("%") && log::Enabled(log::Level::Info)) {
    // A cell may be megabytes long: the log gets its beginning and length.
    log::Infof("{}", KLine(fmt::format("] doEval: code = {}", LogExcerpt(GetPasswordMaskedSQL(code)))));
  }
  const bool cellForm = code.size() > 1 && code.starts_with("%%");
  std::string sql = code;
  std::string connectionID;
  std::function<void(int)> finished;

  if (code.starts_with("%")) {
    MagicOutcome out = processMagic(CellVariables::Instance().ReplaceVars(code), request);
    if (!out.message) return out.error;
    const DataMessage& m = *out.message;
    if (log::Enabled(log::Level::Debug)) log::Debugf("{}", KLine(fmt::format("] msg.Type = {}", m.type)));
    if (m.type != "cellbody" && !m.data.empty()) {
      if (log::Enabled(log::Level::Debug)) log::Debugf("{}", KLine(fmt::format("] Publishing {} result", m.type)));
      if (Error err = request.PublishExecutionResult(g_executionCount.load(), m); !err.ok()) {
        log::Debugf("{}", KLine(fmt::format("] Error publishing {} result: {}", m.type, err)));
      }
      return out.error;
    }
    if (m.data.empty()) return out.error;
    sql = m.data;
    connectionID = m.connectionID;
    finished = m.finished;
  }

  if (isSQLSnippet(sql)) {
    log::Debugf("{}", KLine("] isSnippet"));
    SnippetLookup lookup;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      lookup = S().snippets;
    }
    if (lookup) return lookup(sql);
    return Error::Format("No SQL snippet found for '{}'", sql);
  }
  return evalSQL(sql, connectionID, std::move(finished), cellForm, request);
}

// The execution queue: execute requests run strictly one at a time in
// arrival order, off the message loop, on one long-lived thread. The message
// loop only queues a request and wakes that thread, so a cell starts after a
// single thread hand-over and the loop is back at its sockets at once. The
// thread starts once the first request is answered (or with the first
// cell), after the interrupt handler is installed, and first runs the
// start-up steps that must come before any cell. Once stopped (at exit) the
// running cell finishes and waiting requests are dropped; the kernel's stop
// closes it the same way and waits, bounded, for the running cell.
class ExecutionQueue {
 public:
  ~ExecutionQueue() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  Error Push(const MsgReceipt& r) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || closed_) return Error("queue is stopped");
    StartLocked();
    waiting_.push_back(r);
    cv_.notify_one();
    return Error();
  }

  // Starts the thread ahead of the first cell, which then finds it waiting.
  void Start() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_ && !closed_) StartLocked();
  }

  void RunFirst(std::function<void()> step) {
    std::lock_guard<std::mutex> lock(mu_);
    first_.push_back(std::move(step));
    cv_.notify_one();
  }

  // Takes no more requests and drops the waiting ones; the running cell
  // goes on.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    waiting_.clear();
  }
  // True when no cell runs by `deadline`.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_until(lock, deadline, [&] { return !running_; });
  }

 private:
  void StartLocked() {
    if (!thread_.joinable()) thread_ = platform::StartThread([this] { Loop(); });
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopped_ || !first_.empty() || !waiting_.empty(); });
      if (stopped_) return;
      if (!first_.empty()) {
        // Counted as a running cell, so that the kernel's stop waits for it.
        std::vector<std::function<void()>> steps = std::move(first_);
        first_.clear();
        running_ = true;
        lock.unlock();
        for (const auto& step : steps) step();
        lock.lock();
        running_ = false;
        idle_.notify_all();
        continue;
      }
      MsgReceipt r = std::move(waiting_.front());
      waiting_.pop_front();
      running_ = true;
      lock.unlock();
      if (Error err = handleExecuteRequest(r); !err.ok()) {
        // Once the kernel stops, the loop no longer sends on the shell
        // socket: the cell's reply cannot go out, and nobody waits for it.
        if (KernelStopping()) {
          log::Debugf("{}", KLine(fmt::format("] Execute reply not sent, the kernel is stopping: {}", err)));
        } else {
          log::Fatalf("{}", KLine(fmt::format("] Unable to handle execute request: {}", err)));
        }
      }
      lock.lock();
      running_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, idle_;
  std::deque<MsgReceipt> waiting_;
  std::vector<std::function<void()>> first_;
  bool stopped_ = false;
  bool closed_ = false;
  bool running_ = false;
  std::thread thread_;
};

ExecutionQueue& Executions() {
  static ExecutionQueue queue;
  return queue;
}

}  // namespace

void SetLineSettings(CellConnectionSettings s) {
  std::lock_guard<std::mutex> lock(g_settingsMu);
  g_line = std::move(s);
}
void SetCellSettings(CellConnectionSettings s) {
  std::lock_guard<std::mutex> lock(g_settingsMu);
  g_cell = std::move(s);
}
CellConnectionSettings LineSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMu);
  return g_line;
}
CellConnectionSettings CellSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMu);
  return g_cell;
}

void SetReconnectServices(std::shared_ptr<ReconnectServices> services) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().reconnect = services ? std::move(services) : std::make_shared<NoReconnectServices>();
}

void SetSnippetLookup(SnippetLookup lookup) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().snippets = std::move(lookup);
}

bool isSQLSnippet(const std::string& code) {
  static const RE2 re(R"re(^[a-zA-Z]*\s*[a-zA-Z]*\s*[a-zA-Z]+[?]{1}$)re");
  const bool yes = RE2::PartialMatch(code, re);
  const std::string shown =
      code.size() > 7 ? code.substr(0, 8) + "..." + code.substr(code.size() - 1) : code;
  log::Debugf("isSQLSnippet({}) = {}", shown, yes);
  return yes;
}

int64_t ExecutionCount() { return g_executionCount.load(); }

void SetStartNotice(std::string text) {
  std::lock_guard<std::mutex> lock(g_noticeMu);
  g_startNotice = std::move(text);
}

Error doEval(const std::string& code, const MsgReceipt& request) {
  // A fault that unwinds out of a handler becomes the cell's error; the
  // kernel goes on.
  try {
    return evalCell(code, request);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown failure while evaluating the cell");
  }
}

Error handleReconnect(const std::string& connectionID, const MsgReceipt& request) {
  auto services = Reconnect();
  const std::string conn = connectionID.empty() ? services->ActiveConnectionID() : connectionID;
  return reconnectFor(services->ProfileOf(conn), conn, request, CurrentCell());
}

Error ReconnectProfile(const std::string& profile, const MsgReceipt& request) {
  return reconnectFor(profile, "", request, CurrentCell());
}

bool ProfileLost(const std::string& profile) { return Reconnect()->ProfileLost(profile); }

Error ReconnectIfLost(const std::string& connectionID, const MsgReceipt& request) {
  return reconnectIfLost(connectionID, request, CurrentCell());
}

Error handleExecuteRequest(const MsgReceipt& request) {
  if (log::Enabled(log::Level::Debug)) log::Debugf("{}", KLine("] handleExecuteRequest"));
  const json& content = request.msg.content;
  const bool hasCode = content.is_object() && content.contains("code") && content["code"].is_string();
  const std::string code = hasCode ? content["code"].get<std::string>() : "";
  const bool silent = content.is_object() && content.contains("silent") &&
                      content["silent"].is_boolean() && content["silent"].get<bool>();
  if (!silent) ++g_executionCount;
  const int64_t count = g_executionCount.load();

  if (Error err = request.PublishKernelStatus("busy"); !err.ok()) {
    log::Debugf("{}", KLine(fmt::format("] Error publishing kernel status 'busy': {}", err)));
  }
  // A magic may carry a password or log-on data (in test mode, or from the
  // navigator); the echo of the cell never shows them.
  const std::string shown = code.starts_with("%") ? GetSecretMaskedMagic(code) : code;
  if (Error err = request.PublishExecutionInput(count, shown); !err.ok()) {
    log::Debugf("{}", KLine(fmt::format("] Error publishing execution input: {}", err)));
  }

  // The protocol's history (a console's up-arrow): the cell as echoed, and
  // a SQL cell's passwords masked as in every other record of it.
  const bool storeHistory = !(content.is_object() && content.contains("store_history") &&
                              content["store_history"].is_boolean() && !content["store_history"].get<bool>());
  if (!silent && storeHistory && hasCode)
    InputHistory::Instance().Record(count, code.starts_with("%") ? shown : GetPasswordMaskedSQL(code));

  if (!silent) {
    std::string notice;
    {
      std::lock_guard<std::mutex> lock(g_noticeMu);
      notice.swap(g_startNotice);
    }
    if (!notice.empty())
      if (Error err = request.PublishExecutionWarning(notice, {notice}); !err.ok())
        log::Debugf("{}", KLine(fmt::format("] Error publishing the start notice: {}", err)));
  }

  Error cellErr;
  {
    CellCapture capture(request);
    // An interrupt holds for the requests of its own cell only.
    dbaccess::ClearInterrupt();
    cellErr = hasCode ? doEval(code, request) : Error("execute_request has no code to run");
    dbaccess::ClearInterrupt();
  }

  json reply = {{"execution_count", count}, {"status", "ok"}, {"user_expressions", json::object()}};
  if (!cellErr.ok()) {
    const std::string text = cellErr.Text();
    log::Debugf("{}", KLine("] Publishing execution error"));
    if (Error err = request.PublishExecutionError(text, {text}); !err.ok()) {
      log::Debugf("{}", KLine(fmt::format("] Error publishing execution error: {}", err)));
    }
    reply["status"] = "error";
    reply["ename"] = "ERROR";
    reply["evalue"] = text;
    // A list of strings: clients join and print it, and null breaks them.
    reply["traceback"] = json::array({text});
  }
  Error replyErr = request.Reply("execute_reply", reply);
  if (Error err = request.PublishKernelStatus("idle"); !err.ok()) {
    log::Debugf("{}", KLine(fmt::format("] Error publishing kernel status 'idle': {}", err)));
  }
  return replyErr;
}

void RunBeforeFirstCell(std::function<void()> step) { Executions().RunFirst(std::move(step)); }

void InstallCellExecution(ShellHandlers& kernel) {
  // The thread's start is off the road to the first answer and off the
  // first cell's.
  kernel.afterFirstRequest.push_back([] { Executions().Start(); });
  kernel.execute = [](const MsgReceipt& r) {
    if (Error err = Executions().Push(r); !err.ok()) {
      log::Errorf("{}", KLine(fmt::format("] Unable to queue execute request: {}", err)));
    }
  };
  kernel.interrupt.push_back([] { query::GetInstance()->Cancel(); });
  // The requests the kernel sends for the cell outside its SQL run (a
  // connect's query bands, catalog queries, batch loads) take the same road.
  kernel.interrupt.push_back([] { dbaccess::InterruptWatchedRequests(); });
  // The interrupt has cancelled the running query; a query that does not
  // end by itself in a moment (a stalled database) has its connection shut
  // down, which ends it.
  kernel.shutdown.push_back({StopPhase::kRunningWork, "the running cell", [] {
    using namespace std::chrono;
    Executions().Close();
    if (Executions().WaitIdle(steady_clock::now() + kStopCellWait)) {
      // A request whose cell ended before the database answered its abort
      // still holds its session: the stop does not wait for that answer.
      if (query::GetInstance()->InterruptedRunWait()) query::GetInstance()->Abort();
      return;
    }
    query::GetInstance()->Abort();
    dbaccess::InterruptWatchedRequests(milliseconds(0));
    Executions().WaitIdle(steady_clock::now() + kStopCellWait);
  }, 3 * kStopCellWait});
}

}  // namespace kv::jupyterkernel
