/*
 * Tests the CSV export from the name of one file up to the files of a whole request. The lower
 * tests call the naming functions and newFileExporter directly and compare the written bytes. The
 * upper ones hand a ScriptedRows, which plays a request from memory, to exportResultSets and then
 * check which files exist and what they hold. A test that writes to disk makes its own TempDir, so
 * no test sees the files of another.
 */
#include "korvelinsql/statements/export_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/outcome/connection.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Binary mode keeps the line ends as they were written. A missing file reads as an empty string,
// just like an empty one.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TempDir {
  fs::path dir;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/kv_export_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

HostValue korvelinHost(KorvelinValue k) {
  return HostValue(std::move(k));
}

// Index 0 and a negative index leave the name as given, and an empty path stays empty. Otherwise
// the number goes before the last full stop: a.b.csv with index 3 splits into a.b and .csv and
// gives a.b_3.csv. Slash and backslash both end the folder part.
TEST(ExportFiles, FileNames) {
  struct Case {
    std::string path;
    int64_t index;
    std::string want;
  };
  std::vector<Case> cases = {
      {"out.csv", 0, "out.csv"},
      {"out.csv", 1, "out_1.csv"},
      {"out.csv", 2, "out_2.csv"},
      {"a.b.csv", 3, "a.b_3.csv"},
      {"results", 1, "results_1"},
      {"results", -1, "results"},
      {"", 4, ""},
      // A full stop in a folder name is not the file name's.
      {"/data.old/out", 1, "/data.old/out_1"},
      {"C:\\data.old\\out", 1, "C:\\data.old\\out_1"},
      {"/data.old/out.csv", 2, "/data.old/out_2.csv"},
      {"/data/.hidden", 1, "/data/_1.hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(getExportFilePathName(c.path, c.index), c.want) << c.path << " " << c.index;
}

TEST(ExportFiles, ActivityTypes) {
  EXPECT_TRUE(activityProducesResultSet(1));
  EXPECT_TRUE(activityProducesResultSet(250));
  EXPECT_FALSE(activityProducesResultSet(3));
  EXPECT_EQ(activityTypeName(3), "Update");
  EXPECT_EQ(activityTypeName(234), "Grant Map ");
  EXPECT_EQ(activityTypeName(250), "Execute Function");
  EXPECT_EQ(activityTypeName(72), "unknown");
  EXPECT_EQ(activityTypeName(251), "unknown");
}

// CSV records with the comma and the double quote unless a case says otherwise.
TEST(CsvExporter, Records) {
  struct Case {
    std::vector<HostValue> values;
    std::string sep = ",", quote = "\"";
    std::string want;
  };
  // A field is quoted if it holds the separator, the quote or a line break, and quotes inside it
  // are doubled. A quote of two bytes is matched as a whole, so each end of the field in the §
  // case becomes three of them: the outer one and the doubled one. A std::monostate writes nothing
  // while an empty string writes a pair of quotes, which keeps the two apart; a null KorvelinValue
  // writes NULL.
  std::vector<Case> cases = {
      {{std::string("a"), std::string("b")}, ",", "\"", "a,b\n"},
      {{std::string("x,y"), std::string("l\nf"), std::string("c\rr")}, ",", "\"", "\"x,y\",\"l\nf\",\"c\rr\"\n"},
      {{std::string("say \"hi\"")}, ",", "\"", "\"say \"\"hi\"\"\"\n"},
      {{std::monostate{}, std::string(""), std::string("x")}, ",", "\"", ",\"\",x\n"},
      {{1.5, 100.0, 0.0, int64_t{42}}, ",", "\"", "1.5e+00,1e+02,0e+00,42\n"},
      {{SharedBytes{ByteView(), {}}, int8_t{-3}}, ",", "\"", "[],-3\n"},
      {{std::string("a;b"), std::string("q\"q")}, ";", "'", "'a;b';q\"q\n"},
      {{std::string("\xC2\xA7x\xC2\xA7")}, ",", "\xC2\xA7", "\xC2\xA7\xC2\xA7\xC2\xA7x\xC2\xA7\xC2\xA7\xC2\xA7\n"},
      {{}, ",", "\"", "\n"},
      {{korvelinHost(KorvelinValue::Null(496, 0, 4)), korvelinHost(ParseKorvelinValueDecimal("-1.25"))}, ",", "\"", "NULL,-1.25\n"},
  };
  TempDir t;
  for (size_t i = 0; i < cases.size(); ++i) {
    fs::path p = t.dir / ("r" + std::to_string(i));
    auto ex = newFileExporter(p, 1, cases[i].sep, cases[i].quote);
    ASSERT_TRUE(ex.ok()) << ex.error().Text();
    ASSERT_TRUE((*ex)->exportRecord(cases[i].values, 1, false).ok());
    ASSERT_TRUE((*ex)->close().ok());
    EXPECT_EQ(readFile(p), cases[i].want) << i;
  }
  // Bytes in the decimal list form.
  Bytes b{1, 2, 255};
  EXPECT_EQ(csvFieldText(SharedBytes{ByteView(b), {}}), "[1 2 255]");
}

TEST(CsvExporter, FilesAreOwnerOnlyRegularFilesAndOnlyTheirOwnAreReplaced) {
  TempDir t;
  // A file the export did not make is left as it is.
  fs::path p = t.dir / "x.csv";
  {
    std::ofstream(p) << "the user's own\n";
  }
  auto refused = newFileExporter(p, 1, ",", "\"");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(ErrExportWouldReplace()));
  KorvelinConnection con;
  EXPECT_THAT(inaccessibleExportFile(con, refused.error(), "KORVELIN_WRITE_CSV", p.string()).Text(),
              HasSubstr("[Error 548] Escape function KORVELIN_WRITE_CSV names the file " + p.string() +
                        ", which exists and which no export of this kernel wrote; an export never replaces another "
                        "file: remove it or name a new file"));
  EXPECT_EQ(readFile(p), "the user's own\n");
  // One the export made is emptied and written again.
  fs::path own = t.dir / "own.csv";
  // The second value is shorter than the first, so bytes left from the first run would show if the
  // file were not emptied.
  for (const char* value : {"first run, longer", "n"}) {
    auto ex = newFileExporter(own, 1, ",", "\"");
    ASSERT_TRUE(ex.ok()) << ex.error().Text();
    ASSERT_TRUE((*ex)->exportRecord({std::string(value)}, 0, false).ok());
    ASSERT_TRUE((*ex)->close().ok());
  }
  EXPECT_EQ(readFile(own), "n\n");
  // Once someone else changed the export's file, or put a file of their own
  // at its name (which may get the removed file's inode), it is theirs.
  auto exportOnce = [](const fs::path& f) {
    // No record is written, so edited.csv is empty until the user's line is appended to it.
    auto ex = newFileExporter(f, 1, ",", "\"");
    ASSERT_TRUE(ex.ok()) << ex.error().Text();
    ASSERT_TRUE((*ex)->close().ok());
  };
  fs::path edited = t.dir / "edited.csv";
  exportOnce(edited);
  std::ofstream(edited, std::ios::app) << "the user's line\n";
  fs::remove(own);
  std::ofstream(own) << "the user's own\n";
  for (const fs::path& f : {edited, own}) {
    auto r = newFileExporter(f, 1, ",", "\"");
    ASSERT_FALSE(r.ok()) << f;
    EXPECT_TRUE(r.error().Is(ErrExportWouldReplace())) << f;
  }
  EXPECT_EQ(readFile(own), "the user's own\n");
  EXPECT_EQ(readFile(edited), "the user's line\n");

  fs::path fresh = t.dir / "new.csv";
  ASSERT_TRUE(newFileExporter(fresh, 1, ",", "\"").ok());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Opening a FIFO for writing normally waits for a reader, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((t.dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(newFileExporter(t.dir / "fifo", 1, ",", "\"").ok());
  EXPECT_FALSE(newFileExporter(t.dir, 1, ",", "\"").ok());
}

// A scripted request: statements with their activity type, columns and rows;
// with fake result sets each statement shows its fake row first.
struct Statement {
  uint16_t activity;
  std::vector<std::string> columns;
  std::vector<std::vector<HostValue>> rows;
};

// Steps through the statements with m_index and through the current one's rows with m_row. With
// fake result sets each statement is shown twice, first as one row of its number and activity
// type, then as its real result; m_fakePending tells which of the two is current. The list must
// not be empty, because cur() indexes it unchecked.
class ScriptedRows : public ExportRows {
 public:
  ScriptedRows(std::vector<Statement> s, bool fake) : m_statements(std::move(s)), m_fake(fake), m_fakePending(fake) {}

  std::vector<std::string> Columns() const override {
    if (m_fakePending) return {"StatementNumber", "ActivityType"};
    return cur().columns;
  }
  kv::Result<bool> NextRow(std::vector<HostValue>& dest) override {
    if (m_fakePending) {
      if (m_fakeRead) return false;
      m_fakeRead = true;
      dest = {int64_t(m_index + 1), int64_t(cur().activity)};
      return true;
    }
    if (m_row >= cur().rows.size()) return false;
    dest = cur().rows[m_row++];
    return true;
  }
  // The first call after a fake row keeps m_index and uncovers the same statement's real result;
  // the next one moves on. Two statements pass as fake 1, real 1, fake 2, real 2.
  kv::Result<bool> NextResultSet() override {
    if (m_fakePending) {
      m_fakePending = false;
      return true;
    }
    if (m_index + 1 >= m_statements.size()) return false;
    ++m_index;
    m_row = 0;
    m_fakePending = m_fake;
    m_fakeRead = false;
    return true;
  }
  // Also reported while the fake row is current, so type 3 alone does not mean that there is
  // nothing to write; FakeRowPending() tells the difference.
  uint16_t ActivityType() const override { return cur().activity; }
  uint32_t StatementNumber() const override { return static_cast<uint32_t>(m_index + 1); }
  bool FakeResultSets() const override { return m_fake; }
  bool FakeRowPending() const override { return m_fakePending; }
  void SetWarning(uint16_t code, std::string message) override {
    warningCode = code;
    warning = std::move(message);
  }

  uint16_t warningCode = 0;
  std::string warning;

 private:
  const Statement& cur() const { return m_statements[m_index]; }
  std::vector<Statement> m_statements;
  bool m_fake;
  bool m_fakePending;
  bool m_fakeRead = false;
  size_t m_index = 0;
  size_t m_row = 0;
};

Statement select(std::string col, std::vector<int64_t> values) {
  Statement s{1, {std::move(col)}, {}};
  for (auto v : values) s.rows.push_back({v});
  return s;
}

TEST(ExportResultSets, OneFilePerResultSet) {
  TempDir t;
  KorvelinConnection con;
  con.m_uSessionNo = 77;
  ExportSettings settings{(t.dir / "out.csv").string()};
  {
    ScriptedRows rows({select("a", {1, 2}), select("b", {}), select("c", {3})}, false);
    ASSERT_TRUE(exportResultSets(con, rows, settings, false).ok());
    EXPECT_EQ(t.files(), (std::vector<std::string>{"out.csv", "out_1.csv", "out_2.csv"}));
    EXPECT_EQ(readFile(t.dir / "out.csv"), "a\n1\n2\n");
    EXPECT_EQ(readFile(t.dir / "out_1.csv"), "b\n");  // an empty result set: the header only
    EXPECT_EQ(readFile(t.dir / "out_2.csv"), "c\n3\n");
  }
  // The run before left out_2.csv, which would spoil the list of files expected next.
  fs::remove_all(t.dir);
  fs::create_directory(t.dir);
  {  // An UPDATE writes nothing.
    // The number in the file name counts result sets and not statements, so the third statement
    // goes to out_1.csv.
    ScriptedRows rows({select("a", {1}), Statement{3, {}, {}}, select("c", {3})}, false);
    ASSERT_TRUE(exportResultSets(con, rows, settings, false).ok());
    EXPECT_EQ(t.files(), (std::vector<std::string>{"out.csv", "out_1.csv"}));
    EXPECT_EQ(readFile(t.dir / "out_1.csv"), "c\n3\n");
  }
  fs::remove_all(t.dir);
  fs::create_directory(t.dir);
  {  // With fake result sets every statement's fake row gets a file too.
    // The order is fake 1, a, fake 2, the UPDATE's own result, fake 3, c. The UPDATE's own result
    // takes no number, which leaves five files.
    ScriptedRows rows({select("a", {1}), Statement{3, {}, {}}, select("c", {3})}, true);
    ASSERT_TRUE(exportResultSets(con, rows, settings, false).ok());
    EXPECT_EQ(t.files(),
              (std::vector<std::string>{"out.csv", "out_1.csv", "out_2.csv", "out_3.csv", "out_4.csv"}));
    EXPECT_EQ(readFile(t.dir / "out.csv"), "StatementNumber,ActivityType\n1,1\n");
    EXPECT_EQ(readFile(t.dir / "out_1.csv"), "a\n1\n");
    EXPECT_EQ(readFile(t.dir / "out_2.csv"), "StatementNumber,ActivityType\n2,3\n");
    EXPECT_EQ(readFile(t.dir / "out_4.csv"), "c\n3\n");
    EXPECT_EQ(rows.warningCode, 547);
    // Searching backwards from position 0 matches only at the start, so more text may follow. The
    // literal is split after the no-break space because the C and a of Cannot would be read as
    // further hex digits.
    EXPECT_EQ(rows.warning.rfind("[Version 17.20.7] [Session 77] [Korvelin SQL Driver] [Warning 547] No result set "
                                 "was produced for statement 2 (activity type 'Update').\xC2\xA0"
                                 "Cannot export results to file " +
                                     settings.path + ".",
                                 0),
              0u)
        << rows.warning;
  }
}

TEST(ExportResultSets, Refusals) {
  TempDir t;
  KorvelinConnection con;
  {
    ScriptedRows rows({select("a", {1})}, false);
    ExportSettings s{(t.dir / "out.csv").string(), ";", ";"};
    kv::Error e = exportResultSets(con, rows, s, false);
    EXPECT_NE(e.Text().find("[Error 550] Different values must be specified for the field quote and field separator "
                            "characters, but the same value ; was used"),
              std::string::npos);
    // A refused request leaves no file behind, not even an empty one.
    EXPECT_TRUE(t.files().empty());
  }
  {
    ScriptedRows rows({select("a", {1})}, false);
    ExportSettings s{(t.dir / "missing" / "out.csv").string()};
    kv::Error e = exportResultSets(con, rows, s, false);
    EXPECT_NE(e.Text().find("[Error 548] Escape function KORVELIN_WRITE_CSV specifies an inaccessible file " + s.path),
              std::string::npos)
        << e.Text();
  }
}

}  // namespace
}  // namespace korvelinsql
