/*
 * Runs magic cells through the real dispatch and checks the command table, the listings, the help
 * texts and the withholding of connection management. The magic table, the configuration registry,
 * the line and cell settings and the connect services are process-wide, so the fixture sets them
 * up before each test and puts them back afterwards. Tests that need the complete listing first
 * call LandEverything, which gives the unavailable words a do-nothing handler. Expected lists are
 * mostly derived from BuiltInHelpCommands, so they follow the order of the help tables.
 */
#include "services/jupyterkernel/magics/magics.h"

#include <set>

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/magics/connect_magic.h"
#include "services/jupyterkernel/magics/help_texts.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/jupyterkernel/magics/snippets.h"

namespace kv::jupyterkernel::magics {
namespace {

using testing::Ran;
using testing::RunMagic;

// Holds the shared set-up. landed_ records the words whose handlers a test replaced, and a test
// that registers one by hand must add it there, or the handler stays for the tests that follow.
class Magics : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Registry::Instance().Reset();
    // Must be set before InstallMagics, which reads it while building the help tables; only the
    // exact value "true" keeps the connection commands.
    config::Set("ConnectionManagementAllowed", "true");
    InstallMagics();
    SetLineSettings({});
    SetCellSettings({});
  }
  // The order matters: the pretended handlers go first, since InstallMagics keeps what is already
  // registered, and the configuration is set before the tables are rebuilt.
  void TearDown() override {
    // Put back the stand-ins for handlers a test pretended had landed.
    for (const auto& w : landed_) MagicTable::Instance().Remove(w);
    config::Registry::Instance().Reset();
    config::Set("ConnectionManagementAllowed", "true");
    InstallMagics();
    // Drops the fake a test may have installed, so a later test does not ask it for the current
    // database.
    SetConnectServices(nullptr);
  }
  // As if every other subsystem's handlers were in this build.
  void LandEverything() {
    for (const auto& w : MagicCommandWords()) {
      // Words that already have a working handler, such as %help and %connect, keep it, so the
      // tests still run the real code for them.
      if (MagicTable::Instance().IsAvailable(w)) continue;
      MagicTable::Instance().Register(w, nilCommandHandler);
      landed_.push_back(w);
    }
  }
  std::vector<std::string> landed_;
};

// Checks both the count and the uniqueness of the words: a duplicate would leave the vector at 48
// but shrink the set.
TEST_F(Magics, EveryCommandWordAnswersAndMissingHandlersSaySo) {
  const auto& words = MagicCommandWords();
  EXPECT_EQ(words.size(), 48u);
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 48u);
  for (const auto& w : words) EXPECT_TRUE(MagicTable::Instance().Find(w)) << w;

  // The error names the command with one percent sign even for a "%%" cell, and command words are
  // case sensitive: "%LSMAGIC" is unsupported, not unavailable.
  struct Case {
    std::string cell, error;
  } cases[] = {
      {"%chart x=a, y=b", "'%chart' is not available in this build"},
      {"%%runsto filename=x\nprint(1)", "'%runsto' is not available in this build"},
      {"%databases", "'%databases' is not available in this build"},
      {"%nil", ""},
      {"%LSMAGIC", "'%LSMAGIC' is not a supported command"},
  };
  for (const auto& c : cases) {
    Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.error, c.error) << c.cell;
    EXPECT_EQ(r.printed, "") << c.cell;
  }
}

TEST_F(Magics, ListingsShowOnlyWhatThisBuildRuns) {
  // This is the order of the help tables, not that of MagicCommandWords. %nil runs too but has no
  // help entry, so it is not listed.
  const std::vector<std::string> now = {"connect", "var", "lsvar", "rmvar", "lsmagic", "quickref", "help"};
  EXPECT_EQ(ListedCommands(), now);
  EXPECT_EQ(RunMagic("%lsmagic").printed,
            "%connect\n%var\n%lsvar\n%rmvar\n%lsmagic\n%quickref\n%help\n");
  // A command whose handler is missing has no help yet.
  EXPECT_EQ(RunMagic("%help chart").error, "'chart' is not a valid command");

  // When a handler lands it is listed in its place.
  MagicTable::Instance().Register("%table", nilCommandHandler);
  landed_.push_back("%table");
  // Index 1 is right after "connect", which shows that a new handler takes its documented place
  // instead of going to the end.
  EXPECT_EQ(ListedCommands()[1], "table");
  EXPECT_EQ(RunMagic("%help table").message->data.rfind("#### %table\nDisplay a previous result set as a table.\n\n%table [[id=]&lt;ResultSetID&gt;|&lt;HistoryID&gt;]\n", 0), 0u);
}

