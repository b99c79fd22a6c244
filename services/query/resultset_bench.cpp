// Writes 1M rows x 10 columns into chunked CSV the way a run does (row
// lines, 1000-row chunks appended through writeCSV, the index at the end),
// beside two peers over the same data: a plain buffered write of the same
// bytes, and the sqlite3 shell exporting the same table with -csv (its peak
// RSS is the child's). Rates are per wall-clock second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "services/query/resultset.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRows = 1000000;
constexpr int kCols = 10;

class Val : public kv::dbaccess::DataValue {
 public:
  explicit Val(std::string s) : s_(std::move(s)) {}
  kv::sql::Bytes ByteValue() const override { return {}; }
  kv::dbaccess::DataType GetDataType() const override { return 0; }
  std::pair<double, bool> FloatValue() const override { return {0, false}; }
  std::pair<int64_t, bool> IntegerValue() const override { return {0, false}; }
  bool IsNull() const override { return false; }
  uint8_t Scale() const override { return 0; }
  std::string StringValue() const override { return s_; }

 private:
  std::string s_;
};

std::vector<std::shared_ptr<kv::dbaccess::DataValue>> Row(int i) {
  std::vector<std::shared_ptr<kv::dbaccess::DataValue>> row;
  for (int c = 0; c < kCols; ++c) row.push_back(std::make_shared<Val>("v" + std::to_string(i * kCols + c)));
  return row;
}

fs::path Dir() {
  static fs::path d = fs::temp_directory_path() / ("kvbench-" + std::to_string(::getpid()));
  return d;
}

std::vector<kv::query::ColumnMetadata> Columns() {
  std::vector<kv::query::ColumnMetadata> cols;
  for (int c = 0; c < kCols; ++c) cols.push_back({c, "c" + std::to_string(c), "VARCHAR", 32, 0, 0, false});
  return cols;
}

void Report(benchmark::State& state, int64_t bytes, int who = RUSAGE_SELF) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes * state.iterations());
  rusage ru{};
  getrusage(who, &ru);
  state.counters["peakRSS_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_ChunkedCSV(benchmark::State& state) {
  kv::config::Set("kvpath", Dir().string());
  kv::config::Set("resultsetdir", "Resultsets");
  fs::create_directories(Dir() / "Resultsets");
  auto cols = Columns();
  int64_t bytes = 0;
  for (auto _ : state) {
    auto folder = kv::query::getResultsDirName();
    std::string chunk;
    int64_t n = 0;
    for (int i = 0; i < kRows; ++i) {
      kv::query::getColumnStringValues(Row(i), chunk);
      if ((i + 1) % 1000 == 0) {
        bytes += static_cast<int64_t>(chunk.size());
        (void)kv::query::writeCSV(*folder, chunk, cols, ++n);
        chunk.clear();
      }
    }
    (void)kv::query::writeCSVIndex(*folder);
    state.PauseTiming();
    fs::remove_all(kv::query::DiskPath(*folder));
    state.ResumeTiming();
  }
  Report(state, bytes / std::max<int64_t>(1, state.iterations()));
}

void BM_PlainBufferedWrite(benchmark::State& state) {
  fs::create_directories(Dir());
  int64_t bytes = 0;
  for (auto _ : state) {
    std::ofstream out(Dir() / "plain.csv", std::ios::binary);
    std::string line;
    for (int i = 0; i < kRows; ++i) {
      line.clear();
      kv::query::getColumnStringValues(Row(i), line);
      bytes += static_cast<int64_t>(line.size());
      out << line;
    }
  }
  Report(state, bytes / std::max<int64_t>(1, state.iterations()));
}

void BM_Sqlite3ShellCSV(benchmark::State& state) {
  fs::create_directories(Dir());
  std::string db = (Dir() / "bench.db").string();
  if (!fs::exists(db)) {
    std::string cols;
    for (int c = 0; c < kCols; ++c) cols += (c ? ", " : "") + fmt::format("'v' || (x*{}+{})", kCols, c);
    std::string sql = fmt::format(
        "CREATE TABLE t AS WITH RECURSIVE s(x) AS (SELECT 0 UNION ALL SELECT x+1 FROM s WHERE x<{}) SELECT {} FROM s;",
        kRows - 1, cols);
    std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\"";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the sqlite3 shell is not installed");
      return;
    }
  }
  std::string out = (Dir() / "shell.csv").string();
  for (auto _ : state) {
    std::string cmd = "sqlite3 -csv -header '" + db + "' 'SELECT * FROM t' > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
  Report(state, static_cast<int64_t>(fs::file_size(out)), RUSAGE_CHILDREN);
}

BENCHMARK(BM_ChunkedCSV)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Sqlite3ShellCSV)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(Dir());
  return 0;
}
