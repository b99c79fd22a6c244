// Parsing a realistic mixed script with the SQL grammar, through the parse
// service (getParseArtifacts, as inspection and splitting run it), with
// full-context prediction alone beside the two-stage parse, in the same run.
// Statements per second for the whole script; and each statement of it
// parsed on its own, warm, with the slowest statement's median time
// ("worst_median_ms") and the slowest single parse ("worst_ms").
//
// The peer of both is splitting the same script with the splitter grammar,
// the cheapest full pass over the text. The first iteration of each warms
// the shared prediction caches, as a running kernel's first cells do.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/diagnostics.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/statement_split.h"

namespace {

using kv::korvelinparser::PredictionStages;

// What a notebook's cells hold: queries of every shape, DML, DDL, session
// and help statements, a procedure.
const std::vector<std::string>& Statements() {
  static const std::vector<std::string> kStatements = {
      "SELECT a, b, c FROM db.t WHERE a = 1 ORDER BY b;",
      "SELECT x.a, SUM(y.b) AS total, MAX(c) FROM db.t x JOIN db.u y ON x.k = y.k WHERE c LIKE 'x%' "
      "GROUP BY 1 HAVING SUM(y.b) > 10 ORDER BY 2 DESC;",
      "SELECT TOP 10 * FROM sales.orders SAMPLE 5;",
      "SEL CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t QUALIFY ROW_NUMBER() OVER (PARTITION BY a ORDER BY b) = 1;",
      "WITH w (c) AS (SELECT c FROM t WHERE d > 0) SELECT c, COUNT(*) FROM w GROUP BY c;",
      "SELECT * FROM t1 UNION ALL SELECT * FROM t2 MINUS SELECT * FROM t3;",
      "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE u.c = t.c) AND EXISTS (SELECT 1 FROM v);",
      "SELECT CAST(a AS INTEGER), SUBSTRING(b FROM 1 FOR 2), TRIM(c), a || b, EXTRACT(YEAR FROM d) FROM t;",
      "SELECT a (FORMAT 'YYYY-MM-DD'), b (TITLE 'B') FROM t WHERE a = ? AND b = :v;",
      "SELECT a FROM t LEFT OUTER JOIN u ON t.a = u.a RIGHT JOIN v ON v.a = u.a FULL OUTER JOIN w ON w.a = v.a;",
      "INSERT INTO t (a, b, c, d, e) SELECT a, b, c, d, e FROM u WHERE f = 1;",
      "INSERT INTO t VALUES (1, 'x', DATE '2024-01-01', NULL, 2.5);",
      "UPDATE t SET a = a + 1, b = 'y' WHERE c BETWEEN 1 AND 10;",
      "UPDATE t FROM u SET a = u.a WHERE t.k = u.k;",
      "DELETE FROM t WHERE a NOT IN (SELECT a FROM u);",
      "MERGE INTO t USING u ON t.a = u.a WHEN MATCHED THEN UPDATE SET b = u.b "
      "WHEN NOT MATCHED THEN INSERT (a, b) VALUES (u.a, u.b);",
      "CREATE MULTISET TABLE db.t, NO FALLBACK (id INTEGER NOT NULL, d DATE FORMAT 'YYYY-MM-DD', "
      "v VARCHAR(100) CHARACTER SET UNICODE) UNIQUE PRIMARY INDEX (id);",
      "CREATE VOLATILE TABLE vt AS (SELECT * FROM t) WITH DATA ON COMMIT PRESERVE ROWS;",
      "CREATE VIEW v AS LOCKING ROW FOR ACCESS SELECT a, b FROM t;",
      "ALTER TABLE t ADD d DATE;",
      "DROP TABLE t;",
      "COLLECT STATISTICS COLUMN (a), COLUMN (b) ON t;",
      "GRANT SELECT, INSERT ON db TO u WITH GRANT OPTION;",
      "HELP TABLE t;",
      "SHOW TABLE t;",
      "DATABASE db;",
      "CALL db.p(1, 'x');",
      "CREATE PROCEDURE p (IN a INTEGER) BEGIN DECLARE x INTEGER DEFAULT 0; WHILE x < a DO SET x = x + 1; "
      "END WHILE; END;",
      "EXPLAIN SELECT a FROM t WHERE b = 1;",
  };
  return kStatements;
}

std::string Script() {
  std::string script;
  for (const auto& s : Statements()) script += s + "\n";
  return script;
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    kv::splitterparser::Register();
    kv::korvelin::Register();
  });
}

void ParseOnce(const std::string& text, PredictionStages stages) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  kv::korvelinparser::ParseOptions options;
  options.stages = stages;
  auto art = kv::korvelinparser::getParseArtifacts({"korvelin", "17.20", "ryx"}, text, options);
  benchmark::DoNotOptimize(art);
}

void BM_MixedScript(benchmark::State& state, PredictionStages stages) {
  Setup();
  const std::string script = Script();
  ParseOnce(script, stages);  // warm
  for (auto _ : state) ParseOnce(script, stages);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Statements().size()));
}
BENCHMARK_CAPTURE(BM_MixedScript, LLOnly, PredictionStages::kFullContextOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedScript, TwoStage, PredictionStages::kTwoStage)->Unit(benchmark::kMillisecond);

// Each statement on its own, warm; an iteration parses all of them once.
void BM_EachStatement(benchmark::State& state, PredictionStages stages) {
  Setup();
  for (const auto& s : Statements()) ParseOnce(s, stages);  // warm
  std::vector<std::vector<double>> times(Statements().size());
  for (auto _ : state) {
    for (size_t i = 0; i < Statements().size(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      ParseOnce(Statements()[i], stages);
      times[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  // The slowest statement by its median time (what it costs), and the
  // slowest single parse of any statement (what a user may meet on a busy
  // machine: an outlier iteration, a page fault, another process).
  double worstMedian = 0, worstOnce = 0;
  size_t w = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    auto& t = times[i];
    std::sort(t.begin(), t.end());
    if (t.empty()) continue;
    if (t[t.size() / 2] > worstMedian) worstMedian = t[t.size() / 2], w = i;
    worstOnce = std::max(worstOnce, t.back());
  }
  state.counters["worst_median_ms"] = worstMedian;
  state.counters["worst_ms"] = worstOnce;
  state.SetLabel("slowest: " + Statements()[w].substr(0, 32));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Statements().size()));
}
BENCHMARK_CAPTURE(BM_EachStatement, LLOnly, PredictionStages::kFullContextOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EachStatement, TwoStage, PredictionStages::kTwoStage)->Unit(benchmark::kMillisecond);

void BM_SplitSplitterGrammar(benchmark::State& state) {
  Setup();
  const std::string script = Script();
  for (auto _ : state) benchmark::DoNotOptimize(kv::korvelinparser::FallbackSplit(script));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Statements().size()));
}
BENCHMARK(BM_SplitSplitterGrammar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
