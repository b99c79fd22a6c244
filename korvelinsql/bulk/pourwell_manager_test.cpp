// Bulk-load eligibility against the test gateway, whose prepare replies
// describe each parameter by its SQLite target column.
#include "korvelinsql/bulk/pourwell_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/connection_ops.h"
#include "korvelinsql/logon/logon.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/statement_runners.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/bulk_routes.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/statements/typed_rows.h"
#include "korvelinsql/transport/transport.h"
#include "platform/sql/sql.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;

// Builds the target column of one case. Precision and scale stay 0 for types whose cast does not
// depend on them here; the type name is what the refusal texts print next to the code.
ColumnMetadata column(uint16_t code, std::string typeName, uint64_t bytes, uint8_t precision = 0, uint8_t scale = 0) {
  ColumnMetadata c;
  c.M_uCookedDataType = code;
  c.M_sTypeName = std::move(typeName);
  c.M_uByteCount = bytes;
  c.M_uPrecision = precision;
  c.M_uScale = scale;
  return c;
}

// Puts pairs of bound type and target column through getKorvelinTypeCast in both forms of the
// request: a supported pair gives the same USING type in either form, an unsupported one a kept
// warning in the try form and an error in the require form.
TEST(PourwellTypeCasts, UsingTypesAndRowSizes) {
  struct Case {
    ColumnMetadata target;
    uint16_t bound;
    uint64_t boundBytes;
    std::string cast;  // empty: refused
    // Bytes the column adds to the row size. A VARCHAR or VARBYTE type counts two bytes more than
    // its length, so VARCHAR(10) adds 12, while CHAR(10) adds just 10. Refused cases leave this at
    // 0, and the size is not checked for them.
    uint64_t added = 0;
  };
  // For text bound to a number the length comes from the target's precision, not from the bound
  // bytes: INTEGER with precision 10 gives VARCHAR(11), and DECIMAL(18,0) gives VARCHAR(19). The
  // bound type matters as well: a DATE target of code 752 takes CHAR(10) when 748 is bound and
  // DATE when 752 is bound.
  std::vector<Case> cases = {
      {column(448, "VARCHAR", 64000), 448, 5, "VARCHAR(32000)", 32002},
      {column(452, "CHAR", 10), 448, 3, "VARCHAR(10)", 12},
      {column(484, "DECIMAL", 16, 40, 2), 448, 0, "VARCHAR(132)", 134},
      {column(484, "DECIMAL", 8, 18, 0), 456, 0, "VARCHAR(19)", 21},
      {column(496, "INTEGER", 4, 10), 452, 0, "VARCHAR(11)", 13},
      {column(480, "FLOAT", 8), 448, 0, "VARCHAR(24)", 26},
      {column(496, "INTEGER", 4, 10), 496, 4, "INTEGER", 4},
      {column(484, "DECIMAL", 8, 18, 2), 604, 18, "NUMBER", 18},
      {column(692, "BYTE", 5), 448, 0, "VARBYTE(5)", 7},
      {column(752, "DATE", 4), 748, 4, "CHAR(10)", 10},
      {column(752, "DATE", 4), 752, 4, "DATE", 4},
      {column(748, "DATE", 4), 448, 0, "VARCHAR(10)", 12},
      {column(764, "TIMESTAMP", 26, 0, 6), 764, 26, "CHAR(26)", 26},
      {column(800, "INTERVAL DAY", 4), 448, 0, "VARCHAR(4)", 6},
      {column(832, "PERIOD(DATE)", 8), 448, 0, "VARCHAR(28)", 30},
      {column(844, "PERIOD(TIMESTAMP)", 24, 0, 6), 448, 0, "VARCHAR(60)", 62},
      {column(844, "PERIOD(TIMESTAMP)", 24, 0, 0), 844, 24, "PERIOD(TIMESTAMP)", 24},
      // Pairs the table does not list.
      {column(448, "VARCHAR", 10), 496, 4, ""},
      {column(692, "BYTE", 5), 692, 5, ""},
      {column(496, "INTEGER", 4, 10), 688, 4, ""},
  };
  // The connection is never opened: choosing a USING type needs the metadata alone and sends
  // nothing.
  KorvelinConnection con;
  ConnectionChannel channel{con};
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each form of each case gets rows and a manager of its own, because the manager collects its
    // type warnings and the checks below expect exactly one. The try flag is set before the
    // manager is built from the rows.
    for (bool tryForm : {true, false}) {
      KorvelinRows rows(con, channel);
      rows.Bulk().m_bTryPourwell = tryForm;
      pourwellManagerBase m(rows);
      // Starts at 6 rather than 0, so that the size check shows the column's share being added to
      // the running total and not written over it.
      uint64_t size = 6;
      auto cast = m.getKorvelinTypeCast(2, cases[i].bound, cases[i].boundBytes, size, cases[i].target);
      if (!cases[i].cast.empty()) {
        ASSERT_TRUE(cast.ok()) << i;
        EXPECT_EQ(*cast, cases[i].cast) << i;
        EXPECT_EQ(size, 6 + cases[i].added) << i;
      } else if (tryForm) {
        // The try form reports success with an empty text, so a caller has to test for the empty
        // string as well as for an error. The warning waits in the type-cast list and is not yet
        // among the manager's own warnings.
        ASSERT_TRUE(cast.ok() && cast->empty()) << i;
        ASSERT_EQ(m.getWarningsAtTypeCast().size(), 1u) << i;
        EXPECT_THAT(m.getWarningsAtTypeCast()[0], HasSubstr("[Warning 527] Bound parameter 2 type")) << i;
        EXPECT_TRUE(m.getWarnings().empty());
      } else {
        ASSERT_FALSE(cast.ok()) << i;
        EXPECT_THAT(cast.error().Text(), HasSubstr("[Error 516] Bound parameter 2 type")) << i;
      }
    }
  }
  // With the try flag left unset the manager refuses with errors, which lets the full texts be
  // compared.
  KorvelinRows rows(con, channel);
  pourwellManagerBase m(rows);
  uint64_t size = 0;
  EXPECT_THAT(m.getKorvelinTypeCast(1, 496, 4, size, column(448, "VARCHAR", 10)).error().Text(),
              HasSubstr("Bound parameter 1 type INTEGER (496) is not supported with target column type VARCHAR (448)"));
  // A CLOB target is refused for its own type, with error 510, even though the bound type is the
  // same; the pair of types is not what the message complains about.
  auto clob = m.getKorvelinTypeCast(3, 416, 4, size, column(416, "CLOB", 1000));
  ASSERT_FALSE(clob.ok());
  EXPECT_THAT(clob.error().Text(), HasSubstr("[Error 510] Cannot Pourwell because a data type of CLOB in column 3 of "
                                             "the destination database table is not supported"));
}

