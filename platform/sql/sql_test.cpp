#include "platform/sql/sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv::sql {
namespace {

// A scripted driver: counts opens and closes; its rows yield `n` integers.
struct Counters {
  std::atomic<int> opened{0}, closed{0};
  std::atomic<bool> failPing{false};
  // Prepared statements: prepared, closed, and those a session still had
  // open when it was closed (a fault).
  std::atomic<int> prepared{0}, stmtsClosed{0}, openAtClose{0};
  // The sessions opened up to this count are dead (their peer has gone).
  std::atomic<int> deadUpTo{0};
};

class FakeRows : public DriverRows {
 public:
  std::vector<std::string> Columns() const override { return {"n"}; }
  std::vector<std::string> ColumnTypeNames() const override { return {"INTEGER"}; }
  kv::Result<bool> Next(const Context&, std::vector<Value>& row) override {
    if (i_ >= 2) return false;
    row = {int64_t{i_++}};
    return true;
  }
  kv::Result<bool> NextResultSet(const Context&) override { return false; }
  Error Close() override { return {}; }

 private:
  int64_t i_ = 0;
};

// Runs "bad" as a lost session; records the session each run used.
class FakeStmt : public DriverStmt {
 public:
  FakeStmt(Counters* c, int* open, std::string sql, const void* session)
      : c_(c), open_(open), sql_(std::move(sql)), session_(session) {
    ++*open_;
    ++c_->prepared;
  }
  kv::Result<std::unique_ptr<DriverRows>> Query(const Context&, const Args&) override {
    if (closed_) return Error("driver statement used after Close");
    return std::unique_ptr<DriverRows>(std::make_unique<FakeRows>());
  }
  kv::Result<ExecResult> Exec(const Context&, const Args& args) override {
    if (closed_) return Error("driver statement used after Close");
    if (sql_ == "bad") return ErrBadConn().Wrap("lost");
    return ExecResult{static_cast<int64_t>(args.size()), static_cast<int64_t>(reinterpret_cast<uintptr_t>(session_))};
  }
  Error Close() override {
    if (closed_) return Error("driver statement closed twice");
    closed_ = true;
    --*open_;
    ++c_->stmtsClosed;
    return {};
  }

 private:
  Counters* c_;
  int* open_;
  std::string sql_;
  const void* session_;
  bool closed_ = false;
};

class FakeConn : public DriverConn {
 public:
  explicit FakeConn(Counters* c, bool prepares = true) : c_(c), prepares_(prepares), number_(c->opened) {}
  bool IsValid() const override { return number_ > c_->deadUpTo; }
  kv::Result<std::unique_ptr<DriverStmt>> Prepare(const Context& ctx, std::string_view sql) override {
    if (!prepares_) return DriverConn::Prepare(ctx, sql);
    if (sql == "syntax") return Error("syntax error");
    return std::unique_ptr<DriverStmt>(std::make_unique<FakeStmt>(c_, &openStmts_, std::string(sql), this));
  }
  kv::Result<std::unique_ptr<DriverRows>> Query(const Context&, std::string_view, const Args&) override {
    return std::unique_ptr<DriverRows>(std::make_unique<FakeRows>());
  }
  kv::Result<ExecResult> Exec(const Context&, std::string_view sql, const Args&) override {
    if (sql == "bad") return ErrBadConn().Wrap("lost");
    return ExecResult{1, 7};
  }
  Error Ping(const Context&) override { return c_->failPing ? ErrBadConn() : Error(); }
  Error Close() override {
    ++c_->closed;
    c_->openAtClose += openStmts_;
    return {};
  }

 private:
  Counters* c_;
  bool prepares_;
  int openStmts_ = 0;
  const int number_;
};

class FakeDriver : public Driver {
 public:
  explicit FakeDriver(Counters* c) : c_(c) {}
  kv::Result<std::unique_ptr<DriverConn>> Open(const std::string& dsn) override {
    if (dsn == "refuse") return Error("refused");
    ++c_->opened;
    return std::unique_ptr<DriverConn>(std::make_unique<FakeConn>(c_, dsn != "noprepare"));
  }

