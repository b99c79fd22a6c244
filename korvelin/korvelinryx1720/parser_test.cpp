/*
 * Checks the generated SQL parser from its numbering up to the services built on it: rule indexes,
 * prediction figures and predicates, accepted and rejected texts, statement splitting, aliases,
 * completion scopes and registration. Most tests build a Parse, which runs a rule over a text,
 * records the syntax errors and walks the tree for statement units or aliases; the others drive a
 * parser by hand to reach its stream or its members. Parsing is done under the shared ParseLock, a
 * plain mutex that Parse takes in its constructor. A test that holds the lock itself must
 * therefore not build a Parse until it lets go, or it would lock the same mutex twice.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BaseErrorListener.h"
#include "CommonTokenStream.h"
#include "DefaultErrorStrategy.h"
#include "KorvelinRyx1720IDLexer.h"
#include "KorvelinRyx1720IDParser.h"
#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelin.h"
#include "korvelin/korvelinryx1720/parser_base.h"
#include "korvelin/korvelinryx1720/ryx_parser.h"
#include "korvelin/korvelinryx1720/ryx_parser_internal.h"
#include "korvelin/splitterparser/splitter.h"
#include "korvelinparser/parser.h"
#include "korvelinparser/statement_split.h"
#include "korvelinparser/token_factory.h"
#include "korvelinparser/two_stage_parse.h"
#include "services/logging/logging.h"
#include "atn/ParserATNSimulator.h"
#include "atn/PredictionMode.h"
#include "tree/ParseTreeWalker.h"
#include "tree/TerminalNode.h"
#include "tree/Trees.h"

namespace kv::korvelinryx1720 {
namespace {

using korvelinparser::KorvelinParser;

// Keeps every message, but the offending token and the expected set of the first error alone,
// since later errors may just follow from recovery. The expected tokens have to be asked for
// inside the callback, while the parser still stands in the state where the error arose.
class Recorder : public antlr4::BaseErrorListener {
 public:
  void syntaxError(antlr4::Recognizer* r, antlr4::Token* offending, size_t, size_t, const std::string& msg,
                   std::exception_ptr) override {
    if (messages.empty()) {
      firstOffending = offending != nullptr ? offending->getText() : "";
      auto* p = dynamic_cast<antlr4::Parser*>(r);
      for (auto t : p->getExpectedTokens().toList()) firstExpected.insert(p->getVocabulary().getSymbolicName(t));
    }
    messages.push_back(msg);
  }
  std::vector<std::string> messages;
  std::string firstOffending;
  std::set<std::string> firstExpected;
};

// One finished parse with its results. The tree's nodes belong to the parser, so tree and what is
// found through it can be used just as long as this object lives. The parser also keeps a pointer
// to errors, which ties the object to its place in memory.
struct Parse {
  std::unique_ptr<KorvelinParser> parser;
  Recorder errors;
  antlr4::tree::ParseTree* tree = nullptr;
  std::vector<std::string> sqls;
  std::vector<korvelinparser::Position> offsets;

  explicit Parse(const std::string& text, bool aliases = false) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    parser = NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream(text)).value();
    // The default listener would print to standard error; with it gone, the recorder is the one
    // place where syntax errors show up.
    parser->Runtime().removeErrorListeners();
    parser->Runtime().addErrorListener(&errors);
    tree = aliases ? *parser->RunAliasesRule() : parser->RunMainParseRule();
    // The walk runs for failed parses too, so sqls and offsets then hold whatever units the
    // recovered tree gives. Tests that care about errors look at errors.messages separately.
    walker = NewRYXListener(text);
    antlr4::tree::ParseTreeWalker::DEFAULT.walk(walker.get(), tree);
    sqls = walker->GetSQLs();
    offsets = walker->GetSQLOffsets();
  }
  std::unique_ptr<korvelinparser::KorvelinTreeWalker> walker;
};

// A cast to a reference throws std::bad_cast on the wrong type, so a factory that returned another
// parser would fail the test instead of passing on a null pointer.
KorvelinRyx1720Parser& Concrete(KorvelinParser& p) { return dynamic_cast<KorvelinRyx1720Parser&>(p); }

// Other code and tests name rules by number, so inserting a rule in the middle would shift the
// ones after it without a compile error. Of the 1859 names, 0 to 1858, the last index is checked
// as well, which catches a rule added at the end.
TEST(SqlGrammar, RuleNamesStandAtTheirIndexes) {
  const std::vector<std::pair<size_t, std::string>> stated = {
#include "korvelin/korvelinryx1720/rule_names_test.inc"
  };
  Parse p("");
  const auto& names = p.parser->Runtime().getRuleNames();
  ASSERT_EQ(names.size(), 1859u);
  for (const auto& [index, name] : stated) EXPECT_EQ(names[index], name) << "rule " << index;
  EXPECT_EQ(names[0], "startParser");
  EXPECT_EQ(names[505], "first_mode_ts_fn");
  EXPECT_EQ(names[1853], "findAliases");
  EXPECT_EQ(names[1858], "functionParameterGroup");
  EXPECT_EQ(p.parser->Runtime().getGrammarFileName(), "KorvelinRyx1720IDParser.g4");
  EXPECT_EQ(p.parser->Runtime().getVocabulary().getMaxTokenType(), 1085u);
}

// The grammar's documentation gives 18,956 states and 1,528 decisions. Rules
// 500 to 506 have no written text and are built from what their callers rely
// on, and rule 1323 is a loop instead of left recursion (it owns no
// predicate); rule 202 takes its parameter text with grammar elements (and
// rule 1858 after the documented ones) so that prediction sees the text;
// rule 1455 drops an alternative no input reached and rule 1848 settles its
// semicolon with a predicate, so that neither falls back to full-context
// prediction on every parse; with them the generator gives the figures below. Even with no
// optional part in rules 503 to 506 the count stays above 1,528, so part of
// the difference lies in how the documented figures were made. A change to
// either number means the grammar changed: check it on purpose.
TEST(SqlGrammar, AtnFigures) {
  Parse p("");
  const auto& atn = p.parser->Runtime().getATN();
  EXPECT_EQ(atn.ruleToStartState.size(), 1859u);
  EXPECT_EQ(atn.states.size(), 18965u);
  EXPECT_EQ(atn.getNumberOfDecisions(), 1536u);
  EXPECT_EQ(atn.maxTokenType, 1085u);
}

// Pins each precedence predicate to its number and level. The runtime's test holds when the
// predicate's level is at least the precedence on top of the parser's stack, so a level of 5 holds
// with 0 or 5 on top and fails with 6; the three checks in the loop mark that boundary from both
// sides.
TEST(SqlGrammar, PredicateNumbersAndLevels) {
  struct Level {
    size_t rule, predicate;
    int level;
  };
  const std::vector<Level> levels = {
#include "korvelin/korvelinryx1720/predicate_levels_test.inc"
  };
  ASSERT_EQ(levels.size(), 175u);
  Parse p("");
  auto& parser = Concrete(*p.parser);
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  // Pushes a precedence, asks the predicate with and without a context, and pops again. The unroll
  // has to come before the return: ctx is a local, and the parser would otherwise keep a pointer
  // to it and a leftover precedence that skews the next call.
  auto holdsAt = [&](size_t rule, size_t pred, int top) {
    antlr4::ParserRuleContext ctx;
    parser.enterRecursionRule(&ctx, 0, rule, top);
    bool v = parser.sempred(nullptr, rule, pred);
    bool withCtx = parser.sempred(&ctx, rule, pred);
    EXPECT_EQ(v, withCtx) << rule << "/" << pred;
    parser.unrollRecursionContexts(nullptr);
    return v;
  };
  for (const auto& l : levels) {
    EXPECT_TRUE(holdsAt(l.rule, l.predicate, 0)) << l.rule << "/" << l.predicate;
    EXPECT_TRUE(holdsAt(l.rule, l.predicate, l.level)) << l.rule << "/" << l.predicate;
    EXPECT_FALSE(holdsAt(l.rule, l.predicate, l.level + 1)) << l.rule << "/" << l.predicate;
  }
  // The plain predicates: foreign text's is always false; a statement's
  // closing semicolon holds where no semicolon comes next (here the end).
  EXPECT_FALSE(parser.sempred(nullptr, 56, 3));
  // With precedence 5 on the stack the answer is still false, so this predicate doesn't act as a
  // level test.
  EXPECT_FALSE(holdsAt(56, 3, 5));
  EXPECT_TRUE(parser.sempred(nullptr, 1848, 176));

  // The number in the message depends on what is unknown. For a rule with predicates, such as 56
  // or 167, it is the predicate's number; for a rule without any, such as 1857, it is the rule's.
  // The largest size_t is printed as -1, so the rule number goes out as a signed value.
  const struct {
    size_t rule, predicate;
    const char* error;
  } unknown[] = {
      {56, 2, "No predicate with index: 2"},
      {0, 0, "No predicate with index: 0"},
      {static_cast<size_t>(-1), 0, "No predicate with index: -1"},
      {167, 21, "No predicate with index: 21"},
      {1857, 0, "No predicate with index: 1857"},
  };
  for (const auto& u : unknown) {
    try {
      parser.sempred(nullptr, u.rule, u.predicate);
      ADD_FAILURE() << "no error for " << u.rule << "/" << u.predicate;
    } catch (const NoPredicateError& e) {
      EXPECT_STREQ(e.what(), u.error);
    }
  }
}

// The tokens that may begin a statement, as the grammar's symbolic names. A change that adds or
// drops a statement's first word has to be made here too.
const std::set<std::string> kStatementStarts = {
    "KW_ABORT", "KW_ALTER", "KW_AS", "KW_BEGIN", "KW_BT", "KW_CALL", "KW_CD", "KW_CHECKPOINT", "KW_CM",
    "KW_COLLECT", "KW_COMMENT", "KW_COMMIT", "KW_CREATE", "KW_CT", "KW_CURRENT", "KW_CV", "KW_DATABASE",
    "KW_DELETE", "KW_DIAGNOSTIC", "KW_DROP", "KW_DUMP", "KW_DYNAMIC", "KW_ECHO", "KW_END", "KW_ET", "KW_EXEC",
    "KW_EXECUTE", "KW_EXPLAIN", "KW_FOR", "KW_GIVE", "KW_GRANT", "KW_HELP", "KW_INITIATE", "KW_INSERT", "KW_LOCK",
    "KW_LOGGING", "KW_MERGE", "KW_MIXWELL", "KW_MODIFY", "KW_NONTEMPORAL", "KW_RELEASE", "KW_RENAME", "KW_REPLACE",
    "KW_REPLICATION", "KW_RESTART", "KW_RESTORE", "KW_REVALIDATE", "KW_REVOKE", "KW_ROLLBACK", "KW_ROLLFORWARD",
    "KW_SELECT", "KW_SET", "KW_SHOW", "KW_SS", "KW_TRANSACTIONTIME", "KW_UPDATE", "KW_VALIDTIME", "KW_WITH",
    "UK_FLUSH", "UK_INCREMENTAL", "UK_NONSEQUENCED", "UK_SEQUENCED", "UK_STATIC", "SEMICOLON", "OPENPAREN",
};

TEST(SqlGrammar, EmptyCellAndMarkerExpectAStatementStart) {
  // The set swallows duplicates, so the count catches a name entered twice in place of another.
  ASSERT_EQ(kStatementStarts.size(), 65u);
  for (const std::string text : {"", "!%^&"}) {
    Parse p(text);
    ASSERT_EQ(p.errors.messages.size(), 1u) << text;
    std::vector<std::string> extra, missing;
    // Differences in both directions are needed: one alone would miss either a token the grammar
    // newly expects or one it no longer does. set_difference relies on sorted input, which
    // std::set gives.
    std::set_difference(p.errors.firstExpected.begin(), p.errors.firstExpected.end(), kStatementStarts.begin(),
                        kStatementStarts.end(), std::back_inserter(extra));
    std::set_difference(kStatementStarts.begin(), kStatementStarts.end(), p.errors.firstExpected.begin(),
                        p.errors.firstExpected.end(), std::back_inserter(missing));
    EXPECT_TRUE(extra.empty() && missing.empty())
        << text << " extra: " << testing::PrintToString(extra) << " missing: " << testing::PrintToString(missing);
    EXPECT_TRUE(p.sqls.empty()) << text;
  }
}

TEST(SqlGrammar, StatementUnits) {
  const struct {
    std::string text;
    std::vector<std::string> sqls;
  } cases[] = {
      {";", {";"}},
      {";;", {";", ";"}},
      {"SELECT 1;", {"SELECT 1;"}},
      {"SELECT 1;;", {"SELECT 1;", ";"}},
      {"SELECT 1 SELECT 2", {"SELECT 1", " SELECT 2"}},
      {"SELECT 1; SELECT 2", {"SELECT 1;", " SELECT 2"}},
      {"EXPLAIN LOCKING TABLE t FOR ACCESS SELECT * FROM t;", {"EXPLAIN LOCKING TABLE t FOR ACCESS SELECT * FROM t;"}},
      {"-- c\nSEL a FROM t; /* x */ DEL FROM t;", {"-- c\nSEL a FROM t;", " /* x */ DEL FROM t;"}},
  };
  for (const auto& c : cases) {
    Parse p(c.text);
    EXPECT_TRUE(p.errors.messages.empty()) << c.text << ": " << (p.errors.messages.empty() ? "" : p.errors.messages.front());
    EXPECT_EQ(p.sqls, c.sqls) << c.text;
  }
  Parse two("SELECT 1; SELECT 2");
  ASSERT_EQ(two.offsets.size(), 2u);
  EXPECT_EQ(two.offsets[0].Line, 1);
  // An offset marks where a unit ends, not where it begins. "SELECT 1;" has 9 characters, and "
  // SELECT 2" adds 9 more with its leading blank, which gives 18. Lines count from 1.
  EXPECT_EQ(two.offsets[0].Character, 9);
  EXPECT_EQ(two.offsets[1].Line, 1);
  EXPECT_EQ(two.offsets[1].Character, 18);
}

