// Further checks of the SQL grammar: every rule index other code relies on,
// the parser's prediction set-up, and statements of every family.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BaseErrorListener.h"
#include "internal/antlr/antlr_input.h"
#include "korvelin/korvelinryx1720/ryx_parser.h"
#include "korvelin/korvelinryx1720/ryx_parser_internal.h"
#include "korvelinparser/parser.h"

namespace kv::korvelinryx1720 {
namespace {

// Collects syntax errors as text instead of printing them, so a test can judge a parse by whether
// the list is empty.
class Errors : public antlr4::BaseErrorListener {
 public:
  void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t col, const std::string& msg,
                   std::exception_ptr) override {
    messages.push_back(std::to_string(line) + ":" + std::to_string(col) + " " + msg);
  }
  std::vector<std::string> messages;
};

// Callers take ParseLock first and keep it while they use the parser, because parsers share the
// process's prediction tables.
std::unique_ptr<korvelinparser::KorvelinParser> Make(const std::string& text) {
  return NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream(text)).value();
}

std::vector<std::string> ErrorsOf(const std::string& text) {
  // Held from before the parser is made until after it is destroyed, as locals go in reverse
  // order. The mutex is not recursive, so a caller must not already hold it.
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto p = Make(text);
  Errors errors;
  // Drops the listeners the parser came with, so reports go to this collector alone.
  p->Runtime().removeErrorListeners();
  p->Runtime().addErrorListener(&errors);
  // The tree is not looked at: ANTLR recovers from a syntax error and parses on, so the listener
  // is what tells whether the text was accepted.
  p->RunMainParseRule();
  return errors.messages;
}

TEST(SqlGrammarCoverage, EveryStatedRuleIndex) {
  // The pairs of rule index and name are pasted in at compile time. ANTLR numbers rules by their
  // order in the grammar, so a rule added in the middle shifts the later indexes and shows up
  // here.
  const std::vector<std::pair<size_t, std::string>> stated = {
#include "korvelin/korvelinryx1720/stated_rules_test.inc"
  };
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  // Empty text will do, since only the rule names are read and nothing is parsed.
  auto p = Make("");
  const auto& names = p->Runtime().getRuleNames();
  ASSERT_EQ(names.size(), 1859u);
  for (const auto& [index, name] : stated) {
    // Stops the test before an index past the end is used to read names.
    ASSERT_LT(index, names.size()) << name;
    EXPECT_EQ(names[index], name) << "rule " << index;
  }
}

// Each parser predicts with full context over the process's ATN and decision
// DFAs, with a prediction-context cache of its own.
TEST(SqlGrammarCoverage, PredictionSetUp) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto a = Make("SELECT 1;");
  auto b = Make("SELECT 2;");
  auto* sa = a->Runtime().getInterpreter<antlr4::atn::ParserATNSimulator>();
  auto* sb = b->Runtime().getInterpreter<antlr4::atn::ParserATNSimulator>();
  // Two separate simulators are needed here, or the checks below would compare an object with
  // itself.
  ASSERT_NE(sa, sb);
  // LL goes on to full context where the faster SLL mode could reject valid text.
  EXPECT_EQ(sa->getPredictionMode(), antlr4::atn::PredictionMode::LL);
  // Addresses are compared, not contents: the DFA states one parser adds are there for the next
  // one, which is why parsing needs the lock.
  EXPECT_EQ(&sa->decisionToDFA, &sb->decisionToDFA);
  EXPECT_EQ(&sa->atn, &sb->atn);
  EXPECT_NE(&sa->getSharedContextCache(), &sb->getSharedContextCache());
  // Nothing is asserted on the results; the two runs only have to get through, one after the
  // other, over the shared tables.
  a->RunMainParseRule();
  b->RunMainParseRule();
}

