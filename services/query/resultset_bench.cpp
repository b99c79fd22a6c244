// The result-set path end to end: 1M rows x 10 columns of an SQLite table
// fetched by the query service into a result-set folder (1000-row chunks of
// results.csv, .csvindex, metadata.json), beside the sqlite3 shell exporting
// the same table to a file with -csv in the same run. Each case names the
// road it measures:
//  - OverDriver: the real road, the Korvelin driver over TCP to the test
//    gateway (in this process) answering from the SQLite file;
//  - OverSqliteStandIn: the database access replaced by the SQLite stand-in
//    of the tests (no driver, no wire), the query service's own share;
//  - ChunkWriterOnly: prepared rows through the chunk writer alone, to tell
//    the writer's share from the fetch's.
// Rates are per wall-clock second; compare the cases of one run, never
// numbers of different runs. tools/bench/result_streaming.py measures the
// same road through the real kernel and a Jupyter client.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "korvelinsql/korvelin_driver.h"
#include "korvelinsql/logon/security_client.h"
#include "korvelinsql/logon/testing/scripted_security.h"
#include "platform/sql/sql.h"
#include "platform/sql/sqlite3/sqlite3_driver.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/dao/factory/factory.h"
#include "services/logging/logging.h"
#include "services/profile/profile_service.h"
#include "services/query/resultset.h"
#include "services/query/sql_runner.h"
#include "tests/sqliteadhoc/sqlite_adhoc.h"
#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_wire.h"

namespace {

namespace fs = std::filesystem;
namespace cm = kv::connectionmanagement;
constexpr int kRows = 1000000;
constexpr int kCols = 10;

fs::path Dir() {
  static fs::path d = fs::temp_directory_path() / ("kvbench-" + std::to_string(::getpid()));
  return d;
}
std::string DataDB() { return (Dir() / "data.db").string(); }

void Report(benchmark::State& state, int64_t bytes, int who = RUSAGE_SELF) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes * state.iterations());
  rusage ru{};
  getrusage(who, &ru);
  state.counters["peakRSS_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The table: an integer key, text columns and a real, as a query result
// usually mixes them.
bool MakeTable() {
  if (fs::exists(DataDB())) return true;
  kv::sql::sqlitedriver::Register();
  auto db = kv::sql::DB::Open(kv::sql::sqlitedriver::kDriverName, DataDB());
  if (!db.ok()) return false;
  std::string cols = "x AS c0";
  for (int c = 1; c < kCols - 1; ++c) cols += fmt::format(", 'v' || (x*{}+{}) AS c{}", kCols, c, c);
  cols += fmt::format(", x * 0.25 AS c{}", kCols - 1);
  std::string sql = fmt::format(
      "CREATE TABLE t AS WITH RECURSIVE s(x) AS (SELECT 0 UNION ALL SELECT x+1 FROM s WHERE x<{}) SELECT {} FROM s",
      kRows - 1, cols);
  bool ok = (*db)->Exec(kv::Context::Background(), sql).ok();
  (void)(*db)->Close();
  return ok;
}

// The query service over two registry connections to the table: one
// through the driver and the test gateway, one through the SQLite stand-in.
struct Setup {
  std::string connectionID;  // the stand-in's
  std::string gatewayConnectionID;
  std::string error;
  korvelinsql::testing::ScriptedSecurity security;
  std::unique_ptr<testgateway::TestGateway> gateway;
  Setup() {
    fs::create_directories(Dir() / "Resultsets");
    kv::log::SetLevel(kv::log::Level::Error);  // no per-run log lines in the figures
    std::string userdb = (Dir() / "userinfo.db").string();
    if (!kv::embeddeddb::InitializeAt(userdb).ok()) {
      error = "unable to create the user database";
      return;
    }
    kv::config::Set("dbpath", userdb);
    kv::config::Set("kvpath", Dir().string());
    kv::config::Set("resultsetdir", "Resultsets");
    kv::config::Set("maxchunksize", 1000);
    kv::config::Set("dockermode", "standalone");
    kv::dao::factory::ResetDefaultServiceConnection();
    if (!MakeTable()) {
      error = "unable to create the table";
      return;
    }
    if (kv::Error e = korvelinsql::registerKorvelinDriver(); !e.ok()) {
      error = e.Text();
      return;
    }
    korvelinsql::setDefaultSecurityClient(&security);
    testgateway::GatewayOptions o;
    o.sqlitePath = DataDB();
    o.scenario.configRespBody = testgateway::configRespBody(1);
    auto g = testgateway::TestGateway::Start(o);
    if (!g.ok()) {
      error = g.error().Text();
      return;
    }
    gateway = std::move(*g);
    const std::string port = std::to_string(gateway->Port());
    auto& reg = cm::Service::GetInstance();
    auto standIn = kv::sqliteadhoc::MakeOpener(std::make_shared<kv::sqliteadhoc::Recorder>());
    reg.SetDatabaseOpener([standIn, port](const kv::Context& ctx, const std::string& password,
                                          const kv::dbaccess::ConnectionSpecification& given) {
      if (given.PortNumber != port) return standIn(ctx, password, given);
      kv::dbaccess::ConnectionSpecification spec = given;
      spec.ConnectionProperties = {{"sslmode", "disable"}};
      return kv::dbaccess::NewDatabaseAccess(ctx, password, spec);
    });
    (void)kv::profile::Service::GetInstance().HandleAddConnectionRequest("sqlite", "bench", "h", "u", "", "", "", "");
    auto c = reg.CreateConnection("sqlite", "bench", DataDB(), "", true, "u", "pw", "", "");
    if (!c.ok()) {
      error = c.error().Text();
      return;
    }
    connectionID = c->second;
    (void)kv::profile::Service::GetInstance().HandleAddConnectionRequest("korvelin", "gateway", "127.0.0.1", "analyst",
                                                                         "", "", "", "");
    auto k = reg.CreateConnection("korvelin", "gateway", "127.0.0.1", port, false, "analyst", "pw", "", "");
    if (!k.ok()) {
      error = k.error().Text();
      return;
    }
    gatewayConnectionID = k->second;
  }
};
Setup& TheSetup() {
  static Setup s;
  return s;
}

class Folders : public kv::query::MessageHandler {
 public:
  kv::Error HandleMessage(const kv::query::RunResponse& r) override {
    if (r.responseType == kv::query::METADATA) folder = r.dbLocation;
    if (r.responseType == kv::query::ENDOFRESULTS) rows = r.rowCount;
    return {};
  }
  std::string folder;
  int64_t rows = 0;
};

void QueryServiceToChunkedCSV(benchmark::State& state, const std::string& connectionID) {
  kv::query::Service svc;
  int64_t bytes = 0;
  for (auto _ : state) {
    Folders h;
    kv::Error e = svc.JupyterRunSQL("SELECT * FROM t", connectionID, h, 0);
    state.PauseTiming();
    if (!e.ok() || h.rows != kRows) {
      state.SkipWithError(!e.ok() ? e.Text().c_str() : "not every row arrived");
      break;
    }
    std::string dir = kv::query::DiskPath(h.folder);
    bytes = static_cast<int64_t>(fs::file_size(dir + "/results.csv"));
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Report(state, bytes);
}

void BM_QueryServiceToChunkedCSV_OverDriver(benchmark::State& state) {
  auto& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  QueryServiceToChunkedCSV(state, s.gatewayConnectionID);
}

void BM_QueryServiceToChunkedCSV_OverSqliteStandIn(benchmark::State& state) {
  auto& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  QueryServiceToChunkedCSV(state, s.connectionID);
}

void BM_Sqlite3ShellCSV(benchmark::State& state) {
  auto& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::string out = (Dir() / "shell.csv").string();
  for (auto _ : state) {
    std::string cmd = "sqlite3 -csv -header '" + DataDB() + "' 'SELECT * FROM t' > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the sqlite3 shell failed (is it installed?)");
      return;
    }
  }
  Report(state, static_cast<int64_t>(fs::file_size(out)), RUSAGE_CHILDREN);
}

