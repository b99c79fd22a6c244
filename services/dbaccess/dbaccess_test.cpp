/*
 * Exercises the access layer end to end over real SQLite files, from choosing a vendor to closing
 * the pool. Most tests open an access object through the fixture, reserve structured connections
 * from it and check the exact error texts callers see. One test builds its own access object
 * instead, so that the open finishes only after its deadline. The last test needs no database and
 * checks how results and errors behave on their own.
 */
#include "services/dbaccess/dbaccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/dbaccess/base_access.h"

namespace kv::dbaccess {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and a context that does not end, so a test that needs an ended
// context derives one from bg_.
class DbAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one run apart, so
    // no test finds another's store.db.
    dir_ = fs::temp_directory_path() / ("kvdbaccess-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A max of 0 leaves the limit to the layer's default, which PoolLimitDefaultsToEightSessions
  // expects to be eight.
  ConnectionSpecification Spec(const std::string& vendor = "SQLite", int max = 0) {
    ConnectionSpecification s;
    s.Vendor = vendor;
    s.DBAddress = (dir_ / "store.db").string();
    s.MaxConnections = max;
    return s;
  }
  std::shared_ptr<DatabaseAccess> Open(int max = 0) {
    auto a = NewDatabaseAccess(bg_, "unused", Spec("SQLite", max));
    EXPECT_TRUE(a.ok()) << a.error().Text();
    return *a;
  }

  fs::path dir_;
  Context bg_ = Context::Background();
};

TEST_F(DbAccessTest, VendorsAreMatchedWithoutCase) {
  struct Case {
    std::string vendor;
    std::string error;  // "" for success
  };
  // An empty vendor is refused like an unknown one; it does not fall back to SQLite.
  const Case cases[] = {{"SQLite", ""}, {"sqlite", ""}, {"SQLITE", ""}, {"postgres", "Unsupported Vendor"},
                        {"", "Unsupported Vendor"}};
  for (const auto& c : cases) {
    auto a = NewDatabaseAccess(bg_, "pw", Spec(c.vendor));
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok()) << c.vendor << ": " << a.error().Text();
      // The cases share one store.db, so each access object is closed before the next one opens
      // it.
      if (a.ok()) (*a)->Close(bg_);
    } else {
      ASSERT_FALSE(a.ok()) << c.vendor;
      EXPECT_TRUE(a.error().Is(ErrUnsupportedVendor()));
      EXPECT_EQ(a.error().Text(), c.error);
    }
  }
}

// The context is cancelled and has no deadline, yet the caller sees the same Timeout text as for a
// deadline that passed.
TEST_F(DbAccessTest, EndedContextGivesTimeout) {
  auto ctx = Context::WithCancel(bg_);
  ctx.Cancel();
  auto a = NewDatabaseAccess(ctx, "pw", Spec());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(), "Timeout");
}

// An access object over a real pool, completed only after the caller's
// context has ended: it must close its pool by itself.
class LateAccess : public BaseDbAccess {
 public:
  // The pool is stored before StartWatcher because the context has already ended here: a watcher
  // that acts at once must find a pool to close.
  LateAccess(const Context& ctx, std::shared_ptr<sql::DB> db) : BaseDbAccess(ctx, 8) {
    pools_->database = std::move(db);
    StartWatcher();
  }
};

