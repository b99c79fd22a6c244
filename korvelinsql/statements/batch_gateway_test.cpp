// Batch inserts against the test gateway answering from SQLite, over a plain
// TCP session (the logon is not part of these tests).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/batch.h"
#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/transport/transport.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

// Fixture with a running gateway and a connection assembled by hand: socket, session number and
// transaction mode are set directly in place of a logon. Tests either go through KorvelinStatement
// or call executeBatch with executeBatchSegment.
class BatchGateway : public ::testing::Test {
 protected:
  // A fatal failure inside start makes googletest skip the test body, but TearDown still runs,
  // which is why it checks gw.
  void SetUp() override { start("ANSI"); }
  // A gateway whose sessions default to the mode the connection uses (the
  // session never logs on to ask for one).
  void start(const std::string& tmode) {
    // A second call replaces the gateway SetUp made. The client's socket is closed before its
    // gateway stops, the same order as in TearDown.
    if (gw) {
      conn.alwaysCloseSocket();
      gw->Stop();
    }
    testgateway::GatewayOptions o;
    o.scenario.transactionSemantics = tmode == "ANSI" ? 'A' : 'T';
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(g).value();
    auto fd = connectTcp("127.0.0.1", gw->Port(), Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(fd.ok()) << fd.error().Text();
    conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
    // The number has to be set by hand, since a logon would have supplied it; the messages carry
    // it in their headers.
    conn.m_uSessionNo = 1001;
    conn.m_params.M_sTMode = tmode;
    // The primary key on a is what lets a test make a chosen row fail: a repeated value is refused
    // as a duplicate. The create statement also needs a database that has no t yet.
    exec("create table t(a integer primary key, b varchar(20))");
  }
  void TearDown() override {
    conn.alwaysCloseSocket();
    if (gw) gw->Stop();
  }
  // The ASSERT leaves only this helper. The calling test goes on, with the failure recorded.
  void exec(const std::string& sql) {
    auto r = KorvelinStatement(conn, channel, sql).ExecContext({});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Returns the first row as text, its values joined by commas, and reads no further rows. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value. The comma is put in
  // once out holds text, so an empty first value leaves no leading comma.
  std::string one(const std::string& sql) {
    auto o = KorvelinStatement(conn, channel, sql).QueryContext({});
    EXPECT_TRUE(o.err.ok()) << o.err.Text();
    if (!o.err.ok()) return "";
    std::vector<HostValue> d(o.rows->Columns().size());
    EXPECT_TRUE(o.rows->Next(d).ok());
    std::string out;
    for (const auto& v : d) out += (out.empty() ? "" : ",") + hostValueText(v);
    EXPECT_TRUE(o.rows->Close().ok());
    return out;
  }
  // Inserts rows 1 to n, with NULL in b for every tenth row. The row at duplicateAt gets the key 5
  // and so clashes with row 5; it must be another row than that, and n must be at least 5 for the
  // clash. The default 0 matches no row because i starts at 1.
  kv::Error insert(size_t n, size_t duplicateAt = 0) {
    auto b = std::make_shared<HostBatch>();
    for (size_t i = 1; i <= n; ++i)
      b->rows.push_back({int32_t(i == duplicateAt ? 5 : i), i % 10 == 0 ? BindHostValue{} : "row " + std::to_string(i)});
    std::vector<NamedValue> values{NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
    // Kept in the fixture, so the rows object and its batch state outlive the call.
    rows = std::make_unique<KorvelinRows>(conn, channel);
    rows->Options().m_sNativeSQL = "insert into t values (?, ?)";
    rows->Options().m_uResponseLimit = 65000;
    // With a commit request a failed segment does not end the batch, whatever the session mode.
    rows->Options().m_bCommitRequest = true;
    return executeBatch(*rows, values, {}, executeBatchSegment);
  }

  // Members are destroyed in reverse order: rows first, then the channel, then the connection both
  // were built from. Keep conn above the two.
  std::unique_ptr<testgateway::TestGateway> gw;
  KorvelinConnection conn;
  ConnectionChannel channel{conn};
  std::unique_ptr<KorvelinRows> rows;
};

// 20000 rows need more than one segment, so this also covers the step from one segment to the
// next. Every tenth b is NULL, which leaves 18000 for count(b). The error list must exist and be
// empty, as executeBatch stores it after a success too.
TEST_F(BatchGateway, EveryRowIsStored) {
  kv::Error e = insert(20000);
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(one("select count(*), count(b), min(a), max(a) from t"), "20000,18000,1,20000");
  EXPECT_EQ(one("select b from t where a = 19999"), "row 19999");
  EXPECT_TRUE(conn.m_mapRequestToErrors.at("insert into t values (?, ?)").empty());
}

// Row 16390 lies in the second segment, which starts at row 16384. That segment fails as a whole
// while the 16383 rows of the first stay stored.
TEST_F(BatchGateway, AFailedRowFailsItsSegmentOnly) {
  kv::Error e = insert(20000, 16390);
  EXPECT_NE(e.Text().find("[Error 528] A failure occurred while executing parameter sets 16384 through 20000 of a "
                          "batch request."),
            std::string::npos)
      << e.Text();
  EXPECT_NE(e.Text().find("[Error 2801] Duplicate unique prime key error in main.t."), std::string::npos) << e.Text();
  // The first segment is stored; the failed one is not.
  EXPECT_EQ(one("select count(*), max(a) from t"), "16383,16383");
  const auto& list = conn.m_mapRequestToErrors.at("insert into t values (?, ?)");
  // The failed segment holds 20000 - 16383 = 3617 rows, and each has an entry: one with the
  // database's error, the others with 529.
  ASSERT_EQ(list.size(), 3617u);
  EXPECT_NE(list[0].find("Batched statement 16384 failed to execute because of Korvelin SQL Driver error 529"),
            std::string::npos);
  // A later request reads the list back through the escape functions.
  std::string listed = one("{fn korvelin_nativesql}{fn korvelin_get_errors}insert into t values (?, ?)");
  EXPECT_NE(listed.find("Batched statement 16390 failed to execute because of Korvelin Database error 2801"),
            std::string::npos)
      << listed.substr(0, 300);
  // The list starts at row 16384, so row 16390 is at index 16390 - 16384 = 6. The count 3617 in
  // the text is the number of entries in the whole map.
  EXPECT_NE(list[6].find("[Korvelin Database] [Error 2801] Batch request failed to execute 3617 of 20000 batched "
                         "statements. Batched statement 16390 failed to execute because of Korvelin Database error "
                         "2801, Duplicate unique prime key error in main.t."),
            std::string::npos)
      << list[6];
}

// Without a commit request a KORV session loses the whole transaction on a failure, so the batch
// ends at once and rows of segments that were not sent are reported too.
TEST_F(BatchGateway, KorvModeStopsAtTheFailedSegment) {
  start("KORV");
  auto b = std::make_shared<HostBatch>();
  // Row 3 repeats the key of row 1, which puts the failure into the first segment.
  for (int i = 1; i <= 20000; ++i) b->rows.push_back({int32_t(i == 3 ? 1 : i), std::string("x")});
  std::vector<NamedValue> values{NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
  KorvelinRows r(conn, channel);
  r.Options().m_sNativeSQL = "insert into t values (?, ?)";
  r.Options().m_uResponseLimit = 65000;
  kv::Error e = executeBatch(r, values, {}, executeBatchSegment);
  // The range runs to 20000 although the failure came in the first segment. The two spaces before
  // "Details" belong to this message; the one for a single segment has one space.
  EXPECT_NE(e.Text().find("parameter sets 1 through 20000 of a batch request.  Details"), std::string::npos)
      << e.Text();
  EXPECT_EQ(conn.m_mapRequestToErrors.at(r.Options().m_sNativeSQL).size(), 20000u);
  // Row 3 keeps the database's code: markNotExecuted passes over rows that already have an entry.
  EXPECT_EQ(r.Batch().m_batchStatementErrorMap.at(3).m_uErrorCode, 2801);
  EXPECT_EQ(one("select count(*) from t"), "0");
}

// Builds the values of a statement whose first and only bound value is a batch. The keys are
// int64_t here, unlike the int32_t keys of the fixture's insert.
std::vector<NamedValue> hostBatch(size_t n) {
  auto b = std::make_shared<HostBatch>();
  for (size_t i = 1; i <= n; ++i) b->rows.push_back({int64_t(i), "v" + std::to_string(i)});
  return {NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
}

// Through statement execution: a batch as the first bound value, forced
// parameter types, and the export of result sets into files.
TEST_F(BatchGateway, StatementExecutionRoutesBatchesAndBinds) {
  // 17000 rows are more than the 16383 that the first segment held in the tests above. The batch
  // is recognised from the bound value alone; the request text is an ordinary insert.
  auto r = KorvelinStatement(conn, channel, "insert into t values (?, ?)").ExecContextNamed(hostBatch(17000));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(one("select count(*), max(a) from t"), "17000,17000");

  // An int64_t value forced to INTEGER: it fits, so the insert goes through.
  std::vector<NamedValue> row{NamedValue{"", 1, int64_t{20001}}, NamedValue{"", 2, std::string("forced")}};
  r = KorvelinStatement(conn, channel, "{fn korvelin_parameter(1, INTEGER)}insert into t values (?, ?)")
          .ExecContextNamed(row);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(one("select b from t where a = 20001"), "forced");

  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, so the test insists on a range error
  // instead of a changed value.
  row[0].value = int64_t{4294967297};
  r = KorvelinStatement(conn, channel, "{fn korvelin_parameter(1, INTEGER)}insert into t values (?, ?)")
          .ExecContextNamed(row);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("value 4294967297 is out of range for INTEGER"), std::string::npos);
  // 17000 rows of the batch and the one forced row; the refused row added nothing.
  EXPECT_EQ(one("select count(*) from t"), "17001");
}

// Three statements in one request, of which only the two selects give result sets. The update
// between them must not use up a file number, so the files are out.csv and out_1.csv.
TEST_F(BatchGateway, ExportWritesOneFilePerResultSet) {
  ASSERT_TRUE(KorvelinStatement(conn, channel, "insert into t values (?, ?)").ExecContextNamed(hostBatch(3)).ok());
  // mkdtemp writes the generated name into this array, so it cannot be a pointer to a literal.
  char tmpl[] = "/tmp/kv_export_gw_XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  std::string out = (dir / "out.csv").string();
  KorvelinStatement s(conn, channel,
                      "{fn korvelin_write_csv(" + out +
                          ")}select a, b from t where a <= 2 order by a; update t set b = 'z' where a = 3; "
                          "select count(*) as n from t");
  auto o = s.QueryContext({});
  ASSERT_TRUE(o.err.ok()) << o.err.Text();
  // The result is closed before the files are read and compared.
  EXPECT_TRUE(o.rows->Close().ok());
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename().string());
  // directory_iterator gives entries in no particular order, so the names are sorted before the
  // comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"out.csv", "out_1.csv"}));
  EXPECT_EQ(read(dir / "out.csv"), "a,b\n1,v1\n2,v2\n");
  EXPECT_EQ(read(dir / "out_1.csv"), "n\n3\n");
  std::filesystem::remove_all(dir);
}

// Rows taken from a CSV file: segments within the message budget, parse
// errors reported with their rows while the good rows are stored, and the
// request's refusals.
TEST_F(BatchGateway, CSVFileRowsAreInserted) {
  char tmpl[] = "/tmp/kv_import_gw_XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  // Binary mode keeps the line ends as written, which matters for the record that ends in a
  // carriage return and a line feed.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  // Record 2 has an empty second field, which is to arrive as NULL. Record 3 has a separator
  // inside quotes and a different line end from its neighbours.
  std::string content = "a,b\n1,one\n2,\n3,\"x,y\"\r\n";
  for (int i = 4; i <= 60; ++i) content += std::to_string(i) + ",row" + std::to_string(i) + "\n";
  std::string in = write("in.csv", content);
  conn.m_params.M_uMaxMessageBodySize = 100;  // several segments
  auto r = KorvelinStatement(conn, channel, "{fn korvelin_read_csv(" + in + ")}insert into t values (?, ?)")
               .ExecContext({});
  // Back to the default, so that the later requests of this test are not cut into tiny segments.
  conn.m_params.M_uMaxMessageBodySize = ConParams{}.M_uMaxMessageBodySize;
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // 60 records without the header; b is counted 59 times because record 2 left it NULL.
  EXPECT_EQ(one("select count(*), count(b), max(a) from t"), "60,59,60");
  EXPECT_EQ(one("select b from t where a = 3"), "x,y");
  // The file whose rows left is named for the cell, by its resolved path.
  EXPECT_EQ(conn.m_sentFiles, std::vector<std::string>{std::filesystem::canonical(in).string()});
  // Cleared so that the next comparison sees just the file of the next request.
  conn.m_sentFiles.clear();

  std::string bad = write("bad.csv", "a;b\n70;'s;70'\n71\n72;seventy-two\n");
  // The four quotes are a quoted literal whose doubled inner quote stands for one, so the field
  // quote becomes a single quote character.
  r = KorvelinStatement(conn, channel,
                        "{fn korvelin_field_sep(';')}{fn korvelin_field_quote('''')}{fn korvelin_read_csv(" + bad +
                            ")}insert into t values (?, ?)")
          .ExecContext({});
  // The request reports an error although its two good rows are stored: a record that cannot be
  // read spoils neither its segment nor the import.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("[Error 528] A failure occurred while reading rows 1 through 3 from a batch file"),
            std::string::npos)
      << r.error().Text();
  EXPECT_NE(r.error().Text().find("parse error in record 2; line 3: wrong number of fields"), std::string::npos);
  EXPECT_EQ(one("select count(*) from t where a >= 70"), "2");
  EXPECT_EQ(one("select b from t where a = 70"), "s;70");
  EXPECT_EQ(conn.m_sentFiles, std::vector<std::string>{std::filesystem::canonical(bad).string()});
  conn.m_sentFiles.clear();

  struct Refusal {
    std::string text;
    std::vector<KorvelinValue> values;
    std::string want;
  };
  // In order: values bound beside a file, a file that does not exist, and a quote character equal
  // to the default separator. The first and third name a file that is readable, so the refusal has
  // to come from the other condition.
  std::vector<Refusal> refusals = {
      {"{fn korvelin_read_csv(" + in + ")}insert into t values (?, ?)", {ParseKorvelinValueDecimal("1")},
       "[Error 540] Bound parameter values cannot be specified when using escape function KORVELIN_READ_CSV"},
      {"{fn korvelin_read_csv(" + (dir / "missing.csv").string() + ")}insert into t values (?, ?)", {},
       "[Error 542] Escape function KORVELIN_READ_CSV specifies an inaccessible file " + (dir / "missing.csv").string()},
      {"{fn korvelin_field_quote(',')}{fn korvelin_read_csv(" + in + ")}insert into t values (?, ?)", {},
       "[Error 550] Different values must be specified for the field quote and field separator characters, but the "
       "same value , was used"},
  };
  for (const auto& c : refusals) {
    r = KorvelinStatement(conn, channel, c.text).ExecContext(c.values);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
  // 60 rows from the first file and 2 from the second; the refusals added none.
  EXPECT_EQ(one("select count(*) from t"), "62");
  EXPECT_TRUE(conn.m_sentFiles.empty());  // refused before a row was read

  // What the export writes, the import reads back.
  exec("create table t2(a integer primary key, b varchar(20))");
  // The table now holds a NULL and values with a comma and a semicolon, so the export has to write
  // text from which the import can tell them apart.
  std::string out = (dir / "out.csv").string();
  ASSERT_TRUE(KorvelinStatement(conn, channel, "{fn korvelin_write_csv(" + out + ")}select a, b from t order by a")
                  .ExecContext({})
                  .ok());
  r = KorvelinStatement(conn, channel, "{fn korvelin_read_csv(" + out + ")}insert into t2 values (?, ?)").ExecContext({});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // "is" counts two NULLs as equal. With "=" the row whose b is NULL would drop out of the join
  // and the count would be 61.
  EXPECT_EQ(one("select count(*) from t2 join t on t.a = t2.a and t.b is t2.b"), "62");
  std::filesystem::remove_all(dir);
}

// A send-only request leaves its reply for a later receive-only request,
// so that several sessions can work at once.
TEST_F(BatchGateway, SendOnlyRepliesAreReadByReceiveOnlyRequests) {
  // The session commits by itself: a commit command between the requests
  // would read the reply meant for the second of them.
  conn.m_bAutoCommit = false;
  auto sent = KorvelinStatement(conn, channel, "{fn korvelin_provide(request_scope_send_only)}insert into t values (1, 'a')")
                  .ExecContext({});
  ASSERT_TRUE(sent.ok()) << sent.error().Text();
  // The reply has not been read yet, so no row count is known and 0 is returned.
  EXPECT_EQ(*sent, 0u);
  // A second request goes out while the reply to the first is still waiting.
  sent = KorvelinStatement(conn, channel, "{fn korvelin_provide(request_scope_send_only)}select b from t where a = 1")
             .ExecContext({});
  ASSERT_TRUE(sent.ok()) << sent.error().Text();
  // Replies are read in the order the requests were sent: this one belongs to the insert and
  // brings its count of 1, and the next receive-only request gets the rows of the select.
  auto inserted =
      KorvelinStatement(conn, channel, "{fn korvelin_provide(request_scope_receive_only)}").ExecContext({});
  ASSERT_TRUE(inserted.ok()) << inserted.error().Text();
  EXPECT_EQ(*inserted, 1u);
  auto o = KorvelinStatement(conn, channel, "{fn korvelin_provide(request_scope_receive_only)}").QueryContext({});
  ASSERT_TRUE(o.err.ok()) << o.err.Text();
  std::vector<HostValue> d(1);
  ASSERT_TRUE(o.rows->Next(d).ok());
  EXPECT_EQ(hostValueText(d[0]), "a");
  EXPECT_TRUE(o.rows->Close().ok());
  // An ordinary request works again once both waiting replies have been read.
  EXPECT_EQ(one("select count(*) from t"), "1");
}

// Every type of the data type table SQLite can store, bound and fetched
// back: as the driver's own typed values, as host values and as texts
// forced to a type. What comes back is what the database prints.
TEST_F(BatchGateway, EveryTypeRoundTrips) {
  // An empty forced means the parameter type is taken from the value itself; otherwise it is the
  // type named in the escape function. want is the text expected back, which may differ from the
  // text bound.
  struct Case {
    std::string declared, forced;
    BindHostValue value;
    std::string want;
  };
  // Takes a std::string so that a value with a zero byte can be given with its length. A plain
  // literal would end at that byte, which is why the VARBYTE case spells out the 2.
  auto bytes = [](std::string s) { return sharedBytes(Bytes(s.begin(), s.end())); };
  // Several results differ from their input on purpose: DECIMAL 0.5 comes back as .5, and the
  // times of a period gain hours of two digits and six decimals. In the CHAR(3) case three umlauts
  // take 6 bytes, so 3 spaces fill the 9.
  const std::vector<Case> cases = {
      {"BYTEINT", "", int8_t(-7), "-7"},
      {"SMALLINT", "", int16_t(-30000), "-30000"},
      {"INTEGER", "", int32_t(2000000000), "2000000000"},
      {"BIGINT", "", int64_t(-9000000000000000000), "-9000000000000000000"},
      {"FLOAT", "", 1.25, "1.25"},
      {"FLOAT", "FLOAT", std::string("-0.5"), "-0.5"},
      {"DECIMAL(9,2)", "", ParseKorvelinValueDecimal("-1234.56"), "-1234.56"},
      {"DECIMAL(18,0)", "DECIMAL(18,0)", std::string("-123456789012345678"), "-123456789012345678"},
      {"DECIMAL(38,4)", "DECIMAL(38,4)", std::string("1234567.8912"), "1234567.8912"},
      {"DECIMAL(4,1)", "DECIMAL(4,1)", std::string("0.5"), ".5"},
      {"NUMBER(20,3)", "", ParseKorvelinValueNumber("-98765.432"), "-98765.432"},
      {"NUMBER", "NUMBER", std::string("100000000000000000000"), "100000000000000000000"},
      {"DATE", "", ParseKorvelinValueDateInteger("2024-02-29"), "2024-02-29"},
      {"DATE", "DATE INTEGER", std::string("1899-12-31"), "1899-12-31"},
      {"TIME(3)", "TIME(3)", std::string("12:34:56.789"), "12:34:56.789"},
      {"TIME(0) WITH TIME ZONE", "TIME(0) WITH TIME ZONE", std::string("23:59:59-05:30"), "23:59:59-05:30"},
      {"TIMESTAMP(6)", "TIMESTAMP(6)", std::string("2024-02-29 08:30:07.000001"), "2024-02-29 08:30:07.000001"},
      {"TIMESTAMP(0) WITH TIME ZONE", "TIMESTAMP(0) WITH TIME ZONE", std::string("1999-12-31 00:00:00+14:00"),
       "1999-12-31 00:00:00+14:00"},
      {"INTERVAL DAY(2) TO SECOND(4)", "INTERVAL DAY TO SECOND(2,4)", std::string("  1 02:03:04.5000"),
       "  1 02:03:04.5000"},
      {"INTERVAL YEAR(4) TO MONTH", "INTERVAL YEAR TO MONTH(4)", std::string("- 123-11"), "- 123-11"},
      {"PERIOD(DATE)", "", ParseKorvelinValuePeriodDate("2024-02-29,2024-03-01"), "2024-02-29,2024-03-01"},
      {"PERIOD(TIME(6))", "", ParseKorvelinValuePeriodTime("1:02:03,04:05:06.25"),
       "01:02:03.000000,04:05:06.250000"},
      {"PERIOD(TIMESTAMP(0) WITH TIME ZONE)", "",
       ParseKorvelinValuePeriodTimestampWithTimeZone("2024-02-29 08:30:07+05:30,1999-12-31 00:00:00-05:00"),
       "2024-02-29 08:30:07+05:30,1999-12-31 00:00:00-05:00"},
      // CHAR(n) holds n characters; a UTF-8 session reads them padded to 3n bytes.
      {"CHAR(5)", "", std::string("ab"), "ab" + std::string(13, ' ')},
      {"CHAR(3)", "", std::string("äöü"), "äöü   "},
      {"VARCHAR(20)", "", std::string("Grüße"), "Grüße"},
      {"BYTE(3)", "", bytes("\x01\x02\x03"), "010203"},
      {"VARBYTE(10)", "", bytes(std::string("\x00\xff", 2)), "00ff"},
      {"CLOB", "", std::string("a character large object"), "a character large object"},
      {"JSON", "", std::string("{\"a\":[1,2]}"), "{\"a\":[1,2]}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Adds the type to failure messages, since the cases share the same lines of code.
    SCOPED_TRACE(c.declared + " " + c.forced);
    // A table for each case, numbered from ty1, as the column type differs.
    std::string table = "ty" + std::to_string(++n);
    exec("create table " + table + "(v " + c.declared + ")");
    std::string insert = "insert into " + table + " values (?)";
    // The same insert text, with or without the prefix, serves the value and later the NULL.
    if (!c.forced.empty()) insert = "{fn korvelin_parameter(1, " + c.forced + ")}" + insert;
    auto r = KorvelinStatement(conn, channel, insert).ExecContextNamed({NamedValue{"", 1, c.value}});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(one("select v from " + table), c.want);
    // A NULL of the type too.
    r = KorvelinStatement(conn, channel, "delete from " + table).ExecContext({});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // An empty BindHostValue carries no type of its own, so in the unforced cases the column has
    // to accept whatever type the driver describes for a NULL.
    r = KorvelinStatement(conn, channel, insert).ExecContextNamed({NamedValue{"", 1, BindHostValue{}}});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // One row, but no value counted: the NULL was stored as NULL and not as an empty or zero
    // value.
    EXPECT_EQ(one("select count(*), count(v) from " + table), "1,0");
  }
}

// Values above what a row takes inline are sent apart when the database
// asks for them, and come back whole.
TEST_F(BatchGateway, LargeValuesAreSentApartAndFetchedWhole) {
  exec("create table big(a integer, c clob, b blob)");
  // What the logon would have announced.
  conn.m_config.M_uMaxUsingDataSizeInBytes = 64000;
  conn.m_config.M_uMultipartParcelAndLOBSupport = 1;
  // 100000 bytes are above the 64000 set as the limit for a row's data.
  std::string text(100000, 'x');
  // A letter at every 997th place breaks up the run of x, so a piece that is lost, repeated or
  // misplaced would show in the comparison.
  for (size_t i = 0; i < text.size(); i += 997) text[i] = char('a' + i % 26);
  std::string raw(100000, '\0');
  // The pattern repeats after 251 bytes, a length that does not line up with round buffer sizes,
  // and it includes zero bytes.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(i * 7 % 251);
  std::vector<NamedValue> row{NamedValue{"", 1, int32_t(1)}, NamedValue{"", 2, text},
                              NamedValue{"", 3, sharedBytes(Bytes(raw.begin(), raw.end()))}};
  auto r = KorvelinStatement(conn, channel, "insert into big values (?, ?, ?)").ExecContextNamed(row);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The lengths are checked in the database first, which separates a fault in sending from one in
  // fetching.
  EXPECT_EQ(one("select length(c), length(b), a from big"), "100000,100000,1");
  auto o = KorvelinStatement(conn, channel, "select c, b, a from big").QueryContext({});
  ASSERT_TRUE(o.err.ok()) << o.err.Text();
  std::vector<HostValue> d(3);
  ASSERT_TRUE(o.rows->Next(d).ok());
  EXPECT_EQ(hostValueText(d[0]), text);
  // The BLOB is expected as bytes, so it is compared byte for byte with what was bound and not
  // through its printed text.
  const auto* got = std::get_if<SharedBytes>(&d[1]);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), raw);
  EXPECT_EQ(hostValueText(d[2]), "1");
  EXPECT_TRUE(o.rows->Close().ok());
  // A request refused after a long value was set apart leaves no value
  // behind (a failed load of many long fields kept them all).
  std::vector<NamedValue> refused{NamedValue{"", 1, int32_t(2)}, NamedValue{"", 2, text},
                                  NamedValue{"", 3, int64_t{4294967297}}};
  // The long text in place 2 is handled before the third value proves too large for INTEGER, so
  // the failure comes when a value has already been set apart.
  auto failed = KorvelinStatement(conn, channel, "{fn korvelin_parameter(3, INTEGER)}insert into big values (?, ?, ?)")
                    .ExecContextNamed(refused);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(conn.m_deferredLobs.size(), 0u);
  // Without large-object support the value cannot take a VARCHAR's 16-bit
  // length: the database refuses it rather than cut it.
  conn.m_config.M_uMultipartParcelAndLOBSupport = 0;
  // 100000 is above 65535, the largest length 16 bits can hold.
  o = KorvelinStatement(conn, channel, "select c, a from big").QueryContext({});
  ASSERT_FALSE(o.err.ok());
  EXPECT_NE(o.err.Text().find("[Error 3996] Right truncation of string data in column c."), std::string::npos)
      << o.err.Text();
}

// HELP SESSION answers with the session's settings as DATABASE and SET
// SESSION SEARCHUIFDBPATH leave them.
TEST_F(BatchGateway, HelpSessionShowsTheSessionsSettings) {
  // Maps each column name of the single row to its text, so the checks below do not depend on
  // column positions. After a failed query it returns an empty map.
  auto session = [&] {
    std::map<std::string, std::string> out;
    auto o = KorvelinStatement(conn, channel, "HELP SESSION").QueryContext({});
    EXPECT_TRUE(o.err.ok()) << o.err.Text();
    if (!o.err.ok()) return out;
    const auto names = o.rows->Columns();
    std::vector<HostValue> d(names.size());
    EXPECT_TRUE(o.rows->Next(d).ok());
    for (size_t i = 0; i < names.size(); ++i) out[names[i]] = hostValueText(d[i]);
    EXPECT_TRUE(o.rows->Close().ok());
    return out;
  };
  // The starting values are checked first, so the later ones can be put down to the two statements
  // in between.
  auto before = session();
  EXPECT_EQ(before["Current DataBase"], "main");
  EXPECT_EQ(before["Transaction Semantics"], "ANSI");
  EXPECT_EQ(before["SearchUIFDBPath"], "");
  // Inside a quoted name a doubled quote stands for one, so the database name is Sales "East" with
  // its inner quotes kept.
  exec("DATABASE \"Sales \"\"East\"\"\" ; COMMIT");
  exec("SET SESSION SEARCHUIFDBPATH = \"Lib\", scripts");
  auto after = session();
  EXPECT_EQ(after["Current DataBase"], "Sales \"East\"");
  // The path is shown as names joined by a comma without the space of the statement, and the
  // quotes around Lib are gone.
  EXPECT_EQ(after["SearchUIFDBPath"], "Lib,scripts");
}

}  // namespace
}  // namespace korvelinsql
