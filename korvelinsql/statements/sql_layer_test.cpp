// SQL through the generic layer: the driver opened by name, logged on to the
// test gateway, whose SQL session answers from SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "platform/sql/sql.h"
#include "tools/testgateway/gateway.h"

namespace korvelinsql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Renders a value as text so that whole result sets can be compared with string literals. A null
// becomes NULL, so it can't be told from a string holding that word.
std::string text(const kv::sql::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  // The prefix separates typed driver values from plain host values with the same text: a decimal
  // reads 2.50 without korvelin_values and kv:2.50 with it.
  if (auto* dv = std::get_if<std::shared_ptr<const kv::sql::DriverValue>>(&v)) return "kv:" + (*dv)->String();
  return "?";
}

class SqlLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so registering the driver again in the same process has to report
    // success as well.
    ASSERT_TRUE(registerKorvelinDriver().ok());
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw = std::move(*g);
    setDefaultSecurityClient(&sec);
  }
  void TearDown() override {
    // The default client is a pointer to a member of this fixture, so it is withdrawn before the
    // fixture is destroyed.
    setDefaultSecurityClient(nullptr);
    // The pointer is null when SetUp stopped at an earlier assertion.
    if (gw) gw->Stop();
  }
  // The extra text is pasted directly before the closing brace, so it must be empty or start with
  // a comma. Needs a started gateway for the port.
  std::string dsn(std::string_view extra) {
    return fmt::format(R"({{"host":"127.0.0.1","sslmode":"disable","dbs_port":"{}","user":"alice",)"
                       R"("password":"s3cret","tmode":"ANSI"{}}})",
                       gw->Port(), extra);
  }
  // Every result set of one query as text rows.
  std::vector<std::vector<std::vector<std::string>>> all(kv::sql::Conn& c, const std::string& sql) {
    std::vector<std::vector<std::vector<std::string>>> sets;
    auto rows = c.Query(kv::Context::Background(), sql);
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
    // The expectation above records the failure but does not leave the function, so this return
    // keeps a failed query from being read. Callers then see no sets.
    if (!rows.ok()) return sets;
    do {
      std::vector<std::vector<std::string>> set;
      for (;;) {
        auto n = (*rows)->Next();
        EXPECT_TRUE(n.ok()) << n.error().Text();
        if (!n.ok() || !*n) break;
        std::vector<std::string> r;
        for (const auto& v : (*rows)->Row()) r.push_back(text(v));
        set.push_back(r);
      }
      // Stored even when it has no rows, so the size of the result counts result sets, not just
      // filled ones.
      sets.push_back(set);
      auto more = (*rows)->NextResultSet();
      if (!more.ok() || !*more) break;
    } while (true);
    EXPECT_TRUE((*rows)->Close().ok());
    return sets;
  }

  testing::ScriptedSecurity sec;
  std::unique_ptr<testgateway::TestGateway> gw;
};

TEST_F(SqlLayer, TypedRowsWithAndWithoutFakeResultSets) {
  // The same table and query run in both modes on a new gateway connection; only the shape and
  // type of the values read back may differ.
  for (bool fake : {false, true}) {
    SCOPED_TRACE(fake);
    auto db = kv::sql::DB::Open("korvelin", dsn(fake ? R"(,"fake_result_sets":"true","korvelin_values":"true")" : ""));
    ASSERT_TRUE(db.ok());
    auto conn = (*db)->Connect(kv::Context::Background());
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    auto& c = **conn;
    auto made = c.Exec(kv::Context::Background(),
                       "create table m(i integer, s varchar(10), d decimal(6,2), f float, b bigint)");
    ASSERT_TRUE(made.ok()) << made.error().Text();
    auto ins = c.Exec(kv::Context::Background(), "insert into m values(?, ?, 2.5, ?, null)",
                      {int64_t(1), std::string("one"), 0.25});
    ASSERT_TRUE(ins.ok()) << ins.error().Text();
    EXPECT_EQ(ins->rowsAffected, 1);
    ASSERT_TRUE(c.Exec(kv::Context::Background(), "insert into m values(2, null, null, null, 7)").ok());
    auto sets = all(c, "select i, s, d, f, b from m order by i");
    if (!fake) {
      ASSERT_EQ(sets.size(), 1u);
      // The literal 2.5 comes back as 2.50 because the column is decimal(6,2): the text follows
      // the declared scale, not the inserted digits.
      EXPECT_EQ(sets[0], (std::vector<std::vector<std::string>>{{"1", "one", "2.50", "0.25", "NULL"},
                                                                {"2", "NULL", "NULL", "NULL", "7"}}));
    } else {
      // With fake result sets on, the one real set is preceded by a set of a single row, whose
      // first column is the request text.
      ASSERT_EQ(sets.size(), 2u);
      ASSERT_EQ(sets[0].size(), 1u);
      EXPECT_EQ(sets[0][0][0], "select i, s, d, f, b from m order by i");
      // Nulls arrive as typed values too, so they read kv:NULL and not the plain NULL of the other
      // mode.
      EXPECT_EQ(sets[1], (std::vector<std::vector<std::string>>{{"kv:1", "kv:one", "kv:2.50", "kv:0.25", "kv:NULL"},
                                                                {"kv:2", "kv:NULL", "kv:NULL", "kv:NULL", "kv:7"}}));
    }
    EXPECT_TRUE(c.Close().ok());
    EXPECT_TRUE((*db)->Close().ok());
  }
}

