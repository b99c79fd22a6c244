// Statements against the test gateway answering from SQLite, over a plain
// TCP session (the logon is not part of these tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "korvelinsql/framing/testing/test_bytes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/transport/transport.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixture keeps one gateway and one connection, and tests set fields of conn.m_params and
// conn.m_config after SetUp has connected. Those settings take effect on the next statement
// without reconnecting. query() also leaves its column metadata and activity counts in lastColumns
// and counts.
class SqlGateway : public ::testing::Test {
 protected:
  void SetUp() override { start('A'); }
  // A gateway whose sessions default to `semantics` ('A' ANSI, 'T' KORV):
  // these sessions never log on to ask for a mode.
  void start(char semantics) {
    // SetUp has already started a gateway when a test calls start() again, so the old socket is
    // closed before the old gateway stops. conn itself is reused: connect() replaces only its
    // socket and session number, so parameters set earlier stay in force.
    if (gw) {
      conn.alwaysCloseSocket();
      gw->Stop();
    }
    testgateway::GatewayOptions o;
    o.scenario.transactionSemantics = semantics;
    auto g = testgateway::TestGateway::Start(o);
    // An ASSERT leaves only the function it stands in. When this fails under SetUp, gtest skips
    // the test body but still runs TearDown, which is why TearDown checks gw for null.
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(g).value();
    connect();
  }
  void connect() {
    auto fd = connectTcp("127.0.0.1", gw->Port(), Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(fd.ok()) << fd.error().Text();
    // With no logon to fill them in, the socket and session number are set by hand. A connection
    // that skips the session number reports itself as session 0 in error texts, as the
    // canned-answer test expects.
    conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
    conn.m_uSessionNo = 1001;
  }
  void TearDown() override {
    conn.alwaysCloseSocket();
    if (gw) gw->Stop();
  }
  // A failure here is recorded and ends exec() only; the calling test carries on with its next
  // line.
  void exec(const std::string& sql) {
    auto r = KorvelinStatement(conn, channel, sql).ExecContext({});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Every result set as text rows; NULL for absent values.
  std::vector<std::vector<std::vector<std::string>>> query(const std::string& sql) {
    KorvelinStatement s(conn, channel, sql);
    auto o = s.QueryContext({});
    EXPECT_TRUE(o.err.ok()) << o.err.Text();
    std::vector<std::vector<std::vector<std::string>>> sets;
    // The error is already recorded as a test failure, and the caller gets an empty list. Tests
    // therefore assert the number of sets before indexing into it.
    if (!o.err.ok()) return sets;
    for (;;) {
      std::vector<std::vector<std::string>> rows;
      // The row buffer is made anew for each result set because its size must match that set's
      // column count, which can differ from one statement to the next.
      std::vector<HostValue> d(o.rows->Columns().size());
      for (;;) {
        kv::Error e = o.rows->Next(d);
        // End of rows arrives as an error value, so it has to be told apart from a real failure
        // before the check for ok.
        if (e.Is(ErrEndOfRows())) break;
        EXPECT_TRUE(e.ok()) << e.Text();
        if (!e.ok()) return sets;
        std::vector<std::string> row;
        for (const auto& v : d) row.push_back(std::holds_alternative<std::monostate>(v) ? "NULL" : hostValueText(v));
        rows.push_back(row);
      }
      sets.push_back(rows);
      // lastColumns is overwritten for each set and so ends up describing the last one. counts is
      // appended to and never cleared, so it runs on over several query() calls in one test.
      lastColumns = o.rows->m_aColumnMetadata;
      counts.push_back(o.rows->ActivityCount());
      if (!o.rows->HasNextResultSet()) break;
      kv::Error e = o.rows->NextResultSet();
      if (e.Is(ErrEndOfRows())) break;
      EXPECT_TRUE(e.ok()) << e.Text();
    }
    EXPECT_TRUE(o.rows->Close().ok());
    return sets;
  }

  std::unique_ptr<testgateway::TestGateway> gw;
  KorvelinConnection conn;
  // Must stay declared after conn: members are constructed in declaration order, and the channel
  // is built from the connection.
  ConnectionChannel channel{conn};
  std::vector<ColumnMetadata> lastColumns;
  std::vector<uint64_t> counts;
};

TEST_F(SqlGateway, MultiStatementRequestGivesOneResultPerStatement) {
  conn.m_params.M_sTMode = "ANSI";
  // The adjacent literals join into one string, so the four statements travel as a single request
  // and come back as four result sets, three of them without rows.
  auto sets = query(
      "create table t(a integer, b varchar(10), c decimal(5,2), d float, e date, f timestamp, g bigint);"
      "insert into t values(1, 'one', 1.25, 0.5, '2024-02-29', '2024-02-29 08:30:07.000001', 9000000000);"
      "insert into t values(2, null, -3.5, null, null, null, null);"
      "select a, b, c, d, e, f, g from t order by a");
  ASSERT_EQ(sets.size(), 4u);
  // CREATE TABLE counts 0, each INSERT 1, and the SELECT counts its 2 rows.
  EXPECT_THAT(counts, ElementsAre(0, 1, 1, 2));
  EXPECT_TRUE(sets[0].empty());
  // Values are compared in the form their column type gives them: -3.5 in a decimal(5,2) column
  // prints as -3.50. 9000000000 does not fit in 32 bits, so it shows that the bigint keeps its
  // full width.
  EXPECT_EQ(sets[3], (std::vector<std::vector<std::string>>{
                         {"1", "one", "1.25", "0.5", "2024-02-29", "2024-02-29 08:30:07.000001", "9000000000"},
                         {"2", "NULL", "-3.50", "NULL", "NULL", "NULL", "NULL"}}));
  ASSERT_EQ(lastColumns.size(), 7u);
  std::vector<std::string> types;
  for (const auto& c : lastColumns) types.push_back(c.M_sTypeName);
  EXPECT_THAT(types, ElementsAre("INTEGER", "VARCHAR", "DECIMAL", "FLOAT", "DATE", "TIMESTAMP", "BIGINT"));
  EXPECT_EQ(lastColumns[2].M_uPrecision, 5);
  EXPECT_EQ(lastColumns[2].M_uScale, 2);
  EXPECT_EQ(lastColumns[0].M_sName, "a");
}

TEST_F(SqlGateway, TypedValuesAndFakeResultSets) {
  conn.m_params.M_sTMode = "ANSI";
  conn.m_params.M_bFakeResultSets = true;
  conn.m_params.M_bKorvelinValues = true;
  auto sets = query("select 7 as n, 'x' as s, null as z");
  // One SELECT gives two sets here: a one-row set describing the statement, then the real rows. In
  // the first, column 0 holds the SQL text and column 7 the column metadata as JSON text.
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_EQ(sets[0].size(), 1u);
  EXPECT_EQ(sets[0][0][0], "select 7 as n, 'x' as s, null as z");
  EXPECT_EQ(sets[0][0][2], "1");  // statement number
  EXPECT_EQ(sets[0][0][4], "1");  // activity count
  EXPECT_THAT(sets[0][0][7], HasSubstr("\"Name\":\"n\""));
  EXPECT_EQ(sets[1], (std::vector<std::vector<std::string>>{{"7", "x", "NULL"}}));
}

TEST_F(SqlGateway, LargeResponseArrivesThroughContinueAndEarlyCloseCancels) {
  conn.m_params.M_sTMode = "ANSI";
  // The small limit forces the 300 rows to be split over many messages, so the driver has to ask
  // for the rest with Continue requests.
  conn.m_params.M_uMaxMessageBodySize = 600;
  exec("create table big(i integer, s varchar(40))");
  // The recursive query counts i from 1 up to 300, so a single INSERT fills the table.
  exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
       "insert into big select i, printf('row %05d', i) from n");
  auto sets = query("select i, s from big order by i");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), 300u);
  EXPECT_EQ(sets[0][299], (std::vector<std::string>{"300", "row 00300"}));
  // Byte 2 of a message is its kind, and parcels start at offset 52. The size test keeps the index
  // in range and skips messages that carry no parcel.
  size_t continues = 0;
  for (const auto& m : gw->Received())
    if (m.size() > 52 && m[2] == kKindContinue) ++continues;
  // 5000 / 600 is a little over 8, so this is a lower bound and not an exact count.
  EXPECT_GE(continues, 8u);  // about 5 KB of rows in 600-byte messages

  // Close after two rows: one Cancel, and the next request works.
  {
    KorvelinStatement s(conn, channel, "select i from big order by i");
    auto o = s.QueryContext({});
    ASSERT_TRUE(o.err.ok()) << o.err.Text();
    std::vector<HostValue> d(1);
    ASSERT_TRUE(o.rows->Next(d).ok());
    ASSERT_TRUE(o.rows->Next(d).ok());
    // Taken after the two fetches, so that any message they needed is not counted and the
    // difference below is due to Close alone.
    size_t before = gw->Received().size();
    ASSERT_TRUE(o.rows->Close().ok());
    auto after = gw->Received();
    ASSERT_EQ(after.size(), before + 1);
    const auto& cancel = after.back();
    // 52 bytes before the parcels plus one parcel of 4 bytes. That parcel is a two-byte flavor, 7,
    // and a two-byte length, 4, which counts its own four header bytes.
    ASSERT_EQ(cancel.size(), 56u);
    EXPECT_EQ(cancel[2], kKindContinue);
    EXPECT_EQ(std::vector<uint8_t>(cancel.begin() + 52, cancel.end()), (std::vector<uint8_t>{0, 7, 0, 4}));
  }
  // Would fail or return stray rows if the cancelled response had left anything unread on the
  // connection.
  auto again = query("select count(*) from big");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], (std::vector<std::vector<std::string>>{{"300"}}));
}

