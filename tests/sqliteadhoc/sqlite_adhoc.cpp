/*
 * Gives database access over a SQLite file while a shared Recorder notes what callers do and
 * supplies the failures and hooks to play. MakeOpener leads to OpenAccess, which numbers each
 * Access it opens; an Access hands out ad hoc connections on the SQLite driver and structured ones
 * that wrap the store's. An ad hoc query makes a Stream, and each result carries the function that
 * fetches the one after it: start of a set, chunks, next set, end. A reader thread fetches blocks
 * ahead, so the session may be used elsewhere only after Quiesce.
 */
#include "tests/sqliteadhoc/sqlite_adhoc.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "korvelinsql/statements/sql_value.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "platform/thread.h"
#include "util/kernel_utils.h"

namespace kv::sqliteadhoc {

namespace {

using namespace kv::dbaccess;

// Takes the vector by reference so that the copy is made under the lock; a by-value parameter
// would be copied before it.
std::vector<std::string> Locked(std::mutex& mu, const std::vector<std::string>& v) {
  std::lock_guard l(mu);
  return v;
}

template <typename N>
std::string_view Digits(N n, std::string& out) {
  // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
  // room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.assign(buf, r.ptr);
  return out;
}

// Appends two lower-case digits per byte, so 0x0f gives "0f"; the callers clear the scratch first.
// The bytes are taken as unsigned because a negative char would index outside the digit table.
void Hex(std::string_view b, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

std::string_view StringViewOf(const sql::Value& v, std::string& scratch);

// A value that owns its driver value (one the row block keeps whole).
class Value : public DataValue {
 public:
  explicit Value(sql::Value&& v) : v_(std::move(v)) {}
  // A blob gives its raw bytes; other values give the bytes of their text form, so the integer 12
  // gives the two characters "1" and "2".
  sql::Bytes ByteValue() const override {
    if (auto* b = std::get_if<sql::Bytes>(&v_)) return *b;
    std::string s = StringValue();
    return sql::Bytes(s.begin(), s.end());
  }
  // The cast needs DataType to list its members in the order of the alternatives of sql::Value.
  // CellValue makes the same cast from the cell's kind, so that order has to match too.
  DataType GetDataType() const override { return static_cast<DataType>(v_.index()); }
  // Integers are widened to double, but text is not parsed: the false in the pair says that the
  // value is not a number of these two types.
  std::pair<double, bool> FloatValue() const override {
    if (auto* d = std::get_if<double>(&v_)) return {*d, true};
    if (auto* i = std::get_if<int64_t>(&v_)) return {static_cast<double>(*i), true};
    return {0, false};
  }
  // A double is not truncated to an integer; it answers false.
  std::pair<int64_t, bool> IntegerValue() const override {
    if (auto* i = std::get_if<int64_t>(&v_)) return {*i, true};
    return {0, false};
  }
  bool IsNull() const override { return sql::IsNull(v_); }
  uint8_t Scale() const override { return 0; }
  std::string StringValue() const override {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    std::string out;
    return std::string(StringView(out));
  }
  std::string_view StringView(std::string& scratch) const override { return StringViewOf(v_, scratch); }

 private:
  sql::Value v_;
};

// Text is returned as a view into the value itself and leaves the scratch alone; the other types
// are written to the scratch and viewed there. The view therefore lasts only as long as both the
// value and the scratch stay unchanged. Null gives an empty view.
std::string_view StringViewOf(const sql::Value& v, std::string& scratch) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  scratch.clear();
  if (auto* i = std::get_if<int64_t>(&v)) return Digits(*i, scratch);
  if (auto* u = std::get_if<uint64_t>(&v)) return Digits(*u, scratch);
  if (auto* d = std::get_if<double>(&v)) fmt::format_to(std::back_inserter(scratch), "{}", *d);
  if (auto* b = std::get_if<sql::Bytes>(&v)) Hex(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()), scratch);
  return scratch;
}

// One value of a chunk's row block, read where the block holds it. It
// answers as Value does for the same value.
class CellValue : public DataValue {
 public:
  using Cell = sql::RowBlock::Cell;
  using K = sql::RowBlock;
  // Keeps bare pointers to the block and the cell, so neither may move or be changed while this
  // value is in use. Chunk creates these values only after the block has been filled.
  CellValue(const sql::RowBlock* b, const Cell* c) : b_(b), c_(c) {}
  sql::Bytes ByteValue() const override {
    if (c_->kind == K::kBlob) {
      std::string_view t = b_->Text(*c_);
      return sql::Bytes(t.begin(), t.end());
    }
    std::string s = StringValue();
    return sql::Bytes(s.begin(), s.end());
  }
  DataType GetDataType() const override { return static_cast<DataType>(c_->kind); }
  std::pair<double, bool> FloatValue() const override {
    if (c_->kind == K::kDouble) return {c_->d, true};
    if (c_->kind == K::kInt64) return {static_cast<double>(c_->i), true};
    return {0, false};
  }
  std::pair<int64_t, bool> IntegerValue() const override {
    if (c_->kind == K::kInt64) return {c_->i, true};
    return {0, false};
  }
  bool IsNull() const override { return c_->kind == K::kNull; }
  uint8_t Scale() const override { return 0; }
  std::string StringValue() const override {
    if (c_->kind == K::kText) return std::string(b_->Text(*c_));
    std::string out;
    return std::string(StringView(out));
  }
  std::string_view StringView(std::string& scratch) const override {
    switch (c_->kind) {
      case K::kText: return b_->Text(*c_);
      case K::kInt64: return Digits(c_->i, scratch);
      case K::kUint64: return Digits(c_->u, scratch);
      case K::kDouble:
        scratch.clear();
        fmt::format_to(std::back_inserter(scratch), "{}", c_->d);
        return scratch;
      case K::kBlob: {
        scratch.clear();
        Hex(b_->Text(*c_), scratch);
        return scratch;
      }
      // Null ends up here and gives empty text. Cells of kind kHeld do not rely on this branch,
      // because Chunk puts an owning Value in their place.
      default: scratch.clear(); return scratch;
    }
  }

