// Requests of the driver's bulk transfer that a plain SQL run cannot answer.
// A prepare request (request-processing option 'S') runs nothing: each
// statement is answered with its activity type and, for an INSERT, one
// StatementInfo parameter item per placeholder describing the target
// column, read from the SQLite table.
#pragma once

#include <string>

#include "tools/testgateway/gw_wire.h"

struct sqlite3;

namespace testgateway {

// A prepare request whose first statement is an INSERT; other prepare
// requests run as ordinary requests, which describe their result columns.
bool isPrepareRequest(const ParsedMessage& request, const std::string& text);
// The parcels of the reply, up to and including the end of the request.
Buf answerPrepare(sqlite3* db, const std::string& text);

}  // namespace testgateway
