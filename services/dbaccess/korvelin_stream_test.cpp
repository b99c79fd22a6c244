/*
 * Tests the ad-hoc connection's result stream against the scripted driver. A test registers result
 * sets under an SQL text with On, runs that text, and follows GetNextResult from one result to the
 * next, checking kinds, row counts, chunk limits and error texts. The fixture's answer callback
 * looks the text up in a map shared with the test under a mutex, so a text has to be registered
 * before it is run. Later tests close, skip or free the stream part way, partly from a second
 * thread, and the last one drives batches, transactions and load reports through the exec
 * callback.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "korvelinsql/statements/typed_rows.h"
#include "services/dbaccess/korvelin_fixture.h"

namespace kv::dbaccess {
namespace {

using namespace testing;

// Matches requests by their exact text. A text without a script gets a 3706 syntax error, which
// the tests also use on purpose to provoke a failed query.
class KorvelinStream : public KorvelinFixture {
 protected:
  void SetUp() override {
    KorvelinFixture::SetUp();
    // Returns a copy of the registered sets, so the same text can be run again and starts from its
    // first row each time. The lock is needed because requests may arrive from a thread other than
    // the one calling On.
    Answer([this](const std::string& sql, const sql::Args& args) -> kv::Result<Sets> {
      std::lock_guard l(mu_);
      auto it = answers_.find(sql);
      if (it == answers_.end()) return Error("[Korvelin SQL Driver] [Error 3706] Syntax error: " + sql);
      return it->second;
    });
    access_ = Open();
    // A fatal failure in SetUp skips the test body but gtest still runs TearDown, so TearDown has
    // to cope with access_ or conn_ being null.
    ASSERT_TRUE(access_);
    auto c = access_->GetAdHocSQLConnection(bg_);
    ASSERT_TRUE(c.ok()) << c.error().Text();
    conn_ = *c;
  }
  void TearDown() override {
    // The connection is freed before the access object it came from is closed, and the base
    // fixture is torn down last, in reverse of SetUp.
    if (conn_) conn_->Free(bg_);
    if (access_) access_->Close(bg_);
    KorvelinFixture::TearDown();
  }
  // Registering a text a second time replaces its earlier sets; requests already answered keep the
  // copy they were given.
  void On(const std::string& sql, Sets sets) {
    std::lock_guard l(mu_);
    answers_[sql] = std::move(sets);
  }


 public:
  // One step of the stream, summarised.
  struct Step {
    std::string kind;
    uint64_t first = 0;  // chunk: first row index; count: Count; begin: RowCount
    size_t rows = 0;
    bool last = false;
  };
  // Tells the results apart by their dynamic type. Fields that a kind doesn't set keep their
  // defaults, so a count of 7 becomes {"count", 7, 0, false} and compares equal to the shorter
  // {"count", 7} in a test table. An unlisted type gives "?", which matches no expectation.
  static Step Summary(const ResultPtr& r) {
    if (auto* a = dynamic_cast<ActivityCountResult*>(r.get())) return {"count", a->Count};
    if (auto* b = dynamic_cast<BeginResultSetResult*>(r.get())) return {"begin", b->RowCount, b->Columns.size()};
    if (auto* c = dynamic_cast<ResultSetChunkResult*>(r.get()))
      return {"chunk", c->FirstRowIndex, c->ColumnValues.size(), c->IsLastChunk};
    if (dynamic_cast<NoMoreResults*>(r.get())) return {"end"};
    return {"?"};
  }

 protected:
  // Starts with the result RunSQL returns and follows GetNextResult until the end. It uses EXPECT
  // with early exits because gtest's ASSERT macros can't be used in a function that returns a
  // value; after a failure the steps collected so far are returned.
  std::vector<Step> Drain(int chunk, const std::string& sql) {
    std::vector<Step> out;
    auto r = conn_->RunSQL(bg_, chunk, sql);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r.ok()) return out;
    ResultPtr cur = *r;
    for (;;) {
      out.push_back(Summary(cur));
      // The end step is recorded but not asked for a successor, since that call is an error. The
      // size check stops a stream that never ends after 101 steps.
      if (out.back().kind == "end" || out.size() > 100) break;
      auto n = cur->GetNextResult(bg_);
      EXPECT_TRUE(n.ok()) << n.error().Text();
      if (!n.ok()) break;
      cur = *n;
    }
    return out;
  }

  // Guards answers_, which On writes and the answer callback reads.
  std::mutex mu_;
  std::map<std::string, Sets> answers_;
  std::shared_ptr<DatabaseAccess> access_;
  std::shared_ptr<AdHocSQLConnection> conn_;
};

// Needed for EXPECT_EQ on whole vectors of steps. It compares the four fields together, so a wrong
// last flag fails as surely as a wrong row count.
bool operator==(const KorvelinStream::Step& a, const KorvelinStream::Step& b) {
  return std::tie(a.kind, a.first, a.rows, a.last) == std::tie(b.kind, b.first, b.rows, b.last);
}
// gtest prints steps with this when a comparison fails, for example {chunk 2000 500 last}.
std::ostream& operator<<(std::ostream& o, const KorvelinStream::Step& s) {
  return o << "{" << s.kind << " " << s.first << " " << s.rows << (s.last ? " last" : "") << "}";
}

// A chunk is last only if it comes up short. With a chunk size of 1000, 2500 rows give 1000, 1000
// and 500, the third being last; exactly 1000 rows give one full chunk that isn't last and then an
// empty one at index 1000 that is; no rows still give one empty last chunk.
TEST_F(KorvelinStream, ResultsAndChunksFollowTheStatements) {
  On("rows2500", RowsStatement(2500));
  On("rows1000", RowsStatement(1000));
  On("rows0", RowsStatement(0));
  // Two statements in one request: the count comes first with no chunks of its own, then the
  // select opens its own result set, with row indexes starting at 0 again.
  On("insert+select", Concat({CountStatement(7, 1), RowsStatement(3, 2)}));
  using S = std::vector<Step>;
  struct Case {
    std::string sql;
    int chunk;
    S want;
  };
  const Case cases[] = {
      {"rows2500", 1000,
       S{{"begin", 2500, 2}, {"chunk", 0, 1000}, {"chunk", 1000, 1000}, {"chunk", 2000, 500, true}, {"end"}}},
      {"rows1000", 1000, S{{"begin", 1000, 2}, {"chunk", 0, 1000}, {"chunk", 1000, 0, true}, {"end"}}},
      {"rows0", 1000, S{{"begin", 0, 2}, {"chunk", 0, 0, true}, {"end"}}},
      {"insert+select", 10, S{{"count", 7}, {"begin", 3, 2}, {"chunk", 0, 3, true}, {"end"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Drain(c.chunk, c.sql), c.want) << c.sql;
}

// With 1500 rows and a chunk size of 1000, the second chunk starts at row 1000 and holds 500 rows,
// so its entry 0 is id 1000 and its entry 499 is name n1499.
TEST_F(KorvelinStream, ChunksCarryMetadataAndTypedValues) {
  On("q", RowsStatement(1500));
  auto r = conn_->RunSQL(bg_, 1000, "q");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto* begin = dynamic_cast<BeginResultSetResult*>(r->get());
  ASSERT_TRUE(begin);
  ASSERT_EQ(begin->Columns.size(), 2u);
  EXPECT_EQ(begin->Columns[0].Name, "id");
  EXPECT_EQ(begin->Columns[0].Type, "INTEGER");
  // The 30 is the MaxCharacterCount that RowsStatement writes into the metadata of its name
  // column.
  EXPECT_EQ(begin->Columns[1].Length, 30);
  EXPECT_TRUE(begin->Columns[1].LengthOK);
  EXPECT_TRUE(begin->RowCountKnown);
  ResultPtr first = *(*r)->GetNextResult(bg_);
  ResultPtr second = *first->GetNextResult(bg_);
  auto* chunk = dynamic_cast<ResultSetChunkResult*>(second.get());
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->FirstRowIndex, 1000u);
  ASSERT_EQ(chunk->ColumnValues.size(), 500u);
  EXPECT_EQ(chunk->ColumnValues[0][0]->IntegerValue(), (std::pair<int64_t, bool>(1000, true)));
  EXPECT_EQ(chunk->ColumnValues[0][0]->GetDataType(), 36);
  EXPECT_EQ(chunk->ColumnValues[499][1]->StringValue(), "n1499");
}

TEST_F(KorvelinStream, WarningsAndNumbersComeFromTheFakeRow) {
  // Statement 3 and request 9 differ from the defaults of 1 in FakeInfo, so a result that didn't
  // take its numbers from the fake row would fail here.
  ScriptSet fake = FakeSet({.activityCount = 4, .statement = 3, .request = 9, .warningCode = 3212,
                            .warningMessage = "Empty Result Set"});
  // The empty second set is the statement's own set. Without it RunSQL would fail, as the
  // count-without-set case in StreamFailuresAreWrapped shows.
  On("w", Sets{fake, ScriptSet{}});
  auto r = conn_->RunSQL(bg_, 10, "w");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto* a = dynamic_cast<ActivityCountResult*>(r->get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->StatementNumber, 3);
  EXPECT_EQ(a->ResultNumber, 9u);
  EXPECT_EQ(a->Count, 4u);
  EXPECT_EQ(a->WarningInfo.Code, 3212);
  EXPECT_EQ(a->WarningInfo.Message, "Empty Result Set");
}

// A request that was not executed has no fake row: its one result set is
// the translated text under the single column NativeSQL.
TEST_F(KorvelinStream, NativeSQLOnlyRequestIsAResultSetOfItsText) {
  // No types are scripted, so the driver reports an empty type name for the column; the VARCHAR
  // expected below has to come from the access layer.
  On("native", Sets{ScriptSet{.cols = {"NativeSQL"}, .rows = {{std::string("SELECT LOWER('A')")}}}});
  auto r = conn_->RunSQL(bg_, 10, "native");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto* begin = dynamic_cast<BeginResultSetResult*>(r->get());
  ASSERT_TRUE(begin);
  ASSERT_EQ(begin->Columns.size(), 1u);
  EXPECT_EQ(begin->Columns[0].Name, "NativeSQL");
  EXPECT_EQ(begin->Columns[0].Type, "VARCHAR");
  auto chunk = (*r)->GetNextResult(bg_);
  ASSERT_TRUE(chunk.ok()) << chunk.error().Text();
  auto* c = dynamic_cast<ResultSetChunkResult*>(chunk->get());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->ColumnValues.size(), 1u);
  EXPECT_EQ(c->ColumnValues[0][0]->StringValue(), "SELECT LOWER('A')");
  EXPECT_TRUE(c->IsLastChunk);
  auto end = (*chunk)->GetNextResult(bg_);
  ASSERT_TRUE(end.ok()) << end.error().Text();
  EXPECT_TRUE(dynamic_cast<NoMoreResults*>(end->get()));
}

// The table holds failures that RunSQL itself reports, because it has to read past the fake row
// and, for a count, past the empty set after it. The missing-own-set case differs: RunSQL succeeds
// and the next call fails.
TEST_F(KorvelinStream, StreamFailuresAreWrapped) {
  ScriptSet rowsWhereNoneBelong;
  rowsWhereNoneBelong.cols = {"x"};
  rowsWhereNoneBelong.rows = {{int64_t(1)}};
  // FakeSet({}) carries no column metadata, so the statement is taken as a count and the set after
  // it must be empty; here it holds one row.
  On("count-with-rows", Sets{FakeSet({}), rowsWhereNoneBelong});
  On("count-without-set", Sets{FakeSet({})});
  ScriptSet fakeWithoutRow = FakeSet({});
  // The columns stay and only the row goes, so the set still has the shape of a fake set but
  // nothing describes the statement.
  fakeWithoutRow.rows.clear();
  On("no-fake-row", Sets{fakeWithoutRow});
  // Keeps just the fake row of a select. Its metadata promises columns, so the stream can begin,
  // and the gap shows only when the rows are asked for.
  On("missing-own-set", Sets{RowsStatement(1)[0]});
  struct Case {
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"count-with-rows", "Unable to remove empty activity count: Expected no rows in the activity count result set"},
      {"count-without-set",
       "Unable to remove empty activity count: Expected an empty result set for the activity count result"},
      {"no-fake-row", "Unable to process result set: Missing result set"},
      {"unknown", "Unable to run SQL query: Database reported error:3706:Syntax error: unknown"},
  };
  for (const auto& c : cases) {
    auto r = conn_->RunSQL(bg_, 10, c.sql);
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  auto r = conn_->RunSQL(bg_, 10, "missing-own-set");
  ASSERT_TRUE(r.ok());
  auto n = (*r)->GetNextResult(bg_);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "Unable to get next result set: Missing result set");
  // The wrapping text must not hide the underlying error, so callers can still test for it with
  // Is.
  EXPECT_TRUE(n.error().Is(ErrMissingResultSet()));
}

TEST_F(KorvelinStream, CloseRowsAndANewRequestEndTheStream) {
  On("big", RowsStatement(5000));
  On("small", RowsStatement(2));
  auto r = conn_->RunSQL(bg_, 1000, "big");
  ASSERT_TRUE(r.ok());
  auto chunk = (*r)->GetNextResult(bg_);
  ASSERT_TRUE(chunk.ok());
  ASSERT_TRUE(conn_->CloseRows(bg_).ok());
  ASSERT_TRUE(conn_->CloseRows(bg_).ok());  // nothing open: nothing to do
  auto after = (*chunk)->GetNextResult(bg_);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Text(), "Unable to get next result: No Results");
  // ScriptedRows::Close counts a close made before the last set is used up. At least one is asked
  // for, as other early closes may add to the count.
  EXPECT_GE(TheScript().rowsClosedEarly, 1);

  // A second RunSQL while a result set is half read starts afresh.
  auto big = conn_->RunSQL(bg_, 1000, "big");
  ASSERT_TRUE(big.ok());
  ASSERT_TRUE((*big)->GetNextResult(bg_).ok());
  // No CloseRows comes first, so RunSQL itself has to give up the 5000-row set. The three steps
  // are begin, one last chunk of 2 rows, and end.
  auto steps = Drain(10, "small");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1], (Step{"chunk", 0, 2, true}));
}

// One chunk of 100 out of 10000 rows is read before the skip. The next result must then be the
// second statement's count of 5, not a chunk from row 100.
TEST_F(KorvelinStream, SkipDrainsTheRestBeforeTheNextResult) {
  On("two", Concat({RowsStatement(10000, 1), CountStatement(5, 2)}));
  auto r = conn_->RunSQL(bg_, 100, "two");
  ASSERT_TRUE(r.ok());
  auto first = (*r)->GetNextResult(bg_);
  ASSERT_TRUE(first.ok());
  auto* chunk = dynamic_cast<ResultSetChunkResult*>(first->get());
  ASSERT_TRUE(chunk && !chunk->IsLastChunk);
  ASSERT_TRUE(chunk->SkipRestOfResultSet().ok());
  auto next = chunk->GetNextResult(bg_);
  ASSERT_TRUE(next.ok()) << next.error().Text();
  EXPECT_EQ(Summary(*next), (Step{"count", 5}));
  auto end = (*next)->GetNextResult(bg_);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(Summary(*end).kind, "end");
  // The end result has no successor; asking for one is an error rather than a second end.
  EXPECT_EQ((*end)->GetNextResult(bg_).error().Text(), "Not implemented");

  // After the last chunk there is nothing to skip.
  On("one", RowsStatement(3));
  auto o = conn_->RunSQL(bg_, 10, "one");
  auto last = (*o)->GetNextResult(bg_);
  auto* lc = dynamic_cast<ResultSetChunkResult*>(last->get());
  ASSERT_TRUE(lc && lc->IsLastChunk);
  EXPECT_EQ(lc->SkipRestOfResultSet().Text(), "SkipRestOfResultSet called but not processing a result set");
}

// The interrupt path: the consumer pulls chunks while another task closes
// the rows. The stream must end with "No Results" or an empty last chunk.
TEST_F(KorvelinStream, CloseRowsFromAnotherTaskEndsARunCleanly) {
  // A million rows in chunks of 100 make 10000 full chunks and then an empty last one, because the
  // total is an exact multiple. So even if the close comes too late the last chunk is empty, and
  // the loop limit of 20000 is never the reason for stopping. The rows are generated on demand
  // rather than stored.
  On("huge", RowsStatement(1000000));
  // Each round reuses conn_, so this also checks that a stream closed from another thread leaves
  // the connection able to run the next request.
  for (int round = 0; round < 3; ++round) {
    auto r = conn_->RunSQL(bg_, 100, "huge");
    ASSERT_TRUE(r.ok());
    // Holds the closer back until the first GetNextResult has returned, so the close falls into a
    // run already under way.
    std::promise<void> started;
    auto startedF = started.get_future();
    std::thread closer([&] {
      startedF.wait();
      EXPECT_TRUE(conn_->CloseRows(bg_).ok());
    });
    ResultPtr cur = *r;
    bool signalled = false, ended = false;
    for (int i = 0; i < 20000 && !ended; ++i) {
      auto n = cur->GetNextResult(bg_);
      if (!signalled) {
        // Set once, since a second set_value on a promise throws. It comes before the check of n,
        // so the closer is released even if the first call failed and join can't hang.
        started.set_value();
        signalled = true;
      }
      if (!n.ok()) {
        EXPECT_TRUE(n.error().Is(ErrNoResults())) << n.error().Text();
        ended = true;
        break;
      }
      cur = *n;
      if (auto* c = dynamic_cast<ResultSetChunkResult*>(cur.get()); c && c->IsLastChunk) {
        EXPECT_TRUE(c->ColumnValues.empty());
        ended = true;
      }
    }
    // The closer uses locals of this round by reference, and destroying a thread that is still
    // joinable ends the program, so the join has to come before the scope closes.
    closer.join();
    EXPECT_TRUE(ended);
  }
}

// The join directly after the start fixes the order: skip, then close, then the next call. What is
// tested is that a pending skip gives way to the close and the caller gets ErrNoResults. TearDown
// calls Free again on the connection freed here, so Free has to accept a second call.
TEST_F(KorvelinStream, SkipThenFreeFromAnotherTask) {
  On("huge", RowsStatement(1000000));
  auto r = conn_->RunSQL(bg_, 100, "huge");
  ASSERT_TRUE(r.ok());
  auto first = (*r)->GetNextResult(bg_);
  auto* chunk = dynamic_cast<ResultSetChunkResult*>(first->get());
  ASSERT_TRUE(chunk);
  ASSERT_TRUE(chunk->SkipRestOfResultSet().ok());
  std::thread t([&] { conn_->CloseRows(bg_); });
  t.join();
  auto n = chunk->GetNextResult(bg_);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().Is(ErrNoResults()));
  conn_->Free(bg_);
  EXPECT_FALSE(conn_->RunSQL(bg_, 10, "huge").ok());
}

TEST_F(KorvelinStream, BatchesLoadReportsAndTransactions) {
  std::vector<std::pair<std::string, size_t>> execs;  // request, rows bound
  {
    // ScriptedConn::Exec copies onExec under this same mutex, so it is set under it too.
    std::lock_guard l(TheScript().mu);
    TheScript().onExec = [&](const std::string& sql, const sql::Args& args) -> kv::Result<sql::ExecResult> {
      // The rows of a batch are expected as a single driver value holding TypedRows. Requests with
      // other arguments, such as the transaction calls, are recorded with 0 rows.
      size_t n = 0;
      if (args.size() == 1)
        if (auto* d = std::get_if<std::shared_ptr<const sql::DriverValue>>(&args[0]))
          if (auto* t = dynamic_cast<const korvelinsql::TypedRows*>(d->get())) n = t->rows();
      execs.emplace_back(sql, n);
      if (sql == "INSERT bad") return Error("[Korvelin SQL Driver] [Error 2801] Duplicate unique prime key");
      // Reporting the bound rows as affected lets the rowsAffected check of 2 prove that both rows
      // reached the driver.
      return sql::ExecResult{int64_t(n), 0};
    };
  }
  auto rows = std::make_shared<korvelinsql::TypedRows>(1);
  rows->add(korvelinsql::NewKorvelinValueBigint(1));
  rows->add(korvelinsql::NewKorvelinValueBigint(2));
  struct Case {
    std::string mode;
    std::string request;
  };
  // The mode only changes the escape put before the request; an empty mode sends the text as it
  // is.
  for (const Case& c : {Case{"try", "{fn korvelin_try_pourwell}INSERT t"},
                        Case{"require", "{fn korvelin_require_pourwell}INSERT t"}, Case{"", "INSERT t"}}) {
    auto r = conn_->RunBatch(bg_, "INSERT t", rows, c.mode);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->rowsAffected, 2);
    EXPECT_EQ(execs.back(), (std::pair<std::string, size_t>(c.request, 2)));
  }
  auto bad = conn_->RunBatch(bg_, "INSERT bad", rows, "");
  ASSERT_FALSE(bad.ok());
  // RunBatch keeps the driver's text behind its prefix, whereas a failed RunSQL rewrites it as
  // "Database reported error:3706:...".
  EXPECT_EQ(bad.error().Text(), "RunBatch failed: [Korvelin SQL Driver] [Error 2801] Duplicate unique prime key");

  conn_->SetAutoCommitOff(bg_);
  conn_->CommitTransaction(bg_);
  conn_->RollbackTransaction(bg_);
  conn_->SetAutoCommitOn(bg_);
  std::vector<std::string> tail;
  // Takes just the last four requests, because execs still holds the four batches sent before
  // them; those also keep the subtraction from going below zero.
  for (size_t i = execs.size() - 4; i < execs.size(); ++i) tail.push_back(execs[i].first);
  EXPECT_EQ(tail, (std::vector<std::string>{"{fn korvelin_nativesql}{fn korvelin_autocommit_off}", "{fn korvelin_commit}",
                                            "{fn korvelin_rollback}",
                                            "{fn korvelin_nativesql}{fn korvelin_autocommit_on}"}));

  // A report without rows means no errors and reads as an empty text; with several rows only the
  // first, "row 3: bad date", is returned.
  ScriptSet none;
  none.cols = {"Error"};
  ScriptSet some;
  some.cols = {"Error"};
  some.rows = {{TextValue("row 3: bad date")}, {TextValue("row 4")}};
  On("{fn korvelin_nativesql}{fn korvelin_get_errors}INSERT ok", Sets{none});
  On("{fn korvelin_nativesql}{fn korvelin_get_errors}INSERT bad", Sets{some});
  On("{fn korvelin_nativesql}{fn korvelin_get_warnings}INSERT bad", Sets{some});
  EXPECT_EQ(*conn_->GetLoadErrors(bg_, "INSERT ok", false), "");
  EXPECT_EQ(*conn_->GetLoadErrors(bg_, "INSERT bad", false), "row 3: bad date");
  EXPECT_TRUE(conn_->GetLoadWarnings(bg_, "INSERT bad", false).ok());
  auto failed = conn_->GetLoadErrors(bg_, "INSERT other", false);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 tests for a prefix, so the rest of the text, which comes from the
  // unscripted request, is left open.
  EXPECT_EQ(failed.error().Text().rfind("Failed to get errors from batch load: ", 0), 0u);
}

}  // namespace
}  // namespace kv::dbaccess
