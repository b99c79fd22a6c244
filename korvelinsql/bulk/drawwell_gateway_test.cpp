// Bulk exports through the generic layer against the test gateway: the
// driver opens a control session and export sessions of its own, and the
// gateway cuts each SELECT's rows into blocks of three.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvelinsql/bulk/drawwell_manager.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/outcome/connection.h"
#include "platform/sql/sql.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_drawwell.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// Turns a value into text so that whole result sets compare as strings. A null becomes NULL, which
// a varchar holding that word would also give, and a type without a branch here becomes a question
// mark.
std::string text(const kv::sql::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return "?";
}

// Binary mode keeps the line ends as they were written, so the CSV tests compare exact bytes. A
// file that cannot be opened reads as empty text.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test calls start with its own AMP count and spool setting, then queries through the
// helpers; what the gateway recorded is checked afterwards.
class DrawwellGateway : public ::testing::Test {
 protected:
  // Runs before each test, so registering the driver has to succeed again when one process runs
  // several tests.
  void SetUp() override { ASSERT_TRUE(registerKorvelinDriver().ok()); }
  void start(uint16_t amps, bool noSpool, const std::string& extra = "") {
    // Exports are known by their database file: each test has its own.
    static int serial = 0;
    // The process id keeps test binaries running at the same time apart, and the removal below
    // clears what an earlier process with the same id may have left.
    dir = std::filesystem::temp_directory_path() /
          fmt::format("drawwell_test_{}_{}", ::getpid(), ++serial);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    testgateway::GatewayOptions o;
    o.sqlitePath = (dir / "db.sqlite").string();
    // The AMP count given here is what the driver later reads from the control session, so it sets
    // how many export sessions a test gets.
    o.scenario.configRespBody = testgateway::configRespBody(1, amps, noSpool);
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(*g);
    // The client is a member of the fixture handed over by address, so TearDown has to take it
    // back before the fixture goes away.
    setDefaultSecurityClient(&sec);
    // Doubled braces are literal ones for fmt. The extra text is placed just before the closing
    // brace, so it must be empty or begin with a comma.
    auto d = kv::sql::DB::Open("korvelin", fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}",)"
                                                       R"("user":"alice","password":"s3cret","tmode":"ANSI"{}}})",
                                                       gw->Port(), extra));
    ASSERT_TRUE(d.ok()) << d.error().Text();
    db = std::move(*d);
    auto c = db->Connect(kv::Context::Background());
    ASSERT_TRUE(c.ok()) << c.error().Text();
    conn = std::move(*c);
    exec("create table t(a integer, b varchar(10))");
    // Fourteen rows in blocks of three make five blocks, the last with two rows, so an export over
    // three sessions needs a second, partly filled cycle.
    for (int i = 1; i <= 14; ++i) exec(fmt::format("insert into t values({}, 'v{}')", i, i));
  }
  // The connection closes before the database and the gateway, because its logoff still needs an
  // answer. The pointers are checked since a failed ASSERT in start leaves some of them unset.
  void TearDown() override {
    if (conn) {
      EXPECT_TRUE(conn->Close().ok());
    }
    if (db) {
      EXPECT_TRUE(db->Close().ok());
    }
    setDefaultSecurityClient(nullptr);
    if (gw) gw->Stop();
    std::filesystem::remove_all(dir);
  }
  void exec(const std::string& sql) {
    auto r = conn->Exec(kv::Context::Background(), sql);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  kv::Result<std::unique_ptr<kv::sql::Rows>> query(const std::string& sql) {
    return conn->Query(kv::Context::Background(), sql);
  }
  // Every result set of a query, with the column names of each.
  std::vector<Rows> all(const std::string& sql, std::vector<std::vector<std::string>>* columns = nullptr) {
    std::vector<Rows> sets;
    auto rows = query(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
    // A failed query gives no sets at all, while a query that ran gives at least one, even if that
    // one is empty.
    if (!rows.ok()) return sets;
    for (;;) {
      if (columns) columns->push_back((*rows)->Columns());
      Rows set;
      for (;;) {
        auto n = (*rows)->Next();
        EXPECT_TRUE(n.ok()) << n.error().Text();
        // Next says false at the end of the current result set only; the outer loop then asks for
        // the next set.
        if (!n.ok() || !*n) break;
        std::vector<std::string> r;
        for (const auto& v : (*rows)->Row()) r.push_back(text(v));
        set.push_back(r);
      }
      sets.push_back(set);
      auto more = (*rows)->NextResultSet();
      EXPECT_TRUE(more.ok()) << more.error().Text();
      if (!more.ok() || !*more) break;
    }
    EXPECT_TRUE((*rows)->Close().ok());
    return sets;
  }
  // The first value of the first row, or an empty text when there is no row.
  std::string one(const std::string& sql) {
    auto sets = all(sql);
    return sets.empty() || sets[0].empty() ? "" : sets[0][0][0];
  }
  // The rows start inserted for a range with both ends included: numbered(13, 14) is 13, v13 and
  // 14, v14.
  Rows numbered(int from, int to) {
    Rows r;
    for (int i = from; i <= to; ++i) r.push_back({std::to_string(i), "v" + std::to_string(i)});
    return r;
  }
  // The raw bytes of every block request the export sessions sent.
  std::vector<std::vector<uint8_t>> blockRequests() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& m : gw->Received()) {
      auto pm = testgateway::parseMessage(m);
      if (!pm || pm->kind != 5 || !testgateway::isDrawwellBlockRequest(*pm)) continue;
      for (const auto& p : pm->parcels)
        if (p.flavor == 1) out.push_back(p.body);
    }
    return out;
  }
  // Counts messages, not occurrences, over the whole life of the gateway. A search for BEGIN
  // DRAWWELL also counts the form that ends in WITH NO SPOOL.
  int sawText(const std::string& needle) const {
    int n = 0;
    for (const auto& m : gw->Received())
      if (std::string(m.begin(), m.end()).find(needle) != std::string::npos) ++n;
    return n;
  }
  // The sum runs over the gateway's sessions since start, so a test with two exports expects the
  // logoffs of both.
  int logoffs() const {
    int n = 0;
    for (const auto& s : gw->Sessions()) n += s.logoffs;
    return n;
  }

  std::filesystem::path dir;
  // Members are destroyed in reverse order, so the security client outlives the gateway, database
  // and connection declared after it.
  testing::ScriptedSecurity sec;
  std::unique_ptr<testgateway::TestGateway> gw;
  std::shared_ptr<kv::sql::DB> db;
  std::unique_ptr<kv::sql::Conn> conn;
};