 private:
  Counters* c_;
};

Counters& C() {
  static Counters c;
  return c;
}

std::shared_ptr<DB> OpenFake(const std::string& dsn = "x") {
  static bool once = [] { return Register("fake", std::make_shared<FakeDriver>(&C())).ok(); }();
  EXPECT_TRUE(once);
  auto db = DB::Open("fake", dsn);
  EXPECT_TRUE(db.ok());
  return *db;
}

TEST(SqlRegistry, UnknownAndDuplicateDrivers) {
  OpenFake();
  EXPECT_EQ(DB::Open("nosuch", "").error().Text(), "sql: unknown driver \"nosuch\" (forgotten import?)");
  EXPECT_FALSE(Register("fake", std::make_shared<FakeDriver>(&C())).ok());
  EXPECT_FALSE(Register("other", nullptr).ok());
}

TEST(SqlPool, OpensLazilyAndKeepsAtMostTheIdleLimit) {
  auto db = OpenFake();
  int before = C().opened;
  EXPECT_EQ(db->Stats().open, 0);  // nothing opened by Open itself
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::move(db->Connect(Context::Background())).value());
  EXPECT_EQ(C().opened - before, 4);
  EXPECT_EQ(db->Stats().inUse, 4);
  held.clear();  // two stay idle, two are closed
  PoolStats s = db->Stats();
  EXPECT_EQ(s.open, 2);
  EXPECT_EQ(s.idle, 2);
  EXPECT_EQ(s.inUse, 0);
}

TEST(SqlPool, LimitMakesCallersWaitUntilASessionReturnsOrTheContextEnds) {
  auto db = OpenFake();
  db->SetMaxOpenConns(1);
  auto c1 = std::move(db->Connect(Context::Background())).value();

  auto ctx = Context::WithCancel(Context::Background());
  std::thread canceller([&] { ctx.Cancel(); });
  EXPECT_TRUE(db->Connect(ctx).error().Is(Context::Canceled()));
  canceller.join();

  std::atomic<bool> got{false};
  std::thread waiter([&] { got = db->Connect(Context::Background()).ok(); });
  c1->Close();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(SqlPool, CloseIsIdempotentAndEveryLaterCallFails) {
  auto db = OpenFake();
  auto conn = std::move(db->Connect(Context::Background())).value();
  EXPECT_TRUE(db->Close().ok());
  EXPECT_TRUE(db->Close().ok());
  auto bg = Context::Background();
  EXPECT_EQ(db->Ping(bg).Text(), "sql: database is closed");
  EXPECT_EQ(db->Exec(bg, "x").error().Text(), "sql: database is closed");
  EXPECT_EQ(db->Query(bg, "x").error().Text(), "sql: database is closed");
  EXPECT_EQ(db->Connect(bg).error().Text(), "sql: database is closed");
  EXPECT_EQ(conn->Exec(bg, "x").error().Text(), "sql: database is closed");
  int closedBefore = C().closed;
  conn->Close();  // the in-use session is closed when it comes back
  EXPECT_EQ(C().closed - closedBefore, 1);
  EXPECT_EQ(db->Stats().open, 0);
}

TEST(SqlPool, BadSessionsAreDroppedNotPooled) {
  auto db = OpenFake();
  auto bg = Context::Background();
  EXPECT_TRUE(db->Exec(bg, "ok").ok());
  EXPECT_EQ(db->Stats().idle, 1);
  EXPECT_TRUE(db->Exec(bg, "bad").error().Is(ErrBadConn()));
  EXPECT_EQ(db->Stats().open, 0);
}

// A session that died while idle (its peer restarted) is closed when it
// would be handed out, and one that died in use is closed on its return:
// neither is lent again.
TEST(SqlPool, DeadSessionsAreClosedNotLent) {
  auto db = OpenFake();
  auto bg = Context::Background();
  auto a = std::move(db->Connect(bg)).value();
  auto b = std::move(db->Connect(bg)).value();
  a->Close();
  EXPECT_EQ(db->Stats().idle, 1);
  C().deadUpTo = C().opened.load();  // both die: a idle, b in use
  const int closedBefore = C().closed, openedBefore = C().opened;
  b->Close();
  EXPECT_EQ(C().closed - closedBefore, 1);
  EXPECT_EQ(db->Stats().idle, 1);
  auto c = std::move(db->Connect(bg)).value();
  EXPECT_EQ(C().closed - closedBefore, 2);
  EXPECT_EQ(C().opened - openedBefore, 1);  // a fresh session
  EXPECT_TRUE(c->Exec(bg, "ok").ok());
  c->Close();
  PoolStats s = db->Stats();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.idle, 1);
}

