/*
 * Runs %pyinfo and %rinfo through the magic table against a fake connection and compares what they
 * print, the error they return and the SQL they send. A test queues one reply for each statement
 * it expects, in the order the handler sends them: version, module listing, then the Python
 * fallbacks. The fake records the statements in its runs, which grow until a test clears them. The
 * fixture installs the fake before each test and afterwards checks that reserved connections were
 * given back.
 */
#include <gtest/gtest.h>

#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"
#include "services/jupyterkernel/magics/scriptmagics/scripted_connection_test_util.h"

namespace kv::jupyterkernel::magics::script {
namespace {

using magics::testing::RunMagic;
using namespace script::testing;

// The first member of a reply is the error text; empty means that the statement succeeds.
Reply Out(const std::vector<std::string>& lines) { return {"", Lines(lines)}; }
Reply Fails(const std::string& text) { return {text, {}}; }

class LanguageInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterScriptMagics();
    fake = std::make_shared<FakeConnections>();
    SetReservedConnections(fake);
  }
  void TearDown() override {
    SetReservedConnections(nullptr);
    // Holds for the error paths as well: a return that kept its connection would make the two
    // counts differ.
    EXPECT_EQ(fake->freed.size(), static_cast<size_t>(fake->reserved));
  }
  std::shared_ptr<FakeConnections> fake;
};

TEST_F(LanguageInfo, PythonVersionAndFilteredModules) {
  // Two rows begin with the prefix when case is ignored. The last one contains it further on and
  // must be left out.
  fake->conn->replies = {Out({"Python 3.9.1"}), Out({"numpy==1.24", "NUMPY-ext==2", "pandas==2.0", "xnumpy==1"})};
  auto ran = RunMagic("%pyinfo module=nUm");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(ran.printed,
            "Python version\n  Python 3.9.1\n\nPython Modules (filtered by nUm)\n  numpy==1.24\n  NUMPY-ext==2\n");
  const auto runs = fake->conn->runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].second, 1000);
  // The first statement is compared whole, white space included; for the second, checking the
  // command and its closing "fi" is enough.
  EXPECT_EQ(runs[0].first,
            "\n\t\tSELECT * FROM SCRIPT \n\t\t(\n\t\t\tON (SELECT 1 AS C0) PARTITION BY C0\n\t\t\tSCRIPT_COMMAND('x=`cat`; "
            "if [ \"${x}\" != \"\" ]; then /opt/korvelin/languages/Python/bin/python3 --version 2>&1; fi;')\n\t\t\t"
            "RETURNS('c1 VARCHAR(1000)') \n\t\t);\n\t\t");
  EXPECT_NE(runs[1].first.find("then /opt/korvelin/languages/Python/bin/pip3 freeze; fi;')"), std::string::npos);

  // When nothing matches, the filtered title is followed by a line saying so.
  fake->conn->replies = {Out({"Python 3.9.1"}), Out({"pandas==2.0"})};
  EXPECT_EQ(RunMagic("%pyinfo module=zzz").printed,
            "Python version\n  Python 3.9.1\n\nPython Modules (filtered by zzz)\n  None\n");
}

TEST_F(LanguageInfo, ListingsInSeveralChunksArriveWhole) {
  std::vector<std::vector<std::string>> first;
  for (int i = 0; i < 1000; ++i) first.push_back({"m" + std::to_string(i)});
  // The first chunk is marked as not the last, so reading must go on to the second; the activity
  // count is 1000 + 1 rows.
  fake->conn->replies = {Out({"Python 3"}),
                         {"", {Begin(), Chunk(first, false), Chunk({{"last"}}), Activity(1001)}}};
  const auto ran = RunMagic("%pyinfo");
  ASSERT_EQ(ran.error, "");
  EXPECT_NE(ran.printed.find("Python Modules\n  m0\n  m1\n"), std::string::npos);
  EXPECT_NE(ran.printed.find("  m999\n  last\n"), std::string::npos);
  // A second "m1" line would mean that a chunk had been added twice. The newline in the pattern
  // keeps "m10" from matching.
  EXPECT_EQ(ran.printed.find("  m1\n", ran.printed.find("  m1\n") + 1), std::string::npos);
}

