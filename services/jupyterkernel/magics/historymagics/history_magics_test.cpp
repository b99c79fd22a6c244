/*
 * Runs %history and %rmhistory cells through the history service and checks what a cell prints,
 * the error it ends with and the table message it returns. The fixture prepares the configuration
 * and the result-set folders, Add stores entries whose connection, status and command follow from
 * their number, and Shown and Ids turn output and store back into lists of ids, so expectations
 * can be plain number lists. That works because a fresh store gives the first entry id 1 and
 * counts up. The formatting functions are also called directly on hand-filled items.
 */
#include "services/jupyterkernel/magics/historymagics/history_magics.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/magics/magics_test_util.h"
#include "services/profile/profile_test_store.h"
#include "services/sqlhistory/sqlhistory_service.h"

namespace kv::jupyterkernel::magics {
namespace {

namespace fs = std::filesystem;
using kv::protobuffers::sqlhistory::HistoryItem;
using testing::Ran;
using testing::RunMagic;

// The magics over the real history service on a fresh store.
class HistoryMagics : public profile::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    config::Set("kvpath", dir_.string());
    config::Set("resultsetdir", "Resultsets");
    config::Set("historymaxsize", 5000);
    // Test mode lets %rmhistory delete without a prompt; the test of the question turns it off
    // again.
    config::Set("testmode", true);
    fs::create_directories(dir_ / "Resultsets");
    RegisterHistoryMagics();
  }

  // Entry n (1-based): odd ones on "prod", every third failed, with a
  // result-set folder on disk.
  int64_t Add(int n) {
    HistoryItem h;
    h.Datetime = fmt::format("2026-12-15 10:{:02d}:00", n);
    h.Source = n % 2 ? "prod" : "test";
    h.Result = n % 3 == 0 ? "Failed: [Error 3807] Object 'x' does not exist." : "Success";
    h.SqlStatement = fmt::format("SELECT {} FROM t", n);
    h.RowCount = n;
    // The entry is stored first to obtain its id; the folder path is filled in afterwards, and
    // UpdateAll writes it to the stored entry.
    auto id = sqlhistory::AddHistoryItem(Context::Background(), h);
    EXPECT_TRUE(id.ok());
    h.Id = *id;
    const fs::path folder = dir_ / "Resultsets" / fmt::format("2026.12.15_10.{:02d}.00.000_UTC", n);
    fs::create_directories(folder);
    h.ResultSetId = folder.string();
    EXPECT_TRUE(sqlhistory::UpdateAll(Context::Background(), h).ok());
    return h.Id;
  }
  void AddMany(int count) {
    for (int n = 1; n <= count; ++n) Add(n);
  }
  static std::vector<int64_t> Ids() {
    sqlhistory::HistoryFilter f;
    f.Limit = 1000;
    f.IsAsc = true;
    auto all = sqlhistory::GetSQLHistoryWithFilter(Context::Background(), f);
    std::vector<int64_t> out;
    for (const auto& h : *all) out.push_back(h.Id);
    return out;
  }
  // The entry numbers a %history cell shows: the table's lines, or the one
  // entry of a detail view.
  static std::vector<int64_t> Shown(const Ran& r) {
    std::vector<int64_t> out;
    if (r.message) {
      std::istringstream in(r.message->data);
      // A table line starts with the id in quotes: substr(1) skips the opening quote and stoll
      // stops at the closing one.
      for (std::string line; std::getline(in, line);) out.push_back(std::stoll(line.substr(1)));
    } else if (r.printed.rfind("History ID:", 0) == 0) {
      // 18 is the label width in getHistoryDetail, so the id begins there. Any other printed text
      // leaves the list empty.
      out.push_back(std::stoll(r.printed.substr(18)));
    }
    return out;
  }
  static std::vector<int64_t> Seq(int64_t from, int64_t to) {
    std::vector<int64_t> v;
    // Both ends are included and the direction follows from their order: Seq(25, 6) counts down
    // over 20 numbers, Seq(10, 14) up over five.
    for (int64_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) v.push_back(i);
    return v;
  }
};