// Numbers are written high byte first. The expected strings need an explicit length because they
// contain zero bytes, and the block number 77 disappears in the form without spool.
TEST(DrawwellBlocks, RequestBytes) {
  EXPECT_EQ(drawwellBlockRequest(false, 1, 3), std::string("\0\0\0\1\0\0\0\3", 8));
  EXPECT_EQ(drawwellBlockRequest(true, 2, 77), std::string("\0\0\0\2", 4));
}

// Works on a bare connection without a gateway, since applying a layout only changes the column
// descriptions held by the rows.
TEST(DrawwellLayout, TheThreeListsReplaceTheColumns) {
  KorvelinConnection con;
  ConnectionChannel channel{con};
  KorvelinRows rows(con, channel);
  // Raw types, byte counts and scales, in the order initBindMetadata binds them, with one entry
  // per column. Position i in each list describes column i.
  std::vector<NamedValue> ok{{"", 1, std::vector<uint16_t>{497, 449}},
                             {"", 2, std::vector<uint64_t>{4, 10}},
                             {"", 3, std::vector<uint8_t>{0, 0}}};
  ASSERT_TRUE(applyDrawwellLayout(rows, ok).ok());
  ASSERT_EQ(rows.m_aColumnMetadata.size(), 2u);
  EXPECT_EQ(rows.m_aColumnMetadata[0].M_uCookedDataType, 496);
  EXPECT_EQ(rows.m_aColumnMetadata[1].M_sTypeName, "VARCHAR");
  // The lists carry no names, so the two columns come out with empty ones.
  EXPECT_THAT(rows.m_asColumnNames, ElementsAre("", ""));

  struct Case {
    std::vector<NamedValue> values;
    std::string error;
  };
  // Each case breaks one rule: a batch instead of lists, two lists instead of three, a list of the
  // wrong kind, and a scale list with one entry for two columns.
  std::vector<Case> cases = {
      {{{"", 1, std::shared_ptr<const HostBatch>(std::make_shared<HostBatch>())}},
       "[Error 536] Cannot Drawwell batched metadata parameters"},
      {{ok[0], ok[1]}, "[Error 537] Drawwell expected metadata parameter count 3, got 2"},
      {{ok[0], ok[1], {"", 3, int32_t(7)}}, "[Error 538] Drawwell found unexpected metadata parameter 3 type int32"},
      {{ok[0], ok[1], {"", 3, std::vector<uint8_t>{0}}},
       "[Error 539] Drawwell expected equal lengths for metadata parameters, got len(uaScale)=1, "
       "len(uaRawDataType)=2, len(uaByteCount)=2"},
  };
  for (const auto& c : cases) EXPECT_THAT(applyDrawwellLayout(rows, c.values).Text(), HasSubstr(c.error));
}