 private:
  const sql::RowBlock* b_;
  const Cell* c_;
};

// A chunk record that holds the values of all its rows in one row block:
// its rows point into the block without sharing ownership, so a value lives
// as long as its chunk record (every reader here holds the record while it
// reads), and a chunk costs a few allocations rather than a few per value.
struct OwnedChunk : ResultSetChunkResult {
  sql::RowBlock block;
  std::vector<CellValue> values;
};

// Chunk records that their readers have let go, kept for the next chunks
// of the stream with their buffers: a stream in steady state allocates
// nothing per chunk, and a record freed on the writer's thread is reused on
// the fetching one rather than freed across threads.
struct ChunkPool {
  // Records returned when this many are already spare are freed instead of kept.
  static constexpr size_t kSpare = 4;
  std::mutex mu;
  std::vector<std::unique_ptr<OwnedChunk>> spare;

  static std::shared_ptr<OwnedChunk> Take(const std::shared_ptr<ChunkPool>& pool) {
    std::unique_ptr<OwnedChunk> c;
    {
      std::lock_guard l(pool->mu);
      if (!pool->spare.empty()) {
        c = std::move(pool->spare.back());
        pool->spare.pop_back();
      }
    }
    if (!c) c = std::make_unique<OwnedChunk>();
    // The deleter holds the pool, so a chunk let go after its stream is gone still has a pool to
    // return to.
    return std::shared_ptr<OwnedChunk>(c.release(), [pool](OwnedChunk* r) { pool->Give(r); });
  }
  // Owns the record from the first line on, so a record that finds the pool full is freed on
  // return. The guard is declared after the owner and so is released first, which keeps that
  // freeing outside the lock.
  void Give(OwnedChunk* raw) {
    std::unique_ptr<OwnedChunk> r(raw);
    // The continuations hold the stream; a spare record must not keep it.
    r->GetNextResultFn = nullptr;
    r->SkipRestOfResultSet = nullptr;
    // Clears the contents for the next use of the record. ColumnValues is left as it is; Chunk
    // resizes it and clears each row before filling it, which keeps the row buffers.
    r->block.Clear();
    r->values.clear();
    r->FirstRowIndex = 0;
    r->IsLastChunk = false;
    std::lock_guard l(mu);
    if (spare.size() < kSpare) spare.push_back(std::move(r));
  }
};

// The state of one request's result stream. While the caller works on one
// chunk, the next block of rows of the set is read ahead on a thread of the
// stream's own. The session is used by one thread at a time: every other use
// of the rows or the session first waits for a read in flight (Quiesce).
struct Stream : std::enable_shared_from_this<Stream> {
  std::shared_ptr<Recorder> rec;
  std::unique_ptr<sql::Rows> rows;
  int chunkSize = 1000;
  // Counts the fetches over all sets of the request, from 1, and is passed to the beforeFetch
  // hook.
  int fetches = 0;
  uint64_t index = 0;
  size_t width = 0;  // columns of the current set
  uint16_t statement = 0;  // the current set's statement, from 1, as a database numbers them
  // Set by SkipRestOfResultSet: the next fetch then moves on to the next set instead of reading
  // another chunk. Begin resets it for each set with columns.
  bool skip = false;
  // Atomic because a connection may close the rows on one thread while another is about to fetch.
  std::atomic<bool> closed{false};
  std::shared_ptr<ChunkPool> pool = std::make_shared<ChunkPool>();