// CHECK isn't among the statement starts, so the very first token has to be the offending one; an
// error further on would mean that some rule had begun to take it.
TEST(SqlGrammar, WorkloadCheckIsNotAStatement) {
  Parse p("CHECK WORKLOAD FOR SELECT 1;");
  ASSERT_FALSE(p.errors.messages.empty());
  EXPECT_EQ(p.errors.firstOffending, "CHECK");
}

TEST(SqlGrammar, RepresentativeStatementsParse) {
  const char* statements[] = {
      "SELECT a, b AS c, COUNT(*) FROM db1.t1 x INNER JOIN t2 y ON x.id = y.id WHERE a > 1 AND b IS NOT NULL "
      "GROUP BY 1, 2 HAVING COUNT(*) > 2 ORDER BY 1 DESC;",
      "SELECT TOP 10 * FROM t SAMPLE 5;",
      "SEL CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t QUALIFY ROW_NUMBER() OVER (PARTITION BY a ORDER BY b) = 1;",
      "WITH w (c) AS (SELECT 1) SELECT c FROM w;",
      "SELECT * FROM t1 UNION ALL SELECT * FROM t2 MINUS SELECT * FROM t3;",
      "SELECT a FROM t WHERE a IN (SELECT b FROM u) AND EXISTS (SELECT 1 FROM v);",
      "SELECT CAST(a AS INTEGER), SUBSTRING(b FROM 1 FOR 2), TRIM(c), a || b FROM t;",
      "INSERT INTO t (a, b) VALUES (1, 'x');",
      "INSERT INTO t SELECT * FROM u;",
      "UPDATE t SET a = a + 1 WHERE b = 2;",
      "DELETE FROM t WHERE a = 1;",
      "MERGE INTO t USING u ON t.a = u.a WHEN MATCHED THEN UPDATE SET b = u.b "
      "WHEN NOT MATCHED THEN INSERT (a, b) VALUES (u.a, u.b);",
      "CREATE TABLE db.t (a INTEGER NOT NULL, b VARCHAR(10) CHARACTER SET LATIN, c DECIMAL(10,2)) PRIMARY INDEX (a);",
      "CREATE MULTISET VOLATILE TABLE vt AS (SELECT * FROM t) WITH DATA ON COMMIT PRESERVE ROWS;",
      "ALTER TABLE t ADD d DATE;",
      "DROP TABLE t;",
      "CREATE VIEW v AS SELECT * FROM t;",
      "REPLACE VIEW v AS LOCKING ROW FOR ACCESS SELECT * FROM t;",
      "GRANT SELECT ON db TO u;",
      "REVOKE SELECT ON db FROM u;",
      "HELP TABLE t;",
      "SHOW TABLE t;",
      "COLLECT STATISTICS COLUMN (a) ON t;",
      "DATABASE db;",
      "CALL db.p(1, 'x');",
      "BT; ET;",
      "COMMIT WORK;",
      "CREATE MACRO m AS (SELECT 1;; SELECT 2;);",
      "EXEC m;",
      "CREATE INDEX (a) ON t;",
      "SELECT * FROM FOREIGN TABLE (SELECT x FROM y)@srv AS ft;",
      "CREATE REPLICATION GROUP g (t1, t2);",
      "COMMENT ON TABLE t AS 'text';",
      "SELECT a FROM t LEFT OUTER JOIN u ON t.a = u.a RIGHT JOIN v ON v.a = u.a FULL OUTER JOIN w ON w.a = v.a;",
      "SELECT a FROM t GROUP BY CUBE (a), GROUPING SETS ((a), ());",
      "SELECT EXTRACT(YEAR FROM d), d + INTERVAL '1' DAY, CURRENT_DATE, CURRENT_TIMESTAMP(0) FROM t;",
      "SELECT a (FORMAT 'YYYY-MM-DD'), b (TITLE 'B') FROM t WHERE a = ? AND b = :v;",
      "SELECT TOP 5 WITH TIES a FROM t ORDER BY a NULLS FIRST;",
      "SELECT * FROM TABLE (f(1)) AS tf;",
      "SELECT a FROM t AS OF TIMESTAMP '2020-01-01 00:00:00';",
      "VALIDTIME SELECT * FROM t;",
      "UPDATE t FROM u SET a = u.a WHERE t.k = u.k;",
      "CREATE SET TABLE t, NO FALLBACK, NO BEFORE JOURNAL (a INT, b CHAR(5) NOT CASESPECIFIC) "
      "UNIQUE PRIMARY INDEX (a) PARTITION BY RANGE_N(a BETWEEN 1 AND 100 EACH 10);",
      "CREATE JOIN INDEX ji AS SELECT a, b FROM t PRIMARY INDEX (a);",
      "CREATE DATABASE d FROM dbc AS PERM = 1000000;",
      "GRANT SELECT, INSERT ON t TO PUBLIC WITH GRANT OPTION;",
      "CREATE PROCEDURE p2 () BEGIN DECLARE x INTEGER DEFAULT 0; WHILE x < 10 DO SET x = x + 1; END WHILE; "
      "IF x = 10 THEN SET x = 0; ELSE SET x = 1; END IF; END;",
      "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW (INSERT INTO u VALUES (1););",
      "COLLECT STATS USING SAMPLE 10 PERCENT COLUMN (a, b) ON t;",
      "SET QUERY_BAND = 'a=b;' FOR SESSION;",
      "ABORT 'x' WHERE 1 = 1;",
      "BEGIN QUERY LOGGING ON ALL;",
      "DUMP EXPLAIN INTO q SELECT * FROM t;",
      "SELECT * FROM FOREIGN TABLE (@BEGIN_PASS_THRU select 1; ) @END_PASS_THRU)@srv AS ft;",
  };
  // No errors alone would not be enough: the listener must also find at least one unit, which
  // shows that the parse went through the statement rules.
  for (const char* s : statements) {
    Parse p(s);
    EXPECT_TRUE(p.errors.messages.empty()) << s << "\n  first error: " << (p.errors.messages.empty() ? "" : p.errors.messages.front());
    EXPECT_FALSE(p.sqls.empty()) << s;
  }
}

