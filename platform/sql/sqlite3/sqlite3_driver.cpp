// SQLite sessions over libsqlite3. A request may hold several statements;
// each statement is one result set (one without columns is executed when it
// becomes current and yields no rows). Arguments are consumed statement by
// statement in order. A context that ends interrupts a running statement
// through the progress handler.
#include "platform/sql/sqlite3/sqlite3_driver.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sql/sql.h"
#include "util/kernel_utils.h"

namespace kv::sql::sqlitedriver {

namespace {

Error SqliteError(::sqlite3* db, int rc) {
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(msg ? msg : sqlite3_errstr(rc), ext == 0 ? rc : ext);
}

int OnProgress(void* p) { return static_cast<const Context*>(p)->Done() ? 1 : 0; }

// Installs the context's interrupt for the duration of one library call.
class Interruptible {
 public:
  Interruptible(::sqlite3* db, const Context& ctx) : db_(db), ctx_(ctx) {
    sqlite3_progress_handler(db_, 64, &OnProgress, const_cast<Context*>(&ctx_));
  }
  ~Interruptible() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  Error Map(int rc) const {
    if (rc == SQLITE_INTERRUPT && ctx_.Done()) return ctx_.Err();
    return SqliteError(db_, rc);
  }

 private:
  ::sqlite3* db_;
  const Context& ctx_;
};

Error Bind(::sqlite3_stmt* st, int idx, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.index()) {
    case 0: rc = sqlite3_bind_null(st, idx); break;
    case 1: rc = sqlite3_bind_int64(st, idx, std::get<int64_t>(v)); break;
    case 2: {
      uint64_t u = std::get<uint64_t>(v);
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return Error("sql: uint64 values with high bit set are not supported");
      rc = sqlite3_bind_int64(st, idx, static_cast<sqlite3_int64>(u));
      break;
    }
    case 3: rc = sqlite3_bind_double(st, idx, std::get<double>(v)); break;
    case 4: {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case 5: {
      const auto& b = std::get<Bytes>(v);
      rc = sqlite3_bind_blob64(st, idx, b.data(), b.size(), SQLITE_TRANSIENT);
      break;
    }
    default: return Error::Format("sql: converting argument ${} type: unsupported type", idx);
  }
  if (rc != SQLITE_OK) return SqliteError(sqlite3_db_handle(st), rc);
  return {};
}

Value ColumnValue(::sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
      return Bytes(p, p + sqlite3_column_bytes(st, i));
    }
    default: return Value{};
  }
}

// The same conversions as ColumnValue, into a row block. The column's value
// is read through one sqlite3_column_value and the value accessors, which
// skip the per-call session locking and error bookkeeping of the column
// accessors; that is sound here because a session is only ever used by one
// thread at a time (it is opened without a mutex, see Open).
void AddColumn(::sqlite3_stmt* st, int i, RowBlock& block) {
  ::sqlite3_value* v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: block.AddInt64(static_cast<int64_t>(sqlite3_value_int64(v))); break;
    case SQLITE_FLOAT: block.AddDouble(sqlite3_value_double(v)); break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
      block.AddText(p ? std::string_view(p, n) : std::string_view());
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
      block.AddText(p ? std::string_view(p, n) : std::string_view(), RowBlock::kBlob);
      break;
    }
    default: block.AddNull();
  }
}

// The compiled statements of a prepared request text, in order, each with
// where the text after it begins (a null statement stands for blanks or a
// comment). They are compiled as the first run reaches them, not all at
// prepare time: a later statement may name a table an earlier one creates.
struct StatementCache {
  struct Compiled {
    ::sqlite3_stmt* st;
    size_t end;
  };
  std::vector<Compiled> list;
  bool busy = false;  // a cursor is using the list
  ~StatementCache() {
    for (auto& c : list) sqlite3_finalize(c.st);
  }
};

// Walks the statements of one request text; with a cache it reuses the
// statements compiled by earlier runs and keeps the ones it compiles.
class StatementCursor {
 public:
  StatementCursor(::sqlite3* db, std::string sql, Args args, std::shared_ptr<StatementCache> cache = nullptr)
      : db_(db), sql_(std::move(sql)), args_(std::move(args)), cache_(std::move(cache)) {
    if (cache_) cache_->busy = true;
  }
  ~StatementCursor() {
    Finalize();
    if (cache_) cache_->busy = false;
  }