  // The read ahead (under readMu): while `active`, the reader thread fills
  // up to kAhead blocks of the current set into `ready`, until the set ends
  // or a read fails.
  static constexpr size_t kAhead = 16;
  struct Read {
    sql::RowBlock block;
    kv::Result<size_t> got = size_t{0};
  };
  std::mutex readMu;
  std::condition_variable readCv;
  bool active = false;
  bool ended = false;   // the last read of the set is in `ready`
  bool inRead = false;  // the reader is using the rows
  bool stopReader = false;
  std::deque<Read> ready;
  // Emptied blocks that go back to the reader with their buffers, so that it need not allocate for
  // each read.
  std::vector<sql::RowBlock> spareBlocks;
  std::thread reader;

  // The reader works on this object through a bare pointer, so it has to be joined before the
  // members go. A read in flight is finished first, since the reader looks at stopReader only when
  // it has the lock again.
  ~Stream() {
    {
      std::lock_guard l(readMu);
      stopReader = true;
      readCv.notify_all();
    }
    if (reader.joinable()) reader.join();
  }

  // Stops the read ahead, waits for a read in flight and drops what was
  // read ahead.
  void Quiesce() {
    // Clearing active keeps the reader from starting another read, and the wait lets the current
    // one finish. The reader queues its block in the same locked stretch that clears inRead, so
    // the clear below drops that block as well. With active and ended both false, the next
    // NextBlock starts afresh on the calling thread.
    std::unique_lock l(readMu);
    active = false;
    readCv.wait(l, [&] { return !inRead; });
    ready.clear();
    ended = false;
  }

