// Driver registry and the session pool. The pool's invariants, kept under
// mu_: open_ counts sessions that exist (idle or in use), inUse_ those handed
// out; a session handed out is owned by exactly one Conn or Rows (or, for a
// moment, a Stmt closing its driver statement there) until Put.
#include "platform/sql/sql.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>

#include "util/wiping.h"

namespace kv::sql {

// One driver connection with its pool state. Shared pointers keep it alive for its holders, while
// a Stmt refers to it only weakly and so cannot keep a dropped session around.
struct Session {
  std::unique_ptr<DriverConn> conn;
  bool bad = false;
  // Driver statements by the id of their Stmt; touched only by whoever
  // holds the session, or closes it.
  std::map<uint64_t, std::unique_ptr<DriverStmt>> stmts;
  // Guarded by DB::mu_.
  uint64_t lease = 0;  // not 0 while handed out; a new number each time
  // True exactly while the session is in idle_; CloseStmt relies on this to decide whether it may
  // borrow it.
  bool idle = false;
  // Set under the lock before the driver's close runs, so that CloseStmt leaves the session's
  // statements to CloseSession.
  bool closed = false;
  std::vector<uint64_t> closeLater;  // statements closed while someone held the session
};

struct DB::Waiters {
  std::condition_variable cv;
};

namespace {

// Built on first use, so a driver may register from a static initializer in any file, whatever
// order those run in.
std::mutex& RegistryMu() {
  static std::mutex mu;
  return mu;
}
// Left allocated for the life of the process, so code running in static destructors can still look
// drivers up. Callers hold RegistryMu.
std::map<std::string, std::shared_ptr<Driver>>& Drivers() {
  static auto* m = new std::map<std::string, std::shared_ptr<Driver>>();
  return *m;
}

// Notes a session as unusable when the driver says so.
template <typename T>
void MarkBad(Session& s, const T& r) {
  // An Error is tested directly, a Result through its error(). The flag is only ever set, and Put
  // reads it, so callers must mark a session before giving it back.
  if constexpr (std::is_same_v<T, Error>) {
    if (!r.ok() && r.Is(ErrBadConn())) s.bad = true;
  } else {
    if (!r.ok() && r.error().Is(ErrBadConn())) s.bad = true;
  }
}

// The caller must hold the session and not mu_, since closing calls into the driver. Unknown ids
// are skipped.
void CloseStmts(Session& s, const std::vector<uint64_t>& ids) {
  for (uint64_t id : ids) {
    auto it = s.stmts.find(id);
    if (it == s.stmts.end()) continue;
    it->second->Close();
    s.stmts.erase(it);
  }
}

// Statements first: a driver may refuse to close a session that still has
// statements open.
Error CloseSession(Session& s) {
  // Errors from the statements are dropped; the result is that of closing the connection.
  for (auto& [id, st] : s.stmts) st->Close();
  s.stmts.clear();
  return s.conn->Close();
}

}  // namespace

kv::Result<std::unique_ptr<DriverStmt>> DriverConn::Prepare(const Context&, std::string_view) {
  return Error("sql: driver does not support prepared statements");
}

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
const Error& ErrStmtClosed() {
  static const Error e("sql: statement is closed");
  return e;
}

Error Register(const std::string& name, std::shared_ptr<Driver> driver) {
  if (!driver) return Error("sql: Register driver is nil");
  std::lock_guard l(RegistryMu());
  // emplace leaves an existing entry alone, so the first driver under a name stays registered.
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
  // Text and bytes of up to UINT32_MAX (4,294,967,295) bytes take the compact path; longer ones
  // fall through to the default case and are kept whole in held.
  if (auto* t = std::get_if<std::string>(&v); t && t->size() <= UINT32_MAX) return AddText(*t);
  if (auto* b = std::get_if<Bytes>(&v); b && b->size() <= UINT32_MAX)
    return AddText(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()), kBlob);
  Cell c;
  switch (v.index()) {
    // NULL adds a cell as well, left in its initial state, so that the row keeps one cell per
    // column.
    case 0: break;
    case 1: c.kind = kInt64, c.i = std::get<int64_t>(v); break;
    case 2: c.kind = kUint64, c.u = std::get<uint64_t>(v); break;
    case 3: c.kind = kDouble, c.d = std::get<double>(v); break;
    default:
      c.kind = kHeld;
      // For a held value the offset is its index in held, so it is read before the push: the first
      // one gets 0.
      c.offset = held.size();
      held.push_back(std::move(v));
  }
  cells.push_back(c);
}