  // Prepares and binds the next non-empty statement; false when none is left.
  kv::Result<bool> Advance() {
    Finalize();
    while (pos_ < sql_.size()) {
      if (cache_ && next_ < cache_->list.size()) {
        st_ = cache_->list[next_].st;
        pos_ = cache_->list[next_++].end;
        if (!st_) continue;
      } else {
        const char* start = sql_.data() + pos_;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, start, static_cast<int>(sql_.size() - pos_), &st_, &tail);
        if (rc != SQLITE_OK) return SqliteError(db_, rc);
        pos_ += static_cast<size_t>(tail - start);
        if (cache_) {
          cache_->list.push_back({st_, pos_});
          ++next_;
        }
        if (!st_) continue;  // only blanks or a comment
      }
      int n = sqlite3_bind_parameter_count(st_);
      if (nextArg_ + static_cast<size_t>(n) > args_.size())
        return Error::Format("sql: expected {} arguments, got {}", nextArg_ + n, args_.size());
      for (int i = 1; i <= n; ++i)
        if (auto e = Bind(st_, i, args_[nextArg_++]); !e.ok()) return e;
      return true;
    }
    return false;
  }
  Error CheckAllArgsUsed() const {
    if (nextArg_ != args_.size())
      return Error::Format("sql: expected {} arguments, got {}", nextArg_, args_.size());
    return {};
  }
  ::sqlite3_stmt* Stmt() const { return st_; }
  void Finalize() {
    if (st_ && cache_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    } else if (st_) {
      sqlite3_finalize(st_);
    }
    st_ = nullptr;
  }

 private:
  ::sqlite3* db_;
  std::string sql_;
  Args args_;
  std::shared_ptr<StatementCache> cache_;
  size_t pos_ = 0;
  size_t next_ = 0;  // index in the cache
  size_t nextArg_ = 0;
  ::sqlite3_stmt* st_ = nullptr;
};

class SqliteRows : public DriverRows {
 public:
  SqliteRows(::sqlite3* db, std::unique_ptr<StatementCursor> c) : db_(db), cur_(std::move(c)) {}

  // Makes the cursor's statement current; one without columns runs now.
  Error Enter(const Context& ctx) {
    done_ = false;
    if (cur_->Stmt() && sqlite3_column_count(cur_->Stmt()) == 0) {
      Interruptible in(db_, ctx);
      int rc;
      while ((rc = sqlite3_step(cur_->Stmt())) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return in.Map(rc);
      done_ = true;
    }
    return {};
  }

  std::vector<std::string> Columns() const override {
    std::vector<std::string> out;
    if (auto* st = cur_->Stmt())
      for (int i = 0; i < sqlite3_column_count(st); ++i) out.emplace_back(sqlite3_column_name(st, i));
    return out;
  }
  std::vector<std::string> ColumnTypeNames() const override {
    std::vector<std::string> out;
    if (auto* st = cur_->Stmt())
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const char* t = sqlite3_column_decltype(st, i);
        out.push_back(t ? ToUpper(t) : "");
      }
    return out;
  }
  kv::Result<bool> Next(const Context& ctx, std::vector<Value>& row) override {
    auto* st = cur_->Stmt();
    if (!st || done_) return false;
    Interruptible in(db_, ctx);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) return in.Map(rc);
    int n = sqlite3_column_count(st);
    row.clear();
    row.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(ColumnValue(st, i));
    return true;
  }
  // Reads the columns in place, straight into the block, under one
  // interrupt hook for the whole block.
  kv::Result<size_t> NextBlock(const Context& ctx, size_t max, RowBlock& block) override {
    auto* st = cur_->Stmt();
    if (!st || done_ || max == 0) return size_t{0};
    Interruptible in(db_, ctx);
    int n = sqlite3_column_count(st);
    size_t got = 0;
    while (got < max) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) {
        done_ = true;
        break;
      }
      if (rc != SQLITE_ROW) return in.Map(rc);
      for (int i = 0; i < n; ++i) AddColumn(st, i, block);
      block.EndRow();
      ++got;
    }
    return got;
  }
  kv::Result<bool> NextResultSet(const Context& ctx) override {
    auto more = cur_->Advance();
    if (!more.ok() || !*more) return more;
    if (auto e = Enter(ctx); !e.ok()) return e;
    return true;
  }
  Error Close() override {
    cur_.reset(new StatementCursor(db_, "", {}));  // gives a prepared statement's list back
    return {};
  }

 private:
  ::sqlite3* db_;
  std::unique_ptr<StatementCursor> cur_;
  bool done_ = false;
};

// The wait of one session for a file another session or process has
// locked: SQLite calls it with the count of its calls in this wait (0
// begins one) and gives up when it answers 0.
struct BusyWait {
  std::string path;
  std::chrono::steady_clock::time_point began;
  bool told = false;
};