// With three sessions the first cycle brings blocks 1 to 3 and the second blocks 4 and 5. The rows
// come out as 1 to 14 only if the sessions are read in the order their blocks were asked for.
TEST_F(DrawwellGateway, SpooledBlocksAreReadInOrderAcrossTheSessions) {
  start(3, false);
  EXPECT_EQ(all("{fn korvelin_require_drawwell}select a, b from t order by a"),
            std::vector<Rows>{numbered(1, 14)});
  // Five blocks over three sessions, each asked for once (the gateway
  // records the sessions' requests as they arrive).
  auto blocks = blockRequests();
  // Requests from different sessions may arrive in either order, so they are sorted before the
  // comparison. Equal lengths and high byte first make the sorted order the numeric one.
  std::sort(blocks.begin(), blocks.end());
  ASSERT_EQ(blocks.size(), 5u);
  for (uint8_t b = 1; b <= 5; ++b) EXPECT_EQ(blocks[b - 1], (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, b}));
  EXPECT_EQ(sawText("BEGIN DRAWWELL"), 1);
  EXPECT_EQ(sawText("END DRAWWELL"), 1);
  // One control and three export sessions opened and logged off.
  EXPECT_EQ(gw->Sessions().size(), 5u);
  // The fifth session is the application's own and is still logged on, so it adds no logoff.
  EXPECT_EQ(logoffs(), 4);
  // The export ended on the database: the same request exports again.
  EXPECT_EQ(all("{fn korvelin_require_drawwell}select a, b from t where a > 12 order by a"),
            std::vector<Rows>{numbered(13, 14)});
}

// The three SELECTs differ in columns and row count, so a column list left over from the previous
// statement would show up in the names.
TEST_F(DrawwellGateway, EachSelectIsItsOwnResultSetWithItsOwnColumns) {
  start(2, false);
  std::vector<std::vector<std::string>> columns;
  auto sets = all("{fn korvelin_require_drawwell}select a, b from t where a <= 7 order by a; "
                  "select b, a from t where a > 11 order by a; select a from t where a > 100",
                  &columns);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0], numbered(1, 7));
  EXPECT_EQ(sets[1], (Rows{{"v12", "12"}, {"v13", "13"}, {"v14", "14"}}));
  // A SELECT without rows still takes its place as a result set and still reports its column name.
  EXPECT_TRUE(sets[2].empty());
  EXPECT_THAT(columns, ElementsAre(ElementsAre("a", "b"), ElementsAre("b", "a"), ElementsAre("a")));
}

