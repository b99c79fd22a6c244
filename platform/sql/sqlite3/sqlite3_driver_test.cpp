/*
 * Drives the driver through the generic SQL layer (pool, sessions, prepared statements, rows,
 * blocks) against real files on disk. Each test starts from an empty database in its own folder,
 * which goes away with the test. The lock tests add a second session that holds the write lock,
 * and they change the wait and notice settings of the whole process, so their teardown puts the
 * defaults back. Several tests read or run in an order that matters: rows left open while the same
 * text runs again, or a context ended between two calls.
 */
#include "platform/sql/sqlite3/sqlite3_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sql/scan.h"
#include "platform/sql/sql.h"

namespace kv::sql::sqlitedriver {
namespace {

// The folder name joins the process id and the test name, so test processes running side by side
// do not meet on one file.
class SqliteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before Open, which finds the driver by name. Later calls do nothing, so each test can
    // make it.
    Register();
    dir_ = std::filesystem::temp_directory_path() /
           ("kvsqlite-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    db_ = *DB::Open(kDriverName, (dir_ / "t.db").string());
  }
  void TearDown() override {
    // The pool closes first, so that its sessions let go of the file before the folder is removed.
    db_->Close();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::shared_ptr<DB> db_;
  // Never cancelled; the interruption tests derive their own cancellable context from it.
  Context bg_ = Context::Background();
};

TEST_F(SqliteDriverTest, ExecReportsRowsAffectedAndLastInsertId) {
  ASSERT_TRUE(db_->Exec(bg_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, v REAL, b BLOB)").ok());
  auto r = db_->Exec(bg_, "INSERT INTO t (name, v, b) VALUES (?, ?, ?)", {std::string("a"), 1.5, Bytes{0, 1}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->rowsAffected, 1);
  EXPECT_EQ(r->lastInsertId, 1);
  // A Batch passed as the one argument stands for many rows of arguments. The counts cover the
  // whole batch: two rows affected, and the last id is 3 because the single insert above took id
  // 1.
  auto batch = std::make_shared<Batch>();
  // An empty Value binds NULL.
  batch->rows = {{std::string("b"), Value{}, Value{}}, {std::string("c"), int64_t{2}, Value{}}};
  r = db_->Exec(bg_, "INSERT INTO t (name, v, b) VALUES (?, ?, ?)", {batch});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->rowsAffected, 2);
  EXPECT_EQ(r->lastInsertId, 3);
  // Without a WHERE it touches the three rows inserted so far. The integer 0 goes into a REAL
  // column, so it reads back below as the double 0.0 and not as an int64.
  r = db_->Exec(bg_, "UPDATE t SET v = 0");
  EXPECT_EQ(r->rowsAffected, 3);

  auto rows = std::move(db_->Query(bg_, "SELECT id, name, v, b FROM t WHERE id = ?", {int64_t{1}})).value();
  EXPECT_EQ(rows->ColumnTypeNames(), (std::vector<std::string>{"INTEGER", "TEXT", "REAL", "BLOB"}));
  auto lists = ScanLists(*rows);
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_EQ(std::get<int64_t>((*lists)[0][0]), 1);
  EXPECT_EQ(std::get<std::string>((*lists)[0][1]), "a");
  EXPECT_EQ(std::get<double>((*lists)[0][2]), 0.0);
  EXPECT_EQ(std::get<Bytes>((*lists)[0][3]), (Bytes{0, 1}));
}

// Each statement of the text yields one result set, in order, and one that returns no columns
// still takes its place among them.
TEST_F(SqliteDriverTest, SeveralResultSetsInOneRequest) {
  auto rows = std::move(db_->Query(bg_, "SELECT 1 AS a; CREATE TABLE x (c); SELECT 'two' AS b, 3 AS c;")).value();
  EXPECT_EQ(rows->Columns(), std::vector<std::string>{"a"});
  EXPECT_EQ(ScanLists(*rows)->size(), 1u);
  ASSERT_TRUE(*rows->NextResultSet());  // the CREATE: no columns, no rows
  EXPECT_TRUE(rows->Columns().empty());
  EXPECT_FALSE(*rows->Next());
  ASSERT_TRUE(*rows->NextResultSet());
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"b", "c"}));
  auto last = ScanLists(*rows);
  EXPECT_EQ(std::get<std::string>((*last)[0][0]), "two");
  // The semicolon after the last SELECT does not open a further, empty set.
  EXPECT_FALSE(*rows->NextResultSet());
  EXPECT_TRUE(db_->Exec(bg_, "INSERT INTO x VALUES (1)").ok());  // the CREATE ran
}

