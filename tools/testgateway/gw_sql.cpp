#include "tools/testgateway/gw_sql.h"

#include "tools/testgateway/gw_bulk.h"
#include "tools/testgateway/gw_catalog.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_dialect.h"
#include "tools/testgateway/gw_drawwell.h"
#include "tools/testgateway/gw_errors.h"
#include "tools/testgateway/gw_exprtypes.h"
#include "tools/testgateway/gw_parcels.h"
#include "tools/testgateway/gw_statement.h"
#include "tools/testgateway/gw_types.h"

#include <sqlite3.h>

#include <ctime>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <strings.h>
#include <sys/socket.h>
#include <vector>

namespace testgateway {

// One result column as the database describes it; `table` and `schema`
// when it reads a table's column. Outside the anonymous namespace:
// `RowStream`, which the header names, holds the columns.
struct Column {
  std::string name;
  ColumnType type;
  std::string schema, table;
};

namespace {

Buf successParcel(uint16_t stmt, uint32_t count, uint16_t activity) {
  Buf b;
  be16(b, stmt);
  be32(b, count);
  be16(b, 0);  // warning code
  be16(b, 0);  // field count
  be16(b, activity);
  be16(b, 0);  // warning text
  return parcel(PCLSUCCESS, b);
}

// A Failure parcel ends the transaction; an Error parcel (ANSI sessions)
// only the request.
Buf failure(uint16_t stmt, uint16_t code, const std::string& msg, uint16_t flavor = PCLFAILURE) {
  Buf b;
  be16(b, stmt);
  be16(b, 0);
  be16(b, code);
  be16(b, uint16_t(std::min<size_t>(msg.size(), 0xFFFF - 12)));
  b.insert(b.end(), msg.begin(), msg.begin() + long(std::min<size_t>(msg.size(), 0xFFFF - 12)));
  return parcel(flavor, b);
}

Buf deadlock(uint16_t stmt) { return failure(stmt, kErrDeadlock, "Transaction ABORTed due to deadlock."); }

// The flavor of the first outcome that failed among the parcels, or 0.
uint16_t failedOutcome(const Buf& parcels) {
  size_t pos = 0;
  while (pos + 4 <= parcels.size()) {
    uint16_t f = rd16(&parcels[pos]);
    size_t len = (f & 0x8000) ? rd32(&parcels[pos + 4]) : rd16(&parcels[pos + 2]);
    f &= 0x7FFF;
    if (f == PCLFAILURE || f == PCLERROR) return f;
    if (len == 0) break;
    pos += len;
  }
  return 0;
}

using Row = std::vector<SqlValue>;

// A column from its declared type, as the database describes a column by
// its definition; an expression without one is DECIMAL when it computes
// with DECIMAL columns (`decimal`), else takes the kind of its first row's
// value. Large objects reach a request outside LOB mode as VARCHAR or
// VARBYTE (values that do not fit then fail the request).
Column describe(const char* name, const char* declared, const Row* first, int col, bool lobMode,
                const std::optional<ColumnType>& decimal = std::nullopt) {
  Column c;
  c.name = columnTitle(name ? name : "");
  if (auto t = declaredType(declared ? declared : "")) {
    c.type = sessionForm(*t);
  } else if (decimal) {
    c.type = *decimal;
  } else {
    const SqlValue* v = first ? &(*first)[size_t(col)] : nullptr;
    int kind = v ? v->type : SQLITE_NULL;
    if (kind == SQLITE_INTEGER)
      c.type = (v->i > INT32_MAX || v->i < INT32_MIN) ? ColumnType{kBigint, 8} : ColumnType{kInteger, 4};
    else if (kind == SQLITE_FLOAT) c.type = ColumnType{kFloat, 8};
    else if (kind == SQLITE_BLOB) c.type = ColumnType{kVarbyte, 0};
    else c.type = ColumnType{kVarchar, 0};
  }
  ColumnType& t = c.type;
  if ((t.code == kVarchar || t.code == kVarbyte) && t.byteCount == 0) t.byteCount = 64000;
  if (!lobMode && (t.code == kClob || t.code == kXml || t.code == kJson)) t = ColumnType{kVarchar, 64000};
  if (!lobMode && t.code == kBlob) t = ColumnType{kVarbyte, 64000};
  return c;
}

// PCLPREPINFO (2-byte lengths), or PCLPREPINFOX (8-byte lengths, a
// character set and a case byte) in LOB mode, whose columns may be large.
Buf prepInfo(const std::vector<Column>& cols, bool lobMode) {
  Buf b(8, 0);
  be16(b, 0);
  be16(b, uint16_t(cols.size()));
  for (const auto& c : cols) {
    const ColumnType& t = c.type;
    be16(b, uint16_t(t.code | 1));
    const bool scaled = isScaledType(t.code);
    const uint8_t first = t.code == kDecimal ? t.precision : uint8_t(fixedWidth(t) ? fixedWidth(t) : t.byteCount);
    if (lobMode) {
      if (scaled) {
        be32(b, first);
        be32(b, t.scale);
      } else {
        be64(b, t.byteCount);
      }
      const bool characters = t.code == kVarchar || t.code == kChar || t.code == kLongVarchar || t.code == kClob;
      b.push_back(characters ? 2 : 0);  // character set
      b.push_back(0);  // not case-specific
    } else if (scaled) {
      b.push_back(first);
      b.push_back(t.scale);
    } else {
      be16(b, uint16_t(t.byteCount));
    }
    be16(b, uint16_t(c.name.size()));
    append(b, c.name);
    be16(b, 0);  // format
    be16(b, uint16_t(c.name.size()));
    append(b, c.name);  // title
  }
  return parcel(lobMode ? PCLPREPINFOX : PCLPREPINFO, b);
}

// The failure of a row that cannot be sent: the value of column `bad` does
// not take its column's form, or (`bad` is the column count) the row does
// not fit a message.
Buf unsendableRow(uint16_t stmt, const std::vector<Column>& cols, size_t bad, uint16_t flavor) {
  if (bad == cols.size())
    return failure(stmt, kErrResponseRowOverflow, "Response Row size or Constant Row size overflow.", flavor);
  const Column& c = cols[bad];
  switch (c.type.code) {
    case kFloat: case kDecimal: case kInteger: case kSmallint: case kBigint: case kNumber: case kByteint:
      return failure(stmt, kErrNumericOverflow, "Numeric overflow occurred during computation.", flavor);
    default:
      break;
  }
  if (c.type.code == kDate || isPeriodType(c.type.code)) return failure(stmt, kErrInvalidDate, "Invalid date.", flavor);
  return failure(stmt, kErrRightTruncation, "Right truncation of string data in column " + c.name + ".", flavor);
}

// One row appended to `out`: a PCLRECORD; with big rows one whose body is
// up to `bigRow` bytes (0: no big rows); in LOB mode a row too large for
// that as PCLMULTIPARTRECORD pieces closed by PCLENDMULTIPARTRECORD, which
// the messages carry up to their limit, a row going on in the next message.
// The record is written in place, as most rows take the short header.
// False, with `out` as it was and `bad` set to the column whose value does
// not fit (the column count: the row is too large).
bool appendRecord(Buf& out, const std::vector<Column>& cols, const Row& row, bool lobMode, size_t bigRow, size_t& bad) {
  const size_t at = out.size();
  out.resize(at + 4 + (cols.empty() ? 1 : (cols.size() - 1) / 8 + 1), 0);
  for (size_t j = 0; j < cols.size(); ++j) {
    if (row[j].type == SQLITE_NULL) out[at + 4 + j / 8] |= uint8_t(0x80 >> (j % 8));
    if (!encodeValue(out, cols[j].type, row[j])) {
      out.resize(at);
      bad = j;
      return false;
    }
  }
  const size_t body = out.size() - at - 4;
  constexpr size_t kPiece = 0xFFFF - 4;
  if (body <= kPiece) {
    out[at] = uint8_t(PCLRECORD >> 8);
    out[at + 1] = uint8_t(PCLRECORD & 0xFF);
    out[at + 2] = uint8_t((body + 4) >> 8);
    out[at + 3] = uint8_t((body + 4) & 0xFF);
    return true;
  }
  Buf b(out.begin() + long(at + 4), out.end());
  out.resize(at);
  if (body <= bigRow) {
    append(out, parcel(PCLRECORD, b));
    return true;
  }
  if (!lobMode) {
    bad = cols.size();
    return false;
  }
  for (size_t from = 0; from < b.size(); from += kPiece)
    append(out, parcel(PCLMULTIPARTRECORD,
                       Buf(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + kPiece)))));
  append(out, parcel(PCLENDMULTIPARTRECORD, {}));
  return true;
}

