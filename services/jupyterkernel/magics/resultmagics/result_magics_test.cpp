/*
 * Runs %table, %meta and %savecolumn as cell text through RunMagic and compares the error, the
 * printed text, the output message and the files left on disk. The result sets are real folders:
 * the fixture's Write stores them in a temporary data folder, and the magics read them back from
 * there. SetUp empties that folder for each test, so "the most recent result set" is the last one
 * the same test wrote, and the order of the Write calls matters. Table and Meta are plain aliases
 * that give the tests their suite names, while SaveColumn adds a stored set with a BLOB column.
 */
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "services/jupyterkernel/magics/resultmagics/resultmagics_test_util.h"

namespace kv::jupyterkernel::magics::results {
namespace {

using testing::DataFolder;
namespace fs = std::filesystem;
using testing::Ran;
using testing::RunMagic;

using Table = DataFolder;

// The 2500-row set is written before the 3-row set, so a cell without an identifier has to pick
// the later one, and a history id or folder name has to reach back to the older. At 1000 rows per
// chunk the older set has parts of 1000, 1000 and 500 rows, which is why its chunk 3 holds rows
// 2001 to 2500.
TEST_F(Table, ShowsAPartOrAllOfAStoredResultSet) {
  const std::string older = WriteNumbers(2500);
  const int64_t hid = History(older);
  const std::string recent = WriteNumbers(3);

  struct Case {
    std::string cell, data, chunkID, folder;
  };
  // With no chunk given, part 1 is shown. Chunk 0 stands for the whole set: it is labelled "00000"
  // and, unlike a single part, keeps its final line feed.
  const std::vector<Case> cases = {
      {"%table", Numbers(1, 3), "00001", recent},
      {"%table " + std::to_string(hid), Numbers(1, 1000), "00001", older},
      {"%table id=" + older + ", chunk=3", Numbers(2001, 2500), "00003", older},
      {"%table chunk=0", Numbers(1, 3) + "\n", "00000", recent},
  };
  for (const auto& c : cases) {
    Ran r = RunMagic(c.cell);
    ASSERT_EQ(r.error, "") << c.cell;
    // The checks below dereference the message, so the test has to stop here when there is none.
    ASSERT_TRUE(r.message) << c.cell;
    EXPECT_EQ(r.message->type, "resultset");
    EXPECT_EQ(r.message->data, c.data) << c.cell;
    auto md = nlohmann::json::parse(r.message->metadata);
    EXPECT_EQ(md["chunkID"], c.chunkID) << c.cell;
    EXPECT_EQ(md["rowLimit"], 0);
    // Even after JSON parsing, the id has two backslashes before the folder name; the literal
    // spells them as four.
    EXPECT_TRUE(md["resultSetID"].get<std::string>().ends_with("\\\\" + c.folder)) << md["resultSetID"];
    EXPECT_EQ(md["columnMetadata"][1]["columnName"], "Name");
  }
  // chunk alone, as the only parameter, is no identifier: part 3 of the most
  // recent one (which has one part only).
  Ran beyond = RunMagic("%table chunk=3");
  // A part past the end is not an error: the magic prints a note and sends no message.
  EXPECT_EQ(beyond.error, "");
  EXPECT_EQ(beyond.printed, "Empty Result Set");
  EXPECT_FALSE(beyond.message);
  // The 7 is the history id Write stores by default, not the id History returned, so these values
  // come from the set's own metadata. The 2500 rows were written as three chunks.
  auto md = nlohmann::json::parse(RunMagic("%table " + older).message->metadata);
  EXPECT_EQ(md["totalRowCount"], 2500);
  EXPECT_EQ(md["chunkCount"], 3);
  EXPECT_EQ(md["historyID"], 7);
}

// The first cell has to run before anything is written. A set without rows has metadata but no
// chunk, because Write calls writeCSV only when it has rows; showing a part of it is then merely
// empty, while chunk 0, the full read, fails.
TEST_F(Table, ResultSetsWithoutRowsAndErrors) {
  EXPECT_EQ(RunMagic("%table").error, "Unable to get result set data: No result sets found");
  const std::string empty = Write({{0, "a", "INTEGER", 4, 0, 0, false}}, {});
  Ran r = RunMagic("%table");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Empty Result Set");
  EXPECT_FALSE(r.message);
  EXPECT_TRUE(RunMagic("%table chunk=0").error.starts_with(
      "Unable to get result set data: Unable to read full result set: "))
      << RunMagic("%table chunk=0").error;
  EXPECT_EQ(RunMagic("%table chunk=two").error, "parsing \"two\": invalid syntax");
  // The folder exists under this id, but an id with a path component in front is refused rather
  // than resolved.
  EXPECT_EQ(RunMagic("%table ../" + empty).error, "Unable to get result set data: Invalid result set id '../" + empty + "'");
  EXPECT_EQ(RunMagic("%table 999").error.rfind("Unable to get result set data: ", 0), 0u);
}

using Meta = DataFolder;

// Shows which types carry numbers: DECIMAL prints precision and scale, the character types and the
// zoned timestamp print their length, INTEGER and DATE print none. The lower-case varchar gets its
// length too and keeps its spelling. With 100 rows stored and 5000 announced, the row line reads
// "100 of 5000".
TEST_F(Meta, DescribesTheStoredMetadata) {
  std::vector<std::vector<std::string>> rows(100, {"1", "2.50", "x", "2024-01-02", "t", "u"});
  const std::string id = Write({{0, "n", "INTEGER", 4, 10, 0, false},
                                {1, "amount", "DECIMAL", 8, 18, 2, false},
                                {2, "name", "VARCHAR", 40, 0, 0, true},
                                {3, "day", "DATE", 4, 0, 0, false},
                                {4, "at", "TIMESTAMP WITH TIME ZONE", 32, 0, 0, false},
                                {5, "low", "varchar", 12, 0, 0, false}},
                               rows, 5000, 42);
  Ran r = RunMagic("%meta");
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.message);
  // The readers give the folder in the backslash form.
  std::string folder = query::ResultsRoot() + "\\" + id;
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(r.printed, "Result Set ID: " + folder +
                           "\n"
                           "History ID:    42\n"
                           "Rows:          100 of 5000\n"
                           "Parts:         1\n"
                           "Column Definitions:\n"
                           "    n: INTEGER\n"
                           "    amount: DECIMAL(18, 2)\n"
                           "    name: VARCHAR(40)\n"
                           "    day: DATE\n"
                           "    at: TIMESTAMP WITH TIME ZONE(32)\n"
                           "    low: varchar(12)\n");
  // A result set without rows is described too, and no announced count
  // leaves the " of" part out.
  const std::string empty = Write({{0, "a", "INTEGER", 4, 0, 0, false}}, {}, 0, 3);
  Ran e = RunMagic("%meta id=" + empty);
  EXPECT_EQ(e.error, "");
  EXPECT_NE(e.printed.find("Rows:          0\nParts:         0\n"), std::string::npos) << e.printed;
  // The empty set is the most recent by now, so equal text shows that the bare id selected the
  // older one.
  EXPECT_EQ(RunMagic("%meta " + id).printed, r.printed);
}

// Three states in turn: no result set at all, a folder whose metadata file is gone, and a file
// that is not JSON. For the last, any error will do.
TEST_F(Meta, Errors) {
  EXPECT_EQ(RunMagic("%meta").error, "Unable to get result set metadata: No result sets found");
  const std::string id = WriteNumbers(1);
  fs::remove(data_ / "Resultsets" / id / "metadata.json");
  EXPECT_EQ(RunMagic("%meta " + id).error, "Empty metadata");
  ASSERT_TRUE(platform::WriteFileAtomic((data_ / "Resultsets" / id / "metadata.json").string(), "{nope").ok());
  EXPECT_NE(RunMagic("%meta " + id).error, "");
}

// Each row of the stored set is one decoding case: row 1 is valid hexadecimal in mixed case, row 2
// is empty, row 3 has an odd number of digits and row 4 has a character that is no digit. The
// images folder is only named here, not created, so that a test can see the magic create it.
class SaveColumn : public DataFolder {
 protected:
  void SetUp() override {
    DataFolder::SetUp();
    id_ = Write({{0, "photo", "BLOB", 100, 0, 0, true}, {1, "label", "VARCHAR", 10, 0, 0, false}},
                {{"89504e470D0A", "a"}, {"", "b"}, {"abc", "c"}, {"zz", "d"}});
    images_ = data_ / "Images";
  }
  std::string Read(const fs::path& p) { return *platform::ReadFile(p.string()); }
  std::string id_;
  fs::path images_;
};

// Without row and filename the magic takes row 1 and names the file after the column, with ".png"
// added. The twelve digits 89504e470D0A decode to six bytes: 0x89, "PNG", carriage return and line
// feed. Both the file and the new folder must be open to their owner only.
TEST_F(SaveColumn, WritesTheBlobIntoTheImagesFolder) {
  ASSERT_FALSE(fs::exists(images_));
  Ran r = RunMagic("%savecolumn column=photo");
  ASSERT_EQ(r.error, "");
  const fs::path file = images_ / "photo.png";
  EXPECT_EQ(r.printed, "Successfully saved data in row 1 column photo to " + file.string() + ".");
  EXPECT_EQ(Read(file), std::string("\x89PNG\r\n", 6));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(images_).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(RunMagic("%savecolumn column=photo").error, file.string() + " already exists");
  // Replacing the content first makes the next read prove that the overwrite took place. The cell
  // also shows that the column name and the value of overwrite are matched without regard to case.
  ASSERT_TRUE(platform::WriteFileAtomic(file.string(), "old").ok());
  Ran again = RunMagic("%savecolumn column=PHOTO, id=" + id_ + ", row=1, filename=photo.png, overwrite=TRUE");
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(Read(file), std::string("\x89PNG\r\n", 6));

  // An absolute name inside the images folder, and an existing sub-folder.
  fs::create_directories(images_ / "sub");
  EXPECT_EQ(RunMagic("%savecolumn column=photo, filename=" + (images_ / "abs.bin").string()).error, "");
  EXPECT_EQ(RunMagic("%savecolumn column=photo, filename=sub/x.bin").error, "");
  EXPECT_EQ(Read(images_ / "sub" / "x.bin"), std::string("\x89PNG\r\n", 6));
  // A missing sub-folder is not created, so the save itself fails.
  EXPECT_TRUE(RunMagic("%savecolumn column=photo, filename=missing/x.bin").error.starts_with("Failed to save data: "));
}

TEST_F(SaveColumn, RefusesBadParametersValuesAndPaths) {
  const std::string outside = (dir_ / "outside.png").string();
  fs::create_directories(images_);
  // The link lies inside the images folder but leads out of it, so link/x.png looks right by name
  // and can be refused only by following the link.
  fs::create_symlink(dir_, images_ / "link");
  const std::string images = images_.string();
  // Only a relative name is told where it was taken.
  const std::string relative = " (relative names are taken in that folder)";
  struct Case {
    std::string cell, error;
  };
  // A bare "photo" does not count as the column. Rows count from 1, so row 9 lies past the four
  // stored ones. "C:/x.png" is taken as an absolute name on this platform too, so its error lacks
  // the hint about relative names.
  const std::vector<Case> cases = {
      {"%savecolumn photo", "column is required, please specify with 'column' parameter"},
      {"%savecolumn column=photo, row=0", "Invalid row parameter, must be integer larger than 0"},
      {"%savecolumn column=photo, row=one", "Invalid row parameter, must be integer larger than 0"},
      {"%savecolumn column=photo, overwrite=yes", "overwrite value must be true or false"},
      {"%savecolumn column=label", "Column label is not of supported type BLOB"},
      {"%savecolumn column=photo, row=2", "Unable to get column data"},
      {"%savecolumn column=photo, row=3", "Failed to decode blob data: odd length hexadecimal text"},
      {"%savecolumn column=photo, row=4", "Failed to decode blob data: invalid hexadecimal digit 'z'"},
      {"%savecolumn column=photo, row=9", "Unable to get column data: Unable to get photo of row 9"},
      {"%savecolumn column=nope", "Unable to get column data: Column 'nope' is not a column in this result set "},
      {"%savecolumn column=photo, filename=../escape.png",
       "File name '../escape.png' must name a file in the images folder " + images + relative},
      {"%savecolumn column=photo, filename=" + outside,
       "File name '" + outside + "' must name a file in the images folder " + images},
      {"%savecolumn column=photo, filename=link/x.png",
       "File name 'link/x.png' must name a file in the images folder " + images + relative},
      {"%savecolumn column=photo, filename=C:/x.png",
       "File name 'C:/x.png' must name a file in the images folder " + images},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  // These are the places the refused names lead to: link/x.png would land in dir_, and
  // ../escape.png beside the images folder.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
  EXPECT_FALSE(fs::exists(data_ / "escape.png"));
}

}  // namespace
}  // namespace kv::jupyterkernel::magics::results
