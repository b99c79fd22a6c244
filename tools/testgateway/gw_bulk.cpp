#include "tools/testgateway/gw_bulk.h"

#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_parcels.h"
#include "tools/testgateway/gw_sql.h"
#include "tools/testgateway/gw_statement.h"
#include "tools/testgateway/gw_types.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace testgateway {
namespace {

Buf success(uint16_t stmt, uint16_t activity) { return statementSuccessParcel(stmt, 0, activity); }
Buf failed(uint16_t stmt, uint16_t code, const std::string& msg) { return statementFailureParcel(stmt, code, msg); }

// A small reader of the INSERT's target: INSERT INTO [db.]table [(columns)].
struct Target {
  std::string database = "main", table;
  std::vector<std::string> columns;
};

class Scanner {
 public:
  explicit Scanner(const std::string& s) : s_(s) {}
  void space() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }
  bool keyword(const char* k) {
    space();
    size_t n = std::strlen(k);
    if (upperText(s_.substr(p_, n)) != k) return false;
    p_ += n;
    return true;
  }
  bool punct(char c) {
    space();
    if (p_ < s_.size() && s_[p_] == c) return ++p_, true;
    return false;
  }
  bool name(std::string& out) {
    space();
    out.clear();
    if (p_ < s_.size() && s_[p_] == '"') {
      for (++p_; p_ < s_.size(); ++p_) {
        if (s_[p_] == '"') {
          if (p_ + 1 < s_.size() && s_[p_ + 1] == '"') {
            out += '"', ++p_;
            continue;
          }
          ++p_;
          return true;
        }
        out += s_[p_];
      }
      return false;
    }
    while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_' || s_[p_] == '$'))
      out += s_[p_++];
    return !out.empty();
  }

 private:
  const std::string& s_;
  size_t p_ = 0;
};

bool parseTarget(const std::string& sql, Target& t) {
  Scanner sc(sql);
  if (!sc.keyword("INSERT") || !sc.keyword("INTO") || !sc.name(t.table)) return false;
  if (sc.punct('.')) {
    t.database = t.table;
    if (!sc.name(t.table)) return false;
  }
  if (sc.punct('(')) {
    std::string c;
    do {
      if (!sc.name(c)) return false;
      t.columns.push_back(c);
    } while (sc.punct(','));
    if (!sc.punct(')')) return false;
  }
  return true;
}

// The declared SQLite type read as the database's type of the column.
ColumnType paramType(const std::string& declared) {
  return declaredType(declared).value_or(ColumnType{kVarchar, 64000});
}

// One full-content parameter item (content 1).
Buf parameterItem(const Target& t, const std::string& column, uint16_t position, const ColumnType& p) {
  return statementInfoItem(
      1, {t.database, t.table, column, position, p.code, p.byteCount, p.precision, p.scale, p.chars, p.intervalDigits},
      "NYYYYY");
}

}  // namespace

bool isPrepareRequest(const ParsedMessage& request, const std::string& text) {
  bool prepare = false;
  for (const auto& p : request.parcels)
    if (p.flavor == PCLOPTIONS && p.body.size() > 1 && p.body[1] == 'S') prepare = true;
  if (!prepare) return false;
  Scanner sc(text);
  return sc.keyword("INSERT");
}

