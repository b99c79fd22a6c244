#include "services/langserver/parse_worker.h"

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/antlr/antlr_input.h"
#include "korvelinparser/completion.h"
#include "korvelinparser/diagnostics.h"
#include "korvelinparser/sll_automaton.h"
#include "korvelinparser/two_stage_parse.h"
#include "services/langserver/completion_items.h"
#include "services/logging/logging.h"
#include "util/utf8.h"

namespace kv::langserver {

namespace {

using jupyterkernel::json;
using jupyterkernel::MsgReceipt;

// What a newer request supersedes: the same kind of request from the same
// front-end session and, when the front end names it, the same cell. A
// front end that names no cell edits one cell at a time.
std::string SupersedeKey(const MsgReceipt& r) {
  std::string key = r.msgType() + "\n" + r.msg.header.session;
  const json& md = r.msg.metadata;
  if (md.is_object()) {
    for (const char* name : {"cellId", "cell_id"}) {
      auto it = md.find(name);
      if (it != md.end() && it->is_string()) return key + "\n" + it->get<std::string>();
    }
  }
  return key;
}

bool IsComplete(const MsgReceipt& r) { return r.msgType() == "complete_request"; }

// Between requests, the grammar's prediction tables get room to grow
// without making a request wait for it.
void PrepareForRequests() {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  korvelinparser::PrepareSllAutomata();
}

}  // namespace

const std::vector<std::string>& OffLoopLanguageServices::WarmUpStatements() {
  // The shapes cells are made of: the clauses analysts write, with names
  // qualified and not, in select lists, joins and conditions (a prediction
  // about a qualified name reads far ahead, so the tables fill along the
  // shapes that follow it). Each is completed at its end and inside (the
  // marker parse, the alias parse) and inspected whole.
  static const std::vector<std::string> kStatements = {
      "SELECT * FROM ",
      "SELECT a, b FROM db.t WHERE c = 1 ORDER BY 1;",
      "SELECT x.a, SUM(y.b) AS total FROM db.t x JOIN db.u y ON x.k = y.k WHERE x.c LIKE 'x%' GROUP BY 1 "
      "HAVING SUM(y.b) > 0 ORDER BY 2 DESC;",
      "SELECT x.",
      "SELECT a FROM t WHERE ",
      "INSERT INTO t (a, b, c, d, e) SELECT a, b, c, d, e FROM u;",
      "INSERT INTO t VALUES (1, 'x', NULL);",
      "UPDATE t SET a = a + 1 WHERE b IN (SELECT b FROM u);",
      "DELETE FROM t WHERE a BETWEEN 1 AND 10;",
      "CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10), c DATE) PRIMARY INDEX (a);",
      "SELECT CASE WHEN a > 0 THEN 'p' ELSE 'n' END, CAST(b AS DECIMAL(10,2)) FROM t;",
      "WITH w (a) AS (SELECT a FROM t) SELECT a FROM w;",
      "SELECT p.a, p.b + 1 AS c, COUNT(*), MIN(q.d) FROM s.p p LEFT JOIN s.q q ON q.k = p.k AND q.j = p.j "
      "WHERE p.a >= 10 OR q.d IS NULL AND p.b <> 'x' GROUP BY p.a, 2 HAVING COUNT(*) > 1 ORDER BY p.a DESC, 2;",
      "SELECT a.x, b.y, AVG(a.z) FROM a INNER JOIN b ON a.x = b.x WHERE a.y IN (1, 2) AND b.z BETWEEN 1 AND 9 "
      "QUALIFY RANK() OVER (PARTITION BY a.x ORDER BY b.y DESC) <= 3 ORDER BY a.x;",
      "SELECT DISTINCT t.a, t.b * t.c FROM db.t t, db.u u WHERE t.a = u.a AND t.b < u.b OR t.c LIKE 'y%' "
      "ORDER BY 1;",
      // The built-in functions and forms analysts reach for, a family per
      // statement: strings, dates and intervals, casts, nulls, ordered and
      // windowed aggregates, subqueries of every kind, set operations,
      // MERGE and volatile tables.
      "SELECT TRIM(BOTH ' ' FROM a.x) || '/' || TRIM(TRAILING FROM a.y), UPPER(a.x), LOWER(a.y), "
      "SUBSTRING(a.z FROM 2 FOR 4), POSITION('-' IN a.z), CHARACTER_LENGTH(a.x), OCTET_LENGTH(a.y), "
      "STRTOK(a.z, ',', 1), REGEXP_SUBSTR(a.z, '[0-9]+'), REGEXP_REPLACE(a.z, 'x', 'y') FROM s.a a "
      "WHERE a.x LIKE 'a_%' ESCAPE '_' AND a.y NOT LIKE '%z' AND REGEXP_SIMILAR(a.z, 'q.*') = 1;",
      "SELECT EXTRACT(YEAR FROM b.d), EXTRACT(MONTH FROM b.d), EXTRACT(HOUR FROM b.ts), CAST(b.ts AS DATE), "
      "CAST(b.n AS VARCHAR(20)), CAST(b.s AS INTEGER), CAST(b.s AS TIMESTAMP(0)), ADD_MONTHS(b.d, -1), "
      "TRUNC(b.d, 'MM'), b.d + 7, CURRENT_DATE - b.d FROM s.b b WHERE b.d >= DATE '2020-01-01' "
      "AND b.ts < CURRENT_TIMESTAMP - INTERVAL '2' HOUR AND b.d BETWEEN CURRENT_DATE - 30 AND CURRENT_DATE;",
      "SELECT COALESCE(c.x, c.y, 0), NULLIF(c.x, 0), NULLIFZERO(c.y), ZEROIFNULL(c.z), "
      "CASE c.k WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE NULL END, "
      "CASE WHEN c.x IS NULL THEN 0 WHEN c.y > 0 AND c.z < 0 THEN CASE WHEN c.k = 1 THEN 1 ELSE 2 END END "
      "FROM s.c c WHERE c.x IS NOT NULL OR c.y IN (1, 2, 3) AND NOT c.z = 0;",
      "SELECT d.g, COUNT(DISTINCT d.u), AVG(d.v), STDDEV_SAMP(d.v), VAR_POP(d.v), "
      "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY d.v), PERCENTILE_DISC(0.9) WITHIN GROUP (ORDER BY d.v DESC) "
      "FROM s.d d GROUP BY d.g HAVING COUNT(*) >= 10 AND MIN(d.v) > 0 ORDER BY 2 DESC;",
      "SELECT e.k, e.t, ROW_NUMBER() OVER (PARTITION BY e.k ORDER BY e.t DESC), "
      "SUM(e.v) OVER (PARTITION BY e.k ORDER BY e.t ROWS BETWEEN 3 PRECEDING AND CURRENT ROW), "
      "AVG(e.v) OVER (ORDER BY e.t ROWS UNBOUNDED PRECEDING), LAG(e.v, 1, 0) OVER (PARTITION BY e.k ORDER BY e.t), "
      "LEAD(e.v) OVER (ORDER BY e.t), COUNT(*) OVER () FROM s.e e QUALIFY DENSE_RANK() OVER (ORDER BY e.v) < 5;",
      "SELECT f.a, (SELECT MAX(g.b) FROM s.g g WHERE g.a = f.a) FROM s.f f WHERE EXISTS (SELECT 1 FROM s.h h "
      "WHERE h.a = f.a) AND NOT EXISTS (SELECT * FROM s.i i WHERE i.a = f.a AND i.c > f.c) AND f.b NOT IN "
      "(SELECT b FROM s.j) AND f.c > (SELECT AVG(c) FROM s.f) AND (f.a, f.b) IN (SELECT a, b FROM s.k);",
      "WITH q1 (a, n) AS (SELECT a, COUNT(*) FROM s.l GROUP BY a), q2 AS (SELECT a, SUM(v) AS v FROM s.m GROUP BY 1) "
      "SELECT q1.a, q1.n, q2.v FROM q1 FULL OUTER JOIN q2 ON q2.a = q1.a CROSS JOIN s.n x "
      "WHERE q1.n > 1 UNION ALL SELECT a, 0, 0 FROM s.o EXCEPT SELECT a, 0, 0 FROM s.p;",
      "SELECT r.a, dt.total FROM s.r r JOIN (SELECT a, SUM(v) AS total FROM s.t WHERE v > 0 GROUP BY a) dt "
      "ON dt.a = r.a RIGHT JOIN s.u u ON u.a = r.a WHERE dt.total BETWEEN 1 AND 100 SAMPLE 100;",
      "SELECT TOP 10 WITH TIES w.a, w.b FROM s.w w ORDER BY w.b DESC;",
      "MERGE INTO s.x tgt USING s.y src ON tgt.k = src.k WHEN MATCHED THEN UPDATE SET v = src.v, "
      "t = CURRENT_TIMESTAMP WHEN NOT MATCHED THEN INSERT (k, v, t) VALUES (src.k, src.v, CURRENT_TIMESTAMP);",
      "UPDATE tgt FROM s.z tgt, (SELECT k, MAX(v) AS v FROM s.zz GROUP BY k) src SET v = src.v WHERE tgt.k = src.k;",
      "CREATE VOLATILE TABLE vt AS (SELECT a, SUM(b) AS b FROM s.v GROUP BY a) WITH DATA PRIMARY INDEX (a) "
      "ON COMMIT PRESERVE ROWS;",
      "INSERT INTO s.dd (a, b) SELECT a, COUNT(*) FROM s.ee WHERE c = 'x' GROUP BY a UNION ALL "
      "SELECT a, 0 FROM s.ff;",
      // A cell of several statements: the splitter's cut, and completion
      // inside a statement that others precede and follow.
      "SELECT a FROM t;\nSELECT b.c, SUM(d) AS e FROM u b WHERE f = 1 GROUP BY 1;\nSELECT * FROM v WHERE g LIKE 'x%';\n",
  };
  return kStatements;
}

OffLoopLanguageServices::OffLoopLanguageServices(std::shared_ptr<LanguageServer> server, size_t stackBytes)
    : server_(std::move(server)), stackBytes_(stackBytes) {}

OffLoopLanguageServices::~OffLoopLanguageServices() { Stop(); }

Error OffLoopLanguageServices::HandleCompleteRequest(const MsgReceipt& r) { return Push(r); }

Error OffLoopLanguageServices::HandleInspectRequest(const MsgReceipt& r) { return Push(r); }

Error OffLoopLanguageServices::Push(const MsgReceipt& r) {
  std::vector<MsgReceipt> superseded;
  bool inline_ = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return Error();  // shutting down: nobody waits for the answer
    Job job{r, SupersedeKey(r)};
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->key == job.key) {
        superseded.push_back(std::move(it->receipt));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    // The running request of the same cell, or a warm-up statement, gives way.
    if (running_ && (runningKey_.empty() || runningKey_ == job.key)) running_->Cancel();
    waiting_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = platform::SizedStackThread(stackBytes_, [this] { Loop(); });
    if (!thread_.joinable()) {
      // No thread to be had: answer here rather than never.
      waiting_.pop_back();
      inline_ = true;
    }
    cv_.notify_one();
  }
  for (const auto& old : superseded) {
    if (Error err = server_->AnswerNothing(old); !err.ok())
      log::Debugf("Unable to answer a superseded request: {}", err);
  }
  if (inline_) {
    return IsComplete(r) ? server_->Complete(r, Context::Background()) : server_->Inspect(r, Context::Background());
  }
  return Error();
}