#include "korvelin/korvelinryx1720/statement_cases_test.inc"
#include "korvelin/korvelinryx1720/edge_cases_test.inc"

TEST(SqlGrammar, AcceptsAndRejects) {
  for (const auto& s : kAccepted) {
    Parse p(s);
    EXPECT_TRUE(p.errors.messages.empty()) << s << "\n  first error: " << (p.errors.messages.empty() ? "" : p.errors.messages.front());
  }
  for (const auto& s : kRejected) {
    // A bad text has to fail in four settings: alone, with a semicolon, and as the body of a
    // procedure with and without one. The procedure reaches statements through other rules, which
    // could let through a text that the top level refuses.
    for (const std::string& form : {s, s + ";", "CREATE PROCEDURE p () BEGIN " + s + " END;",
                                    "CREATE PROCEDURE p () BEGIN " + s + "; END;"}) {
      Parse p(form);
      EXPECT_FALSE(p.errors.messages.empty()) << form;
    }
  }
}

TEST(SqlGrammar, EdgeCases) {
  for (const auto& c : kEdgeCases) {
    // The verdict must not depend on the closing semicolon, so one expected value serves both
    // forms.
    for (const std::string& form : {c.text, c.text + ";"}) {
      Parse p(form);
      EXPECT_EQ(p.errors.messages.empty(), c.accepted)
          << form << "\n  first error: " << (p.errors.messages.empty() ? "" : p.errors.messages.front());
    }
  }
}