  void ReadAhead() {
    std::unique_lock l(readMu);
    for (;;) {
      // Sleeps while there is no set to read, the set has ended or the queue is full. With chunks
      // of 1000 rows, at most 16 blocks or 16,000 rows wait in the queue.
      readCv.wait(l, [&] { return stopReader || (active && !ended && ready.size() < kAhead); });
      if (stopReader) return;
      inRead = true;
      Read r;
      if (!spareBlocks.empty()) {
        r.block = std::move(spareBlocks.back());
        spareBlocks.pop_back();
      }
      // The read runs without the lock, so the caller can take finished blocks meanwhile; inRead
      // is what keeps others off the rows. The chunk size and width can be read here because Begin
      // sets the width only when no read is in flight.
      l.unlock();
      size_t n = static_cast<size_t>(chunkSize);
      r.block.cells.reserve(width * n);
      r.block.rowEnds.reserve(n);
      r.got = rows->NextBlock(n, r.block);
      l.lock();
      inRead = false;
      // A failed or short read ends the set, but its result is queued all the same, so the caller
      // gets the blocks before it first and then the error or the last rows.
      if (!r.got.ok() || *r.got < n) ended = true;
      ready.push_back(std::move(r));
      // The fetcher, Quiesce and the reader wait on the same condition variable for different
      // things, so all of them are woken.
      readCv.notify_all();
    }
  }

  // The next block of the set. The first is read here, so that a small
  // result needs no other thread; when it is full, the reader goes on with
  // the blocks after it.
  kv::Result<size_t> NextBlock(sql::RowBlock& block) {
    std::unique_lock l(readMu);
    if (!active) {
      l.unlock();
      size_t n = static_cast<size_t>(chunkSize);
      block.cells.reserve(width * n);
      block.rowEnds.reserve(n);
      auto got = rows->NextBlock(n, block);
      // A short first block is the whole set, and an error ends it. Either way active stays false
      // and no thread is started.
      if (!got.ok() || *got < n) return got;
      l.lock();
      active = true;
      ended = false;
      // One thread serves all later sets of the stream; between sets it sleeps in ReadAhead.
      if (!reader.joinable()) reader = platform::StartThread([this] { ReadAhead(); });
      readCv.notify_all();
      return got;
    }
    // Waits for a block or for the end of the set. An ended set with nothing queued gives 0 rows.
    readCv.wait(l, [&] { return !ready.empty() || (ended && !inRead); });
    if (ready.empty()) return size_t{0};
    Read& r = ready.front();
    // The swap moves the rows into the caller's record without copying them, and the record's old
    // block goes to the reader as a spare.
    std::swap(block, r.block);
    kv::Result<size_t> got = std::move(r.got);
    r.block.Clear();
    spareBlocks.push_back(std::move(r.block));
    ready.pop_front();
    readCv.notify_all();
    return got;
  }

  kv::Result<ResultPtr> Begin() {
    auto cols = rows->Columns();
    // Statements without columns are counted too, so the numbers follow the order of the
    // statements in the request.
    ++statement;
    if (cols.empty()) {
      auto r = std::make_shared<ActivityCountResult>();
      r->StatementNumber = statement;
      SetNext(*r, [self = shared_from_this()](const Context&) { return self->NextSet(); });
      return ResultPtr(r);
    }
    auto types = rows->ColumnTypeNames();
    auto r = std::make_shared<BeginResultSetResult>();
    r->StatementNumber = statement;
    for (size_t i = 0; i < cols.size(); ++i) {
      ColumnMetadata c;
      c.Name = cols[i];
      // A column for which the driver names no type, as can happen with an expression, is reported
      // as VARCHAR.
      c.Type = i < types.size() && !types[i].empty() ? ToUpper(types[i]) : "VARCHAR";
      c.Length = 64;
      c.LengthOK = true;
      c.Nullable = true;
      r->Columns.push_back(c);
    }
    index = 0;
    width = cols.size();
    skip = false;
    SetNext(*r, [self = shared_from_this()](const Context&) { return self->Chunk(); });
    return ResultPtr(r);
  }