TEST_F(DbAccessTest, LateOpenReturnsTimeoutAndClosesItself) {
  // This test opens the driver by name itself, without NewDatabaseAccess, so it registers the
  // driver first.
  sql::sqlitedriver::Register();
  auto ctx = Context::WithTimeout(bg_, std::chrono::milliseconds(1));
  // The opener outlives the call to OpenWithDeadline, so two promises report back from it: pool
  // hands over the database, done says that the access object has been built.
  std::promise<std::shared_ptr<sql::DB>> pool;
  auto poolF = pool.get_future();
  std::promise<void> done;
  auto r = OpenWithDeadline(ctx, [&, ctx]() -> kv::Result<std::shared_ptr<DatabaseAccess>> {
    ctx.Wait();  // still reaching the database when the deadline passes
    auto db = *sql::DB::Open(sql::sqlitedriver::kDriverName, (dir_ / "late.db").string());
    EXPECT_TRUE(db->Ping(bg_).ok());
    // One open session here gives the later count of 0 its meaning: a session existed and was
    // closed.
    EXPECT_EQ(db->Stats().open, 1);
    pool.set_value(db);
    auto a = std::make_shared<LateAccess>(ctx, db);
    done.set_value();
    return std::shared_ptr<DatabaseAccess>(a);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrTimeout()));
  auto db = poolF.get();
  // Without this wait the checks could run before StartWatcher does. The opener also uses this
  // test's locals by reference, so they must not go away before it has finished with them.
  done.get_future().wait();
  EXPECT_TRUE(db->Closed());
  EXPECT_EQ(db->Stats().open, 0);
}

TEST_F(DbAccessTest, MissingFolderFailsAtPingWithConnectionFailure) {
  auto s = Spec();
  // SQLite creates a missing database file but not a missing folder, so this address cannot be
  // opened.
  s.DBAddress = (dir_ / "nope" / "store.db").string();
  auto a = NewDatabaseAccess(bg_, "pw", s);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(), "Connection Failure");  // not wrapped
  EXPECT_TRUE(a.error().Is(ErrConnectionFailure()));
}

TEST_F(DbAccessTest, PoolLimitDefaultsToEightSessions) {
  // Both rounds must behave alike: 0 stands for the default and 8 states the same limit outright.
  for (int max : {0, 8}) {
    auto a = Open(max);
    // Holding the connections keeps all eight sessions reserved at once; i runs from 0 to 7, and
    // the ninth request is refused with an error.
    std::vector<std::shared_ptr<StructuredSQLConnection>> conns;
    for (int i = 0; i < 8; ++i) {
      auto c = a->GetStructuredSQLConnection(bg_);
      ASSERT_TRUE(c.ok()) << i << ": " << c.error().Text();
      conns.push_back(*c);
    }
    auto ninth = a->GetStructuredSQLConnection(bg_);
    ASSERT_FALSE(ninth.ok());
    EXPECT_EQ(ninth.error().Text(), "Maximum Connections In Use");
    // Freeing one of the eight makes room for exactly the next request.
    conns[0]->Free(bg_);
    EXPECT_TRUE(a->GetStructuredSQLConnection(bg_).ok());
    a->Close(bg_);
  }
}

struct Item {
  int64_t id = 0;
  std::string name;
};
// Maps column names to members of Item. The table is built on first use and then shared, so
// callers may keep the reference.
const sql::RecordType<Item>& ItemType() {
  static const sql::RecordType<Item> t = {sql::Col("id", &Item::id), sql::Col("name", &Item::name)};
  return t;
}

TEST_F(DbAccessTest, StructuredConnectionExecutesAndMapsRows) {
  auto a = Open();
  auto c = *a->GetStructuredSQLConnection(bg_);
  EXPECT_EQ(c->GetVersion(), "");
  EXPECT_EQ(c->GetDatabaseType(), "");
  ASSERT_TRUE(c->ExecuteSQL(bg_, "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT)").ok());
  auto ins = c->ExecuteSQL(bg_, "INSERT INTO item (name) VALUES (?)", {std::string("a")});
  ASSERT_TRUE(ins.ok());
  // SQLite numbers an INTEGER PRIMARY KEY itself, so the first rows of the new table get the ids 1
  // and 2.
  EXPECT_EQ(ins->Count, 1u);
  EXPECT_EQ(ins->LastInsertId, 1u);
  ins = c->ExecuteSQL(bg_, "INSERT INTO item (name) VALUES (?)", {std::string("b")});
  EXPECT_EQ(ins->LastInsertId, 2u);

  auto items = RunStructuredQuery(*c, bg_, "SELECT id, name FROM item ORDER BY id", ItemType());
  ASSERT_TRUE(items.ok()) << items.error().Text();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].name, "b");
  // No matching row is a success with an empty list, not an error.
  auto none = RunStructuredQuery(*c, bg_, "SELECT id, name FROM item WHERE id > 5", ItemType());
  EXPECT_TRUE(none.ok() && none->empty());

  // A column without a member in ItemType fails the whole query, although id and name would have
  // mapped.
  auto bad = RunStructuredQuery(*c, bg_, "SELECT id, name, 1 AS extra FROM item", ItemType());
  EXPECT_EQ(bad.error().Text(), "Unable to scan result set row: StructScan error: missing destination name extra");
  EXPECT_EQ(c->ExecuteSQL(bg_, "INSERT INTO nosuch VALUES (1)").error().Text(),
            "Unable to execute SQL: no such table: nosuch");

  // Both calls succeed with nothing although item holds two rows, so an empty answer here says
  // nothing about the table.
  auto mapped = c->RunMappedQuery(bg_, "SELECT * FROM item");
  EXPECT_TRUE(mapped.ok() && mapped->rows.empty() && mapped->columns.empty());
  auto meta = c->GetSQLMetadata(bg_, "SELECT * FROM item");
  EXPECT_TRUE(meta.ok() && meta->first.empty() && meta->second.empty());

  c->Free(bg_);
  c->Free(bg_);  // repeatable
  EXPECT_FALSE(c->ExecuteSQL(bg_, "SELECT 1").error().ok());
}