TEST(SqlPool, FailedOpenDoesNotCountAsOpen) {
  auto db = OpenFake("refuse");
  EXPECT_EQ(db->Ping(Context::Background()).Text(), "refused");
  EXPECT_EQ(db->Stats().open, 0);
}

TEST(SqlRows, PoolQueryHoldsItsSessionUntilClosedAndConnIsReusable) {
  auto db = OpenFake();
  auto bg = Context::Background();
  auto rows = std::move(db->Query(bg, "q")).value();
  EXPECT_EQ(db->Stats().inUse, 1);
  EXPECT_EQ(rows->Columns(), std::vector<std::string>{"n"});
  EXPECT_EQ(rows->ColumnTypeNames(), std::vector<std::string>{"INTEGER"});
  int n = 0;
  while (*rows->Next()) ++n;
  EXPECT_EQ(n, 2);
  rows->Close();
  EXPECT_EQ(db->Stats().inUse, 0);
  EXPECT_TRUE(rows->Next().error().Is(ErrRowsClosed()));

  auto conn = std::move(db->Connect(bg)).value();
  { auto r = std::move(conn->Query(bg, "q")).value(); }
  EXPECT_EQ(db->Stats().inUse, 1);  // rows of a Conn leave the session with it
  auto ex = conn->Exec(bg, "e");
  EXPECT_EQ(ex->rowsAffected, 1);
  EXPECT_EQ(ex->lastInsertId, 7);
  EXPECT_TRUE(conn->Close().ok());
  EXPECT_TRUE(conn->Close().Is(ErrConnDone()));
}

// The session a fake statement ran on (its Exec reports it).
int64_t SessionOf(const kv::Result<ExecResult>& r) { return r.ok() ? r->lastInsertId : -1; }

TEST(SqlStmt, PoolStatementIsPreparedOncePerSessionAndClosedEverywhere) {
  auto db = OpenFake();
  auto bg = Context::Background();
  int prepared = C().prepared, closed = C().stmtsClosed;
  auto st = std::move(db->Prepare(bg, "ins")).value();
  EXPECT_EQ(C().prepared - prepared, 1);
  EXPECT_EQ(db->Stats().idle, 1);  // the preparing session went back

  // Runs reuse the session and its statement.
  auto a = st->Exec(bg, {int64_t{1}, int64_t{2}});
  EXPECT_EQ(a->rowsAffected, 2);
  EXPECT_EQ(SessionOf(st->Exec(bg)), SessionOf(a));
  EXPECT_EQ(C().prepared - prepared, 1);

  // While a Conn holds that session, the statement runs on another one,
  // prepared there on first use.
  auto conn = std::move(db->Connect(bg)).value();
  auto rows = std::move(st->Query(bg)).value();  // holds a second session
  EXPECT_EQ(C().prepared - prepared, 2);
  EXPECT_EQ(db->Stats().inUse, 2);

  // Closing: the held sessions' statements close when they come back.
  EXPECT_TRUE(st->Close().ok());
  EXPECT_EQ(C().stmtsClosed - closed, 0);
  EXPECT_TRUE(*rows->Next());  // rows outlive their statement's Close
  rows->Close();
  EXPECT_EQ(C().stmtsClosed - closed, 1);
  conn->Close();
  EXPECT_EQ(C().stmtsClosed - closed, 2);
  EXPECT_TRUE(st->Close().ok());  // idempotent
  EXPECT_TRUE(st->Exec(bg).error().Is(ErrStmtClosed()));
  EXPECT_TRUE(st->Query(bg).error().Is(ErrStmtClosed()));
  EXPECT_EQ(db->Stats().inUse, 0);
}