void OffLoopLanguageServices::WarmUp() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_ || warming_) return;
  warming_ = true;
  if (!thread_.joinable()) thread_ = platform::SizedStackThread(stackBytes_, [this] { Loop(); });
  cv_.notify_one();
}

void OffLoopLanguageServices::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    waiting_.clear();
    if (running_) running_->Cancel();
    cv_.notify_all();
  }
  // After stopped_ no thread is started, so thread_ no longer changes.
  std::lock_guard<std::mutex> join(joinMu_);
  if (thread_.joinable()) thread_.join();
}

void OffLoopLanguageServices::Loop() {
  const auto& statements = WarmUpStatements();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The statements, then the decisions' start states.
    cv_.wait(lock, [&] {
      return stopped_ || !waiting_.empty() || unprepared_ || (warming_ && warmNext_ <= statements.size());
    });
    if (stopped_) return;
    if (waiting_.empty()) {
      const auto resume = answered_ + kWarmUpPause;
      if (std::chrono::steady_clock::now() < resume) {
        cv_.wait_until(lock, resume, [&] { return stopped_ || !waiting_.empty(); });
        continue;
      }
    }
    if (waiting_.empty() && unprepared_) {
      // After a pause only: the tables' growth takes milliseconds, and a
      // request asked meanwhile (the next keystroke's) would wait for it.
      unprepared_ = false;
      lock.unlock();
      PrepareForRequests();
      lock.lock();
      continue;
    }
    const bool request = !waiting_.empty();
    const Context ctx = request ? Context::WithTimeout(Context::Background(), kRequestBudget)
                                : Context::WithCancel(Context::Background());
    running_ = ctx;
    if (request) {
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      runningKey_ = job.key;
      lock.unlock();
      Run(job, ctx);
      lock.lock();
      answered_ = std::chrono::steady_clock::now();
      unprepared_ = true;
    } else {
      const size_t next = warmNext_++;
      runningKey_.clear();
      lock.unlock();
      if (next < statements.size()) {
        WarmStatement(statements[next], ctx);
      } else {
        WarmStartStates(ctx);
      }
      // A request that interrupts the warm-up finds room as after a request.
      if (!ctx.Done()) PrepareForRequests();
      lock.lock();
      // A statement a request interrupted is parsed again later.
      if (ctx.Done() && !stopped_) warmNext_ = next;
    }
    running_.reset();
    runningKey_.clear();
  }
}