// The pattern accepts either letter case, line breaks between tokens, quoted names with doubled
// quotes, a column list, a closing semicolon and even a missing VALUES. One literal among the
// placeholders is enough to fail it.
TEST(PourwellTypeCasts, InsertPatternAndNames) {
  for (std::string ok : {"INSERT INTO t VALUES (?,?)", "insert into \"d\"\"b\".\"t x\" (a, b) values (?, ?);",
                         "  INSERT\nINTO d.t(a,\nb) VALUES(?\n,?)", "insert into t (?)"})
    EXPECT_TRUE(matchesPourwellInsert(ok)) << ok;
  for (std::string bad : {"INSERT INTO t VALUES (?, 1)", "SELECT ? FROM t", "UPDATE t SET a = ?",
                          "INSERT INTO t SELECT * FROM u"})
    EXPECT_FALSE(matchesPourwellInsert(bad)) << bad;
  EXPECT_EQ(quotePourwellName("a\"b"), "\"a\"\"b\"");
  // The length leaves one character beyond the precision for a plain number, so 5 digits need 6. A
  // result of 0 means that the type is not numeric and has no preferred length.
  EXPECT_EQ(preferredVarCharLength(500, 5, 0), 6);
  EXPECT_EQ(preferredVarCharLength(604, 40, 0), 131);
  EXPECT_EQ(preferredVarCharLength(448, 0, 0), 0);
}

// Tests the manager without running a load. SetUp joins a connection to a fresh gateway by hand
// and creates the target tables; build then makes a request's rows and passes them to
// newPourwellManager, whose prepare goes over that connection. The tests read the resulting texts,
// warnings and errors, or call the row distribution directly, so no data session is opened.
class PourwellGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    auto g = testgateway::TestGateway::Start({});
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(g).value();
    auto fd = connectTcp("127.0.0.1", gw->Port(), Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(fd.ok()) << fd.error().Text();
    conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
    // The session number and the transaction mode are set here because this fixture runs no logon
    // that would supply them.
    conn.m_uSessionNo = 1001;
    conn.m_params.M_sTMode = "ANSI";
    // Each table serves a purpose: t is eligible, the second has a quote in its name, c has a
    // column type that cannot be loaded, and w has rows too wide for the default limit.
    for (const char* sql : {"create table t(a integer, b varchar(10))", "create table \"we\"\"ird\"(a integer)",
                            "create table c(a integer, b clob)", "create table w(a varchar(32000), b varchar(32000))"}) {
      auto r = KorvelinStatement(conn, channel, sql).ExecContext({});
      ASSERT_TRUE(r.ok()) << r.error().Text();
    }
  }
  // This also runs when SetUp stopped early, so the gateway may be null. The socket is closed
  // before the gateway stops.
  void TearDown() override {
    conn.alwaysCloseSocket();
    if (gw) gw->Stop();
  }
  // Sets the request's options directly, so the SQL given here carries no escape functions. Each
  // call replaces the rows of the previous one, while managers built earlier may still be in use;
  // a manager must therefore not reach back to its rows after it is built.
  NewPourwellManager build(const std::string& sql, bool tryForm, bool sip = true) {
    rows = std::make_unique<KorvelinRows>(conn, channel);
    rows->Options().m_sNativeSQL = sql;
    rows->Options().m_bWantSIP = rows->Options().m_bSendSIP = sip;
    rows->Bulk().m_bTryPourwell = tryForm;
    rows->Bulk().m_bRequirePourwell = !tryForm;
    return newPourwellManager(*rows);
  }

  std::unique_ptr<testgateway::TestGateway> gw;
  KorvelinConnection conn;
  ConnectionChannel channel{conn};
  // Declared last so that it is destroyed before the channel and the connection it was built on.
  std::unique_ptr<KorvelinRows> rows;
};

