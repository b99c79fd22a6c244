/*
 * Plays query runs from the SQL text, sending the handler the same kinds of responses a real run
 * would, and serves the chunks those runs announce. JupyterRunSQL records the run, picks the
 * script by prefix and leaves the row count of a result set in lastRows_, from which ReadChunk
 * works out the CSV text. Cancel sets a flag that the result set loop looks at before each chunk.
 * The run list, the cancel flag and lastRows_ are shared between threads under mu_.
 */
#include "tests/scriptedquery/scripted_query_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "services/dbaccess/dbaccess.h"
#include "util/kernel_utils.h"

namespace kv::scripted {

namespace {

// The run loops and ReadChunk must use the same chunk size, or a part number would map to other
// rows than the ones announced.
constexpr int64_t kChunkRows = 1000;

std::vector<query::ColumnMetadata> Columns() {
  return {{1, "id", "INTEGER", 4, 0, 0, false}, {2, "name", "VARCHAR", 20, 0, 0, true}};
}

// "NOTRUN", "UNANSWERED", "ROLLEDBACK" or "ANSWERED", then the answers that
// came before the loss: COUNT<n> (n rows affected), ROWS<r>/<e> (a result
// set of e rows, r of them received; whole when r is e).
Error PlayLoss(const std::string& script, query::MessageHandler& h, int64_t rowLimit) {
  using namespace query;
  std::vector<std::string> words;
  // Splits at blanks; the end > at test skips the empty words that repeated blanks would give.
  for (size_t at = 0; at < script.size();) {
    size_t end = script.find(' ', at);
    if (end == std::string::npos) end = script.size();
    if (end > at) words.push_back(script.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty()) return Error("LOST needs a kind");
  int64_t statement = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Each answer counts as one statement, numbered from 1, whether it is a count or a result set.
    ++statement;
    if (w.starts_with("COUNT")) {
      RunResponse a;
      a.responseType = ACTIVITYCOUNT;
      a.activityCount = std::stoll(w.substr(5));
      a.statementNumber = statement;
      if (Error e = h.HandleMessage(a); !e.ok()) return e;
      continue;
    }
    const size_t slash = w.find('/');
    if (!w.starts_with("ROWS") || slash == std::string::npos) return Error("LOST: no such answer: " + w);
    // "ROWS1500/2500" gives got 1500 and expected 2500: the metadata promises 2500 rows, the row
    // counts sent are 1000 and 1500, and no end of the set follows because the two numbers differ.
    const int64_t got = std::stoll(w.substr(4, slash - 4)), expected = std::stoll(w.substr(slash + 1));
    RunResponse md;
    md.responseType = METADATA;
    md.columnMetadata = Columns();
    md.dbLocation = ScriptedQueryService::kFolder;
    md.expectedRowCount = expected;
    md.rowLimit = rowLimit;
    md.historyId = 42;
    md.statementNumber = statement;
    if (Error e = h.HandleMessage(md); !e.ok()) return e;
    int64_t chunks = 0;
    for (int64_t written = 0; written < got; written += kChunkRows) {
      RunResponse rc;
      rc.responseType = ROWCOUNT;
      rc.dbLocation = ScriptedQueryService::kFolder;
      rc.chunkCount = ++chunks;
      rc.rowCount = std::min(got, written + kChunkRows);
      if (Error e = h.HandleMessage(rc); !e.ok()) return e;
    }
    if (got == expected) {
      RunResponse end;
      end.responseType = ENDOFRESULTSET;
      end.chunkCount = chunks;
      end.rowCount = got;
      if (Error e = h.HandleMessage(end); !e.ok()) return e;
    }
  }
  const std::string& kind = words[0];
  // A kind that matches none of the three names, ANSWERED included, gives the plain connection
  // loss.
  Error lost = kind == "NOTRUN"       ? dbaccess::ErrLostNotRun()
               : kind == "UNANSWERED" ? dbaccess::ErrLostUnanswered()
               : kind == "ROLLEDBACK" ? dbaccess::ErrLostRolledBack()
                                      : dbaccess::ErrConnectionLost();
  return lost.Wrap("Unable to run SQL");
}

}  // namespace

// Row indexes start at 0 and ids at 1: first 0 and count 2 give the header, then "1,row1" and
// "2,row2". A count of 0 or less gives the header alone.
std::string ChunkText(int64_t first, int64_t count) {
  std::string s = "id,name\n";
  for (int64_t i = first; i < first + count; ++i) s += fmt::format("{},row{}\n", i + 1, i + 1);
  return s;
}

Error ScriptedQueryService::JupyterRunSQL(const std::string& sql, const std::string& connectionID,
                                          query::MessageHandler& h, int64_t rowLimit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A Cancel meant for an earlier run must not stop this one.
    cancel_ = false;
    runs_.push_back({sql, connectionID, rowLimit});
  }
  using namespace query;
  auto send = [&](RunResponse r) { return h.HandleMessage(r); };