// A rule that consumed tokens stops at the last of them (what the run
// time's walk back from the next token finds). Failures name the rule.
void ExpectStopsAtLastToken(antlr4::tree::ParseTree* node, antlr4::Parser& parser, const std::string& text,
                            antlr4::Token** last) {
  auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node);
  if (rule == nullptr) {
    auto* leaf = dynamic_cast<antlr4::tree::TerminalNode*>(node);
    antlr4::Token* t = leaf != nullptr ? leaf->getSymbol() : nullptr;
    // Tokens error recovery makes up were never read.
    if (t != nullptr && t->getTokenIndex() != INVALID_INDEX) *last = t;
    return;
  }
  // Comparing last before and after the children tells whether this rule read a token. A rule that
  // matched nothing is passed over, because its stop may be the token ahead of it. The function
  // returns void since the ASSERT macros leave by a bare return, and that ends just this level of
  // the recursion.
  antlr4::Token* before = *last;
  for (auto* child : rule->children) ExpectStopsAtLastToken(child, parser, text, last);
  if (*last != before) {
    ASSERT_NE(rule->stop, nullptr) << text;
    EXPECT_EQ(rule->stop->getTokenIndex(), (*last)->getTokenIndex())
        << text << "\n  rule " << parser.getRuleNames()[rule->getRuleIndex()];
  }
}

