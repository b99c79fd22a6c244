/*
 * Tests magic dispatch from the cell's text to the map the handler receives. The fixture puts
 * recording handlers into the process-wide MagicTable, and Eval sends text through processMagic,
 * so the cases cover command splitting, lookup and parameter parsing together. Other tests call
 * getParams, getCommandWord and MaskedParamsText directly. Because the table and the configuration
 * registry are shared by the process, SetUp resets the registry and TearDown removes the handlers
 * again.
 */
#include "services/jupyterkernel/magic_dispatch.h"

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/recording_sender_test_util.h"

namespace kv::jupyterkernel {
namespace {

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Registry::Instance().Reset();
    for (const char* c : {"%connect", "%lsmagic", "%addconnect", "%log"}) {
      // Records the command and its map and returns an empty outcome, so an error seen by a test
      // comes from the dispatch itself.
      MagicTable::Instance().Register(c, [this, c](const ParamMap& p, const MsgReceipt&) {
        calls.push_back({c, p});
        return MagicOutcome{};
      });
    }
  }
  void TearDown() override {
    // The handlers capture this fixture; left in the table, they would point at a destroyed object
    // once the test ends.
    for (const char* c : {"%connect", "%lsmagic", "%addconnect", "%log"}) MagicTable::Instance().Remove(c);
  }
  MagicOutcome Eval(const std::string& text) {
    auto sender = std::make_shared<testing::RecordingSender>();
    MsgReceipt r{testing::Request("execute_request"), {}, SocketGroup{sender, ""}};
    return processMagic(text, r);
  }

  std::vector<std::pair<std::string, ParamMap>> calls;
};

// Compares whole maps, so an unexpected extra key fails too. The three "%lsmagic" cases give an
// empty map: the line end is consumed as the separator, and a rest of blanks and tabs skips the
// parser.
TEST_F(Dispatch, ParameterMaps) {
  struct Case {
    std::string text;
    std::string handler;
    ParamMap want;
  } cases[] = {
      {"%%connect prod\nSELECT 1", "%connect",
       {{"0", "prod"}, {"Is Cell Magic", "true"}, {"cellbody", "SELECT 1"}}},
      {"%connect name=Prod, User=Me", "%connect",
       {{"0", "name=Prod"}, {"1", "User=Me"}, {"name", "Prod"}, {"user", "Me"}}},
      {"%lsmagic", "%lsmagic", {}},
      {"%lsmagic\n", "%lsmagic", {}},
      {"%lsmagic \t ", "%lsmagic", {}},
      // Cut at the first line break: the first line is the parameters.
      {"%%connect\nSELECT 1\nFROM t", "%connect",
       {{"0", "SELECT 1"}, {"Is Cell Magic", "true"}, {"cellbody", "FROM t"}}},
      {"%%connect prod", "%connect", {{"0", "prod"}, {"Is Cell Magic", "true"}}},
      // A later parameter with the same key wins.
      {"%connect a=1, A=2", "%connect", {{"0", "a=1"}, {"1", "A=2"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    calls.clear();
    MagicOutcome out = Eval(c.text);
    EXPECT_TRUE(out.error.ok()) << c.text << ": " << out.error.Text();
    // Must be an ASSERT, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u) << c.text;
    EXPECT_EQ(calls[0].first, c.handler) << c.text;
    EXPECT_EQ(calls[0].second, c.want) << c.text;
  }
}

TEST_F(Dispatch, VarKeepsNameCase) {
  // The position entry keeps the full "Db=x", and the name key stays "Db" where another command
  // would get "db".
  auto p = getParams("Db=x", "%var", false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->params, (ParamMap{{"0", "Db=x"}, {"Db", "x"}}));
}

// Covers both places where dispatch fails: the command lookup, which is case-sensitive and sees
// just "%" in "% lsmagic", and the parameter parser. The parser's columns count from zero within
// the parameters: in "a=b=c" the second "=" is at 3.
TEST_F(Dispatch, Errors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"%LSMAGIC", "'%LSMAGIC' is not a supported command"},
      {"%", "'%' is not a supported command"},
      {"% lsmagic", "'%' is not a supported command"},
      {"%foo", "'%foo' is not a supported command"},
      {"%connect a=b=c", "Unexpected Input, Line: 1, Column: 3, Text: '='"},
      {"%connect a=\"x", "Unterminated Quoted Value, Line: 1, Column: 2, Text: '\"x'"},
      {"", "No command specified"},
  };
  for (const auto& c : cases) {
    calls.clear();
    MagicOutcome out = Eval(c.text);
    EXPECT_EQ(!out.error.ok() ? out.error.Text() : "", c.error) << c.text;
    // A failed parse must stop before the handler, even when the command itself was found.
    EXPECT_TRUE(calls.empty()) << c.text << ": the handler must not run";
  }
}

TEST_F(Dispatch, ConnectionManagementWithheld) {
  config::Set("ConnectionManagementAllowed", "true");
  // The first call shows that the handler survives while management is allowed, so its loss after
  // the second call is due to the setting.
  initializeMagics();
  EXPECT_TRUE(MagicTable::Instance().Find("%addconnect").has_value());
  config::Set("ConnectionManagementAllowed", "false");
  initializeMagics();
  EXPECT_EQ(Eval("%addconnect x").error.Text(), "'%addconnect' is not a supported command");
  // Only the management commands are withdrawn; "%connect" has to stay.
  EXPECT_TRUE(MagicTable::Instance().Find("%connect").has_value());
}

TEST(GetCommandWord, Separators) {
  struct Case {
    std::string text, word, rest;
  } cases[] = {
      {"%connect a b", "%connect", "a b"},
      {"%lsmagic\n", "%lsmagic", ""},
      {"%x\ny z", "%x", "y z"},
      {"%x y\nz", "%x", "y\nz"},
      {"%x\ty", "%x\ty", ""},  // a tab separates nothing
      {"%x", "%x", ""},
  };
  for (const auto& c : cases) {
    auto [w, r] = getCommandWord(c.text);
    EXPECT_EQ(w, c.word) << c.text;
    EXPECT_EQ(r, c.rest) << c.text;
  }
}

// Puts secrets in each place the map can hold them: named entries, position entries, the cell body
// and property lists. Entry "3" begins with "props=", so the name before the first "=" does not
// give it away; the search for "password" in the whole value does.
TEST(MaskedParamsText, SecretsNeverInTheClear) {
  ParamMap p{{"0", "name=x"}, {"1", "password=hunter2"}, {"password", "hunter2"},
             {"2", "LogData=tok"}, {"logdata", "tok"},
             {"cellbody", "CREATE USER u AS PASSWORD=abc;"},
             {"props", "logmech=LDAP,logdata=ld-9"}, {"3", "props=encryptdata=false,password=pw-9"}};
  const std::string s = MaskedParamsText(p);
  EXPECT_EQ(s.find("hunter2"), std::string::npos) << s;
  EXPECT_EQ(s.find("tok"), std::string::npos) << s;
  EXPECT_EQ(s.find("abc"), std::string::npos) << s;
  EXPECT_EQ(s.find("ld-9"), std::string::npos) << s;
  EXPECT_EQ(s.find("pw-9"), std::string::npos) << s;
  // Guards against hiding too much: password and logdata are masked in place and must not cause
  // harmless values to be withheld.
  EXPECT_NE(s.find("name=x"), std::string::npos) << s;
}

}  // namespace
}  // namespace kv::jupyterkernel
