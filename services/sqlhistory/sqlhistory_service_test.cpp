/*
 * Exercises the history service against an embedded database and a results folder that the fixture
 * creates afresh for each test in a temporary directory. Entries go in through the Add helper, are
 * changed with UpdateAll and are read back through the service, or straight from the table where
 * null and empty must be told apart. The tests cover password masking, the filters and the removal
 * of result-set folders. Ids are compared as plain numbers, which works because a new database
 * numbers its entries from 1.
 */
#include "services/sqlhistory/sqlhistory_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"
#include "internal/embeddeddb/embeddeddb.h"
#include "services/dao/factory/factory.h"

namespace kv::sqlhistory {
namespace {

namespace fs = std::filesystem;

// The process id and test name in the directory name keep parallel runs apart. The configuration
// values are process-wide, so SetUp points them at the new directory before it resets the default
// connection.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kvhistory-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Resultsets");
    std::string db = (dir_ / "userinfo.db").string();
    ASSERT_TRUE(embeddeddb::InitializeAt(db).ok());
    config::Set("dbpath", db);
    config::Set("kvpath", dir_.string());
    config::Set("resultsetdir", "Resultsets");
    dao::factory::ResetDefaultServiceConnection();
  }
  void TearDown() override {
    // The connection is reset before the directory that holds its database file is deleted.
    dao::factory::ResetDefaultServiceConnection();
    fs::remove_all(dir_);
  }
  // A failed add is recorded with EXPECT and gives id 0, because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  int64_t Add(const std::string& source, const std::string& sql, const std::string& result) {
    HistoryItem h;
    h.Datetime = "2024-01-02_03:04:05.006_UTC";
    h.Source = source;
    h.Destination = "Korvelin ResultSet Viewer";
    h.SqlStatement = sql;
    h.Result = result;
    h.ResultSetId = "ignored on add";
    auto id = AddHistoryItem(bg_, h);
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? *id : 0;
  }
  // Creates the folder with native separators but returns its path with a backslash before the
  // name, the form in which history holds it. The file inside means that deletion has to cope with
  // a folder that is not empty.
  std::string Folder(const std::string& name) {
    fs::create_directories(dir_ / "Resultsets" / name);
    std::ofstream(dir_ / "Resultsets" / name / "results.csv") << "\"a\"\n";
    return (dir_ / "Resultsets").string() + "\\" + name;
  }
  Context bg_ = Context::Background();
  fs::path dir_;
};

TEST_F(HistoryTest, EntriesAreMaskedAndUpdatedWhole) {
  int64_t id = Add("prod", "CREATE USER bob AS PASSWORD=secret1 PERM=0", "Executed as a single statement");
  EXPECT_EQ(id, 1);
  auto conn = dao::factory::DefaultServiceConnection(bg_);
  // Reads the table directly, since the optional column shows whether a null or an empty string is
  // stored. The id text passed to Add must not show up here.
  auto rs = dbaccess::RunStructuredQuery(**conn, bg_, "SELECT * FROM historyItem", dao::sqlhistory::HistoryItemColumns());
  ASSERT_TRUE(rs.ok()) << rs.error().Text();
  EXPECT_FALSE(rs->at(0).ResultSetID.has_value());  // null until the first update

  auto got = GetSQLHistoryItem(bg_, id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->at(0).SqlStatement.find("secret1"), std::string::npos) << got->at(0).SqlStatement;

  // The update starts from the entry as read, so the fields not assigned below go back with their
  // old values.
  HistoryItem h = got->at(0);
  h.SqlStatement = "CREATE USER bob AS PASSWORD=secret2 PERM=0";
  h.RowCount = 25;
  h.Result = "Success: done";
  h.ResultSetId = "";
  ASSERT_TRUE(UpdateAll(bg_, h).ok());
  got = GetSQLHistoryItem(bg_, id);
  EXPECT_EQ(got->at(0).RowCount, 25);
  EXPECT_EQ(got->at(0).Result, "Success: done");
  EXPECT_EQ(got->at(0).SqlStatement.find("secret2"), std::string::npos);
  rs = dbaccess::RunStructuredQuery(**conn, bg_, "SELECT * FROM historyItem", dao::sqlhistory::HistoryItemColumns());
  // After the update the column holds an empty string, which is distinct from the null it held
  // before.
  EXPECT_EQ(rs->at(0).ResultSetID, std::optional<std::string>(""));

  EXPECT_EQ(GetSQLHistoryItem(bg_, 99).error().Text(),
            "Error Getting History item: No history item found with ID = '99'");
}

