// Streaming rows from the test gateway through the ad-hoc connection, beside
// the raw driver loop over the same request, so the layer's overhead shows
// as the ratio of the two rates.
#include <benchmark/benchmark.h>

#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "services/dbaccess/korvelin_access.h"
#include "services/logging/logging.h"
#include "tools/testgateway/gateway.h"

namespace {

using namespace kv;

// n rows of ten columns, made by SQLite.
std::string Rows(int64_t n) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
         ") SELECT x, x * 2, x * 3, x + 0.5, 'name' || x, 'text', x % 7, x % 11, 'v' || (x % 13), x - 1 FROM c";
}

struct Env {
  korvelinsql::testing::ScriptedSecurity sec;
  std::unique_ptr<testgateway::TestGateway> gw;
  dbaccess::ConnectionSpecification spec;

  Env() {
    log::SetLevel(log::Level::Error);
    (void)korvelinsql::registerKorvelinDriver();
    testgateway::GatewayOptions o;
    o.scenario.configRespBody = testgateway::configRespBody(1);
    gw = std::move(testgateway::TestGateway::Start(o)).value();
    korvelinsql::setDefaultSecurityClient(&sec);
    spec.Vendor = "korvelin";
    spec.UserName = "alice";
    spec.DBAddress = "127.0.0.1";
    spec.PortNumber = std::to_string(gw->Port());
    spec.ConnectionProperties = {{"sslmode", "disable"}, {"tmode", "ANSI"}};
  }
  std::string Dsn() const {
    return dbaccess::BuildConnectionString(true, spec, "s3cret", "", "").text;
  }
};

Env& TheEnv() {
  static Env e;
  return e;
}

void BM_AdHocConnection(benchmark::State& state) {
  auto& env = TheEnv();
  Context bg = Context::Background();
  auto access = dbaccess::NewDatabaseAccess(bg, "s3cret", env.spec);
  if (!access.ok()) return state.SkipWithError(access.error().Text().c_str());
  auto conn = (*access)->GetAdHocSQLConnection(bg);
  if (!conn.ok()) return state.SkipWithError(conn.error().Text().c_str());
  int64_t rows = 0;
  for (auto _ : state) {
    auto r = (*conn)->RunSQL(bg, 1000, Rows(state.range(0)));
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    dbaccess::ResultPtr cur = *r;
    for (;;) {
      auto n = cur->GetNextResult(bg);
      if (!n.ok()) return state.SkipWithError(n.error().Text().c_str());
      cur = *n;
      if (dynamic_cast<dbaccess::NoMoreResults*>(cur.get())) break;
      if (auto* c = dynamic_cast<dbaccess::ResultSetChunkResult*>(cur.get())) {
        rows += static_cast<int64_t>(c->ColumnValues.size());
        for (const auto& row : c->ColumnValues) benchmark::DoNotOptimize(row[0]->IsNull());
      }
    }
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  (*conn)->Free(bg);
  (*access)->Close(bg);
}

void BM_RawDriverNext(benchmark::State& state) {
  auto& env = TheEnv();
  Context bg = Context::Background();
  auto db = sql::DB::Open("korvelin", env.Dsn());
  if (!db.ok()) return state.SkipWithError(db.error().Text().c_str());
  auto conn = (*db)->Connect(bg);
  if (!conn.ok()) return state.SkipWithError(conn.error().Text().c_str());
  int64_t rows = 0;
  for (auto _ : state) {
    auto r = (*conn)->Query(bg, Rows(state.range(0)));
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    for (;;) {
      for (;;) {
        auto n = (*r)->Next();
        if (!n.ok()) return state.SkipWithError(n.error().Text().c_str());
        if (!*n) break;
        ++rows;
        benchmark::DoNotOptimize((*r)->Row().data());
      }
      auto more = (*r)->NextResultSet();
      if (!more.ok() || !*more) break;
    }
    (*r)->Close();
  }
  // The fake row of each request counts as a row here; it is one in 10^6.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  (*conn)->Close();
  (*db)->Close();
}

BENCHMARK(BM_AdHocConnection)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RawDriverNext)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
