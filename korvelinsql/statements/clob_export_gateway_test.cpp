// CSV export of a result whose CLOB, XML and JSON columns arrive as
// locators, against the test gateway answering from SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/transport/transport.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

class ClobExport : public ::testing::Test {
 protected:
  void SetUp() override {
    open({});
    dir = std::filesystem::temp_directory_path() / ("kvclob-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  // A gateway of its own and a session on it, replacing any earlier pair.
  void open(const testgateway::GatewayOptions& o) {
    conn.alwaysCloseSocket();
    if (gw) gw->Stop();
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(g).value();
    auto fd = connectTcp("127.0.0.1", gw->Port(), Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(fd.ok()) << fd.error().Text();
    conn.m_socket = newTcpSocket(*fd, "127.0.0.1");
    conn.m_uSessionNo = 1001;
    conn.m_params.M_sTMode = "ANSI";
    conn.m_params.M_bLOBSupport = true;
    conn.m_config.M_uMultipartParcelAndLOBSupport = 1;
  }
  void TearDown() override {
    conn.alwaysCloseSocket();
    if (gw) gw->Stop();
    std::filesystem::remove_all(dir);
  }
  void exec(const std::string& sql) {
    auto r = KorvelinStatement(conn, channel, sql).ExecContext({});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  kv::Error exportQuery(const std::string& sql) {
    KorvelinStatement s(conn, channel, sql);
    auto o = s.QueryContext({});
    if (o.rows) {
      EXPECT_TRUE(o.rows->Close().ok());
    }
    return o.err;
  }
  // Start requests that carry `text`, or Continue requests when `text` is
  // empty.
  size_t requests(std::string_view text) const {
    size_t n = 0;
    for (const auto& m : gw->Received()) {
      if (m.size() <= 52) continue;
      std::string body(m.begin() + 52, m.end());
      if (text.empty() ? m[2] == kKindContinue : m[2] == kKindStart && body.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::unique_ptr<testgateway::TestGateway> gw;
  KorvelinConnection conn;
  ConnectionChannel channel{conn};
  std::filesystem::path dir;
};

// Each present locator is fetched with one "SELECT ?" request and written
// as its text; a NULL stays empty. The small message limit splits the
// response, so fetches also happen between messages of the export.
TEST_F(ClobExport, LocatorColumnsAreWrittenAsTheirText) {
  exec("create table docs(id integer, doc clob, x xml, j json)");
  exec("insert into docs values(1, 'first text', '<a>1</a>', '{\"k\":1}')");
  exec("insert into docs values(2, null, '<b/>', null)");
  exec("with recursive n(i) as (select 3 union all select i + 1 from n where i < 40) "
       "insert into docs select i, printf('clob %d', i), null, null from n");
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed);
    conn.m_params.M_bKorvelinValues = typed;
    conn.m_params.M_uMaxMessageBodySize = 300;
    std::string out = (dir / (typed ? "typed.csv" : "plain.csv")).string();
    size_t fetchesBefore = requests("SELECT ?"), continuesBefore = requests("");
    kv::Error e = exportQuery("{fn korvelin_lobselect(S)}{fn korvelin_write_csv(" + out +
                              ")}select id, doc, x, j from docs order by id");
    ASSERT_TRUE(e.ok()) << e.Text();
    EXPECT_EQ(requests("SELECT ?") - fetchesBefore, 3u + 1u + 38u);
    EXPECT_GE(requests("") - continuesBefore, 3u);
    std::string csv = slurp(out);
    std::istringstream lines(csv);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 41u) << csv;
    EXPECT_EQ(got[0], "id,doc,x,j");
    EXPECT_EQ(got[1], "1,first text,<a>1</a>,\"{\"\"k\"\":1}\"");
    EXPECT_EQ(got[2], "2,,<b/>,");
    EXPECT_EQ(got[40], "40,clob 40,,");
  }
}

// Without a file the same locators reach the caller as bytes: nothing is
// fetched.
TEST_F(ClobExport, LocatorsOutsideAnExportStayLocators) {
  exec("create table docs(id integer, doc clob)");
  exec("insert into docs values(1, 'text')");
  KorvelinStatement s(conn, channel, "{fn korvelin_lobselect(S)}select doc from docs");
  auto o = s.QueryContext({});
  ASSERT_TRUE(o.err.ok()) << o.err.Text();
  std::vector<HostValue> d(1);
  ASSERT_TRUE(o.rows->Next(d).ok());
  EXPECT_TRUE(std::holds_alternative<SharedBytes>(d[0]));
  EXPECT_EQ(o.rows->m_aColumnMetadata[0].M_uCookedDataType, 424);
  EXPECT_TRUE(o.rows->Close().ok());
  EXPECT_EQ(requests("SELECT ?"), 0u);
}

// A locator whose text cannot be fetched: the row's other columns are
// still filled, then the fetch failure is reported, and the export stops
// with it after the header.
TEST_F(ClobExport, FailedFetchFillsTheRowThenFails) {
  testgateway::GatewayOptions o;
  testgateway::Buf failure = {0, 9, 0, 0, 0, 1, 0, 0, 0x1d, 0xb1, 0, 15};
  for (char ch : std::string_view("Invalid locator")) failure.push_back(uint8_t(ch));
  failure[3] = uint8_t(failure.size());
  o.scenario.cannedSql["SELECT ?"] = failure;
  open(o);
  exec("create table docs(doc clob, id integer)");
  exec("insert into docs values('text', 7)");
  {
    KorvelinStatement s(conn, channel, "{fn korvelin_lobselect(S)}select doc, id from docs");
    auto o = s.QueryContext({});
    ASSERT_TRUE(o.err.ok()) << o.err.Text();
    o.rows->Csv().m_sExportPathName = (dir / "unused.csv").string();  // rows read as for an export
    std::vector<HostValue> d(2);
    kv::Error e = o.rows->Next(d);
    EXPECT_THAT(e.Text(), ::testing::HasSubstr("[Error 7601] Invalid locator"));
    EXPECT_EQ(std::get<std::string>(d[0]), "");
    EXPECT_EQ(hostValueText(d[1]), "7");
    EXPECT_TRUE(o.rows->Close().ok());
  }
  std::string out = (dir / "failed.csv").string();
  kv::Error e = exportQuery("{fn korvelin_lobselect(S)}{fn korvelin_write_csv(" + out + ")}select doc, id from docs");
  EXPECT_THAT(e.Text(), ::testing::HasSubstr("[Error 7601] Invalid locator"));
  EXPECT_EQ(slurp(out), "doc,id\n");
}

}  // namespace
}  // namespace korvelinsql