// Checks the SQL of a load for default and for chosen error tables. By default these take the
// target's database and name with _ERR_1 and _ERR_2 added.
TEST_F(PourwellGateway, AnEligibleInsertGetsItsLoadTexts) {
  auto b = build("insert into t values (?, ?)", false);
  ASSERT_TRUE(b.err.ok()) << b.err.Text();
  EXPECT_TRUE(b.manager->getWarnings().empty());
  EXPECT_EQ(b.manager->beginLoading(),
            "BEGIN LOADING \"main\".\"t\" ERRORFILES \"main\".\"t_ERR_1\", \"main\".\"t_ERR_2\" WITH INTERVAL");
  BindMetadata i, v;
  i.m_uCookedDataType = 496, i.m_uByteCount = 4;
  v.m_uCookedDataType = 448, v.m_uByteCount = 10;
  // The field names get an F_ prefix, and RowNumber is declared as a field of the USING clause
  // without appearing in VALUES, so the row number travels with each row but is not inserted into
  // the target.
  auto text = b.manager->getUsingInsertValues({i, v});
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text,
            "USING \"F_a\" (INTEGER), \"F_b\" (VARCHAR(10)), \"RowNumber\" (INTEGER) INSERT INTO \"main\".\"t\" ( "
            "\"a\", \"b\" ) VALUES ( :\"F_a\", :\"F_b\" )");

  // Made without build, because this request also names a database for the error tables and one
  // suffix. The suffix joins the table name inside the quotes, and the second table, given no
  // suffix, keeps _ERR_2.
  rows = std::make_unique<KorvelinRows>(conn, channel);
  rows->Options().m_sNativeSQL = "INSERT INTO \"we\"\"ird\" VALUES (?)";
  rows->Options().m_bWantSIP = rows->Options().m_bSendSIP = true;
  rows->Bulk().m_sErrorTableDatabase = "er\"rs";
  rows->Bulk().m_sErrorTable1Suffix = "_e1";
  b = newPourwellManager(*rows);
  ASSERT_TRUE(b.err.ok()) << b.err.Text();
  EXPECT_EQ(b.manager->tableName(), "\"main\".\"we\"\"ird\"");
  EXPECT_EQ(b.manager->errorTable1(), "\"er\"\"rs\".\"we\"\"ird_e1\"");
  EXPECT_EQ(b.manager->errorTable2(), "\"er\"\"rs\".\"we\"\"ird_ERR_2\"");
}

// Sends each ineligible request in both forms. The message is the same in either; in this table
// the warning code is the error code plus 16.
TEST_F(PourwellGateway, RefusalsAreWarningsOrErrors) {
  struct Case {
    std::string sql;
    bool sip;
    int warning, error;
    std::string message;
  };
  // The order of the tests shows in the codes: VALUES (1, 'x') has no placeholder, hence no
  // parameter metadata, and stops at 523 before the syntax test that VALUES (?, 'x') fails. For
  // table w the two columns add 32002 bytes each, 64004 in total, and the row's other 5 bytes
  // bring it to 64009.
  std::vector<Case> cases = {
      {"insert into t values (?, ?)", false, 520, 504,
       "Cannot Pourwell because StatementInfo parcel support is not available"},
      {"select a from t where a = ?", true, 521, 505, "Cannot Pourwell because statement is not an INSERT"},
      {"insert into t values (?, ?); insert into t values (?, ?)", true, 522, 506,
       "Cannot Pourwell a multi-statement request"},
      {"insert into t values (1, 'x')", true, 523, 507, "Cannot Pourwell because no metadata is available"},
      {"insert into t values (?, 'x')", true, 524, 508,
       "Cannot Pourwell because the INSERT statement does not match the required syntax"},
      {"insert into c values (?, ?)", true, 526, 510,
       "Cannot Pourwell because a data type of CLOB in column 2 of the destination database table is not supported"},
      {"insert into w values (?, ?)", true, 525, 509,
       "Cannot Pourwell because the potential row data size of 64009 bytes exceeds 64000 bytes"},
  };
  for (const auto& c : cases) {
    auto tried = build(c.sql, true, c.sip);
    // A refusal in the try form is no error, so the caller must look at the warnings to learn that
    // no load is possible. Exactly one warning is kept even for a request that would fail several
    // tests, such as the SELECT, since testing stops at the first refusal.
    ASSERT_TRUE(tried.err.ok()) << c.sql << ": " << tried.err.Text();
    ASSERT_EQ(tried.manager->getWarnings().size(), 1u) << c.sql;
    EXPECT_THAT(tried.manager->getWarnings()[0],
                HasSubstr("[Korvelin SQL Driver] [Warning " + std::to_string(c.warning) + "] " + c.message));
    EXPECT_THAT(tried.manager->getWarnings()[0], HasSubstr("\n at "));
    auto required = build(c.sql, false, c.sip);
    ASSERT_FALSE(required.err.ok()) << c.sql;
    EXPECT_THAT(required.err.Text(), HasSubstr("[Error " + std::to_string(c.error) + "] " + c.message));
  }
  // A database that takes larger USING rows lifts the row-size limit.
  conn.m_config.M_uMaxUsingDataSizeInBytes = 64231;
  // The same row of 64009 bytes now fits, because the limit taken from the connection's
  // configuration is 64231.
  EXPECT_TRUE(build("insert into w values (?, ?)", false).err.ok());
  // A failing prepare is passed on in both forms.
  for (bool tryForm : {true, false}) {
    auto missing = build("insert into missing values (?)", tryForm);
    EXPECT_THAT(missing.err.Text(), HasSubstr("no such table")) << tryForm;
  }
}

