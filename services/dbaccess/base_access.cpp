// The contracts' shared behaviour: error values, result stream base kinds,
// the context watcher, closing pools, session reservation, and the open
// that NewDatabaseAccess bounds by the caller's context.
#include "services/dbaccess/base_access.h"
#include "services/dbaccess/korvelin_access.h"

#include "platform/thread.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::dbaccess {

// Opens a database within the time its caller's context allows, closes its pools when that context
// ends, and reserves pinged sessions from them. NewDatabaseAccess chooses an opener by vendor and
// runs it through OpenWithDeadline. BaseDbAccess and its ContextWatcher share one Pools object, so
// Close, the destructor or the watcher's thread can close the pools, whose pointers are read under
// Pools::mu. Pools must be filled in before StartWatcher is called, because a context that has
// already ended closes them on the spot.
#define KV_SENTINEL(name, text)    \
  const Error& name() {            \
    static const Error e(text);    \
    return e;                      \
  }
// Each value is a function-local static, built on first call, so use during static initialisation
// in another source file is sound. Texts are compared too: ErrConnectionFailure and
// ErrConnectionLost differ only in the case of one letter.
KV_SENTINEL(ErrInvalidLogon, "The UserId, Password or Account is invalid")
KV_SENTINEL(ErrConnectionFailure, "Connection Failure")
KV_SENTINEL(ErrTimeout, "Timeout")
KV_SENTINEL(ErrMaxConnections, "Maximum Connections In Use")
KV_SENTINEL(ErrConnectionClosed, "Connection is closed")
KV_SENTINEL(ErrNoResults, "No Results")
KV_SENTINEL(ErrUnsupportedVendor, "Unsupported Vendor")
KV_SENTINEL(ErrMissingResultSet, "Missing result set")
KV_SENTINEL(ErrConnectionLost, "Connection failure")
KV_SENTINEL(ErrSkipOutsideResultSet, "SkipRestOfResultSet called but not processing a result set")
KV_SENTINEL(ErrSessionMode,
            "Invalid session mode for procedure execution.\nChange your 'tmode' setting on the connection to match "
            "the 'tmode' of the procedure.")
KV_SENTINEL(ErrKGSSInit, "KGSS Init Error: Single Sign-On may not be enabled")
KV_SENTINEL(ErrUnknownHost, "Unknown Host")
KV_SENTINEL(ErrDBAccessClosed, "DBAccess is Closed")
KV_SENTINEL(ErrBadType, "Bad Type")
KV_SENTINEL(ErrRequestCanceled, "Request Canceled")
#undef KV_SENTINEL

// Kinds of ErrConnectionLost: each is that error too (Is walks to it).
const Error& ErrLostNotRun() {
  // Reads "The session was lost and the request did not take effect: Connection failure", since
  // Wrap puts its text in front.
  static const Error e = ErrConnectionLost().Wrap("The session was lost and the request did not take effect");
  return e;
}
const Error& ErrLostUnanswered() {
  static const Error e = ErrConnectionLost().Wrap("The session was lost before the request was answered");
  return e;
}
const Error& ErrLostRolledBack() {
  static const Error e =
      ErrConnectionLost().Wrap("The session was lost with its transaction open: the database rolls it back");
  return e;
}

Error DBError::AsError() const {
  int code = 0;
  try {
    // "5510" gives code 5510. An empty, non-numeric or out-of-range number makes stoi throw, and
    // the code stays 0 while the text still carries the original string.
    code = std::stoi(errno_);
  } catch (...) {
  }
  return Error(Text(), code);
}

DBError NewDBError(std::string msg, std::string errnum, std::string fullmsg) {
  DBError e;
  e.msg = std::move(msg);
  e.errno_ = std::move(errnum);
  e.fullmsg = std::move(fullmsg);
  return e;
}

Error NewStructScanError(const Error& inner) { return inner.Wrap("StructScan error"); }

kv::Result<ResultPtr> BaseResult::GetNextResult(const Context& ctx) {
  // Calling an empty std::function would throw; the check turns a result without a continuation
  // into an ordinary error.
  if (!GetNextResultFn) return Error("GetNextResultFn is nil");
  return GetNextResultFn(ctx);
}

kv::Result<ResultPtr> NotImplResult::GetNextResult(const Context&) { return Error("Not implemented"); }

// ---- ContextWatcher -------------------------------------------------------

ContextWatcher::ContextWatcher(const Context& ctx, std::function<void()> onEnd) : stop_(Context::WithCancel(ctx)) {
  if (ctx.Done()) {
    *stopped_ = true;
    onEnd();
    return;
  }
  if (!ctx.CanEnd()) return;
  // The thread captures copies and shared state, not the watcher itself, so it can still finish
  // after Stop has detached it and the watcher is gone.
  thread_ = platform::StartThread([stop = stop_, stopped = stopped_, onEnd = std::move(onEnd)] {
    stop.Wait();
    // Wait returns both when the context ends and when Stop cancels; the exchange tells them
    // apart, and onEnd runs only if the flag was still false.
    if (!stopped->exchange(true)) onEnd();
  });
}

ContextWatcher::~ContextWatcher() { Stop(); }

void ContextWatcher::Stop() {
  // The flag must be set before the cancel: in the other order the woken thread could find it
  // false and run onEnd for a plain Stop.
  stopped_->store(true);
  stop_.Cancel();
  if (!thread_.joinable()) return;
  // A thread cannot join itself, yet destroying a joinable std::thread terminates the process,
  // hence the detach.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // stopped from inside onEnd: the thread ends by itself
  else
    thread_.join();
}

// ---- pools and the access object ------------------------------------------

