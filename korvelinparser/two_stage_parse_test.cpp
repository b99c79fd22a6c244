// The two-stage parse against the one full-context stage it stands in for:
// the same trees, diagnostics and completion candidates. And the bounds on
// a parse: nesting, the thread's stack, cancellation, input size.
#include "korvelinparser/two_stage_parse.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/completion.h"
#include "korvelinparser/diagnostics.h"
#include "platform/thread.h"
#include "util/utf8.h"

namespace kv::korvelinryx1720 {
#include "korvelin/korvelinryx1720/statement_cases_test.inc"
}  // namespace kv::korvelinryx1720

namespace kv::korvelinparser {
namespace {

const VendorVersion kSql{"korvelin", "17.20", "ryx"};

// What a parse gives its callers, as text.
struct Outcome {
  std::string tree;
  std::vector<std::string> diagnostics;
  std::vector<std::string> items;
  bool includesName = false;
  bool scope = false;
};

Outcome Parse(const std::string& text, PredictionStages stages, bool completions, bool tree = true) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  ParseOptions o;
  o.includeCompletions = completions;
  o.stages = stages;
  o.buildTree = tree;
  auto art = getParseArtifacts(kSql, text, o);
  EXPECT_TRUE(art.ok()) << art.error().Text();
  Outcome out;
  if (!art.ok()) return out;
  out.tree = (*art)->ParseTree()->toStringTree(&(*art)->Parser().Runtime());
  for (const auto& d : (*art)->Diagnostics().GetDiagnostics()) {
    std::string e;
    for (const auto& x : d.GetExpected()) e += x + " ";
    out.diagnostics.push_back(d.GetRange().Text() + " " + d.GetEncountered() + " " + d.GetSource() + " " + e);
  }
  for (const auto& i : (*art)->Completions().GetItems())
    out.items.push_back(std::to_string(i.GetKind()) + ":" + i.GetLabel());
  out.includesName = (*art)->Completions().IncludesName();
  out.scope = (*art)->ObjectScope() != nullptr;
  return out;
}

class TwoStage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::korvelin::Register();
    kv::splitterparser::Register();
  }
};

TEST_F(TwoStage, SameTreesAndDiagnosticsAsFullContext) {
  std::vector<std::string> texts(korvelinryx1720::kAccepted.begin(), korvelinryx1720::kAccepted.end());
  for (const auto& s : korvelinryx1720::kRejected) {
    for (const std::string& form : {s, s + ";", "CREATE PROCEDURE p () BEGIN " + s + " END;"}) texts.push_back(form);
  }
  // Statements whose decisions need full context, and foreign functions.
  for (const char* s : {
           "SELECT a, b FROM db.t x JOIN u y ON x.k = y.k WHERE c LIKE 'x%' GROUP BY 1 ORDER BY 1;",
           "INSERT INTO t (a, b, c, d, e) SELECT a, b, c, d, e FROM u;",
           "SELECT 1; SELECT 2;; SELECT 3",
           "SELECT * FROM db.srv@fn('p', 1, (2, (3))) AS x;",
           "SELECT * FROM db.srv@fn(ON t AS i PARTITION BY a 'rest') AS x;",
           "SELECT * FROM FOREIGN TABLE (SELECT x FROM y)@srv AS ft;",
           "SELECT * FRM t",
           "SELECT a FROM t WHERE",
           "",
       }) {
    texts.push_back(s);
  }
  // Scripts: the first stage's look-ahead stops at each statement's end, so
  // a statement's choices are made without the statements after it (a
  // procedure's inner semicolons included), and an error in one statement
  // of several.
  std::string script;
  for (const auto& s : korvelinryx1720::kAccepted) script += s + (s.empty() || s.back() != ';' ? ";\n" : "\n");
  texts.push_back(script);
  texts.push_back("SELECT a FROM db.t ORDER BY 2 DESC;\nSELECT x.a || y.b FROM db.t x, u y WHERE x.k = y.k;\n"
                  "UPDATE t SET a = a + 1;\nINSERT INTO t VALUES (1, DATE '2024-01-01');\nSELECT a FROM db.t");
  for (const auto& s : korvelinryx1720::kRejected) texts.push_back("SELECT a FROM db.t;\n" + s + ";\nSELECT b FROM u;");
  // Twice: the second round's LL stages meet the full-context choices the
  // first remembered.
  // The remembering LL stage alone too: over a script its walks meet those
  // of the statements before.
  for (int round = 0; round < 2; ++round) {
    for (const auto& text : texts) {
      const Outcome ll = Parse(text, PredictionStages::kFullContextOnly, false);
      const Outcome two = Parse(text, PredictionStages::kTwoStage, false);
      EXPECT_EQ(two.tree, ll.tree) << text;
      EXPECT_EQ(two.diagnostics, ll.diagnostics) << text;
      const Outcome remembered = Parse(text, PredictionStages::kFullContextRemembered, false);
      EXPECT_EQ(remembered.tree, ll.tree) << text;
      EXPECT_EQ(remembered.diagnostics, ll.diagnostics) << text;
    }
  }
}