// The parse services read warm predictions and lexer edges from tables of
// their own; the run time's engines over the same DFAs give the same tokens
// and the same trees.
TEST(SqlGrammar, CachedPredictionsAgreeWithTheRunTime) {
  // Accepted texts are parsed one by one and then as a single script, so that predictions cached
  // by one statement are reused inside a longer parse. Statements without a semicolon get one in
  // the script to keep them apart.
  std::vector<std::string> texts(kAccepted.begin(), kAccepted.end());
  std::string script;
  for (const auto& s : kAccepted) script += s + (s.empty() || s.back() != ';' ? ";\n" : "\n");
  texts.push_back(script);
  texts.push_back("SELECT a FROM db.t ORDER BY 2 DESC;\nSELECT x.a || y.b FROM db.t x, u y WHERE x.k = y.k;\nSEL");
  // Putting the bad text between two good statements makes error recovery run and then resume, and
  // the trees have to agree there as well.
  for (const auto& s : kRejected) texts.push_back("SELECT a FROM db.t;\n" + s + ";\nSELECT /* c */ b FROM u;");
  for (const auto& c : kEdgeCases) texts.push_back(c.text);
  // Held for both rounds, as the parsers share prediction caches. The loop builds its parsers
  // directly because a Parse would try to take this lock again.
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  // Twice: the second round reads what the first cached.
  for (int round = 0; round < 2; ++round) {
    for (const auto& text : texts) {
      auto chars = korvelinparser::NewCharStream(text);
      KorvelinRyx1720IDLexer lexer(chars.get());
      korvelinparser::KorvelinTokenFactory factory;
      lexer.setTokenFactory(&factory);
      lexer.removeErrorListeners();
      antlr4::CommonTokenStream tokens(&lexer);
      tokens.fill();
      // Declared before the parser so that it is destroyed after it; the simulator installed below
      // keeps a reference to this cache.
      antlr4::atn::PredictionContextCache cache;
      KorvelinRyx1720Parser runTime(&tokens);
      auto* own = runTime.getInterpreter<antlr4::atn::ParserATNSimulator>();
      // Replaces the parser's own engine with the library's, over the same DFAs. setInterpreter
      // frees the old simulator and takes over the new one, so own is read while the arguments are
      // built and must not be used afterwards.
      runTime.setInterpreter(
          new antlr4::atn::ParserATNSimulator(&runTime, runTime.getATN(), own->decisionToDFA, cache));
      runTime.getInterpreter<antlr4::atn::ParserATNSimulator>()->setPredictionMode(antlr4::atn::PredictionMode::LL);
      runTime.removeErrorListeners();
      // The tree is compared as text, with rule names and tokens in nested parentheses, because
      // the two parsers build separate nodes that can't be compared by address.
      const std::string expected = runTime.RunMainParseRule()->toStringTree(&runTime);

      for (auto stages : {korvelinparser::PredictionStages::kTwoStage, korvelinparser::PredictionStages::kFullContextOnly}) {
        auto ours = NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream(text)).value();
        auto& rt = ours->Runtime();
        auto* oursTokens = dynamic_cast<antlr4::BufferedTokenStream*>(rt.getTokenStream());
        oursTokens->fill();
        // Tokens are compared before trees, so that a lexer difference is reported as such and not
        // as a puzzling tree mismatch. The buffered stream counts hidden tokens too, so blanks and
        // comments are covered.
        ASSERT_EQ(oursTokens->size(), tokens.size()) << text;
        for (size_t i = 0; i < tokens.size(); ++i) {
          ASSERT_EQ(oursTokens->get(i)->getType(), tokens.get(i)->getType()) << text << " token " << i;
          ASSERT_EQ(oursTokens->get(i)->getText(), tokens.get(i)->getText()) << text << " token " << i;
        }
        // The default error strategy is passed in so that broken texts are repaired as the library
        // does it by default; another strategy would give other trees for them.
        auto* tree = korvelinparser::ParseInStages(
            *ours, [&] { return ours->RunMainParseRule(); }, std::make_shared<antlr4::DefaultErrorStrategy>(),
            nullptr, stages);
        EXPECT_EQ(tree->toStringTree(&rt), expected) << text;
        antlr4::Token* last = nullptr;
        ExpectStopsAtLastToken(tree, rt, text, &last);
      }
    }
  }
}