void RowBlock::AddLong(std::string_view t, Kind k) {
  Add(k == kText ? Value(std::string(t)) : Value(Bytes(t.begin(), t.end())));
}

// Fallback for drivers that only read row by row. A count below max means the rows have ended. On
// an error, rows added before it stay in the block.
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

kv::Result<size_t> DriverRows::NextCsv(const Context&, size_t, CsvRows&) {
  return Error("sql: driver does not read rows as CSV");
}

// ---- DB -------------------------------------------------------------------

kv::Result<std::shared_ptr<DB>> DB::Open(const std::string& driverName, const std::string& dsn) {
  std::shared_ptr<Driver> d;
  {
    // The lock covers only the lookup; the shared pointer copied out keeps the driver alive
    // afterwards.
    std::lock_guard l(RegistryMu());
    auto it = Drivers().find(driverName);
    if (it == Drivers().end())
      return Error::Format("sql: unknown driver \"{}\" (forgotten import?)", driverName);
    d = it->second;
  }
  // No session is opened yet, so a wrong dsn shows only when the first session is needed.
  return std::make_shared<DB>(Private{}, std::move(d), dsn);
}

DB::DB(Private, std::shared_ptr<Driver> d, std::string dsn)
    : driver_(std::move(d)), dsn_(std::move(dsn)), waiters_(std::make_unique<Waiters>()) {}

// Conn, Stmt and Rows each share ownership of the DB, so this runs only after the last of them is
// gone and no session is still handed out.
DB::~DB() { Close(); }

void DB::SetMaxOpenConns(int n) {
  std::lock_guard l(mu_);
  // 0 means no limit. The idle limit is pulled down with this one (10 idle with a new maximum of 4
  // becomes 4) but is not raised again later.
  maxOpen_ = n < 0 ? 0 : n;
  if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
  // A raised limit may let waiting callers open a session at once.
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
      // The marks and the count change under the lock, so no one can pick up a session that is
      // about to be closed.
      drop.back()->idle = false;
      drop.back()->closed = true;
      --open_;
    }
    waiters_->cv.notify_all();
  }
  // Closing calls the driver, which may be slow, so it happens with the lock released.
  for (auto& s : drop) CloseSession(*s);
}

PoolStats DB::Stats() const {
  std::lock_guard l(mu_);
  return PoolStats{maxOpen_, open_, inUse_, static_cast<int>(idle_.size())};
}

bool DB::Closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

// Returns a session with a fresh lease, counted in inUse_; the caller must hand it to Put exactly
// once. It prefers the idle session returned last, opens a new one if the limit allows, and
// otherwise waits.
kv::Result<std::shared_ptr<Session>> DB::Acquire(const Context& ctx) {
  std::unique_lock l(mu_);
  for (;;) {
    if (closed_) return ErrDatabaseClosed();
    if (auto e = ctx.Err(); !e.ok()) return e;
    if (!idle_.empty()) {
      auto s = std::move(idle_.back());
      idle_.pop_back();
      s->idle = false;
      // A session that died while it was idle (its peer restarted) is
      // closed, never handed out to fail its holder's request.
      if (!s->conn->IsValid()) {
        s->closed = true;
        --open_;
        // The lock is dropped for the driver's close, so other threads may change the pool
        // meanwhile; the loop then starts over with all its checks.
        l.unlock();
        (void)CloseSession(*s);
        l.lock();
        continue;
      }
      s->lease = ++lastLease_;
      ++inUse_;
      return s;
    }
    if (maxOpen_ == 0 || open_ < maxOpen_) break;
    // At the limit: wait for a session to come back or the context to end.
    // The slice bounds how late a cancellation is noticed.
    waiters_->cv.wait_for(l, std::chrono::milliseconds(20));
  }
  // The slot is counted before the lock is released. With a limit of 1, a second caller arriving
  // while the first is still opening finds open_ at 1 and waits.
  ++open_;
  ++inUse_;
  // The copy lets Close drop the original while this session opens.
  std::string dsn = dsn_;
  l.unlock();
  auto c = driver_->Open(dsn);
  // The copy is wiped whether or not the open succeeded.
  WipeString(dsn);
  if (!c.ok()) {
    l.lock();
    // A failed open gives back the slot it reserved and wakes the waiters, one of which may now
    // use it.
    --open_;
    --inUse_;
    waiters_->cv.notify_all();
    return c.error();
  }
  auto s = std::make_shared<Session>();
  s->conn = std::move(c).value();
  // The DB may have been closed while this session was opening. It is still handed out, and Put
  // closes it on its return.
  l.lock();
  s->lease = ++lastLease_;
  return s;
}

