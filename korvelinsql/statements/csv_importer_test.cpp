/*
 * Writes small CSV files to a temporary directory, reads them back through newFileImporter and
 * getBatchSegment, and compares records, error texts and segment sizes with literal expectations.
 * An importer is a cursor: a further call goes on behind the last record handed out, and an empty
 * segment without an error marks the end. The first argument of getBatchSegment is the byte
 * budget, with 0 giving all records of these files at once. The second selects bulk mode, which
 * changes both the error handling and the counting of large fields.
 */
#include "korvelinsql/statements/csv_importer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "korvelinsql/statements/csv_exporter.h"

namespace korvelinsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Rec = std::vector<std::optional<std::string>>;
// Keeps a NULL field apart from an empty string in the expected rows: {NUL, "2"} and {"", "2"} are
// different records.
constexpr std::nullopt_t NUL = std::nullopt;

struct TempDir {
  fs::path dir;
  TempDir() {
    char tmpl[] = "/tmp/kv_import_XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    fs::path p = dir / name;
    // Binary mode keeps CR and LF bytes as given. The temporary stream closes at the end of this
    // statement, so the content is on file before the path is returned, and a name used again
    // starts from an empty file.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
};

std::vector<Rec> texts(const std::vector<std::vector<NamedValue>>& records) {
  std::vector<Rec> out;
  for (const auto& r : records) {
    Rec rec;
    for (const auto& f : r) {
      const KorvelinValue* v = boundValue(f);
      // 448 is the cooked VARCHAR code. EXPECT_TRUE lets the loop go on after a failure, so the
      // next line has to test for a null pointer again.
      EXPECT_TRUE(v && v->CookedDataType() == 448);
      if (!v || !v->Valid()) {
        rec.push_back(NUL);
        continue;
      }
      ByteView b = *v->Bytes();
      rec.push_back(std::string(b.begin(), b.end()));
    }
    out.push_back(std::move(rec));
  }
  return out;
}

// A refused file is recorded as a test failure and comes back as nullptr, because a helper that
// returns a value cannot use the ASSERT macros.
std::unique_ptr<fileImporter> open(const std::string& path, std::string_view sep = ",", std::string_view quote = "\"") {
  auto im = newFileImporter(path, 1, sep, quote);
  EXPECT_TRUE(im.ok()) << im.error().Text();
  return im.ok() ? std::move(im).value() : nullptr;
}

TEST(CsvImporter, Records) {
  struct Case {
    std::string content;
    std::vector<Rec> want;
    std::string sep = ",", quote = "\"";
  };
  const std::string dot = "\xE2\x80\xA2";  // a three-byte separator
  std::vector<Case> cases = {
      {"a,b\n1,2\n", {{"1", "2"}}},
      {"a,b\n1,\n,2\n\"\",2\n", {{"1", NUL}, {NUL, "2"}, {"", "2"}}},
      {"a,b\n1,\"x\ny\"\n", {{"1", "x\ny"}}},
      {"a\n\"say \"\"hi\"\"\"\n\"\"\"\"\n", {{"say \"hi\""}, {"\""}}},
      // CRs before the LF are no data; inside a field they are.
      {"a,b\r\n1,2\r\n\r\r\n\"3\",\"4\"\r\r\n5\r6,7\n", {{"1", "2"}, {"3", "4"}, {"5\r6", "7"}}},
      {"a,b\n1,2", {{"1", "2"}}},
      {"a\n\r\r", {{"\r\r"}}},
      // A last line without LF that ends in the separator keeps its empty field.
      {"a,b\n1,", {{"1", NUL}}},
      {"a,b\n\"1\",", {{"1", NUL}}},
      {"a;b\n'x;y';\"q\"\n", {{"x;y", "\"q\""}}, ";", "'"},
      {"a,b\n\xC2\xA7x,y\xC2\xA7\xC2\xA7z\xC2\xA7,2\n", {{"x,y\xC2\xA7z", "2"}}, ",", "\xC2\xA7"},
      {"a" + dot + "b" + dot + "c\n1" + dot + dot + "2\n", {{"1", NUL, "2"}}, dot, "\""},
      // A byte-order mark is data of the header's first field.
      {"\xEF\xBB\xBF" "a,b\n1,2\n", {{"1", "2"}}},
  };
  TempDir t;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto im = open(t.write("c" + std::to_string(i), cases[i].content), cases[i].sep, cases[i].quote);
    ASSERT_TRUE(im);
    auto seg = im->getBatchSegment(0, false);
    ASSERT_TRUE(seg.err.ok()) << i << ": " << seg.err.Text();
    EXPECT_EQ(texts(seg.records), cases[i].want) << i;
    // lastRecord counts data records from 1 and leaves the header out, so after a full read it
    // equals the number of expected records.
    EXPECT_EQ(seg.lastRecord, int64_t(cases[i].want.size())) << i;
    // Reading on after the end gives an empty segment and no error; the "contains no records"
    // error belongs to files that never had a record.
    auto end = im->getBatchSegment(0, false);
    EXPECT_TRUE(end.err.ok() && end.records.empty()) << i;
    EXPECT_TRUE(im->close().ok());
  }
}