TEST_F(TwoStage, SameCompletionCandidatesAsFullContext) {
  const struct {
    std::string text;
    Position cursor;
  } cases[] = {
      {"SELECT * FROM ", {1, 14}},
      {"SELECT t.co", {1, 11}},
      {"SELECT * FROM db.t x WHERE x.", {1, 29}},
      {"SELECT a FROM t WHERE a = ", {1, 26}},
      {"INSERT INTO t (a, b) SELECT ", {1, 28}},
      {"SELECT * FROM a x;\nSELECT * FROM b y WHERE y.", {2, 26}},
      {"SELECT * FROM db.srv@fn(", {1, 24}},
      {"-- note", {1, 5}},
      {"HELP ", {1, 5}},
      {"SELECT 1;\n", {2, 0}},
      // Full-context choices before and after the cursor.
      {"SELECT x.a1, SUM(y.b) AS total\nFROM db.t1 x JOIN u y ON x.k = y.k\nWHERE c = 1 ORDER BY 1;", {2, 5}},
      {"SELECT x.a1, SUM(y.b) AS total\nFROM db.t1 x JOIN u y ON x.k = y.k\nWHERE c = 1 ORDER BY 1;", {3, 6}},
      {"SELECT x.a1, SUM(y.b) AS total\nFROM db.t1 x JOIN u y ON x.k = y.k\nWHERE c = 1 ORDER BY 1;", {1, 9}},
  };
  // Twice, as for the trees.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto ll = GetCompletions(kv::Context::Background(), "korvelin", "17.20", "ryx", c.text, c.cursor,
                               PredictionStages::kFullContextOnly);
      auto two = GetCompletions(kv::Context::Background(), "korvelin", "17.20", "ryx", c.text, c.cursor);
      ASSERT_TRUE(ll.ok() && two.ok()) << c.text;
      ASSERT_EQ(two->GetItems().size(), ll->GetItems().size()) << c.text;
      for (size_t i = 0; i < ll->GetItems().size(); ++i) {
        EXPECT_EQ(two->GetItems()[i].GetKind(), ll->GetItems()[i].GetKind()) << c.text;
        EXPECT_EQ(two->GetItems()[i].GetLabel(), ll->GetItems()[i].GetLabel()) << c.text;
      }
      EXPECT_EQ(two->GetNames(), ll->GetNames()) << c.text;
      EXPECT_EQ(two->GetAliases(), ll->GetAliases()) << c.text;
      EXPECT_EQ(two->IncludesName(), ll->IncludesName()) << c.text;
    }
  }
  // The marked texts themselves, with completions on.
  for (const std::string text : {"SELECT * FROM !%^&", "SELECT * FROM db.t WHERE  FakeName1!%^&"}) {
    const Outcome ll = Parse(text, PredictionStages::kFullContextOnly, true);
    const Outcome two = Parse(text, PredictionStages::kTwoStage, true);
    EXPECT_EQ(two.items, ll.items) << text;
    EXPECT_EQ(two.includesName, ll.includesName) << text;
    EXPECT_EQ(two.scope, ll.scope) << text;
    EXPECT_EQ(two.diagnostics, ll.diagnostics) << text;
  }
}