TEST_F(HistoryMagics, SelectsEntries) {
  AddMany(25);
  // A maximum below the default limit of 20 shows that "all" takes its limit from the
  // configuration: only 25, 24 and 23 come back.
  config::Set("historymaxsize", 3);
  // The expected ids follow from Add: "prod" has the odd entries, failures are the multiples of
  // three, and "SELECT 1" matches as a part of the command, thus 1 and 10 to 19. With a start the
  // order is ascending; without one the newest entry comes first.
  const struct {
    const char* cell;
    std::vector<int64_t> ids;
  } cases[] = {
      {"%history", Seq(25, 6)},
      {"%history 5, 10", Seq(10, 14)},
      {"%history 10, -1", Seq(1, 10)},
      {"%history all", Seq(25, 23)},
      {"%history id=0", Seq(25, 6)},
      {"%history id= 7 ", {7}},
      {"%history limit=1", {25}},
      {"%history connection=prod, limit=5", {25, 23, 21, 19, 17}},
      {"%history start=20, limit=3, connection=test", {20, 22, 24}},
      {"%history status=FAILED, limit=3", {24, 21, 18}},
      {"%history command=\"SELECT 1\"", {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 1}},
  };
  for (const auto& c : cases) {
    const Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.error, "") << c.cell;
    EXPECT_EQ(Shown(r), c.ids) << c.cell;
  }
  const Ran none = RunMagic("%history command=nomatch");
  EXPECT_EQ(none.printed, "No history available\n");
  EXPECT_FALSE(none.message);
}

TEST_F(HistoryMagics, RefusesBadSelections) {
  AddMany(2);
  // "ALL" is refused as a limit because only lower-case "all" is special. "+-5" must not slip
  // through as -5 once its plus is gone. The last message comes from the service: just two entries
  // are stored, so there is no 99.
  const struct {
    const char* cell;
    const char* error;
  } cases[] = {
      {"%history id=3, status=success", "Id can not be used with other filter criteria"},
      {"%history id=3, connection=prod", "Id can not be used with other filter criteria"},
      {"%history status=done", "Invalid value for status: valid values are success|failed|canceled"},
      {"%history ALL", "History limit value must be an integer"},
      {"%history id=x", "History id must be an integer"},
      {"%history limit=1.5", "History limit value must be an integer"},
      {"%history 0", "History limit value must be >= 1"},
      {"%history 5, x", "History start value must be an integer"},
      {"%history +-5", "History limit value must be an integer"},
      {"%history id=99", "Error reading History items: No history item found with ID = '99'"},
  };
  for (const auto& c : cases) {
    const Ran r = RunMagic(c.cell);
    EXPECT_EQ(r.error, c.error) << c.cell;
    EXPECT_EQ(r.printed, "") << c.cell;
  }
}

TEST_F(HistoryMagics, RowCountsGroupDigitsByThrees) {
  struct Case {
    int64_t rows;
    const char* shown;
  } cases[] = {{0, "0"},
               {7, "7"},
               {12, "12"},
               {999, "999"},
               {1000, "1,000"},
               {20000, "20,000"},
               {123456, "123,456"},
               {1234567, "1,234,567"},
               {12345678, "12,345,678"},
               {100000000, "100,000,000"},
               {1000000000000, "1,000,000,000,000"}};
  for (const auto& c : cases) {
    HistoryItem h;
    h.RowCount = c.rows;
    std::string line;
    getHistoryItemCSV(h, line);
    // The count is matched with its quotes and the zero elapsed time after it, so that 7 cannot be
    // found inside a longer number or in another field.
    EXPECT_NE(line.find(fmt::format(",\"{}\",\"00:00:00.000\",", c.shown)), std::string::npos) << line;
  }
}

// The list cuts a long command as the table view cuts a cell; the detail
// view of one entry shows it whole.
TEST_F(HistoryMagics, TheListCutsLongCommands) {
  // 8 characters before the x's, 64 of them and 8 after make 80, the longest text that stays
  // whole. One more character brings the cut to 79 plus the ellipsis, 80 again.
  const std::string eighty = "SELECT \"" + std::string(64, 'x') + "\" FROM t";  // 80 characters
  // The last case has 78 + 1 + 2 = 81 characters but 83 bytes. The cut keeps the a's and the
  // quote, and that quote is doubled only in the table line.
  struct Case {
    std::string command, listed;
  } cases[] = {
      {eighty, eighty},
      {eighty + ";", eighty.substr(0, 79) + "\u2026"},
      {std::string(1 << 20, 'y'), std::string(79, 'y') + "\u2026"},
      // Characters, not bytes, are counted; quotes are doubled after the cut.
      {std::string(78, 'a') + "\"\u00e9\u00e9", std::string(78, 'a') + "\"\u2026"},
  };
  for (const auto& c : cases) {
    HistoryItem h;
    h.SqlStatement = c.command;
    std::string line;
    getHistoryItemCSV(h, line);
    std::string doubled;
    for (char ch : c.listed) doubled += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    EXPECT_TRUE(line.ends_with(",\"" + doubled + "\"\n")) << line.substr(0, 200);
    EXPECT_TRUE(getHistoryDetail(h).ends_with("Command:\n" + c.command));
  }
}

