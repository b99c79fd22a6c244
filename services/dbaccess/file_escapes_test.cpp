// The kernel's scan of file escapes, and its agreement with the driver's
// own escape translation on the texts where they could part ways.
#include "services/dbaccess/file_escapes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "internal/config/registry.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/escape_syntax.h"
#include "korvelinsql/statements/export_files.h"
#include "korvelinsql/statements/rows.h"
#include "services/dbaccess/korvelin_access.h"

namespace kv::dbaccess {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Paths(const EscapeScan& s) {
  std::vector<std::string> out;
  for (const auto& f : s.files) out.push_back(f.path);
  return out;
}

TEST(FileEscapeScan, FindsWhatTheDriverWillOpen) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
    std::string exportPath;
  } cases[] = {
      {"{fn korvelin_read_csv(/lab/in.csv)}INSERT INTO t VALUES (?)", {"/lab/in.csv"}, ""},
      {"{FN Korvelin_Write_Csv( out.csv )}SELECT 1", {"out.csv"}, "out.csv"},
      {"{fn korvelin_read_csv (/x/y)}", {"/x/y"}, ""},
      // Hidden from the driver's scanner: strings, names, comments, pass-through.
      {"SELECT '{fn korvelin_read_csv(/etc/passwd)}'", {}, ""},
      {"SELECT \"{fn korvelin_read_csv(/etc/passwd)}\"", {}, ""},
      {"SELECT 1 -- {fn korvelin_read_csv(/etc/passwd)}", {}, ""},
      {"/* {fn korvelin_read_csv(/etc/passwd)} */ SELECT 1", {}, ""},
      {"@BEGIN_PASS_THRU {fn korvelin_read_csv(/etc/passwd)} @END_PASS_THRU", {}, ""},
      {"{fnkorvelin_read_csv(/etc/passwd)}", {}, ""},
      // ...but a comment ends at the line break and a string at its quote.
      {"-- x\n{fn korvelin_read_csv(/etc/passwd)}", {"/etc/passwd"}, ""},
      {"SELECT 'it''s' {fn korvelin_read_csv(/etc/passwd)}", {"/etc/passwd"}, ""},
      // The argument as the driver takes it: quotes kept, line breaks as CR,
      // a comment inside it kept.
      {"{fn korvelin_read_csv('/etc/passwd')}", {"'/etc/passwd'"}, ""},
      {"{fn korvelin_read_csv(/etc/pa\nsswd)}", {"/etc/pa\rsswd"}, ""},
      {"{fn korvelin_read_csv(/lab/a -- c\n)}", {"/lab/a -- c"}, ""},
      {"{fn korvelin_read_csv(/lab/(a).csv)}", {"/lab/(a).csv"}, ""},
      // A later block overrides an earlier one; every argument is checked.
      {"{fn korvelin_write_csv(a.csv)}{fn korvelin_write_csv(b.csv)}SELECT 1", {"a.csv", "b.csv"}, "b.csv"},
      {"{fn korvelin_read_csv(a, /etc/passwd)}", {"a", "/etc/passwd"}, ""},
      // Malformed texts that the driver refuses are still searched.
      {"{fn korvelin_read_csv(/etc/passwd)}}", {"/etc/passwd"}, ""},
      {"{fn korvelin_write_csv(/etc/x)} {unknown}", {"/etc/x"}, "/etc/x"},
      // Legitimate nesting elsewhere is left alone.
      {"SELECT {fn concat({fn lcase('A')}, 'b')} FROM {oj a LEFT JOIN b ON (a.x = b.x)}", {}, ""},
  };
  for (const auto& c : cases) {
    EscapeScan s = ScanFileEscapes(c.text);
    EXPECT_TRUE(s.refused.ok()) << c.text << ": " << s.refused.Text();
    EXPECT_EQ(Paths(s), c.paths) << c.text;
    EXPECT_EQ(s.exportPath, c.exportPath) << c.text;
  }
  EXPECT_TRUE(ScanFileEscapes("{fn korvelin_nativesql}{fn korvelin_write_csv(x.csv)}SELECT 1").nativeSQL);
}

TEST(FileEscapeScan, RefusesFileEscapesBuiltFromOtherEscapes) {
  for (const char* text : {"{fn korvelin_read_csv({fn korvelin_program_name})}",
                           "{fn korvelin_write_csv(/lab/{fn korvelin_session_number}.csv)}SELECT 1",
                           "{fn korvelin_{fn korvelin_untrusted}read_csv(/etc/passwd)}INSERT INTO t VALUES (?)",
                           "{fn {fn lcase(KORVELIN_READ_CSV)}(/etc/passwd)}"}) {
    Error e = CheckFileEscapes(ScanFileEscapes(text));
    EXPECT_FALSE(e.ok()) << text;
  }
}