// A request that asks for StatementInfo gets its columns described in
// full: characters, fractional seconds, interval digits, the table read.
TEST_F(SqlGateway, ResultColumnsAreDescribedInFull) {
  conn.m_params.M_sTMode = "ANSI";
  conn.m_config.M_uSIPResponseSupport = 1;
  exec("create table d(v varchar(200), c char(4), t time(3), s timestamp(2) with time zone, "
       "i interval day(3) to second(4), p period(timestamp(6)), n decimal(38,2))");
  exec("insert into d values ('x', 'ab', '1:02:03', '2024-01-01 00:00:00', ' 1 02:03:04.5000', "
       "'2024-01-01 00:00:00,2024-01-02 00:00:00', 12.5)");
  auto sets = query("select v, c, t, s, i, p, n from d");
  ASSERT_EQ(sets.size(), 1u);
  // CHAR(4) comes back padded to its 12 bytes, three for each character, hence 'ab' and ten
  // spaces. The other values are normalized to their column's fraction digits: '1:02:03' in a
  // time(3) becomes 01:02:03.000.
  EXPECT_EQ(sets[0], (std::vector<std::vector<std::string>>{
                         {"x", "ab" + std::string(10, ' '), "01:02:03.000", "2024-01-01 00:00:00.00+00:00",
                          "   1 02:03:04.5000", "2024-01-01 00:00:00.000000,2024-01-02 00:00:00.000000", "12.50"}}));
  // Entries are matched to columns by position, so their order must follow the select list.
  // Several byte counts are the printed width: the interval takes 4 places for sign and days, a
  // space, 8 for the time and 5 for the fraction, which makes 18.
  struct Want {
    std::string type;
    uint64_t bytes, chars;
    unsigned precision, scale, intervalDigits;
  } want[] = {{"VARCHAR", 600, 200, 0, 0, 0},  {"CHAR", 12, 4, 0, 0, 0},
              {"TIME", 12, 0, 0, 3, 0},        {"TIMESTAMP WITH TIME ZONE", 28, 0, 0, 2, 0},
              {"INTERVAL DAY TO SECOND", 18, 0, 0, 4, 3},
              {"PERIOD(TIMESTAMP)", 20, 0, 20, 6, 0}, {"DECIMAL", 16, 0, 38, 2, 0}};
  ASSERT_EQ(lastColumns.size(), std::size(want));
  for (size_t j = 0; j < std::size(want); ++j) {
    // Adds the type name to any failure in this pass, since the checks below are the same for each
    // column.
    SCOPED_TRACE(want[j].type);
    const ColumnMetadata& c = lastColumns[j];
    EXPECT_EQ(c.M_sTypeName, want[j].type);
    EXPECT_EQ(c.M_uByteCount, want[j].bytes);
    EXPECT_EQ(c.M_uMaxCharacterCount, want[j].chars);
    EXPECT_EQ(c.M_uPrecision, want[j].precision);
    EXPECT_EQ(c.M_uScale, want[j].scale);
    EXPECT_EQ(c.M_uIntervalDigits, want[j].intervalDigits);
    EXPECT_EQ(c.M_sObjectName, "d");
  }
}