TEST(CsvImporter, ParseErrors) {
  struct Case {
    std::string content;
    std::string error;  // the whole text after the parser-errors prefix
    std::vector<Rec> good;
  };
  std::vector<Case> cases = {
      {"a,b\n1,\"x\"y\n", "parse error in record 1; line 2: extraneous quote (\") in field", {}},
      {"a,b\n1,x\"y\n", "parse error in record 1; line 2: bare quote (\") in non-quoted-field", {}},
      {"a,b\n1,\"x\ny\n", "parse error in record 1; line 3: extraneous quote (\") in field", {}},
      {"a,b,c\n1,2\n",
       "parse error in record 1; line 2: wrong number of fields in record, expected value is 3 actual value is 2",
       {}},
      // The quoted field took two lines, so the next record is on line 4.
      {"a,b\n1,\"x\ny\"\n2\n3,4\n",
       "parse error in record 2; line 4: wrong number of fields in record, expected value is 2 actual value is 1",
       {{"1", "x\ny"}, {"3", "4"}}},
  };
  TempDir t;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto im = open(t.write("e" + std::to_string(i), cases[i].content));
    ASSERT_TRUE(im);
    auto seg = im->getBatchSegment(0, false);
    EXPECT_TRUE(seg.recordErrors) << i;
    EXPECT_EQ(seg.err.Text(), "\n1 parser errors:\n" + cases[i].error) << i;
    // A bad record does not cost its neighbours: in the last case record 2 fails, and records 1
    // and 3 still come back beside the error.
    EXPECT_EQ(texts(seg.records), cases[i].good) << i;
  }
}

TEST(CsvImporter, BatchModeGathersErrorsAndBulkModeStopsAtTheFirst) {
  TempDir t;
  std::string path = t.write("two.csv", "a,b\n1\n2,2\n3\n4,4\n");
  auto im = open(path);
  auto seg = im->getBatchSegment(0, false);
  EXPECT_EQ(seg.err.Text(),
            "\n2 parser errors:\n"
            "parse error in record 1; line 2: wrong number of fields in record, expected value is 2 actual value is 1"
            "\nFollowed by "
            "parse error in record 3; line 4: wrong number of fields in record, expected value is 2 actual value is 1");
  EXPECT_EQ(texts(seg.records), (std::vector<Rec>{{"2", "2"}, {"4", "4"}}));
  // Failed records count too: two records are returned, but the reader has passed four.
  EXPECT_EQ(seg.lastRecord, 4);

  // A new importer starts again at the header, so bulk mode sees the same file from its first
  // record.
  im = open(path);
  seg = im->getBatchSegment(0, true);
  EXPECT_TRUE(seg.recordErrors);
  // Bulk mode stops at record 1, so no record precedes the error and the position stays 0. Its
  // text also lacks the "parser errors" prefix of batch mode.
  EXPECT_EQ(seg.lastRecord, 0);
  EXPECT_THAT(seg.err.Text(), ::testing::StartsWith("parse error in record 1; line 2: wrong number"));

  // A quoted header behind a byte-order mark fails; the first record that
  // parses is then taken for the header.
  im = open(t.write("bom.csv", "\xEF\xBB\xBF\"a\",b\n1,2\n3,4\n"));
  seg = im->getBatchSegment(0, false);
  // The header is record 0. The mark's bytes open the field, so the quote behind them stands
  // inside an unquoted field.
  EXPECT_THAT(seg.err.Text(), HasSubstr("parse error in record 0; line 1: bare quote (\") in non-quoted-field"));
  EXPECT_EQ(texts(seg.records), (std::vector<Rec>{{"3", "4"}}));
}