// The number of arguments must equal the number of parameters; too many is refused just as too few
// is.
TEST_F(SqliteDriverTest, ArgumentCountMismatchAndBadSqlFail) {
  EXPECT_EQ(db_->Exec(bg_, "SELECT ?", {}).error().Text(), "sql: expected 1 arguments, got 0");
  EXPECT_EQ(db_->Exec(bg_, "SELECT 1", {int64_t{1}}).error().Text(), "sql: expected 0 arguments, got 1");
  auto e = db_->Exec(bg_, "SELEC 1");
  // 1 is SQLITE_ERROR, the general code SQLite gives for a syntax error.
  EXPECT_EQ(PrimaryCode(e.error()), 1);
  // 2^63 is one more than the largest signed 64-bit integer, the widest SQLite stores, so the
  // argument is refused instead of wrapping to a negative number.
  EXPECT_FALSE(db_->Exec(bg_, "SELECT ?", {uint64_t{1} << 63}).error().ok());
}

TEST_F(SqliteDriverTest, MissingFolderFailsWithCantOpen) {
  // Open succeeds although the folders are missing; the error appears once Ping needs a session.
  auto db = *DB::Open(kDriverName, (dir_ / "no" / "such" / "x.db").string());
  Error e = db->Ping(bg_);
  // 14 is SQLITE_CANTOPEN.
  EXPECT_EQ(PrimaryCode(e), 14);
  EXPECT_EQ(e.Text(), "unable to open database file");
}