// Statements of every family, with and without the prefixes a unit allows.
TEST(SqlGrammarCoverage, FamiliesParse) {
  // Each entry is parsed alone as a whole unit. The last one holds two statements without a
  // semicolon, which the main rule accepts as well.
  const std::vector<std::string> ok = {
      "SELECT a, b FROM t WHERE a = 1 ORDER BY b;",
      "SELECT CASE WHEN a > 1 THEN 'x' ELSE 'y' END, CAST(b AS INTEGER), SUBSTR(c, 1, 2) FROM t;",
      "SELECT a FROM t WHERE b IN (SELECT c FROM u) AND d BETWEEN 1 AND 5 OR e LIKE 'x%';",
      "SELECT SUM(x), AVG(y), MAX(z) FROM t SAMPLE 10;",
      "DEL FROM t ALL;",
      "BT;", "ET;", "ROLLBACK;", "BEGIN TRANSACTION;", "END TRANSACTION;", "ABORT;",
      "CREATE MULTISET TABLE db.t, NO FALLBACK (id INTEGER, d DATE FORMAT 'YYYY-MM-DD') UNIQUE PRIMARY INDEX (id);",
      "CREATE ROLE r1;",
      "SET ROLE r1;",
      "CREATE DATABASE d1 FROM dbc AS PERM = 1000000;",
      "CREATE USER u1 FROM dbc AS PERM = 0, PASSWORD = secret;",
      "MODIFY USER u1 AS SPOOL = 1000;",
      "DROP DATABASE d1;",
      "RENAME TABLE t TO u;",
      "CREATE PROCEDURE p (IN a INTEGER) BEGIN SET a = 1; END;",
      "CREATE TYPE money AS DECIMAL(10,2) FINAL;",
      "BEGIN QUERY LOGGING ON ALL;",
      "END QUERY LOGGING ON ALL;",
      "EXECUTE m (1, 2);",
      "HELP DATABASE d1;",
      "SET SESSION DATABASE d1;",
      "EXPLAIN SELECT 1;",
      "LOCKING ROW FOR ACCESS SELECT * FROM t;",
      "REPLICATION GROUP 1 ROLE PRIMARY;",
      // replication rulesets and groups
      "CREATE REPLICATION RULESET rs, DEFAULT FOR g AS TABLE LIKE 'a%';",
      "DROP REPLICATION RULESET rs FOR g;",
      "ALTER REPLICATION GROUP g ADD t1;",
      "DROP REPLICATION GROUP g;",
      // foreign servers and foreign text
      "CREATE FOREIGN SERVER srv USING host('h') DO IMPORT WITH syslib.f;",
      "DROP FOREIGN SERVER srv;",
      "SELECT * FROM FOREIGN TABLE (@BEGIN_PASS_THRU select 1 @END_PASS_THRU)@srv AS ft;",
      // functions, procedures, triggers, types, authorizations
      "CREATE FUNCTION f (a INTEGER) RETURNS INTEGER LANGUAGE SQL CONTAINS SQL DETERMINISTIC SQL SECURITY DEFINER "
      "COLLATION INVOKER INLINE TYPE 1 RETURN a + 1;",
      "REPLACE FUNCTION f (a INTEGER) RETURNS INTEGER LANGUAGE C NO SQL EXTERNAL PARAMETER STYLE SQL;",
      "ALTER PROCEDURE p COMPILE;",
      "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW (INSERT INTO u VALUES (1););",
      "CREATE AUTHORIZATION au AS DEFINER TRUSTED USER 'u' PASSWORD 'p';",
      "ALTER TYPE money ADD ATTRIBUTE x INTEGER;",
      "CREATE CAST (money AS INTEGER) WITH FUNCTION f (money) AS ASSIGNMENT;",
      "HELP CAST money;",
      "SET TRANSFORM GROUP FOR TYPE money tg;",
      // indexes, archive, loading, checkpoints
      "CREATE JOIN INDEX ji AS SELECT a, b FROM t PRIMARY INDEX (a);",
      "CREATE HASH INDEX hi (a) ON t;",
      "DROP JOIN INDEX ji;",
      "DUMP d1, USING LOCK;",
      "CHECKPOINT jt, NAMED chk;",
      "BEGIN LOADING t ERRORFILES e1, e2;",
      "END LOADING;",
      "GIVE d1 TO d2;",
      "COLLECT STATS ON t COLUMN a;",
      "CREATE PROFILE pr AS SPOOL = 1000;",
      "DROP VIEW v;", "DROP MACRO m;", "DROP PROCEDURE p;", "DROP USER u1;", "DROP ROLE r1;",
      "CREATE VOLATILE TABLE vt (a INT) ON COMMIT PRESERVE ROWS;",
      // session and display statements
      "SHOW IN XML TABLE t;",
      "DIAGNOSTIC HELPSTATS ON FOR SESSION;",
      "ECHO 'hello';",
      "SET TIME ZONE LOCAL;",
      "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED;",
      // temporal, time series, windows and expressions
      "VALIDTIME SELECT * FROM t;",
      "NONSEQUENCED VALIDTIME SELECT * FROM t;",
      "SELECT NORMALIZE a, p FROM t;",
      "SELECT j.a.b FROM t;",
      "SELECT AVG(x) FROM t GROUP BY TIME (MINUTES(10));",
      "SELECT RANK() OVER (ORDER BY a) FROM t;",
      "SELECT a FROM t GROUP BY ROLLUP (a, b);",
      "SELECT * FROM t PIVOT (SUM(x) FOR y IN ('a' AS a, 'b' AS b)) p;",
      "SELECT * FROM TABLE (f(1)) AS tf;",
      "SELECT * FROM t1 CROSS JOIN t2;",
      "SELECT a FROM t ORDER BY a NULLS FIRST;",
      "SELECT TRIM(BOTH ' ' FROM a), EXTRACT(YEAR FROM d) FROM t WHERE a = ?;",
      "SELECT DATE '2020-01-01', TIMESTAMP '2020-01-01 00:00:00', INTERVAL '1' DAY, CURRENT_DATE - 1;",
      "UPDATE t FROM u SET a = u.a WHERE t.b = u.b;",
      "INSERT t (1, 2);",
      "SELECT a FROM t1 SELECT b FROM t2",
  };
  for (const auto& text : ok) EXPECT_THAT(ErrorsOf(text), testing::IsEmpty()) << text;
}