void Pools::CloseAll(std::string_view logFormatPrefix) {
  std::shared_ptr<sql::DB> db, adhoc;
  {
    // Only the pointers are copied under the lock; closing happens outside it, so Database() and
    // AdHocDatabase() need not wait for a slow close. The pointers stay set afterwards.
    std::lock_guard l(mu);
    db = database;
    adhoc = adHocDatabase;
  }
  for (auto* p : {&db, &adhoc})
    if (*p)
      if (Error e = (*p)->Close(); !e.ok()) log::Errorf("{}{}", logFormatPrefix, e);
}

BaseDbAccess::BaseDbAccess(const Context& ctx, int maxConnections)
    : ctx_(ctx), maxConnections_(maxConnections) {}

BaseDbAccess::~BaseDbAccess() {
  // Discarded while still holding pools: stop the watcher, close each pool.
  {
    std::lock_guard l(watcherMu_);
    if (done_) done_->Stop();
  }
  pools_->CloseAll("Db Finalizer failed: ");
}

void BaseDbAccess::StartWatcher() {
  auto pools = pools_;
  // The callback holds the pools, not this object. The watcher is built before watcherMu_ is
  // taken, so an immediate close does not run under that lock.
  auto w = std::make_unique<ContextWatcher>(ctx_, [pools] { pools->CloseAll("Error: "); });
  std::lock_guard l(watcherMu_);
  done_ = std::move(w);
}

void BaseDbAccess::Close(const Context&) {
  if (cancel_) cancel_();
  pools_->CloseAll("Error: ");
  std::lock_guard l(watcherMu_);
  if (done_) done_->Stop();
}

kv::Result<std::shared_ptr<AdHocSQLConnection>> BaseDbAccess::GetAdHocSQLConnection(const Context&) {
  return Error(
      "basedbaccess.GetAdHocSQLConnection should not have been called...a basedbaccess struct should never be made");
}

kv::Result<std::shared_ptr<StructuredSQLConnection>> BaseDbAccess::GetStructuredSQLConnection(const Context&) {
  return Error(
      "basedbaccess.GetStructuredSQLConnection should not have been called...a basedbaccess struct should never be "
      "made");
}

kv::Result<nlohmann::json> BaseDbAccess::GetDatabaseMetadata() { return metadata_; }

std::shared_ptr<sql::DB> BaseDbAccess::Database() const {
  std::lock_guard l(pools_->mu);
  return pools_->database;
}

std::shared_ptr<sql::DB> BaseDbAccess::AdHocDatabase() const {
  std::lock_guard l(pools_->mu);
  return pools_->adHocDatabase;
}

// ---- reservation ----------------------------------------------------------

kv::Result<std::unique_ptr<sql::Conn>> ReserveSession(const Context& ctx, sql::DB& db, int maxConnections,
                                                      const std::function<Error(const Error&)>& mapError,
                                                      const std::string& wrapMessage) {
  // Holding failed sessions keeps the pool from handing the same one out again, and bounds the
  // loop: with a maximum of 8 and 5 in use, three failed pings bring the count to 8 and the next
  // pass returns ErrMaxConnections.
  std::vector<std::unique_ptr<sql::Conn>> setAside;  // given back when we return
  for (;;) {
    // Sessions in use count, idle ones do not: an idle session is free to
    // take, so counting it would refuse a reservation the pool can serve.
    if (db.Stats().inUse >= maxConnections) return ErrMaxConnections();
    auto c = db.Connect(ctx);
    if (!c.ok()) {
      Error e = mapError(c.error());
      return wrapMessage.empty() ? e : e.Wrap(wrapMessage);
    }
    if ((*c)->Ping(ctx).ok()) return std::move(c).value();
    setAside.push_back(std::move(c).value());
  }
}

// ---- opening --------------------------------------------------------------

kv::Result<std::shared_ptr<DatabaseAccess>> OpenWithDeadline(const Context& ctx, Opener open) {
  if (!ctx.CanEnd()) return open();
  struct Slot {
    std::mutex mu;
    std::optional<kv::Result<std::shared_ptr<DatabaseAccess>>> report;
  };
  auto slot = std::make_shared<Slot>();
  Context reported = Context::WithCancel(ctx);  // done on a report or when ctx ends
  platform::StartThread([slot, reported, open = std::move(open)] {
    auto r = open();
    {
      std::lock_guard l(slot->mu);
      // The report is stored before the cancel, so a caller woken by it finds the slot filled.
      slot->report = std::move(r);
    }
    reported.Cancel();
  }).detach();
  reported.Wait();
  std::lock_guard l(slot->mu);
  // If both happened, the ended context wins: even a finished report, success or error, gives
  // ErrTimeout.
  if (slot->report && !ctx.Done()) return std::move(*slot->report);
  // The context ended first; an access object completed later closes itself
  // through its watcher, as it was opened with this same context.
  return ErrTimeout();
}

kv::Result<std::shared_ptr<DatabaseAccess>> NewDatabaseAccess(const Context& ctx, const std::string& password,
                                                              const ConnectionSpecification& spec) {
  std::string vendor = ToLower(spec.Vendor);
  // Everything is captured by copy because the opener may still be running after the caller has
  // timed out and its references are gone.
  return OpenWithDeadline(ctx, [ctx, vendor, spec, password]() -> kv::Result<std::shared_ptr<DatabaseAccess>> {
    if (vendor == "sqlite") return NewSQLiteDbAccess(ctx, spec);
    if (vendor == "korvelin") return NewKorvelinDbAccess(ctx, password, spec);
    return ErrUnsupportedVendor();
  });
}

}  // namespace kv::dbaccess