// The text has an unmatched parenthesis and a semicolon inside, yet the result is one unit: the
// skip ends at the closing parenthesis that the at sign follows, here before srv, and whatever
// stands earlier is plain text.
TEST(SqlGrammar, ForeignTextIsSkipped) {
  Parse p("SELECT * FROM FOREIGN TABLE (anything ( at all ; here)@srv AS ft;");
  EXPECT_TRUE(p.errors.messages.empty()) << (p.errors.messages.empty() ? "" : p.errors.messages.front());
  EXPECT_EQ(p.sqls.size(), 1u);
}

// The parameter text of a foreign function: whatever tokens stand before
// the closing parenthesis (nested groups taken whole), unless input or
// output tables take them first.
TEST(SqlGrammar, ForeignFunctionParameterText) {
  for (const char* s : {
           "SELECT * FROM db.srv@fn('p') AS x;",
           "SELECT * FROM db.srv@fn() AS x;",
           "SELECT * FROM db.srv@fn(SELECT 'a', 1, 2.5 FROM t WHERE x IN (1, (2)), y) AS x;",
           "SELECT * FROM db.srv@fn(ON t 'x') AS x;",
           "SELECT * FROM db.srv@fn(ON t AS i ON db.srv@g(1) AS INPUT PARTITION BY a ORDER BY b 'p') AS x;",
           "SELECT * FROM db.srv@fn(OUT TABLE o(t) 'p', ON) AS x;",
           "SELECT * FROM db.srv@fn(\"quoted\" !%^&) AS x;",
       }) {
    Parse p(s);
    EXPECT_TRUE(p.errors.messages.empty()) << s << "\n  first error: "
                                           << (p.errors.messages.empty() ? "" : p.errors.messages.front());
  }
  // OUT begins output tables, never the text.
  Parse out("SELECT * FROM db.srv@fn(OUT 'x') AS x;");
  ASSERT_FALSE(out.errors.messages.empty());
  EXPECT_EQ(out.errors.firstOffending, "'x'");
  // Text that runs to the end of input: the call misses its parenthesis.
  {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    // Calls the function's rule directly, so no outer rule can add errors or expected tokens of
    // its own. The group (1) is closed but the call is not, and the single error must stand at the
    // end of input and ask for a closing parenthesis alone.
    auto parser = NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream("srv@fn('p', (1)")).value();
    Recorder errors;
    parser->Runtime().removeErrorListeners();
    parser->Runtime().addErrorListener(&errors);
    Concrete(*parser).foreign_function();
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errors.firstOffending, "<EOF>") << errors.messages.front();
    EXPECT_EQ(errors.firstExpected, (std::set<std::string>{"CLOSEPAREN"}));
  }

  // The rule's node holds the text as its own tokens, nested groups included.
  Parse p("SELECT * FROM db.srv@fn('a', (b, (c)), d) AS x;");
  // Looks the node up by rule index in the finished tree, after flattenParameterText has run. The
  // text (b, (c)) nests two groups, yet the node must show 11 direct children, parentheses and
  // commas among them.
  auto nodes = antlr4::tree::Trees::findAllRuleNodes(p.tree, KorvelinRyx1720IDParser::RuleRFUNCTIONPARAMETER);
  ASSERT_EQ(nodes.size(), 1u);
  std::vector<std::string> texts;
  for (auto* child : nodes[0]->children) {
    EXPECT_NE(dynamic_cast<antlr4::tree::TerminalNode*>(child), nullptr);
    // A flattened leaf has to point to its new parent, or walking up from a token would end in a
    // group node that is no longer in the tree.
    EXPECT_EQ(child->parent, nodes[0]);
    texts.push_back(child->getText());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"'a'", ",", "(", "b", ",", "(", "c", ")", ")", ",", "d"}));
  Parse empty("SELECT * FROM db.srv@fn() AS x;");
  auto none = antlr4::tree::Trees::findAllRuleNodes(empty.tree, KorvelinRyx1720IDParser::RuleRFUNCTIONPARAMETER);
  // Without parameters the rule's node is still there, just with no children, so code that looks
  // for it needs no special case for an empty call.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0]->children.empty());
}