std::mutex& NoticeMu() {
  static std::mutex mu;
  return mu;
}
std::function<void(const std::string&)>& Notice() {
  static std::function<void(const std::string&)> n;
  return n;
}
std::atomic<int> g_timeout_ms{kBusyTimeoutMs};
std::atomic<int> g_notice_ms{kBusyNoticeMs};

int WaitWhileBusy(void* arg, int count) {
  auto& w = *static_cast<BusyWait*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    w.began = now;
    w.told = false;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - w.began).count();
  if (waited >= g_timeout_ms.load()) return 0;
  if (!w.told && waited >= g_notice_ms.load()) {
    w.told = true;
    std::function<void(const std::string&)> notice;
    {
      std::lock_guard l(NoticeMu());
      notice = Notice();
    }
    if (notice) notice(w.path);
  }
  // Short sleeps first (another session's commit is over in a moment), then
  // a tenth of a second.
  static constexpr int kSleepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
  const int sleep = count < int(std::size(kSleepsMs)) ? kSleepsMs[count] : 100;
  sqlite3_sleep(sleep);
  return 1;
}

class SqliteConn : public DriverConn {
 public:
  SqliteConn(::sqlite3* db, std::unique_ptr<BusyWait> wait) : db_(db), wait_(std::move(wait)) {
    sqlite3_busy_handler(db_, WaitWhileBusy, wait_.get());
  }
  ~SqliteConn() override { Close(); }

  kv::Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql,
                                                const Args& args) override {
    return Run(ctx, sql, args, Recent(sql));
  }
  kv::Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    return Execute(ctx, sql, args, Recent(sql));
  }
  kv::Result<std::unique_ptr<DriverStmt>> Prepare(const Context& ctx, std::string_view sql) override;

  // With a cache (a prepared statement's), its compiled statements are
  // reused unless another run still uses them.
  kv::Result<std::unique_ptr<DriverRows>> Run(const Context& ctx, std::string_view sql, const Args& args,
                                              const std::shared_ptr<StatementCache>& cache) {
    if (!db_) return ErrBadConn();
    if (auto e = ctx.Err(); !e.ok()) return e;
    auto cur = std::make_unique<StatementCursor>(db_, std::string(sql), args, Usable(cache));
    auto first = cur->Advance();
    if (!first.ok()) return first.error();
    auto rows = std::make_unique<SqliteRows>(db_, std::move(cur));
    if (*first)
      if (auto e = rows->Enter(ctx); !e.ok()) return e;
    return std::unique_ptr<DriverRows>(std::move(rows));
  }

  kv::Result<ExecResult> Execute(const Context& ctx, std::string_view sql, const Args& args,
                                 const std::shared_ptr<StatementCache>& cache) {
    if (!db_) return ErrBadConn();
    if (auto e = ctx.Err(); !e.ok()) return e;
    if (args.size() == 1)
      if (auto* b = std::get_if<std::shared_ptr<const Batch>>(&args[0])) return ExecBatch(ctx, sql, **b, cache);
    StatementCursor cur(db_, std::string(sql), args, Usable(cache));
    ExecResult res;
    Interruptible in(db_, ctx);
    for (;;) {
      auto more = cur.Advance();
      if (!more.ok()) return more.error();
      if (!*more) break;
      int rc;
      while ((rc = sqlite3_step(cur.Stmt())) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return in.Map(rc);
      res.rowsAffected = sqlite3_changes64(db_);
      res.lastInsertId = sqlite3_last_insert_rowid(db_);
    }
    if (auto e = cur.CheckAllArgsUsed(); !e.ok()) return e;
    return res;
  }

  Error Ping(const Context& ctx) override {
    if (!db_) return ErrBadConn();
    return ctx.Err();
  }
  ::sqlite3* Handle() const { return db_; }

  Error Close() override {
    if (!db_) return {};
    recent_.clear();
    // Statements still open keep the handle alive until they are finalized,
    // past this session's wait record: they wait with SQLite's own timer.
    sqlite3_busy_timeout(db_, g_timeout_ms.load());
    int rc = sqlite3_close_v2(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) return SqliteError(nullptr, rc);
    return {};
  }

 private:
  static std::shared_ptr<StatementCache> Usable(const std::shared_ptr<StatementCache>& cache) {
    return cache && !cache->busy ? cache : nullptr;
  }

  // The compiled statements of the texts run lately on this session, the
  // latest first: the stores run the same few texts for every cell, and
  // compiling a statement costs more than running one of theirs. A text
  // not among them takes the place of the oldest.
  std::shared_ptr<StatementCache> Recent(std::string_view sql) {
    for (size_t i = 0; i < recent_.size(); ++i) {
      if (recent_[i].first != sql) continue;
      std::rotate(recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(i),
                  recent_.begin() + static_cast<ptrdiff_t>(i) + 1);
      return recent_.front().second;
    }
    if (recent_.size() == kRecentTexts) recent_.pop_back();
    recent_.emplace(recent_.begin(), std::string(sql), std::make_shared<StatementCache>());
    return recent_.front().second;
  }
  static constexpr size_t kRecentTexts = 32;
  std::vector<std::pair<std::string, std::shared_ptr<StatementCache>>> recent_;

  kv::Result<ExecResult> ExecBatch(const Context& ctx, std::string_view sql, const Batch& batch,
                                   const std::shared_ptr<StatementCache>& cache) {
    ExecResult total;
    for (const auto& row : batch.rows) {
      auto r = Execute(ctx, sql, row, cache);
      if (!r.ok()) return r.error();
      total.rowsAffected += r->rowsAffected;
      total.lastInsertId = r->lastInsertId;
    }
    return total;
  }

  ::sqlite3* db_;
  std::unique_ptr<BusyWait> wait_;  // outlives db_ (closed first)
};