// Sums and arithmetic of DECIMAL columns are DECIMAL, at the scale the
// database gives them, and print as decimals (not as the doubles SQLite
// computes them in); division and averages are not typed so.
TEST_F(SqlGateway, ExpressionsOverDecimalsAreDecimal) {
  conn.m_params.M_sTMode = "ANSI";
  exec("create table o(amount decimal(10,2), qty integer, f float)");
  exec("insert into o values (1234567.89, 2, 0.5), (7157011.59, 3, 0.25)");
  // The WHERE clause leaves only the row 1234567.89, 2, 0.5, so the sums have one operand. Only
  // the first value is compared; the other expressions are checked by type.
  auto sets = query("select sum(amount), sum(amount) as total, o.amount * 2, amount + qty, -max(amount), "
                    "sum(amount * qty) s2, amount * 1.5, avg(amount), amount / 2, amount + f from o "
                    "where qty = 2");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), 1u);
  EXPECT_EQ(sets[0][0][0], "1234567.89");
  std::vector<std::string> types;
  for (const auto& c : lastColumns) types.push_back(fmt::format("{}({},{})", c.M_sTypeName, c.M_uPrecision, c.M_uScale));
  // SUM widens to 38 digits and keeps the scale. A product adds digits and scales: (10,2) times
  // 1.5, which is (2,1), gives (12,3). A sum keeps the larger whole part plus one digit for the
  // carry: 10 whole digits for the integer, 2 decimals and 1 carry give (13,2). A FLOAT operand
  // makes the result FLOAT.
  EXPECT_THAT(types, ElementsAre("DECIMAL(38,2)", "DECIMAL(38,2)", "DECIMAL(11,2)", "DECIMAL(13,2)", "DECIMAL(10,2)",
                                 "DECIMAL(38,2)", "DECIMAL(12,3)", "FLOAT(0,0)", "FLOAT(0,0)", "FLOAT(0,0)"));
  sets = query("select sum(amount), sum(amount * qty), avg(qty) from o");
  ASSERT_EQ(sets.size(), 1u);
  // Both rows count now: 1234567.89 + 7157011.59 = 8391579.48, and 2469135.78 + 21471034.77 =
  // 23940170.55.
  EXPECT_EQ(sets[0], (std::vector<std::vector<std::string>>{{"8391579.48", "23940170.55", "2.5"}}));

  // A cast to DECIMAL is that DECIMAL, whatever it casts, in expressions too;
  // a value past a double's 15 digits comes back as the nearest double.
  sets = query("select cast(amount as decimal(12,4)), sum(cast(qty as decimal(5,1))), "
               "cast(amount * qty as decimal(18,2)) * 2, cast(f as integer) + amount, cast(amount as decimal), "
               "cast('12345678901234567.89' as decimal(20,2)), cast(qty as float) from o where qty = 2");
  ASSERT_EQ(sets.size(), 1u);
  // cast(f as integer) cuts 0.5 to 0, leaving amount unchanged, while the plain decimal cast has
  // scale 0 and rounds up to 1234568. Around 1.2e16 doubles lie 2 apart, so 12345678901234567.89
  // lands on ...568.
  EXPECT_EQ(sets[0], (std::vector<std::vector<std::string>>{
                         {"1234567.8900", "2.0", "4938271.56", "1234567.89", "1234568", "12345678901234568.00", "2"}}));
  types.clear();
  for (const auto& c : lastColumns) types.push_back(fmt::format("{}({},{})", c.M_sTypeName, c.M_uPrecision, c.M_uScale));
  EXPECT_THAT(types, ElementsAre("DECIMAL(12,4)", "DECIMAL(38,1)", "DECIMAL(19,2)", "DECIMAL(13,2)", "DECIMAL(18,0)",
                                 "DECIMAL(20,2)", "FLOAT(0,0)"));
}