TEST(SqlStmt, IdleStatementsCloseAtOnceAndSessionsCloseTheirStatementsFirst) {
  auto db = OpenFake();
  auto bg = Context::Background();
  int closed = C().stmtsClosed, openAtClose = C().openAtClose;
  {
    auto st = std::move(db->Prepare(bg, "ins")).value();
  }  // destroyed: closed on the idle session at once, which stays pooled
  EXPECT_EQ(C().stmtsClosed - closed, 1);
  EXPECT_EQ(db->Stats().idle, 1);

  auto st = std::move(db->Prepare(bg, "ins")).value();
  db->SetMaxIdleConns(0);  // closes the idle session
  db->SetMaxIdleConns(2);
  EXPECT_EQ(C().stmtsClosed - closed, 2);
  EXPECT_TRUE(st->Exec(bg).ok());  // prepared again on a new session
  EXPECT_TRUE(db->Close().ok());
  EXPECT_EQ(C().stmtsClosed - closed, 3);
  EXPECT_EQ(C().openAtClose - openAtClose, 0);
  EXPECT_TRUE(st->Exec(bg).error().Is(ErrDatabaseClosed()));
  EXPECT_TRUE(st->Close().ok());
}

TEST(SqlStmt, ConnStatementStaysOnItsSessionAndEndsWithTheConn) {
  auto db = OpenFake();
  auto bg = Context::Background();
  int closed = C().stmtsClosed;
  auto conn = std::move(db->Connect(bg)).value();
  auto st = std::move(conn->Prepare(bg, "ins")).value();
  auto first = st->Exec(bg);
  ASSERT_TRUE(first.ok());
  {
    auto other = std::move(db->Prepare(bg, "ins")).value();  // on another session
    EXPECT_NE(SessionOf(other->Exec(bg)), SessionOf(first));
  }
  EXPECT_EQ(SessionOf(st->Exec(bg)), SessionOf(first));
  auto rows = std::move(st->Query(bg)).value();
  rows->Close();
  EXPECT_EQ(db->Stats().inUse, 1);  // rows of a Conn's statement leave the session with it

  conn->Close();
  EXPECT_TRUE(st->Exec(bg).error().Is(ErrConnDone()));
  // The session went back to the pool with the statement still open there;
  // closing the statement takes the idle session for the moment it needs.
  int before = C().stmtsClosed;
  EXPECT_TRUE(st->Close().ok());
  EXPECT_EQ(C().stmtsClosed - before, 1);
  EXPECT_EQ(C().stmtsClosed - closed, 2);
  EXPECT_EQ(db->Stats().idle, db->Stats().open);
  EXPECT_TRUE(conn->Prepare(bg, "ins").error().Is(ErrConnDone()));
}

TEST(SqlStmt, PrepareFailuresReachTheCaller) {
  auto db = OpenFake();
  auto bg = Context::Background();
  EXPECT_EQ(db->Prepare(bg, "syntax").error().Text(), "syntax error");
  EXPECT_EQ(db->Stats().inUse, 0);
  auto conn = std::move(db->Connect(bg)).value();
  EXPECT_EQ(conn->Prepare(bg, "syntax").error().Text(), "syntax error");

  auto plain = OpenFake("noprepare");
  EXPECT_EQ(plain->Prepare(bg, "x").error().Text(), "sql: driver does not support prepared statements");

  // A statement whose run loses the session drops that session.
  auto st = std::move(db->Prepare(bg, "bad")).value();
  conn->Close();
  int open = db->Stats().open;
  EXPECT_TRUE(st->Exec(bg).error().Is(ErrBadConn()));
  EXPECT_EQ(db->Stats().open, open - 1);
}

