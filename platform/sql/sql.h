// The generic SQL access layer: every database path of the kernel crosses
// this seam. Drivers register under a name ("sqlite3", "korvelin") and
// implement the Driver* interfaces; users open a DB (a pool of sessions) by
// driver name and connection string. Sessions are opened lazily, on first
// use. After DB::Close every call fails with "sql: database is closed".
//
// A session (DriverConn) is used by one caller at a time; the pool hands it
// out either for one call (DB::Query/Exec) or for as long as a Conn lives.
//
// Prepared statements: a Stmt of a DB is prepared on whichever session runs
// it, once per session, and lives in the pool across sessions; a Stmt of a
// Conn runs on that Conn's session only and fails once the Conn is closed.
// A session closes the statements prepared on it before it closes itself,
// and closing a Stmt closes its driver statements on every session still
// open, at once on sessions nobody holds and otherwise when the holder gives
// the session back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/context.h"
#include "util/error.h"

namespace kv::sql {

// A driver's own value kind (the Korvelin driver's typed values).
class DriverValue {
 public:
  virtual ~DriverValue() = default;
  virtual std::string String() const = 0;
};

struct Batch;
using Bytes = std::vector<uint8_t>;
// One argument or column value: null, int64, uint64, double, text, bytes,
// a driver value, or (as an argument) a batch of rows bound to one statement.
using Value = std::variant<std::monostate, int64_t, uint64_t, double, std::string, Bytes,
                           std::shared_ptr<const DriverValue>, std::shared_ptr<const Batch>>;
struct Batch {
  std::vector<std::vector<Value>> rows;
};
using Args = std::vector<Value>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Rows read in bulk, in a compact form: one cell per value, row after row,
// and the bytes of every text and blob value in one buffer, so that a block
// of rows costs a few allocations whatever its size. Cell kinds are numbered
// as the alternatives of Value; a value of another kind (a driver value) is
// kept whole in `held`.
struct RowBlock {
  enum Kind : uint8_t { kNull = 0, kInt64 = 1, kUint64 = 2, kDouble = 3, kText = 4, kBlob = 5, kHeld = 6 };
  struct Cell {
    Kind kind = kNull;
    uint32_t size = 0;  // kText, kBlob: the byte count
    union {
      int64_t i = 0;
      uint64_t u;
      double d;
      uint64_t offset;  // kText, kBlob: where the bytes begin; kHeld: the index in `held`
    };
  };
  std::vector<Cell> cells;
  std::vector<size_t> rowEnds;  // the end of each row in `cells`
  std::string bytes;
  std::vector<Value> held;

  size_t Rows() const { return rowEnds.size(); }
  size_t RowBegin(size_t r) const { return r == 0 ? 0 : rowEnds[r - 1]; }
  std::string_view Text(const Cell& c) const { return std::string_view(bytes).substr(c.offset, c.size); }
  void Clear() {
    cells.clear();
    rowEnds.clear();
    bytes.clear();
    held.clear();
  }
  // Appends one value to the current row; EndRow closes the row.
  void Add(Value&& v);
  void AddNull() { cells.emplace_back(); }
  void AddInt64(int64_t i) {
    Cell& c = cells.emplace_back();
    c.kind = kInt64;
    c.i = i;
  }
  void AddDouble(double d) {
    Cell& c = cells.emplace_back();
    c.kind = kDouble;
    c.d = d;
  }
  void AddText(std::string_view t, Kind k = kText) {
    if (t.size() > UINT32_MAX) return AddLong(t, k);
    Cell& c = cells.emplace_back();
    c.kind = k;
    c.size = static_cast<uint32_t>(t.size());
    c.offset = bytes.size();
    bytes.append(t.data(), t.size());
  }
  void EndRow() { rowEnds.push_back(cells.size()); }

 private:
  void AddLong(std::string_view t, Kind k);  // one too long for a cell: held whole
};

// Rows as the lines of a CSV text, the form result sets are stored in:
// every value's text in double quotes with each quote inside it doubled
// (a NULL as an empty unquoted field, so it is told from the empty text),
// commas between the values, a line feed after each row. A driver that reads rows straight into this form saves the
// value objects of the other forms.
struct CsvRows {
  std::string text;
  std::vector<size_t> rowEnds;  // just past each row's line feed