// Ends a lease and either keeps the session for reuse or closes it. The result can be an error
// only when the session is closed.
Error DB::Put(std::shared_ptr<Session> s, bool discard) {
  bool closeIt = false;
  for (;;) {
    std::vector<uint64_t> later;
    {
      std::lock_guard l(mu_);
      // The empty check and the release share one locked section. CloseStmt adds ids under the
      // same lock, so none can slip in between them.
      if (s->closeLater.empty()) {
        --inUse_;
        // From here on a Stmt prepared on the old Conn no longer matches and reports the
        // connection as done.
        s->lease = 0;
        // With maxIdle_ at 2 and two sessions already idle, a third is closed rather than kept.
        if (discard || s->bad || closed_ || static_cast<int>(idle_.size()) >= maxIdle_ || !s->conn->IsValid()) {
          closeIt = true;
          s->closed = true;
          --open_;
        } else {
          s->idle = true;
          idle_.push_back(s);
        }
        waiters_->cv.notify_all();
        break;
      }
      // The ids are taken out under the lock and closed outside it. More may arrive during that
      // time, so the loop checks again.
      later.swap(s->closeLater);
    }
    // Still held: statements closed meanwhile are closed here, before the
    // session can go to anyone else.
    CloseStmts(*s, later);
  }
  if (closeIt) return CloseSession(*s);
  return {};
}