// Sets 0 and 2 are the one-row descriptions and sets 1 and 3 the exported rows, so two statements
// give four sets.
TEST_F(DrawwellGateway, FakeResultSetsPrecedeEachExportedResult) {
  start(2, false, R"(,"fake_result_sets":"true")");
  const std::string sql = "select a, b from t where a <= 5 order by a; select a from t where a = 9";
  auto sets = all("{fn korvelin_require_drawwell}" + sql);
  ASSERT_EQ(sets.size(), 4u);
  ASSERT_EQ(sets[0].size(), 1u);
  // The described text is the request without its escape.
  EXPECT_EQ(sets[0][0][0], sql);
  EXPECT_EQ(sets[0][0][3], "1");  // activity type of a spooled SELECT
  EXPECT_EQ(sets[1], numbered(1, 5));
  ASSERT_EQ(sets[2].size(), 1u);
  EXPECT_EQ(sets[2][0][2], "2");  // statement number
  EXPECT_EQ(sets[3], (Rows{{"9"}}));
}

TEST_F(DrawwellGateway, WithoutSpoolEverySessionReadsUntilItIsFinished) {
  start(2, true);
  auto sets = all("{fn korvelin_require_drawwell}select a, b from t order by a; select a, b from t where a = 2");
  ASSERT_EQ(sets.size(), 2u);
  // The sessions take blocks in the order they ask, so only the set of rows is fixed.
  Rows got = sets[0];
  // Sorted by number, because as text 10 would come before 2.
  std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return std::stoi(x[0]) < std::stoi(y[0]); });
  EXPECT_EQ(got, numbered(1, 14));
  EXPECT_EQ(sets[1], numbered(2, 2));
  EXPECT_EQ(sawText("BEGIN DRAWWELL WITH NO SPOOL"), 1);
  // Four bytes hold the statement number alone: no session names the block it wants.
  for (const auto& b : blockRequests()) EXPECT_EQ(b.size(), 4u);
}

// Four AMPs are more than the refused requests need, as these must open no session at all; the
// last part then asks for more sessions than there are AMPs.
TEST_F(DrawwellGateway, RefusalsAndSessionCountWarnings) {
  start(4, false);
  // A request that is not only SELECTs: an error with require, an ordinary
  // query with try, whose warning the request text reads back.
  auto required = query("{fn korvelin_require_drawwell}select a from t where a = 1; insert into t values(99, 'x')");
  ASSERT_FALSE(required.ok());
  EXPECT_THAT(required.error().Text(), HasSubstr("[Error 532] Cannot Drawwell because statement is not a SELECT"));
  exec("create table blobs(k integer, v varchar(5), data blob)");
  auto blob = query("{fn korvelin_require_drawwell}select k, v, data from blobs");
  ASSERT_FALSE(blob.ok());
  EXPECT_THAT(blob.error().Text(), HasSubstr("[Error 533] Cannot Drawwell because a data type of BLOB (400) in column "
                                             "3 of the selected table main.blobs is not supported"));
  const std::string tried = "select k, v, data from blobs";
  // With try, the unsupported column sends the request down the ordinary path, which gives one
  // empty set for the empty table.
  EXPECT_EQ(all("{fn korvelin_try_drawwell}" + tried), std::vector<Rows>{Rows{}});
  // Warnings are looked up by the request text, so the same text has to be used with only the
  // escapes changed.
  EXPECT_THAT(one("{fn korvelin_nativesql}{fn korvelin_get_warnings}" + tried),
              HasSubstr("[Warning 535] Cannot Drawwell because a data type of BLOB (400) in column 3"));
  // The refusals were decided from the prepared description, before an export could begin.
  EXPECT_EQ(sawText("BEGIN DRAWWELL"), 0);

  // Twelve sessions asked of a database with four AMPs: four, and warning 511.
  const std::string sql = "select a, b from t order by a";
  auto rows = query("{fn korvelin_require_drawwell}{fn korvelin_sessions(12)}" + sql);
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  // The warning is read while the export is still open, which also shows that the application
  // connection stays usable meanwhile.
  EXPECT_THAT(one("{fn korvelin_nativesql}{fn korvelin_get_warnings}" + sql),
              HasSubstr("[Warning 511] Requested SESSIONS=12 was overridden by the Korvelin Database AMP limit as a "
                        "session count of 4 for statement " + sql));
  kv::Error closed = (*rows)->Close();
  EXPECT_TRUE(closed.ok()) << closed.Text();
  // The application's session, one control session and four export sessions; the refused requests
  // above added none.
  EXPECT_EQ(gw->Sessions().size(), 1u + 1u + 4u);
}

