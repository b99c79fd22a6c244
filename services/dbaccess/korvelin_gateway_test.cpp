// The Korvelin access over the real driver, logged on to the test gateway,
// whose SQL session answers from SQLite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "internal/config/registry.h"

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "korvelinsql/statements/typed_rows.h"
#include "services/dbaccess/korvelin_access.h"
#include "tools/testgateway/gateway.h"

namespace kv::dbaccess {
namespace {

// Rows 1..n of (INTEGER x, VARCHAR name), made by SQLite itself.
std::string Series(int n) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
         ") SELECT x, 'n' || x AS name FROM c";
}

class KorvelinGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(korvelinsql::registerKorvelinDriver().ok());
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    o.scenario.stallMidResult = stall_;
    o.scenario.elicitLiterals = elicitLiterals_;
    auto g = testgateway::TestGateway::Start(o);
    ASSERT_TRUE(g.ok()) << g.error().Text();
    gw_ = std::move(*g);
    korvelinsql::setDefaultSecurityClient(&sec_);
    ConnectionSpecification spec;
    spec.Vendor = "Korvelin";
    spec.UserName = "alice";
    spec.DBAddress = "127.0.0.1";
    spec.PortNumber = std::to_string(gw_->Port());
    spec.ConnectionProperties = {{"sslmode", "disable"}, {"tmode", "ANSI"}};
    auto a = NewDatabaseAccess(bg_, "s3cret", spec);
    ASSERT_TRUE(a.ok()) << a.error().Text();
    access_ = *a;
  }
  void TearDown() override {
    if (access_) access_->Close(bg_);
    korvelinsql::setDefaultSecurityClient(nullptr);
    if (gw_) gw_->Stop();
  }

  bool stall_ = false;
  bool elicitLiterals_ = false;
  Context bg_ = Context::Background();
  korvelinsql::testing::ScriptedSecurity sec_;
  std::unique_ptr<testgateway::TestGateway> gw_;
  std::shared_ptr<DatabaseAccess> access_;
};

struct Pair {
  int64_t X = 0;
  std::string Name;
};

TEST_F(KorvelinGateway, StructuredQueryMapsRowsOntoRecords) {
  auto s = access_->GetStructuredSQLConnection(bg_);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  static const sql::RecordType<Pair> type = {sql::Col("x", &Pair::X), sql::Col("name", &Pair::Name)};
  auto recs = RunStructuredQuery(**s, bg_, Series(3), type);
  ASSERT_TRUE(recs.ok()) << recs.error().Text();
  ASSERT_EQ(recs->size(), 3u);
  EXPECT_EQ((*recs)[2].X, 3);
  EXPECT_EQ((*recs)[2].Name, "n3");
  auto mapped = (*s)->RunMappedQuery(bg_, "SELECT x'01ab' AS b, 'v' AS v");
  ASSERT_TRUE(mapped.ok()) << mapped.error().Text();
  ASSERT_EQ(mapped->rows.size(), 1u);
  ASSERT_EQ(mapped->columns.size(), 2u);
  EXPECT_EQ(sql::ValueText(mapped->rows[0].at("v")), "v");
  auto described = (*s)->GetSQLMetadata(bg_, "SELECT 1 AS a, 'b' AS b WHERE 1 = ?");
  ASSERT_TRUE(described.ok()) << described.error().Text();
  EXPECT_EQ(described->first.size(), 2u);
  // Parameter descriptions depend on the driver filling the fake row's
  // ParameterMetadata for a described request (the decoding is covered by
  // the scripted-driver tests).
  EXPECT_EQ((*s)->GetDatabaseType(), "korvelin");
  EXPECT_FALSE((*s)->GetVersion().empty());
  (*s)->Free(bg_);
}

TEST_F(KorvelinGateway, AdHocRunArrivesInChunks) {
  auto c = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto r = (*c)->RunSQL(bg_, 1000, Series(2500));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto* begin = dynamic_cast<BeginResultSetResult*>(r->get());
  ASSERT_TRUE(begin);
  ASSERT_EQ(begin->Columns.size(), 2u);
  EXPECT_EQ(begin->Columns[1].Name, "name");
  EXPECT_EQ(begin->Columns[1].Type, "VARCHAR");
  EXPECT_TRUE(begin->Columns[1].LengthOK);
  EXPECT_EQ(begin->RowCount, 2500u);
  ResultPtr cur = *r;
  std::vector<uint64_t> firsts;
  uint64_t rows = 0;
  for (;;) {
    auto n = cur->GetNextResult(bg_);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    cur = *n;
    auto* chunk = dynamic_cast<ResultSetChunkResult*>(cur.get());
    if (!chunk) break;
    firsts.push_back(chunk->FirstRowIndex);
    rows += chunk->ColumnValues.size();
    if (!chunk->ColumnValues.empty()) {
      const auto& row = chunk->ColumnValues[0];
      EXPECT_EQ(row[1]->StringValue(), "n" + std::to_string(chunk->FirstRowIndex + 1));
      EXPECT_EQ(row[1]->GetDataType(), DataTypeOf(448).dataType);
      EXPECT_EQ(row[0]->IntegerValue(), (std::pair<int64_t, bool>(chunk->FirstRowIndex + 1, true)))
          << "type " << row[0]->GetDataType();
    }
    if (chunk->IsLastChunk) {
      auto end = cur->GetNextResult(bg_);
      ASSERT_TRUE(end.ok());
      EXPECT_TRUE(dynamic_cast<NoMoreResults*>(end->get()));
      break;
    }
  }
  EXPECT_EQ(firsts, (std::vector<uint64_t>{0, 1000, 2000}));
  EXPECT_EQ(rows, 2500u);
  (*c)->Free(bg_);
}