// The writer alone: prepared row lines appended chunk by chunk, the index
// and metadata as a run writes them.
void BM_ChunkWriterOnly(benchmark::State& state) {
  auto& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<kv::query::ColumnMetadata> cols;
  for (int c = 0; c < kCols; ++c) cols.push_back({c, "c" + std::to_string(c), "VARCHAR", 64, 0, 64, false});
  std::string chunk;
  for (int i = 0; i < 1000; ++i) {
    for (int c = 0; c < kCols; ++c) chunk += fmt::format("{}\"v{}\"", c ? "," : "", i * kCols + c);
    chunk += '\n';
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    auto folder = kv::query::getResultsDirName();
    for (int n = 1; n <= kRows / 1000; ++n) {
      (void)kv::query::writeCSV(*folder, chunk, cols, n);
      (void)kv::query::writeMetadata(n * 1000, n, 0, 1, &cols, *folder);
    }
    (void)kv::query::writeCSVIndex(*folder);
    state.PauseTiming();
    std::string dir = kv::query::DiskPath(*folder);
    bytes = static_cast<int64_t>(fs::file_size(dir + "/results.csv"));
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  Report(state, bytes);
}

BENCHMARK(BM_QueryServiceToChunkedCSV_OverDriver)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QueryServiceToChunkedCSV_OverSqliteStandIn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sqlite3ShellCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ChunkWriterOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext(
      "roads", "OverDriver: the Korvelin driver over TCP to the test gateway on the SQLite file (the real road); "
               "OverSqliteStandIn: the tests' SQLite stand-in for the database access (no driver, no wire); "
               "Sqlite3ShellCSV: the sqlite3 shell, the peer; ChunkWriterOnly: the chunk writer alone");
  benchmark::RunSpecifiedBenchmarks();
  {
    auto& reg = cm::Service::GetInstance();
    (void)reg.Disconnect(kv::Context::Background(), {"bench"});
    (void)reg.Disconnect(kv::Context::Background(), {"gateway"});
    reg.SetDatabaseOpener(nullptr);
    if (TheSetup().gateway) TheSetup().gateway->Stop();
    korvelinsql::setDefaultSecurityClient(nullptr);
  }
  fs::remove_all(Dir());
  return 0;
}