TEST_F(LanguageInfo, PythonModuleFallbacks) {
  // pip fails: the conda listing as it is.
  fake->conn->replies = {Out({"Python 3"}), Fails("pip: not found"), Out({"# packages", "zlib 1.2 h1"})};
  auto ran = RunMagic("%pyinfo");
  ASSERT_EQ(ran.error, "");
  EXPECT_TRUE(ran.printed.ends_with("Python Modules\n  # packages\n  zlib 1.2 h1\n")) << ran.printed;
  // Index 2 is the third statement, after the version and pip.
  EXPECT_NE(fake->conn->runs[2].first.find("then /usr/share/anaconda/bin/conda list; fi;')"), std::string::npos);

  // Only the module help works: names split out of its columns, sorted.
  fake->conn->runs.clear();
  // The first help line has 13 words and the second none, so both are dropped; the other two give
  // five names.
  fake->conn->replies = {Out({"Python 3"}), Fails("pip"), Fails("conda"),
                         Out({"Please wait a moment while I gather a list of all available modules...", "",
                              "zipfile   abc   json", "Cython    _ast"})};
  ran = RunMagic("%pyinfo");
  ASSERT_EQ(ran.error, "");
  EXPECT_TRUE(ran.printed.ends_with("Python Modules\n  Cython\n  _ast\n  abc\n  json\n  zipfile\n")) << ran.printed;
  // The quotes around the help call stay doubled in the statement, because they stand inside its
  // SQL string.
  EXPECT_NE(fake->conn->runs[3].first.find("then python -c ''help(\"modules\")''; fi;')"), std::string::npos);

  // When the three listings fail, the error of the last one is reported, without the hint about a
  // missing interpreter.
  fake->conn->replies = {Out({"Python 3"}), Fails("pip"), Fails("conda"), Fails("python: not found")};
  EXPECT_EQ(RunMagic("%pyinfo").error, "python: not found");
}

TEST_F(LanguageInfo, RVersionAndPackages) {
  // The header row begins with blanks, so the filter "BA" drops it while "base" passes.
  fake->conn->replies = {Out({"R version 4.1.0", "Copyright"}), Out({"       Package Version", "base  \"base\" \"4.1\""})};
  auto ran = RunMagic("%rinfo module=BA");
  ASSERT_EQ(ran.error, "");
  EXPECT_EQ(ran.printed,
            "R version\n  R version 4.1.0\n  Copyright\n\nR Modules (filtered by BA)\n  base  \"base\" \"4.1\"\n");
  EXPECT_NE(fake->conn->runs[0].first.find("then R --version; fi;')"), std::string::npos);
  EXPECT_NE(fake->conn->runs[1].first.find(
                "then echo \"options(width=200); installed.packages() [,c(1, 3, 4)]\" | R --vanilla --slave; fi;')"),
            std::string::npos);

  fake->conn->replies = {Out({"R 4"}), Fails("R listing failed")};
  EXPECT_EQ(RunMagic("%rinfo").error, "R listing failed");
}

TEST_F(LanguageInfo, Failures) {
  // A failed version command adds the hint to the error and prints nothing, not even the title.
  fake->conn->replies = {Fails("[Error 7504] script failed")};
  auto ran = RunMagic("%rinfo");
  EXPECT_EQ(ran.error,
            "[Error 7504] script failed\nPossible reason for this error is that R is not installed on the database system.");
  EXPECT_EQ(ran.printed, "");

  // Each case breaks the expected order of results at another point: no opening result, no chunk
  // after it, a wrong result after the last chunk, and a read error between chunks. They strike
  // the version statement, so the hint follows each error.
  struct Case {
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {{Activity(0)}, "Expected a BeginResultSetResult, got dbaccess.ActivityCountResult"},
      {{Begin(), Begin()}, "Expected a ResultSetChunkResult, got dbaccess.BeginResultSetResult"},
      {{Begin(), Chunk({{"v"}}), Begin()}, "Expected NoMoreResults result, got dbaccess.BeginResultSetResult"},
      {{Begin(), Chunk({{"v"}}, false), ReadError("Connection is closed")}, "Connection is closed"},
  };
  for (const auto& c : cases) {
    fake->conn->replies = {{"", c.items}};
    EXPECT_EQ(RunMagic("%pyinfo").error,
              c.error + "\nPossible reason for this error is that Python is not installed on the database system.");
  }

  // No command has run when the reservation fails, so the error comes without the hint.
  fake->reserveError = "Profile '' is not connected";
  ran = RunMagic("%pyinfo");
  EXPECT_EQ(ran.error, "Profile '' is not connected");
  EXPECT_EQ(ran.printed, "");
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::script
