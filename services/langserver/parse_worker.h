// Completion and inspection off the message loop. The thread that owns the
// sockets only queues a request here and goes back to them, so kernel_info,
// interrupt and shutdown are answered while a long parse runs. Requests run
// one at a time (the grammar's shared tables take one parse at a time
// anyway) on one thread whose stack is large enough for the deepest input a
// parse accepts. A newer request of the same kind from the same cell
// supersedes an older one: a waiting one is answered at once with nothing to
// offer, a running one is cancelled and answered the same way.
//
// While no request waits, the thread warms the grammar's decision caches
// with a few representative statements (after WarmUp), and then with the
// start states of every decision, so the first completion of a session does
// not pay for them; a request that arrives cancels that work at once, and
// the warm-up goes on only after a pause in the requests (the statement
// given up is parsed again from its start).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/langserver/handlers.h"
#include "util/context.h"

namespace kv::langserver {

class OffLoopLanguageServices : public jupyterkernel::LanguageServices {
 public:
  // Address space for the deepest parse accepted: a parse gives up at half
  // of it (kv::antlr::CheckStackDepth), far past the parenthesis bound.
  static constexpr size_t kStackBytes = size_t{256} << 20;
  // A request still at work after this gives up with the empty answer: the
  // cell is pathological, and the parse lock it holds is wanted elsewhere.
  static constexpr std::chrono::seconds kRequestBudget{10};
  // The warm-up waits this long after a request: a front end asks at every
  // keystroke, and a warm-up statement taken up between requests that come
  // faster than it parses would be given up at each one, never done, only
  // taking the cores from the requests (and their caches).
  static constexpr std::chrono::milliseconds kWarmUpPause{300};

  explicit OffLoopLanguageServices(std::shared_ptr<LanguageServer> server, size_t stackBytes = kStackBytes);
  ~OffLoopLanguageServices() override;
  OffLoopLanguageServices(const OffLoopLanguageServices&) = delete;
  OffLoopLanguageServices& operator=(const OffLoopLanguageServices&) = delete;

  // Queue the request and return at once.
  Error HandleCompleteRequest(const jupyterkernel::MsgReceipt& r) override;
  Error HandleInspectRequest(const jupyterkernel::MsgReceipt& r) override;
  void WarmUp() override;
  // Takes no more requests, cancels the running one, drops the waiting ones
  // (the kernel is going away) and joins the thread. Idempotent.
  void Stop() override;

  // The statements the warm-up parses, one at a time: completed at its end
  // and after each FROM, WHERE, ON and dot, and inspected, with the newest
  // configured grammar version that has a parser, until `ctx` is done.
  static const std::vector<std::string>& WarmUpStatements();
  static void WarmStatement(const std::string& statement, const Context& ctx);
  // After the statements: the start states of the grammar's decisions
  // (korvelinparser::PrepareStartStates), which a first prediction of each
  // would build.
  static void WarmStartStates(const Context& ctx);

 private:
  struct Job {
    jupyterkernel::MsgReceipt receipt;
    std::string key;  // kind, session and cell: what a newer request supersedes
    bool superseded = false;
  };

  Error Push(const jupyterkernel::MsgReceipt& r);
  void Loop();
  void Run(Job& job, const Context& ctx);

  std::shared_ptr<LanguageServer> server_;
  const size_t stackBytes_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> waiting_;
  std::optional<Context> running_;  // the request or warm-up statement at work
  std::string runningKey_;          // empty for a warm-up statement
  std::chrono::steady_clock::time_point answered_{};  // when the last request ended
  bool unprepared_ = false;  // a request ran since the tables were last given room
  size_t warmNext_ = 0;
  bool warming_ = false;
  bool stopped_ = false;
  std::mutex joinMu_;
  platform::SizedStackThread thread_;
};

}  // namespace kv::langserver