// Reads the load-wide number that distributeRows appends to a single row. It must be the last
// argument, of type INTEGER, and its ordinal must follow on from the columns. The bytes are
// big-endian, so 00 00 00 0d gives 13; they are widened to unsigned before the shift to keep the
// top byte out of the sign bit.
int32_t rowNumberOf(const std::vector<NamedValue>& row) {
  const KorvelinValue* v = boundValue(row.back());
  EXPECT_TRUE(v && v->CookedDataType() == 496 && row.back().ordinal == int(row.size()));
  ByteView b = *v->Bytes();
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

// The row numbers each data session received from one execute.
std::vector<std::vector<int32_t>> numbers(const pourwellManagerBase::Distribution& d) {
  std::vector<std::vector<int32_t>> out;
  for (const auto& args : d.perSession) {
    std::vector<int32_t> rows;
    // One argument means a share of a batch. A single row can't be mistaken for it here, since the
    // table has two columns and the row number makes three arguments. A session whose turn did not
    // come has no arguments and yields an empty list.
    if (args.size() == 1) {
      // A share refers to its rows by index in the batch, so a row's number is the share's first
      // number plus that index.
      const TypedRowsShare& share = *std::get<std::shared_ptr<const TypedRowsShare>>(args[0].value);
      for (uint32_t i : share.indices) rows.push_back(share.firstNumber + int32_t(i));
    } else if (!args.empty()) {
      rows.push_back(rowNumberOf(args));
    }
    out.push_back(rows);
  }
  return out;
}

// Makes a batch of n rows of an integer and a text. shortRow counts from 1 and names a row that
// loses its last value; the default 0 matches no row.
std::vector<NamedValue> hostRows(size_t n, size_t shortRow = 0) {
  auto b = std::make_shared<HostBatch>();
  for (size_t i = 1; i <= n; ++i) {
    b->rows.push_back({int32_t(i), "r" + std::to_string(i)});
    if (i == shortRow) b->rows.back().pop_back();
  }
  return {NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
}

// Calls distributeRows several times on one manager to show what carries over between executes:
// the session whose turn is next, the row counter and the bound types.
TEST_F(PourwellGateway, RowsGoToTheDataSessionsInTurn) {
  auto b = build("insert into t values (?, ?)", false);
  ASSERT_TRUE(b.err.ok()) << b.err.Text();
  pourwellManagerBase& m = *b.manager;
  using N = std::vector<std::vector<int32_t>>;
  // The values need a named vector because distributeRows takes them by non-const reference.
  auto ten = hostRows(10);
  auto d = m.distributeRows(ten, 3);
  ASSERT_TRUE(d.err.ok()) << d.err.Text();
  EXPECT_EQ(numbers(d), (N{{1, 4, 7, 10}, {2, 5, 8}, {3, 6, 9}}));
  EXPECT_THAT(m.usingInsertValues(), HasSubstr("\"F_a\" (INTEGER), \"F_b\" (VARCHAR(10))"));
  // Row 10 went to the first session, so the turn stands at the second: rows 11 and 12 go to the
  // second and third sessions, and the single row after them, number 13, is back at the first.
  auto two = hostRows(2);
  d = m.distributeRows(two, 3);
  EXPECT_EQ(numbers(d), (N{{}, {11}, {12}}));
  std::vector<NamedValue> single{NamedValue{"", 1, int32_t{7}}, NamedValue{"", 2, std::string("x")}};
  d = m.distributeRows(single, 3);
  EXPECT_EQ(numbers(d), (N{{13}, {}, {}}));
  // Two column values and the row number.
  EXPECT_EQ(d.perSession[0].size(), 3u);

  struct Bad {
    std::vector<NamedValue> values;
    std::string want;
  };
  // A wrong count is reported as 513 with the row's place in a batch, and as 514 for a single row.
  // The text value for parameter 1 fails against the INTEGER that the first execute bound, not
  // against the column's own type.
  std::vector<Bad> bad = {
      {hostRows(5, 3), "[Error 513] Batched row 3 actual bound parameter count 1 differs from expected bound "
                       "parameter count 2"},
      {{NamedValue{"", 1, int32_t{1}}}, "[Error 514] Actual bound parameter count 1 differs from expected bound "
                                        "parameter count 2"},
      {{NamedValue{"", 1, std::string("1")}, NamedValue{"", 2, std::string("x")}},
       "[Error 515] Bound parameter 1 type VARCHAR (448) differs from expected type INTEGER (496)"},
  };
  // A batch is refused whole: the two good rows ahead of the short third one take no number
  // either, so the counter stays at 13.
  for (auto& c : bad) {
    d = m.distributeRows(c.values, 3);
    ASSERT_FALSE(d.err.ok());
    EXPECT_THAT(d.err.Text(), HasSubstr(c.want));
  }
  EXPECT_EQ(m.currentRowNumber(), 13);  // refused rows take no number
}

TEST_F(PourwellGateway, SessionCountsAndBoundTypesWithoutAUsingType) {
  auto b = build("insert into t values (?, ?)", true);
  ASSERT_TRUE(b.err.ok());
  pourwellManagerBase& m = *b.manager;
  // A requested count of 0 means that none was asked for: the smaller of 8 and 24 is 8, and the
  // smaller of 8 and 2 is 2. Cutting this default gives no warning; cutting an explicit request of
  // 20 to 4 does.
  EXPECT_EQ(*m.getSessionsCount(0, 24), 8u);
  EXPECT_EQ(*m.getSessionsCount(0, 2), 2u);
  EXPECT_TRUE(m.getWarnings().empty());
  EXPECT_EQ(*m.getSessionsCount(20, 4), 4u);
  ASSERT_EQ(m.getWarnings().size(), 1u);
  EXPECT_THAT(m.getWarnings()[0], HasSubstr("[Warning 511] Requested SESSIONS=20 was overridden by the Korvelin "
                                            "Database AMP limit as a session count of 4 for statement BEGIN LOADING"));
  EXPECT_FALSE(m.getSessionsCount(3, 0).ok());

  // Bytes bound for a VARCHAR column have no USING type: in the try form the
  // warning joins the load's warnings and no row is handed out.
  m.setWarnings({});
  Bytes raw{1, 2};
  // The bound value is a view of raw, which therefore has to outlive the row.
  std::vector<NamedValue> row{NamedValue{"", 1, int32_t{1}}, NamedValue{"", 2, SharedBytes{ByteView(raw), {}}}};
  auto d = m.distributeRows(row, 2);
  // Success alone does not mean that rows were handed out; the caller sees the refusal in the
  // warnings, and the row counter has not moved.
  EXPECT_TRUE(d.err.ok()) << d.err.Text();
  ASSERT_EQ(m.getWarnings().size(), 1u);
  EXPECT_THAT(m.getWarnings()[0], HasSubstr("[Warning 527] Bound parameter 2 type VARBYTE (688) is not supported"));
  EXPECT_EQ(m.currentRowNumber(), 0);
}

// Whole loads: the driver opens its control, second and data sessions on
// the test gateway, whose sessions share one SQLite file.
class PourwellLoad : public ::testing::Test {
 protected:
  // Starts the gateway on a database file in a new directory, then logs on through the driver. The
  // security client and the statement and bulk hooks are installed before the connection is made.
  // A derived fixture must set limits before calling this, since they are copied into the
  // gateway's options here.
  void SetUp() override {
    char tmpl[] = "/tmp/kv_pourwell_XXXXXX";
    dir = ::mkdtemp(tmpl);
    testgateway::GatewayOptions o;
    o.sqlitePath = (dir / "db.sqlite").string();
    o.scenario.limits = limits;
    o.scenario.configRespBody = testgateway::configRespBody(1, 2, false, limits);
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(*g);
    // The client is a member of the fixture, so TearDown takes the pointer back before the member
    // is destroyed.
    setDefaultSecurityClient(&sec);
    installStatementRunners();
    installBulkTransfer();
    ConParams p;
    ASSERT_TRUE(ParseConParams(fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}",)"
                                           R"("user":"alice","password":"s3cret","tmode":"ANSI"}})",
                                           gw->Port()),
                               p)
                    .ok());
    auto c = newKorvelinConnection(p);
    ASSERT_TRUE(c.ok()) << c.error().Text();
    conn = std::move(*c);
    channel = std::make_unique<ConnectionChannel>(*conn);
    // The primary key is what makes a repeated key in a load a duplicate when the load ends.
    exec("create table t(a integer primary key, b varchar(10))");
  }
  testgateway::SizeLimits limits;
  // The sessions are closed while the gateway still runs, and the directory goes last because it
  // holds the gateway's database. The result of Close is ignored, since a test may have stopped
  // the gateway already.
  void TearDown() override {
    genericDb.reset();
    if (conn) (void)Close(*conn);
    setDefaultSecurityClient(nullptr);
    if (gw) gw->Stop();
    std::filesystem::remove_all(dir);
  }
  kv::Result<uint64_t> run(const std::string& sql, std::vector<NamedValue> values = {}) {
    return KorvelinStatement(*conn, *channel, sql).ExecContextNamed(std::move(values));
  }
  // A failed assertion in here leaves only this function; the calling test goes on.
  void exec(const std::string& sql) {
    auto r = run(sql);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Runs a query and returns its first row as text, the values joined by commas. A result without
  // rows gives an empty string; a failing query does too, but also fails the test.
  std::string one(const std::string& sql) {
    auto o = KorvelinStatement(*conn, *channel, sql).QueryContext({});
    EXPECT_TRUE(o.err.ok()) << o.err.Text();
    if (!o.err.ok()) return "";
    std::vector<HostValue> d(o.rows->Columns().size());
    kv::Error e = o.rows->Next(d);
    std::string out;
    if (e.ok())
      for (const auto& v : d) out += (out.empty() ? "" : ",") + hostValueText(v);
    EXPECT_TRUE(o.rows->Close().ok());
    return out;
  }
  // A session of the generic SQL layer on the gateway, as the kernel's
  // database access opens one.
  std::unique_ptr<kv::sql::Conn> generic() {
    EXPECT_TRUE(registerKorvelinDriver().ok());
    auto db = kv::sql::DB::Open("korvelin", fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}",)"
                                                        R"("user":"alice","password":"s3cret","tmode":"ANSI"}})",
                                                        gw->Port()));
    EXPECT_TRUE(db.ok()) << db.error().Text();
    if (!db.ok()) return nullptr;
    // Kept in the fixture so that the database object stays alive while a test uses the returned
    // session; TearDown releases it.
    genericDb = *db;
    auto c = genericDb->Connect(kv::Context::Background());
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : nullptr;
  }
  std::shared_ptr<kv::sql::DB> genericDb;
  // Makes rows with keys from..to and texts v<key>. The row named by duplicate gets key 1 but
  // keeps its own text, so batch(1, 5, 4) has the keys 1, 2, 3, 1, 5.
  std::vector<NamedValue> batch(int from, int to, int duplicate = 0) {
    auto b = std::make_shared<HostBatch>();
    for (int i = from; i <= to; ++i) b->rows.push_back({int32_t(i == duplicate ? 1 : i), "v" + std::to_string(i)});
    return {NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
  }

  std::filesystem::path dir;
  std::unique_ptr<testgateway::TestGateway> gw;
  testing::ScriptedSecurity sec;
  std::unique_ptr<KorvelinConnection> conn;
  std::unique_ptr<ConnectionChannel> channel;
};