TEST_F(KorvelinGateway, SkipAndCloseRowsEndARun) {
  auto c = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto r = (*c)->RunSQL(bg_, 100, Series(20000));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto first = (*r)->GetNextResult(bg_);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  auto* chunk = dynamic_cast<ResultSetChunkResult*>(first->get());
  ASSERT_TRUE(chunk);
  ASSERT_TRUE(chunk->SkipRestOfResultSet().ok());
  auto next = chunk->GetNextResult(bg_);
  ASSERT_TRUE(next.ok()) << next.error().Text();
  EXPECT_TRUE(dynamic_cast<NoMoreResults*>(next->get()));

  auto again = (*c)->RunSQL(bg_, 100, Series(20000));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  std::thread closer([&] { EXPECT_TRUE((*c)->CloseRows(bg_).ok()); });
  closer.join();
  auto after = (*again)->GetNextResult(bg_);
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(after.error().Is(ErrNoResults()));
  // The session stays usable.
  auto small = (*c)->RunSQL(bg_, 10, Series(2));
  ASSERT_TRUE(small.ok()) << small.error().Text();
  (*c)->Free(bg_);
}

// Statements of one session: a table made, a batch loaded into it, and a
// request of two statements read back as an activity count and a result set.
TEST_F(KorvelinGateway, BatchesAndSeveralStatementsOnOneSession) {
  auto c = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto made = (*c)->RunSQL(bg_, 10, "CREATE TABLE t (id INTEGER, name VARCHAR(20))");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ASSERT_TRUE(dynamic_cast<ActivityCountResult*>(made->get()));
  auto rows = std::make_shared<korvelinsql::TypedRows>(2);
  for (auto [id, name] : {std::pair{1, "a"}, std::pair{2, "b"}, std::pair{3, "c"}}) {
    rows->add(korvelinsql::NewKorvelinValueBigint(id));
    rows->addText(448, name);
  }
  auto batch = (*c)->RunBatch(bg_, "INSERT INTO t VALUES (?, ?)", rows, "");
  ASSERT_TRUE(batch.ok()) << batch.error().Text();
  EXPECT_GE(batch->rowsAffected, 1);  // the driver's count; the rows are checked below
  auto r = (*c)->RunSQL(bg_, 10, "UPDATE t SET name = 'z' WHERE id > 1; SELECT id, name FROM t ORDER BY id");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto* count = dynamic_cast<ActivityCountResult*>(r->get());
  ASSERT_TRUE(count);
  EXPECT_EQ(count->Count, 2u);
  auto begin = (*r)->GetNextResult(bg_);
  ASSERT_TRUE(begin.ok()) << begin.error().Text();
  ASSERT_TRUE(dynamic_cast<BeginResultSetResult*>(begin->get()));
  auto chunk = (*begin)->GetNextResult(bg_);
  ASSERT_TRUE(chunk.ok()) << chunk.error().Text();
  auto* ch = dynamic_cast<ResultSetChunkResult*>(chunk->get());
  ASSERT_TRUE(ch);
  ASSERT_EQ(ch->ColumnValues.size(), 3u);
  EXPECT_EQ(ch->ColumnValues[2][1]->StringValue(), "z");
  EXPECT_EQ(ch->ColumnValues[0][1]->StringValue(), "a");
  auto end = (*chunk)->GetNextResult(bg_);
  ASSERT_TRUE(end.ok()) << end.error().Text();
  EXPECT_TRUE(dynamic_cast<NoMoreResults*>(end->get()));
  (*c)->Free(bg_);
}

