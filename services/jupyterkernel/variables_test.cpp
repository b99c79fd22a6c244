/*
 * Runs the variable magics as a cell would, through processMagic with output captured, and then
 * checks the error text, the printed text and what ReplaceVars makes of a string. The variables
 * live in one process-wide instance, so each test starts by clearing it, and the steps within a
 * test build on each other.
 */
#include "services/jupyterkernel/variables.h"

#include <gtest/gtest.h>

#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/recording_sender_test_util.h"

namespace kv::jupyterkernel {
namespace {

class Vars : public ::testing::Test {
 protected:
  void SetUp() override { CellVariables::Instance().Reset(); }

  // Runs a magic inside a cell capture; returns its error text and what it
  // printed (the cell's stream text).
  std::pair<std::string, std::string> Magic(const std::string& text) {
    auto sender = std::make_shared<testing::RecordingSender>();
    MsgReceipt r{testing::Request("execute_request"), {}, SocketGroup{sender, ""}};
    MagicOutcome out;
    {
      // The inner scope ends the capture before the recorded messages are read.
      CellCapture capture(r);
      out = processMagic(text, r);
    }
    EXPECT_FALSE(out.message.has_value());
    std::string printed;
    for (const auto& m : sender->Sent()) {
      // Output may be spread over several stream messages, so their texts are joined; other
      // message types are left out.
      if (m.msg.header.msgType == "stream") printed += m.msg.content["text"].get<std::string>();
    }
    return {!out.error.ok() ? out.error.Text() : "", printed};
  }
  std::string Replace(const std::string& s) { return CellVariables::Instance().ReplaceVars(s); }
};

TEST_F(Vars, DefineAndReplace) {
  EXPECT_EQ(Magic("%var db=mydb, table=mytable").first, "");
  EXPECT_EQ(Replace("select * from ${db}.${table}"), "select * from mydb.mytable");
  EXPECT_EQ(Magic("%var Db=x").first, "");
  EXPECT_EQ(Replace("${db} ${Db} ${DB}"), "mydb x ${DB}");
  // Three near misses stay as written: no braces, a space inside the braces, and no closing brace.
  EXPECT_EQ(Replace("$db ${ db} ${db"), "$db ${ db} ${db");
}

TEST_F(Vars, ValuesAreNotScannedAgain) {
  Magic("%var a=\"${b}\", b=x, c=\"$}{\"");
  // In "${${b}}" the first "}" closes "${${b}", which is unknown, so "$" and "{" are copied
  // singly; then "${b}" gives x and the last "}" follows.
  EXPECT_EQ(Replace("${a}|${b}|${c}|${${b}}"), "${b}|x|$}{|${x}");
}

TEST_F(Vars, MissingValues) {
  EXPECT_EQ(Magic("%var a").first, "No value specified for a");
  EXPECT_EQ(Magic("%var a=1, b, c").first, "No value(s) specified for b, c (other values were set)");
  EXPECT_EQ(Replace("${a}"), "1");
}

TEST_F(Vars, List) {
  EXPECT_EQ(Magic("%lsvar"), std::make_pair(std::string(), std::string("No variables defined. Use %var to define a variable.")));
  Magic("%var a=, b=2");
  EXPECT_EQ(Magic("%lsvar").second, "a = \"\"\nb = \"2\"\n");
  EXPECT_EQ(Magic("%lsvar a, b, zz").second, "a = <undefined>\nb = \"2\"\nzz = <undefined>\n");
  EXPECT_EQ(Replace("[${a}]"), "[]");
  EXPECT_EQ(Magic("%lsvar 1a").first,
            "Invalid variable name '1a' - must start with alpha, followed by zero or more alpha numeric");
}

TEST_F(Vars, Remove) {
  Magic("%var a=1, b=2");
  EXPECT_EQ(Magic("%rmvar").first, "Must specify one or more variable names");
  // Removing a name that was never defined is not an error.
  EXPECT_EQ(Magic("%rmvar nothere").first, "");
  EXPECT_EQ(Magic("%rmvar a").first, "");
  EXPECT_EQ(Replace("${a}${b}"), "${a}2");
  EXPECT_NE(Magic("%rmvar b, 9x").first, "");
  EXPECT_EQ(Replace("${b}"), "${b}");  // removed before the invalid name stopped it
}

}  // namespace
}  // namespace kv::jupyterkernel