  size_t Rows() const { return rowEnds.size(); }
  size_t RowBegin(size_t r) const { return r == 0 ? 0 : rowEnds[r - 1]; }
  std::string_view Row(size_t r) const { return std::string_view(text).substr(RowBegin(r), rowEnds[r] - RowBegin(r)); }
  void Clear() {
    text.clear();
    rowEnds.clear();
  }
};

// Appends `v` to `out` as one CSV field: in quotes, each quote inside doubled.
void AppendCsvField(std::string& out, std::string_view v);

struct ExecResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

// ---- driver side ----------------------------------------------------------

// The rows of one request; a request may hold several result sets.
class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual std::vector<std::string> Columns() const = 0;
  // The database's type name of each column ("" where the driver has none).
  virtual std::vector<std::string> ColumnTypeNames() const = 0;
  // Fills `row` with the next row; false at the end of the current set.
  virtual kv::Result<bool> Next(const Context& ctx, std::vector<Value>& row) = 0;
  // Appends up to `max` rows of the current set to `block` and returns how
  // many; fewer only at the end of the set. On an error the block holds an
  // unknown part of what was read. The default reads row by row.
  virtual kv::Result<size_t> NextBlock(const Context& ctx, size_t max, RowBlock& block);
  // Whether the current set can be read with NextCsv; the default cannot.
  virtual bool CanReadCsv() const { return false; }
  // Appends up to `max` rows of the current set to `rows` as CSV lines,
  // each value as the text its typed value gives, and returns how many;
  // fewer only at the end of the set. Only where CanReadCsv answers true.
  virtual kv::Result<size_t> NextCsv(const Context& ctx, size_t max, CsvRows& rows);
  // Advances to the next result set; false when there is none.
  virtual kv::Result<bool> NextResultSet(const Context& ctx) = 0;
  virtual Error Close() = 0;
};

// A statement prepared on one driver session; used only by the session's
// holder. Rows it returns may outlive its Close.
class DriverStmt {
 public:
  virtual ~DriverStmt() = default;
  virtual kv::Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, const Args& args) = 0;
  virtual kv::Result<ExecResult> Exec(const Context& ctx, const Args& args) = 0;
  virtual Error Close() = 0;
};

class DriverConn {
 public:
  virtual ~DriverConn() = default;
  // Prepares a statement on this session; the context bounds the preparing
  // only. A driver without prepared statements keeps this refusal.
  virtual kv::Result<std::unique_ptr<DriverStmt>> Prepare(const Context& ctx, std::string_view sql);
  virtual kv::Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql,
                                                        const Args& args) = 0;
  virtual kv::Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) = 0;
  virtual Error Ping(const Context& ctx) = 0;
  virtual Error Close() = 0;
  // False once the session can carry no further request (its peer closed
  // it, or a failure ended it): the pool then closes it instead of handing
  // it out again. Asked without a round trip, at each hand-over.
  virtual bool IsValid() const { return true; }
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual kv::Result<std::unique_ptr<DriverConn>> Open(const std::string& dsn) = 0;
};

// Registers a driver; a second registration under one name is refused.
Error Register(const std::string& name, std::shared_ptr<Driver> driver);
bool IsRegistered(const std::string& name);

// A driver returns this (or wraps it) when its session is unusable; the pool
// then closes the session instead of keeping it.
const Error& ErrBadConn();
const Error& ErrDatabaseClosed();  // "sql: database is closed"
const Error& ErrConnDone();        // "sql: connection is already closed"
const Error& ErrRowsClosed();      // "sql: Rows are closed"
const Error& ErrStmtClosed();      // "sql: statement is closed"

// ---- user side ------------------------------------------------------------

class DB;
struct Session;  // one pooled driver session (internal)

// Rows of one request. Closing gives a pool session back when the rows
// borrowed one for this request alone. Not copyable.
class Rows {
 public:
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  std::vector<std::string> Columns() const;
  std::vector<std::string> ColumnTypeNames() const;
  // Advances to the next row of the current set (false at its end).
  kv::Result<bool> Next();
  const std::vector<Value>& Row() const { return row_; }
  // The same row for a caller that moves its values out (the next Next
  // refills it).
  std::vector<Value>& MutableRow() { return row_; }
  // Appends up to `max` rows to `block` (see DriverRows::NextBlock); Row()
  // is not kept up to date by it.
  kv::Result<size_t> NextBlock(size_t max, RowBlock& block);
  // See DriverRows::CanReadCsv and NextCsv; Row() is not kept up to date.
  bool CanReadCsv() const;
  kv::Result<size_t> NextCsv(size_t max, CsvRows& rows);
  kv::Result<bool> NextResultSet();
  Error Close();