// Errors and warnings of a load are looked up below by the INSERT text without its escape
// function.
const std::string kLoad = "{fn korvelin_require_pourwell}insert into t values (?, ?)";

TEST_F(PourwellLoad, AutoCommitLoadsEveryExecuteAndLeavesNoErrorTables) {
  auto r = run(kLoad, batch(1, 10));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 10u);
  // max(b) compares text, so v9 ranks above v10.
  EXPECT_EQ(one("select count(*), min(a), max(a), max(b) from t"), "10,1,10,v9");
  // The load ended with its execute; the next one is a load of its own.
  r = run(kLoad, batch(11, 12));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(one("select count(*) from t"), "12");
  EXPECT_EQ(one("select count(*) from sqlite_master where name like 't_ERR_%'"), "0");
  // Control, second and two data sessions (the gateway has two AMPs) per load.
  EXPECT_GE(gw->Accepted(), 1 + 2 * 4);
}

// Covers the two moments at which rows are refused. A row refused on arrival lowers the count that
// the execute returns; a duplicate is still counted as accepted and shows only in the comparison
// at the end. In both cases the execute succeeds, and the details are kept on the connection under
// the request's text.
TEST_F(PourwellLoad, RowsTheDatabaseRefusesAreReported) {
  // Refused while the rows arrive: reported from error table 1.
  exec("create table u(a integer primary key, b varchar(10), check (a <> 4))");
  // The keys are 2 to 6, so the forbidden key 4 is the third row of the batch, which is the
  // position the error names.
  auto r = run("{fn korvelin_require_pourwell}insert into u values (?, ?)", batch(2, 6));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 4u);
  EXPECT_EQ(one("select count(*) from u"), "4");
  const auto& errors = conn->m_mapRequestToErrors.at("insert into u values (?, ?)");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("[Korvelin Database] [Error 2801] Pourwell failed to insert 1 of 5 batched rows. "
                                   "Batched row 3 failed to insert because of Korvelin Database error 2801 in "
                                   "\"main\".\"u\".\"a\""));

  // A duplicate key shows at the end: warning 518 and error table 2.
  r = run(kLoad, batch(1, 5, 4));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 5u);
  EXPECT_EQ(one("select count(*) from t"), "4");
  EXPECT_THAT(one("{fn korvelin_nativesql}{fn korvelin_get_warnings}insert into t values (?, ?)"),
              HasSubstr("[Warning 518] Found 1 duplicate or faulty row(s) while ending Pourwell of database table "
                        "\"main\".\"t\": expected a row count of 5, got a row count of 4"));
  const auto& ends = conn->m_mapRequestToErrors.at("insert into t values (?, ?)");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_THAT(ends[0], HasSubstr("[Error 519] A row count of 1 was found in Pourwell table \"main\".\"t_ERR_2\". A "
                                 "row count of 0 was expected. Row 1 has Unique Primary Index violation for data: "
                                 "\na=1\nb=v"));  // whichever data session came second
  EXPECT_EQ(one("select count(*) from sqlite_master where name like 't_ERR_%'"), "0");
}