// The files a database elicits, by a file procedure's client file
// specification or (a hostile database) any literal of the request: a file
// of the user's own is sent and named on the request's result; one outside
// the root, behind a link out of it, in the data folder or hidden is not
// sent, and the request fails with the rule it breaks.
class CellFiles {
 public:
  CellFiles() {
    dir_ = std::filesystem::temp_directory_path() / ("kvelicit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "root" / "Korvelin" / "Config");
    std::filesystem::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "root" / "s.py") << "print(1)\n";
    std::ofstream(dir_ / "root" / ".netrc") << "machine m password p\n";
    std::ofstream(dir_ / "root" / "Korvelin" / "Config" / "userinfo.db") << "store\n";
    std::ofstream(dir_ / "outside" / "secret") << "secret\n";
    std::filesystem::create_symlink(dir_ / "outside" / "secret", dir_ / "root" / "out.py");
    config::Set("jupyterlabroot", (dir_ / "root").string());
    config::Set("kvpath", (dir_ / "root" / "Korvelin").string());
  }
  ~CellFiles() {
    config::Set("jupyterlabroot", "");
    config::Set("kvpath", "");
    std::filesystem::remove_all(dir_);
  }

  void Check(const Context& bg, AdHocSQLConnection& c, const testgateway::TestGateway& gw,
             const std::function<std::string(const std::string&)>& sqlNaming) const {
    const std::string root = (dir_ / "root").string();
    struct Case {
      std::string name, rule;  // empty rule: sent
    } cases[] = {
        {root + "/s.py", ""},
        {root + "/../outside/secret", "lies outside the JupyterLab root"},
        {root + "/out.py", "lies outside the JupyterLab root"},
        {root + "/Korvelin/Config/userinfo.db", "lies in the kernel's data folder"},
        {root + "/.netrc", "has the hidden component '.netrc'"},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      const size_t before = gw.Sessions().back().receivedFiles.size();
      auto r = c.RunSQL(bg, 10, sqlNaming(k.name));
      auto received = gw.Sessions().back().receivedFiles;
      ASSERT_EQ(received.size(), before + 1);
      EXPECT_EQ(received.back().first, k.name);
      if (!k.rule.empty()) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(received.back().second, "");  // nothing of the file left
        EXPECT_NE(r.error().Text().find("was requested by the Korvelin Database and is not sent"), std::string::npos)
            << r.error().Text();
        EXPECT_NE(r.error().Text().find(k.rule), std::string::npos) << r.error().Text();
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(received.back().second, "print(1)\n");
      auto* first = dynamic_cast<BaseResult*>(r->get());
      ASSERT_TRUE(first);
      EXPECT_EQ(first->SentFiles, std::vector<std::string>{root + "/s.py"});
      for (ResultPtr cur = *r; cur && !dynamic_cast<NoMoreResults*>(cur.get());) {
        auto n = cur->GetNextResult(bg);
        ASSERT_TRUE(n.ok()) << n.error().Text();
        cur = *n;
      }
    }
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(KorvelinGateway, AFileProcedureGetsOnlyTheUsersOwnFiles) {
  CellFiles files;
  auto c = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  files.Check(bg_, **c, *gw_,
              [](const std::string& name) { return "CALL SYSUIF.INSTALL_FILE('r', 'f.py', 'cz!" + name + "')"; });
}

class HostileGateway : public KorvelinGateway {
 protected:
  void SetUp() override {
    elicitLiterals_ = true;
    KorvelinGateway::SetUp();
  }
};

TEST_F(HostileGateway, ADatabaseAskingForAnyLiteralGetsOnlyTheUsersOwnFiles) {
  CellFiles files;
  auto c = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  files.Check(bg_, **c, *gw_, [](const std::string& name) { return "SELECT '" + name + "' AS name"; });
}

// A database that stops answering mid-result: the waiting fetch ends only
// when the connection is aborted, and the connection is lost afterwards.
class StalledGateway : public KorvelinGateway {
 protected:
  void SetUp() override {
    stall_ = true;
    KorvelinGateway::SetUp();
  }
};

TEST_F(StalledGateway, AbortEndsAWaitingFetchAndLosesTheConnection) {
  auto c = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto r = (*c)->RunSQL(bg_, 1000, Series(200000));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto aborter = std::async(std::launch::async, [&] {
    // Long enough that a fetch is waiting on the gateway by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (*c)->Abort();
  });
  ResultPtr cur = *r;
  Error failed;
  for (int fetch = 0; fetch < 400 && failed.ok(); ++fetch) {
    auto n = cur->GetNextResult(bg_);
    if (!n.ok()) failed = n.error();
    else cur = *n;
    ASSERT_TRUE(!failed.ok() || dynamic_cast<ResultSetChunkResult*>(cur.get())) << "the result ended unstalled";
  }
  aborter.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.Is(ErrConnectionLost())) << failed.Text();
  (void)(*c)->CloseRows(bg_);  // may fail: the socket is gone
  auto next = (*c)->RunSQL(bg_, 1000, "SELECT 1");
  ASSERT_FALSE(next.ok());
  EXPECT_TRUE(next.error().Is(ErrConnectionLost())) << next.error().Text();
  // A new connection is served as usual.
  auto fresh = access_->GetAdHocSQLConnection(bg_);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Text();
  EXPECT_TRUE((*fresh)->RunSQL(bg_, 1000, "SELECT 1 AS a").ok());
}

}  // namespace
}  // namespace kv::dbaccess