// The expected fields are the alias, the qualifier and the table. A table without an alias goes by
// its own name, so db.tab gives tab, db, tab; a missing qualifier is an empty string. Text after
// the table list, such as a WHERE clause, adds nothing.
TEST(SqlGrammar, Aliases) {
  const struct {
    std::string text;
    std::vector<korvelinparser::AliasSpec> want;
  } cases[] = {
      {"SELECT * FROM db.tab AS t", {{"t", "db", "tab"}}},
      {"SELECT * FROM tab t WHERE x", {{"t", "", "tab"}}},
      {"SELECT * FROM db.tab", {{"tab", "db", "tab"}}},
      {"SELECT * FROM tab", {{"tab", "", "tab"}}},
      {"SELECT * FROM a x, b.c y WHERE 1 = 1", {{"x", "", "a"}, {"y", "b", "c"}}},
      {"no tables at all", {}},
  };
  for (const auto& c : cases) {
    Parse p(c.text, /*aliases=*/true);
    EXPECT_EQ(p.walker->GetAliases(), c.want) << c.text;
  }
}

// For a case that isn't recorded, names is left empty and not compared.
struct ScopeCase {
  std::string text;
  bool recorded;
  std::vector<std::string> names;
};

TEST(SqlGrammar, SetObjectScopeShapes) {
  const std::vector<ScopeCase> cases = {
      {"db.tab!%^&", true, {"db", "tab"}},
      {"db.!%^&", true, {"db", ""}},
      {"db . !%^&", true, {"db", ""}},
      {"!%^&", true, {""}},
      {"  !%^&", true, {""}},
      {"db.tab.!%^&", true, {"db", "tab", ""}},
      {"a.b.c!%^&", true, {"a", "b", "c"}},
      {"access.data!%^&", true, {"access", "data"}},  // unreserved keywords are name parts
      {"tab !%^&", false, {}},
      {"a.b.c.d!%^&", false, {}},
      {"select!%^&", false, {}},
      {"a b c d e f g !%^&", false, {}},
      {korvelinparser::FakeName() + "!%^&", true, {""}},
  };
  for (const auto& c : cases) {
    // With completions off, even a fitting shape must leave no scope.
    for (bool completions : {true, false}) {
      std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
      auto p = NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream(c.text)).value();
      auto& parser = Concrete(*p);
      parser.SetIncludeCompletions(completions);
      // Makes the stream settle on its first visible token before the index is read. Blanks are
      // tokens of their own, so with "  !%^&" that index isn't 0, and a reading taken earlier
      // would differ from the one after the call.
      parser.getTokenStream()->LA(1);
      size_t before = parser.getTokenStream()->index();
      parser.setObjectScope({objectkind::table, objectkind::view});
      EXPECT_EQ(parser.getTokenStream()->index(), before);
      const auto* scope = p->GetObjectScope();
      if (!c.recorded || !completions) {
        EXPECT_EQ(scope, nullptr) << c.text;
        continue;
      }
      ASSERT_NE(scope, nullptr) << c.text;
      // Kinds are kept as bit numbers, here 4 for table and 5 for view; column adds 6 further
      // down. The scope pointer stays good across the second call, since that call extends the
      // same object.
      EXPECT_EQ(scope->GetScopes().Bits(), (std::vector<unsigned>{4, 5})) << c.text;
      EXPECT_EQ(scope->GetQualifyingNames(), c.names) << c.text;
      // A later fitting call adds kinds and keeps the first names.
      parser.setObjectScope({objectkind::column});
      EXPECT_EQ(scope->GetScopes().Bits(), (std::vector<unsigned>{4, 5, 6})) << c.text;
      EXPECT_EQ(scope->GetQualifyingNames(), c.names) << c.text;
    }
  }
}

// Here the grammar's own actions make the calls, so this shows which kinds a place in a statement
// allows: 2 and 3, user and database, after INTO, but 4 and 5, table and view, after FOR. After AS
// in the last case no object name is due and no scope is recorded.
TEST(SqlGrammar, ObjectScopeFromAParse) {
  const struct {
    std::string text;
    std::vector<unsigned> kinds;  // empty: no object scope
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM db.ta!%^&", {4, 5}, {"db", "ta"}},
      {"INSERT EXPLAIN INTO !%^&", {2, 3}, {""}},
      {"INSERT EXPLAIN FOR !%^&", {4, 5}, {""}},
      {"INSERT EXPLAIN INTO q AS !%^&", {}, {}},
  };
  for (const auto& c : cases) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto p = NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream(c.text)).value();
    // The marker is an error token, so these texts are bound to raise a syntax error; without
    // listeners it stays out of the test's output.
    p->Runtime().removeErrorListeners();
    // Has to be set before the rule runs, because setObjectScope checks the flag when the actions
    // fire and nothing is recorded afterwards.
    p->SetIncludeCompletions(true);
    p->RunMainParseRule();
    const auto* scope = p->GetObjectScope();
    if (c.kinds.empty()) {
      EXPECT_EQ(scope, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(scope, nullptr) << c.text;
    EXPECT_EQ(scope->GetScopes().Bits(), c.kinds) << c.text;
    EXPECT_EQ(scope->GetQualifyingNames(), c.names) << c.text;
  }
}