TEST_F(PourwellLoad, WithoutAutoCommitTheLoadEndsAtCommitOrRollback) {
  exec("{fn korvelin_nativesql}{fn korvelin_autocommit_off}");
  ASSERT_TRUE(run(kLoad, batch(1, 3)).ok());
  auto r = run(kLoad, batch(4, 5));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The result counts the rows of this execute alone, not the five that the load holds by now.
  EXPECT_EQ(*r, 2u);
  // One load took both executes; the table counts its rows at the end.
  exec("{fn korvelin_commit}");
  EXPECT_EQ(one("select count(*) from t"), "5");

  // The commit ended the first load, so this execute begins another. Rolling it back empties the
  // whole table, including the five rows committed before.
  ASSERT_TRUE(run(kLoad, batch(6, 9)).ok());
  exec("ROLLBACK");
  EXPECT_EQ(one("select count(*) from t"), "0");  // the abort empties the table
  exec("{fn korvelin_nativesql}{fn korvelin_autocommit_on}");
}

// The literal in VALUES rules out a bulk load, so the same batch runs as an ordinary insert of two
// rows and the reason remains readable as a warning afterwards.
TEST_F(PourwellLoad, TheTryFormFallsBackToAnOrdinaryInsert) {
  auto r = run("{fn korvelin_try_pourwell}insert into t values (?, 'x')",
               {NamedValue{"", 1, std::shared_ptr<const HostBatch>(std::make_shared<HostBatch>(
                                      HostBatch{{{int32_t{1}}, {int32_t{2}}}}))}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(one("select count(*) from t where b = 'x'"), "2");
  std::string warnings = one("{fn korvelin_nativesql}{fn korvelin_get_warnings}insert into t values (?, 'x')");
  EXPECT_THAT(warnings, HasSubstr("[Warning 524] Cannot Pourwell because the INSERT statement does not match"));
  // The require form refuses instead.
  r = run("{fn korvelin_require_pourwell}insert into t values (?, 'x')",
          {NamedValue{"", 1, std::shared_ptr<const HostBatch>(
                                 std::make_shared<HostBatch>(HostBatch{{{int32_t{3}}}}))}});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("[Error 508]"));
}

// Loads a file with a header line, 40 records whose quoted texts contain commas, and a last record
// with an empty field. The header is not counted, which leaves 41 rows, and the empty field
// arrives as NULL, so count(b) is 40.
TEST_F(PourwellLoad, ACSVFileLoadsInOneExecute) {
  std::string content = "a,b\n";
  for (int i = 1; i <= 40; ++i) content += std::to_string(i) + ",\"v," + std::to_string(i) + "\"\n";
  content += "41,\n";
  std::string in = (dir / "in.csv").string();
  std::ofstream(in, std::ios::binary) << content;
  // Shrinks the message body so that one file needs more than one segment. The default is put back
  // right after the load for the later statements.
  conn->m_params.M_uMaxMessageBodySize = 200;  // several segments
  auto r = run("{fn korvelin_require_pourwell}{fn korvelin_read_csv(" + in + ")}insert into t values (?, ?)");
  conn->m_params.M_uMaxMessageBodySize = ConParams{}.M_uMaxMessageBodySize;
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 41u);
  EXPECT_EQ(one("select count(*), count(b), max(a) from t"), "41,40,41");
  EXPECT_EQ(one("select b from t where a = 7"), "v,7");
  // The error tables stay until the next load of the table drops them.
  EXPECT_EQ(one("select count(*) from sqlite_master where name like 't_ERR_%'"), "2");

  struct Bad {
    std::string content, want;
  };
  std::vector<Bad> bad = {
      {"a,b\n", "[Error 543] Cannot Pourwell because an error occured while reading data from the file"},
      {"a,b,c\n1,2,3\n", "[Error 513] Batched row 1 actual bound parameter count 3 differs from expected bound "
                         "parameter count 2"},
      {"a,b\n1,x\"y\n", "parse error in record 1; line 2: bare quote"},
  };
  for (const auto& c : bad) {
    std::ofstream(in, std::ios::binary | std::ios::trunc) << c.content;
    r = run("{fn korvelin_require_pourwell}{fn korvelin_read_csv(" + in + ")}insert into t values (?, ?)");
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_THAT(r.error().Text(), HasSubstr(c.want));
  }
  exec("create table blobs(a integer, b blob)");
  std::ofstream(in, std::ios::binary | std::ios::trunc) << "a,b\n1,x\n";
  // A column without a text form: the try form reads the same file as batches.
  r = run("{fn korvelin_try_pourwell}{fn korvelin_read_csv(" + in + ")}insert into blobs values (?, ?)");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(one("select count(*) from blobs"), "1");
  EXPECT_THAT(one("{fn korvelin_nativesql}{fn korvelin_get_warnings}insert into blobs values (?, ?)"),
              HasSubstr("[Warning 526] Cannot Pourwell because a data type of BLOB in column 2"));
}