// The driver opens a relative name from the working folder, the notebook's;
// a refusal names that folder and the rule, and a file to read must be there.
TEST(FileEscapeScan, RelativePathsStartAtTheWorkingFolder) {
  const std::string cwd = fs::current_path().string();
  const std::string where = " (relative names are taken from the notebook's folder, " + cwd + ")";
  struct Case {
    std::string root, text, error;
  } cases[] = {
      {cwd, "{fn korvelin_write_csv(out.csv)}SELECT 1", ""},
      {cwd, "{fn korvelin_read_csv(nosuch.csv)}INSERT INTO t VALUES (?)",
       "Escape function KORVELIN_READ_CSV refused: There is no file 'nosuch.csv'" + where},
      {cwd + "/sub", "{fn korvelin_write_csv(out.csv)}SELECT 1",
       "Escape function KORVELIN_WRITE_CSV refused: The file 'out.csv' lies outside the JupyterLab root '" + cwd +
           "/sub': cells read and write files only under that folder" + where},
      {cwd + "/sub", "{fn korvelin_write_csv(/etc/out.csv)}SELECT 1",
       "Escape function KORVELIN_WRITE_CSV refused: The file '/etc/out.csv' lies outside the JupyterLab root '" + cwd +
           "/sub': cells read and write files only under that folder"},
  };
  for (const auto& c : cases) {
    config::Set("jupyterlabroot", c.root);
    Error e = CheckFileEscapes(ScanFileEscapes(c.text));
    EXPECT_EQ(e.ok() ? "" : e.Text(), c.error) << c.text;
  }
  config::Set("jupyterlabroot", "");
}

// Every file the driver's translation would read or write has been seen by
// the scan (or the scan refused the text).
class NoChannel : public korvelinsql::RequestChannel {
 public:
  kv::Result<korvelinsql::Bytes> sendAndReceive(korvelinsql::ByteView) override { return kv::Error("not connected"); }
};

TEST(FileEscapeScan, AgreesWithTheDriversTranslation) {
  // The driver on its own, without the kernel's rule for export files
  // (which an earlier open of the database installs).
  korvelinsql::setExportFileOpener(nullptr);
  const fs::path dir = fs::temp_directory_path() / ("kvescapes-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string texts[] = {
      "{fn korvelin_read_csv(" + d + "/in.csv)}INSERT INTO t VALUES (?)",
      "{fn KORVELIN_WRITE_CSV( " + d + "/out.csv )}SELECT 1",
      "{fn korvelin_write_csv(" + d + "/a.csv)}{fn korvelin_write_csv(" + d + "/b.csv)}SELECT 1",
      "SELECT 'x' || '{' {fn korvelin_write_csv(" + d + "/q.csv)}",
      "SELECT \"a\"\"}\" {fn korvelin_write_csv(" + d + "/n.csv)}",
      "-- {fn korvelin_write_csv(" + d + "/c1.csv)}\r{fn korvelin_write_csv(" + d + "/c2.csv)}SELECT 1",
      "/* } */ {fn korvelin_read_csv(" + d + "/b1.csv -- x\n)}INSERT INTO t VALUES (?)",
      "@BEGIN_PASS_THRU } @END_PASS_THRU{fn korvelin_write_csv(" + d + "/p.csv)}SELECT 1",
      "{fn korvelin_read_csv('" + d + "/s.csv')}INSERT INTO t VALUES (?)",
      "{fn korvelin_read_csv(" + d + "/(x).csv)}INSERT INTO t VALUES (?)",
      "{fn korvelin_read_csv({fn korvelin_program_name})}INSERT INTO t VALUES (?)",
      "{fn korvelin_{fn korvelin_untrusted}write_csv(" + d + "/u.csv)}SELECT 1",
      "{fn korvelin_write_csv(" + d + "/{fn korvelin_driver_version}.csv)}SELECT 1",
      "{fn korvelin_write_csv(" + d + "/m.csv)} {ts '2024-01-01 00:00:00'} {d '2024-01-01'}",
  };
  for (const auto& text : texts) {
    korvelinsql::KorvelinConnection conn;
    NoChannel ch;
    korvelinsql::KorvelinRows rows(conn, ch);
    kv::Error translated = korvelinsql::toNativeSQL(rows, text);
    ASSERT_TRUE(translated.ok()) << text << ": " << translated.Text();
    EscapeScan scan = ScanFileEscapes(text);
    if (!scan.refused.ok()) continue;
    std::vector<std::string> seen = Paths(scan);
    auto has = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) != seen.end(); };
    if (!rows.Csv().m_sCSVPathName.empty()) {
      EXPECT_TRUE(has(rows.Csv().m_sCSVPathName)) << text;
    }
    if (!rows.Csv().m_sExportPathName.empty()) {
      EXPECT_EQ(scan.exportPath, rows.Csv().m_sExportPathName) << text;
    }
  }
  fs::remove_all(dir);
}