TEST(SqlGrammar, TokenTests) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto p = NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream("SELECT access x , ( ) . * ?\\cust ?")).value();
  auto& s = *p->Runtime().getTokenStream();
  // LT counts visible tokens from 1 and consumes none, so tok(i) gives the i-th token whenever it
  // is called.
  auto tok = [&](int i) { return s.LT(i); };
  EXPECT_TRUE(p->IsReservedWord(tok(1)) && p->IsKeyword(tok(1)) && !p->IsUnreservedKeyword(tok(1)));
  EXPECT_TRUE(p->IsUnreservedKeyword(tok(2)) && p->IsKeyword(tok(2)) && !p->IsReservedWord(tok(2)));
  EXPECT_TRUE(p->IsName(tok(3)) && !p->IsKeyword(tok(3)));
  EXPECT_TRUE(p->IsComma(tok(4)));
  EXPECT_TRUE(p->IsLeftParenthesis(tok(5)));
  EXPECT_TRUE(p->IsRightParenthesis(tok(6)));
  EXPECT_TRUE(p->IsDot(tok(7)));
  EXPECT_TRUE(p->IsAsterisk(tok(8)));
  EXPECT_EQ(p->GetParameterName(tok(9)), "cust");
  EXPECT_EQ(static_cast<int>(tok(9)->getType()), p->GetNamedParameterTokenType());
  // A plain question mark has another token type than a named one, so it gives an empty name, not
  // an error.
  EXPECT_EQ(p->GetParameterName(tok(10)), "");
  EXPECT_EQ(static_cast<int>(tok(10)->getType()), p->GetParameterTokenType());
  EXPECT_EQ(tok(11)->getType(), antlr4::Token::EOF);
  // End of input has no KW_ or UK_ name to test; HasPrefix turns it away first, so it counts as no
  // keyword.
  EXPECT_FALSE(p->IsKeyword(tok(11)) || p->IsName(tok(11)));
}

TEST(SqlGrammarRegistration, RegisteredUnderItsKey) {
  // The registration's line goes to the log, never to a standard stream.
  struct Lines : kv::log::Sink {
    void Write(std::string_view line) override { text += line; }
    std::string text;
  };
  // The sink goes in before the first Register call, as the line is written during that call. It
  // is shared, so logged->text can still be read after SetOutput(nullptr) has detached it.
  auto logged = std::make_shared<Lines>();
  kv::log::SetOutput(logged);
  kv::log::SetFormat(kv::log::Format::kPlain);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  kv::korvelin::Register();
  kv::korvelin::Register();
  EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
  kv::log::SetOutput(nullptr);
  // Two calls leave one line, so registering again does nothing. A test that registers earlier in
  // the same process would use that line up; the other test that calls Register stands after this
  // one.
  EXPECT_EQ(logged->text, "level=info msg=\"init 1720\"\n");
  kv::splitterparser::Register();

  EXPECT_EQ(*korvelinparser::GetCompletionToken("korvelin", "17.20", "ryx"), "!%^&");
  // The version is part of the key: an unregistered one gives an error that names all three parts,
  // not the nearest parser.
  EXPECT_EQ(korvelinparser::CreateParser("korvelin", "16.20", "ryx", korvelinparser::NewCharStream("x")).error().Text(),
            "No parser for Vendor korvelin Version 16.20 Dialect ryx");

  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto p = korvelinparser::CreateParser("korvelin", "17.20", "ryx", korvelinparser::NewCharStream("SELECT a"));
  ASSERT_TRUE(p.ok());
  auto* tokens = dynamic_cast<antlr4::BufferedTokenStream*>((*p)->Runtime().getTokenStream());
  tokens->fill();
  std::vector<size_t> columns, lines;
  for (auto* t : tokens->getTokens())
    if (t->getType() != antlr4::Token::EOF) columns.push_back(t->getCharPositionInLine()), lines.push_back(t->getLine());
  // Token columns mark the end, not the start: SELECT ends at 6, the blank at 7 and a at 8. The
  // statement offsets in StatementUnits count the same way.
  EXPECT_EQ(columns, (std::vector<size_t>{6, 7, 8}));
  EXPECT_EQ(lines, (std::vector<size_t>{1, 1, 1}));
}

TEST(SqlGrammarRegistration, SplitSQLUsesTheGrammarAndFallsBackOnErrors) {
  kv::korvelin::Register();
  kv::splitterparser::Register();
  // No semicolon stands between the two statements, so a cut here can come just from the SQL
  // grammar; a splitter that cuts at semicolons would return one piece.
  EXPECT_EQ(korvelinparser::SplitSQL("korvelin", "17.20", "ryx", "SELECT 1 SELECT 2"),
            (std::vector<std::string>{"SELECT 1", " SELECT 2"}));
  // A syntax error: the splitter grammar cuts at the semicolons instead.
  testing::internal::CaptureStderr();
  EXPECT_EQ(korvelinparser::SplitSQL("korvelin", "17.20", "ryx", "SELECT FROM FROM; SELECT 2;"),
            (std::vector<std::string>{"SELECT FROM FROM;", " SELECT 2;"}));
  // Ends the capture and drops what the fallback may have written. It can't be left out, since
  // gtest allows one capture of a stream at a time.
  testing::internal::GetCapturedStderr();
}

// A long cell must give exactly one unit for each statement. The line break after the last
// semicolon must not become a unit of its own, and the varying names and numbers keep the
// statements from being copies of one another.
TEST(SqlGrammar, ThreeHundredStatementCell) {
  std::string cell;
  for (int i = 0; i < 300; ++i)
    cell += "SELECT a" + std::to_string(i) + ", b FROM db.t" + std::to_string(i % 7) + " WHERE c = " +
            std::to_string(i) + " ORDER BY 1;\n";
  Parse p(cell);
  EXPECT_TRUE(p.errors.messages.empty());
  EXPECT_EQ(p.sqls.size(), 300u);
}

}  // namespace
}  // namespace kv::korvelinryx1720