TEST(SqlStmt, ConcurrentRunsAndCloseLeaveNoStatementOpen) {
  auto db = OpenFake();
  db->SetMaxOpenConns(3);
  auto bg = Context::Background();
  int prepared = C().prepared, closed = C().stmtsClosed, openAtClose = C().openAtClose;
  auto st = std::move(db->Prepare(bg, "ins")).value();
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = st->Exec(bg);
        if (!r.ok() && !r.error().Is(ErrStmtClosed())) ++failures;
        if (i % 7 == 0)
          if (auto q = st->Query(bg); q.ok()) (*q)->Close();
      }
    });
  std::thread closer([&] { st->Close(); });
  for (auto& w : workers) w.join();
  closer.join();
  db->Close();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(C().prepared - prepared, C().stmtsClosed - closed);
  EXPECT_EQ(C().openAtClose - openAtClose, 0);
}

// A driver without a block read of its own gets the row-by-row one.
TEST(SqlRows, BlocksReadRowByRowByDefault) {
  auto db = OpenFake();
  auto rows = std::move(db->Query(Context::Background(), "q")).value();
  RowBlock b;
  EXPECT_EQ(*rows->NextBlock(1, b), 1u);
  EXPECT_EQ(*rows->NextBlock(5, b), 1u);  // appended; fewer than asked: the set ended
  EXPECT_EQ(*rows->NextBlock(5, b), 0u);
  ASSERT_EQ(b.Rows(), 2u);
  ASSERT_EQ(b.cells.size(), 2u);
  EXPECT_EQ(b.RowBegin(1), 1u);
  EXPECT_EQ(b.cells[0].kind, RowBlock::kInt64);
  EXPECT_EQ(b.cells[1].i, 1);
  rows->Close();
  EXPECT_TRUE(rows->NextBlock(1, b).error().Is(ErrRowsClosed()));
}

struct Opaque : DriverValue {
  std::string String() const override { return "opaque"; }
};

TEST(SqlRowBlock, EveryValueKindKeepsItsKindAndContent) {
  RowBlock b;
  b.Add(Value{});
  b.Add(int64_t{-3});
  b.Add(uint64_t{1} << 63);
  b.Add(2.5);
  b.Add(std::string("text"));
  b.Add(Bytes{0, 255});
  b.Add(std::string());
  b.Add(std::shared_ptr<const DriverValue>(std::make_shared<Opaque>()));
  b.EndRow();
  ASSERT_EQ(b.cells.size(), 8u);
  const auto& c = b.cells;
  EXPECT_EQ(c[0].kind, RowBlock::kNull);
  EXPECT_EQ(c[1].i, -3);
  EXPECT_EQ(c[2].u, uint64_t{1} << 63);
  EXPECT_EQ(c[3].d, 2.5);
  EXPECT_EQ(b.Text(c[4]), "text");
  EXPECT_EQ(c[5].kind, RowBlock::kBlob);
  EXPECT_EQ(b.Text(c[5]), std::string("\0\xff", 2));
  EXPECT_EQ(c[6].kind, RowBlock::kText);
  EXPECT_EQ(b.Text(c[6]), "");
  ASSERT_EQ(c[7].kind, RowBlock::kHeld);
  EXPECT_EQ(std::get<std::shared_ptr<const DriverValue>>(b.held[c[7].offset])->String(), "opaque");
  // The kinds are numbered as the alternatives of Value.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<size_t>(c[i].kind), i);
}

}  // namespace
}  // namespace kv::sql