TEST_F(SqliteDriverTest, EndedContextInterruptsAQuery) {
  auto ctx = Context::WithCancel(bg_);
  // The recursion has no end, so count(*) never gets to its one row. Query must return before that
  // row is there, and only the ended context can stop Next.
  auto rows = std::move(db_->Query(ctx,
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c")).value();
  ctx.Cancel();
  auto r = rows->Next();
  ASSERT_FALSE(r.ok());
  // The caller sees the error of its context, not SQLite's own code for an interrupted statement.
  EXPECT_TRUE(r.error().Is(Context::Canceled()));
}

// A block read gives what reading row by row gives, for every column type.
TEST_F(SqliteDriverTest, BlocksHoldWhatRowsHold) {
  // Seven columns cover integer, real, non-ASCII text, a blob with a zero byte, NULL, empty text
  // and empty blob; the second row adds the largest int64. Empty text, empty blob and NULL must
  // stay three different things.
  const char* q =
      "SELECT 7 AS i, -1.25 AS r, 'héllo' AS t, x'00ff10' AS b, NULL AS n, '' AS e, x'' AS eb "
      "UNION ALL SELECT 9223372036854775807, 0.0, 'x', x'01', NULL, '', x''";
  auto byRow = ScanLists(*std::move(db_->Query(bg_, q)).value());
  ASSERT_TRUE(byRow.ok());
  auto rows = std::move(db_->Query(bg_, q)).value();
  RowBlock b;
  // Blocks append to b: one row from this call and one from the next make the two rows checked
  // below.
  EXPECT_EQ(*rows->NextBlock(1, b), 1u);
  EXPECT_EQ(*rows->NextBlock(10, b), 1u);  // the set ended
  EXPECT_EQ(*rows->NextBlock(10, b), 0u);
  ASSERT_EQ(b.Rows(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    // Cells of all rows lie in one flat array; a row spans from RowBegin(r) up to, not including,
    // rowEnds[r].
    ASSERT_EQ(b.rowEnds[r] - b.RowBegin(r), 7u);
    for (size_t i = 0; i < 7; ++i) {
      const auto& c = b.cells[b.RowBegin(r) + i];
      const Value& want = (*byRow)[r][i];
      // The numbering of the cell kinds must follow the order of the alternatives in Value, since
      // the two are compared as plain numbers.
      ASSERT_EQ(static_cast<size_t>(c.kind), want.index()) << r << "," << i;
      if (auto* v = std::get_if<int64_t>(&want)) {
        EXPECT_EQ(c.i, *v);
      }
      if (auto* v = std::get_if<double>(&want)) {
        EXPECT_EQ(c.d, *v);
      }
      if (auto* v = std::get_if<std::string>(&want)) {
        EXPECT_EQ(b.Text(c), *v);
      }
      if (auto* v = std::get_if<Bytes>(&want)) {
        EXPECT_EQ(Bytes(b.Text(c).begin(), b.Text(c).end()), *v);
      }
    }
  }
}

// The set is endless, so a million rows could be delivered; a success of the second read would
// mean that the ended context went unnoticed while the block was filled.
TEST_F(SqliteDriverTest, EndedContextInterruptsABlockRead) {
  auto ctx = Context::WithCancel(bg_);
  auto rows = std::move(db_->Query(ctx, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"))
                  .value();
  RowBlock b;
  EXPECT_EQ(*rows->NextBlock(3, b), 3u);
  ctx.Cancel();
  auto r = rows->NextBlock(1000000, b);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(Context::Canceled()));
}

TEST_F(SqliteDriverTest, SessionsOfOnePoolShareTheFile) {
  ASSERT_TRUE(db_->Exec(bg_, "CREATE TABLE k (v INTEGER)").ok());
  auto c1 = std::move(db_->Connect(bg_)).value();
  auto c2 = std::move(db_->Connect(bg_)).value();
  // Outside a transaction the insert commits by itself, so the other session sees the row at once.
  ASSERT_TRUE(c1->Exec(bg_, "INSERT INTO k VALUES (1)").ok());
  auto rows = std::move(c2->Query(bg_, "SELECT v FROM k")).value();
  EXPECT_EQ(ScanLists(*rows)->size(), 1u);
}

// Another holder of the file's write lock (here another session; in use,
// another kernel sharing the store) makes a writer wait, and a wait that
// lasts is told once, naming the file.
class SqliteLockWaitTest : public SqliteDriverTest {
 protected:
  void SetUp() override {
    SqliteDriverTest::SetUp();
    // The notice is process-wide and captures this fixture, so it must be unset before the fixture
    // goes. It runs on the waiting thread, hence the mutex around told_.
    SetBusyNotice([this](const std::string& path) {
      std::lock_guard l(mu_);
      told_.push_back(path);
      // Called with mu_ held: a hook that calls Told() would block on itself. Set the hook before
      // the wait begins, since it is written without the lock.
      if (on_notice_) on_notice_();
    });
    ASSERT_TRUE(db_->Exec(bg_, "CREATE TABLE k (v INTEGER)").ok());
    holder_ = std::move(db_->Connect(bg_)).value();
    // IMMEDIATE takes the write lock right away; a plain BEGIN would leave it free until the first
    // write.
    ASSERT_TRUE(holder_->Exec(bg_, "BEGIN IMMEDIATE").ok());
  }
  void TearDown() override {
    // The notice goes first, as it points into this object. The holder's session is then given up
    // before the base class closes the pool it came from.
    SetBusyNotice(nullptr);
    SetBusyWaitForTesting(kBusyTimeoutMs, kBusyNoticeMs);
    holder_.reset();
    SqliteDriverTest::TearDown();
  }
  std::vector<std::string> Told() {
    std::lock_guard l(mu_);
    return told_;
  }
  std::unique_ptr<Conn> holder_;
  std::mutex mu_;
  std::vector<std::string> told_;
  std::function<void()> on_notice_;
};

TEST_F(SqliteLockWaitTest, ALockHeldPastTheWaitFailsAsBusyAfterOneNotice) {
  // With a notice delay of 0 the waiter is told as soon as it finds the lock, well inside the 200
  // ms after which it gives up.
  SetBusyWaitForTesting(/*timeout_ms=*/200, /*notice_ms=*/0);
  auto waiter = std::move(db_->Connect(bg_)).value();
  auto r = waiter->Exec(bg_, "INSERT INTO k VALUES (1)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(PrimaryCode(r.error()), 5 /* SQLITE_BUSY */);
  EXPECT_EQ(Told(), std::vector<std::string>{(dir_ / "t.db").string()});
}

TEST_F(SqliteLockWaitTest, AWaitThatWasToldEndsWhenTheLockIsLetGo) {
  // The timeout is far longer than the test should take, so the insert succeeds because of the
  // COMMIT and not at the edge of the wait.
  SetBusyWaitForTesting(/*timeout_ms=*/60000, /*notice_ms=*/0);
  std::promise<void> told;
  // A second set_value on one promise throws, so this also relies on a single notice per wait.
  on_notice_ = [&told] { told.set_value(); };
  // The holder commits once the waiter has said it waits: the waiter's
  // write then goes through, within the same wait.
  std::thread release([&] {
    // This thread alone uses holder_ during the wait while the main thread uses waiter, which
    // keeps each session to one thread at a time.
    told.get_future().wait();
    (void)holder_->Exec(bg_, "COMMIT");
  });
  auto waiter = std::move(db_->Connect(bg_)).value();
  auto r = waiter->Exec(bg_, "INSERT INTO k VALUES (1)");
  // Joined before the checks, because the thread refers to the local promise.
  release.join();
  EXPECT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Told().size(), 1u);
  auto rows = std::move(db_->Query(bg_, "SELECT v FROM k")).value();
  EXPECT_EQ(ScanLists(*rows)->size(), 1u);
}

TEST_F(SqliteDriverTest, PreparedStatementsRunAgainWithNewArguments) {
  ASSERT_TRUE(db_->Exec(bg_, "CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT)").ok());
  auto ins = std::move(db_->Prepare(bg_, "INSERT INTO p (name) VALUES (?)")).value();
  for (const char* name : {"a", "b", "c"}) {
    auto r = ins->Exec(bg_, {std::string(name)});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->rowsAffected, 1);
  }
  // The three single runs took ids 1 to 3, so the batch takes 4 and 5, and the later "f" gets 6.
  auto batch = std::make_shared<Batch>();
  batch->rows = {{std::string("d")}, {std::string("e")}};
  auto r = ins->Exec(bg_, {batch});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->rowsAffected, 2);
  EXPECT_EQ(r->lastInsertId, 5);
  EXPECT_EQ(ins->Exec(bg_, {}).error().Text(), "sql: expected 1 arguments, got 0");
  EXPECT_TRUE(ins->Exec(bg_, {std::string("f")}).ok());  // a failed run leaves the statement usable

  auto sel = std::move(db_->Prepare(bg_, "SELECT name FROM p WHERE id > ? ORDER BY id")).value();
  // Reads its rows to the end before returning, so each call is a complete new run with a new
  // argument: after id 4 come "e" and "f", after id 5 only "f".
  auto names = [&](int64_t after) {
    std::vector<std::string> out;
    auto lists = ScanLists(*std::move(sel->Query(bg_, {after})).value());
    for (auto& row : *lists) out.push_back(std::get<std::string>(row[0]));
    return out;
  };
  EXPECT_EQ(names(4), (std::vector<std::string>{"e", "f"}));
  EXPECT_EQ(names(5), (std::vector<std::string>{"f"}));
}

// Later statements of a prepared text are compiled when a run reaches them,
// so they may use what the earlier ones create.
TEST_F(SqliteDriverTest, PreparedTextOfSeveralStatements) {
  // The INSERT could not be compiled while m does not exist. The trailing comment must not count
  // as another statement, and IF NOT EXISTS lets the second run pass.
  auto st = std::move(db_->Prepare(bg_, "CREATE TABLE IF NOT EXISTS m (a); INSERT INTO m VALUES (?); -- end")).value();
  ASSERT_TRUE(st->Exec(bg_, {int64_t{1}}).ok());
  ASSERT_TRUE(st->Exec(bg_, {int64_t{2}}).ok());
  auto rows = std::move(db_->Query(bg_, "SELECT sum(a) FROM m")).value();
  EXPECT_EQ(std::get<int64_t>((*ScanLists(*rows))[0][0]), 3);

  // The first statement is compiled within Prepare itself, so bad SQL and a missing table show
  // there and not at the first run.
  EXPECT_EQ(PrimaryCode(db_->Prepare(bg_, "SELEC 1").error()), 1);
  auto conn = std::move(db_->Connect(bg_)).value();
  EXPECT_EQ(PrimaryCode(conn->Prepare(bg_, "SELECT * FROM nosuch").error()), 1);
}

// Rows of a statement keep reading while the statement runs again and after
// it is closed.
TEST_F(SqliteDriverTest, PreparedRowsOutliveFurtherRunsAndClose) {
  auto conn = std::move(db_->Connect(bg_)).value();
  auto st = std::move(conn->Prepare(bg_, "WITH s(value) AS (VALUES (1), (2), (3)) SELECT value * ? FROM s")).value();
  // This reader stays open with the argument 10 and must go on giving 10, 20, 30, whatever the run
  // with 100 and the Close below do to the statement.
  auto first = std::move(st->Query(bg_, {int64_t{10}})).value();
  ASSERT_TRUE(*first->Next());
  EXPECT_EQ(std::get<int64_t>(first->Row()[0]), 10);
  auto again = ScanLists(*std::move(st->Query(bg_, {int64_t{100}})).value());
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ(std::get<int64_t>((*again)[2][0]), 300);
  EXPECT_TRUE(st->Close().ok());
  ASSERT_TRUE(*first->Next());
  EXPECT_EQ(std::get<int64_t>(first->Row()[0]), 20);
  ASSERT_TRUE(*first->Next());
  EXPECT_FALSE(*first->Next());
  // Closing ends new runs only; the rows opened earlier have just been read to their end.
  EXPECT_TRUE(st->Query(bg_, {int64_t{1}}).error().Is(ErrStmtClosed()));
}

// A session keeps the statements of the texts it ran lately for the next run
// of the same text; each run still sees the arguments, the schema and the
// rows of its own time.
TEST_F(SqliteDriverTest, TextsRunAgainOnOneSession) {
  auto conn = std::move(db_->Connect(bg_)).value();
  auto all = [&](const std::string& sql, const Args& args = {}) {
    auto rows = conn->Query(bg_, sql, args);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().Text();
    return rows.ok() ? *ScanLists(**rows) : std::vector<std::vector<Value>>{};
  };
  const std::string script = "CREATE TABLE IF NOT EXISTS r (a, b); INSERT INTO r (a, b) VALUES (?, ?);";
  // The same text runs three times on one session, leaving (1, 10), (2, 20) and (3, 30).
  for (int64_t i = 1; i <= 3; ++i) ASSERT_TRUE(conn->Exec(bg_, script, {i, i * 10}).ok());
  const std::string sel = "SELECT * FROM r WHERE a >= ? ORDER BY a";
  EXPECT_EQ(all(sel, {int64_t{2}}).size(), 2u);
  EXPECT_EQ(all(sel, {int64_t{3}}).size(), 1u);

  // The schema changes under the kept statements.
  ASSERT_TRUE(conn->Exec(bg_, "ALTER TABLE r ADD COLUMN c DEFAULT 'x'").ok());
  // The text was compiled when r had two columns; SELECT * must now give three.
  auto widened = all(sel, {int64_t{3}});
  ASSERT_EQ(widened.size(), 1u);
  EXPECT_EQ(widened[0].size(), 3u);
  ASSERT_TRUE(conn->Exec(bg_, "DROP TABLE r; CREATE TABLE r (a)").ok());
  EXPECT_TRUE(all(sel, {int64_t{0}}).empty());
  EXPECT_EQ(PrimaryCode(conn->Exec(bg_, script, {int64_t{1}, int64_t{2}}).error()), 1);  // no column b now

  // The same text while its rows are still read, and after more texts than
  // the session keeps.
  ASSERT_TRUE(conn->Exec(bg_, "INSERT INTO r VALUES (1), (2)").ok());
  const std::string count = "SELECT a, (SELECT count(*) FROM r) FROM r ORDER BY a";
  auto open = std::move(conn->Query(bg_, count)).value();
  ASSERT_TRUE(*open->Next());
  // A second run of a text whose rows are half read must not rewind or end the first reader, which
  // goes on to 2 below.
  EXPECT_EQ(all(count).size(), 2u);
  ASSERT_TRUE(*open->Next());
  EXPECT_EQ(std::get<int64_t>(open->Row()[0]), 2);
  EXPECT_FALSE(*open->Next());
  // Forty different texts push older ones out of the session's store; the count text must then
  // work as if new.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(std::get<int64_t>(all("SELECT " + std::to_string(i))[0][0]), i);
  EXPECT_EQ(all(count).size(), 2u);
  EXPECT_TRUE(conn->Close().ok());
}

}  // namespace
}  // namespace kv::sql::sqlitedriver