  if (sql.starts_with("SELECT ROWS") || sql.starts_with("LONG") || sql == "SELECT EMPTY") {
    int64_t rows = 0;
    if (sql.starts_with("SELECT ROWS")) rows = std::stoll(sql.substr(11));
    if (sql.starts_with("LONG")) rows = 5 * kChunkRows;
    {
      // Set before the metadata goes out, so that a handler reacting to the first row count can
      // already read its chunk.
      std::lock_guard<std::mutex> lock(mu_);
      lastRows_ = rows;
    }
    RunResponse md;
    md.responseType = METADATA;
    md.columnMetadata = Columns();
    md.dbLocation = kFolder;
    md.expectedRowCount = rows;
    md.rowLimit = rowLimit;
    md.historyId = 42;
    if (Error e = send(md); !e.ok()) return e;
    int64_t chunks = 0;
    // Row counts are running totals: 2500 rows are sent as 1000, 2000 and 2500 with chunk counts 1
    // to 3. With no rows the loop is skipped, and the end of the set follows the metadata with 0
    // chunks.
    for (int64_t written = 0; written < rows; written += kChunkRows) {
      if (sql.starts_with("LONG") && chunks == 1) {
        // The first chunk is out: wait for the cell to be interrupted.
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate also covers a Cancel that came before the wait. Without one the wait ends
        // after 60 seconds and the remaining chunks are sent.
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return cancel_; });
      }
      bool cancelled;
      {
        std::lock_guard<std::mutex> lock(mu_);
        cancelled = cancel_;
      }
      // A cancelled run ends with this response: neither the end of the set nor the end of the
      // results is sent after it. The lock is released by now, so the handler may call back into
      // the service.
      if (cancelled) {
        RunResponse c;
        c.responseType = CANCELLED;
        return send(c);
      }
      ++chunks;
      RunResponse rc;
      rc.responseType = ROWCOUNT;
      rc.dbLocation = kFolder;
      rc.chunkCount = chunks;
      rc.rowCount = std::min(rows, written + kChunkRows);
      if (Error e = send(rc); !e.ok()) return e;
    }
    RunResponse end;
    end.responseType = ENDOFRESULTSET;
    end.chunkCount = chunks;
    end.rowCount = rows;
    if (Error e = send(end); !e.ok()) return e;
  } else if (sql.starts_with("UPDATE")) {
    RunResponse a;
    a.responseType = ACTIVITYCOUNT;
    a.activityCount = 3;
    if (Error e = send(a); !e.ok()) return e;
  } else if (sql.starts_with("WARN ")) {
    RunResponse w;
    w.responseType = WARNING;
    w.warningMessage = sql.substr(5);
    if (Error e = send(w); !e.ok()) return e;
    RunResponse a;
    a.responseType = ACTIVITYCOUNT;
    if (Error e = send(a); !e.ok()) return e;
  } else if (sql.starts_with("FAIL ")) {
    return Error(sql.substr(5)).Wrap("Unable to run SQL");
  } else if (sql == "CONNFAIL") {
    return dbaccess::ErrConnectionLost().Wrap("Unable to run SQL");
  } else if (sql.starts_with("LOST ")) {
    return PlayLoss(sql.substr(5), h, rowLimit);
  } else if (sql.starts_with("TYPE ")) {
    RunResponse t;
    // Sends a bare response of the given number, so a test can try response types that no other
    // script produces.
    t.responseType = std::stoi(sql.substr(5));
    if (Error e = send(t); !e.ok()) return e;
  } else {
    RunResponse a;
    a.responseType = ACTIVITYCOUNT;
    a.activityCount = 1;
    if (Error e = send(a); !e.ok()) return e;
  }
  RunResponse done;
  done.responseType = ENDOFRESULTS;
  return send(done);
}

void ScriptedQueryService::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  cancel_ = true;
  cv_.notify_all();
}

Result<std::string> ScriptedQueryService::ReadChunk(const Context&, const std::string& folder,
                                                    const std::string&, int64_t part) {
  if (part < 0) return Error("Invalid part number");
  if (failReads_ || folder != kFolder) return Error(fmt::format("Unable to read chunk of {}", folder));
  std::lock_guard<std::mutex> lock(mu_);
  // Parts count from 1. Part 3 of 2500 rows starts at index 2000 and holds min(1000, 500) rows,
  // ids 2001 to 2500.
  const int64_t first = (part - 1) * kChunkRows;
  return ChunkText(first, std::min(kChunkRows, lastRows_ - first));
}

std::vector<RunRecord> ScriptedQueryService::Runs() {
  std::lock_guard<std::mutex> lock(mu_);
  return runs_;
}

Error ScriptedReconnect::DisconnectProfileMap(const Context&, const std::string&, bool) {
  ++disconnects;
  return Error();
}

Error ScriptedReconnect::HandleReconnect(const std::string&, const std::string& connectionID,
                                         const std::string& password) {
  // Refused attempts are counted and their connection ID kept too; only a successful one clears
  // lost.
  ++reconnects;
  lastConnectionID = connectionID;
  const std::string mech = ToLower(mech_);
  if (mech == "krb5" || mech == "jwt" || password == "secret") {
    lost = false;
    return Error();
  }
  return Error("[Error 8017] The UserId, Password or Account is invalid.");
}

}  // namespace kv::scripted
