// Bulk exports. An export is known by the SQLite file its sessions share and
// belongs to the session that began it (its control session):
// - "BEGIN DRAWWELL" (or "... WITH NO SPOOL") starts it;
// - the next request on that session runs its SELECT statements: each is
//   answered with its activity count = its number of blocks and the
//   activity kActivitySelect (spooled), or kActivityDrawwellNoSpool, and its
//   column descriptions; the rows are cut into blocks of kDrawwellRowsPerBlock;
// - an export session's block request (a Request parcel of 4 or 8 raw bytes
//   and no Options parcel) is answered with one block: with spool the block
//   its number names, without spool the statement's next block not yet
//   handed out, and kErrNoMoreBlocks once none is left;
// - "END DRAWWELL" ends it.
// A prepare request (request-processing option 'S') that begins with SELECT
// is answered statement by statement with the activity type and the result
// columns as StatementInfo items, without running anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/testgateway/gw_wire.h"

struct sqlite3;

namespace testgateway {

inline constexpr size_t kDrawwellRowsPerBlock = 3;

// The answer to a prepare of a SELECT or a statement of a bulk export;
// nullopt for any other request.
std::optional<Buf> answerDrawwellRequest(sqlite3* db, const std::string& text, const ParsedMessage& request);
bool isDrawwellBlockRequest(const ParsedMessage& request);
Buf answerDrawwellBlock(sqlite3* db, const ParsedMessage& request);
// A control session that goes away takes its export with it.
void endDrawwellExportsOf(sqlite3* db);

}  // namespace testgateway