TEST(SqlGrammarCoverage, ErrorsAreReported) {
  // The empty text is listed because the main rule wants at least one statement.
  const std::vector<std::string> bad = {
      "",
      "SELECT FROM WHERE;",
      "INSERT INTO VALUES;",
      "CREATE TABLE (a INTEGER);",
      "UPDATE t SET;",
      "SELECT (1;",
      "GROUP 1 ROLE PRIMARY;",  // the internal replication commands begin with REPLICATION
      "USING (x INTEGER) INSERT INTO t VALUES (:x);",  // USING belongs to the request form only
      "CREATE REPLICATION RULESET rs FOR GROUP g;",
  };
  // Asks only for some report, so the wording and position of the messages may change freely.
  for (const auto& text : bad) EXPECT_THAT(ErrorsOf(text), testing::Not(testing::IsEmpty())) << text;
}

// A range level is RANGE or one of RANGE#L1 to RANGE#L62, one token.
TEST(SqlGrammarCoverage, RangeLevelWords) {
  std::vector<std::string> words = {"RANGE"};
  // Both ends are included, RANGE#L1 and RANGE#L62, which makes 63 words with the plain RANGE.
  for (int i = 1; i <= 62; ++i) words.push_back("RANGE#L" + std::to_string(i));
  for (const auto& w : words) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto p = Make(w);
    Errors errors;
    // The rule method belongs to the generated class, so the base reference is cast down; a parser
    // of another class would throw std::bad_cast.
    auto& parser = dynamic_cast<KorvelinRyx1720Parser&>(p->Runtime());
    parser.removeErrorListeners();
    parser.addErrorListener(&errors);
    // Enters the grammar at this one rule and not at the main one, so a bare word can be tested
    // without a statement around it.
    auto* ctx = parser.rangelevel_word();
    EXPECT_THAT(errors.messages, testing::IsEmpty()) << w;
    EXPECT_EQ(ctx->getText(), w);
    // A rule called directly does not ask for the end of input, so leftover tokens would go
    // unreported without this check.
    EXPECT_EQ(parser.getCurrentToken()->getType(), antlr4::Token::EOF) << w;
  }
  // No input, a different keyword, and the first number past the upper bound of 62.
  for (const std::string w : {"", "PARTITION", "RANGE#L63"}) {
    std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
    auto p = Make(w);
    Errors errors;
    auto& parser = dynamic_cast<KorvelinRyx1720Parser&>(p->Runtime());
    parser.removeErrorListeners();
    parser.addErrorListener(&errors);
    parser.rangelevel_word();
    EXPECT_THAT(errors.messages, testing::Not(testing::IsEmpty())) << w;
  }
}

}  // namespace
}  // namespace kv::korvelinryx1720
