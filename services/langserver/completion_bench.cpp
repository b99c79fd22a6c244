// complete_request latency through the whole handler (parse of the statement
// at the cursor, placeholder parse, splitter and alias parses, items,
// filtering, reply), each iteration timed on its own; the counters give the
// 50th and 95th percentiles in milliseconds from the request to its reply.
//
// - 200 lines: a cell of 40 five-line statements, the cursor at one of four
//   places per iteration, warm (the grammar's shared prediction tables
//   filled first, as a kernel's first requests fill them).
// - 200 lines edited: the same with one character of the cell changed
//   between requests, as while typing.
// - Items/500, Items/2000: one statement with a select list of that many
//   items, the cursor at its end or in the middle of the list, warm.
// - Inspect: inspect_request on the 200-line cell with one syntax error,
//   asked again for the same cell and with the cell edited between requests
//   (within a name, and so that its tokens change).
// - The first completion of a session: the shared prediction tables emptied
//   before each iteration, then one request on the 200-line cell, with and
//   without the warm-up the kernel runs once its sockets are bound. As a
//   user's first request, it meets a cell never split before (a literal of
//   its last statement differs from one iteration to the next), at the four
//   cursors in turn (`AtFrom`: only after "FROM " in a middle statement, the
//   slowest place). `OtherCell` does the same on a 200-line cell of other
//   statements than the warm-up's and the 200-line cell's, to show what the
//   warm-up does for a cell it knows nothing of.
// - The first completion of each cell of tools/bench's first-completion cell
//   files after the warm-up (`FirstCompletionOfCell/<title>`), the request
//   the round-trip benchmark times, and the same request again.
//
// The peers in the same run are parses of the whole cell and of the whole
// 500-item statement with the SQL grammar: the cost a completion would have
// if it parsed everything.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Lexer.h"
#include "atn/LexerATNSimulator.h"
#include "atn/ParserATNSimulator.h"
#include "internal/antlr/antlr_input.h"
#include "internal/config/registry.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/diagnostics.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/sll_automaton.h"
#include "services/langserver/handlers.h"
#include "services/langserver/parse_worker.h"
#include "services/logging/logging.h"

namespace {

using kv::jupyterkernel::json;

std::string Cell200Lines() {
  std::string cell;
  for (int i = 0; i < 40; ++i) {
    cell += "SELECT x.a" + std::to_string(i) + ", SUM(y.b) AS total, MAX(c)\n";
    cell += "FROM db.t" + std::to_string(i % 7) + " x JOIN u y ON x.k = y.k\n";
    cell += "WHERE c = " + std::to_string(i) + " AND d LIKE 'x%'\n";
    cell += "GROUP BY 1\n";
    cell += "ORDER BY 1;" + std::string(i + 1 < 40 ? "\n" : "");
  }
  return cell;
}

// Statements of other shapes than the 200-line cell's and the warm-up's.
std::string OtherCell200Lines() {
  std::string cell;
  for (int i = 0; i < 40; ++i) {
    cell += "SELECT COALESCE(e.dept, 'none') AS dept, COUNT(DISTINCT e.id) AS staff\n";
    cell += "FROM hr.employees e\n";
    cell += "WHERE e.hired > DATE '2020-01-01' AND e.id NOT IN (SELECT l.id FROM hr.leavers l)\n";
    cell += "AND CASE WHEN e.grade >= " + std::to_string(i) + " THEN 1 ELSE 0 END = 1\n";
    cell += "GROUP BY 1 ORDER BY staff DESC;" + std::string(i + 1 < 40 ? "\n" : "");
  }
  return cell;
}

// The same cell (either of the two above) with its last statement's
// literal made another: a text the splitter has not cut before.
std::string Renumbered(std::string cell, size_t n) {
  cell.replace(cell.rfind("= 39") + 2, 2, std::to_string(39 + 40 * n));
  return cell;
}

// Places a user completes at: after "FROM " in a middle statement, after
// "x." in a select list, inside a WHERE clause, and at the very end.
std::vector<long long> Cursors200Lines(const std::string& cell) {
  std::vector<long long> out;
  size_t from = cell.find("FROM db.t", cell.size() / 2);
  out.push_back(static_cast<long long>(from + 5));
  size_t dot = cell.find("x.a", cell.size() / 3);
  out.push_back(static_cast<long long>(dot + 2));
  size_t where = cell.find("WHERE c", cell.size() / 4);
  out.push_back(static_cast<long long>(where + 6));
  out.push_back(static_cast<long long>(cell.size()));
  return out;
}

std::string StatementOfItems(int items) {
  std::string s = "SELECT ";
  for (int i = 0; i < items; ++i) s += (i ? ", c" : "c") + std::to_string(i);
  return s + "\nFROM db.t\nWHERE ";
}

std::vector<long long> CursorsOfItems(const std::string& s, int items) {
  return {static_cast<long long>(s.size()), static_cast<long long>(s.find(", c" + std::to_string(items / 2)) + 2)};
}

// Notes when the reply went: what a client waits for (the parses are taken
// apart after it).
class Discard : public kv::jupyterkernel::MessageSender {
 public:
  kv::Error Send(kv::jupyterkernel::Channel, kv::jupyterkernel::Frames) override {
    sent = std::chrono::steady_clock::now();
    return {};
  }
  std::chrono::steady_clock::time_point sent;
};

class Connected : public kv::langserver::KernelState {
 public:
  std::string ActiveProfile() override { return "prod"; }
  std::string DatabaseVersion(const std::string&) override { return "17.20"; }
  kv::Result<std::string> ProfileName(const std::string&) override { return std::string("prod"); }
};

class Logins : public kv::langserver::ProfileLogins {
 public:
  std::optional<kv::langserver::ProfileLogin> ConnectedWith(const std::string&) override {
    return kv::langserver::ProfileLogin{"u", "db"};
  }
  kv::Result<kv::langserver::ProfileLogin> Stored(const kv::Context&, const std::string&) override {
    return kv::langserver::ProfileLogin{"u", "db"};
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    kv::splitterparser::Register();
    kv::korvelin::Register();
    kv::config::Set("parserversions", "15.10,16.00,16.10,16.20,16.50,17.20");
    kv::log::SetLevel(kv::log::Level::Warn);
  });
}