std::optional<Buf> recordParcel(const std::vector<Column>& cols, const Row& row, bool lobMode, size_t bigRow,
                                size_t& bad) {
  Buf out;
  if (!appendRecord(out, cols, row, lobMode, bigRow, bad)) return std::nullopt;
  return out;
}

bool isDeferred(uint16_t code) {
  return code == kBlobDeferred || code == kClobDeferred || code == kXmlDeferred || code == kJsonDeferred;
}

// Reads the values of one data parcel as a DataInfo body (short form)
// describes them, calling `each(code, scale, present, bytes, length)` per
// value; false when the parcel does not hold what the description says.
template <typename Each>
bool walkRow(const Buf& info, const Buf& data, Each&& each) {
  if (info.size() < 2) return false;
  size_t n = rd16(info.data());
  size_t ip = 2, dp = (n == 0 ? 1 : (n - 1) / 8 + 1);
  if (data.size() < dp) return false;
  for (size_t i = 0; i < n; ++i) {
    if (ip + 4 > info.size()) return false;
    uint16_t raw = rd16(&info[ip]);
    const uint16_t code = cookedType(raw);
    uint16_t len = rd16(&info[ip + 2]);
    ip += 4;
    const bool present = !(data[i / 8] & (0x80 >> (i % 8)));
    ColumnType t{code, len};
    uint8_t scale = 0;
    if (isScaledType(code)) {
      t.precision = uint8_t(len >> 8);
      scale = uint8_t(len & 0xFF);
    }
    size_t width;
    if (int prefix = lengthPrefix(code)) {
      if (dp + size_t(prefix) > data.size()) return false;
      uint64_t l = 0;
      for (int k = 0; k < prefix; ++k) l = (l << 8) | data[dp + size_t(k)];
      dp += size_t(prefix);
      if (l > data.size() - dp) return false;
      width = size_t(l);
    } else if (isDeferred(code)) {
      width = 4;  // a value sent apart: its token
    } else {
      width = size_t(fixedWidth(t));
    }
    if (width > data.size() - dp) return false;
    if (!each(code, scale, present, &data[dp], width)) return false;
    dp += width;
  }
  return dp == data.size();
}

bool bindValue(sqlite3_stmt* st, int idx, const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(st, idx, v.i) == SQLITE_OK;
    case SQLITE_FLOAT: return sqlite3_bind_double(st, idx, v.d) == SQLITE_OK;
    case SQLITE_TEXT: return sqlite3_bind_text(st, idx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    case SQLITE_BLOB: return sqlite3_bind_blob(st, idx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    default: return sqlite3_bind_null(st, idx) == SQLITE_OK;
  }
}

// What bound values may refer to: locators handed out before, and values
// the database elicited by their tokens. `borrowed`: the statement is
// stepped and reset before the data parcel goes, so texts and bytes are
// bound in place instead of copied.
struct BoundSources {
  const LocatorStore* locators = nullptr;
  const std::map<uint32_t, std::string>* elicited = nullptr;
  bool borrowed = false;
};

// Binds the values of one data parcel as the DataInfo describes them.
bool bindRow(sqlite3_stmt* st, const Buf& info, const Buf& data, int& next, BoundSources sources = {}) {
  // Values are numbered across the request's statements: this statement
  // takes as many from `next` on as it has placeholders; values after the
  // last statement's are not used (a load's row number).
  const int first = next, placeholders = sqlite3_bind_parameter_count(st);
  int value = 0;
  next += placeholders;
  return walkRow(info, data, [&](uint16_t code, uint8_t scale, bool present, const uint8_t* p, size_t n) {
    int idx = ++value - first + 1;
    if (idx < 1 || idx > placeholders) return true;
    if (!present) return sqlite3_bind_null(st, idx) == SQLITE_OK;
    if (isLocatorType(code)) {
      const std::string* text = sources.locators ? sources.locators->find(p, n) : nullptr;
      return text && sqlite3_bind_text(st, idx, text->c_str(), int(text->size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    if (isDeferred(code)) {
      auto it = sources.elicited ? sources.elicited->find(rd32(p)) : decltype(sources.elicited->end()){};
      if (!sources.elicited || it == sources.elicited->end()) return false;
      SqlValue v;
      v.type = code == kBlobDeferred ? SQLITE_BLOB : SQLITE_TEXT;
      v.s = it->second;
      return bindValue(st, idx, v);
    }
    if (sources.borrowed) {
      const auto* chars = reinterpret_cast<const char*>(p);
      switch (code) {
        case kVarchar: case kChar: case kLongVarchar: case kClob: case kXml: case kJson:
          return sqlite3_bind_text(st, idx, chars, int(n), SQLITE_STATIC) == SQLITE_OK;
        case kBlob: case kVarbyte: case kByte: case kLongVarbyte:
          return sqlite3_bind_blob(st, idx, chars, int(n), SQLITE_STATIC) == SQLITE_OK;
        default: break;
      }
    }
    auto v = decodeBound(code, scale, p, n);
    return v && bindValue(st, idx, *v);
  });
}

// Character large-object columns travel as locators: each value is kept in
// the session's store and the row carries its locator.
void useLocators(LocatorStore& locators, std::vector<Column>& cols, std::vector<Row>& rows) {
  for (size_t j = 0; j < cols.size(); ++j) {
    uint16_t code = cols[j].type.code;
    uint16_t locator = code == kClob ? kClobLocator : code == kXml ? kXmlLocator : code == kJson ? kJsonLocator : 0;
    if (locator == 0) continue;
    cols[j].type = ColumnType{locator, 8};
    for (auto& r : rows) {
      SqlValue& x = r[j];
      if (x.type == SQLITE_NULL) continue;
      std::string text = x.type == SQLITE_INTEGER ? std::to_string(x.i) : x.type == SQLITE_FLOAT ? std::to_string(x.d) : x.s;
      Buf handle = locators.add(std::move(text));
      x.type = SQLITE_BLOB;
      x.s.assign(handle.begin(), handle.end());
    }
  }
}

// The current row of a statement into `row`, whose values' storage is reused.
void readRow(sqlite3_stmt* st, Row& row) {
  const int ncol = sqlite3_column_count(st);
  row.resize(size_t(ncol));
  for (int j = 0; j < ncol; ++j) {
    SqlValue& c = row[size_t(j)];
    c.type = sqlite3_column_type(st, j);
    if (c.type == SQLITE_INTEGER) c.i = sqlite3_column_int64(st, j);
    if (c.type == SQLITE_FLOAT) c.d = sqlite3_column_double(st, j);
    if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
      const void* p = c.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, j))
                                            : sqlite3_column_blob(st, j);
      c.s.assign(static_cast<const char*>(p), size_t(sqlite3_column_bytes(st, j)));
    } else {
      c.s.clear();
    }
  }
}

// The rows of a statement stepped to its end; false when a step fails.
bool stepAll(sqlite3_stmt* st, std::vector<Row>& rows) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) readRow(st, rows.emplace_back());
  return rc == SQLITE_DONE;
}