TEST(CsvImporter, FilesWithoutRecordsAndUnreadableFiles) {
  TempDir t;
  for (std::string content : {"", "a,b\n", "a,b\n\n\r\n"}) {
    std::string path = t.write("none.csv", content);
    auto seg = open(path)->getBatchSegment(0, false);
    // An empty file is an error of the file as a whole, so recordErrors stays false although err
    // is set.
    EXPECT_FALSE(seg.recordErrors);
    EXPECT_EQ(seg.err.Text(), "the file " + path + " contains no records");
  }
  // A missing file already fails on opening, whereas a file without records opens and fails at its
  // first segment.
  EXPECT_FALSE(newFileImporter((t.dir / "missing.csv").string(), 1, ",", "\"").ok());
  // A pipe would block the request; only regular files are read.
  std::string fifo = (t.dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto im = newFileImporter(fifo, 1, ",", "\"");
  ASSERT_FALSE(im.ok());
  EXPECT_THAT(im.error().Text(), HasSubstr("not a regular file"));
}

TEST(CsvImporter, SegmentsStayWithinTheBudget) {
  TempDir t;
  // Header and records of 10 counted bytes each (line ends do not count).
  std::string content = "hhhhh,hhhhh\n";
  for (int i = 1; i <= 7; ++i) content += "rrrr" + std::to_string(i) + ",rrrrr\n";
  auto sizes = [&](uint32_t budget, const std::string& text, bool bulk) {
    auto im = open(t.write("b.csv", text));
    std::vector<std::pair<size_t, int64_t>> out;
    // The bound ends the loop even if the importer never reports an empty segment.
    for (int guard = 0; guard < 20; ++guard) {
      auto seg = im->getBatchSegment(budget, bulk);
      EXPECT_TRUE(seg.err.ok()) << seg.err.Text();
      if (seg.records.empty()) break;
      out.emplace_back(seg.records.size(), seg.lastRecord);
    }
    return out;
  };
  using S = std::vector<std::pair<size_t, int64_t>>;
  // The header counts towards the first segment: 10 + 10 fits into 25, a second record would make
  // 30. Later segments hold two records, 20 bytes.
  EXPECT_EQ(sizes(25, content, false), (S{{1, 1}, {2, 3}, {2, 5}, {2, 7}}));
  EXPECT_EQ(sizes(0, content, false), (S{{7, 7}}));
  // A record larger than the budget travels alone, and none is lost.
  std::string wide = "h\n" + std::string(30, 'w') + "\nx\ny\n" + std::string(30, 'v') + "\n";
  EXPECT_EQ(sizes(5, wide, false), (S{{1, 1}, {2, 3}, {1, 4}}));
  // A header larger than the budget is still dropped and never returned.
  EXPECT_EQ(sizes(5, std::string(30, 'h') + "\na\nb\n", false), (S{{1, 1}, {1, 2}}));
  // Outside bulk loads a field above 32000 bytes counts as its 4-byte token.
  std::string lob = "h\n" + std::string(32001, 'l') + "\nyyyy\n";
  // Header 1, token 4 and "yyyy" 4 make 9 bytes, within 10. In bulk mode the field counts with its
  // full 32001 bytes and travels alone.
  EXPECT_EQ(sizes(10, lob, false), (S{{2, 2}}));
  EXPECT_EQ(sizes(10, lob, true), (S{{1, 1}, {1, 2}}));
  std::string exact = "h\n" + std::string(32000, 'l') + "\nyyyy\n";
  // Exactly 32000 bytes still count in full: 1 + 32000 + 4 is 32005, one above the budget, so the
  // records split.
  EXPECT_EQ(sizes(32004, exact, false), (S{{1, 1}, {1, 2}}));
}

// What the exporter writes reads back into the same texts and NULLs.
TEST(CsvImporter, ReadsBackWhatTheExporterWrote) {
  TempDir t;
  std::string path = (t.dir / "rt.csv").string();
  // The first row becomes the header on reading. The data holds the separator, the chosen quote
  // and a line break, each of which must survive quoting, while the double quotes are ordinary
  // text here.
  std::vector<std::vector<HostValue>> rows = {
      {std::string("c1"), std::string("c2"), std::string("c3")},
      {std::string("plain"), std::monostate{}, std::string("")},
      {std::string("a;b"), std::string("l\r\nf"), std::string("q''q \"d\"")},
  };
  auto ex = newFileExporter(path, 1, ";", "'");
  ASSERT_TRUE(ex.ok());
  for (const auto& r : rows) ASSERT_TRUE((*ex)->exportRecord(r, 0, false).ok());
  // Closing comes before reading, so that output the exporter may still hold is not missed.
  ASSERT_TRUE((*ex)->close().ok());
  auto seg = open(path, ";", "'")->getBatchSegment(0, false);
  ASSERT_TRUE(seg.err.ok()) << seg.err.Text();
  EXPECT_EQ(texts(seg.records), (std::vector<Rec>{{"plain", NUL, ""}, {"a;b", "l\r\nf", "q''q \"d\""}}));
}

}  // namespace
}  // namespace korvelinsql
