/*
 * Exercises the %runsto and %%runsto handler end to end against a scripted connection, along with
 * the small text helpers it builds on. RunMagic sends a cell through the magic table to the
 * handler, which reserves the fake's connection and consumes the queued replies in order. What
 * comes back is either an error or a message that holds the finished statement and an end
 * callback. Finish plays the end of that run with an exit code, and this is where the script log
 * is read and the connection freed. Replies must therefore be queued before RunMagic, and again
 * before Finish when the run fails.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/jupyterkernel/magics/scriptmagics/scripted_connection_test_util.h"

namespace kv::jupyterkernel::magics::script {
namespace {

namespace fs = std::filesystem;
using magics::testing::RunMagic;
using namespace script::testing;

// Answers HELP SESSION with one row. The handler takes the current database from it and decides by
// the search path whether a SET SESSION is needed.
Reply Session(const std::string& db, const std::string& path) {
  return {"", {Begin({"User Name", "Current DataBase", "SearchUIFDBPath"}), Chunk({{"u", db, path}})}};
}
// Answers the line count of the script log. The number travels as text, as every scripted value
// does.
Reply Count(const std::string& n) { return {"", {Begin({"numlines"}), Chunk({{n}})}}; }

// Repeats the text of kInputGuard instead of referring to it, so the expected statements do not
// move along with that constant.
const std::string kGuard = "x=`cat`; if [ \"${x}\" != \"\" ]; then ";

class RunSTO : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterScriptMagics();
    // A new fake for each test starts the ids again at conn-1, which the checks of freed rely on.
    fake = std::make_shared<FakeConnections>();
    SetReservedConnections(fake);
  }
  // The connection source is shared by the whole process, so the fake has to be taken out before
  // another test runs.
  void TearDown() override { SetReservedConnections(nullptr); }

  // Calls a message's end callback inside a cell capture and returns what it
  // wrote to standard error.
  std::string Finish(const DataMessage& m, int code) {
    auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
    MsgReceipt r{jupyterkernel::testing::Request("execute_request"), {}, SocketGroup{sender, ""}};
    {
      // The inner block ends the capture before the sent messages are read.
      CellCapture capture(r);
      m.finished(code);
    }
    std::string err;
    for (const auto& s : sender->Sent()) {
      // Text sent to standard error in several messages is joined; other message types and streams
      // are ignored.
      if (s.msg.header.msgType == "stream" && s.msg.content["name"] == "stderr") err += s.msg.content["text"].get<std::string>();
    }
    return err;
  }
  std::shared_ptr<FakeConnections> fake;
};

TEST(RunSTOPieces, QueryWordsAndUnescape) {
  // SELECTION and db.retail contain SELECT and RET only as parts of longer words, so they stay
  // plain names. In x.select the dot ends a word, so the value counts as a query.
  struct Case {
    const char* on;
    bool query;
  } cases[] = {{"mytable", false}, {"SELECTION", false}, {"db.retail", false}, {"sel * from t", true},
               {"(\n  Retrieve x\n)", true}, {"a RET b", true}, {"x.select", true}};
  for (const auto& c : cases) EXPECT_EQ(holdsQueryWord(c.on), c.query) << c.on;

  EXPECT_EQ(unescape("plain"), "plain");
  EXPECT_EQ(unescape("a\\tb"), "a\tb");
  EXPECT_EQ(unescape("c:\\\\dir"), "c:\\dir");
  // Only a doubled backslash and a backslash before t are undone. A backslash before a quote or an
  // x stays as it is.
  EXPECT_EQ(unescape("say \\\"hi\\\" \\\\ \\x"), "say \\\"hi\\\" \\ \\x");
}

TEST_F(RunSTO, ParametersAreCheckedBeforeReserving) {
  const std::string base = "on=t, returns=\"c1 INT\", filename=s.py";
  // The text "on=" is refused as a positional entry: checkForUnexpectedParameter lets a name=value
  // pair pass only when the named value is not empty.
  struct Case {
    std::string cell;
    std::string error;
  } cases[] = {
      {"%runsto returns=r, filename=s.py", "on parameter must be specified"},
      {"%runsto on=t, filename=s.py", "returns parameter must be specified"},
      {"%runsto " + base + ", charset=ebcdic", "The 'charset' parameter value must be either 'LATIN' or 'UTF-16'"},
      {"%runsto on=t, returns=r", "The 'filename' parameter must be specified with the name of the script file"},
      {"%runsto " + base + ", colour=red", "Unexpected parameter: colour"},
      {"%runsto " + base + ", stray", "Unexpected parameter: stray"},
      {"%runsto on=, returns=r, filename=s.py", "Unexpected parameter: on="},
      {"%%runsto " + base + ", regname=s, replacefile=yes\nprint(1)",
       "The 'replacefile' parameter value must be either 'true' or 'false'"},
      {"%%runsto " + base + ", regname=s, forcereplace=1\nprint(1)",
       "The 'forcereplace' parameter value must be either 'true' or 'false'"},
      {"%%runsto " + base + "\nprint(1)",
       "The 'regname' parameter must be specified to give the installed file a registered name"},
      {"%%runsto " + base + ", regname=s", "The script contents must be specified after the first newline"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  // No case reached Reserve, so a refused cell costs no connection and leaves nothing to free.
  EXPECT_EQ(fake->reserved, 0);
}

TEST_F(RunSTO, LineFormBuildsTheStatementOnTheReservedConnection) {
  // The search path names the database in another case and in second place. It still matches, and
  // the script path below takes the spelling found there, SALES.
  fake->conn->replies = {Session("Sales", "other,SALES"), Count("5")};
  // In the command, %s becomes the script's path and %% a single percent sign. The quote in it's
  // is doubled because the command ends up inside an SQL string.
  const auto ran = RunMagic(
      "%runsto on=\"SELECT * FROM t\", onoptions=\"PARTITION BY ANY\", returns=\"c1 VARCHAR(10), n 'x'\", "
      "filename=s.py, charset=latin, delimiter=\",\", quotechar=\"'\", auth=\"my'auth\", as=\"out(a, b)\", "
      "consumesql=\"SELECT a FROM \", command=\"python3 -u %s --it's 100%%\"");
  ASSERT_EQ(ran.error, "");
  ASSERT_TRUE(ran.message.has_value());
  const std::string sql =
      "SELECT a FROM \nSCRIPT(\n\tON (SELECT * FROM t) PARTITION BY ANY"
      "\n\tSCRIPT_COMMAND('python3 -u ./SALES/s.py --it''s 100%')"
      "\n\tRETURNS ('c1 VARCHAR(10), n ''x''')\n\tDELIMITER (',')\n\tCHARSET ('LATIN')\n\tQUOTECHAR ('''')"
      "\n\tAUTH ('my''auth')\n)\nAS out(a, b)";
  EXPECT_EQ(ran.message->type, "cellbody");
  EXPECT_EQ(ran.message->data, sql);
  EXPECT_EQ(ran.message->connectionID, "conn-1");
  EXPECT_EQ(ran.printed, "Running the SQL:\n" + sql + "\n");
  // The path already names the current database: no SET SESSION.
  const auto statements = fake->conn->Statements();
  // The handler itself runs only these two. The operator statement is returned in the message for
  // the caller to run.
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], "HELP SESSION");
  EXPECT_EQ(statements[1],
            "SELECT numlines FROM SCRIPT (ON (SELECT 1 AS C0) PARTITION BY C0\n\tSCRIPT_COMMAND('" + kGuard +
                "wc -l /var/opt/korvelin/kvtemp/uiflib/scriptlog; fi ') \n\tRETURNS('numlines varchar(30), filename "
                "varchar(1000)')\n\tdelimiter(' ')\n\t) order by 1;");
  EXPECT_TRUE(fake->freed.empty());  // the run owns it now

  EXPECT_EQ(Finish(*ran.message, 0), "");
  EXPECT_EQ(fake->conn->Statements().size(), 2u);  // no log for a good run
  EXPECT_EQ(fake->freed, std::vector<std::string>{"conn-1"});
}

TEST_F(RunSTO, DefaultsAndTheSearchPath) {
  // The path "a,b" lacks Sales, so a SET SESSION comes between the other two statements and needs
  // an activity count as its reply.
  fake->conn->replies = {Session("Sales", "a,b"), {"", {Activity(0)}}, Count("0")};
  const auto ran = RunMagic("%runsto on=retail.t, returns=\"c1 INT\", filename=s.py, command=\"bash\"");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(fake->conn->Statements()[1], "SET SESSION SEARCHUIFDBPATH = \"Sales\"");
  // A command without %s gets the script's path appended, so "bash" becomes "bash ./Sales/s.py".
  // Clauses that were not given are left out.
  EXPECT_EQ(ran.message->data,
            "SELECT * FROM \nSCRIPT(\n\tON retail.t\n\tSCRIPT_COMMAND('bash ./Sales/s.py')\n\tRETURNS ('c1 INT')\n)");
  EXPECT_EQ(ran.printed.find("Setting the Session SearchUIFDBPath: SET SESSION SEARCHUIFDBPATH = \"Sales\"\n"), 0u);

  fake->conn->replies = {Session("Sales", ""), {"", {Begin()}}};
  EXPECT_EQ(RunMagic("%runsto on=t, returns=r, filename=s.py").error,
            "Expected dbaccess.ActivityCountResult, got: dbaccess.BeginResultSetResult");
  // An empty database name is treated like a missing one.
  fake->conn->replies = {Session("", "x")};
  EXPECT_EQ(RunMagic("%runsto on=t, returns=r, filename=s.py").error, "HELP SESSION did not include Current DataBase");
  fake->conn->replies = {{"", {Activity(1)}}};
  EXPECT_EQ(RunMagic("%runsto on=t, returns=r, filename=s.py").error,
            "Expected a dbaccess.BeginResultSetResult, got dbaccess.ActivityCountResult");
  // Each failed call frees its own connection. conn-1 is absent because the first call succeeded
  // and its end callback was not called.
  EXPECT_EQ(fake->freed, (std::vector<std::string>{"conn-2", "conn-3", "conn-4"}));
}

TEST_F(RunSTO, CellFormInstallsTheBodyFromATemporaryFile) {
  std::string installed, content;
  // The temporary file exists only while the handler works, so its content is read at the moment
  // the CALL statement arrives.
  fake->conn->onRun = [&](const std::string& sql) {
    if (sql.rfind("CALL SYSUIF.", 0) != 0) return;
    installed = sql;
    // Skips the four characters of 'cz! to reach the path. The last quote in the statement closes
    // the file specification, since the force flag after it is unquoted.
    const size_t at = sql.find("'cz!") + 4;
    std::ifstream in(sql.substr(at, sql.rfind('\'') - at));
    std::stringstream ss;
    ss << in.rdbuf();
    content = ss.str();
  };
  fake->conn->replies = {Session("db1", "DB1"), {"", {}}, Count("3")};
  const auto ran = RunMagic("%%runsto on=t, returns=r, filename=s.py, regname=my_s, replacefile=T\nimport sys\nprint(1)\n");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(installed.rfind("CALL SYSUIF.REPLACE_FILE('my_s', 's.py', 'cz!" + fs::temp_directory_path().string() + "/sto", 0), 0u)
      << installed;
  // Without forcereplace the flag is 0.
  EXPECT_TRUE(installed.ends_with("', 0)"));
  EXPECT_EQ(content, "import sys\nprint(1)\n");
  const std::string path = installed.substr(installed.find("'cz!") + 4, installed.rfind("', 0)") - installed.find("'cz!") - 4);
  EXPECT_FALSE(fs::exists(path));  // gone once the handler returns
  EXPECT_NE(ran.printed.find("Running the SQL to replace the file:\n" + installed + "\n\nFile replaced\n"), std::string::npos);
  EXPECT_NE(ran.message->data.find("SCRIPT_COMMAND('/opt/korvelin/languages/Python/bin/python3 ./DB1/s.py')"),
            std::string::npos);

  // The installation fails after the reservation, so the handler has to free conn-2 itself.
  fake->conn->replies = {Session("db1", "DB1"), {"[Error 9134] exists", {}}};
  EXPECT_EQ(RunMagic("%%runsto on=t, returns=r, filename=s.py, regname=my_s\nx").error, "[Error 9134] exists");
  EXPECT_EQ(fake->freed, std::vector<std::string>{"conn-2"});
}

TEST_F(RunSTO, AFailedRunShowsTheNewLinesOfTheScriptLog) {
  fake->conn->replies = {Session("db", "db"), Count("5")};
  auto ran = RunMagic("%runsto on=t, returns=r, filename=s.py");
  ASSERT_EQ(ran.error, "");
  fake->conn->replies = {Count("7"), {"", {Begin({"theline"}), Chunk({{"Traceback:\\tline 1"}, {"C:\\\\x \"q\""}})}}};
  EXPECT_EQ(Finish(*ran.message, 3), "Server script log:\nTraceback:\tline 1\nC:\\x \"q\"\n\n");
  const auto runs = fake->conn->runs;
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3].second, 2);  // every new line in the first chunk
  // The sed command doubles backslashes before it turns tabs into a backslash and t. In the other
  // order the backslash written for a tab would be doubled too, and unescape could not restore it.
  EXPECT_EQ(runs[3].first,
            "SELECT * FROM SCRIPT (ON (SELECT 1 AS C0) PARTITION BY C0\n\tSCRIPT_COMMAND('" + kGuard +
                "tail -n +6 /var/opt/korvelin/kvtemp/uiflib/scriptlog | head -2 | sed -e \"s/\\\\\\\\/\\\\\\\\\\\\\\\\/g\" "
                "-e \"s/\\\\t/\\\\\\\\t/g\" ; fi ')\n\tRETURNS('theline varchar(10000)')  )");
  EXPECT_EQ(fake->freed, std::vector<std::string>{"conn-1"});

  // A log that grew past all reason is shown in part.
  fake->conn->replies = {Session("db", "db"), Count("5")};
  ran = RunMagic("%runsto on=t, returns=r, filename=s.py");
  fake->conn->replies = {Count("900000000000"), {"", {Begin({"theline"}), Chunk({{"x"}})}}};
  EXPECT_EQ(Finish(*ran.message, 2), "Server script log:\nx\n\n");
  // The growth does not fit an int. Both the chunk size and the head count are held at 10000.
  EXPECT_EQ(fake->conn->runs.back().second, 10000);
  EXPECT_NE(fake->conn->runs.back().first.find("tail -n +6 /var/opt/korvelin/kvtemp/uiflib/scriptlog | head -10000 |"),
            std::string::npos);
  fake->freed.clear();

  // No count at the start: nothing to compare with, so no log.
  fake->conn->replies = {Session("db", "db"), {"count failed", {}}};
  ran = RunMagic("%runsto on=t, returns=r, filename=s.py");
  // A failed count does not fail the magic; it only takes away the log later.
  ASSERT_EQ(ran.error, "");
  fake->conn->replies = {Count("9")};
  EXPECT_EQ(Finish(*ran.message, 3), "");
  EXPECT_EQ(fake->freed, std::vector<std::string>{"conn-3"});
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::script