TEST_F(HistoryMagics, TableLinesMetadataAndDetailView) {
  HistoryItem h;
  h.Id = 12;
  h.Datetime = "2026-12-15 10:00:00";
  h.Source = "prod";
  h.RowCount = 1234567;
  // 3723004 ms is 3600000 + 120000 + 3000 + 4, shown as 01:02:03.004; 61000 ms is shown as
  // 00:01:01.000.
  h.ElapsedTime = 3723004;
  h.DbmsTime = 61000;
  h.FetchTime = 5;
  // The text before the colon is longer than 8 characters here, so the status field relies on the
  // length cut to give "Canceled".
  h.Result = "Canceled by the user: interrupt";
  h.SqlStatement = "SELECT \"a\" FROM t";
  h.ResultSetId = "C:\\Korvelin\\Resultsets\\2026.12.15_10.00.00.000_UTC";
  std::string line;
  getHistoryItemCSV(h, line);
  EXPECT_EQ(line,
            "\"12\",\"<2026.12.15_10.00.00.000_UTC>\",\"prod\",\"1,234,567\",\"01:02:03.004\",\"Canceled\","
            "\"SELECT \"\"a\"\" FROM t\"\n");
  // Entries stored by earlier versions: a "/" root, a backslash, the name.
  h.ResultSetId = "/srv/k/Resultsets\\2026.12.15";
  h.RowCount = 999;
  h.Result = "Success";
  // getHistoryItemCSV appends, so the line has to be emptied between calls.
  line.clear();
  getHistoryItemCSV(h, line);
  EXPECT_TRUE(line.starts_with("\"12\",\"<2026.12.15>\",\"prod\",\"999\",\"01:02:03")) << line;
  // The detail view shows the whole path with "/" only, while the table line took just the name
  // after the backslash.
  EXPECT_NE(getHistoryDetail(h).find("Result Set Path:  /srv/k/Resultsets/2026.12.15\n"), std::string::npos);
  h.ResultSetId = "";
  h.RowCount = 1000;
  line.clear();
  getHistoryItemCSV(h, line);
  EXPECT_TRUE(line.starts_with("\"12\",\" 2026-12-15 10:00:00 \",\"prod\",\"1,000\",\"01:02:0")) << line;

  h.ResultSetId = "/srv/k/Resultsets/2026.12.15";
  h.Result = "Failed: [Error 3807] no table\nat line 1";
  // The detail view does not group the digits of the row count (1000, not 1,000) and shows the
  // result whole with its line feed, where the table keeps just the status.
  EXPECT_EQ(getHistoryDetail(h),
            "History ID:       12\n"
            "Result Set Path:  /srv/k/Resultsets/2026.12.15\n"
            "Start Time:       2026-12-15 10:00:00\n"
            "Connection Name:  prod\n"
            "Row Count:        1000\n"
            "Elapsed Time:     01:02:03.004\n"
            "Database Time:    00:01:01.000\n"
            "Fetch Time:       00:00:00.005\n"
            "\n"
            "Result:\n"
            "Failed: [Error 3807] no table\nat line 1\n"
            "\n"
            "Command:\n"
            "SELECT \"a\" FROM t");

  auto md = nlohmann::ordered_json::parse(HistoryMetadata(2));
  EXPECT_TRUE(md.dump().starts_with(
      R"({"columnMetadata":[{"columnName":"History ID","columnNumber":"0","columnTypeName":"string","length":"32"},)"
      R"({"columnName":"Execute)"));
  EXPECT_EQ(md["columnMetadata"].size(), 7u);
  EXPECT_EQ(md["columnMetadata"][1]["columnName"], "Execute Time / &lt;ResultsetID&gt;");
  EXPECT_EQ(md["columnMetadata"][6]["length"], "100000");
  EXPECT_EQ(md["historyRequest"], "true");
  EXPECT_EQ(md["totalRowCount"], 2);

  // Through the magic: the table has no line feed after its last line, and
  // the message carries the metadata.
  Add(1);
  // A second entry is needed to get a table; a single one would lead to the detail view.
  Add(2);
  const Ran r = RunMagic("%history");
  ASSERT_TRUE(r.message);
  EXPECT_EQ(r.message->type, "historydata");
  EXPECT_EQ(r.message->metadata, HistoryMetadata(2));
  EXPECT_FALSE(r.message->data.ends_with("\n"));
  EXPECT_EQ(r.printed, "");
  const Ran one = RunMagic("%history limit=1");
  // limit=1 picks the newest entry, number 2; the final line feed is added by the handler, not by
  // getHistoryDetail.
  EXPECT_TRUE(one.printed.ends_with("Command:\nSELECT 2 FROM t\n")) << one.printed;
}

TEST_F(HistoryMagics, RemovesEntriesAndTheirFolders) {
  AddMany(6);
  const fs::path folder4 = dir_ / "Resultsets" / "2026.12.15_10.04.00.000_UTC";
  ASSERT_TRUE(fs::exists(folder4));

  Ran r = RunMagic("%rmhistory 4");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.printed, "Successfully removed 1 history item\n");
  EXPECT_FALSE(fs::exists(folder4));
  for (const auto& m : r.sent) EXPECT_NE(m.msg.header.msgType, "input_request");  // test mode asks nothing

  r = RunMagic("%rmhistory 2-5");
  // Entry 4 is already gone, so 2-5 removes 2, 3 and 5.
  EXPECT_EQ(r.printed, "Successfully removed 3 history items");
  EXPECT_EQ(Ids(), (std::vector<int64_t>{1, 6}));
  EXPECT_EQ(RunMagic("%rmhistory 6-6").printed, "Successfully removed 1 history item");

  // "id=5" reaches the handler as positional text and is quoted whole in the message. Removing 4
  // again fails in the service, and 7-3 spans no entry.
  const struct {
    const char* cell;
    const char* error;
  } cases[] = {
      {"%rmhistory", "%rmhistory must specify an <ID> or range <StartID>-<EndId>"},
      {"%rmhistory id=5", "parsing \"id=5\": invalid syntax"},
      {"%rmhistory 4", "No history item found with ID = '4'"},
      {"%rmhistory 7-3", "No history items found in specified range"},
      {"%rmhistory a-3", "History range start must be an integer"},
      {"%rmhistory 1-b", "History range end must be an integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMagic(c.cell).error, c.error) << c.cell;
  EXPECT_EQ(Ids(), (std::vector<int64_t>{1}));
}

TEST_F(HistoryMagics, AsksBeforeRemovingOutsideTestMode) {
  config::Set("testmode", false);
  AddMany(3);
  // The order matters: "no" and the empty answer leave the three entries in place for "YES", which
  // removes them and shows that the case of the answer does not count.
  for (const char* answer : {"no", "", "YES"}) {
    std::vector<std::pair<std::string, bool>> prompts;
    // Each call makes a sender that answers the prompt from inside the send; both cells of a round
    // add to the same prompts vector.
    auto answering = [&prompts, answer] {
      auto sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
      sender->onSend = [&prompts, answer](const jupyterkernel::testing::SentMsg& m) {
        if (m.msg.header.msgType != "input_request") return;
        prompts.emplace_back(m.msg.content["prompt"].get<std::string>(), m.msg.content["password"].get<bool>());
        // Delivery is expected to find the slot already open for the request's message id, so the
        // slot has to be set up before the request is sent.
        EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, answer));
      };
      return sender;
    };
    const Ran one = RunMagic("%rmhistory 1", answering());
    const Ran range = RunMagic("%rmhistory 2-3", answering());
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0],
              std::make_pair(std::string("Are you sure you want to remove history item with id 1 and it's associated "
                                         "result set? yes/no"),
                             false));
    EXPECT_EQ(prompts[1].first,
              "Are you sure you want to remove history items with ids 2 - 3 and their associated result sets? yes/no");
    if (std::string(answer) == "YES") {
      EXPECT_EQ(one.printed, "Successfully removed 1 history item\n");
      EXPECT_EQ(range.printed, "Successfully removed 2 history items");
      EXPECT_TRUE(Ids().empty());
    } else {
      EXPECT_EQ(one.printed, "No history items removed\n");
      EXPECT_EQ(one.error, "");
      EXPECT_EQ(range.printed, "No history items removed\n");
      EXPECT_EQ(Ids().size(), 3u);
    }
  }
}

}  // namespace
}  // namespace kv::jupyterkernel::magics