// Each row reinstalls the magics under another configuration. One withholding condition is enough:
// "zentrova" withholds even when the second setting is "true".
TEST_F(Magics, ConnectionManagementIsWithheldWhereNotAllowed) {
  struct Case {
    std::string dockermode, allowed;
    bool withheld;
  } cases[] = {
      {"standalone", "true", false},
      {"standalone", "false", true},
      {"standalone", "", true},
      {"standalone", "TRUE", true},
      {"zentrova", "true", true},
  };
  for (const auto& c : cases) {
    config::Set("dockermode", c.dockermode);
    config::Set("ConnectionManagementAllowed", c.allowed);
    InstallMagics();
    // The real handlers must be in place before the listing is compared, otherwise availability
    // would hide commands and the effect of the configuration could not be told apart.
    LandEverything();
    initializeHelp();
    // Runs last because the magic table has to be filled first. In the withheld rows %addconnect
    // is afterwards refused as unsupported, not answered as unavailable.
    initializeMagics();
    SCOPED_TRACE(c.dockermode + "/" + c.allowed);

    std::vector<std::string> expected = BuiltInHelpCommands();
    if (c.withheld) {
      for (const char* w : {"addconnect", "rmconnect", "chconnect"}) {
        expected.erase(std::find(expected.begin(), expected.end(), w));
      }
    }
    ASSERT_EQ(ListedCommands(), expected);
    // The help tables document 26 commands, and withholding three of them leaves 23.
    EXPECT_EQ(expected.size(), c.withheld ? 23u : 26u);
    std::string lines;
    for (const auto& w : expected) lines += "%" + w + "\n";
    EXPECT_EQ(RunMagic("%lsmagic").printed, lines);

    const Ran add = RunMagic("%help addconnect");
    const Ran connect = RunMagic("%help connect");
    ASSERT_TRUE(connect.message);
    // The hosted short description has no full stop before the blank line and the built-in one
    // has, so the two prefixes also tell which text was used.
    if (c.withheld) {
      EXPECT_EQ(add.error, "'addconnect' is not a valid command");
      EXPECT_EQ(RunMagic("%addconnect name=x, host=h").error, "'%addconnect' is not a supported command");
      EXPECT_EQ(connect.message->data.rfind(
                    "#### %connect\nConnect to a Quillon system and/or make the connection active\n\n", 0),
                0u);
      EXPECT_NE(connect.message->data.find("single sign-on"), std::string::npos);
      EXPECT_EQ(connect.message->data.find("copy/clone"), std::string::npos);
    } else {
      EXPECT_EQ(add.error, "");
      EXPECT_EQ(connect.message->data.rfind(
                    "#### %connect\nConnect to a Quillon system and/or make the connection active.\n\n", 0),
                0u);
      EXPECT_NE(connect.message->data.find("copy/clone"), std::string::npos);
    }
    for (const auto& w : landed_) MagicTable::Instance().Remove(w);
    landed_.clear();
  }
}