// The road of the kernel's data load: a tried bulk load through the generic
// SQL layer, the rows bound as one batch argument.
TEST_F(PourwellLoad, TheGenericSQLLayerLoadsABatchInBulk) {
  auto c = generic();
  ASSERT_TRUE(c);
  auto batch = std::make_shared<kv::sql::Batch>();
  for (int64_t i = 1; i <= 25; ++i) batch->rows.push_back({i, std::string("g") + std::to_string(i)});
  // Taken after the generic session has connected, so the difference counts only the connections
  // that the load opens.
  int before = gw->Accepted();
  auto r = c->Exec(kv::Context::Background(), "{fn korvelin_try_pourwell}insert into t values (?, ?)",
                      {std::shared_ptr<const kv::sql::Batch>(batch)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->rowsAffected, 25);
  EXPECT_EQ(one("select count(*), max(b) from t"), "25,g9");
  EXPECT_GE(gw->Accepted() - before, 4);  // control, second and data sessions
  EXPECT_TRUE(c->Close().ok());
}

// Requests of a few hundred bytes: a data session's rows go in several
// passes, each resuming where the last message ended.
class PourwellSmallRequests : public PourwellLoad {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which hands the limits to the gateway.
    limits.maxRequestSize = 600;
    PourwellLoad::SetUp();
  }
};