// Rows far over a message, as large-object values make them: the gateway
// sends them in parts that end each message at its limit, and the driver
// joins the parts across its Continue requests, byte for byte.
TEST_F(SqlGateway, RowsOverTheMessageLimitArriveInPartsAcrossMessages) {
  conn.m_params.M_sTMode = "ANSI";
  conn.m_config.M_uMultipartParcelAndLOBSupport = 1;
  conn.m_config.M_uMaxAvailableBytesInResponseRow = 1046500;  // big rows, as the gateway offers them
  conn.m_config.M_uMaxResponseSizeInBytes = 1048500;
  conn.m_config.M_uMaxRequestSizeInBytes = 1048500;
  conn.m_config.M_uMaxUsingDataSizeInBytes = 1046500;
  exec("create table lobs(id integer, c clob, b blob, j json)");
  // 3 MiB for each value, about three times what one message may carry, so no single value fits in
  // a message.
  const size_t size = 3u << 20;
  // The é takes two bytes in UTF-8 and the repeated line nine, so a part can end in the middle of
  // a character.
  std::string text, json = "[";
  Bytes bytes(size);
  while (text.size() < size) text += "line é\r\n";
  while (json.size() < size) json += "1234567,";
  // Turns the trailing comma into the closing bracket, which makes the text a valid JSON array.
  json.back() = ']';
  // i * 7 alone would repeat after 256 bytes. Adding i / 251 shifts the pattern, so byte 0 is 0
  // but byte 256 is 1, and parts joined in the wrong order or dropped show up in the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  for (int id : {1, 2, 3}) {
    auto r = KorvelinStatement(conn, channel, "insert into lobs values (" + std::to_string(id) + ", ?, ?, ?)")
                 .ExecContextNamed({NamedValue{"", 1, text}, NamedValue{"", 2, sharedBytes(bytes)},
                                    NamedValue{"", 3, json}});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Marks where the SELECT begins, so that Continue messages from the inserts are left out of the
  // count below.
  const size_t before = gw->Received().size();
  KorvelinStatement s(conn, channel, "select c, b, j from lobs order by id");
  auto o = s.QueryContext({});
  ASSERT_TRUE(o.err.ok()) << o.err.Text();
  std::vector<HostValue> d(3);
  for (int row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(o.rows->Next(d).ok());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(std::get<std::string>(d[0]) == text);
    const SharedBytes& got = std::get<SharedBytes>(d[1]);
    EXPECT_TRUE(Bytes(got.bytes.begin(), got.bytes.end()) == bytes);
    EXPECT_TRUE(std::get<std::string>(d[2]) == json);
    // Another request in between: the gateway keeps the rest of the rows
    // aside, still in parts.
    if (row == 1) {
      // Runs on the same connection while the result of s is still open; rows 2 and 3 must then
      // arrive undamaged.
      EXPECT_EQ(query("select count(*) from lobs")[0][0][0], "3");
    }
  }
  EXPECT_TRUE(o.rows->Next(d).Is(ErrEndOfRows()));
  EXPECT_TRUE(o.rows->Close().ok());
  // About 28 MiB at most 1048500 bytes a message.
  size_t continues = 0;
  auto received = gw->Received();
  for (size_t i = before; i < received.size(); ++i)
    if (received[i].size() > 52 && received[i][2] == kKindContinue) ++continues;
  // Three rows of three 3 MiB values are 28311552 bytes, just over 27 messages of 1048500. That
  // takes at least 28 messages, the first of which answers the request itself, leaving 27 to be
  // asked for.
  EXPECT_GE(continues, 27u);
}

