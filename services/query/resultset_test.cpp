/*
 * Checks how a result set is stored in a folder, as CSV text, a binary index and JSON metadata,
 * and how its parts are read back, rebuilt, converted and cleaned up. The folder tests share a
 * fixture that points the configuration at a temporary directory. Its WriteResultSet writes rows
 * in chunks, then the index, then the metadata, and its Expected builds the text a read must
 * return from the same RowLine. An index can be held in memory as well as on disk, so tests that
 * change the file call ResetResultSetState before a read that has to notice the change.
 */
#include "services/query/resultset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/factory/factory.h"
#include "services/query/history_recording.h"
#include "services/sqlhistory/sqlhistory_service.h"

namespace kv::query {
namespace {

namespace fs = std::filesystem;

std::string Hex(const std::string& s) {
  std::string out;
  // Taken as unsigned char: where char is signed, a byte such as 0x81 would otherwise be formatted
  // as a negative number.
  for (unsigned char c : s) out += fmt::format("{:02X} ", c);
  // pop_back on an empty string is undefined, hence the test.
  if (!out.empty()) out.pop_back();
  return out;
}

// Pins the index format byte for byte, so a changed encoder fails here even if the decoder still
// understands it. The decoder must then invert the encoder and refuse input that is cut short,
// contradicts itself or has bytes left over.
TEST(CSVIndex, ExactBytesAndRoundTrips) {
  EXPECT_EQ(Hex(EncodeCSVIndex({12, 2567})),
            "0C FF 81 02 01 02 FF 82 00 01 04 00 00 08 FF 82 00 02 18 FE 14 0E");
  EXPECT_EQ(Hex(EncodeCSVIndex({})), "0C FF 81 02 01 02 FF 82 00 01 04 00 00 04 FF 82 00 00");
  // The lists reach both ends of int64_t and sit on either side of 64, 128 and 256, where a
  // variable-length form may change its byte count.
  for (const std::vector<int64_t>& v : std::vector<std::vector<int64_t>>{
           {}, {0}, {63, 64, 127, 128, 255, 256}, {-1, -65, INT64_MAX, INT64_MIN}}) {
    auto back = DecodeCSVIndex(EncodeCSVIndex(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
  }
  // Another type number is accepted when both messages agree.
  std::string other = EncodeCSVIndex({12});
  std::string renumbered;
  // The swap touches every 0x81 and 0x82 in the text. That works for {12} because its encoding
  // holds these bytes just as type numbers; a list whose entries contained them would be changed
  // too.
  for (unsigned char c : other) renumbered += static_cast<char>(c == 0x81 ? 0x83 : c == 0x82 ? 0x84 : c);
  ASSERT_TRUE(DecodeCSVIndex(renumbered).ok());
  EXPECT_EQ(DecodeCSVIndex(renumbered)->at(0), 12);
  std::string good = EncodeCSVIndex({12, 2567});
  // The 22 bytes are cut to 0, 5 and 21, so even a single missing byte at the end has to be
  // noticed.
  for (size_t cut : {size_t{0}, size_t{5}, good.size() - 1}) EXPECT_FALSE(DecodeCSVIndex(good.substr(0, cut)).ok());
  std::string mismatched = good;
  // Position 15 lies in the second message, after the 13 bytes that both lists above have in
  // common. The 0x82 in the first message stays, so the two no longer agree.
  mismatched[15] = static_cast<char>(0x84);  // value message names another type
  EXPECT_FALSE(DecodeCSVIndex(mismatched).ok());
  EXPECT_FALSE(DecodeCSVIndex(good + "x").ok());
}

// A database cell for RowLine. An absent optional is a NULL, and IsNull is what reports it, since
// StringValue still returns a string in that case. The numeric getters report no value through
// their false flag.
class Val : public dbaccess::DataValue {
 public:
  Val(std::optional<std::string> s) : s_(std::move(s)) {}
  sql::Bytes ByteValue() const override { return {}; }
  dbaccess::DataType GetDataType() const override { return 0; }
  std::pair<double, bool> FloatValue() const override { return {0, false}; }
  std::pair<int64_t, bool> IntegerValue() const override { return {0, false}; }
  bool IsNull() const override { return !s_; }
  uint8_t Scale() const override { return 0; }
  std::string StringValue() const override { return s_.value_or(""); }

 private:
  std::optional<std::string> s_;
};

// Gives each test its own directory, database and cleared result set state. Configuration values
// belong to the process, so SetUp sets them again for each test.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel test processes apart; the remove_all below clears
    // what a crashed run with the same pid may have left.
    dir_ = fs::temp_directory_path() /
           ("kvresults-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Resultsets");
    config::Set("kvpath", dir_.string());
    config::Set("resultsetdir", "Resultsets");
    std::string db = (dir_ / "userinfo.db").string();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // database.
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    config::Set("dbpath", db);
    // Drops a connection made for an earlier test, whose database file is gone, so the next use
    // goes by the dbpath just set.
    dao::factory::ResetDefaultServiceConnection();
    ResetResultSetState();
    // WriteResultSet cuts its chunks at 1000 rows and the tests expect part n to start at row (n -
    // 1) * 1000 + 1. Change these together.
    SetServiceChunkSize(1000);
  }
  void TearDown() override {
    // The connection goes first, while the database file it uses still exists.
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // Row i: number, text with a quote, NULL every 7th, a line feed every 100th.
  static std::string RowLine(int i) {
    // A row can match both rules: row 700 gets the line feed and the NULL.
    std::vector<std::shared_ptr<dbaccess::DataValue>> row = {
        std::make_shared<Val>(std::to_string(i)),
        std::make_shared<Val>(i % 100 == 0 ? "two\nlines" : "say \"hi\" " + std::to_string(i)),
        std::make_shared<Val>(i % 7 == 0 ? std::nullopt : std::optional<std::string>(""))};
    std::string out;
    getColumnStringValues(row, out);
    return out;
  }
  // The quote in the second name must be doubled in the CSV header but escaped with a backslash in
  // JSON. The zero fields are there because the metadata leaves them out.
  std::vector<ColumnMetadata> Columns() {
    ColumnMetadata a{0, "n", "INTEGER", 4, 10, 0, false}, b{1, "t\"x", "VARCHAR", 64, 0, 0, false},
        c{2, "e", "", 0, 0, 0, false};
    return {a, b, c};
  }
  // Writes `rows` rows as the run does and returns the folder path text.
  std::string WriteResultSet(int rows) {
    // EXPECT is used throughout because ASSERT needs a function returning void. A failure is
    // recorded and the test runs on.
    auto folder = getResultsDirName();
    EXPECT_TRUE(folder.ok());
    std::string chunk;
    int64_t chunkNo = 0;
    auto cols = Columns();
    for (int i = 1; i <= rows; ++i) {
      chunk += RowLine(i);
      // 2500 rows give chunks of 1000, 1000 and 500; the second condition flushes the short last
      // one. When rows is a multiple of 1000 both conditions hold at once, so no empty chunk
      // follows.
      if (i % 1000 == 0 || i == rows) {
        // Chunk numbers start at 1, and chunkNo ends up as the chunk count handed to
        // writeMetadata.
        EXPECT_TRUE(writeCSV(*folder, chunk, cols, ++chunkNo).ok());
        chunk.clear();
      }
    }
    EXPECT_TRUE(writeCSVIndex(*folder).ok());
    EXPECT_TRUE(writeMetadata(rows, chunkNo, rows, 42, &cols, *folder).ok());
    return *folder;
  }
  // Header plus rows from to to, both included, without the final line feed. ReadChunk returns
  // this form, whereas a full read keeps one line feed at the end, which callers add themselves.
  std::string Expected(int from, int to) {
    std::string s = "\"n\",\"t\"\"x\",\"e\"\n";
    for (int i = from; i <= to; ++i) s += RowLine(i);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  Context bg_ = Context::Background();
  fs::path dir_;
};

// Writes three chunks and reads them by part number, as a whole and as metadata. The two literal
// rows pin the quoting, which Expected alone could not check because it uses RowLine on both
// sides.
TEST_F(FolderTest, ChunksRoundTripThroughWriterAndReader) {
  std::string folder = WriteResultSet(2500);
  EXPECT_EQ(RowLine(100), "\"100\",\"two\nlines\",\"\"\n");
  EXPECT_EQ(RowLine(7), "\"7\",\"say \"\"hi\"\" 7\",\n");  // a NULL: no quotes
  std::string disk = DiskPath(folder);
  // Modes 0700 for the folder and 0600 for the file: other accounts on the machine cannot read
  // query results.
  EXPECT_EQ(fs::status(disk).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(disk + "/results.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto c1 = ReadChunk(bg_, folder, "", 1);
  ASSERT_TRUE(c1.ok()) << c1.error().Text();
  EXPECT_EQ(*c1, Expected(1, 1000));
  auto c3 = ReadChunk(bg_, folder, "", 3);
  EXPECT_EQ(*c3, Expected(2001, 2500));
  // Three chunks exist, so 4 is the first number past the end. Part 0 is not refused: it returns
  // the metadata text, as read further down.
  EXPECT_EQ(ReadChunk(bg_, folder, "", 4).error().Text(), "Invalid part number");
  EXPECT_EQ(ReadChunk(bg_, folder, "", -1).error().Text(), "Invalid part number");
  auto full = ReadFull(bg_, folder);
  EXPECT_EQ(*full, Expected(1, 2500) + "\n");

  // A rebuilt index counts records, so values with line feeds keep it exact.
  auto written = DecodeCSVIndex(*platform::ReadFile(disk + "/.csvindex"));
  ASSERT_EQ(written->size(), 3u);
  // Without the file and the state in memory, the next read has to rebuild the index from the CSV
  // text. Counting lines would go wrong: rows 1 to 991 already hold 1000 line feeds, nine of them
  // inside values, so part 2 would start at row 992 instead of 1001.
  fs::remove(disk + "/.csvindex");
  ResetResultSetState();
  std::string id = getResultSetID(folder);
  auto again = ReadChunk(bg_, folder, id, 2);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(*again, Expected(1001, 2000));
  EXPECT_EQ(*DecodeCSVIndex(*platform::ReadFile(disk + "/.csvindex")), *written);

  auto md = ReadChunk(bg_, folder, "", 0);
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(md->back(), '\n');
  auto parsed = ParseMetadata(*md);
  EXPECT_EQ(parsed->rowCount, 2500);
  EXPECT_EQ(parsed->chunkCount, 3);
  EXPECT_EQ(parsed->historyID, 42u);
  EXPECT_EQ(parsed->resultSetID, folder);
  // Fields that are zero or false are left out, so the first column has no columnNumber and
  // readers must take its absence as 0.
  EXPECT_EQ(parsed->columnMetadata.dump(),
            R"([{"columnName":"n","columnTypeName":"INTEGER","length":4,"precision":10},{"columnNumber":1,"columnName":"t\"x","columnTypeName":"VARCHAR","length":64},{"columnNumber":2,"columnName":"e"}])");
}

// An index can decode correctly and still hold wrong offsets. Each case must be noticed before
// wrong rows are returned: an index from the folder's file is rebuilt and saved, one held in
// memory makes the read fail.
TEST_F(FolderTest, DamagedIndexEntriesAreCaughtBeforeAnyRead) {
  std::string folder = WriteResultSet(2500);
  std::string id = getResultSetID(folder);
  std::string index = DiskPath(folder) + "/.csvindex";
  const std::vector<int64_t> good = *DecodeCSVIndex(*platform::ReadFile(index));
  const int64_t size = static_cast<int64_t>(fs::file_size(DiskPath(folder) + "/results.csv"));
  const std::string csv = *platform::ReadFile(DiskPath(folder) + "/results.csv");
  // The searched text is 12 characters long and ends with the line feed inside row 1100's value,
  // so the offset lands just after it. A check that merely looks for a line feed before the entry
  // would accept this.
  const int64_t insideValue = static_cast<int64_t>(csv.find("\"1100\",\"two\n") + 12);
  // In order and within the file, yet inside records: caught by the part
  // whose bounds they are.
  const int64_t afterRow1 = good[0] + static_cast<int64_t>(RowLine(1).size());
  // part names the chunk to read, which has to be one whose bounds the bad entry affects. With
  // three chunks, good[1] starts part 2 and good[0] is where row 1 begins.
  struct Case {
    const char* what;
    std::vector<int64_t> entries;
    int64_t part = 3;
  } cases[] = {
      {"an entry beyond the file", {good[0], good[1], int64_t{1} << 40}},
      {"a header beyond the file", {size + 1, good[1], good[2]}},
      {"entries going back", {good[0], good[2], good[1]}},
      {"a negative entry", {good[0], -5, good[2]}},
      {"an entry inside a record", {good[0], good[1] + 3, good[2]}, 2},
      {"an entry after a line feed inside a value", {good[0], insideValue, good[2]}, 2},
      {"a header that takes the first row", {afterRow1, good[1], good[2]}, 1},
  };
  for (const auto& c : cases) {
    // Read from the folder's file: rebuilt from the CSV file, then read.
    ASSERT_TRUE(platform::WriteFileAtomic(index, EncodeCSVIndex(c.entries)).ok());
    // Forgets the index held in memory, so the read below uses the damaged file.
    ResetResultSetState();
    auto chunk = ReadChunk(bg_, folder, id, c.part);
    ASSERT_TRUE(chunk.ok()) << c.what << ": " << chunk.error().Text();
    // For part 3 this is rows 2001 to min(3000, 2500) = 2500.
    EXPECT_EQ(*chunk, Expected(static_cast<int>(c.part - 1) * 1000 + 1, std::min(static_cast<int>(c.part) * 1000, 2500)))
        << c.what;
    EXPECT_EQ(*DecodeCSVIndex(*platform::ReadFile(index)), good) << c.what;

    // The writer's index in memory is never replaced: the read fails.
    ASSERT_TRUE(platform::WriteFileAtomic(index, EncodeCSVIndex(c.entries)).ok());
    // The read above repaired the file, so it was damaged again; this call loads the bad entries
    // into memory.
    ASSERT_TRUE(readCSVIndex(folder).ok());
    auto inMemory = ReadChunk(bg_, folder, "", 1);
    ASSERT_FALSE(inMemory.ok()) << c.what;
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(inMemory.error().Text().rfind("Unable to read result set chunk: ", 0), 0u) << inMemory.error().Text();
  }
}

// Appends a third chunk to a finished result set while a hook looks at the disk just before each
// rename. At that moment the target must still hold the old text and the temporary file the
// complete new one.
TEST_F(FolderTest, AKillBeforeTheRenameLeavesTheOldFilesWhole) {
  std::string folder = WriteResultSet(1500);
  const std::string disk = DiskPath(folder);
  const std::string oldIndex = *platform::ReadFile(disk + "/.csvindex");
  const std::string oldMetadata = *platform::ReadFile(disk + "/metadata.json");
  // What the disk holds the moment before each rename is what a kill there
  // would leave behind.
  std::vector<std::string> seen;
  // The hook captures locals by reference, so it has to be cleared before this test returns.
  platform::SetAtomicWriteHookForTesting([&](const std::string& tmp, const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    seen.push_back(name);
    // A rename replaces its target in one step only within a file system, so the temporary file
    // must sit beside it.
    EXPECT_EQ(fs::path(tmp).parent_path(), fs::path(path).parent_path());
    if (name == ".csvindex") {
      EXPECT_EQ(*platform::ReadFile(path), oldIndex);
      EXPECT_EQ(DecodeCSVIndex(*platform::ReadFile(tmp))->size(), 3u);
    } else {
      EXPECT_EQ(*platform::ReadFile(path), oldMetadata);
      EXPECT_EQ(ParseMetadata(*platform::ReadFile(tmp))->rowCount, 2100);
    }
    return 0;
  });
  auto cols = Columns();
  std::string more;
  for (int i = 1501; i <= 2100; ++i) more += RowLine(i);
  ASSERT_TRUE(writeCSV(folder, more, cols, 3).ok());
  ASSERT_TRUE(writeCSVIndex(folder).ok());
  ASSERT_TRUE(writeMetadata(2100, 3, 2100, 42, &cols, folder).ok());
  platform::SetAtomicWriteHookForTesting(nullptr);
  // Index first, metadata second. results.csv is absent because writeCSV does not go through the
  // atomic write.
  EXPECT_EQ(seen, (std::vector<std::string>{".csvindex", "metadata.json"}));
  for (const auto& f : fs::directory_iterator(disk))
    EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos) << f.path();
  EXPECT_EQ(ParseMetadata(*platform::ReadFile(disk + "/metadata.json"))->rowCount, 2100);
  // Chunk 2 ended early at row 1500, so part 3 starts at 1501. The index decides this, not a count
  // of 1000 rows per part, which would give 2001.
  EXPECT_EQ(*ReadChunk(bg_, folder, getResultSetID(folder), 3), Expected(1501, 2100));
}

// A kernel killed between writing a file's new text and swapping it in
// leaves the temporary file: a start removes those of kernels that are gone,
// never a live kernel's nor one written since the start, nor other files.
TEST_F(FolderTest, TemporaryFilesOfStoppedKernelsAreRemoved) {
  const fs::path a = dir_ / "Resultsets" / "2026.01.02_03.04.05.006_UTC";
  const fs::path b = dir_ / "Resultsets" / "2026.01.02_03.04.05.007_UTC";
  fs::create_directories(a);
  fs::create_directories(b);
  const auto before = std::chrono::system_clock::now();
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Set, not taken from the write: a file system's clock may lag the
  // system's by a tick.
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
  constexpr int kLive = 4242;
  // A name counts as temporary when it ends in .tmp, a pid, a dot and a number. It is removed if
  // that pid is not among the live ones and the file is older than the start; old sets its age,
  // removed the expected outcome.
  struct File {
    fs::path path;
    bool old;
    bool removed;
  } files[] = {
      {a / "metadata.json.tmp999999.123", true, true},   // a stopped kernel's
      {b / ".csvindex.tmp999999.77", true, true},        // in another folder
      {a / ".csvindex.tmp4242.5", true, false},          // a live kernel's
      {b / "metadata.json.tmp999999.8", false, false},   // written since the start
      {a / "metadata.json", true, false},
      {a / "results.csv", true, false},
      {a / "notes.tmpx.1", true, false},                  // no pid
      {a / "notes.tmp12", true, false},                   // no number after the pid
  };
  for (const File& f : files) {
    // The unnamed stream closes at the end of this statement. The time must be set after that, or
    // the write would replace it.
    std::ofstream(f.path) << "x";
    fs::last_write_time(f.path, f.old ? earlier : later);
  }
  EXPECT_EQ(RemoveLeftoverTempFiles(before, {kLive}), 2);
  for (const File& f : files) EXPECT_EQ(fs::exists(f.path), !f.removed) << f.path;
  // A second pass finds nothing more, so repeating the cleanup does no harm.
  EXPECT_EQ(RemoveLeftoverTempFiles(before, {kLive}), 0);
}

// Closes history entries whose run began before the given time and whose result still has its
// starting text. Entries already closed, and runs that started later, must stay as they are.
TEST_F(FolderTest, RunsLeftUnfinishedAreClosedWithTheRowsTheirFolderHolds) {
  const auto now = Clock::now();
  // Adding the item yields its id; UpdateAll then stores the folder under that id.
  auto entry = [&](Clock::time_point start, const std::string& result, const std::string& folder) {
    sqlhistory::HistoryItem h;
    h.Datetime = HistoryDateTime(start);
    h.Result = result;
    auto id = sqlhistory::AddHistoryItem(bg_, h);
    EXPECT_TRUE(id.ok());
    h.Id = *id;
    h.ResultSetId = folder;
    EXPECT_TRUE(sqlhistory::UpdateAll(bg_, h).ok());
    return h.Id;
  };
  auto result = [&](int64_t id) { return sqlhistory::GetSQLHistoryItem(bg_, id)->front(); };
  // A run killed after two chunks: the metadata counts what was written.
  std::string folder = WriteResultSet(2500);
  auto cols = Columns();
  // Metadata claims 2000 rows while the CSV file holds 2500, which shows below that the row count
  // is taken from the metadata.
  ASSERT_TRUE(writeMetadata(2000, 2, 9000, 1, &cols, folder).ok());
  const int64_t killed = entry(now - std::chrono::hours(1), "Executed as a single statement", folder);
  const int64_t noFolder = entry(now - std::chrono::minutes(5), "Executed as a single statement", "");
  const int64_t finished = entry(now - std::chrono::hours(2), "Success: Executed as a single statement\n3 rows", "");
  const int64_t stillRunning = entry(now + std::chrono::seconds(1), "Executed as a single statement", "");
  // A load's entry starts with a text of its own.
  const int64_t loadKilled = entry(now - std::chrono::minutes(3), "Data Load", "");
  const int64_t loadDone = entry(now - std::chrono::minutes(4), "Partial Load: Data Load\nDATA LOAD ERROR", "");
  const int64_t loadRunning = entry(now + std::chrono::seconds(1), "Data Load", "");

  auto n = FinishInterruptedEntries(now);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  // The three are killed, noFolder and loadKilled. Two others already carry an outcome, and two
  // start one second after now.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(result(loadKilled).Result, "Failed: Data Load\nInterrupted: the run ended without recording its outcome");
  EXPECT_EQ(result(loadDone).Result, "Partial Load: Data Load\nDATA LOAD ERROR");
  EXPECT_EQ(result(loadRunning).Result, "Data Load");
  EXPECT_EQ(result(killed).Result,
            "Failed: Executed as a single statement\nInterrupted: the run ended without recording its outcome");
  EXPECT_EQ(result(killed).RowCount, 2000);
  EXPECT_EQ(result(noFolder).Result.rfind("Failed: ", 0), 0u);
  EXPECT_EQ(result(noFolder).RowCount, 0);
  EXPECT_EQ(result(finished).Result, "Success: Executed as a single statement\n3 rows");
  EXPECT_EQ(result(stillRunning).Result, "Executed as a single statement");
  // The "Failed: " prefix marks an entry as closed, so a second pass changes nothing.
  EXPECT_EQ(*FinishInterruptedEntries(now), 0);

  // The start time reads back to the millisecond from the text it was written as.
  const auto t = Clock::time_point(std::chrono::milliseconds(1781000000123));
  EXPECT_EQ(HistoryStartTime(HistoryDateTime(t)), t);
  EXPECT_EQ(HistoryStartTime("yesterday"), std::nullopt);
}

TEST_F(FolderTest, MetadataTextForm) {
  EXPECT_EQ(MetadataJSON(0, 5, 0, "00000", 7, "C:\\a<b>&c", nullptr),
            R"({"rowCount":0,"dbRowCount":5,"chunkCount":0,"chunkID":"00000","historyID":7,"resultSetID":"C:\\a\u003cb\u003e\u0026c","columnMetadata":null})");
}

// GetResultSetByID accepts a folder name or a history number and returns a pair: the CSV text and
// the metadata JSON. Its part 0 is the full result set, whereas ReadChunk gives the metadata for
// 0.
TEST_F(FolderTest, ReadsByNameHistoryOrMostRecent) {
  EXPECT_EQ(GetMostRecentResultSet(bg_, 1).error().Text(), "No result sets found");
  std::string folder = WriteResultSet(2500);
  std::string id = getResultSetID(folder);
  ASSERT_TRUE(IsResultSetName(id)) << id;

  auto r = GetResultSetByID(bg_, id, 3);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->first, Expected(2001, 2500));
  auto md = nlohmann::json::parse(r->second);
  // chunkID echoes the requested part padded to five characters, sign included: 3 gives 00003 and
  // -2 gives -0002.
  EXPECT_EQ(md["chunkID"], "00003");
  std::string shown = (dir_ / "Resultsets").string() + "\\" + id;
  // The stored path uses backslashes on every platform; DiskPath turns it into one that can be
  // opened.
  std::replace(shown.begin(), shown.end(), '/', '\\');
  EXPECT_EQ(md["resultSetID"], shown);
  EXPECT_EQ(r->second.back(), '}');
  EXPECT_EQ(nlohmann::json::parse(GetResultSetByID(bg_, id, -2)->second)["chunkID"], "-0002");
  EXPECT_EQ(GetResultSetByID(bg_, id, -2)->first, "");
  EXPECT_EQ(GetResultSetByID(bg_, id, 9)->first, "");
  EXPECT_EQ(GetResultSetByID(bg_, id, 0)->first, Expected(1, 2500) + "\n");
  EXPECT_EQ(GetMostRecentResultSet(bg_, 1)->first, Expected(1, 1000));
  // A chunk that is there but cannot be read is an error, not an empty part.
  std::string index = DiskPath(folder) + "/.csvindex";
  std::string good = *platform::ReadFile(index);
  ASSERT_TRUE(platform::WriteFileAtomic(index, "garbage").ok());
  // Needed so the read meets the bad file. Text that cannot be decoded is reported, unlike
  // decodable but wrong offsets, which lead to a rebuild.
  ResetResultSetState();
  auto broken = GetResultSetByID(bg_, id, 2);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().Text().find("Unable to decode CSV index"), std::string::npos) << broken.error().Text();
  ASSERT_TRUE(platform::WriteFileAtomic(index, good).ok());