 private:
  friend class DB;
  friend class Conn;
  friend class Stmt;
  Rows(std::shared_ptr<DB> db, std::shared_ptr<Session> s, bool owns, Context ctx,
       std::unique_ptr<DriverRows> rows);
  std::shared_ptr<DB> db_;
  std::shared_ptr<Session> session_;
  bool ownsSession_;
  Context ctx_;
  std::unique_ptr<DriverRows> rows_;
  std::vector<Value> row_;
  bool closed_ = false;
};

// A prepared statement (see the header comment); Close is idempotent and
// also runs on destruction. Not copyable.
class Stmt {
 public:
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  kv::Result<std::unique_ptr<Rows>> Query(const Context& ctx, const Args& args = {});
  kv::Result<ExecResult> Exec(const Context& ctx, const Args& args = {});
  Error Close();
  const std::string& SQL() const { return sql_; }

 private:
  friend class DB;
  friend class Conn;
  Stmt(std::shared_ptr<DB> db, std::string sql, uint64_t id, std::shared_ptr<Session> pinned, uint64_t lease);
  // The session to run on (the pinned one, or one from the pool), with the
  // driver statement prepared there; owned tells whether it must go back.
  struct Use {
    std::shared_ptr<Session> session;
    DriverStmt* stmt = nullptr;
    bool owned = false;
  };
  kv::Result<Use> Begin(const Context& ctx);

  std::shared_ptr<DB> db_;
  std::string sql_;
  uint64_t id_;
  std::weak_ptr<Session> pinned_;  // a Conn's statement: its session, while lease_ holds
  uint64_t lease_ = 0;
  // Guarded by the pool's lock: sessions it was prepared on, and closed.
  std::vector<std::weak_ptr<Session>> sessions_;
  bool closed_ = false;
};

// A dedicated session taken from a pool; Close gives it back (idempotent).
class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  kv::Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view sql, const Args& args = {});
  kv::Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args = {});
  Error Ping(const Context& ctx);
  // Prepares on this Conn's session; the statement fails with
  // ErrConnDone() once the Conn is closed.
  kv::Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, std::string_view sql);
  // Gives the session back to the pool. Discard closes it instead.
  Error Close();
  Error Discard();
  // The driver's session, for driver-specific operations.
  DriverConn* Raw();

 private:
  friend class DB;
  Conn(std::shared_ptr<DB> db, std::shared_ptr<Session> s) : db_(std::move(db)), session_(std::move(s)) {}
  Error Release(bool discard);
  std::shared_ptr<DB> db_;
  std::shared_ptr<Session> session_;
};

struct PoolStats {
  int maxOpen = 0;  // 0: no limit
  int open = 0;     // in use and idle
  int inUse = 0;
  int idle = 0;
};

class DB : public std::enable_shared_from_this<DB> {
 public:
  // Fails only for an unknown driver; no session is opened yet.
  static kv::Result<std::shared_ptr<DB>> Open(const std::string& driverName, const std::string& dsn);

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  void SetMaxOpenConns(int n);  // <= 0: no limit
  void SetMaxIdleConns(int n);  // default 2; <= 0 keeps none
  PoolStats Stats() const;

  Error Ping(const Context& ctx);
  kv::Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view sql, const Args& args = {});
  kv::Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args = {});
  // Prepares once on a pooled session now (so errors in the text show at
  // once) and again on each further session that runs the statement.
  kv::Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, std::string_view sql);
  // Takes a dedicated session, waiting while the pool is at its limit.
  kv::Result<std::unique_ptr<Conn>> Connect(const Context& ctx);
  // Closes idle sessions now and in-use ones when they come back.
  Error Close();
  bool Closed() const;

 private:
  struct Private {};

 public:
  DB(Private, std::shared_ptr<Driver> d, std::string dsn);

 private:
  friend class Conn;
  friend class Rows;
  friend class Stmt;
  kv::Result<std::shared_ptr<Session>> Acquire(const Context& ctx);
  Error Put(std::shared_ptr<Session> s, bool discard);
  // The statement's driver statement on a session the caller holds,
  // prepared there first when it is not yet.
  kv::Result<DriverStmt*> PreparedOn(Stmt& st, const std::shared_ptr<Session>& s, const Context& ctx);
  Error CloseStmt(Stmt& st);

  std::shared_ptr<Driver> driver_;
  std::string dsn_;  // wiped when the pool closes: it may carry a password
  mutable std::mutex mu_;
  struct Waiters;
  std::unique_ptr<Waiters> waiters_;
  std::vector<std::shared_ptr<Session>> idle_;
  int open_ = 0;
  int inUse_ = 0;
  int maxOpen_ = 0;
  int maxIdle_ = 2;
  bool closed_ = false;
  uint64_t lastLease_ = 0;
  uint64_t lastStmtId_ = 0;
};

}  // namespace kv::sql