// The gateway keeps to its own response limit whatever a request asks for,
// as the database does; a scenario lowers it to force small messages.
TEST(SqlGatewayLimits, ResponsesKeepToTheDatabasesLimit) {
  // The texts alone are 2000 times 9 characters, 18000 bytes. That is far under the first limit,
  // so no Continue is expected, and far over the second, so some are.
  for (uint32_t limit : {1048500u, 700u}) {
    testgateway::GatewayOptions o;
    o.scenario.limits.maxResponseSize = limit;
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok());
    KorvelinConnection conn;
    conn.m_params.M_sTMode = "ANSI";
    auto fd = connectTcp("127.0.0.1", (*g)->Port(), Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(fd.ok());
    conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
    ConnectionChannel channel(conn);
    KorvelinStatement s(conn, channel,
                        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                        "select i, printf('row %05d', i) from n");
    auto q = s.QueryContext({});
    ASSERT_TRUE(q.err.ok()) << q.err.Text();
    std::vector<HostValue> d(2);
    int rows = 0;
    while (q.rows->Next(d).ok()) ++rows;
    // The loop stops at any error as well as at the end of rows, so the count is what shows that
    // the result arrived whole.
    EXPECT_EQ(rows, 2000);
    EXPECT_TRUE(q.rows->Close().ok());
    size_t continues = 0;
    for (const auto& m : (*g)->Received())
      if (m.size() > 52 && m[2] == kKindContinue) ++continues;
    EXPECT_EQ(continues > 0, limit < 1000) << limit;
    conn.alwaysCloseSocket();
    (*g)->Stop();
  }
}