  kv::Result<ResultPtr> Chunk() {
    auto r = ChunkPool::Take(pool);
    r->FirstRowIndex = index;
    auto& block = r->block;
    auto got = NextBlock(block);
    if (!got.ok()) return got.error();
    // With chunks of 1000, a set of 2500 rows gives 1000, 1000 and 500, and the last is marked. A
    // set of 2000 gives two full chunks and then an empty one marked as last.
    bool more = *got == static_cast<size_t>(chunkSize);
    r->values.reserve(block.cells.size());
    // The values point at cells of this record's block, so the block must not grow or be cleared
    // from here until the record goes back to the pool.
    for (const auto& c : block.cells) r->values.emplace_back(&block, &c);
    r->ColumnValues.resize(block.Rows());
    for (size_t row = 0, begin = 0; row < block.Rows(); ++row) {
      size_t end = block.rowEnds[row];
      auto& out = r->ColumnValues[row];
      out.clear();
      out.reserve(end - begin);
      for (size_t i = begin; i < end; ++i) {
        // A held value is moved out of the block into an object of its own. Other cells get a
        // shared pointer with no owner, which costs no allocation but is valid only while the
        // chunk record lives.
        if (block.cells[i].kind == sql::RowBlock::kHeld)
          out.push_back(std::make_shared<Value>(std::move(block.held[block.cells[i].offset])));
        else
          out.emplace_back(std::shared_ptr<DataValue>(), &r->values[i]);
      }
      begin = end;
    }
    // A full chunk may be the last: the next fetch then gives an empty last chunk.
    index += r->ColumnValues.size();
    r->IsLastChunk = !more;
    auto self = shared_from_this();
    r->SkipRestOfResultSet = [self]() -> Error {
      self->skip = true;
      return {};
    };
    SetNext(*r, [self, last = !more](const Context&) -> kv::Result<ResultPtr> {
      // Both ways out of the set go through NextSet, which quiesces the reader first; rows read
      // ahead but skipped are dropped there.
      if (last || self->skip) return self->NextSet();
      return self->Chunk();
    });
    return ResultPtr(std::move(r));
  }

  kv::Result<ResultPtr> NextSet() {
    Quiesce();
    auto more = rows->NextResultSet();
    if (!more.ok()) return more.error();
    if (*more) return Begin();
    return ResultPtr(std::make_shared<NoMoreResults>());
  }

  void SetNext(BaseResult& r, std::function<kv::Result<ResultPtr>(const Context&)> fn) {
    auto self = shared_from_this();
    // The function holds the stream, so a result can still be fetched from after the connection
    // has dropped its own reference.
    r.GetNextResultFn = [self, fn = std::move(fn)](const Context& ctx) -> kv::Result<ResultPtr> {
      int n;
      std::function<Error(int)> hook;
      {
        std::lock_guard l(self->rec->mu);
        n = ++self->fetches;
        hook = self->rec->beforeFetch;
      }
      // The hook is called after the recorder's lock is released, so it may use the recorder
      // itself. It runs before the closed check: a hook that closes the rows makes this same fetch
      // fail.
      if (hook)
        if (Error e = hook(n); !e.ok()) return e;
      if (self->closed) return Error("sql: Rows are closed");
      return fn(ctx);
    };
  }
};

class AdHoc : public AdHocSQLConnection {
 public:
  AdHoc(std::shared_ptr<Recorder> rec, std::unique_ptr<sql::Conn> conn, int opened)
      : rec_(std::move(rec)), conn_(std::move(conn)), opened_(opened) {}
  ~AdHoc() override { Free(Context::Background()); }
  // Opens are numbered from 1, so lostOpens set to 1 makes the first access's connections report a
  // loss while those of a second open do not.
  bool Lost() override { return opened_ <= rec_->lostOpens; }