TEST_F(SqlLayer, ClosingEarlySendsCancelAndTheNextRequestWorks) {
  // Keeps messages small: 500 integers of four bytes need at least 2000 bytes, so one response of
  // 1000 cannot hold them and the request is still open after the first row.
  auto db = kv::sql::DB::Open("korvelin", dsn(R"(,"max_message_body":"1000")"));
  ASSERT_TRUE(db.ok());
  auto conn = (*db)->Connect(kv::Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto& c = **conn;
  ASSERT_TRUE(c.Exec(kv::Context::Background(), "create table n(i integer)").ok());
  ASSERT_TRUE(c.Exec(kv::Context::Background(),
                     "with recursive r(i) as (select 1 union all select i + 1 from r where i < 500) "
                     "insert into n select i from r")
                  .ok());
  {
    auto rows = c.Query(kv::Context::Background(), "select i from n order by i");
    ASSERT_TRUE(rows.ok()) << rows.error().Text();
    ASSERT_TRUE(*(*rows)->Next());
    // Counted after the first row is read, so that only what Close sends is measured.
    size_t before = gw->Received().size();
    EXPECT_TRUE((*rows)->Close().ok());
    auto received = gw->Received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back()[2], 6);  // a Continue message
  }
  // Runs on the same connection, and would fail if the abandoned response had left the session out
  // of step.
  auto sets = all(c, "select count(*) from n");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_THAT(sets[0], ElementsAre(ElementsAre("500")));
  EXPECT_TRUE(c.Close().ok());
  EXPECT_TRUE((*db)->Close().ok());
}


// A batch as one argument: every row is stored, and a failing segment comes
// back as the batch error with the row errors filed for the request text.
TEST_F(SqlLayer, BatchArgumentInsertsEveryRow) {
  auto db = kv::sql::DB::Open("korvelin", dsn(""));
  ASSERT_TRUE(db.ok());
  auto conn = (*db)->Connect(kv::Context::Background());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto& c = **conn;
  ASSERT_TRUE(c.Exec(kv::Context::Background(), "create table b(i integer primary key, s varchar(10))").ok());
  auto batch = std::make_shared<kv::sql::Batch>();
  // Odd numbers carry a string and even ones a null. As count(s) skips nulls, 17000 rows give
  // 8500.
  for (int64_t i = 1; i <= 17000; ++i)
    batch->rows.push_back({i, i % 2 ? kv::sql::Value{std::string("odd")} : kv::sql::Value{}});
  auto ins = c.Exec(kv::Context::Background(), "insert into b values (?, ?)",
                    {std::shared_ptr<const kv::sql::Batch>(batch)});
  ASSERT_TRUE(ins.ok()) << ins.error().Text();
  auto sets = all(c, "select count(*), count(s) from b");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_THAT(sets[0], ElementsAre(ElementsAre("17000", "8500")));

  auto again = std::make_shared<kv::sql::Batch>();
  // The first row is new and the second repeats primary key 1, so the segment fails on one row
  // only.
  again->rows = {{int64_t(20000), std::string("new")}, {int64_t(1), std::string("dup")}};
  auto dup = c.Exec(kv::Context::Background(), "insert into b values (?, ?)",
                    {std::shared_ptr<const kv::sql::Batch>(again)});
  ASSERT_FALSE(dup.ok());
  EXPECT_THAT(dup.error().Text(), HasSubstr("[Error 528] A failure occurred while executing parameter sets 1 through 2"));
  sets = all(c, "select count(*) from b");
  // Still 17000: the valid row 20000 was not kept either, so the failing segment left nothing
  // behind.
  EXPECT_THAT(sets[0], ElementsAre(ElementsAre("17000")));
  EXPECT_TRUE(c.Close().ok());
  EXPECT_TRUE((*db)->Close().ok());
}

}  // namespace
}  // namespace korvelinsql