std::vector<Column> describeAll(sqlite3_stmt* st, const Row* first, bool lobMode,
                                const std::vector<std::optional<ColumnType>>& decimals = {}) {
  std::vector<Column> cols;
  for (int j = 0; j < sqlite3_column_count(st); ++j) {
    cols.push_back(describe(sqlite3_column_name(st, j), sqlite3_column_decltype(st, j), first, j, lobMode,
                            size_t(j) < decimals.size() ? decimals[size_t(j)] : std::nullopt));
    const char* schema = sqlite3_column_database_name(st, j);
    const char* table = sqlite3_column_table_name(st, j);
    cols.back().schema = schema ? schema : "";
    cols.back().table = table ? table : "";
  }
  return cols;
}

// The column descriptions of a query's answer: full StatementInfo items
// when the request asks for them (Options byte 5), as the database answers
// such a request, with each column's characters, scale and interval digits;
// else PCLPREPINFO or PCLPREPINFOX. `database` names the main schema.
Buf describeResult(const std::vector<Column>& cols, bool lobMode, bool sip, const std::string& database) {
  if (!sip) return prepInfo(cols, lobMode);
  Buf items;
  for (size_t j = 0; j < cols.size(); ++j) {
    const Column& c = cols[j];
    const ColumnType& t = c.type;
    InfoColumn info{c.table.empty() ? "" : c.schema == "main" ? database : c.schema, c.table, c.name,
                    uint16_t(j + 1), t.code, t.byteCount, t.precision, t.scale};
    info.chars = t.chars;
    info.intervalDigits = t.intervalDigits;
    append(items, statementInfoItem(2, info, "NNYYYN"));
  }
  Buf out = parcel(PCLSTATEMENTINFO, items);
  append(out, parcel(PCLSTATEMENTINFOEND, {}));
  return out;
}

// The parcels of a message body, each with its header.
std::vector<Buf> splitParcels(const Buf& all) {
  std::vector<Buf> out;
  size_t pos = 0;
  while (pos + 4 <= all.size()) {
    uint16_t f = rd16(&all[pos]);
    size_t len = (f & 0x8000) ? rd32(&all[pos + 4]) : rd16(&all[pos + 2]);
    if (len < 4 || pos + len > all.size()) break;
    out.emplace_back(all.begin() + long(pos), all.begin() + long(pos + len));
    pos += len;
  }
  return out;
}

// Requests that cannot change what a query's rows still to be read show:
// the end of a transaction (a reader keeps its snapshot past it) and the
// session settings a client sends between a query's first rows and the
// rest.
bool leavesRowsAlone(const std::string& text) {
  const std::string t = upperText(trimmedText(text));
  return t == "COMMIT" || t == "COMMIT WORK" || t == "ET" || t == "BT" || t.rfind("SET QUERY_BAND", 0) == 0;
}

bool onlySpaceLeft(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  return true;
}

ResultColumn resultColumn(const Column& c) {
  return {c.name, c.type.code, uint32_t(std::min<uint64_t>(c.type.byteCount, UINT32_MAX)), c.type.precision,
          c.type.scale, c.type.chars, c.type.intervalDigits};
}

// The parameter descriptions of a request as a short DataInfo body: each
// value's nullable type, then its byte count's low 16 bits, or precision
// (a PERIOD's width) and scale bytes. From PCLDATAINFO, PCLDATAINFOX or
// StatementInfo items; empty when the request describes none.
Buf parameterInfo(const ParsedMessage& request) {
  Buf info;
  for (const auto& p : request.parcels) {
    if (p.flavor == PCLDATAINFO) info = p.body;
    if (p.flavor == PCLDATAINFOX) info = dataInfoFromExtended(p.body);
    if (p.flavor == PCLSTATEMENTINFO) {
      Buf entries;
      uint16_t n = 0;
      size_t q = 0;
      while (q + 6 <= p.body.size()) {
        uint16_t layout = rd16(&p.body[q]), len = rd16(&p.body[q + 4]);
        if (q + 6 + len > p.body.size()) break;
        const uint8_t* d = &p.body[q + 6];
        if ((layout == 2 || layout == 5) && len >= 16) {
          uint16_t type = rd16(d), cooked = uint16_t(type & 0xFFFC);
          be16(entries, type);
          if (isScaledType(cooked) || cooked == kNumber) {
            entries.push_back(d[11]);
            entries.push_back(d[15]);
          } else {
            be16(entries, uint16_t(rd32(d + 6)));
          }
          ++n;
        }
        q += 6 + len;
      }
      info.clear();
      be16(info, n);
      append(info, entries);
    }
  }
  return info;
}

// The data parcels of a request: one per row.
std::vector<const Buf*> dataRows(const ParsedMessage& request) {
  std::vector<const Buf*> rows;
  for (const auto& p : request.parcels)
    if (p.flavor == PCLINDICDATA || p.flavor == PCLMULTIPARTINDICDATA) rows.push_back(&p.body);
  return rows;
}

// How much of a query's answer is read before its outcome: an answer that
// ends within it is counted by its rows.
constexpr size_t kReadAheadRows = 1000;
constexpr size_t kReadAheadBytes = 1 << 20;

// The rows the query of `st` gives, counted by SQLite itself (a plain scan
// is a btree count), with the values bound as `st` has them (from value
// `from` of the data parcel). Nullopt when the query cannot be counted so,
// or the count fails: the caller then steps the statement through.
std::optional<uint64_t> countRows(sqlite3* db, sqlite3_stmt* st, const Buf& info, const Buf* data, int from,
                                  const BoundSources& sources) {
  std::string text = sqlite3_sql(st);
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';')) text.pop_back();
  // The line ends keep a comment at the query's end from hiding the bracket.
  const std::string sql = "SELECT count(*) FROM (\n" + text + "\n)";
  ScopedStatement counting;
  if (prepareStatement(db, sql, counting) != SQLITE_OK || !counting) return std::nullopt;
  sqlite3_stmt* c = counting.get();
  const bool bound = sqlite3_bind_parameter_count(c) == sqlite3_bind_parameter_count(st) &&
                     (sqlite3_bind_parameter_count(c) == 0 || info.empty() || !data || bindRow(c, info, *data, from, sources));
  if (!bound || sqlite3_step(c) != SQLITE_ROW) return std::nullopt;
  return uint64_t(sqlite3_column_int64(c, 0));
}

}  // namespace