// Completion and inspection parse without a tree, and their LL predictions
// go to full context at once after a cached walk to a conflict: their
// diagnostics, completion items and object scope are those of the reference
// parse (the run time's own predictions, with a tree), on whole statements
// (with their errors) and on statements marked at each word and after each
// dot. Twice: the second round meets remembered choices and filled caches.
TEST_F(TwoStage, CompletionAndInspectionParsesAgreeWithTheReference) {
  std::vector<std::string> texts(korvelinryx1720::kAccepted.begin(), korvelinryx1720::kAccepted.end());
  texts.insert(texts.end(), korvelinryx1720::kRejected.begin(), korvelinryx1720::kRejected.end());
  for (const char* s : {
           "SELECT o.region, SUM(o.amount) AS total FROM sales.orders o JOIN sales.customers c ON c.id = o.cust_id "
           "WHERE o.placed >= DATE '2023-01-01' AND c.segment = 'retail' ORDER BY 2 DESC;",
           "SELECT COALESCE(e.dept, 'none'), COUNT(DISTINCT e.id) FROM hr.employees e WHERE e.id NOT IN "
           "(SELECT l.id FROM hr.leavers l) AND CASE WHEN e.grade >= 3 THEN 1 ELSE 0 END = 1 GROUP BY 1;",
           "SELECT * FROM db.srv@fn(ON t AS i PARTITION BY a 'rest') AS x;",
           "SELECT * FROM FOREIGN TABLE (SELECT x FROM y)@srv AS ft;",
           "UPDATE t FROM s.a t, s.b u SET c = u.c + 1 WHERE t.k = u.k;",
           "SELECT s.store_id, ROW_NUMBER() OVER (PARTITION BY s.store_id ORDER BY s.net DESC) AS rnk FROM "
           "retail.daily_sales s WHERE s.sale_day BETWEEN DATE '2024-01-01' AND DATE '2024-03-31' QUALIFY rnk <= 5;",
           "WITH monthly (mon, cnt) AS (SELECT TRIM(BOTH FROM UPPER(w.city)) || '-' || CAST(EXTRACT(MONTH FROM "
           "w.obs_date) AS VARCHAR(2)), COUNT(*) FROM weather.obs w WHERE w.temp_c IS NOT NULL GROUP BY 1) "
           "SELECT m.mon, NULLIF(m.cnt, 0) FROM monthly m WHERE m.cnt > 10;",
           "SELECT p.sku FROM catalog.products p WHERE NOT EXISTS (SELECT 1 FROM catalog.recalls r WHERE r.sku = "
           "p.sku) AND p.category IN ('garden', 'tools') ORDER BY 1;",
           "SELECT SUM(y.b) AS total FROM db.t x JOIN db.u y ON x.k = y.k;",
           "SELECT a, b c d, FROM t;",
           "SELECT (a FROM t WHERE",
           "CREATE TABLE t (a INTEGER,",
       }) {
    texts.push_back(s);
  }
  std::vector<std::string> marked;
  for (const auto& text : texts) {
    if (text.size() > 300) continue;
    for (size_t at = 0; at <= text.size(); ++at) {
      if (at == text.size() || text[at] == ' ' || (at > 0 && text[at - 1] == '.'))
        marked.push_back(text.substr(0, at) + kCompletionMarker + text.substr(at));
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& text : texts) {
      const Outcome reference = Parse(text, PredictionStages::kFullContextOnly, false);
      const Outcome inspection = Parse(text, PredictionStages::kTwoStage, false, false);
      EXPECT_EQ(inspection.diagnostics, reference.diagnostics) << text;
    }
    for (const auto& text : marked) {
      const Outcome reference = Parse(text, PredictionStages::kFullContextOnly, true);
      const Outcome completion = Parse(text, PredictionStages::kFullContextRemembered, true, false);
      EXPECT_EQ(completion.diagnostics, reference.diagnostics) << text;
      EXPECT_EQ(completion.items, reference.items) << text;
      EXPECT_EQ(completion.includesName, reference.includesName) << text;
      EXPECT_EQ(completion.scope, reference.scope) << text;
    }
  }
}

std::string Nested(int depth) { return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')') + " FRM t"; }

// Parentheses nested past the bound are refused before the parse. Nesting of
// other kinds is bounded by the parsing thread's stack: a parse on a thread
// with a small one gives up, the same on a large one parses; neither crashes.
TEST_F(TwoStage, NestingIsBounded) {
  auto errors = [](const std::string& text) { return GetParseErrors("korvelin", "17.20", "ryx", text); };
  auto shallow = errors(Nested(50));
  ASSERT_TRUE(shallow.ok()) << shallow.error().Text();
  EXPECT_EQ(shallow->GetDiagnostics().size(), 1u);
  for (int depth : {static_cast<int>(kMaxParseNesting) + 1, 10000}) {
    auto deep = errors(Nested(depth));
    ASSERT_FALSE(deep.ok()) << depth;
    EXPECT_TRUE(deep.error().Is(ErrNestedTooDeep())) << deep.error().Text();
    auto completion = GetCompletions("korvelin", "17.20", "ryx", Nested(depth), {1, 7});
    ASSERT_FALSE(completion.ok()) << depth;
    EXPECT_TRUE(completion.error().Is(ErrNestedTooDeep())) << completion.error().Text();
  }

  std::string cases = "SELECT ";
  for (int i = 0; i < 120; ++i) cases += "CASE WHEN a = 1 THEN ";
  cases += "1";
  for (int i = 0; i < 120; ++i) cases += " END";
  cases += " FRM t";
  kv::Result<DiagnosticList> small = kv::Error("not run"), large = kv::Error("not run");
  platform::SizedStackThread(size_t{256} << 10, [&] { small = errors(cases); }).join();
  platform::SizedStackThread(size_t{64} << 20, [&] { large = errors(cases); }).join();
  ASSERT_FALSE(small.ok());
  EXPECT_TRUE(small.error().Is(ErrNestedTooDeep())) << small.error().Text();
  ASSERT_TRUE(large.ok()) << large.error().Text();
  EXPECT_EQ(large->GetDiagnostics().size(), 1u);
}

TEST_F(TwoStage, CancelledContextStopsTheParse) {
  const Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  std::string cell;
  for (int i = 0; i < 50; ++i) cell += "SELECT a, b FROM t WHERE c = 1;\n";
  auto d = GetParseErrors(ctx, "korvelin", "17.20", "ryx", cell);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().Is(Context::Canceled()));
  auto c = GetCompletions(ctx, "korvelin", "17.20", "ryx", cell, {50, 0});
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().Is(Context::Canceled()));
  // Text past the size bound is not parsed at all.
  auto large = GetParseErrors("korvelin", "17.20", "ryx", std::string(kMaxParseInputBytes + 1, ' '));
  ASSERT_FALSE(large.ok());
  EXPECT_TRUE(large.error().Is(ErrInputTooLarge()));
}

}  // namespace
}  // namespace kv::korvelinparser