TEST_F(DbAccessTest, SQLiteAccessRefusesAdHocAndHasEmptyMetadata) {
  auto a = Open();
  // SQLite has no ad-hoc connections, so the base class's refusal reaches the caller.
  EXPECT_EQ(a->GetAdHocSQLConnection(bg_).error().Text(),
            "basedbaccess.GetAdHocSQLConnection should not have been called...a basedbaccess struct should never be "
            "made");
  auto m = a->GetDatabaseMetadata();
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->is_object() && m->empty());
  a->Close(bg_);
  a->Close(bg_);  // closing twice does no harm
  EXPECT_FALSE(a->GetStructuredSQLConnection(bg_).error().ok());
}

TEST(DbAccessResults, StreamEndsAndErrorForms) {
  Context bg = Context::Background();
  EXPECT_EQ(NoMoreResults().GetNextResult(bg).error().Text(), "Not implemented");
  EXPECT_EQ(CancelledResult().GetNextResult(bg).error().Text(), "Not implemented");
  ActivityCountResult ac;
  // A result without a callback reports an error instead of calling an empty function; once one is
  // set, its result is passed on.
  EXPECT_EQ(ac.GetNextResult(bg).error().Text(), "GetNextResultFn is nil");
  ac.GetNextResultFn = [](const Context&) -> kv::Result<ResultPtr> { return ResultPtr(new NoMoreResults()); };
  auto next = ac.GetNextResult(bg);
  ASSERT_TRUE(next.ok());
  EXPECT_NE(dynamic_cast<NoMoreResults*>(next->get()), nullptr);

  // The text is put together from number and message, while the third argument does not appear in
  // it. The number, given as text, comes back from Code() as the integer 3807.
  DBError e = NewDBError("Object 'x' does not exist.", "3807", "[Korvelin Database] [Error 3807] Object 'x'...");
  EXPECT_EQ(e.Text(), "Database reported error:3807:Object 'x' does not exist.");
  EXPECT_EQ(e.AsError().Code(), 3807);
  EXPECT_EQ(e.AdditionalInformation(), "Object 'x' does not exist.");

  // Wrapping changes the text but keeps the identity that Is tests. Identity matters here, since
  // the texts of ErrConnectionLost and ErrConnectionFailure differ only in the case of one letter.
  Error wrapped = ErrConnectionLost().Wrap("Unable to run SQL query");
  EXPECT_EQ(wrapped.Text(), "Unable to run SQL query: Connection failure");
  EXPECT_TRUE(wrapped.Is(ErrConnectionLost()));
  EXPECT_FALSE(wrapped.Is(ErrConnectionFailure()));
  EXPECT_EQ(NewStructScanError(Error("boom")).Text(), "StructScan error: boom");
}

}  // namespace
}  // namespace kv::dbaccess