// Sessions on one SQLite file, as the database's sessions on one table:
// what a session has not committed, another does not see.
class SharedFile : public ::testing::Test {
 protected:
  // A connection with the channel that refers to it. Sessions are held by pointer, so the pair
  // never moves and the reference stays valid.
  struct Session {
    KorvelinConnection conn;
    ConnectionChannel channel{conn};
    // Returns the result instead of asserting on it, because many of these tests expect the
    // request to fail.
    kv::Result<uint64_t> exec(const std::string& sql) { return KorvelinStatement(conn, channel, sql).ExecContext({}); }
    // On failure the error text, or "?", is returned in place of the number, so a comparison in a
    // test prints the cause.
    std::string count() {
      auto o = KorvelinStatement(conn, channel, "select count(*) from t").QueryContext({});
      if (!o.err.ok()) return o.err.Text();
      std::vector<HostValue> d(1);
      std::string n = o.rows->Next(d).ok() ? hostValueText(d[0]) : "?";
      (void)o.rows->Close();
      return n;
    }
  };
  void SetUp() override {
    // The process id keeps test processes running side by side off each other's file. Anything
    // left under that name by an earlier run is removed before the gateway opens it.
    path = std::filesystem::temp_directory_path() / ("kvtx-" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path);
    testgateway::GatewayOptions o;
    o.sqlitePath = path.string();
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(g).value();
    // The observer commits each request by itself, so the table exists for other sessions at once
    // and its counts show only committed rows.
    observer = open("ANSI");
    ASSERT_TRUE(observer->exec("create table t(a integer primary key)").ok());
  }
  void TearDown() override {
    // Sessions go before the gateway, and the gateway before the files. The two suffixes are the
    // side files SQLite keeps next to a database in WAL mode.
    sessions.clear();
    if (gw) gw->Stop();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
  // A session of the given mode (it never logs on: the gateway takes the
  // mode from the session's first request).
  Session* open(const std::string& tmode, bool autocommit = true) {
    auto s = std::make_unique<Session>();
    auto fd = connectTcp("127.0.0.1", gw->Port(), Clock::now() + std::chrono::seconds(5));
    // EXPECT and not ASSERT, since gtest's ASSERT macros can only be used in functions returning
    // void.
    EXPECT_TRUE(fd.ok());
    s->conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
    s->conn.m_params.M_sTMode = tmode;
    s->conn.m_bAutoCommit = autocommit;
    sessions.push_back(std::move(s));
    // The fixture owns the session; the raw pointer stays good as the vector grows, until TearDown
    // clears it.
    return sessions.back().get();
  }

  std::filesystem::path path;
  std::unique_ptr<testgateway::TestGateway> gw;
  std::vector<std::unique_ptr<Session>> sessions;
  Session* observer = nullptr;
};

TEST_F(SharedFile, AnsiTransactionsLastToCommitOrRollback) {
  Session* s = open("ANSI", false);
  ASSERT_TRUE(s->exec("insert into t values(1)").ok());
  EXPECT_TRUE(s->conn.m_bInTransaction);
  EXPECT_EQ(observer->count(), "0");
  // A failed request is undone alone; the transaction goes on.
  auto dup = s->exec("insert into t values(2); insert into t values(1)");
  ASSERT_FALSE(dup.ok());
  EXPECT_THAT(dup.error().Text(), HasSubstr("[Error 2801] Duplicate unique prime key error in main.t."));
  EXPECT_TRUE(s->conn.m_bInTransaction);
  // Row 2, inserted by the failed request before its duplicate, is gone; row 1 from the earlier
  // request is still there.
  EXPECT_EQ(s->count(), "1");
  // ROLLBACK answers with the database's 3514, which is no failure.
  ASSERT_TRUE(s->exec("rollback").ok());
  EXPECT_FALSE(s->conn.m_bInTransaction);
  EXPECT_EQ(s->count(), "0");
  ASSERT_TRUE(s->exec("insert into t values(3)").ok());
  ASSERT_TRUE(s->exec("commit").ok());
  EXPECT_EQ(observer->count(), "1");
  // A session that ends without COMMIT loses its transaction.
  ASSERT_TRUE(s->exec("insert into t values(4)").ok());
  s->conn.alwaysCloseSocket();
  // Tries again every 20 ms, for about two seconds at most, as the gateway handles the closed
  // socket on its own time.
  for (int i = 0; i < 100 && observer->count() != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(observer->count(), "1");
  Session* again = open("ANSI");
  ASSERT_TRUE(again->exec("insert into t values(4)").ok());  // the key is free again
}

TEST_F(SharedFile, KorvTransactionsEndAtETOrAnyFailure) {
  // The replacement gateway opens the same file, so table t from SetUp is already there. The first
  // gateway is stopped before that.
  gw->Stop();
  testgateway::GatewayOptions o;
  o.sqlitePath = path.string();
  o.scenario.transactionSemantics = 'T';
  gw = std::move(testgateway::TestGateway::Start(o)).value();
  // Without autocommit the driver opens BT; a failure ends the whole transaction.
  Session* s = open("KORV", false);
  ASSERT_TRUE(s->exec("insert into t values(1)").ok());
  EXPECT_TRUE(s->conn.m_bInTransaction);
  EXPECT_FALSE(s->exec("insert into t values(1)").ok());
  // Unlike in ANSI mode, the duplicate also takes back the row inserted by the earlier request,
  // which is why the other session counts 0.
  EXPECT_FALSE(s->conn.m_bInTransaction);
  Session* other = open("KORV");
  EXPECT_EQ(other->count(), "0");
  // Outside BT each request is a transaction: all of it or nothing.
  EXPECT_FALSE(other->exec("insert into t values(5); insert into t values(5)").ok());
  EXPECT_EQ(other->count(), "0");
  ASSERT_TRUE(other->exec("insert into t values(6)").ok());
  EXPECT_FALSE(other->conn.m_bInTransaction);
  EXPECT_EQ(s->count(), "1");  // committed at once, seen by the other session's new transaction
  // No transaction is open in this session, as checked just above, so the database has nothing for
  // ET to end and answers with an error.
  auto et = other->exec("{fn korvelin_bypass_tx_commands}ET");
  ASSERT_FALSE(et.ok());
  EXPECT_THAT(et.error().Text(), HasSubstr("[Error 3510]"));
  auto bt = observer->exec("{fn korvelin_bypass_tx_commands}BT");  // the observer's session is ANSI
  EXPECT_FALSE(bt.ok());
}

TEST_F(SqlGateway, TransactionCommandsFollowTheSessionMode) {
  // Starting a new gateway also starts a new record of received messages, so the list below holds
  // only this test's requests.
  start('T');
  conn.m_params.M_sTMode = "KORV";
  conn.m_bAutoCommit = false;
  exec("create table k(i integer)");
  EXPECT_TRUE(conn.m_bInTransaction);
  exec("insert into k values(1)");
  // Turning autocommit on sends nothing by itself. The next request still runs inside the open
  // transaction, and the driver then ends it with ET.
  conn.m_bAutoCommit = true;
  exec("insert into k values(2)");
  EXPECT_FALSE(conn.m_bInTransaction);
  std::vector<std::string> texts;
  for (const auto& m : gw->Received()) {
    if (m.size() <= 52 || m[2] != kKindStart) continue;
    size_t p = 52;
    while (p + 4 <= m.size()) {
      // Flavor and length are big-endian, and the length includes the four header bytes. "BT" is a
      // parcel of length 6, so its text runs from p + 4 to p + 6 and the next parcel starts at p +
      // 6.
      uint16_t f = uint16_t(m[p] << 8 | m[p + 1]), len = uint16_t(m[p + 2] << 8 | m[p + 3]);
      if (f == 69) texts.emplace_back(m.begin() + long(p + 4), m.begin() + long(p + len));
      p += len;
    }
  }
  EXPECT_THAT(texts, ElementsAre("BT", "create table k(i integer)", "insert into k values(1)",
                                 "insert into k values(2)", "ET"));
}

TEST_F(SqlGateway, DatabaseErrorsAndBoundValues) {
  conn.m_params.M_sTMode = "ANSI";
  auto r = KorvelinStatement(conn, channel, "select * from missing").ExecContext({});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("[Korvelin Database] [Error 3807] Object 'missing' does not exist."));
  exec("create table b(i bigint, s varchar(5))");
  auto ins = KorvelinStatement(conn, channel, "insert into b values(?, ?)")
                 .ExecContext({NewKorvelinValueBigint(-5), KorvelinValue::Null(448, 0, 0)});
  ASSERT_TRUE(ins.ok()) << ins.error().Text();
  // The result of an insert is its activity count, one row here.
  EXPECT_EQ(*ins, 1u);
  auto sets = query("select i, s from b");
  EXPECT_EQ(sets[0], (std::vector<std::vector<std::string>>{{"-5", "NULL"}}));
}

// Canned answers for what SQLite cannot give: a warning that is an error,
// and a request whose second statement fails.
TEST(SqlGatewayCanned, WarningsAndMultiStatementErrors) {
  using namespace testbytes;
  // Builds the parcel of a statement that succeeded; a warning code other than 0 comes with its
  // message text.
  auto success = [](uint16_t stmt, uint16_t warning, std::string_view msg) {
    return parcel(8, cat({be16(stmt), be32(1), be16(warning), be16(0), be16(1), vc(msg)}));
  };
  testgateway::GatewayOptions o;
  // Canned answers are looked up by request text, so "warn" and "two" need not be SQL: the gateway
  // replies with these bytes.
  o.scenario.cannedSql["warn"] = cat({success(1, 5603, "Session mode mismatch"), parcel(12, {})});
  o.scenario.cannedSql["two"] = cat({success(1, 0, ""), parcel(11, {}),
                                     parcel(9, cat({be16(2), be16(0), be16(3807), vc("Object 'x' does not exist.")}))});
  auto g = testgateway::TestGateway::Start(o);
  ASSERT_TRUE(g.ok());
  KorvelinConnection conn;
  conn.m_params.M_sTMode = "ANSI";
  auto fd = connectTcp("127.0.0.1", (*g)->Port(), Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(fd.ok());
  conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
  ConnectionChannel channel(conn);
  auto w = KorvelinStatement(conn, channel, "warn").ExecContext({});
  // The statement itself succeeded, yet the driver reports this warning code as an error.
  ASSERT_FALSE(w.ok());
  EXPECT_THAT(w.error().Text(), ::testing::StartsWith("[Version 17.20.7] [Session 0] [Korvelin Database] [Error 5603] "
                                                      "Session mode mismatch"));
  auto q = KorvelinStatement(conn, channel, "two").QueryContext({});
  // The first statement's success is enough for the query to open. The second one's failure
  // surfaces only when the caller moves on to its result set.
  ASSERT_TRUE(q.err.ok()) << q.err.Text();
  EXPECT_TRUE(q.rows->HasNextResultSet());
  EXPECT_THAT(q.rows->NextResultSet().Text(), HasSubstr("[Error 3807] Object 'x' does not exist."));
  EXPECT_TRUE(q.rows->SpoolFreed());
  EXPECT_TRUE(q.rows->Close().ok());
  conn.alwaysCloseSocket();
  (*g)->Stop();
}

}  // namespace
}  // namespace korvelinsql