  void Free(const Context&) override {
    std::lock_guard l(mu_);
    // The read in flight has to end before the connection closes under it. Setting closed then
    // makes fetches fail on results that callers still hold.
    Quiesce();
    if (stream_) stream_->closed = true;
    stream_.reset();
    if (conn_) (void)conn_->Close();
    conn_.reset();
  }
  void Abort() override {
    // Does not take mu_, which a running request may hold; an abort has to get through while
    // RunSQL is busy on another thread. The two methods below do the same.
    std::function<void()> hook;
    {
      std::lock_guard l(rec_->mu);
      hook = rec_->onAbort;
    }
    if (hook) hook();
  }
  bool AbortRequest() override {
    std::function<bool()> hook;
    {
      std::lock_guard l(rec_->mu);
      hook = rec_->onAbortRequest;
    }
    return hook && hook();
  }
  void WithdrawAbortRequest() override {
    std::function<void()> hook;
    {
      std::lock_guard l(rec_->mu);
      hook = rec_->onWithdrawAbortRequest;
    }
    if (hook) hook();
  }
  Error CloseRows(const Context&) override {
    std::lock_guard l(mu_);
    Quiesce();
    if (stream_) {
      stream_->closed = true;
      if (stream_->rows) (void)stream_->rows->Close();
    }
    stream_.reset();
    return {};
  }
  Error CommitTransaction(const Context& ctx) override { return Exec(ctx, "COMMIT"); }
  Error RollbackTransaction(const Context& ctx) override { return Exec(ctx, "ROLLBACK"); }
  // SQLite commits each statement by itself outside a transaction, so turning autocommit off is
  // played by opening one. Once that transaction ends SQLite is back to autocommit, which is why
  // SetAutoCommitOn has nothing to do.
  Error SetAutoCommitOff(const Context& ctx) override { return Exec(ctx, "BEGIN"); }
  Error SetAutoCommitOn(const Context&) override { return {}; }
  kv::Result<std::string> GetLoadErrors(const Context&, std::string_view, bool) override { return std::string(); }
  Error GetLoadWarnings(const Context&, std::string_view, bool) override { return {}; }
  kv::Result<sql::ExecResult> RunBatch(const Context& ctx, std::string_view sql,
                                       std::shared_ptr<const korvelinsql::TypedRows> rows, std::string_view) override {
    std::lock_guard l(mu_);
    if (!conn_) return ErrConnectionClosed();
    Quiesce();
    sql::ExecResult total;
    // Runs the statement once for each row and adds up the counts, so three single-row inserts
    // give 3. The first failure returns at once; rows already run are left to the caller's
    // transaction.
    for (size_t r = 0; r < rows->rows(); ++r) {
      auto e = conn_->Exec(ctx, sql, korvelinsql::sqlValuesOfRow(*rows, r));
      if (!e.ok()) return e.error();
      total.rowsAffected += e->rowsAffected;
    }
    return total;
  }

  kv::Result<ResultPtr> RunSQL(const Context& ctx, int chunkSize, std::string_view sqlText,
                               const sql::Args& args) override {
    std::string text(TrimSpace(sqlText));
    std::string upper = ToUpper(text);
    // A query band is not SQLite syntax, so it is recorded and answered here without reaching the
    // session. It is not listed among the requests, and it is answered even when the connection
    // has been freed.
    if (HasPrefix(upper, "SET QUERY_BAND")) {
      std::lock_guard l(rec_->mu);
      rec_->sessionStatements.push_back(text);
      if (!rec_->failAdHocBand.ok()) return rec_->failAdHocBand;
      return ResultPtr(std::make_shared<NoMoreResults>());
    }
    {
      std::lock_guard l(rec_->mu);
      rec_->requests.push_back(text);
    }
    std::lock_guard l(mu_);
    if (!conn_) return ErrConnectionClosed();
    Quiesce();
    bool query = false;
    // The first word decides: these prefixes are run as queries and stream rows, and other text is
    // executed and answers with a count.
    for (const char* w : {"SELECT", "WITH", "VALUES", "PRAGMA"}) query = query || HasPrefix(upper, w);
    if (!query) {
      auto e = conn_->Exec(ctx, text, args);
      if (!e.ok()) return e.error();
      auto r = std::make_shared<ActivityCountResult>();
      r->Count = static_cast<uint64_t>(e->rowsAffected);
      // Set directly rather than through SetNext, so fetching past a count is not numbered and
      // does not call the beforeFetch hook.
      r->GetNextResultFn = [](const Context&) -> kv::Result<ResultPtr> {
        return ResultPtr(std::make_shared<NoMoreResults>());
      };
      return ResultPtr(r);
    }
    auto rows = conn_->Query(ctx, text, args);
    if (!rows.ok()) return rows.error();
    auto s = std::make_shared<Stream>();
    s->rec = rec_;
    s->rows = std::move(rows).value();
    s->chunkSize = chunkSize > 0 ? chunkSize : 1000;
    stream_ = s;
    return s->Begin();
  }