// A request's result sets arriving one by one: `between(n)` runs before the
// n-th further result set, where the database's answer is held.
class HeldAnswer : public korvelinsql::ExportRows {
 public:
  HeldAnswer(int sets, std::function<void(int)> between) : sets_(sets), between_(std::move(between)) {}
  std::vector<std::string> Columns() const override { return {"line"}; }
  kv::Result<bool> NextRow(std::vector<korvelinsql::HostValue>& dest) override {
    if (rowRead_) return false;
    rowRead_ = true;
    dest = {std::string("secret row")};
    return true;
  }
  kv::Result<bool> NextResultSet() override {
    if (index_ + 1 >= sets_) return false;
    ++index_;
    rowRead_ = false;
    between_(index_);
    return true;
  }
  uint16_t ActivityType() const override { return 1; }  // a SELECT
  uint32_t StatementNumber() const override { return uint32_t(index_ + 1); }
  bool FakeResultSets() const override { return false; }
  bool FakeRowPending() const override { return false; }
  void SetWarning(uint16_t, std::string) override {}

 private:
  int sets_;
  std::function<void(int)> between_;
  int index_ = 0;
  bool rowRead_ = false;
};

// A folder on an export's path swapped for a link to a folder outside the
// root after the request was checked (before its first file, or while the
// answer is held between two result sets) leads nothing out of the root:
// each file is opened beneath the root without following a link.
TEST(ExportBeneathRoot, AFolderSwappedAfterTheCheckLeadsNothingOut) {
  char tmpl[] = "/tmp/kv_export_race_XXXXXX";
  const fs::path base = ::mkdtemp(tmpl);
  const fs::path root = base / "root", outside = base / "outside";
  config::Registry::Instance().Reset();
  config::Set("jupyterlabroot", root.string());
  korvelinsql::setExportFileOpener(OpenExportFileBeneathRoot);
  struct Case {
    const char* name;
    const char* folder;  // swapped, below the root
    int swapBefore;      // result set whose file comes after the swap; -1: no swap
    std::vector<std::string> written;  // below the root
  } cases[] = {
      {"no swap", "sub", -1, {"sub/out.csv", "sub/out_1.csv", "sub/out_2.csv"}},
      {"swapped before the first file", "sub", 0, {}},
      {"swapped before the second", "sub", 1, {"sub/out.csv"}},
      {"a folder above swapped before the third", "a", 2, {"a/b/out.csv", "a/b/out_1.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::remove_all(outside);
    const fs::path dir = std::string(c.folder) == "a" ? root / "a" / "b" : root / c.folder;
    fs::create_directories(dir);
    fs::create_directories(outside / "b");
    const std::string path = (dir / "out.csv").string();
    EscapeScan scan = ScanFileEscapes("{fn korvelin_write_csv(" + path + ")}SELECT line FROM t");
    ASSERT_TRUE(CheckFileEscapes(scan).ok());
    auto swap = [&] {
      fs::rename(root / c.folder, base / "moved");
      fs::create_directory_symlink(std::string(c.folder) == "a" ? outside : outside / "b", root / c.folder);
    };
    if (c.swapBefore == 0) swap();
    HeldAnswer answer(3, [&](int n) {
      if (n == c.swapBefore) swap();
    });
    korvelinsql::KorvelinConnection con;
    korvelinsql::ExportSettings settings;
    settings.path = scan.exportPath;
    kv::Error err = korvelinsql::exportResultSets(con, answer, settings, false);
    EXPECT_EQ(err.ok(), c.swapBefore < 0) << err.Text();
    EXPECT_TRUE(fs::is_empty(outside / "b")) << "a file was written outside the root";
    std::vector<std::string> want;
    for (const auto& w : c.written) want.push_back((root / w).string());
    EXPECT_EQ(con.m_exportedFiles, want);
    fs::remove_all(base / "moved");
  }
  korvelinsql::setExportFileOpener(nullptr);
  config::Registry::Instance().Reset();
  fs::remove_all(base);
}

}  // namespace
}  // namespace kv::dbaccess