TEST_F(DrawwellGateway, ClosingMidExportEndsItAndTheConnectionGoesOn) {
  start(3, false);
  auto rows = query("{fn korvelin_require_drawwell}select a, b from t order by a");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  // Four rows use up the first session's block of three and start on the second's, so the close
  // below meets a half-read block, an unread one and the blocks of the second cycle in flight.
  for (int i = 1; i <= 4; ++i) {
    auto n = (*rows)->Next();
    ASSERT_TRUE(n.ok() && *n);
    EXPECT_EQ(text((*rows)->Row()[0]), std::to_string(i));
  }
  kv::Error closed = (*rows)->Close();
  EXPECT_TRUE(closed.ok()) << closed.Text();
  EXPECT_EQ(sawText("END DRAWWELL"), 1);
  EXPECT_EQ(logoffs(), 4);
  // The count runs on the application connection, which the closed export must have left fit for
  // use.
  EXPECT_EQ(one("select count(*) from t"), "14");
  // A second export runs; closing the connection while it is open ends it too.
  auto again = query("{fn korvelin_require_drawwell}select a, b from t order by a");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  ASSERT_TRUE((*again)->Next().ok());
  kv::Error discarded = conn->Discard();
  EXPECT_TRUE(discarded.ok()) << discarded.Text();
  EXPECT_EQ(sawText("END DRAWWELL"), 2);
  // Two exports of four sessions each, plus the application connection's own logoff.
  EXPECT_EQ(logoffs(), 8 + 1);
  (void)(*again)->Close();
  // The connection was already discarded, so it is dropped here to keep TearDown from closing it
  // again.
  conn.reset();
}

// The second query finds the connected manager under the same request text and gets the same
// control rows, so it continues at row 2 instead of starting over.
TEST_F(DrawwellGateway, TheSameRequestWhileExportingReadsOnInTheSameExport) {
  start(2, false);
  const std::string sql = "{fn korvelin_require_drawwell}select a, b from t order by a";
  auto first = query(sql);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_TRUE((*first)->Next().ok());
  auto second = query(sql);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  auto n = (*second)->Next();
  ASSERT_TRUE(n.ok() && *n);
  EXPECT_EQ(text((*second)->Row()[0]), "2");
  EXPECT_EQ(sawText("BEGIN DRAWWELL"), 1);
  EXPECT_TRUE((*second)->Close().ok());
  EXPECT_TRUE((*first)->Close().ok());
  // Two row objects are closed, but the export they share ends once and logs off its control and
  // two export sessions once.
  EXPECT_EQ(sawText("END DRAWWELL"), 1);
  EXPECT_EQ(logoffs(), 3);
}