// A prepared request text: its first statement is compiled at once, so
// that a mistake in it shows when preparing.
class SqliteStmt : public DriverStmt {
 public:
  SqliteStmt(SqliteConn& conn, std::string sql) : conn_(conn), sql_(std::move(sql)) {}
  ~SqliteStmt() override { Close(); }

  Error Compile(const Context& ctx) {
    if (auto e = ctx.Err(); !e.ok()) return e;
    ::sqlite3* db = conn_.Handle();
    size_t pos = 0;
    while (pos < sql_.size()) {
      const char* start = sql_.data() + pos;
      const char* tail = nullptr;
      ::sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v2(db, start, static_cast<int>(sql_.size() - pos), &st, &tail);
      if (rc != SQLITE_OK) return SqliteError(db, rc);
      pos += static_cast<size_t>(tail - start);
      cache_->list.push_back({st, pos});
      if (st) break;
    }
    return {};
  }
  kv::Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, const Args& args) override {
    if (!cache_) return ErrStmtClosed();
    return conn_.Run(ctx, sql_, args, cache_);
  }
  kv::Result<ExecResult> Exec(const Context& ctx, const Args& args) override {
    if (!cache_) return ErrStmtClosed();
    return conn_.Execute(ctx, sql_, args, cache_);
  }
  // Rows still reading hold the compiled statements until they close.
  Error Close() override {
    cache_.reset();
    return {};
  }

 private:
  SqliteConn& conn_;
  std::string sql_;
  std::shared_ptr<StatementCache> cache_ = std::make_shared<StatementCache>();
};

kv::Result<std::unique_ptr<DriverStmt>> SqliteConn::Prepare(const Context& ctx, std::string_view sql) {
  if (!db_) return ErrBadConn();
  auto st = std::make_unique<SqliteStmt>(*this, std::string(sql));
  if (auto e = st->Compile(ctx); !e.ok()) return e;
  return std::unique_ptr<DriverStmt>(std::move(st));
}

class SqliteDriver : public Driver {
 public:
  kv::Result<std::unique_ptr<DriverConn>> Open(const std::string& dsn) override {
    ::sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(dsn.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      Error e = SqliteError(db, rc);
      sqlite3_close_v2(db);
      return e;
    }
    sqlite3_extended_result_codes(db, 1);
    auto wait = std::make_unique<BusyWait>();
    wait->path = dsn;
    return std::unique_ptr<DriverConn>(std::make_unique<SqliteConn>(db, std::move(wait)));
  }
};

}  // namespace

void SetBusyNotice(std::function<void(const std::string& path)> notice) {
  std::lock_guard l(NoticeMu());
  Notice() = std::move(notice);
}

void SetBusyWaitForTesting(int timeout_ms, int notice_ms) {
  g_timeout_ms = timeout_ms;
  g_notice_ms = notice_ms;
}

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before the library starts (later it refuses both, and keeps its
    // defaults): a session's open carves out a hundred lookaside slots and
    // its first page read sets up room for twenty pages, each time writing
    // into every page of both, about 200 KB. The kernel's store sessions
    // read a few pages; a page or a small block is then taken when used.
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sql::Register(kDriverName, std::make_shared<SqliteDriver>());
  });
}

int PrimaryCode(const Error& err) { return !err.ok() ? (err.Code() & 0xff) : 0; }

}  // namespace kv::sql::sqlitedriver
