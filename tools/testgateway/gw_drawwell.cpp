/*
 * Answers the requests of a Drawwell bulk export, which keeps a query's encoded rows in memory and
 * hands them out in blocks. The session that sends BEGIN DRAWWELL controls the export; its next
 * request is run as the export's SELECT, and after that any session on the same database file can
 * fetch blocks until the control session ends the export or endDrawwellExportsOf drops it. Exports
 * live in one map keyed by file, shared by the sessions and guarded by one mutex. A SELECT sent
 * with the prepare option is only described and touches no export.
 */
#include "tools/testgateway/gw_drawwell.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_dialect.h"
#include "tools/testgateway/gw_parcels.h"
#include "tools/testgateway/gw_sql.h"

namespace testgateway {
namespace {

// One statement of the export's request. Its rows are held as finished parcels, so handing out a
// block only appends bytes and needs no query. A result without rows has no blocks at all.
struct Statement {
  std::vector<std::vector<Buf>> blocks;  // record parcels, kDrawwellRowsPerBlock a block
  size_t handedOut = 0;                  // without spool: blocks given out so far
};

struct Export {
  // The session that began the export, used only to compare handles.
  sqlite3* control = nullptr;
  bool noSpool = false;
  // Set once every statement of the SELECT request has run; until then block requests are refused
  // with kErrNoExport.
  bool selected = false;
  std::vector<Statement> statements;
};

ByFile<Export>& running() {
  static ByFile<Export> r;
  return r;
}
std::mutex& exportsMutex() { return running().mu; }
// The map comes without a lock: callers hold exportsMutex() for as long as they use it or a
// reference into it.
std::map<std::string, Export>& exports() { return running().items; }

Buf success(uint16_t stmt, uint32_t count, uint16_t activity) { return statementSuccessParcel(stmt, count, activity); }
Buf failed(uint16_t stmt, uint16_t code, const std::string& msg) { return statementFailureParcel(stmt, code, msg); }

Buf done(uint16_t activity) {
  Buf out = success(1, 0, activity);
  append(out, parcel(PCLENDSTATEMENT, {}));
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

// A result column as a full StatementInfo item (content 2).
Buf columnItem(const std::string& database, const std::string& table, const ResultColumn& c, uint16_t position) {
  return statementInfoItem(
      2, {database, table, c.name, position, c.code, c.byteCount, c.precision, c.scale, c.chars, c.intervalDigits},
      "NNYYYN");
}

// The column descriptions of a statement as StatementInfo parcels. Large
// object and fixed byte columns are described by their declared types, as
// the database would; the export refuses them before any block is read.
Buf describeStatement(sqlite3_stmt* st, std::vector<ResultColumn> cols) {
  Buf items;
  for (size_t j = 0; j < cols.size(); ++j) {
    // Null for a column that is an expression, which then keeps the type describeColumns or
    // encodeQuery gave it.
    const char* decl = sqlite3_column_decltype(st, int(j));
    std::string d = upperText(decl ? decl : "");
    // BYTE counts only at the start of the declared type, so VARBYTE(16) is not taken for it; for
    // "BYTE(16)" atoi starts after the five characters "BYTE(" and reads 16.
    if (d.find("CLOB") != std::string::npos) cols[j].code = kClob, cols[j].byteCount = 2097088000;
    else if (d.find("BLOB") != std::string::npos) cols[j].code = kBlob, cols[j].byteCount = 2097088000;
    else if (d.rfind("BYTE(", 0) == 0) cols[j].code = kByte, cols[j].byteCount = uint32_t(std::atoi(d.c_str() + 5));
    const char* db = sqlite3_column_database_name(st, int(j));
    const char* table = sqlite3_column_table_name(st, int(j));
    append(items, columnItem(db ? db : "", table ? table : "", cols[j], uint16_t(j + 1)));
  }
  Buf out = parcel(PCLSTATEMENTINFO, items);
  append(out, parcel(PCLSTATEMENTINFOEND, {}));
  return out;
}

bool prepareOption(const ParsedMessage& request) {
  for (const auto& p : request.parcels)
    if (p.flavor == PCLOPTIONS && p.body.size() > 1 && p.body[1] == 'S') return true;
  return false;
}

Buf answerSelectPrepare(sqlite3* db, const std::string& text) {
  Buf out;
  auto stop = forEachStatement(db, text, [&](sqlite3_stmt* st, uint16_t n, const std::string& one) -> std::optional<Buf> {
    bool query = sqlite3_column_count(st) > 0;
    bool insert = upperText(trimmedText(one)).rfind("INSERT", 0) == 0;
    append(out, success(n, 0, query ? kActivitySelect : insert ? kActivityInsert : kActivityNone));
    if (query) append(out, describeStatement(st, describeColumns(st)));
    append(out, parcel(PCLENDSTATEMENT, {}));
    return std::nullopt;
  });
  // The statements described before the one that stopped the run stay in the answer, unlike in
  // runExportSelect, which returns the failure alone.
  if (stop) {
    append(out, *stop);
    return out;
  }
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

// Runs the export's SELECT statements and keeps their blocks.
Buf runExportSelect(sqlite3* db, const std::string& text, Export& x) {
  Buf out;
  x.statements.clear();
  auto stop = forEachStatement(db, text, [&](sqlite3_stmt* st, uint16_t n, const std::string&) -> std::optional<Buf> {
    std::vector<ResultColumn> cols;
    std::vector<Buf> records;
    if (!encodeQuery(st, cols, records)) return failed(n, kErrNoSuchObject, sqlite3_errmsg(db));
    Statement s;
    // The last block takes what is left: two full blocks' worth of records plus one more make
    // three blocks, the third with a single row.
    for (size_t i = 0; i < records.size(); i += kDrawwellRowsPerBlock)
      s.blocks.emplace_back(records.begin() + long(i),
                            records.begin() + long(std::min(records.size(), i + kDrawwellRowsPerBlock)));
    // A spooled export tells the client how many blocks it may ask for by number. Without spool
    // the count is 0, and the client reads on until kErrNoMoreBlocks.
    uint32_t count = x.noSpool ? 0 : uint32_t(s.blocks.size());
    append(out, success(n, count, x.noSpool ? kActivityDrawwellNoSpool : kActivitySelect));
    append(out, describeStatement(st, cols));
    append(out, parcel(PCLENDSTATEMENT, {}));
    x.statements.push_back(std::move(s));
    return std::nullopt;
  });
  if (stop) {
    x.statements.clear();
    return *stop;
  }
  append(out, parcel(PCLENDREQUEST, {}));
  x.selected = true;
  return out;
}

}  // namespace

std::optional<Buf> answerDrawwellRequest(sqlite3* db, const std::string& requestText, const ParsedMessage& request) {
  const std::string t = upperText(trimmedText(requestText));
  // Tested before the pending export is looked at, so that describing a SELECT does not use up the
  // control session's turn to run it.
  if (prepareOption(request) && t.rfind("SELECT", 0) == 0) return answerSelectPrepare(db, requestText);
  std::lock_guard lock(exportsMutex());
  const std::string key = fileOf(db);
  if (t == "BEGIN DRAWWELL" || t == "BEGIN DRAWWELL WITH NO SPOOL") {
    // One export per database file, whichever session began it.
    if (exports().count(key))
      return failed(1, kErrExportRunning, "A Drawwell export of this database is already running");
    Export x;
    x.control = db;
    x.noSpool = t != "BEGIN DRAWWELL";
    exports()[key] = std::move(x);
    return done(kActivityBeginDrawwell);
  }
  auto it = exports().find(key);
  if (t == "END DRAWWELL") {
    if (it == exports().end() || it->second.control != db)
      return failed(1, kErrNoExport, "No Drawwell export is running");
    exports().erase(it);
    return done(kActivityEndDrawwell);
  }
  // Whatever the control session sends first after BEGIN is taken as the export's SELECT. Once
  // that has run, its other requests fall through to the empty result, which means they are not
  // the export's.
  if (it != exports().end() && it->second.control == db && !it->second.selected) {
    // The mutex stays held while the query runs, so block requests wait, and nothing called from
    // here may lock it again.
    Buf out = runExportSelect(db, requestText, it->second);
    // A SELECT that fails ends the export, as its control session's work is gone.
    if (!it->second.selected) exports().erase(it);
    return out;
  }
  return std::nullopt;
}

// Without this, the export of a session that is gone would keep its file's key, and each later
// BEGIN DRAWWELL there would fail with kErrExportRunning.
void endDrawwellExportsOf(sqlite3* db) {
  std::lock_guard lock(exportsMutex());
  for (auto it = exports().begin(); it != exports().end();)
    it = it->second.control == db ? exports().erase(it) : std::next(it);
}

bool isDrawwellBlockRequest(const ParsedMessage& request) {
  for (const auto& p : request.parcels) {
    // Options ahead of the request mark it as SQL text, so a statement of just four or eight
    // characters is not read as block numbers.
    if (p.flavor == PCLOPTIONS) return false;
    if (p.flavor == PCLREQUEST) return p.body.size() == 4 || p.body.size() == 8;
  }
  return false;
}

// Expects a request that isDrawwellBlockRequest accepted: the body is read without a length check,
// as a statement number alone (4 bytes) or followed by a block number (8 bytes).
Buf answerDrawwellBlock(sqlite3* db, const ParsedMessage& request) {
  Buf raw;
  for (const auto& p : request.parcels)
    if (p.flavor == PCLREQUEST) raw = p.body;
  std::lock_guard lock(exportsMutex());
  auto it = exports().find(fileOf(db));
  if (it == exports().end() || !it->second.selected) return failed(1, kErrNoExport, "No Drawwell export is running");
  Export& x = it->second;
  const uint32_t stmt = rd32(raw.data());
  // Statements and blocks are numbered from 1, so 0 has to be refused before 1 is subtracted.
  if (stmt == 0 || stmt > x.statements.size())
    return failed(1, kErrExportStatement, "Drawwell block request for an unknown statement");
  Statement& s = x.statements[stmt - 1];
  size_t index;
  if (raw.size() == 4) {
    if (!x.noSpool) return failed(1, kErrBlockNumberNeeded, "A spooled Drawwell export needs block numbers");
    if (s.handedOut >= s.blocks.size()) return failed(uint16_t(stmt), kErrNoMoreBlocks, "No more Drawwell data");
    // Counting up under the lock gives each block out once, even when several sessions read the
    // same statement.
    index = s.handedOut++;
  } else {
    // A numbered block can be asked for again and in any order. With three blocks, number 3 is
    // index 2 and number 4 is out of range.
    const uint32_t block = rd32(raw.data() + 4);
    if (block == 0 || block > s.blocks.size())
      return failed(uint16_t(stmt), kErrBlockOutOfRange, "Drawwell block out of range");
    index = block - 1;
  }
  // The count here is the rows in this block, not the number of blocks as in the answer to the
  // SELECT.
  Buf out = success(uint16_t(stmt), uint32_t(s.blocks[index].size()), kActivitySelect);
  for (const auto& r : s.blocks[index]) append(out, r);
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

}  // namespace testgateway