// A query's rows read from SQLite while its answer is sent, as the database
// sends a spooled result: one record at a time, then the end of the
// statement and of the request. The outcome that went first counted the rows
// in the snapshot this statement reads (it was stepped to its first row
// before the count ran, in the same transaction, and a reader keeps its
// snapshot while it is not reset). Each value is checked to fit its column
// as its row is written: a row that cannot be sent, or a step that fails,
// fails the request at that point (`failure()`), as the database fails a
// request whose answer it cannot go on with.
class RowStream {
 public:
  // `ahead` holds the rows already read from `st`, in order; `atEnd` says
  // that `st` has none after them. `failed` makes the failure of a step.
  RowStream(ScopedStatement st, std::vector<Column> cols, uint64_t count, bool lobMode, size_t bigRow,
            std::deque<Row> ahead, bool atEnd, uint16_t stmt, uint16_t flavor, std::function<Buf()> failed)
      : st_(std::move(st)), cols_(std::move(cols)), left_(count), lobMode_(lobMode), bigRow_(bigRow),
        ahead_(std::move(ahead)), atEnd_(atEnd), stmt_(stmt), flavor_(flavor), failed_(std::move(failed)) {}
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  // Appends the next parcels to `out`; false when all were given or the
  // request failed (`failure()` then holds its answer).
  bool next(Buf& out) {
    switch (state_) {
      case State::Rows:
        if (left_ > 0) {
          if (ahead_.empty() && !atEnd_) {
            int rc = sqlite3_step(st_.get());
            if (rc == SQLITE_ROW) {
              readRow(st_.get(), ahead_.emplace_back());
            } else if (rc == SQLITE_DONE) {
              atEnd_ = true;
            } else {
              fail(failed_());
              return false;
            }
          }
          if (!ahead_.empty()) {
            size_t bad = 0;
            if (!appendRecord(out, cols_, ahead_.front(), lobMode_, bigRow_, bad)) {
              fail(unsendableRow(stmt_, cols_, bad, flavor_));
              return false;
            }
            ahead_.pop_front();
            --left_;
            return true;
          }
        }
        // The counted rows were all read (a row that no longer reads as
        // counted cannot be sent after the outcome): the rows end here.
        state_ = State::EndStatement;
        sqlite3_reset(st_.get());
        [[fallthrough]];
      case State::EndStatement:
        append(out, parcel(PCLENDSTATEMENT, {}));
        state_ = State::EndRequest;
        return true;
      case State::EndRequest:
        append(out, parcel(PCLENDREQUEST, {}));
        state_ = State::Done;
        return true;
      case State::Done:
      case State::Failed:
        return false;
    }
    return false;
  }
  bool finished() const { return state_ == State::Done || state_ == State::Failed; }
  // The answer of a request whose rows could not all be sent; empty otherwise.
  const Buf& failure() const { return failure_; }

 private:
  enum class State { Rows, EndStatement, EndRequest, Done, Failed };
  void fail(Buf answer) {
    failure_ = std::move(answer);
    state_ = State::Failed;
    sqlite3_reset(st_.get());
  }
  ScopedStatement st_;
  std::vector<Column> cols_;
  uint64_t left_;
  bool lobMode_;
  size_t bigRow_;
  std::deque<Row> ahead_;
  bool atEnd_;
  uint16_t stmt_, flavor_;
  std::function<Buf()> failed_;
  Buf failure_;
  State state_ = State::Rows;
};

bool bindDataRow(sqlite3_stmt* st, const Buf& info, const Buf& data, int& next) {
  return bindRow(st, info, data, next, BoundSources{nullptr, nullptr, true});
}

std::vector<uint32_t> deferredTokens(const Buf& info, const Buf& data) {
  std::vector<uint32_t> tokens;
  walkRow(info, data, [&](uint16_t code, uint8_t, bool present, const uint8_t* p, size_t) {
    if (present && isDeferred(code)) tokens.push_back(rd32(p));
    return true;
  });
  return tokens;
}

Buf statementSuccessParcel(uint16_t stmt, uint32_t count, uint16_t activity) {
  return successParcel(stmt, count, activity);
}
Buf statementFailureParcel(uint16_t stmt, uint16_t code, const std::string& msg) { return failure(stmt, code, msg); }

bool encodeQuery(sqlite3_stmt* st, std::vector<ResultColumn>& columns, std::vector<Buf>& records) {
  std::vector<Row> rows;
  if (!stepAll(st, rows)) return false;
  std::vector<Column> cols;
  cols = describeAll(st, rows.empty() ? nullptr : &rows[0], true);
  for (const auto& c : cols) columns.push_back(resultColumn(c));
  for (const auto& r : rows) {
    size_t bad = 0;
    auto record = recordParcel(cols, r, true, SIZE_MAX, bad);
    if (!record) return false;
    records.push_back(std::move(*record));
  }
  return true;
}

std::vector<ResultColumn> describeColumns(sqlite3_stmt* st) {
  std::vector<ResultColumn> out;
  for (int j = 0; j < sqlite3_column_count(st); ++j)
    out.push_back(resultColumn(describe(sqlite3_column_name(st, j), sqlite3_column_decltype(st, j), nullptr, j, true)));
  return out;
}

SqlSession::SqlSession(const std::string& path, const std::map<std::string, Buf>* canned,
                       const std::vector<std::pair<std::string, std::string>>& attach, const std::string& database,
                       const SizeLimits& limits, char mode)
    : canned_(canned), maxResponse_(limits.maxResponseSize), limit_(limits.maxResponseSize),
      rowLimit_(limits.maxAvailableBytesInResponseRow), mode_(mode),
      logonTime_(std::time(nullptr)) {
  sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db_,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Sessions of one file wait for each other's writes as the database's
  // sessions wait for locks; what waits too long is a deadlock.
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
      ScopedStatement st;
      if (prepareStatement(db_, sql, -1, st) != SQLITE_OK) continue;
      bool detach = sql[0] == 'D';
      if (!detach) sqlite3_bind_text(st.get(), 1, file.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st.get(), detach ? 1 : 2, schema.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st.get());
    }
  }
}

namespace {

// Every this many virtual machine steps, a statement looks for an Abort: a
// peek without waiting costs about a microsecond, the steps some tens.
constexpr int kAbortCheckSteps = 10000;

int abortArrived(void* arrived) { return (*static_cast<const std::function<bool()>*>(arrived))() ? 1 : 0; }

}  // namespace

void SqlSession::watchForAbort(std::function<bool()> arrived) {
  abortArrived_ = std::move(arrived);
  sqlite3_progress_handler(db_, kAbortCheckSteps, abortArrived_ ? abortArrived : nullptr, &abortArrived_);
}

