// Driver registry and the session pool. The pool's invariants, kept under
// mu_: open_ counts sessions that exist (idle or in use), inUse_ those handed
// out; a session handed out is owned by exactly one Conn or Rows until Put.
#include "platform/sql/sql.h"

#include <chrono>
#include <condition_variable>
#include <map>

namespace kv::sql {

struct Session {
  std::unique_ptr<DriverConn> conn;
  bool bad = false;
};

struct DB::Waiters {
  std::condition_variable cv;
};

namespace {

std::mutex& RegistryMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::shared_ptr<Driver>>& Drivers() {
  static auto* m = new std::map<std::string, std::shared_ptr<Driver>>();
  return *m;
}

// Notes a session as unusable when the driver says so.
template <typename T>
void MarkBad(Session& s, const T& r) {
  if constexpr (std::is_same_v<T, Error>) {
    if (r && r.Is(ErrBadConn())) s.bad = true;
  } else {
    if (!r.ok() && r.error().Is(ErrBadConn())) s.bad = true;
  }
}

}  // namespace

const Error& ErrBadConn() {
  static const Error e("driver: bad connection");
  return e;
}
const Error& ErrDatabaseClosed() {
  static const Error e("sql: database is closed");
  return e;
}
const Error& ErrConnDone() {
  static const Error e("sql: connection is already closed");
  return e;
}
const Error& ErrRowsClosed() {
  static const Error e("sql: Rows are closed");
  return e;
}

Error Register(const std::string& name, std::shared_ptr<Driver> driver) {
  if (!driver) return Error("sql: Register driver is nil");
  std::lock_guard l(RegistryMu());
  if (!Drivers().emplace(name, std::move(driver)).second)
    return Error::Format("sql: Register called twice for driver {}", name);
  return {};
}

bool IsRegistered(const std::string& name) {
  std::lock_guard l(RegistryMu());
  return Drivers().count(name) > 0;
}

// ---- row blocks -----------------------------------------------------------

void RowBlock::Add(Value&& v) {
  if (auto* t = std::get_if<std::string>(&v); t && t->size() <= UINT32_MAX) return AddText(*t);
  if (auto* b = std::get_if<Bytes>(&v); b && b->size() <= UINT32_MAX)
    return AddText(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()), kBlob);
  Cell c;
  switch (v.index()) {
    case 0: break;
    case 1: c.kind = kInt64, c.i = std::get<int64_t>(v); break;
    case 2: c.kind = kUint64, c.u = std::get<uint64_t>(v); break;
    case 3: c.kind = kDouble, c.d = std::get<double>(v); break;
    default:
      c.kind = kHeld;
      c.offset = held.size();
      held.push_back(std::move(v));
  }
  cells.push_back(c);
}

void RowBlock::AddLong(std::string_view t, Kind k) {
  Add(k == kText ? Value(std::string(t)) : Value(Bytes(t.begin(), t.end())));
}

kv::Result<size_t> DriverRows::NextBlock(const Context& ctx, size_t max, RowBlock& block) {
  std::vector<Value> row;
  size_t n = 0;
  while (n < max) {
    auto more = Next(ctx, row);
    if (!more.ok()) return more.error();
    if (!*more) break;
    for (auto& v : row) block.Add(std::move(v));
    block.EndRow();
    ++n;
  }
  return n;
}

// ---- DB -------------------------------------------------------------------

kv::Result<std::shared_ptr<DB>> DB::Open(const std::string& driverName, const std::string& dsn) {
  std::shared_ptr<Driver> d;
  {
    std::lock_guard l(RegistryMu());
    auto it = Drivers().find(driverName);
    if (it == Drivers().end())
      return Error::Format("sql: unknown driver \"{}\" (forgotten import?)", driverName);
    d = it->second;
  }
  return std::make_shared<DB>(Private{}, std::move(d), dsn);
}

DB::DB(Private, std::shared_ptr<Driver> d, std::string dsn)
    : driver_(std::move(d)), dsn_(std::move(dsn)), waiters_(std::make_unique<Waiters>()) {}

DB::~DB() { Close(); }

void DB::SetMaxOpenConns(int n) {
  std::lock_guard l(mu_);
  maxOpen_ = n < 0 ? 0 : n;
  if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
  waiters_->cv.notify_all();
}

void DB::SetMaxIdleConns(int n) {
  std::vector<std::shared_ptr<Session>> drop;
  {
    std::lock_guard l(mu_);
    maxIdle_ = n < 0 ? 0 : n;
    if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
    while (static_cast<int>(idle_.size()) > maxIdle_) {
      drop.push_back(std::move(idle_.back()));
      idle_.pop_back();
      --open_;
    }
    waiters_->cv.notify_all();
  }
  for (auto& s : drop) s->conn->Close();
}

PoolStats DB::Stats() const {
  std::lock_guard l(mu_);
  return PoolStats{maxOpen_, open_, inUse_, static_cast<int>(idle_.size())};
}

bool DB::Closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

kv::Result<std::shared_ptr<Session>> DB::Acquire(const Context& ctx) {
  std::unique_lock l(mu_);
  for (;;) {
    if (closed_) return ErrDatabaseClosed();
    if (auto e = ctx.Err()) return e;
    if (!idle_.empty()) {
      auto s = std::move(idle_.back());
      idle_.pop_back();
      ++inUse_;
      return s;
    }
    if (maxOpen_ == 0 || open_ < maxOpen_) break;
    // At the limit: wait for a session to come back or the context to end.
    // The slice bounds how late a cancellation is noticed.
    waiters_->cv.wait_for(l, std::chrono::milliseconds(20));
  }
  ++open_;
  ++inUse_;
  l.unlock();
  auto c = driver_->Open(dsn_);
  if (!c.ok()) {
    l.lock();
    --open_;
    --inUse_;
    waiters_->cv.notify_all();
    return c.error();
  }
  auto s = std::make_shared<Session>();
  s->conn = std::move(c).value();
  return s;
}