TEST_F(DrawwellGateway, AFailingSelectClosesEverySession) {
  start(2, false);
  // The statement prepares but fails as it runs on the control session.
  const std::string sql = "{fn korvelin_require_drawwell}select abs(-9223372036854775807 - 1) from t";
  for (int run = 1; run <= 2; ++run) {
    auto rows = query(sql);
    ASSERT_FALSE(rows.ok());
    EXPECT_THAT(rows.error().Text(), HasSubstr("integer overflow"));
    // One control and two export sessions log off in each run, so the total is 3 and then 6.
    EXPECT_EQ(logoffs(), 3 * run);
  }
  // Nothing of the failed export is left: no END DRAWWELL was needed, and a
  // new export begins.
  EXPECT_EQ(sawText("END DRAWWELL"), 0);
  EXPECT_EQ(all("{fn korvelin_require_drawwell}select a, b from t where a = 5"), std::vector<Rows>{numbered(5, 5)});
}

TEST_F(DrawwellGateway, CsvFilesPerResultSet) {
  start(2, false);
  const std::string path = (dir / "out.csv").string();
  auto sets = all("{fn korvelin_require_drawwell}{fn korvelin_write_csv(" + path +
                  ")}select a, b from t where a <= 7 order by a; select b from t where a > 12 order by a; "
                  "select a from t where a > 100");
  // The rows go to the files, so the application sees a single empty result set.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].empty());
  // Seven rows are three blocks, so two sessions need two cycles, and the file is in order only if
  // each cycle is written session by session.
  std::string first = "a,b\n";
  for (int i = 1; i <= 7; ++i) first += fmt::format("{},v{}\n", i, i);
  EXPECT_EQ(readFile(dir / "out.csv"), first);
  EXPECT_EQ(readFile(dir / "out_1.csv"), "b\nv13\nv14\n");
  // The third SELECT has no rows, yet its file is created with the header line.
  EXPECT_EQ(readFile(dir / "out_2.csv"), "a\n");
  EXPECT_EQ(logoffs(), 3);

  // Without spool, the file holds every row once the sessions are finished.
  auto q = query("{fn korvelin_require_drawwell}{fn korvelin_field_sep(';')}{fn korvelin_write_csv(" + path +
                 ")}select a, b from t where a > 9");
  ASSERT_TRUE(q.ok()) << q.error().Text();
  EXPECT_TRUE((*q)->Close().ok());
  EXPECT_EQ(readFile(dir / "out.csv"), "a;b\n10;v10\n11;v11\n12;v12\n13;v13\n14;v14\n");

  // The export sessions find the manager under a text with quotes and parentheses too.
  auto quoted = query("{fn korvelin_require_drawwell}{fn korvelin_write_csv(" + path +
                      ")}select upper(b), a from t where b in ('v3', 'v4') order by a");
  ASSERT_TRUE(quoted.ok()) << quoted.error().Text();
  EXPECT_TRUE((*quoted)->Close().ok());
  // This request sets no separator, so the comma of the connection is back: the semicolon belonged
  // to the previous request.
  EXPECT_EQ(readFile(dir / "out.csv"), "upper(b),a\nV3,3\nV4,4\n");

  // Only the quote is set here. The separator comes from the connection and is a comma too, so the
  // clash shows once the defaults are filled in.
  auto same = query("{fn korvelin_try_drawwell}{fn korvelin_field_quote(',')}{fn korvelin_write_csv(" + path +
                    ")}select a from t");
  ASSERT_FALSE(same.ok());
  EXPECT_THAT(same.error().Text(), HasSubstr("[Error 550] Different values must be specified for the field quote and "
                                             "field separator characters, but the same value , was used"));
  // Try would turn most unsupported types into a warning, but a binary column of a CSV export is
  // an error with either form.
  exec("create table bytes(k integer, data byte(4))");
  auto binary = query("{fn korvelin_try_drawwell}{fn korvelin_write_csv(" + path + ")}select k, data from bytes");
  ASSERT_FALSE(binary.ok());
  EXPECT_THAT(binary.error().Text(), HasSubstr("[Error 533] Cannot Drawwell because a data type of BYTE (692) in column "
                                               "2 of the selected table main.bytes is not supported when exporting "
                                               "to a csv file"));
}

}  // namespace
}  // namespace korvelinsql