void OffLoopLanguageServices::Run(Job& job, const Context& ctx) {
  const bool complete = IsComplete(job.receipt);
  Error err;
  try {
    err = complete ? server_->Complete(job.receipt, ctx) : server_->Inspect(job.receipt, ctx);
  } catch (const std::exception& e) {
    // Out of memory or a fault in a grammar's own code: the request fails,
    // the kernel and this thread go on.
    err = Error(e.what());
  }
  if (!err.ok()) {
    log::Errorf("{}", err.Wrap(jupyterkernel::KernelLine(complete ? "] Unable to handle complete requst"
                                                                  : "] Unable to handle inspect requst")));
  }
}

void OffLoopLanguageServices::WarmStartStates(const Context& ctx) {
  const auto versions = ParserVersions();
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    const korvelinparser::VendorVersion key{"korvelin", *v, "ryx"};
    if (!korvelinparser::GetCompletionToken(key.vendor, key.version, key.dialect).ok()) continue;
    // A few decisions at a time: a request waits for no more.
    for (size_t next = 0;;) {
      if (ctx.Done()) return;
      std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
      const Result<size_t> after = korvelinparser::PrepareStartStates(key, next);
      if (!after.ok() || *after == next) return;
      next = *after;
    }
  }
}

void OffLoopLanguageServices::WarmStatement(const std::string& statement, const Context& ctx) {
  // Its statements are incomplete on purpose: their syntax errors are no
  // one's, and must not show in the output of a cell running meanwhile.
  korvelinparser::SilencedStandardErrors quiet;
  // The newest configured version that has a parser: the one requests end
  // up with when the connection's own has none.
  const auto versions = ParserVersions();
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    if (!korvelinparser::GetCompletionToken("korvelin", *v, "ryx").ok()) continue;
    // Completed where users complete: at the end, and inside, after a
    // clause's keyword and after a qualifier's dot (the tokens after the
    // cursor take other paths through the grammar than the end does).
    std::vector<size_t> cursors;
    for (const char* after : {"FROM ", "WHERE ", "ON ", "."}) {
      for (size_t at = statement.find(after); at != std::string::npos; at = statement.find(after, at + 1))
        cursors.push_back(at + std::char_traits<char>::length(after));
    }
    cursors.push_back(statement.size());
    try {
      for (size_t at : cursors) {
        if (ctx.Done()) return;
        const korvelinparser::Position cursor =
            getPositionOfEndOfString(kv::DecodeUtf8Lenient(std::string_view(statement).substr(0, at)));
        (void)korvelinparser::GetCompletions(ctx, "korvelin", *v, "ryx", statement, cursor);
      }
      if (!ctx.Done()) (void)korvelinparser::GetParseErrors(ctx, "korvelin", *v, "ryx", statement);
    } catch (const std::exception& e) {
      log::Debugf("Warming the grammar's caches: {}", e.what());
    }
    return;
  }
}

}  // namespace kv::langserver