Buf answerPrepare(sqlite3* db, const std::string& textOfRequest) {
  Buf out;
  uint16_t statements = 0;
  auto stop = forEachStatement(db, textOfRequest, [&](sqlite3_stmt* st, uint16_t stmtNo, const std::string& one) {
    statements = stmtNo;
    int params = sqlite3_bind_parameter_count(st);
    bool query = sqlite3_column_count(st) > 0;
    Target target;
    bool insert = parseTarget(one, target);
    append(out, success(stmtNo, insert ? kActivityInsert : query ? kActivitySelect : kActivityNone));
    if (insert && params > 0) {
      std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
      ScopedStatement info;
      prepareStatement(db, "SELECT name, type FROM pragma_table_info(?1, ?2) ORDER BY cid", -1, info);
      sqlite3_bind_text(info.get(), 1, target.table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(info.get(), 2, target.database.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(info.get()) == SQLITE_ROW) {
        auto col = [&](int i) {
          const unsigned char* v = sqlite3_column_text(info.get(), i);
          return std::string(v ? reinterpret_cast<const char*>(v) : "");
        };
        columns.emplace_back(col(0), col(1));
      }
      std::vector<std::pair<std::string, std::string>> targets;
      if (target.columns.empty()) {
        targets = columns;
      } else {
        for (const auto& name : target.columns)
          for (const auto& c : columns)
            if (upperText(c.first) == upperText(name)) targets.push_back(c);
      }
      Buf items;
      for (int i = 0; i < params && size_t(i) < targets.size(); ++i)
        append(items, parameterItem(target, targets[size_t(i)].first, uint16_t(i + 1),
                                    paramType(targets[size_t(i)].second)));
      append(out, parcel(PCLSTATEMENTINFO, items));
      append(out, parcel(PCLSTATEMENTINFOEND, {}));
    }
    append(out, parcel(PCLENDSTATEMENT, {}));
    return std::optional<Buf>();
  });
  if (stop) {
    append(out, *stop);
    return out;
  }
  if (statements == 0) append(out, success(1, kActivityNone));
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

}  // namespace testgateway

namespace testgateway {
namespace {

// The one writer of a load: the rows of every data session go into one
// SQLite transaction on a connection of the load's own, which END LOADING
// commits and which is rolled back when the load is given up (a new BEGIN
// LOADING, the control session's end). The data sessions take turns on it.
class LoadWriter {
 public:
  explicit LoadWriter(const std::string& file) {
    sqlite3_open_v2(file.empty() ? ":memory:" : file.c_str(), &db_,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db_, 10000);
  }
  ~LoadWriter() {
    // Statements first: SQLite keeps a connection with live statements open.
    finalize();
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  LoadWriter(const LoadWriter&) = delete;
  LoadWriter& operator=(const LoadWriter&) = delete;

  std::mutex mu;
  sqlite3* db() const { return db_; }
  // The statements of the load's row layout, prepared once; nullopt when
  // ready, else the failure text.
  std::optional<std::string> prepare(const std::string& insert, const std::string& e1, const std::string& e2,
                                     const std::string& table) {
    if (insert_) return std::nullopt;
    if (prepareStatement(db_, insert, insert_) != SQLITE_OK) {
      std::string text = sqlite3_errmsg(db_);
      finalize();
      return text;
    }
    // Error table 1 records the rows SQLite refuses with the duplicate-key code.
    prepareStatement(db_, "INSERT INTO " + e1 + " VALUES (" + std::to_string(kErrDuplicateKey) + ", ?, ?)", error_);
    const std::string head = "INSERT INTO " + table;
    if (insert.rfind(head, 0) == 0) prepareStatement(db_, "INSERT INTO " + e2 + insert.substr(head.size()), duplicate_);
    return std::nullopt;
  }
  sqlite3_stmt* insert() const { return insert_.get(); }
  sqlite3_stmt* error() const { return error_.get(); }
  sqlite3_stmt* duplicate() const { return duplicate_.get(); }
  // IMMEDIATE takes the write lock up front, so the data sessions never
  // find it taken halfway through their rows.
  bool begin() {
    return !sqlite3_get_autocommit(db_) || sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Nullopt when committed (or nothing was open), else the failure text;
  // a failed commit is rolled back.
  std::optional<std::string> commit() {
    if (sqlite3_get_autocommit(db_)) return std::nullopt;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
    std::string text = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return text;
  }

 private:
  void finalize() {
    insert_.reset();
    error_.reset();
    duplicate_.reset();
  }
  sqlite3* db_ = nullptr;
  ScopedStatement insert_, error_, duplicate_;
};

struct LoadState {
  sqlite3* control = nullptr;       // the session that began the load
  std::shared_ptr<LoadWriter> writer;
  std::string table, e1, e2;
  std::string insert;               // INSERT INTO ... VALUES (?, ...)
  Buf info;                         // the USING fields as a DataInfo body
  std::vector<std::string> fields;  // USING field names
  int64_t before = 0;               // the table's rows when the load began
};

int64_t countRows(sqlite3* db, const std::string& table) {
  ScopedStatement st;
  if (prepareStatement(db, "SELECT COUNT(*) FROM " + table, st) != SQLITE_OK || sqlite3_step(st.get()) != SQLITE_ROW)
    return 0;
  return sqlite3_column_int64(st.get(), 0);
}

ByFile<LoadState>& running() {
  static ByFile<LoadState> r;
  return r;
}
std::mutex& loadsMutex() { return running().mu; }
std::map<std::string, LoadState>& loads() { return running().items; }

Buf done(uint16_t activity, uint32_t count = 0) {
  Buf out = statementSuccessParcel(1, count, activity);
  append(out, parcel(PCLENDSTATEMENT, {}));
  append(out, parcel(PCLENDREQUEST, {}));
  return out;
}

Buf refused(uint16_t code, const std::string& msg) {
  Buf out = failed(1, code, msg);
  return out;
}

std::string between(const std::string& s, const std::string& a, const std::string& b) {
  size_t i = s.find(a);
  if (i == std::string::npos) return {};
  i += a.size();
  size_t j = b.empty() ? s.size() : s.find(b, i);
  return j == std::string::npos ? std::string() : s.substr(i, j - i);
}

bool exec(sqlite3* db, const std::string& sql, std::string& err) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  err = msg ? msg : "error";
  sqlite3_free(msg);
  return false;
}

// A USING field type as a DataInfo entry (nullable code, then the byte
// count, or precision (a PERIOD's width) and scale).
bool usingField(const std::string& type, Buf& info) {
  auto t = declaredType(type);
  if (!t) return false;
  be16(info, uint16_t(t->code | 1));
  if (isScaledType(t->code)) {
    info.push_back(t->precision);
    info.push_back(t->scale);
  } else {
    be16(info, uint16_t(t->byteCount));
  }
  return true;
}

}  // namespace

std::optional<Buf> answerLoadStatement(sqlite3* db, const std::string& text) {
  std::string t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  std::string u = upperText(t);
  const std::string key = fileOf(db);
  std::lock_guard<std::mutex> lock(loadsMutex());
  if (u.rfind("BEGIN LOADING ", 0) == 0) {
    LoadState s;
    s.table = between(t, "BEGIN LOADING ", " ERRORFILES ");
    s.e1 = between(t, " ERRORFILES ", ", ");
    s.e2 = between(t, s.e1 + ", ", " WITH INTERVAL");
    if (s.table.empty() || s.e1.empty() || s.e2.empty()) return refused(kErrSyntax, "Syntax error: BEGIN LOADING");
    std::string err;
    if (!exec(db, "CREATE TABLE IF NOT EXISTS " + s.e1 + " (ErrorCode INTEGER, ErrorFieldName VARCHAR(128), DataParcel BLOB)", err) ||
        !exec(db, "CREATE TABLE IF NOT EXISTS " + s.e2 + " AS SELECT * FROM " + s.table + " WHERE 0", err))
      return refused(kErrNoSuchObject, err);
    s.before = countRows(db, s.table);
    s.control = db;
    s.writer = std::make_shared<LoadWriter>(key);
    loads()[key] = std::move(s);
    return done(kActivityNone);
  }
  if (u.rfind("DROP TABLE ", 0) == 0) {
    // A missing table is the database's "does not exist", which
    // the driver's clean-up of error tables relies on.
    std::string err;
    if (exec(db, t, err)) return done(kActivityNone);
    return refused(err.find("no such table") != std::string::npos ? kErrNoSuchObject : kErrSyntax, err);
  }
  auto it = loads().find(key);
  if (u.rfind("USING ", 0) == 0) {
    if (it == loads().end()) return refused(kErrBeingLoaded, "USING statement without a running load");
    LoadState& s = it->second;
    std::string fields = between(t, "USING ", " INSERT INTO ");
    s.fields.clear();
    Buf info;
    uint16_t n = 0;
    // Fields: "name" (TYPE), ... with the type's own parentheses inside.
    size_t p = 0;
    while (p < fields.size()) {
      size_t close = fields.find("\" (", p);
      if (close == std::string::npos) break;
      size_t open = fields.find('"', p);
      s.fields.push_back(fields.substr(open + 1, close - open - 1));
      size_t typeStart = close + 3;
      int depth = 1;
      size_t q = typeStart;
      for (; q < fields.size() && depth > 0; ++q) depth += fields[q] == '(' ? 1 : fields[q] == ')' ? -1 : 0;
      if (!usingField(fields.substr(typeStart, q - 1 - typeStart), info))
        return refused(kErrSyntax, "USING type not supported: " + fields.substr(typeStart, q - 1 - typeStart));
      ++n;
      p = q;
    }
    s.info.clear();
    be16(s.info, n);
    append(s.info, info);
    std::string insert = "INSERT INTO " + between(t, " INSERT INTO ", " VALUES ");
    // One placeholder per ":field" of the VALUES list; a RowNumber field
    // that follows the others is not inserted.
    std::string values = between(t, " VALUES ", "");
    size_t placeholders = size_t(std::count(values.begin(), values.end(), ':'));
    insert += " VALUES (";
    for (size_t i = 0; i < placeholders; ++i) insert += i ? ", ?" : "?";
    s.insert = insert + ")";
    return done(kActivityNone);
  }
  if (u == "CHECKPOINT LOADING END") return done(kActivityNone);
  if (u == "END LOADING") {
    if (it == loads().end()) return refused(kErrBeingLoaded, "END LOADING without a running load");
    // The load is applied: its rows become visible at once. The rows it
    // added are counted; duplicates went to error table 2.
    std::optional<std::string> failedCommit;
    {
      std::lock_guard<std::mutex> writing(it->second.writer->mu);
      failedCommit = it->second.writer->commit();
    }
    LoadState s = std::move(it->second);
    loads().erase(it);
    if (failedCommit) return refused(kErrDeadlock, "Transaction ABORTed: " + *failedCommit);
    return done(kActivityNone, uint32_t(countRows(db, s.table) - s.before));
  }
  if (it != loads().end() && u == upperText("SELECT 1 FROM " + it->second.table + " WHERE 1=2"))
    return refused(kErrBeingLoaded, "Operation not allowed: " + it->second.table + " is being loaded");
  return std::nullopt;
}

std::string rewriteLoadQuery(const std::string& text) {
  std::string t = text;
  std::string u = upperText(t);
  if (u.rfind("LOCKING ", 0) == 0) {
    size_t at = u.find(" FOR ACCESS ");
    if (at != std::string::npos) t = t.substr(at + 12);
  }
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    for (size_t p; (p = t.find(from)) != std::string::npos;) t.replace(p, from.size(), to);
  };
  replaceAll("SUBSTRING(DataParcel FROM BYTES(DataParcel) - 3 FOR 4)", "substr(DataParcel, length(DataParcel) - 3, 4)");
  replaceAll("AS BYTE(4)", "AS BLOB");
  // 'hex'xb literals.
  for (size_t p; (p = t.find("'xb")) != std::string::npos;) {
    size_t q = t.rfind('\'', p - 1);
    if (q == std::string::npos) break;
    t = t.substr(0, q) + "x'" + t.substr(q + 1, p - q - 1) + "'" + t.substr(p + 3);
  }
  u = upperText(t);
  if (u.rfind("DELETE ", 0) == 0 && u.size() > 11 && u.compare(u.size() - 4, 4, " ALL") == 0)
    t = "DELETE FROM " + t.substr(7, t.size() - 11);
  return t;
}

bool isLoadRowsRequest(const ParsedMessage& request) {
  for (const auto& p : request.parcels)
    if (p.flavor == PCLINDICDATA) return true;
  return false;
}

Buf answerLoadRows(sqlite3* db, const ParsedMessage& request) {
  LoadState s;
  {
    std::lock_guard<std::mutex> lock(loadsMutex());
    auto it = loads().find(fileOf(db));
    if (it == loads().end() || it->second.insert.empty()) {
      Buf out = refused(kErrBeingLoaded, "Rows without a running load");
      return out;
    }
    s = it->second;
  }
  LoadWriter& w = *s.writer;
  std::lock_guard<std::mutex> writing(w.mu);
  if (auto failure = w.prepare(s.insert, s.e1, s.e2, s.table)) return refused(kErrSyntax, *failure);
  if (!w.begin()) return refused(kErrDeadlock, std::string("Transaction ABORTed: ") + sqlite3_errmsg(w.db()));
  sqlite3_stmt* st = w.insert();
  uint32_t inserted = 0, refusedRows = 0;
  for (const auto& p : request.parcels) {
    if (p.flavor != PCLINDICDATA) continue;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int next = 1;
    bool ok = bindDataRow(st, s.info, p.body, next) && sqlite3_step(st) == SQLITE_DONE;
    if (ok) {
      ++inserted;
      continue;
    }
    // A row whose key is taken is accepted now and set aside at the end, as
    // the database finds duplicates only when it applies the rows.
    int code = sqlite3_extended_errcode(w.db());
    if (sqlite3_stmt* dup = w.duplicate(); dup && (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)) {
      sqlite3_reset(dup);
      sqlite3_clear_bindings(dup);
      int at = 1;
      if (bindDataRow(dup, s.info, p.body, at) && sqlite3_step(dup) == SQLITE_DONE) {
        ++inserted;
        continue;
      }
    }
    if (sqlite3_stmt* err = w.error()) {
      sqlite3_reset(err);
      std::string field = s.fields.empty() ? "" : s.fields[0];
      sqlite3_bind_text(err, 1, field.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(err, 2, p.body.data(), int(p.body.size()), SQLITE_TRANSIENT);
      sqlite3_step(err);
      ++refusedRows;
    }
  }
  // The rows' texts and bytes were bound in place: they go with the request.
  for (sqlite3_stmt* bound : {st, w.duplicate()}) {
    if (!bound) continue;
    sqlite3_reset(bound);
    sqlite3_clear_bindings(bound);
  }
  // The client reads error table 1 while the load still runs: what is in it
  // must be visible then, with the rows taken so far.
  if (refusedRows)
    if (auto failure = w.commit()) return refused(kErrDeadlock, "Transaction ABORTed: " + *failure);
  return done(kActivityInsert, inserted);
}

void endLoadsOf(sqlite3* db) {
  std::lock_guard<std::mutex> lock(loadsMutex());
  auto it = loads().find(fileOf(db));
  if (it == loads().end() || it->second.control != db) return;
  loads().erase(it);
}

}  // namespace testgateway
