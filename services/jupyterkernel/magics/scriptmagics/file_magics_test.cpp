/*
 * Runs %installfile, %rmfile and %showfile as cell text against a fake set of connections that
 * records each statement and plays back scripted results, so no database is needed. The
 * FileMagicPieces tests call the helpers for parameters, booleans and file specifications
 * directly. The others compare errors, printed text and exact SQL, and use the fake's reserved and
 * freed records to show that bad input reserves nothing and that each reserved connection is given
 * back. The fixture makes a new fake for each test, so those records add up within one test only.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/jupyterkernel/magics/scriptmagics/scripted_connection_test_util.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel::magics::script {
namespace {

namespace fs = std::filesystem;
using magics::testing::RunMagic;
using namespace script::testing;

// Points the JupyterLab root at a temporary folder and puts the fake in place of the real
// connections. Both settings outlive a test object, so TearDown has to undo them.
class FileMagics : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterScriptMagics();
    fake = std::make_shared<FakeConnections>();
    SetReservedConnections(fake);
    dir = fs::temp_directory_path() / ("filemagics-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    config::Set("jupyterlabroot", dir.string());
    config::Set("kvpath", (dir / "Korvelin").string());
    // The quote in the name makes each statement that carries the path show whether it was doubled
    // for SQL.
    script = (dir / "it's.py").string();
    std::ofstream(script) << "print(1)\n";
  }
  void TearDown() override {
    config::Set("jupyterlabroot", "");
    config::Set("kvpath", "");
    SetReservedConnections(nullptr);
    fs::remove_all(dir);
  }
  // Returns a sender that plays the user: when an input_request goes out it notes the prompt and
  // delivers the answer under that message's id, from inside the send call. The slot must
  // therefore be ready for an answer before the request is sent. The callback holds `this`, so the
  // sender must not be used after the fixture is gone.
  std::shared_ptr<jupyterkernel::testing::RecordingSender> Answering(std::string answer) {
    auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
    sender->onSend = [this, answer](const jupyterkernel::testing::SentMsg& m) {
      if (m.msg.header.msgType != "input_request") return;
      prompts.push_back(m.msg.content["prompt"].get<std::string>());
      EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, answer));
    };
    return sender;
  }
  std::shared_ptr<FakeConnections> fake;
  fs::path dir;
  std::string script;
  std::vector<std::string> prompts;
};

// The map holds the raw text of the first parameter under "0", beside its parsed name. Such a text
// passes if it has the form name=value with an allowed name in any case, so "ON=x" is fine but
// "on=" is not. A bare word passes only when `exempt` is set, as %showfile does. The cell-magic
// marker counts as an unknown name, which is how the %% forms are refused.
TEST(FileMagicPieces, ParameterTest) {
  const std::vector<std::string> allowed = {"regname", "on"};
  struct Case {
    ParamMap params;
    bool exempt;
    std::string error;
  } cases[] = {
      {{{"0", "regname=a"}, {"regname", "a"}}, false, ""},
      {{{"0", "regname=a"}, {"regname", "a"}, {"bogus", "1"}}, false, "Unexpected parameter: bogus"},
      {{{"0", "stray"}}, false, "Unexpected parameter: stray"},
      {{{"0", "stray"}}, true, ""},
      {{{"0", "on="}, {"on", ""}}, false, "Unexpected parameter: on="},
      {{{"0", "ON=x"}, {"on", "x"}}, false, ""},
      {{{"Is Cell Magic", "true"}}, false, "Unexpected parameter: Is Cell Magic"},
  };
  for (const auto& c : cases) {
    Error e = checkForUnexpectedParameter(c.params, allowed, c.exempt);
    EXPECT_EQ(!e.ok() ? e.Text() : "", c.error);
  }
}

// The default passed in is the opposite of the value expected, so a text that wrongly fell back to
// the default would be noticed. Only the empty text may do so; "yes" and "1" are errors.
TEST(FileMagicPieces, BooleanValues) {
  for (const char* t : {"T", "true", "TrUe", "t"}) EXPECT_EQ(getBoolVal(t, false).value(), "true") << t;
  for (const char* f : {"F", "false", "FALSE", "f"}) EXPECT_EQ(getBoolVal(f, true).value(), "false") << f;
  EXPECT_EQ(getBoolVal("", true).value(), "true");
  EXPECT_EQ(getBoolVal("yes", true).error().Text(), "The value 'yes' must be 'true', 'false', 't' or 'f'");
  EXPECT_FALSE(getBoolVal("1", true).ok());
}

// The specification starts with cz or cb, depending on the second argument, then a delimiter that
// does not occur in the path, then the path with its quotes doubled. "/tmp/a!b" contains the first
// choice "!", so "#" is taken.
TEST(FileMagicPieces, FileSpecification) {
  EXPECT_EQ(getFileSpec("/tmp/it's.py", true), "'cz!/tmp/it''s.py'");
  EXPECT_EQ(getFileSpec("/tmp/a!b", false), "'cb#/tmp/a!b'");
  // The candidates in order of preference. When the path uses them all, the answer falls back to
  // the first. With the first 20 taken, up to "e", it is the one at index 20, "f".
  const std::string all = "!#?|%^@~`{}[]$*abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  EXPECT_EQ(getDelimiter(all), '!');
  EXPECT_EQ(getDelimiter(all.substr(0, 20)), all[20]);
}

// Each cell breaks one rule, and the message shows which check spoke first: the cells with a bad
// flag also name a file x that was never created, yet they report the flag.
TEST_F(FileMagics, InstallfileChecksParametersBeforeReserving) {
  struct Case {
    std::string cell;
    std::string error;
  } cases[] = {
      {"%installfile filename=s.py, localfile=x", "regname parameter must be specified"},
      {"%installfile regname=s, localfile=x", "filename parameter must be specified"},
      {"%installfile regname=s, filename=s.py", "localfile parameter must be specified"},
      {"%installfile regname=s, filename=s.py, localfile=x, text=yes", "text parameter value must be 'true' or 'false'"},
      {"%installfile regname=s, filename=s.py, localfile=x, replace=1", "replace parameter value must be 'true' or 'false'"},
      {"%installfile regname=s, filename=s.py, localfile=x, forcereplace=no",
       "forcereplace parameter value must be 'true' or 'false'"},
      {"%installfile regname=s, filename=s.py, localfile=" + (dir / "sub").string(),
       "'" + (dir / "sub").string() + "' is a directory"},
      // The database elicits the file by this name: it must be one a cell
      // may send.
      {"%installfile regname=s, filename=s.py, localfile=/etc/passwd",
       "localfile refused: The file '/etc/passwd' lies outside the JupyterLab root '" + dir.string() +
           "': cells read and write files only under that folder"},
      {"%installfile regname=s, filename=s.py, localfile=" + (dir / ".ssh/id_rsa").string(),
       "localfile refused: The file '" + (dir / ".ssh/id_rsa").string() +
           "' has the hidden component '.ssh': cells do not read or write hidden files or folders"},
      {"%installfile regname=s, filename=s.py, localfile=" + (dir / "none").string(),
       "There is no file '" + (dir / "none").string() + "'"},
      {"%installfile regname=s, filename=s.py, localfile=x, colour=red", "Unexpected parameter: colour"},
      {"%%installfile regname=s, filename=s.py, localfile=x", "Unexpected parameter: Is Cell Magic"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;

  // A relative name is taken from the notebook's folder, the kernel's
  // working folder, as the driver opens it; a refusal or a missing file
  // says so.
  const fs::path was = fs::current_path();
  fs::create_directories(dir / "nb");
  // The working folder belongs to the whole process, so it is put back below, before TearDown
  // removes the folder it points into. Only EXPECT checks stand in between, as a failing ASSERT
  // would skip that step. From nb, ../../outside.py leads to a file beside the root folder.
  fs::current_path(dir / "nb");
  const std::string where = " (relative names are taken from the notebook's folder, " + (dir / "nb").string() + ")";
  EXPECT_EQ(RunMagic("%installfile regname=s, filename=s.py, localfile=none").error,
            "There is no file 'none'" + where);
  EXPECT_EQ(RunMagic("%installfile regname=s, filename=s.py, localfile=../../outside.py").error,
            "localfile refused: The file '../../outside.py' lies outside the JupyterLab root '" + dir.string() +
                "': cells read and write files only under that folder" + where);
  fs::current_path(was);
  // Covers all the cells above: not one of them got as far as asking for a connection.
  EXPECT_EQ(fake->reserved, 0);
}

// The flags are added to one and the same cell. forcereplace alone still installs; with replace it
// only turns the last argument from 0 to 1. text=false changes cz to cb. The expected "!"
// delimiter relies on the temporary path not containing that character.
TEST_F(FileMagics, InstallfileInstallsOrReplaces) {
  struct Case {
    std::string flags;
    std::string sql;
    std::string printed;
  } cases[] = {
      {", forcereplace=true", "CALL SYSUIF.INSTALL_FILE('my''s', 's.py', 'cz!" + script + "')", "install"},
      {", replace=T, text=false", "CALL SYSUIF.REPLACE_FILE('my''s', 's.py', 'cb!" + script + "', 0)", "replace"},
      {", replace=true, forcereplace=t", "CALL SYSUIF.REPLACE_FILE('my''s', 's.py', 'cz!" + script + "', 1)", "replace"},
  };
  // Not const, because the expected statement is corrected in place before it is compared.
  for (auto& c : cases) {
    // The path's quote is doubled inside the specification.
    size_t q = c.sql.find("it's");
    c.sql.replace(q, 4, "it''s");
    // The fake keeps its statements between cells; clearing them leaves only this case's own to
    // compare.
    fake->conn->runs.clear();
    const auto ran = RunMagic("%installfile regname=\"my's\", filename=s.py, localfile=\"" + script + "\"" + c.flags);
    ASSERT_EQ(ran.error, "") << c.flags;
    ASSERT_EQ(fake->conn->Statements(), std::vector<std::string>{c.sql});
    EXPECT_EQ(fake->conn->runs[0].second, 10);
    const std::string done = c.printed == "install" ? "File installed\n" : "File replaced\n";
    EXPECT_EQ(ran.printed, "Running the SQL to " + c.printed + " the file:\n" + c.sql + "\n\n" + done);
  }
  // Three cells, three connections, each given back once and in order.
  EXPECT_EQ(fake->freed, (std::vector<std::string>{"conn-1", "conn-2", "conn-3"}));

  // The scripted reply fails the statement itself. Its text reaches the user unchanged, and the
  // fourth connection is still given back.
  fake->conn->replies = {{"[Error 9134] File exists", {}}};
  const auto ran = RunMagic("%installfile regname=a, filename=s.py, localfile=\"" + script + "\"");
  EXPECT_EQ(ran.error, "[Error 9134] File exists");
  EXPECT_EQ(fake->freed.size(), 4u);
}

TEST_F(FileMagics, RmfileAsksFirstAndRemovesOnYes) {
  // "y" is not the full word, so the magic stops without an error or output, although the question
  // was asked.
  auto ran = RunMagic("%rmfile regname=old", Answering("y"));
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.printed, "");
  EXPECT_EQ(prompts, std::vector<std::string>{"Are you sure? "});
  EXPECT_EQ(fake->reserved, 0);  // nothing reserved without a yes

  ran = RunMagic("%rmfile regname=old, forceremove=T", Answering("yEs"));
  ASSERT_EQ(ran.error, "");
  const std::string sql = "CALL SYSUIF.REMOVE_FILE('old', 1)";
  EXPECT_EQ(fake->conn->Statements(), std::vector<std::string>{sql});
  EXPECT_EQ(ran.printed, "Running the SQL to remove the file: " + sql + "\n\nRemoved the file 'old'\n");

  prompts.clear();
  // The sender would answer "no", so the statement below can have run only if the question was
  // never put.
  ran = RunMagic("%rmfile regname=old, prompt=false", Answering("no"));
  ASSERT_EQ(ran.error, "");
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(fake->conn->Statements().back(), "CALL SYSUIF.REMOVE_FILE('old', 0)");
  // Only the two cells that ran a statement held a connection; the refusal before them adds none.
  EXPECT_EQ(fake->freed.size(), 2u);

  EXPECT_EQ(RunMagic("%rmfile regname=old, prompt=maybe").error, "prompt value must be 'true' or 'false'");
  EXPECT_EQ(RunMagic("%rmfile regname=old, forceremove=1").error, "forceremove value must be 'true' or 'false'");
  EXPECT_EQ(RunMagic("%rmfile forceremove=t").error, "regname parameter must be specified");
}

// The reservation itself fails here, so there is nothing to give back and `freed` must stay empty.
// prompt=f lets %rmfile reach that point without an answer.
TEST_F(FileMagics, WithoutAnActiveProfileNothingIsSent) {
  fake->reserveError = "Profile '' is not connected";
  const std::string file = "localfile=\"" + script + "\"";
  for (std::string cell : {"%installfile regname=a, filename=s.py, " + file, std::string("%showfile a"),
                           std::string("%rmfile regname=a, prompt=f")}) {
    EXPECT_EQ(RunMagic(cell).error, "Profile '' is not connected") << cell;
  }
  EXPECT_TRUE(fake->conn->runs.empty());
  EXPECT_TRUE(fake->freed.empty());
}

// The text arrives in two chunks, and numbering goes on from one to the next. "import
// sys\r\nprint(1)" takes numbers 1 to 3, since both characters of the line end count as breaks and
// number 2 is empty; "# end" in the second chunk then gets 4.
TEST_F(FileMagics, ShowfileListsTheCommandAndTheNumberedText) {
  fake->conn->replies = {{"",
                          {Begin({"Command"}, 1, true), Chunk({{"CALL SYSUIF.INSTALL_FILE('s', 's.py', 'cz!/a')"}}),
                           Begin({"Text"}, 3, true), Chunk({{"import sys\r\nprint(1)"}}, false),
                           Chunk({{"# end"}})}}};
  // Both forms of the name are given and the named one wins. Its inner quote is doubled again in
  // the statement but shown single in the heading.
  auto ran = RunMagic("%showfile positional, regname=\"my\"\"s\"");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(fake->conn->Statements(), std::vector<std::string>{"SHOW FILE \"my\"\"s\""});
  EXPECT_EQ(ran.printed,
            "Command used to install file 'my\"s':\nCALL SYSUIF.INSTALL_FILE('s', 's.py', 'cz!/a')\n\n"
            "     1  import sys\n     2  \n     3  print(1)\n     4  # end\n");

  // With an empty first chunk there is no command to show, so the heading is missing. Without line
  // numbers the carriage return still becomes a line feed.
  fake->conn->replies = {{"", {Begin(), Chunk({}), Begin(), Chunk({{"a\rb"}})}}};
  ran = RunMagic("%showfile s, linenums=f");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(fake->conn->Statements().back(), "SHOW FILE \"s\"");
  EXPECT_EQ(ran.printed, "a\nb\n");
  EXPECT_EQ(fake->freed.size(), 2u);
}

// `items` is what the fake plays back in order; once they run out, the next fetch yields the end
// marker, as the sixth case shows. The first three cells fail on their parameters and never use
// their items.
TEST_F(FileMagics, ShowfileErrors) {
  struct Case {
    std::string cell;
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {"%showfile", {}, "regname parameter or the registered file name must be specified"},
      {"%showfile s, linenums=yes", {}, "linenums value must be 'true' or 'false'"},
      {"%showfile s, extra=1", {}, "Unexpected parameter: extra"},
      {"%showfile s", {Activity(0)}, "Expected dbaccess.BeginResultSetResult, got dbaccess.ActivityCountResult"},
      {"%showfile s", {Begin(), Begin()}, "Expected dbaccess.ResultSetChunkResult, got dbaccess.BeginResultSetResult"},
      {"%showfile s", {Begin(), Chunk({})}, "Expected dbaccess.BeginResultSetResult. Got dbaccess.NoMoreResults"},
      // The file's text without a chunk: the listing has no continuation.
      {"%showfile s", {Begin(), Chunk({}), Begin()}, "GetNextResultFn is nil"},
      {"%showfile s", {Begin(), Chunk({}), Begin(), Chunk({{"x"}}), Activity(1)},
       "Expected dbaccess.ResultSetChunkResult, got dbaccess.ActivityCountResult"},
      {"%showfile s", {Begin(), Chunk({}), Begin(), Chunk({{"x"}}, false), ReadError("Connection is closed")},
       "Connection is closed"},
  };
  // Collects all log text, because one of the cases tells the user less than it logs.
  struct Capture : log::Sink {
    void Write(std::string_view line) override { text += line; }
    std::string text;
  };
  auto captured = std::make_shared<Capture>();
  auto saved = log::Output();
  // The log output is shared by the whole process, so it is put back right after the loop. The
  // loop uses EXPECT, so a failing case cannot skip that.
  log::SetOutput(captured);
  for (const auto& c : cases) {
    fake->conn->replies = {{"", c.items}};
    EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  }
  log::SetOutput(saved);
  // Comes from the case whose file text has no chunk: the user sees only the missing continuation,
  // and the log names the result that came instead.
  EXPECT_NE(captured->text.find("level=error msg=\"Expected dbaccess.ResultSetChunkResult. Got dbaccess.NoMoreResults\""),
            std::string::npos)
      << captured->text;
  // Compared with the fake's own count rather than a fixed number, because the cells that fail on
  // their parameters reserve nothing.
  EXPECT_EQ(fake->freed.size(), static_cast<size_t>(fake->reserved));
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::script
