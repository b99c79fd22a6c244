#include "tools/testgateway/gw_sql.h"

#include "tools/testgateway/gw_bulk.h"
#include "tools/testgateway/gw_catalog.h"
#include "tools/testgateway/gw_dialect.h"
#include "tools/testgateway/gw_drawwell.h"
#include "tools/testgateway/gw_errors.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace testgateway {
namespace {

constexpr uint16_t kSuccess = 8, kFailure = 9, kError = 49, kRecord = 10, kEndStatement = 11, kEndRequest = 12, kPrepInfo = 86,
                   kIndicData = 68, kIndicReq = 69, kDataInfo = 71, kDataInfoX = 146, kOptions = 85, kBigResp = 153,
                   kBigKeepResp = 154, kCancel = 7, kMultipartIndicData = 142;

std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n;"), b = s.find_last_not_of(" \t\r\n;");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

Buf successParcel(uint16_t stmt, uint32_t count, uint16_t activity) {
  Buf b;
  be16(b, stmt);
  be32(b, count);
  be16(b, 0);  // warning code
  be16(b, 0);  // field count
  be16(b, activity);
  be16(b, 0);  // warning text
  return parcel(kSuccess, b);
}

// A Failure parcel ends the transaction; an Error parcel (ANSI sessions)
// only the request.
Buf failure(uint16_t stmt, uint16_t code, const std::string& msg, uint16_t flavor = kFailure) {
  Buf b;
  be16(b, stmt);
  be16(b, 0);
  be16(b, code);
  be16(b, uint16_t(std::min<size_t>(msg.size(), 0xFFFF - 12)));
  b.insert(b.end(), msg.begin(), msg.begin() + long(std::min<size_t>(msg.size(), 0xFFFF - 12)));
  return parcel(flavor, b);
}

// The flavor of the first outcome that failed among the parcels, or 0.
uint16_t failedOutcome(const Buf& parcels) {
  size_t pos = 0;
  while (pos + 4 <= parcels.size()) {
    uint16_t f = rd16(&parcels[pos]);
    size_t len = (f & 0x8000) ? rd32(&parcels[pos + 4]) : rd16(&parcels[pos + 2]);
    f &= 0x7FFF;
    if (f == kFailure || f == kError) return f;
    if (len == 0) break;
    pos += len;
  }
  return 0;
}

// One result column as the database would describe it.
struct Column {
  std::string name;
  uint16_t code = 448;
  uint32_t byteCount = 0;  // fixed width, or the longest value
  uint8_t precision = 0, scale = 0;
};

struct Cell {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

int declaredDigits(const std::string& decl, size_t which, int dflt) {
  size_t open = decl.find('(');
  if (open == std::string::npos) return dflt;
  size_t pos = open + 1;
  for (size_t k = 0; k < which; ++k) {
    pos = decl.find(',', pos);
    if (pos == std::string::npos) return dflt;
    ++pos;
  }
  return std::atoi(decl.c_str() + pos);
}

uint32_t decimalWidth(int p) { return p <= 2 ? 1 : p <= 4 ? 2 : p <= 9 ? 4 : p <= 18 ? 8 : 16; }

// Maps a declared SQLite type, or the stored values, onto the data type table.
Column describe(const char* name, const char* declared, const std::vector<std::vector<Cell>>& rows, int col) {
  Column c;
  c.name = columnTitle(name ? name : "");
  std::string d = upper(declared ? declared : "");
  int seen = SQLITE_NULL;
  bool wide = false;
  size_t longest = 0;
  for (const auto& r : rows) {
    const Cell& x = r[size_t(col)];
    if (x.type != SQLITE_NULL && seen == SQLITE_NULL) seen = x.type;
    if (x.type == SQLITE_INTEGER && (x.i > INT32_MAX || x.i < INT32_MIN)) wide = true;
    if (x.type == SQLITE_TEXT || x.type == SQLITE_BLOB) longest = std::max(longest, x.s.size());
  }
  if (d.find("BIGINT") != std::string::npos) {
    c.code = 600, c.byteCount = 8;
  } else if (d.find("INT") != std::string::npos) {
    c.code = wide ? 600 : 496, c.byteCount = wide ? 8 : 4;
  } else if (d.find("FLOAT") != std::string::npos || d.find("REAL") != std::string::npos ||
             d.find("DOUBLE") != std::string::npos) {
    c.code = 480, c.byteCount = 8;
  } else if (d.find("DECIMAL") != std::string::npos || d.find("NUMERIC") != std::string::npos) {
    c.code = 484;
    c.precision = uint8_t(declaredDigits(d, 0, 18));
    c.scale = uint8_t(declaredDigits(d, 1, 0));
    c.byteCount = decimalWidth(c.precision);
  } else if (d.find("TIMESTAMP") != std::string::npos) {
    c.code = 764, c.byteCount = 26, c.scale = 6;
  } else if (d.find("DATE") != std::string::npos) {
    c.code = 752, c.byteCount = 4;
  } else if (d.find("BYTE") != std::string::npos || d.find("BLOB") != std::string::npos) {
    c.code = 688, c.byteCount = uint32_t(std::max<size_t>(longest, 1));
  } else if (!d.empty()) {
    c.code = 448, c.byteCount = uint32_t(std::max<size_t>(longest, 1));
  } else if (seen == SQLITE_INTEGER) {
    c.code = wide ? 600 : 496, c.byteCount = wide ? 8 : 4;
  } else if (seen == SQLITE_FLOAT) {
    c.code = 480, c.byteCount = 8;
  } else if (seen == SQLITE_BLOB) {
    c.code = 688, c.byteCount = uint32_t(std::max<size_t>(longest, 1));
  } else {
    c.code = 448, c.byteCount = uint32_t(std::max<size_t>(longest, 1));
  }
  return c;
}

Buf prepInfo(const std::vector<Column>& cols) {
  Buf b(8, 0);
  be16(b, 0);
  be16(b, uint16_t(cols.size()));
  for (const auto& c : cols) {
    be16(b, uint16_t(c.code | 1));
    if (c.code == 484) {
      b.push_back(c.precision);
      b.push_back(c.scale);
    } else {
      be16(b, uint16_t(c.byteCount));
    }
    be16(b, uint16_t(c.name.size()));
    append(b, c.name);
    be16(b, 0);  // format
    be16(b, uint16_t(c.name.size()));
    append(b, c.name);  // title
  }
  return parcel(kPrepInfo, b);
}

// Decimal text to its unscaled integer at the column's scale.
int64_t scaled(const Cell& x, int scale) {
  double v = x.type == SQLITE_INTEGER ? double(x.i) : x.type == SQLITE_FLOAT ? x.d : std::atof(x.s.c_str());
  return int64_t(std::llround(v * std::pow(10.0, scale)));
}

int32_t dateInt(const std::string& s) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return 0;
  return y * 10000 + m * 100 + d - 19000000;
}

void putValue(Buf& b, const Column& c, const Cell& x) {
  bool null = x.type == SQLITE_NULL;
  switch (c.code) {
    case 496: be32(b, uint32_t(null ? 0 : x.type == SQLITE_INTEGER ? x.i : int64_t(x.d))); break;
    case 600: be64(b, uint64_t(null ? 0 : x.type == SQLITE_INTEGER ? x.i : int64_t(x.d))); break;
    case 480: {
      double v = null ? 0 : x.type == SQLITE_FLOAT ? x.d : x.type == SQLITE_INTEGER ? double(x.i) : std::atof(x.s.c_str());
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      be64(b, bits);
      break;
    }
    case 484: {
      int64_t v = null ? 0 : scaled(x, c.scale);
      for (int k = int(c.byteCount) - 1; k >= 0; --k) b.push_back(uint8_t(uint64_t(v) >> (8 * k)));
      break;
    }
    case 752: be32(b, uint32_t(null ? 0 : dateInt(x.s))); break;
    case 764: {
      std::string s = null ? "" : x.s;
      s.resize(c.byteCount, ' ');
      append(b, s);
      break;
    }
    default: {  // VARCHAR, VARBYTE
      std::string s = null ? "" : x.type == SQLITE_INTEGER ? std::to_string(x.i)
                              : x.type == SQLITE_FLOAT     ? std::to_string(x.d)
                                                           : x.s;
      be16(b, uint16_t(s.size()));
      append(b, s);
    }
  }
}

Buf recordParcel(const std::vector<Column>& cols, const std::vector<Cell>& row) {
  Buf b(cols.empty() ? 1 : (cols.size() - 1) / 8 + 1, 0);
  for (size_t j = 0; j < cols.size(); ++j) {
    if (row[j].type == SQLITE_NULL) b[j / 8] |= uint8_t(0x80 >> (j % 8));
    putValue(b, cols[j], row[j]);
  }
  return parcel(kRecord, b);
}

// Binds the values of one IndicData row as the DataInfo describes them.
bool bindRow(sqlite3_stmt* st, const Buf& info, const Buf& data, int& next, const LocatorStore* locators = nullptr) {
  if (info.size() < 2) return false;
  size_t n = rd16(info.data());
  size_t ip = 2, dp = (n == 0 ? 1 : (n - 1) / 8 + 1);
  if (data.size() < dp) return false;
  for (size_t i = 0; i < n; ++i) {
    if (ip + 4 > info.size()) return false;
    uint16_t code = rd16(&info[ip]) & 0xFFFC;
    uint16_t len = rd16(&info[ip + 2]);
    ip += 4;
    bool null = data[i / 8] & (0x80 >> (i % 8));
    int idx = next++;
    auto need = [&](size_t k) { return dp + k <= data.size(); };
    switch (code) {
      case 496: case 600: case 500: case 756: {
        size_t w = code == 600 ? 8 : code == 496 ? 4 : code == 500 ? 2 : 1;
        if (!need(w)) return false;
        uint64_t v = (data[dp] & 0x80) ? ~uint64_t(0) : 0;
        for (size_t k = 0; k < w; ++k) v = (v << 8) | data[dp + k];
        dp += w;
        if (null) sqlite3_bind_null(st, idx); else sqlite3_bind_int64(st, idx, int64_t(v));
        break;
      }
      case 480: {
        if (!need(8)) return false;
        uint64_t bits = 0;
        for (size_t k = 0; k < 8; ++k) bits = (bits << 8) | data[dp + k];
        dp += 8;
        double d;
        std::memcpy(&d, &bits, 8);
        if (null) sqlite3_bind_null(st, idx); else sqlite3_bind_double(st, idx, d);
        break;
      }
      case 452: case 692: case 748: {
        // Fixed-length values of `len` bytes: CHAR, BYTE, and a DATE sent as
        // its text.
        if (!need(len)) return false;
        std::string s(data.begin() + long(dp), data.begin() + long(dp + len));
        dp += len;
        if (null) sqlite3_bind_null(st, idx);
        else if (code == 692) sqlite3_bind_blob(st, idx, s.data(), int(s.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_text(st, idx, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
        break;
      }
      case 448: case 688: {
        if (!need(2)) return false;
        size_t l = rd16(&data[dp]);
        dp += 2;
        if (!need(l)) return false;
        std::string s(data.begin() + long(dp), data.begin() + long(dp + l));
        dp += l;
        if (null) sqlite3_bind_null(st, idx); else sqlite3_bind_text(st, idx, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
        break;
      }
      case 408: case 424: case 860: case 884: {
        // A locator binds the object it stands for.
        if (!need(2)) return false;
        size_t l = rd16(&data[dp]);
        dp += 2;
        if (!need(l)) return false;
        const std::string* text = null || !locators ? nullptr : locators->find(&data[dp], l);
        dp += l;
        if (null) sqlite3_bind_null(st, idx);
        else if (!text) return false;
        else sqlite3_bind_text(st, idx, text->c_str(), int(text->size()), SQLITE_TRANSIENT);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Character large-object columns travel as locators: each value is kept in
// the session's store and the row carries its locator.
void useLocators(LocatorStore& locators, sqlite3_stmt* st, std::vector<Column>& cols, std::vector<std::vector<Cell>>& rows) {
  for (size_t j = 0; j < cols.size(); ++j) {
    uint16_t code = locatorTypeOf(sqlite3_column_decltype(st, int(j)));
    if (code == 0) continue;
    cols[j].code = code;
    cols[j].byteCount = 0;
    for (auto& r : rows) {
      Cell& x = r[j];
      if (x.type == SQLITE_NULL) continue;
      std::string text = x.type == SQLITE_INTEGER ? std::to_string(x.i) : x.type == SQLITE_FLOAT ? std::to_string(x.d) : x.s;
      Buf locator = locators.add(std::move(text));
      x.type = SQLITE_BLOB;
      x.s.assign(locator.begin(), locator.end());
      cols[j].byteCount = uint32_t(std::max<size_t>(cols[j].byteCount, x.s.size()));
    }
  }
}

// The rows of a statement stepped to its end; false when a step fails.
bool stepAll(sqlite3_stmt* st, std::vector<std::vector<Cell>>& rows) {
  int ncol = sqlite3_column_count(st);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<Cell> row(static_cast<size_t>(ncol));
    for (int j = 0; j < ncol; ++j) {
      Cell& c = row[size_t(j)];
      c.type = sqlite3_column_type(st, j);
      if (c.type == SQLITE_INTEGER) c.i = sqlite3_column_int64(st, j);
      if (c.type == SQLITE_FLOAT) c.d = sqlite3_column_double(st, j);
      if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
        const void* p = c.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, j))
                                              : sqlite3_column_blob(st, j);
        c.s.assign(static_cast<const char*>(p), size_t(sqlite3_column_bytes(st, j)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rc == SQLITE_DONE;
}

ResultColumn resultColumn(const Column& c) { return {c.name, c.code, c.byteCount, c.precision, c.scale}; }

}  // namespace

bool bindDataRow(sqlite3_stmt* st, const Buf& info, const Buf& data, int& next) {
  return bindRow(st, info, data, next);
}

Buf statementSuccessParcel(uint16_t stmt, uint32_t count, uint16_t activity) {
  return successParcel(stmt, count, activity);
}
Buf statementFailureParcel(uint16_t stmt, uint16_t code, const std::string& msg) { return failure(stmt, code, msg); }

bool encodeQuery(sqlite3_stmt* st, std::vector<ResultColumn>& columns, std::vector<Buf>& records) {
  std::vector<std::vector<Cell>> rows;
  if (!stepAll(st, rows)) return false;
  std::vector<Column> cols;
  for (int j = 0; j < sqlite3_column_count(st); ++j)
    cols.push_back(describe(sqlite3_column_name(st, j), sqlite3_column_decltype(st, j), rows, j));
  for (const auto& c : cols) columns.push_back(resultColumn(c));
  for (const auto& r : rows) records.push_back(recordParcel(cols, r));
  return true;
}

std::vector<ResultColumn> describeColumns(sqlite3_stmt* st) {
  std::vector<ResultColumn> out;
  for (int j = 0; j < sqlite3_column_count(st); ++j)
    out.push_back(resultColumn(describe(sqlite3_column_name(st, j), sqlite3_column_decltype(st, j), {}, j)));
  return out;
}

SqlSession::SqlSession(const std::string& path, const std::map<std::string, Buf>* canned,
                       const std::vector<std::pair<std::string, std::string>>& attach, const std::string& database,
                       const SizeLimits& limits, char mode)
    : canned_(canned), maxResponse_(limits.maxResponseSize), limit_(limits.maxResponseSize), mode_(mode) {
  sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db_,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Sessions of one file wait for each other's writes as the database's
  // sessions wait for locks; what waits too long is a deadlock (2631).
  sqlite3_busy_timeout(db_, 5000);
  if (!path.empty()) exec("PRAGMA journal_mode=WAL");
  addDialectFunctions(db_);
  attachCatalog(db_);
  if (!database.empty()) catalog_.database = database;
  // Files attached by name replace a schema of the same name (the built-in
  // catalog's DBC among them).
  for (const auto& [schema, file] : attach) {
    if (strcasecmp(schema.c_str(), "DBC") == 0) catalog_.builtIn = false;
    for (const char* sql : {"DETACH DATABASE ?", "ATTACH DATABASE ? AS ?"}) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) continue;
      bool detach = sql[0] == 'D';
      if (!detach) sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, detach ? 1 : 2, schema.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
  }
}

SqlSession::~SqlSession() {
  // A session that ends without COMMIT or ET loses its transaction.
  rollback();
  endDrawwellExportsOf(db_);
  sqlite3_close(db_);
}

Buf SqlSession::message(uint8_t kind, uint32_t session, uint32_t request, const Buf& parcels) {
  Buf m = responseMessage(kind, session, request, parcels);
  m[5] = inTransaction_ ? 1 : 0;
  return m;
}

Buf SqlSession::nextChunk(uint32_t request) {
  Buf body;
  auto it = pending_.find(request);
  if (it == pending_.end()) return body;
  auto& queue = it->second;
  while (!queue.empty()) {
    const Buf& p = queue.front();
    if (!body.empty() && body.size() + p.size() > limit_) break;
    append(body, p);
    queue.pop_front();
  }
  if (queue.empty()) pending_.erase(it);
  return body;
}

Buf SqlSession::answer(const ParsedMessage& m) {
  if (m.kind == 6) {
    bool cancel = false;
    for (const auto& p : m.parcels) {
      if (p.flavor == kCancel) cancel = true;
      if ((p.flavor == kBigResp || p.flavor == kBigKeepResp) && p.body.size() == 4)
        limit_ = std::min(rd32(p.body.data()), maxResponse_);
    }
    if (cancel) {
      pending_.erase(m.request);
      Buf b = successParcel(0, 0, 0);
      append(b, parcel(kEndRequest, {}));
      return message(6, m.session, m.request, b);
    }
    if (!pending_.count(m.request))
      return message(6, m.session, m.request, failure(0, 3130, "Response limit exceeded"));
    return message(6, m.session, m.request, nextChunk(m.request));
  }
  std::string text;
  bool options = false;
  for (const auto& p : m.parcels) {
    if (p.flavor == kIndicReq) text.assign(p.body.begin(), p.body.end());
    if (p.flavor == kOptions && p.body.size() >= 10 && p.body[4] == 'Y' && p.body[7] == 0x26) options = true;
    if ((p.flavor == kBigResp || p.flavor == kBigKeepResp) && p.body.size() == 4)
      limit_ = std::min(rd32(p.body.data()), maxResponse_);
  }
  pending_.erase(m.request);
  if (!options && isLoadRowsRequest(m)) return message(5, m.session, m.request, answerLoadRows(db_, m));
  const bool block = !options && isDrawwellBlockRequest(m);
  if (!options && !block)
    return message(5, m.session, m.request, failure(1, 3700, "Request without a valid Options parcel"));
  Buf all = block ? answerDrawwellBlock(db_, m) : run(text, m);
  // Cut the response into parcels again so it can be split at the limit.
  size_t pos = 0;
  while (pos + 4 <= all.size()) {
    uint16_t f = rd16(&all[pos]);
    size_t len = (f & 0x8000) ? rd32(&all[pos + 4]) : rd16(&all[pos + 2]);
    pending_[m.request].emplace_back(all.begin() + long(pos), all.begin() + long(pos + len));
    pos += len;
  }
  return message(5, m.session, m.request, nextChunk(m.request));
}

Buf SqlSession::run(const std::string& requestText, const ParsedMessage& request) {
  if (canned_) {
    auto it = canned_->find(requestText);
    if (it != canned_->end()) return it->second;
  }
  const std::string text = rewriteLoadQuery(prepareCatalogRequest(db_, requestText, catalog_));
  const std::string t = upper(trim(text));
  if (auto answered = transactionCommand(t)) return *answered;
  // Session settings the SQLite store has no notion of (the query band every
  // connection sets) succeed without effect.
  if (t.rfind("SET QUERY_BAND", 0) == 0 || t.rfind("SET SESSION", 0) == 0) {
    Buf out = successParcel(1, 0, 0);
    append(out, parcel(kEndRequest, {}));
    return out;
  }
  beginRequest();
  return endRequest(runStatements(text, request));
}

void SqlSession::exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

void SqlSession::beginRequest() {
  if (!inTransaction_) {
    exec("BEGIN");
    inTransaction_ = true;
  }
  exec("SAVEPOINT request");
}

Buf SqlSession::endRequest(Buf out) {
  const uint16_t failed = failedOutcome(out);
  if (failed == kError) {
    exec("ROLLBACK TO request");
    exec("RELEASE request");
  } else if (failed == kFailure) {
    rollback();
  } else {
    exec("RELEASE request");
    if (mode_ == 'T' && depth_ == 0 && !commit()) {
      Buf refused = failure(1, 2631, "Transaction ABORTed due to deadlock.");
      return refused;
    }
  }
  // SQLite itself may have ended the transaction (a full disk, for one).
  if (inTransaction_ && sqlite3_get_autocommit(db_)) rollback();
  return out;
}

bool SqlSession::commit() {
  bool ok = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) exec("ROLLBACK");
  inTransaction_ = false;
  depth_ = 0;
  return ok;
}

void SqlSession::rollback() {
  if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  inTransaction_ = false;
  depth_ = 0;
}

Buf SqlSession::failureOf(uint16_t stmt, bool preparing) {
  DatabaseError e = databaseError(db_, preparing, catalog_.database);
  return failure(stmt, e.code, e.text, mode_ == 'A' && !e.endsTransaction ? kError : kFailure);
}

// BT, ET, COMMIT, ROLLBACK and ABORT as the session mode has them: KORV
// sessions nest BT ... ET, ANSI sessions end their transaction with COMMIT;
// a rollback answers with the database's 3514.
std::optional<Buf> SqlSession::transactionCommand(const std::string& t) {
  auto done = [](Buf outcome) {
    append(outcome, parcel(kEndRequest, {}));
    return outcome;
  };
  const bool commitWord = t == "COMMIT" || t == "COMMIT WORK";
  if (t == "ROLLBACK" || t == "ROLLBACK WORK" || t == "ABORT") {
    rollback();
    return done(failure(1, 3514, "User-generated transaction ABORT.", kError));
  }
  if (mode_ == 'A') {
    if (t == "BT" || t == "ET")
      return done(failure(1, 3706, "Syntax error: " + t + " is not valid in an ANSI session.", kError));
    if (!commitWord) return std::nullopt;
    if (inTransaction_ && !commit()) return done(failure(1, 2631, "Transaction ABORTed due to deadlock."));
    return done(successParcel(1, 0, 0));
  }
  if (t == "BT") {
    if (!inTransaction_) {
      exec("BEGIN");
      inTransaction_ = true;
    }
    ++depth_;
    return done(successParcel(1, 0, 0));
  }
  if (t == "ET" || commitWord) {
    if (depth_ == 0) return done(failure(1, 3510, "Too many END TRANSACTION statements."));
    if (--depth_ == 0 && !commit()) return done(failure(1, 2631, "Transaction ABORTed due to deadlock."));
    return done(successParcel(1, 0, 0));
  }
  return std::nullopt;
}

Buf SqlSession::runStatements(const std::string& text, const ParsedMessage& request) {
  if (isPrepareRequest(request, text)) return answerPrepare(db_, text);
  if (auto load = answerLoadStatement(db_, text)) return *load;
  if (auto exported = answerDrawwellRequest(db_, text, request)) return *exported;
  Buf out;
  const Buf* info = nullptr;
  const Buf* data = nullptr;
  std::vector<const Buf*> rowsOfBatch;
  bool batch = false;
  Buf fromStatementInfo, fromExtended;
  for (const auto& p : request.parcels) {
    if (p.flavor == kDataInfo) info = &p.body;
    if (p.flavor == kDataInfoX) info = &(fromExtended = dataInfoFromExtended(p.body));
    if (p.flavor == 169) {
      // Parameter descriptions as StatementInfo items, read into the short
      // DataInfo form: each item's nullable type and the low 16 bits of its
      // byte count (precision and scale for DECIMAL).
      Buf entries;
      uint16_t n = 0;
      size_t q = 0;
      while (q + 6 <= p.body.size()) {
        uint16_t layout = rd16(&p.body[q]), len = rd16(&p.body[q + 4]);
        if (q + 6 + len > p.body.size()) break;
        const uint8_t* d = &p.body[q + 6];
        if ((layout == 2 || layout == 5) && len >= 16) {
          uint16_t type = rd16(d);
          be16(entries, type);
          if ((type & 0xFFFC) == 484) {
            entries.push_back(d[11]);
            entries.push_back(d[15]);
          } else {
            be16(entries, uint16_t(rd32(d + 6)));
          }
          ++n;
        }
        q += 6 + len;
      }
      be16(fromStatementInfo, n);
      append(fromStatementInfo, entries);
      info = &fromStatementInfo;
    }
    // A request whose values may hold large objects sends its row as a
    // multipart data parcel; small values have the same layout.
    if (p.flavor == kIndicData || p.flavor == kMultipartIndicData) data = &p.body, rowsOfBatch.push_back(&p.body);
    if (p.flavor == kOptions && p.body.size() > 14 && p.body[14] == 'Y') batch = true;
  }
  if (info && (rowsOfBatch.size() > 1 || (batch && !rowsOfBatch.empty()))) return runBatch(text, *info, rowsOfBatch);
  int nextParam = 1;
  const std::string sqliteText = toSqliteDialect(text);
  const char* sql = sqliteText.c_str();
  const char* end = sql + sqliteText.size();
  uint16_t stmtNo = 0;
  while (sql < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql, int(end - sql), &st, &tail) != SQLITE_OK) {
      return failureOf(uint16_t(stmtNo + 1), true);
    }
    sql = tail;
    if (!st) continue;  // white space or a comment
    ++stmtNo;
    if (info && data && sqlite3_bind_parameter_count(st) > 0 && !bindRow(st, *info, *data, nextParam, &locators_)) {
      sqlite3_finalize(st);
      return failure(stmtNo, 3593, "Bound values do not match their description", errorFlavor());
    }
    int ncol = sqlite3_column_count(st);
    std::vector<std::vector<Cell>> rows;
    if (!stepAll(st, rows)) {
      // The request is undone as a whole, so its answer is the failure alone.
      Buf failed = failureOf(stmtNo, false);
      sqlite3_finalize(st);
      return failed;
    }
    if (ncol > 0) {
      std::vector<Column> cols;
      for (int j = 0; j < ncol; ++j)
        cols.push_back(describe(sqlite3_column_name(st, j), sqlite3_column_decltype(st, j), rows, j));
      if (asksForLocators(request)) useLocators(locators_, st, cols, rows);
      append(out, successParcel(stmtNo, uint32_t(rows.size()), 1));
      append(out, prepInfo(cols));
      for (const auto& r : rows) append(out, recordParcel(cols, r));
    } else {
      append(out, successParcel(stmtNo, uint32_t(sqlite3_changes(db_)), 2));
    }
    append(out, parcel(kEndStatement, {}));
    sqlite3_finalize(st);
  }
  if (stmtNo == 0) append(out, successParcel(1, 0, 0));
  append(out, parcel(kEndRequest, {}));
  return out;
}

// A batch: one statement run once per data parcel, each row answered as a
// statement of its own. A failing row fails the whole segment, whose rows
// are then rolled back, as a database answers a failed multi-row request.
Buf SqlSession::runBatch(const std::string& text, const Buf& info, const std::vector<const Buf*>& rows) {
  Buf out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &st, nullptr) != SQLITE_OK || !st) {
    append(out, failureOf(1, true));
    sqlite3_finalize(st);
    return out;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    auto stmtNo = uint16_t(i + 1);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int next = 1;
    Buf failed;
    if (!bindRow(st, info, *rows[i], next, &locators_))
      failed = failure(stmtNo, 3593, "Bound values do not match their description", errorFlavor());
    else if (sqlite3_step(st) != SQLITE_DONE)
      failed = failureOf(stmtNo, false);
    if (!failed.empty()) {
      sqlite3_finalize(st);
      return failed;
    }
    append(out, successParcel(stmtNo, uint32_t(sqlite3_changes(db_)), 2));
    append(out, parcel(kEndStatement, {}));
  }
  sqlite3_finalize(st);
  append(out, parcel(kEndRequest, {}));
  return out;
}

}  // namespace testgateway