struct Requests {
  kv::langserver::LanguageServer server{std::make_shared<Connected>(), kv::langserver::NoCatalogNames(),
                                        std::make_shared<Logins>()};
  kv::jupyterkernel::MsgReceipt r;
  std::shared_ptr<Discard> replies = std::make_shared<Discard>();
  Requests() {
    r.msg.header.msgType = "complete_request";
    r.sockets.sender = replies;
  }
  // Milliseconds from `t0` to the reply.
  double ToReply(std::chrono::steady_clock::time_point t0) const {
    return std::chrono::duration<double, std::milli>(replies->sent - t0).count();
  }
  kv::Error Complete(const std::string& code, long long pos) {
    r.msg.content = json{{"code", code}, {"cursor_pos", pos}};
    return server.HandleCompleteRequest(r);
  }
};

// `edited`: one character of the first statement differs from one request
// to the next, as while typing, so nothing is reused for an unchanged cell.
void CompleteAtCursors(benchmark::State& state, const std::string& code, const std::vector<long long>& cursors,
                       bool edited = false) {
  Setup();
  Requests req;
  for (long long pos : cursors) (void)req.Complete(code, pos);  // warm-up
  std::string cell = code;
  const size_t typed = code.find("x.a0");
  std::vector<double> ms;
  size_t n = 0;
  for (auto _ : state) {
    if (edited && typed != std::string::npos) cell[typed + 3] = static_cast<char>('0' + n % 10);
    auto t0 = std::chrono::steady_clock::now();
    kv::Error err = req.Complete(cell, cursors[n++ % cursors.size()]);
    ms.push_back(req.ToReply(t0));
    if (!err.ok()) state.SkipWithError(err.Text().c_str());
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
}

void BM_CompleteRequest200Lines(benchmark::State& state) {
  const std::string cell = Cell200Lines();
  CompleteAtCursors(state, cell, Cursors200Lines(cell));
}
BENCHMARK(BM_CompleteRequest200Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CompleteRequest200LinesEdited(benchmark::State& state) {
  const std::string cell = Cell200Lines();
  CompleteAtCursors(state, cell, Cursors200Lines(cell), true);
}
BENCHMARK(BM_CompleteRequest200LinesEdited)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CompleteRequestItems(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string s = StatementOfItems(items);
  CompleteAtCursors(state, s, CursorsOfItems(s, items));
}
BENCHMARK(BM_CompleteRequestItems)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// inspect_request on the 200-line cell with one syntax error (a statement
// in the middle lacks its BY), warm: the reply lists that error. Asked
// again for the same cell (as a front end's inspector asks at every move of
// the cursor), and edited between requests, as while typing: one character
// of the first statement's first name changed (its tokens keep their types),
// or one to nine terms added to its MAX(c), a different number each time
// (its tokens change).
enum class Edit { kNone, kName, kTokens };
// The timed requests in a function of their own, which an instruction count
// can be limited to (valgrind --tool=callgrind --toggle-collect='*TimedInspect*').
[[gnu::noinline]] kv::Error TimedInspect(kv::langserver::LanguageServer& s, const kv::jupyterkernel::MsgReceipt& r) {
  return s.HandleInspectRequest(r);
}
void InspectRequest200Lines(benchmark::State& state, Edit edit) {
  Setup();
  std::string cell = Cell200Lines();
  const size_t middle = cell.find("GROUP BY", cell.size() / 2);
  cell.erase(middle + 5, 3);
  const size_t typed = cell.find("x.a0");
  Requests req;
  req.r.msg.header.msgType = "inspect_request";
  req.r.msg.content = json{{"code", cell}, {"cursor_pos", 0}};
  const size_t terms = cell.find("MAX(c)") + 5;
  auto withTerms = [&](size_t n) {
    std::string added;
    for (size_t i = 0; i <= n % 9; ++i) added += " + 1";
    return std::string(cell).insert(terms, added);
  };
  // Warm-up: the texts the requests will ask about, as a kernel's first
  // requests meet them.
  (void)req.server.HandleInspectRequest(req.r);
  for (size_t n = 0; edit == Edit::kTokens && n < 9; ++n) {
    req.r.msg.content["code"] = withTerms(n);
    (void)req.server.HandleInspectRequest(req.r);
  }
  std::vector<double> ms;
  size_t n = 0;
  for (auto _ : state) {
    if (edit == Edit::kName) {
      cell[typed + 3] = static_cast<char>('0' + n++ % 10);
      req.r.msg.content["code"] = cell;
    } else if (edit == Edit::kTokens) {
      req.r.msg.content["code"] = withTerms(n++);
    }
    auto t0 = std::chrono::steady_clock::now();
    kv::Error err = TimedInspect(req.server, req.r);
    ms.push_back(req.ToReply(t0));
    if (!err.ok()) state.SkipWithError(err.Text().c_str());
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
}

void BM_InspectRequest200Lines(benchmark::State& state) { InspectRequest200Lines(state, Edit::kNone); }
BENCHMARK(BM_InspectRequest200Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InspectRequest200LinesEdited(benchmark::State& state) { InspectRequest200Lines(state, Edit::kName); }
BENCHMARK(BM_InspectRequest200LinesEdited)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InspectRequest200LinesTokensChanged(benchmark::State& state) {
  InspectRequest200Lines(state, Edit::kTokens);
}
BENCHMARK(BM_InspectRequest200LinesTokensChanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Empties the prediction tables every SQL and splitter parser shares (and
// the full-context choices and expected-token texts parses remember), as
// they are when the kernel starts.
void ForgetPredictions() {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  kv::korvelinparser::ForgetExpectedTexts();
  for (const auto& key : {kv::korvelinparser::VendorVersion{"korvelin", "17.20", "ryx"}, kv::korvelinparser::kSplitterKey}) {
    auto p = kv::korvelinparser::CreateParser(key.vendor, key.version, key.dialect,
                                              kv::korvelinparser::NewCharStream(""));
    p.value()->Runtime().getInterpreter<antlr4::atn::ParserATNSimulator>()->clearDFA();
    auto* lexer = dynamic_cast<antlr4::Lexer*>(p.value()->Runtime().getTokenStream()->getTokenSource());
    lexer->getInterpreter<antlr4::atn::LexerATNSimulator>()->clearDFA();
  }
}

// What the kernel's parse thread runs while no request waits after start.
void WarmUp() {
  for (const auto& s : kv::langserver::OffLoopLanguageServices::WarmUpStatements())
    kv::langserver::OffLoopLanguageServices::WarmStatement(s, kv::Context::Background());
  kv::langserver::OffLoopLanguageServices::WarmStartStates(kv::Context::Background());
}

enum class FirstAt { kFourCursors, kFrom };

void BM_FirstCompletionOfASession(benchmark::State& state, bool warmUp, bool otherCell, FirstAt where) {
  Setup();
  const std::string cell = otherCell ? OtherCell200Lines() : Cell200Lines();
  const auto cursors = otherCell ? std::vector<long long>{static_cast<long long>(cell.find("FROM ", cell.size() / 2) + 5)}
                                 : Cursors200Lines(cell);
  Requests req;
  std::vector<double> ms;
  size_t n = 0;
  for (auto _ : state) {
    ForgetPredictions();
    if (warmUp) WarmUp();
    const std::string code = Renumbered(cell, n + 1);
    const long long pos = where == FirstAt::kFrom ? cursors[0] : cursors[n % cursors.size()];
    ++n;
    auto t0 = std::chrono::steady_clock::now();
    kv::Error err = req.Complete(code, pos);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(took);
    ms.push_back(took * 1000);
    if (!err.ok()) state.SkipWithError(err.Text().c_str());
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["max_ms"] = Percentile(ms, 1.0);
  // What the figure holds: the language server's work, without the kernel's
  // sockets or the client's round trip.
  state.SetLabel(std::string("handler only; first request of a session on a ") +
                 (otherCell ? "cell of other shapes" : "200-line cell") + " never split before, " +
                 (warmUp ? "after the warm-up" : "no warm-up") +
                 (where == FirstAt::kFrom ? ", after FROM in a middle statement" : ", four cursors in turn"));
}
BENCHMARK_CAPTURE(BM_FirstCompletionOfASession, Cold, false, false, FirstAt::kFourCursors)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);
BENCHMARK_CAPTURE(BM_FirstCompletionOfASession, AfterWarmUp, true, false, FirstAt::kFourCursors)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);
BENCHMARK_CAPTURE(BM_FirstCompletionOfASession, AtFromAfterWarmUp, true, false, FirstAt::kFrom)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);
BENCHMARK_CAPTURE(BM_FirstCompletionOfASession, OtherCellAtFromAfterWarmUp, true, true, FirstAt::kFrom)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

// The first completion of each cell of the round-trip benchmark's cell
// files (cells written apart from the warm-up), after the warm-up, handler
// only: that benchmark's request without a fresh process, its sockets or
// the client, so that a change's effect on each cell shows without the
// noise of starting kernels. `again_ms`: the same request right after.
struct FirstCell {
  std::string title, code;
  long long cursor = 0;  // in code points, as a front end counts
};
std::vector<FirstCell> ReadFirstCells(const char* path) {
  std::vector<FirstCell> cells;
  std::ifstream in(path);
  std::string line;
  auto flush = [&] {
    if (cells.empty()) return;
    FirstCell& c = cells.back();
    if (!c.code.empty() && c.code.back() == '\n') c.code.pop_back();
    const size_t at = c.code.find("@@");
    c.code.erase(at, 2);
    for (size_t i = 0; i < at; ++i) c.cursor += (static_cast<unsigned char>(c.code[i]) & 0xC0) != 0x80;
  };
  while (std::getline(in, line)) {
    if (line.rfind("-- cell:", 0) == 0) {
      flush();
      cells.push_back({line.substr(9), "", 0});
    } else if (!cells.empty()) {
      cells.back().code += line + "\n";
    }
  }
  flush();
  return cells;
}

void BM_FirstCompletionOfCell(benchmark::State& state, const FirstCell& cell) {
  Setup();
  Requests req;
  std::vector<double> ms, again;
  for (auto _ : state) {
    ForgetPredictions();
    WarmUp();
    {
      std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
      kv::korvelinparser::PrepareSllAutomata();
    }
    auto t0 = std::chrono::steady_clock::now();
    kv::Error err = req.Complete(cell.code, cell.cursor);
    ms.push_back(req.ToReply(t0));
    state.SetIterationTime(ms.back() / 1000);
    if (!err.ok()) state.SkipWithError(err.Text().c_str());
    auto t1 = std::chrono::steady_clock::now();
    (void)req.Complete(cell.code, cell.cursor);
    again.push_back(req.ToReply(t1));
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["max_ms"] = Percentile(ms, 1.0);
  state.counters["again_ms"] = Percentile(again, 0.50);
}
const bool kFirstCellsRegistered = [] {
  static std::vector<FirstCell> cells;
  for (const char* file : {KV_BENCH_DIR "/first_completion_cells.sql", KV_BENCH_DIR "/first_completion_cells_2.sql"})
    for (auto& c : ReadFirstCells(file)) cells.push_back(std::move(c));
  for (const auto& c : cells)
    benchmark::RegisterBenchmark(("BM_FirstCompletionOfCell/" + c.title).c_str(),
                                 [&c](benchmark::State& st) { BM_FirstCompletionOfCell(st, c); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  return true;
}();

void ParseWhole(benchmark::State& state, const std::string& text) {
  Setup();
  auto parse = [&] {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    benchmark::DoNotOptimize(kv::korvelinparser::getParseArtifacts({"korvelin", "17.20", "ryx"}, text, false, false));
  };
  parse();  // warm
  for (auto _ : state) parse();
}

void BM_ParseWholeCell200Lines(benchmark::State& state) { ParseWhole(state, Cell200Lines()); }
BENCHMARK(BM_ParseWholeCell200Lines)->Unit(benchmark::kMillisecond);

void BM_ParseWholeStatement500Items(benchmark::State& state) { ParseWhole(state, StatementOfItems(500) + "a = 1;"); }
BENCHMARK(BM_ParseWholeStatement500Items)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
