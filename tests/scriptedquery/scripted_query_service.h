// A query service and connection registry that play scripts instead of
// talking to a database, for tests of cell execution and for the scripted
// build of the kernel that the end-to-end tests drive.
//
// The SQL text picks the script:
//   SELECT ROWS <n>    a result set of n rows (two columns), 1000 per chunk
//   SELECT EMPTY       a result set without rows
//   UPDATE ...         3 rows affected
//   WARN <text>        a warning, then 0 rows affected
//   FAIL <text>        the run fails with <text>
//   CONNFAIL           the run fails with a connection failure
//   LOST <kind> <answer>...
//                      the answers (COUNT<n>: n rows affected; ROWS<r>/<e>:
//                      r rows of a set of e), then a loss of the connection
//                      of that kind: NOTRUN, UNANSWERED, ROLLEDBACK, ANSWERED
//   LONG               the first chunk of a result set, then waits for Cancel
// Anything else: 1 row affected.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/jupyterkernel/cell_execution.h"
#include "services/query/query_service.h"

namespace kv::scripted {

struct RunRecord {
  std::string sql;
  std::string connectionID;
  int64_t rowLimit = 0;
};

class ScriptedQueryService : public query::QueryService {
 public:
  Error JupyterRunSQL(const std::string& sql, const std::string& connectionID,
                      query::MessageHandler& handler, int64_t rowLimit) override;
  void Cancel() override;
  Result<std::string> ReadChunk(const Context& ctx, const std::string& folder,
                                const std::string& unused, int64_t part) override;

  std::vector<RunRecord> Runs();
  // Set when the folder's chunk cannot be read.
  void FailReads(bool fail) { failReads_ = fail; }

  static constexpr const char* kFolder = "C:/r/Resultsets/2024.01.02_03.04.05.006_UTC";

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancel_ = false;
  std::vector<RunRecord> runs_;
  int64_t lastRows_ = 0;
  bool failReads_ = false;
};

// Profile "prod" is active on connection "conn-1". Its logon mechanism is
// `mech`; a reconnect succeeds for mechanisms that need no password, or with
// the password "secret".
class ScriptedReconnect : public jupyterkernel::ReconnectServices {
 public:
  explicit ScriptedReconnect(std::string mech) : mech_(std::move(mech)) {}
  std::string ActiveProfileName() override { return "prod"; }
  std::string ActiveConnectionID() override { return "conn-1"; }
  std::string GetProfileLogmechProperty(const std::string&) override { return mech_; }
  Error DisconnectProfileMap(const Context&, const std::string&, bool) override;
  Error HandleReconnect(const std::string& profile, const std::string& connectionID,
                        const std::string& password) override;
  bool ProfileLost(const std::string&) override { return lost; }

  bool lost = false;  // the profile's session is known lost, until a reconnect
  int reconnects = 0;
  int disconnects = 0;
  std::string lastConnectionID;

 private:
  std::string mech_;
};

// The CSV text of rows [first, first+count) of a SELECT ROWS result.
std::string ChunkText(int64_t first, int64_t count);

}  // namespace kv::scripted