 private:
  // No read ahead of the last stream may run while the session is used.
  void Quiesce() {
    if (stream_) stream_->Quiesce();
  }
  Error Exec(const Context& ctx, const char* sql) {
    std::lock_guard l(mu_);
    if (!conn_) return ErrConnectionClosed();
    Quiesce();
    auto e = conn_->Exec(ctx, sql);
    return e.ok() ? Error() : e.error();
  }

  std::shared_ptr<Recorder> rec_;
  std::mutex mu_;
  std::unique_ptr<sql::Conn> conn_;
  const int opened_;
  std::shared_ptr<Stream> stream_;
};

// The store's structured connection, with session statements recorded.
class Structured : public StructuredSQLConnection {
 public:
  Structured(std::shared_ptr<Recorder> rec, std::shared_ptr<StructuredSQLConnection> inner, int opened)
      : rec_(std::move(rec)), inner_(std::move(inner)), opened_(opened) {}
  void Free(const Context& ctx) override { inner_->Free(ctx); }
  bool Lost() override { return opened_ <= rec_->lostOpens; }
  kv::Result<ActivityCountResult> ExecuteSQL(const Context& ctx, std::string_view sql,
                                             const sql::Args& args) override {
    if (HasPrefix(ToUpper(TrimSpace(sql)), "SET QUERY_BAND")) {
      std::lock_guard l(rec_->mu);
      // Recorded as given, whereas the ad hoc connection records the trimmed text.
      rec_->sessionStatements.emplace_back(sql);
      if (!rec_->failMetaBand.ok()) return rec_->failMetaBand;
      return ActivityCountResult{};
    }
    return inner_->ExecuteSQL(ctx, sql, args);
  }
  std::string GetDatabaseType() override { return "sqlite"; }
  kv::Result<std::pair<std::vector<ColumnMetadata>, std::vector<ColumnMetadata>>> GetSQLMetadata(
      const Context& ctx, std::string_view sql, const sql::Args& args) override {
    return inner_->GetSQLMetadata(ctx, sql, args);
  }
  std::string GetVersion() override { return ""; }
  kv::Result<MappedQueryResult> RunMappedQuery(const Context& ctx, std::string_view sql,
                                               const sql::Args& args) override {
    return inner_->RunMappedQuery(ctx, sql, args);
  }
  Error RunStructuredQuery(const Context& ctx, std::string_view sql, RecordSink& kind,
                           const sql::Args& args) override {
    return inner_->RunStructuredQuery(ctx, sql, kind, args);
  }

 private:
  std::shared_ptr<Recorder> rec_;
  std::shared_ptr<StructuredSQLConnection> inner_;
  const int opened_;
};

class Access : public DatabaseAccess {
 public:
  Access(std::shared_ptr<Recorder> rec, std::shared_ptr<DatabaseAccess> store, std::shared_ptr<sql::DB> db,
         int opened)
      : rec_(std::move(rec)), store_(std::move(store)), db_(std::move(db)), opened_(opened) {}
  ~Access() override { Close(Context::Background()); }