void SqlSession::watchForAbort(int fd) {
  if (fd < 0) return watchForAbort(std::function<bool()>());
  watchForAbort([fd] {
    uint8_t head[3];
    return ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == ssize_t(sizeof head) && head[2] == kAbort;
  });
}

SqlSession::~SqlSession() {
  // The connection watched may be gone: the ending statements below do not
  // look at it.
  watchForAbort(-1);
  // Streamed statements are finalized first: SQLite keeps a connection
  // with live statements open.
  pending_.clear();
  streamed_.reset();
  ahead_ = {};
  // A session that ends without COMMIT or ET loses its transaction.
  rollback();
  endDrawwellExportsOf(db_);
  endLoadsOf(db_);
  sqlite3_close(db_);
}

Buf SqlSession::message(uint8_t kind, uint32_t session, uint32_t request, const Buf& parcels) {
  Buf m = responseMessage(kind, session, request, parcels);
  m[5] = inTransaction_ ? 1 : 0;
  return m;
}

Buf SqlSession::framed(uint8_t kind, uint32_t session, uint32_t request, Buf body) {
  frameResponse(kind, session, request, body);
  body[5] = inTransaction_ ? 1 : 0;
  return body;
}

void SqlSession::endFailedStream(const Buf& failed) {
  // A read-only request has nothing of its own to undo; a failure that ends
  // the transaction ends it.
  if (failedOutcome(failed) == PCLFAILURE) rollback();
}

Buf SqlSession::nextChunk(uint32_t request) {
  if (ahead_.ready && ahead_.request == request) {
    ahead_.ready = false;
    if (ahead_.body.size() - kMessageHeader <= limit_ || ahead_.failed) return std::move(ahead_.body);
    // Made for a larger limit: its parcels go back in front of the rest.
    auto& queue = pending_[request].parcels;
    auto parts = splitParcels(Buf(ahead_.body.begin() + kMessageHeader, ahead_.body.end()));
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) queue.push_front(std::move(*p));
    ahead_.body.clear();
  }
  Buf body(kMessageHeader, 0);
  auto it = pending_.find(request);
  if (it == pending_.end()) return body;
  Pending& pending = it->second;
  // Room for the limit and the one row that goes past it, which waits for
  // the next message.
  if (pending.rows) body.reserve(kMessageHeader + limit_ + 0x10000);
  auto size = [&] { return body.size() - kMessageHeader; };
  for (;;) {
    if (!pending.parcels.empty()) {
      Buf& next = pending.parcels.front();
      if (size() != 0 && size() + next.size() > limit_) break;
      append(body, next);
      pending.parcels.pop_front();
      continue;
    }
    if (!pending.failure.empty()) {
      Buf failed = behindHeaderRoom(pending.failure);
      pending_.erase(it);
      return failed;
    }
    // Rows are written straight into the message; the one that does not
    // fit waits for the next.
    const size_t before = body.size();
    if (!pending.rows) break;
    if (!pending.rows->next(body)) {
      if (pending.rows->failure().empty()) break;
      // The rows of this message are not sent: the request fails here.
      Buf failed = behindHeaderRoom(pending.rows->failure());
      pending_.erase(it);
      endFailedStream(Buf(failed.begin() + kMessageHeader, failed.end()));
      return failed;
    }
    if (size() > limit_) {
      // What the message has no room for waits for the next one; a row sent
      // in parts ends its messages at the limit too.
      std::vector<Buf> parts = splitParcels(Buf(body.begin() + long(before), body.end()));
      body.resize(before);
      size_t k = 0;
      for (; k < parts.size() && (size() == 0 || size() + parts[k].size() <= limit_); ++k) append(body, parts[k]);
      for (; k < parts.size(); ++k) pending.parcels.push_back(std::move(parts[k]));
      break;
    }
  }
  if (pending.parcels.empty() && pending.failure.empty() && (!pending.rows || pending.rows->finished()))
    pending_.erase(it);
  return body;
}

void SqlSession::prepareAhead() {
  if (ahead_.ready) return;
  auto it = pending_.find(lastRequest_);
  if (it == pending_.end() || !it->second.rows) return;  // only rows read as sent take time to make
  ahead_.body = nextChunk(lastRequest_);
  ahead_.request = lastRequest_;
  ahead_.failed = !pending_.count(lastRequest_) && failedOutcome(Buf(ahead_.body.begin() + kMessageHeader, ahead_.body.end()));
  ahead_.ready = true;
}

bool SqlSession::pendingFor(uint32_t request) const {
  return pending_.count(request) || (ahead_.ready && ahead_.request == request);
}

void SqlSession::dropPending(uint32_t request) {
  pending_.erase(request);
  if (ahead_.request == request) ahead_ = {};
}

void SqlSession::spoolStreams() {
  for (auto& [request, pending] : pending_) {
    if (!pending.rows) continue;
    Buf p;
    while (pending.rows->next(p)) {
      // A row in parts is kept part by part, so that messages can end
      // between its parts.
      if (rd16(p.data()) & 0x8000 || rd16(&p[2]) == p.size()) {
        pending.parcels.push_back(std::move(p));
      } else {
        for (Buf& part : splitParcels(p)) pending.parcels.push_back(std::move(part));
      }
      p.clear();
    }
    // A row that cannot be sent fails the request when the spool reaches
    // it, before the next request runs.
    pending.failure = pending.rows->failure();
    pending.rows.reset();
    if (!pending.failure.empty()) endFailedStream(pending.failure);
  }
}

Buf SqlSession::answer(const ParsedMessage& m) {
  if (m.kind == kElicit) return answerElicited(m);
  if (m.kind == kContinue) {
    bool cancel = false;
    for (const auto& p : m.parcels) {
      if (p.flavor == PCLCANCEL) cancel = true;
      if ((p.flavor == PCLBIGRESP || p.flavor == PCLBIGKEEPRESP) && p.body.size() == 4)
        limit_ = std::min(rd32(p.body.data()), maxResponse_);
    }
    if (cancel) {
      dropPending(m.request);
      Buf b = successParcel(0, 0, kActivityNone);
      append(b, parcel(PCLENDREQUEST, {}));
      return message(kContinue, m.session, m.request, b);
    }
    if (!pendingFor(m.request))
      return message(kContinue, m.session, m.request, failure(0, kErrResponseLimit, "Response limit exceeded"));
    lastRequest_ = m.request;
    return framed(kContinue, m.session, m.request, nextChunk(m.request));
  }
  return answerStart(m);
}

namespace {

// The text between the quote at `open` and its closing quote, doubled
// quotes read as one; the closing quote's position, or the text's size
// when it is not closed.
size_t quotedText(const std::string& text, size_t open, std::string& out) {
  const char quote = text[open];
  size_t j = open + 1;
  for (; j < text.size(); ++j) {
    if (text[j] != quote) {
      out += text[j];
    } else if (j + 1 < text.size() && text[j + 1] == quote) {
      out += quote;
      ++j;
    } else {
      break;
    }
  }
  return j;
}

std::vector<std::string> stringLiterals(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    std::string literal;
    size_t j = quotedText(text, i, literal);
    if (j == text.size()) break;
    out.push_back(std::move(literal));
    i = j;
  }
  return out;
}