TEST_F(Magics, HelpSummaryAndAll) {
  LandEverything();
  const Ran help = RunMagic("%help");
  ASSERT_TRUE(help.message);
  EXPECT_EQ(help.message->type, "helpdata");
  EXPECT_EQ(help.message->metadata, "helpdata");
  const std::string& s = help.message->data;
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this string.
  EXPECT_EQ(s.rfind("%help **command** - Display detailed help for one magic command (without %).</br>\n"
                    "%help **all** - Display detailed help for all magic commands.</br>\n"
                    "%help **snippets** - Display the list of SQL command Snippets.</br>\n"
                    "%help **rowcount** - Display the current rowcount value.</br>\n"
                    "%help **currentdb** - Display the current database for the user.</br>\n"
                    "%help **hidewarnings** - Display the current hide warnings value.</br>\n"
                    "#### Notation conventions: Items in [] are optional, all others are required.  "
                    "Parameter names are not case sensitive.</br>\n"
                    "#### Magic Commands:</br>\n"
                    "**%addconnect** - Add a Korvelin Quillon database connection specification.</br>"
                    "**%connect** - Connect to a Quillon system and/or make the connection active.</br>",
                    0),
            0u);
  EXPECT_NE(s.find("**%history** - Display a table or the details of previously executed commands.\n\t\tIf "
                   "a single history item is specified, the details for that item will be displayed.</br>"
                   "**%rmhistory**"),
            std::string::npos);
  EXPECT_TRUE(s.ends_with("**%savecolumn** - Save a BLOB column data to a file.</br>"));
  // %quickref shares the handler and the summary, including usage lines that begin with "%help".
  EXPECT_EQ(RunMagic("%quickref").message->data, s);

  const std::string all = RunMagic("%help all").message->data;
  EXPECT_EQ(all.rfind("#### %addconnect\nAdd a Korvelin Quillon database connection specification.\n\n%addconnect ", 0), 0u);
  EXPECT_NE(all.find("\n\n---\n#### %connect\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with("\n\n---\n"));
  // Each command's section ends with one "---" line, so the count equals the 26 documented
  // commands.
  size_t separators = 0;
  for (size_t at = all.find("---\n"); at != std::string::npos; at = all.find("---\n", at + 1)) ++separators;
  EXPECT_EQ(separators, 26u);
}

TEST_F(Magics, HelpKeywordsAndLookups) {
  LandEverything();
  // Only CurrentDatabase matters here; the other overrides return default answers so that the
  // class can be instantiated.
  struct FakeDB : ConnectServices {
    Error ValidateConnectionProperties(const std::string&, const std::string&) override { return {}; }
    ConnectionAnswer HandleConnectionRequest(const ConnectionRequest&) override { return {}; }
    Error SetQueryBand(const std::string&) override { return {}; }
    std::string CurrentDatabase() override { return db; }
    std::string db;
  };
  auto fake = std::make_shared<FakeDB>();
  SetConnectServices(fake);

  const std::string unset = "Current Rowcount not set. Every row is kept; a result's views show the first 50.";
  // line and cell_ are set separately to show that the help keywords read the line settings only:
  // a limit of 10 or "true" in cell_ still gives the "not set" text. A row with an empty
  // helpPrefix expects no message at all.
  struct Case {
    std::string cell;
    CellConnectionSettings line, cell_;
    std::string db;
    std::string printed, error, helpPrefix;
  } cases[] = {
      {"%help rowcount", {}, {}, "", unset, "", ""},
      {"%help ROWCOUNT", {25, ""}, {}, "", "Current Rowcount = 25", "", ""},
      {"%quickref rowcount", {-3, ""}, {10, ""}, "", unset, "", ""},
      {"%help hidewarnings", {}, {0, "true"}, "", "Hide warnings not set.  Display warnings.", "", ""},
      {"%help HideWarnings", {0, "true"}, {}, "", "Hide warnings value is true", "", ""},
      {"%help currentdb", {}, {}, "", "No active connection\n", "", ""},
      {"%help currentdb", {}, {}, "sales", "Current Database is 'sales'", "", ""},
      {"%help ALL", {}, {}, "", "", "'ALL' is not a valid command", ""},
      {"%help Connect", {}, {}, "", "", "'Connect' is not a valid command", ""},
      {"%help %connect", {}, {}, "", "", "'%connect' is not a valid command", ""},
      {"%help databases", {}, {}, "", "", "'databases' is not a valid command", ""},
      {"%help nil", {}, {}, "", "", "'nil' is not a valid command", ""},
      {"%help lsmagic, all", {}, {}, "", "", "", "#### %lsmagic\nList the supported magic commands.\n\n%lsmagic"},
      {"%help var", {}, {}, "", "", "",
       "#### %var\nDefine one or more variables for use in SQL statements and magic commands.\n\n"
       "%var &lt;name&gt;=&lt;value&gt; [, &lt;name&gt;=&lt;value&gt;]...\n"},
      {"%help snippets", {}, {}, "", "", "",
       "#### SQL Snippets\n"},
  };
  for (const auto& c : cases) {
    SetLineSettings(c.line);
    SetCellSettings(c.cell_);
    fake->db = c.db;
    const Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.printed, c.printed) << c.cell;
    EXPECT_EQ(r.error, c.error) << c.cell;
    // Help answers with either a message or printed text or an error, so a message must be present
    // exactly when the row gives a prefix.
    EXPECT_EQ(r.message.has_value(), !c.helpPrefix.empty()) << c.cell;
    if (r.message) {
      EXPECT_EQ(r.message->data.rfind(c.helpPrefix, 0), 0u) << c.cell << "\n" << r.message->data;
    }
  }
}

TEST_F(Magics, SnippetsHelpListsTheHeads) {
  const std::string text = RunMagic("%help snippets").message->data;
  const std::string marker = "**The list of SQL command Snippets are:**</br></br>\n";
  const size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string expected;
  // Joins the labels as the handler does, with the break before each one but the first.
  for (const auto& l : SnippetLabels()) expected += (expected.empty() ? "" : "</br>") + l;
  // Comparing everything up to the end of the text also catches a trailing break or extra words.
  EXPECT_EQ(text.substr(at + marker.size()), expected);
  EXPECT_EQ(SnippetLabels().size(), 50u);
  EXPECT_NE(text.find("SHIFT+RETURN"), std::string::npos);
}

// The second "table" and the unknown "nosuch" must change nothing, so just one entry is gone from
// the final list.
TEST_F(Magics, RemoveCommandKeepsOrder) {
  const std::vector<std::string> list = {"a", "b", "a"};
  EXPECT_EQ(indexOf("a", list), 0);
  EXPECT_EQ(indexOf("A", list), -1);
  LandEverything();
  removeCommand("table");
  removeCommand("table");
  removeCommand("nosuch");
  std::vector<std::string> expected = BuiltInHelpCommands();
  expected.erase(std::find(expected.begin(), expected.end(), "table"));
  EXPECT_EQ(ListedCommands(), expected);
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
