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

class Errors : public antlr4::BaseErrorListener {
 public:
  void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t col, const std::string& msg,
                   std::exception_ptr) override {
    messages.push_back(std::to_string(line) + ":" + std::to_string(col) + " " + msg);
  }
  std::vector<std::string> messages;
};

std::unique_ptr<korvelinparser::KorvelinParser> Make(const std::string& text) {
  return NewKorvelinRyx1720ParserFactory(korvelinparser::NewCharStream(text)).value();
}

std::vector<std::string> ErrorsOf(const std::string& text) {
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto p = Make(text);
  Errors errors;
  p->Runtime().removeErrorListeners();
  p->Runtime().addErrorListener(&errors);
  p->RunMainParseRule();
  return errors.messages;
}

TEST(SqlGrammarCoverage, EveryStatedRuleIndex) {
  const std::vector<std::pair<size_t, std::string>> stated = {
#include "korvelin/korvelinryx1720/stated_rules_test.inc"
  };
  std::lock_guard<std::mutex> lock(kv::antlr::ParseLock());
  auto p = Make("");
  const auto& names = p->Runtime().getRuleNames();
  ASSERT_EQ(names.size(), 1858u);
  for (const auto& [index, name] : stated) {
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
  ASSERT_NE(sa, sb);
  EXPECT_EQ(sa->getPredictionMode(), antlr4::atn::PredictionMode::LL);
  EXPECT_EQ(&sa->decisionToDFA, &sb->decisionToDFA);
  EXPECT_EQ(&sa->atn, &sb->atn);
  EXPECT_NE(&sa->getSharedContextCache(), &sb->getSharedContextCache());
  a->RunMainParseRule();
  b->RunMainParseRule();
}

// Statements of every family, with and without the prefixes a unit allows.
TEST(SqlGrammarCoverage, FamiliesParse) {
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
      "SELECT a FROM t1 SELECT b FROM t2",
  };
  for (const auto& text : ok) EXPECT_THAT(ErrorsOf(text), testing::IsEmpty()) << text;
}

TEST(SqlGrammarCoverage, ErrorsAreReported) {
  const std::vector<std::string> bad = {
      "",
      "SELECT FROM WHERE;",
      "INSERT INTO VALUES;",
      "CREATE TABLE (a INTEGER);",
      "UPDATE t SET;",
      "SELECT (1;",
      "GROUP 1 ROLE PRIMARY;",  // the internal replication commands begin with REPLICATION
  };
  for (const auto& text : bad) EXPECT_THAT(ErrorsOf(text), testing::Not(testing::IsEmpty())) << text;
}

}  // namespace
}  // namespace kv::korvelinryx1720
