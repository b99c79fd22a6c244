// Pieces shared by the access objects of this folder (not for callers
// outside it): the context watcher, the pools an access object holds, the
// session reservation, and the open bounded by the caller's context.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "services/dbaccess/dbaccess.h"

namespace kv::dbaccess {

// One task per watched object: runs `onEnd` once when `ctx` ends, unless
// Stop came first. When ctx has already ended at construction, onEnd runs
// at once on the constructing thread, so a late open never stays open. A
// context that can never end (Background, the store's) gets no task: there
// is nothing it could ever wait for.
class ContextWatcher {
 public:
  ContextWatcher(const Context& ctx, std::function<void()> onEnd);
  ContextWatcher(const ContextWatcher&) = delete;
  ContextWatcher& operator=(const ContextWatcher&) = delete;
  ~ContextWatcher();
  void Stop();  // idempotent

 private:
  Context stop_;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

// The pools of one access object; shared with its watcher, which closes
// whichever pools the object holds when the context ends.
struct Pools {
  std::mutex mu;
  std::shared_ptr<sql::DB> database;
  std::shared_ptr<sql::DB> adHocDatabase;
  void CloseAll(std::string_view logFormatPrefix);
};

// State and behaviour every access object shares. A bare BaseDbAccess
// refuses to hand out connections.
class BaseDbAccess : public DatabaseAccess {
 public:
  BaseDbAccess(const Context& ctx, int maxConnections);
  ~BaseDbAccess() override;

  void Close(const Context& ctx) override;
  kv::Result<std::shared_ptr<AdHocSQLConnection>> GetAdHocSQLConnection(const Context& ctx) override;
  kv::Result<nlohmann::json> GetDatabaseMetadata() override;
  kv::Result<std::shared_ptr<StructuredSQLConnection>> GetStructuredSQLConnection(const Context& ctx) override;

  std::shared_ptr<sql::DB> Database() const;
  std::shared_ptr<sql::DB> AdHocDatabase() const;
  int MaxConnections() const { return maxConnections_; }

 protected:
  // Starts the watcher of ctx_; call once the object is complete.
  void StartWatcher();

  Context ctx_;
  std::function<void()> cancel_;
  std::shared_ptr<Pools> pools_ = std::make_shared<Pools>();
  int maxConnections_;
  std::string version_;
  std::string databaseType_;
  nlohmann::json metadata_ = nlohmann::json::object();

 private:
  std::mutex watcherMu_;
  std::unique_ptr<ContextWatcher> done_;
};

// Reserves a dedicated session: fails with ErrMaxConnections when the pool
// already has `maxConnections` sessions in use; a failure to take one is
// mapped and wrapped with `wrapMessage` (none when empty); a session that
// fails its ping is set aside (given back on return) and another is taken.
kv::Result<std::unique_ptr<sql::Conn>> ReserveSession(const Context& ctx, sql::DB& db, int maxConnections,
                                                      const std::function<Error(const Error&)>& mapError,
                                                      const std::string& wrapMessage);

using Opener = std::function<kv::Result<std::shared_ptr<DatabaseAccess>>()>;
// Runs `open` on its own task and waits for its report or the end of ctx
// ("Timeout"). The task reports into a slot that outlives the caller. With
// a context that can never end, `open` runs on the calling thread: the
// caller would wait for its report in any case.
kv::Result<std::shared_ptr<DatabaseAccess>> OpenWithDeadline(const Context& ctx, Opener open);

// The SQLite store's access object.
kv::Result<std::shared_ptr<DatabaseAccess>> NewSQLiteDbAccess(const Context& ctx, const ConnectionSpecification& spec);
Error ProcessSQLiteError(const Error& err);

}  // namespace kv::dbaccess