Error DB::Put(std::shared_ptr<Session> s, bool discard) {
  bool closeIt = false;
  {
    std::lock_guard l(mu_);
    --inUse_;
    if (discard || s->bad || closed_ || static_cast<int>(idle_.size()) >= maxIdle_) {
      closeIt = true;
      --open_;
    } else {
      idle_.push_back(s);
    }
    waiters_->cv.notify_all();
  }
  if (closeIt) return s->conn->Close();
  return {};
}

Error DB::Close() {
  std::vector<std::shared_ptr<Session>> drop;
  {
    std::lock_guard l(mu_);
    if (closed_) return {};
    closed_ = true;
    drop.swap(idle_);
    open_ -= static_cast<int>(drop.size());
    waiters_->cv.notify_all();
  }
  Error first;
  for (auto& s : drop) {
    Error e = s->conn->Close();
    if (e && !first) first = e;
  }
  return first;
}

Error DB::Ping(const Context& ctx) {
  auto s = Acquire(ctx);
  if (!s.ok()) return s.error();
  Error e = (*s)->conn->Ping(ctx);
  MarkBad(**s, e);
  Put(*s, false);
  return e;
}

kv::Result<std::unique_ptr<Rows>> DB::Query(const Context& ctx, std::string_view sql, const Args& args) {
  auto s = Acquire(ctx);
  if (!s.ok()) return s.error();
  auto r = (*s)->conn->Query(ctx, sql, args);
  MarkBad(**s, r);
  if (!r.ok()) {
    Put(*s, false);
    return r.error();
  }
  return std::unique_ptr<Rows>(new Rows(shared_from_this(), *s, true, ctx, std::move(r).value()));
}

kv::Result<ExecResult> DB::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  auto s = Acquire(ctx);
  if (!s.ok()) return s.error();
  auto r = (*s)->conn->Exec(ctx, sql, args);
  MarkBad(**s, r);
  Put(*s, false);
  return r;
}

kv::Result<std::unique_ptr<Conn>> DB::Connect(const Context& ctx) {
  auto s = Acquire(ctx);
  if (!s.ok()) return s.error();
  return std::unique_ptr<Conn>(new Conn(shared_from_this(), *s));
}

// ---- Conn -----------------------------------------------------------------

Conn::~Conn() { Release(false); }

Error Conn::Release(bool discard) {
  if (!session_) return ErrConnDone();
  auto s = std::move(session_);
  session_.reset();
  return db_->Put(std::move(s), discard);
}

Error Conn::Close() { return Release(false); }
Error Conn::Discard() { return Release(true); }

DriverConn* Conn::Raw() { return session_ ? session_->conn.get() : nullptr; }

kv::Result<std::unique_ptr<Rows>> Conn::Query(const Context& ctx, std::string_view sql, const Args& args) {
  if (!session_) return ErrConnDone();
  if (db_->Closed()) return ErrDatabaseClosed();
  auto r = session_->conn->Query(ctx, sql, args);
  MarkBad(*session_, r);
  if (!r.ok()) return r.error();
  return std::unique_ptr<Rows>(new Rows(db_, session_, false, ctx, std::move(r).value()));
}

kv::Result<ExecResult> Conn::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  if (!session_) return ErrConnDone();
  if (db_->Closed()) return ErrDatabaseClosed();
  auto r = session_->conn->Exec(ctx, sql, args);
  MarkBad(*session_, r);
  return r;
}

Error Conn::Ping(const Context& ctx) {
  if (!session_) return ErrConnDone();
  if (db_->Closed()) return ErrDatabaseClosed();
  Error e = session_->conn->Ping(ctx);
  MarkBad(*session_, e);
  return e;
}

// ---- Rows -----------------------------------------------------------------

Rows::Rows(std::shared_ptr<DB> db, std::shared_ptr<Session> s, bool owns, Context ctx,
           std::unique_ptr<DriverRows> rows)
    : db_(std::move(db)), session_(std::move(s)), ownsSession_(owns), ctx_(std::move(ctx)), rows_(std::move(rows)) {}

Rows::~Rows() { Close(); }

std::vector<std::string> Rows::Columns() const { return closed_ ? std::vector<std::string>{} : rows_->Columns(); }

std::vector<std::string> Rows::ColumnTypeNames() const {
  return closed_ ? std::vector<std::string>{} : rows_->ColumnTypeNames();
}

kv::Result<bool> Rows::Next() {
  if (closed_) return ErrRowsClosed();
  auto r = rows_->Next(ctx_, row_);
  MarkBad(*session_, r);
  return r;
}

kv::Result<size_t> Rows::NextBlock(size_t max, RowBlock& block) {
  if (closed_) return ErrRowsClosed();
  auto r = rows_->NextBlock(ctx_, max, block);
  MarkBad(*session_, r);
  return r;
}

kv::Result<bool> Rows::NextResultSet() {
  if (closed_) return ErrRowsClosed();
  row_.clear();
  auto r = rows_->NextResultSet(ctx_);
  MarkBad(*session_, r);
  return r;
}

Error Rows::Close() {
  if (closed_) return {};
  closed_ = true;
  Error e = rows_->Close();
  rows_.reset();
  if (ownsSession_) db_->Put(std::move(session_), false);
  session_.reset();
  return e;
}

}  // namespace kv::sql