  void Close(const Context& ctx) override {
    std::lock_guard l(mu_);
    // The destructor closes again after an explicit Close; this check keeps the second call from
    // closing twice or counting twice.
    if (closed_) return;
    closed_ = true;
    store_->Close(ctx);
    (void)db_->Close();
    // The recorder's lock is taken inside mu_ here, so code that holds the recorder's lock must
    // not go on to take mu_, or two threads could block each other.
    std::lock_guard r(rec_->mu);
    ++rec_->closes;
  }
  kv::Result<std::shared_ptr<AdHocSQLConnection>> GetAdHocSQLConnection(const Context& ctx) override {
    {
      std::lock_guard l(rec_->mu);
      if (!rec_->failAdHoc.ok()) return rec_->failAdHoc;
    }
    std::lock_guard l(mu_);
    if (closed_) return ErrDBAccessClosed();
    auto c = db_->Connect(ctx);
    if (!c.ok()) return c.error();
    return std::shared_ptr<AdHocSQLConnection>(std::make_shared<AdHoc>(rec_, std::move(c).value(), opened_));
  }
  kv::Result<nlohmann::json> GetDatabaseMetadata() override {
    std::lock_guard l(rec_->mu);
    return nlohmann::json{{"DatabaseVersion", rec_->version}};
  }
  kv::Result<std::shared_ptr<StructuredSQLConnection>> GetStructuredSQLConnection(const Context& ctx) override {
    auto c = store_->GetStructuredSQLConnection(ctx);
    if (!c.ok()) return c.error();
    return std::shared_ptr<StructuredSQLConnection>(std::make_shared<Structured>(rec_, *c, opened_));
  }

 private:
  std::shared_ptr<Recorder> rec_;
  std::shared_ptr<DatabaseAccess> store_;
  std::shared_ptr<sql::DB> db_;
  const int opened_;  // its number among the opens
  std::mutex mu_;
  bool closed_ = false;
};

}  // namespace

std::vector<std::string> Recorder::SessionStatements() { return Locked(mu, sessionStatements); }
std::vector<std::string> Recorder::Requests() { return Locked(mu, requests); }

kv::Result<std::shared_ptr<DatabaseAccess>> OpenAccess(const Context& ctx, const std::string& path,
                                                       std::shared_ptr<Recorder> recorder) {
  {
    std::lock_guard l(recorder->mu);
    // Checked before anything is opened, so a planned failure does not touch the file and is not
    // counted as an open.
    if (!recorder->failOpen.ok()) return recorder->failOpen;
  }
  ConnectionSpecification spec;
  spec.Vendor = "sqlite";
  spec.DBAddress = path;
  auto store = NewDatabaseAccess(Context::Background(), "", spec);
  if (!store.ok()) return store.error();
  sql::sqlitedriver::Register();
  auto db = sql::DB::Open(sql::sqlitedriver::kDriverName, path);
  if (!db.ok()) return db.error();
  int opened = 0;
  {
    std::lock_guard l(recorder->mu);
    // Counted only once the store and the driver are both open: a failed open uses up no number,
    // and the first successful one is 1.
    opened = ++recorder->opens;
  }
  return std::shared_ptr<DatabaseAccess>(std::make_shared<Access>(recorder, *store, *db, opened));
}

std::function<kv::Result<std::shared_ptr<DatabaseAccess>>(const Context&, const std::string&,
                                                          const ConnectionSpecification&)>
MakeOpener(std::shared_ptr<Recorder> recorder) {
  return [recorder](const Context& ctx, const std::string& password,
                    const ConnectionSpecification& spec) -> kv::Result<std::shared_ptr<DatabaseAccess>> {
    // Other vendors go to the ordinary opener, and their passwords are not recorded. The
    // comparison ignores case, so "SQLite" is handled here as well.
    if (!EqualFold(spec.Vendor, "sqlite")) return NewDatabaseAccess(ctx, password, spec);
    {
      std::lock_guard l(recorder->mu);
      // Recorded before the open is tried, so the passwords of failed opens are listed too.
      recorder->passwords.push_back(password);
    }
    return OpenAccess(ctx, spec.DBAddress, recorder);
  };
}

}  // namespace kv::sqliteadhoc