// The filter fields are, in order: id, source, SQL text, result, limit, first id, sort column and
// ascending. Id 0 and empty texts do not restrict the search. Text matches anywhere and ignores
// case, so "pro" finds prod, PROD2 and pro'd. An underscore stays a LIKE wildcard, so "x_y" also
// finds "xzy". Limit 2 from id 2 gives 2 and 3. In the last case id 4 alone decides, although the
// source text matches nothing.
TEST_F(HistoryTest, FiltersBindEveryValue) {
  Add("prod", "select 1", "Success: a");
  Add("PROD2", "select 2", "Failed: b");
  Add("test", "update x_y", "Success: c");
  Add("test", "update xzy", "Canceled: d");
  Add("pro'd", "select ' OR 1=1 --", "Success: e");
  struct Case {
    HistoryFilter f;
    std::vector<int64_t> want;
  } cases[] = {
      {{0, "", "", "", 20, -1, "id", false}, {5, 4, 3, 2, 1}},
      {{0, "", "", "", 2, 2, "id", true}, {2, 3}},
      {{0, "pro", "", "", 20, -1, "id", true}, {1, 2, 5}},
      {{0, "", "x_y", "", 20, -1, "id", true}, {3, 4}},
      {{0, "", "", "success", 20, -1, "id", true}, {1, 3, 5}},
      {{0, "'", "", "", 20, -1, "id", true}, {5}},
      {{0, "", "' OR 1=1", "", 20, -1, "id", true}, {5}},
      {{4, "nothing matches", "", "", 1, -1, "id", true}, {4}},
  };
  for (const auto& c : cases) {
    auto got = GetSQLHistoryWithFilter(bg_, c.f);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    std::vector<int64_t> ids;
    for (const auto& h : *got) ids.push_back(h.Id);
    EXPECT_EQ(ids, c.want) << c.f.String();
  }
  auto [q, args] = dao::sqlhistory::buildFilterQuery("SELECT * FROM historyItem", {0, "a", "b", "c", 5, 7, "id", true});
  EXPECT_EQ(q,
            "SELECT * FROM historyItem WHERE 1=1 AND source LIKE ? AND sqlStatement LIKE ? AND result LIKE ? AND id "
            ">= ? ORDER BY id ASC limit ?");
  // Three patterns, the first id and the limit make five arguments, one for each placeholder.
  EXPECT_EQ(args.size(), 5u);
}

TEST_F(HistoryTest, DeletesRemoveFoldersOnlyUnderTheResultsRoot) {
  int64_t a = Add("p", "s", "r");
  int64_t b = Add("p", "s", "r");
  int64_t c = Add("p", "s", "r");
  int64_t outside = Add("p", "s", "r");
  // Folder paths have to be set by an update because adding an entry ignores them. The ASSERT
  // inside leaves just the lambda, not the test.
  auto setFolder = [&](int64_t id, const std::string& path) {
    auto h = GetSQLHistoryItem(bg_, id)->at(0);
    h.ResultSetId = path;
    ASSERT_TRUE(UpdateAll(bg_, h).ok());
  };
  setFolder(a, Folder("2024.01.02_03.04.05.006_UTC"));
  setFolder(b, Folder("2024.01.02_03.04.05.007_UTC"));
  // This folder is not created, so the range delete below shows that a missing folder does not
  // stop its entry from being deleted.
  setFolder(c, (dir_ / "Resultsets").string() + "\\gone_already");
  fs::create_directories(dir_ / "keep");
  // The path begins with the results root but leads out of it through "..", to a folder that must
  // survive.
  setFolder(outside, (dir_ / "Resultsets").string() + "\\..\\keep");

  EXPECT_EQ(DeleteHistoryItem(bg_, 42).error().Text(), "No history item found with ID = '42'");
  auto d = DeleteHistoryItem(bg_, a);
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->Count, 1u);
  EXPECT_FALSE(fs::exists(dir_ / "Resultsets" / "2024.01.02_03.04.05.006_UTC"));
  EXPECT_TRUE(fs::exists(dir_ / "Resultsets" / "2024.01.02_03.04.05.007_UTC"));

  auto r = DeleteHistoryItemRange(bg_, b, outside);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Ids 2 to 4 are three entries. The last one is counted as deleted even though its folder is
  // left alone.
  EXPECT_EQ(r->Count, 3u);
  EXPECT_FALSE(fs::exists(dir_ / "Resultsets" / "2024.01.02_03.04.05.007_UTC"));
  EXPECT_TRUE(fs::exists(dir_ / "keep"));
  // A range that matches nothing, or whose bounds are reversed, gives a count of 0 and no error,
  // unlike the single delete of the unknown id 42.
  EXPECT_EQ(DeleteHistoryItemRange(bg_, 10, 20)->Count, 0u);
  EXPECT_EQ(DeleteHistoryItemRange(bg_, 3, 1)->Count, 0u);

  EXPECT_FALSE(ResultSetFolderOnDisk("/etc/passwd").ok());
  EXPECT_FALSE(ResultSetFolderOnDisk((dir_ / "Resultsets").string() + "\\..").ok());
  // The folder "x" does not exist and its path uses native separators; neither makes the check
  // fail.
  EXPECT_TRUE(ResultSetFolderOnDisk((dir_ / "Resultsets" / "x").string()).ok());
}

}  // namespace
}  // namespace kv::sqlhistory