// The data load's road: typed rows, bound as one argument through the
// generic SQL layer, go to the data sessions in shares of the batch, which
// resume in later passes where a message was full.
TEST_F(PourwellSmallRequests, TypedRowsLoadInSharesOverSeveralPasses) {
  auto c = generic();
  ASSERT_TRUE(c);
  // Values are added in one flat sequence of two per row. A missing text therefore still needs
  // addAbsent; leaving it out would shift the values of the rows that follow.
  auto rows = std::make_shared<TypedRows>(2);
  for (int i = 1; i <= 120; ++i) {
    // A 4-byte big-endian INTEGER; the two low bytes are enough for keys up to 120.
    rows->add(KorvelinValue::Owned(496, 0, Bytes{0, 0, uint8_t(i >> 8), uint8_t(i)}));
    if (i % 7 == 0) rows->addAbsent();
    else rows->addText(448, "t" + std::to_string(i));
  }
  auto r = c->Exec(kv::Context::Background(), "{fn korvelin_require_pourwell}insert into t values (?, ?)",
                      {std::shared_ptr<const kv::sql::DriverValue>(rows)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->rowsAffected, 120);
  EXPECT_TRUE(c->Close().ok());
  // The keys 1 to 120 add up to 7260, so none is lost or sent twice between passes. Of the 120
  // rows 17 have a key divisible by 7 and no text, which leaves 103.
  EXPECT_EQ(one("select count(*), sum(a), count(b), max(b) from t"), "120,7260,103,t99");
  EXPECT_EQ(one("select b from t where a = 118"), "t118");
}

// Checks how each kind of value is printed: bytes get a length line and a dump in which 0x41 shows
// as A and the unprintable 00 and 7f as dots, a text of 70000 characters is cut at 64000 with a
// note, and a null prints as <nil>.
TEST(PourwellErrorTables, RowDataTexts) {
  Bytes three{0x41, 0x00, 0x7f};
  std::string text = pourwellErrorTable2Data(
      {"a", "b", "c"}, {int32_t{5}, SharedBytes{ByteView(three), {}}, std::string(70000, 'x')});
  EXPECT_EQ(text.substr(0, 55), "\na=5\nb: byte array length=3 bytes, dump length=3 bytes\n");
  EXPECT_EQ(text.find("00000000  41 00 7f "), 55u);
  EXPECT_NE(text.find("|A..|\nc=xxx"), std::string::npos);
  EXPECT_NE(text.find("x (only showing string length 64000 of 70000)"), std::string::npos);
  EXPECT_EQ(pourwellErrorTable2Data({"n"}, {std::monostate{}}), "\nn=<nil>");
}

TEST_F(PourwellLoad, AShortfallThatTheErrorTableDoesNotShowFailsAfterItsAttempts) {
  exec("create table u(a integer primary key, b varchar(10), check (a <> 3))");
  // The database refuses key 3, so one row is missing from the accepted count. With a query count
  // of 0 that row is not found in the first error table, and the mismatch of 1 against 0 fails the
  // execute.
  auto r = run("{fn korvelin_error_query_count(0)}{fn korvelin_require_pourwell}insert into u values (?, ?)",
               batch(2, 4));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("[Error 517] Expected row count 1 but obtained row count 0 from Pourwell "
                                          "error table \"main\".\"u_ERR_1\""));
  EXPECT_EQ(one("select count(*) from u"), "2");  // the accepted rows stay loaded
}

TEST_F(PourwellLoad, ClosingTheConnectionRollsAnOpenLoadBack) {
  exec("{fn korvelin_nativesql}{fn korvelin_autocommit_off}");
  ASSERT_TRUE(run(kLoad, batch(1, 4)).ok());
  EXPECT_TRUE(Close(*conn).ok());
  // The channel still refers to the destroyed connection until it is replaced below, so no
  // statement may run in between.
  conn.reset();
  // A fresh session sees the table emptied and the error tables gone.
  ConParams p;
  ASSERT_TRUE(ParseConParams(fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}",)"
                                         R"("user":"alice","password":"s3cret","tmode":"ANSI"}})",
                                         gw->Port()),
                             p)
                  .ok());
  auto c = newKorvelinConnection(p);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  conn = std::move(*c);
  channel = std::make_unique<ConnectionChannel>(*conn);
  EXPECT_EQ(one("select count(*) from t"), "0");
  EXPECT_EQ(one("select count(*) from sqlite_master where name like 't_ERR_%'"), "0");
}

// The database applies a load's rows when the load ends: until then no
// other session sees them, and a load whose sessions die leaves nothing.
TEST_F(PourwellLoad, RowsAreAppliedWhenTheLoadEnds) {
  // Counts the rows through a read-only SQLite handle on the file itself, apart from the gateway's
  // sessions. The count starts at -1, so a failed open or query can't pass for an empty table. The
  // statement is finalized before the handle is closed, because SQLite won't close a handle with
  // open statements.
  auto outside = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir / "db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The load's own sessions may still be closing their connections, which
    // locks the database for a moment: wait for that, as any reader would.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "select count(*) from t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };
  exec("{fn korvelin_nativesql}{fn korvelin_autocommit_off}");
  ASSERT_TRUE(run(kLoad, batch(1, 30)).ok());
  ASSERT_TRUE(run(kLoad, batch(31, 40)).ok());
  EXPECT_EQ(outside(), 0);
  exec("{fn korvelin_commit}");
  EXPECT_EQ(outside(), 40);

  // Empties the table first, so that the final count of 0 can only speak for the interrupted load.
  // The delete needs its own commit because auto-commit is off.
  exec("delete from t");
  exec("{fn korvelin_commit}");
  ASSERT_TRUE(run(kLoad, batch(1, 30)).ok());
  gw->Stop();  // every session of the load ends without END LOADING
  EXPECT_EQ(outside(), 0);
}

}  // namespace
}  // namespace korvelinsql