bool isFileProcedureCall(const std::string& upper) {
  return upper.find("SYSUIF.INSTALL_FILE") != std::string::npos ||
         upper.find("SYSUIF.REPLACE_FILE") != std::string::npos;
}

// The client files a request names: the "c" + "z"/"b" + delimiter + name
// specifications of a SYSUIF file procedure, or every literal when the
// database asks for them all.
std::deque<std::string> filesToElicit(const std::string& text, bool everyLiteral) {
  std::deque<std::string> names;
  const bool procedure = isFileProcedureCall(upperText(text));
  for (const std::string& l : stringLiterals(text)) {
    if (everyLiteral) {
      if (!l.empty()) names.push_back(l);
    } else if (procedure && l.size() > 3 && (l[0] == 'c' || l[0] == 'C') &&
               (l[1] == 'z' || l[1] == 'Z' || l[1] == 'b' || l[1] == 'B')) {
      names.push_back(l.substr(3));
    }
  }
  return names;
}

Buf elicitFileParcel(const std::string& name) {
  Buf b = {0, 1, 1, 0};
  be16(b, uint16_t(std::min<size_t>(name.size(), 0xFFFF)));
  b.insert(b.end(), name.begin(), name.begin() + long(std::min<size_t>(name.size(), 0xFFFF)));
  return parcel(PCLELICITFILE, b);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SqlSession::takeReceivedFiles() {
  std::vector<std::pair<std::string, std::string>> out;
  out.swap(receivedFiles_);
  return out;
}

// The chunks of an elicited client file; after the last file the request
// runs (a file procedure succeeds: the gateway keeps no installed files).
Buf SqlSession::answerElicitedFile(const ParsedMessage& m) {
  FileElicitation& e = *elicitingFile_;
  bool last = false;
  for (const auto& p : m.parcels) {
    if (p.flavor == PCLMULTIPARTDATA) e.value.append(p.body.begin(), p.body.end());
    if (p.flavor == PCLENDMULTIPARTDATA) last = true;
  }
  if (!last) return message(kElicit, m.session, m.request, parcel(PCLELICITDATARECEIVED, {}));
  receivedFiles_.emplace_back(e.names.front(), std::move(e.value));
  e.value.clear();
  e.names.pop_front();
  if (!e.names.empty()) return message(kElicit, m.session, m.request, elicitFileParcel(e.names.front()));
  ParsedMessage request = std::move(e.request);
  const bool procedure = isFileProcedureCall(upperText(e.text));
  elicitingFile_.reset();
  if (procedure) {
    Buf out = successParcel(1, 0, kActivityCall);
    append(out, parcel(PCLENDSTATEMENT, {}));
    append(out, parcel(PCLENDREQUEST, {}));
    return message(kStart, request.session, request.request, out);
  }
  filesAnswered_ = request.request;
  return answerStart(request);
}

Buf SqlSession::answerStart(const ParsedMessage& m) {
  std::string text;
  bool options = false;
  for (const auto& p : m.parcels) {
    if (p.flavor == PCLINDICREQ) text.assign(p.body.begin(), p.body.end());
    if (p.flavor == PCLOPTIONS && p.body.size() >= 10 && p.body[4] == 'Y' && p.body[7] == 0x26) options = true;
    if ((p.flavor == PCLBIGRESP || p.flavor == PCLBIGKEEPRESP) && p.body.size() == 4)
      limit_ = std::min(rd32(p.body.data()), maxResponse_);
  }
  if (!leavesRowsAlone(text)) spoolStreams();
  dropPending(m.request);
  if (!options && isLoadRowsRequest(m)) return message(kStart, m.session, m.request, answerLoadRows(db_, m));
  const bool block = !options && isDrawwellBlockRequest(m);
  if (!options && !block)
    return message(kStart, m.session, m.request, failure(1, kErrNoOptions, "Request without a valid Options parcel"));
  if (!block && m.request != filesAnswered_) {
    std::deque<std::string> files = filesToElicit(text, elicitLiterals_);
    if (!files.empty()) {
      const std::string first = files.front();
      elicitingFile_ = FileElicitation{m, text, std::move(files), {}};
      return message(kStart, m.session, m.request, elicitFileParcel(first));
    }
  }
  if (!block) {
    // Values bound as tokens travel apart: the database asks for each
    // before it runs the request.
    std::deque<uint32_t> tokens;
    const Buf info = parameterInfo(m);
    if (!info.empty())
      for (const Buf* row : dataRows(m))
        for (uint32_t t : deferredTokens(info, *row))
          if (!elicited_.count(t) && std::find(tokens.begin(), tokens.end(), t) == tokens.end()) tokens.push_back(t);
    if (!tokens.empty()) {
      Buf ask;
      be32(ask, tokens.front());
      eliciting_ = Elicitation{m, std::move(tokens), {}, true};
      return message(kStart, m.session, m.request, parcel(PCLELICITDATA, ask));
    }
  }
  streamed_.reset();
  Buf all = block ? answerDrawwellBlock(db_, m) : run(text, m);
  elicited_.clear();
  // Cut the response into parcels again so it can be split at the limit.
  std::vector<Buf> parts = splitParcels(all);
  if (!parts.empty() || streamed_) {
    Pending& pending = pending_[m.request];
    pending.parcels.assign(std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    pending.rows = std::move(streamed_);
  }
  lastRequest_ = m.request;
  return framed(kStart, m.session, m.request, nextChunk(m.request));
}

// One chunk of an elicited value: the first begins with 8 bytes that are
// not part of it; every chunk but the last is acknowledged. After the last
// value the request runs, and its answer follows the last chunk.
Buf SqlSession::answerElicited(const ParsedMessage& m) {
  if (elicitingFile_ && elicitingFile_->request.request == m.request) return answerElicitedFile(m);
  if (!eliciting_ || eliciting_->request.request != m.request)
    return message(kElicit, m.session, m.request,
                   failure(1, kErrDataMismatch, "Elicited data without a request that asked for it"));
  Elicitation& e = *eliciting_;
  bool last = false;
  for (const auto& p : m.parcels) {
    if (p.flavor == PCLMULTIPARTDATA) {
      size_t skip = e.first ? std::min<size_t>(8, p.body.size()) : 0;
      e.value.append(p.body.begin() + long(skip), p.body.end());
      e.first = false;
    }
    if (p.flavor == PCLENDMULTIPARTDATA) last = true;
  }
  if (!last) return message(kElicit, m.session, m.request, parcel(PCLELICITDATARECEIVED, {}));
  elicited_[e.tokens.front()] = std::move(e.value);
  e.value.clear();
  e.first = true;
  e.tokens.pop_front();
  if (!e.tokens.empty()) {
    Buf ask;
    be32(ask, e.tokens.front());
    return message(kElicit, m.session, m.request, parcel(PCLELICITDATA, ask));
  }
  ParsedMessage request = std::move(e.request);
  eliciting_.reset();
  return answerStart(request);
}

Buf SqlSession::run(const std::string& requestText, const ParsedMessage& request) {
  if (canned_) {
    auto it = canned_->find(requestText);
    if (it != canned_->end()) return it->second;
  }
  const std::string text = rewriteLoadQuery(prepareCatalogRequest(db_, requestText, catalog_));
  // A comment does not change which command a request is.
  const std::string words = withoutComments(text);
  const std::string t = upperText(trimmedText(words));
  if (auto answered = transactionCommand(t)) return *answered;
  if (auto answered = sessionCommand(words, t)) return *answered;
  if (t == "HELP SESSION") {
    beginRequest();
    return endRequest(runStatements(helpSessionQuery(), request));
  }
  // Session settings the SQLite store has no notion of (the query band every
  // connection sets) succeed without effect.
  if (t.rfind("SET QUERY_BAND", 0) == 0 || t.rfind("SET SESSION", 0) == 0) {
    Buf out = successParcel(1, 0, kActivityNone);
    append(out, parcel(PCLENDREQUEST, {}));
    return out;
  }
  beginRequest();
  return endRequest(runStatements(text, request));
}

namespace {

std::string sqlLiteral(const std::string& v) {
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A name as a request writes it: a quoted identifier (doubled quotes
// inside) or a bare word; `rest` is what follows it.
std::string nameAt(std::string text, std::string& rest) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return rest = "", "";
  std::string name;
  if (text[i] == '"') {
    size_t j = quotedText(text, i, name);
    rest = j < text.size() ? text.substr(j + 1) : "";
    return name;
  }
  size_t j = text.find_first_of(" \t\r\n;,", i);
  rest = j == std::string::npos ? "" : text.substr(j);
  return text.substr(i, j == std::string::npos ? std::string::npos : j - i);
}

}  // namespace

// DATABASE and SET SESSION SEARCHUIFDBPATH change what HELP SESSION shows;
// a DATABASE request may end with the COMMIT of an ANSI session's logon.
std::optional<Buf> SqlSession::sessionCommand(const std::string& text, const std::string& t) {
  const std::string whole = trimmedText(text);
  if (t.rfind("DATABASE ", 0) == 0) {
    std::string rest;
    std::string name = nameAt(whole.substr(9), rest);
    if (name.empty()) return std::nullopt;
    currentDatabase_ = name;
    Buf out = successParcel(1, 0, kActivityDatabase);
    append(out, parcel(PCLENDSTATEMENT, {}));
    const std::string after = upperText(trimmedText(rest));
    if (after == "COMMIT" || after == "COMMIT WORK") {
      if (inTransaction_ && !commit()) {
        append(out, deadlock(2));
      } else {
        append(out, successParcel(2, 0, kActivityCommitWork));
        append(out, parcel(PCLENDSTATEMENT, {}));
      }
    } else if (!after.empty()) {
      return std::nullopt;
    }
    append(out, parcel(PCLENDREQUEST, {}));
    return out;
  }
  const std::string setPath = "SET SESSION SEARCHUIFDBPATH";
  if (t.rfind(setPath, 0) == 0) {
    size_t eq = whole.find('=', setPath.size());
    if (eq == std::string::npos) return std::nullopt;
    std::string path, rest = whole.substr(eq + 1);
    for (;;) {
      std::string name = nameAt(rest, rest);
      if (name.empty()) break;
      path += (path.empty() ? "" : ",") + name;
      size_t comma = rest.find(',');
      if (comma == std::string::npos) break;
      rest = rest.substr(comma + 1);
    }
    uifPath_ = path;
    Buf out = successParcel(1, 0, kActivitySetSearchUifDbPath);
    append(out, parcel(PCLENDSTATEMENT, {}));
    append(out, parcel(PCLENDREQUEST, {}));
    return out;
  }
  return std::nullopt;
}

// The session's row of HELP SESSION, as a query SQLite answers.
std::string SqlSession::helpSessionQuery() const {
  char date[16], time[16];
  std::tm tm{};
  gmtime_r(&logonTime_, &tm);
  std::strftime(date, sizeof date, "%y/%m/%d", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  const std::pair<const char*, std::string> columns[] = {
      {"User Name", user_},
      {"Account Name", user_},
      {"Logon Date", date},
      {"Logon Time", time},
      {"Current DataBase", currentDatabase_.empty() ? catalog_.database : currentDatabase_},
      {"Collation", "ASCII"},
      {"Character Set", "UTF8"},
      {"Transaction Semantics", mode_ == 'A' ? "ANSI" : "KORV"},
      {"Current DateForm", "IntegerDate"},
      {"Session Time Zone", "00:00"},
      {"Default Character Type", "LATIN"},
      {"SearchUIFDBPath", uifPath_},
  };
  std::string q = "SELECT ";
  for (const auto& [name, value] : columns)
    q += (q.size() > 7 ? ", " : "") + sqlLiteral(value) + " AS \"" + name + "\"";
  return q;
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
  if (failed == PCLERROR) {
    exec("ROLLBACK TO request");
    exec("RELEASE request");
  } else if (failed == PCLFAILURE) {
    rollback();
  } else {
    exec("RELEASE request");
    if (mode_ == 'T' && depth_ == 0 && !commit()) {
      streamed_.reset();
      return deadlock(1);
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
  return failure(stmt, e.code, e.text, mode_ == 'A' && !e.endsTransaction ? PCLERROR : PCLFAILURE);
}

// BT, ET, COMMIT, ROLLBACK and ABORT as the session mode has them: KORV
// sessions nest BT ... ET, ANSI sessions end their transaction with COMMIT;
// a rollback answers with the database's user abort (kErrUserAbort).
std::optional<Buf> SqlSession::transactionCommand(const std::string& t) {
  auto done = [](Buf outcome) {
    append(outcome, parcel(PCLENDREQUEST, {}));
    return outcome;
  };
  const bool commitWord = t == "COMMIT" || t == "COMMIT WORK";
  if (t == "ROLLBACK" || t == "ROLLBACK WORK" || t == "ABORT") {
    rollback();
    return done(failure(1, kErrUserAbort, "User-generated transaction ABORT.", PCLERROR));
  }
  if (mode_ == 'A') {
    if (t == "BT" || t == "ET")
      return done(failure(1, kErrSyntax, "Syntax error: " + t + " is not valid in an ANSI session.", PCLERROR));
    if (!commitWord) return std::nullopt;
    if (inTransaction_ && !commit()) return done(deadlock(1));
    return done(successParcel(1, 0, kActivityNone));
  }
  if (t == "BT") {
    if (!inTransaction_) {
      exec("BEGIN");
      inTransaction_ = true;
    }
    ++depth_;
    return done(successParcel(1, 0, kActivityNone));
  }
  if (t == "ET" || commitWord) {
    if (depth_ == 0) return done(failure(1, kErrTooManyEndTransaction, "Too many END TRANSACTION statements."));
    if (--depth_ == 0 && !commit()) return done(deadlock(1));
    return done(successParcel(1, 0, kActivityNone));
  }
  return std::nullopt;
}

Buf SqlSession::runStatements(const std::string& text, const ParsedMessage& request) {
  if (isPrepareRequest(request, text)) return answerPrepare(db_, text);
  if (auto load = answerLoadStatement(db_, text)) return *load;
  if (auto exported = answerDrawwellRequest(db_, text, request)) return *exported;
  Buf out;
  const Buf info = parameterInfo(request);
  const std::vector<const Buf*> rowsOfBatch = dataRows(request);
  const Buf* data = rowsOfBatch.empty() ? nullptr : rowsOfBatch.front();
  bool batch = false, lobMode = false, bigRows = false, sip = false;
  for (const auto& p : request.parcels) {
    if (p.flavor != PCLOPTIONS) continue;
    batch = p.body.size() > 14 && p.body[14] == 'Y';
    sip = p.body.size() > 5 && p.body[5] == 'Y';
    lobMode = !p.body.empty() && p.body[0] == 'M';
    bigRows = p.body.size() > 20 && p.body[20] == 1;
  }
  if (!info.empty() && (rowsOfBatch.size() > 1 || (batch && !rowsOfBatch.empty())))
    return runBatch(text, info, rowsOfBatch);
  // A big row is one parcel, so it must fit a message of the request's
  // limit as well as the database's row limit.
  const size_t bigRow = bigRows ? std::min<size_t>(rowLimit_, limit_ > 8 ? limit_ - 8 : 0) : 0;
  const BoundSources sources{&locators_, &elicited_};
  int nextParam = 1;
  const std::string sqliteText = toSqliteDialect(text);
  const char* sql = sqliteText.c_str();
  const char* end = sql + sqliteText.size();
  uint16_t stmtNo = 0;
  while (sql < end) {
    ScopedStatement prepared;
    const char* tail = nullptr;
    std::vector<std::optional<ColumnType>> decimals;
    {
      ColumnReads reads(db_);
      if (prepareStatement(db_, sql, int(end - sql), prepared, &tail) != SQLITE_OK)
        return failureOf(uint16_t(stmtNo + 1), true);
      if (prepared) decimals = reads.decimalExpressions(prepared.get());
    }
    sql = tail;
    sqlite3_stmt* const st = prepared.get();
    if (!st) continue;  // white space or a comment
    ++stmtNo;
    const int paramsFrom = nextParam;
    if (!info.empty() && data && sqlite3_bind_parameter_count(st) > 0 && !bindRow(st, info, *data, nextParam, sources))
      return failure(stmtNo, kErrDataMismatch, "Bound values do not match their description", errorFlavor());
    int ncol = sqlite3_column_count(st);
    // A query that ends the request is not kept: its rows are read from
    // SQLite as its answer is sent (RowStream). The outcome, which comes
    // first, carries the row count: SQLite counts them in the snapshot the
    // statement reads, once the statement stands on its first row (which
    // also describes the columns).
    if (ncol > 0 && onlySpaceLeft(tail, end) && sqlite3_stmt_readonly(st) && !asksForLocators(request)) {
      std::deque<Row> ahead;
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) readRow(st, ahead.emplace_back());
      else if (rc != SQLITE_DONE) return failureOf(stmtNo, false);
      std::vector<Column> cols = describeAll(st, ahead.empty() ? nullptr : &ahead.front(), lobMode, decimals);
      // A small answer is read whole before its outcome goes out: its rows
      // are its count, and the query is not read a second time to count it.
      size_t aheadBytes = 0;
      while (rc == SQLITE_ROW && ahead.size() < kReadAheadRows && aheadBytes < kReadAheadBytes) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
          Row& r = ahead.emplace_back();
          readRow(st, r);
          for (const auto& v : r) aheadBytes += v.s.size() + sizeof v;
        } else if (rc != SQLITE_DONE) {
          return failureOf(stmtNo, false);
        }
      }
      bool atEnd = rc == SQLITE_DONE;
      uint64_t count = ahead.size();
      if (!atEnd) {
        if (auto counted = countRows(db_, st, info, data, paramsFrom, sources)) {
          count = *counted;
        } else {
          // SQLite cannot count the query as a subquery: the statement is
          // stepped through to count its rows, then read again.
          while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++count;
          if (rc != SQLITE_DONE) return failureOf(stmtNo, false);
          sqlite3_reset(st);
          ahead.clear();
          atEnd = false;
        }
      }
      append(out, successParcel(stmtNo, uint32_t(count), kActivitySelect));
      append(out, describeResult(cols, lobMode, sip, catalog_.database));
      streamed_ = std::make_unique<RowStream>(std::move(prepared), std::move(cols), count, lobMode, bigRow,
                                              std::move(ahead), atEnd, stmtNo, errorFlavor(),
                                              [this, stmtNo] { return failureOf(stmtNo, false); });
      return out;
    }
    std::vector<Row> rows;
    // SQLite's own count (sqlite3_changes) is that of the last INSERT, UPDATE
    // or DELETE until another runs: a CREATE TABLE after an INSERT would
    // report the INSERT's rows as its own.
    const sqlite3_int64 changedBefore = sqlite3_total_changes64(db_);
    // The request is undone as a whole, so a failure is its answer alone.
    if (!stepAll(st, rows)) return failureOf(stmtNo, false);
    if (ncol > 0) {
      std::vector<Column> cols = describeAll(st, rows.empty() ? nullptr : &rows[0], lobMode, decimals);
      if (asksForLocators(request)) useLocators(locators_, cols, rows);
      Buf records;
      for (const auto& r : rows) {
        size_t bad = 0;
        auto record = recordParcel(cols, r, lobMode, bigRow, bad);
        if (!record) return unsendableRow(stmtNo, cols, bad, errorFlavor());
        append(records, *record);
      }
      append(out, successParcel(stmtNo, uint32_t(rows.size()), kActivitySelect));
      append(out, describeResult(cols, lobMode, sip, catalog_.database));
      append(out, records);
    } else {
      // Every statement without result columns reports the INSERT activity.
      append(out, successParcel(stmtNo, uint32_t(sqlite3_total_changes64(db_) - changedBefore), kActivityInsert));
    }
    append(out, parcel(PCLENDSTATEMENT, {}));
  }
  if (stmtNo == 0) append(out, successParcel(1, 0, kActivityNone));
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

// A batch: one statement run once per data parcel, each row answered as a
// statement of its own. A failing row fails the whole segment, whose rows
// are then rolled back, as a database answers a failed multi-row request.
Buf SqlSession::runBatch(const std::string& text, const Buf& info, const std::vector<const Buf*>& rows) {
  ScopedStatement prepared;
  if (prepareStatement(db_, text, prepared) != SQLITE_OK || !prepared) return failureOf(1, true);
  sqlite3_stmt* const st = prepared.get();
  Buf out;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto stmtNo = uint16_t(i + 1);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int next = 1;
    Buf failed;
    const sqlite3_int64 changedBefore = sqlite3_total_changes64(db_);
    if (!bindRow(st, info, *rows[i], next, BoundSources{&locators_, &elicited_}))
      failed = failure(stmtNo, kErrDataMismatch, "Bound values do not match their description", errorFlavor());
    else if (sqlite3_step(st) != SQLITE_DONE)
      failed = failureOf(stmtNo, false);
    if (!failed.empty()) return failed;
    append(out, successParcel(stmtNo, uint32_t(sqlite3_total_changes64(db_) - changedBefore), kActivityInsert));
    append(out, parcel(PCLENDSTATEMENT, {}));
  }
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

}  // namespace testgateway