  // By history number.
  sqlhistory::HistoryItem h;
  h.Datetime = "d";
  auto hid = sqlhistory::AddHistoryItem(bg_, h);
  ASSERT_TRUE(hid.ok());
  // The entry exists but names no folder yet, which is a different error from missing files.
  EXPECT_EQ(GetResultSetByID(bg_, std::to_string(*hid), 1).error().Text(), fmt::format("No result set for history id {}", *hid));
  h.Id = *hid;
  h.ResultSetId = folder;
  ASSERT_TRUE(sqlhistory::UpdateAll(bg_, h).ok());
  EXPECT_EQ(GetResultSetByID(bg_, std::to_string(*hid), 1)->first, Expected(1, 1000));

  // Names from a request must be folder names of the writer's form.
  for (const std::string& bad : std::vector<std::string>{"../" + id, "..", id + "/..", "/etc", "x\\..\\y", ""})
    EXPECT_FALSE(GetResultSetByID(bg_, bad, 1).ok()) << bad;

  // Row 0 asks for the column itself and returns its name and type. The lookup ignores case but
  // answers with the stored spelling.
  auto v = GetColumnData(bg_, id, 0, "T\"X");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->first, "t\"x");
  EXPECT_EQ(v->second, "VARCHAR");
  EXPECT_EQ(GetColumnData(bg_, "", 100, "t\"x")->first, "two\nlines");
  // Rows count from 1, so 2501 is one past the last.
  EXPECT_EQ(GetColumnData(bg_, id, 2501, "n").error().Text(), "Unable to get n of row 2501");
  EXPECT_EQ(GetColumnData(bg_, id, 1, "e").error().Text(), "Column 'e' is not a column in this result set ");
  EXPECT_EQ(GetColumnData(bg_, id, 1, "zz").error().Text(), "Column 'zz' is not a column in this result set ");
}

