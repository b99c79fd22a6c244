// Requests of the driver's bulk transfer that a plain SQL run cannot answer.
// A prepare request (request-processing option 'S') runs nothing: each
// statement is answered with its activity type and, for an INSERT, one
// StatementInfo parameter item per placeholder describing the target
// column, read from the SQLite table.
#pragma once

#include <optional>
#include <string>

#include "tools/testgateway/gw_wire.h"

struct sqlite3;

namespace testgateway {

// A prepare request whose first statement is an INSERT; other prepare
// requests run as ordinary requests, which describe their result columns.
bool isPrepareRequest(const ParsedMessage& request, const std::string& text);
// The parcels of the reply, up to and including the end of the request.
Buf answerPrepare(sqlite3* db, const std::string& text);

// Bulk loads. A load is known by the SQLite file its sessions share:
// BEGIN LOADING creates the two error tables and starts the load, the
// USING statement fixes the row layout of the data sessions, END LOADING
// applies the rows and answers the table's row count. Rows arrive on data
// sessions as requests of data parcels only and go into one transaction of
// the load's own, committed by END LOADING (and when a row goes into error
// table 1, which the client reads while the load runs); a row whose key is
// taken goes into error table 2 (found when the load ends), any other row
// that SQLite refuses into error table 1 with its data parcel. The load's
// uncommitted rows are rolled back when its control session ends. While a
// load runs, the probe SELECT 1 FROM t WHERE 1=2 fails with kErrBeingLoaded.
std::optional<Buf> answerLoadStatement(sqlite3* db, const std::string& text);
// The load queries' dialect as SQLite reads it: "LOCKING x FOR ACCESS"
// dropped, SUBSTRING ... FROM ... FOR, BYTES(), BYTE(n) and 'hex'xb
// rewritten, "DELETE t ALL" as "DELETE FROM t".
std::string rewriteLoadQuery(const std::string& text);
// A request of data parcels and no Options parcel.
bool isLoadRowsRequest(const ParsedMessage& request);
Buf answerLoadRows(sqlite3* db, const ParsedMessage& request);
// The session of `db` ends: a load it began and did not end is given up.
void endLoadsOf(sqlite3* db);

}  // namespace testgateway