// Closes only the idle sessions. Those in use stay counted in open_ and are closed by Put as they
// return: with 5 open and 3 idle, open_ drops to 2.
Error DB::Close() {
  std::vector<std::shared_ptr<Session>> drop;
  {
    std::lock_guard l(mu_);
    if (closed_) return {};
    closed_ = true;
    // It carries the password: no session is opened from it any more.
    WipeString(dsn_);
    drop.swap(idle_);
    for (auto& s : drop) s->idle = false, s->closed = true;
    open_ -= static_cast<int>(drop.size());
    // Waiting callers wake, see closed_ and return ErrDatabaseClosed.
    waiters_->cv.notify_all();
  }
  Error first;
  for (auto& s : drop) {
    Error e = CloseSession(*s);
    // The first error is kept, yet the remaining sessions are still closed.
    if (!e.ok() && first.ok()) first = e;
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
  // The session now belongs to the Rows, whose Close returns it to the pool; an unclosed Rows
  // keeps it in use until destroyed.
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

kv::Result<std::unique_ptr<Stmt>> DB::Prepare(const Context& ctx, std::string_view sql) {
  auto s = Acquire(ctx);
  if (!s.ok()) return s.error();
  uint64_t id;
  {
    std::lock_guard l(mu_);
    id = ++lastStmtId_;
  }
  // A null session and lease 0 mark a statement bound to no session. It may run on any of them and
  // is prepared on each at first use.
  std::unique_ptr<Stmt> st(new Stmt(shared_from_this(), std::string(sql), id, nullptr, 0));
  // Preparing on one session right away reports errors in the SQL here and not at the first run.
  // The driver statement stays with that session when it returns to the pool.
  auto d = PreparedOn(*st, *s, ctx);
  Put(*s, false);
  if (!d.ok()) return d.error();
  return st;
}

// The caller must hold the session, which is why stmts is read without the lock. The returned
// pointer is owned by the session and is valid only while the statement stays open there.
kv::Result<DriverStmt*> DB::PreparedOn(Stmt& st, const std::shared_ptr<Session>& s, const Context& ctx) {
  auto it = s->stmts.find(st.id_);
  if (it != s->stmts.end()) return it->second.get();
  auto p = s->conn->Prepare(ctx, st.sql_);
  MarkBad(*s, p);
  if (!p.ok()) return p.error();
  {
    std::lock_guard l(mu_);
    // The Stmt may have been closed during the unlocked prepare. CloseStmt visits only listed
    // sessions, so adding one after it ran would leave the driver statement open until the session
    // closes.
    if (!st.closed_) {
      auto& list = st.sessions_;
      // Sessions that are gone are pruned here, so a long-lived Stmt does not collect dead
      // entries.
      list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
      list.push_back(s);
      DriverStmt* raw = p->get();
      s->stmts.emplace(st.id_, std::move(p).value());
      return raw;
    }
  }
  (*p)->Close();  // the Stmt was closed while this was being prepared
  return ErrStmtClosed();
}

// Closes the statement on each live session that has it, in one of three ways: idle sessions are
// borrowed from the pool, the one held by the caller's own Conn is used directly, and those held
// by others get a note for Put. Errors from the noted ones are not reported here.
Error DB::CloseStmt(Stmt& st) {
  std::vector<std::shared_ptr<Session>> held, borrowed;
  {
    std::lock_guard l(mu_);
    if (st.closed_) return {};
    st.closed_ = true;
    // The pinned session counts as the caller's own only while its lease is unchanged; otherwise
    // someone else may be using it.
    auto pinned = st.pinned_.lock();
    for (const auto& w : st.sessions_) {
      auto s = w.lock();
      if (!s || s->closed) continue;
      if (s->idle) {
        // Taken from the pool for as long as its statement takes to close.
        idle_.erase(std::find(idle_.begin(), idle_.end(), s));
        s->idle = false;
        s->lease = ++lastLease_;
        ++inUse_;
        borrowed.push_back(s);
      } else if (s == pinned && s->lease == st.lease_) {
        held.push_back(s);  // the caller's own Conn holds it
      } else {
        // Another holder may be using the driver statement right now, such as a Rows still being
        // read, so closing waits for that holder's Put.
        s->closeLater.push_back(st.id_);
      }
    }
    st.sessions_.clear();
  }
  Error first;
  for (auto* list : {&held, &borrowed})
    for (auto& s : *list) {
      auto it = s->stmts.find(st.id_);
      if (it == s->stmts.end()) continue;
      Error e = it->second->Close();
      s->stmts.erase(it);
      if (!e.ok() && first.ok()) first = e;
    }
  // Borrowed sessions return only after their statement is closed, so the next holder never meets
  // it half closed.
  for (auto& s : borrowed) Put(s, false);
  return first;
}

kv::Result<std::unique_ptr<Conn>> DB::Connect(const Context& ctx) {
  auto s = Acquire(ctx);
  if (!s.ok()) return s.error();
  return std::unique_ptr<Conn>(new Conn(shared_from_this(), *s));
}

// ---- Conn -----------------------------------------------------------------

Conn::~Conn() { Release(false); }

// Moving the session out first makes a second call return ErrConnDone instead of putting the
// session back twice.
Error Conn::Release(bool discard) {
  if (!session_) return ErrConnDone();
  auto s = std::move(session_);
  session_.reset();
  return db_->Put(std::move(s), discard);
}

Error Conn::Close() { return Release(false); }
Error Conn::Discard() { return Release(true); }

// The pointer stays owned by the session and must not be used after this Conn is closed.
DriverConn* Conn::Raw() { return session_ ? session_->conn.get() : nullptr; }

kv::Result<std::unique_ptr<Rows>> Conn::Query(const Context& ctx, std::string_view sql, const Args& args) {
  if (!session_) return ErrConnDone();
  // Closing the DB leaves sessions in use open, so the Conn itself must refuse new work.
  if (db_->Closed()) return ErrDatabaseClosed();
  auto r = session_->conn->Query(ctx, sql, args);
  MarkBad(*session_, r);
  if (!r.ok()) return r.error();
  // Passing false leaves the session with this Conn; closing the Rows does not return it to the
  // pool.
  return std::unique_ptr<Rows>(new Rows(db_, session_, false, ctx, std::move(r).value()));
}

kv::Result<ExecResult> Conn::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  if (!session_) return ErrConnDone();
  if (db_->Closed()) return ErrDatabaseClosed();
  auto r = session_->conn->Exec(ctx, sql, args);
  MarkBad(*session_, r);
  return r;
}

kv::Result<std::unique_ptr<Stmt>> Conn::Prepare(const Context& ctx, std::string_view sql) {
  if (!session_) return ErrConnDone();
  if (db_->Closed()) return ErrDatabaseClosed();
  uint64_t lease, id;
  {
    std::lock_guard l(db_->mu_);
    // The lease is guarded by mu_. Storing it ties the Stmt to this stay of the session with the
    // Conn, not to the session for good.
    lease = session_->lease;
    id = ++db_->lastStmtId_;
  }
  std::unique_ptr<Stmt> st(new Stmt(db_, std::string(sql), id, session_, lease));
  auto d = db_->PreparedOn(*st, session_, ctx);
  if (!d.ok()) return d.error();
  return st;
}

Error Conn::Ping(const Context& ctx) {
  if (!session_) return ErrConnDone();
  if (db_->Closed()) return ErrDatabaseClosed();
  Error e = session_->conn->Ping(ctx);
  MarkBad(*session_, e);
  return e;
}

// ---- Stmt -----------------------------------------------------------------

Stmt::Stmt(std::shared_ptr<DB> db, std::string sql, uint64_t id, std::shared_ptr<Session> pinned, uint64_t lease)
    : db_(std::move(db)), sql_(std::move(sql)), id_(id), pinned_(pinned), lease_(lease) {}

Stmt::~Stmt() { Close(); }

Error Stmt::Close() { return db_->CloseStmt(*this); }

// Finds the session to run on and makes sure the statement is prepared there. When owned is set,
// the caller must pass the session to Put or on to a Rows.
kv::Result<Stmt::Use> Stmt::Begin(const Context& ctx) {
  Use u;
  {
    std::lock_guard l(db_->mu_);
    if (closed_) return ErrStmtClosed();
    if (db_->closed_) return ErrDatabaseClosed();
    if (lease_ != 0) {
      u.session = pinned_.lock();
      // If the Conn had lease 7 and the session has since gone to someone else under lease 8, the
      // numbers differ and the statement is refused.
      if (!u.session || u.session->lease != lease_) return ErrConnDone();
    }
  }
  if (!u.session) {
    auto s = db_->Acquire(ctx);
    if (!s.ok()) return s.error();
    u.session = *s;
    u.owned = true;
  }
  auto d = db_->PreparedOn(*this, u.session, ctx);
  if (!d.ok()) {
    // Only a session acquired here goes back; a pinned one still belongs to its Conn.
    if (u.owned) db_->Put(u.session, false);
    return d.error();
  }
  u.stmt = *d;
  return u;
}

kv::Result<ExecResult> Stmt::Exec(const Context& ctx, const Args& args) {
  auto u = Begin(ctx);
  if (!u.ok()) return u.error();
  auto r = u->stmt->Exec(ctx, args);
  MarkBad(*u->session, r);
  if (u->owned) db_->Put(u->session, false);
  return r;
}

kv::Result<std::unique_ptr<Rows>> Stmt::Query(const Context& ctx, const Args& args) {
  auto u = Begin(ctx);
  if (!u.ok()) return u.error();
  auto r = u->stmt->Query(ctx, args);
  MarkBad(*u->session, r);
  if (!r.ok()) {
    if (u->owned) db_->Put(u->session, false);
    return r.error();
  }
  // Ownership passes on as it was: the Rows returns an acquired session on Close and leaves a
  // pinned one alone.
  return std::unique_ptr<Rows>(new Rows(db_, u->session, u->owned, ctx, std::move(r).value()));
}

// ---- Rows -----------------------------------------------------------------

Rows::Rows(std::shared_ptr<DB> db, std::shared_ptr<Session> s, bool owns, Context ctx,
           std::unique_ptr<DriverRows> rows)
    : db_(std::move(db)), session_(std::move(s)), ownsSession_(owns), ctx_(std::move(ctx)), rows_(std::move(rows)) {}

Rows::~Rows() { Close(); }

// Close destroys the driver's rows, so a closed Rows has no columns to ask for.
std::vector<std::string> Rows::Columns() const { return closed_ ? std::vector<std::string>{} : rows_->Columns(); }

std::vector<std::string> Rows::ColumnTypeNames() const {
  return closed_ ? std::vector<std::string>{} : rows_->ColumnTypeNames();
}

kv::Result<bool> Rows::Next() {
  if (closed_) return ErrRowsClosed();
  // The context given to the query governs each later read as well. row_ is refilled in place, so
  // callers copy what they want to keep.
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

bool Rows::CanReadCsv() const { return !closed_ && rows_->CanReadCsv(); }

kv::Result<size_t> Rows::NextCsv(size_t max, CsvRows& rows) {
  if (closed_) return ErrRowsClosed();
  auto r = rows_->NextCsv(ctx_, max, rows);
  MarkBad(*session_, r);
  return r;
}

kv::Result<bool> Rows::NextResultSet() {
  if (closed_) return ErrRowsClosed();
  // Without this, Row would still show the last row of the previous result set.
  row_.clear();
  auto r = rows_->NextResultSet(ctx_);
  MarkBad(*session_, r);
  return r;
}

Error Rows::Close() {
  if (closed_) return {};
  closed_ = true;
  // The driver's rows are closed and destroyed before the session is returned; otherwise the next
  // holder could get a connection with a result still open.
  Error e = rows_->Close();
  rows_.reset();
  if (ownsSession_) db_->Put(std::move(session_), false);
  session_.reset();
  return e;
}

}  // namespace kv::sql