// Folders go before their entries (a history delete), and a failed run
// removes its own: a missing folder is said to be missing, and the most
// recent result set is the last one whose folder is still there.
TEST_F(FolderTest, RemovedFoldersAreMissingAndTheMostRecentIsOneThatIsThere) {
  const std::string first = WriteResultSet(10);
  const std::string second = WriteResultSet(20);
  sqlhistory::HistoryItem h;
  h.Datetime = "d";
  h.ResultSetId = second;
  auto hid = sqlhistory::AddHistoryItem(bg_, h);
  ASSERT_TRUE(hid.ok());
  h.Id = *hid;
  ASSERT_TRUE(sqlhistory::UpdateAll(bg_, h).ok());
  EXPECT_EQ(GetMostRecentResultSet(bg_, 1)->first, Expected(1, 20));

  fs::remove_all(DiskPath(second));
  // Formatted twice: the doubled braces survive this call as one {}, which the loop fills with the
  // id it asked for. fmt::runtime is needed there because the format string is not known at
  // compile time.
  const std::string missing =
      fmt::format("The files of result set {{}} are missing: {} does not exist", DiskPath(second));
  for (const std::string& id : {std::to_string(*hid), getResultSetID(second)}) {
    for (int64_t part : {1, 0, -1})
      EXPECT_EQ(GetResultSetByID(bg_, id, part).error().Text(), fmt::format(fmt::runtime(missing), id)) << id;
    EXPECT_EQ(GetColumnData(bg_, id, 1, "n").error().Text(), fmt::format(fmt::runtime(missing), id)) << id;
  }
  // The history entry still names the second folder, but the search falls back to the first.
  EXPECT_EQ(GetMostRecentResultSet(bg_, 1)->first, Expected(1, 10));
  EXPECT_EQ(GetColumnData(bg_, "", 3, "n")->first, "3");

  // A folder without metadata (a run stopped before any was written) is
  // not a result set to show.
  fs::remove(DiskPath(first) + "/metadata.json");
  EXPECT_EQ(GetMostRecentResultSet(bg_, 1).error().Text(), "No result sets found");
}

