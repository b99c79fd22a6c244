// An SQLite file standing in for a database in tests of the connection
// registry and the query service: a DatabaseAccess whose structured
// connection is the SQLite store's and whose ad-hoc connections stream
// results over their own SQLite session, chunk by chunk, as the database
// access layer's result stream does.
//
// Session statements ("SET QUERY_BAND ...") are recorded and answered
// without running. A statement that begins with SELECT, WITH, VALUES or
// PRAGMA streams its result sets (a request of several statements gives
// several); any other runs as one statement and answers its activity count.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/dbaccess/dbaccess.h"

namespace kv::sqliteadhoc {

// What the accesses opened by one opener did, and hooks into their fetches.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> sessionStatements;  // query bands, in order
  std::vector<std::string> requests;           // ad-hoc RunSQL texts
  std::vector<std::string> passwords;          // as the opener got them
  int opens = 0;
  int closes = 0;
  std::string version = "17.20.03.09";
  // Called before each GetNextResult of a stream with the fetch number
  // (1 for the first after RunSQL); an error fails that fetch.
  std::function<Error(int fetch)> beforeFetch;
  // Called when an ad-hoc connection is aborted (Abort), on the aborting task.
  std::function<void()> onAbort;
  // Called when the database is asked to abort the request under way
  // (AbortRequest); its answer is whether the ask went out (none: false).
  std::function<bool()> onAbortRequest;
  // Called when an ask not sent yet is dropped (WithdrawAbortRequest).
  std::function<void()> onWithdrawAbortRequest;
  // Refuses the next opens with this error (empty: opens succeed).
  Error failOpen;
  // The connections of the first this many accesses opened are lost
  // (dbaccess::Connection::Lost), as if the database had gone from under
  // them.
  std::atomic<int> lostOpens{0};
  // Refuses ad-hoc connections with this error.
  Error failAdHoc;
  // Fails the session statements of metadata or ad-hoc connections (after
  // recording them) with this error.
  Error failMetaBand;
  Error failAdHocBand;

  std::vector<std::string> SessionStatements();
  std::vector<std::string> Requests();
};

// An opener for the registry: vendor "sqlite" opens the file at DBAddress
// through this stand-in; every other vendor goes to NewDatabaseAccess.
std::function<kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>>(const Context&, const std::string&,
                                                                    const dbaccess::ConnectionSpecification&)>
MakeOpener(std::shared_ptr<Recorder> recorder);

// One access over the file at `path`.
kv::Result<std::shared_ptr<dbaccess::DatabaseAccess>> OpenAccess(const Context& ctx, const std::string& path,
                                                                 std::shared_ptr<Recorder> recorder);

}  // namespace kv::sqliteadhoc