TEST_F(FolderTest, EmptyResultSetsAndNameCollisions) {
  auto a = getResultsDirName();
  auto b = getResultsDirName();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);  // the same millisecond takes the next free one
  std::vector<ColumnMetadata> none;
  ASSERT_TRUE(writeMetadata(0, 0, 0, 1, &none, *b).ok());
  ASSERT_TRUE(writeCSVIndex(*b).ok());
  std::string id = getResultSetID(*b);
  EXPECT_EQ(GetResultSetByID(bg_, id, 1)->first, "");
  // No chunk was written, so the folder has no results.csv. The full read then tries the
  // conversion from the older JSON form, and its error is passed on.
  EXPECT_EQ(GetResultSetByID(bg_, id, 0).error().Text(),
            "Unable to read full result set: " + *b + ": Unable to convert JSON to CSV: Metadata file does not exist");
}

// An older folder keeps rows in numbered JSON files, with its metadata in 00000.json. The first
// read converts it to CSV with an index and metadata.json, cutting parts by the current chunk
// size.
TEST_F(FolderTest, OlderFoldersConvertOnFirstRead) {
  fs::path old = dir_ / "Resultsets" / "2020.01.01_00.00.00.000_UTC";
  fs::create_directories(old);
  std::ofstream(old / "00000.json")
      << R"({"rowCount":2500,"chunkCount":4,"chunkID":"00000","historyID":3,"resultSetID":"x","columnMetadata":[{"columnName":"n","columnTypeName":"INTEGER"},{"columnName":"s","columnTypeName":"VARCHAR"}]})";
  // Files hold 700, 700, 700 and 400 rows, so part 3 (rows 2001 to 2500) spans the last two files,
  // and the index below has three entries instead of four.
  for (int f = 0; f < 4; ++f) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = f * 700 + 1; i <= std::min(2500, (f + 1) * 700); ++i)
      rows.push_back({{"n", std::to_string(i)}, {"s", i == 5 ? "a\"b" : "v"}});
    std::ofstream(old / fmt::format("{:05d}.json", f + 1)) << rows.dump();
  }
  std::string id = old.filename().string();
  auto c3 = GetResultSetByID(bg_, id, 3);
  ASSERT_TRUE(c3.ok()) << c3.error().Text();
  EXPECT_EQ(c3->first.substr(0, 19), "\"n\",\"s\"\n\"2001\",\"v\"\n");
  // A header and 500 rows make 501 lines; the last has no line feed, leaving 500.
  EXPECT_EQ(std::count(c3->first.begin(), c3->first.end(), '\n'), 500);
  EXPECT_TRUE(fs::exists(old / "metadata.json"));
  EXPECT_EQ(DecodeCSVIndex(*platform::ReadFile((old / ".csvindex").string()))->size(), 3u);
  EXPECT_NE(GetResultSetByID(bg_, id, 1)->first.find("\"5\",\"a\"\"b\""), std::string::npos);

  // Metadata without any numbered row file cannot be converted, even when it says there are 0
  // rows.
  fs::path empty = dir_ / "Resultsets" / "2020.01.01_00.00.00.001_UTC";
  fs::create_directories(empty);
  std::ofstream(empty / "00000.json") << R"({"rowCount":0})";
  EXPECT_EQ(ReadFull(bg_, (dir_ / "Resultsets").string() + "\\" + empty.filename().string()).error().Text(),
            "Unable to convert JSON to CSV: No resultset files found");
}

}  // namespace
}  // namespace kv::query
