/*
 * Checks how executeBatch and executeCSVImport cut their input into segments, and what a failing
 * segment does to the rest of the run and to the errors reported. The tests hand in a runner that
 * records the size of each segment it receives and fails the ones chosen by number, so the request
 * channel has no part to play. Outcomes depend on the connection's M_sTMode: under ANSI later
 * segments still run, under KORV a failure ends the run. Batch tests also read the per-row error
 * list that the connection keeps under the SQL text.
 */
#include "korvelinsql/statements/batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "korvelinsql/outcome/connection.h"

namespace korvelinsql {
namespace {

// Satisfies the KorvelinRows constructor. Execution goes through the runner instead, and a call
// that did reach this channel would come back as an error.
class NoChannel : public RequestChannel {
 public:
  kv::Result<Bytes> sendAndReceive(ByteView) override { return kv::Error("not used"); }
};

// Each row is an int32_t and a text, so a valid batch yields two columns of binds. The whole batch
// travels as one argument with ordinal 1.
std::vector<NamedValue> intBatch(size_t rows) {
  auto b = std::make_shared<HostBatch>();
  for (size_t i = 0; i < rows; ++i) b->rows.push_back({int32_t(i), std::string("r")});
  return {NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
}

// A database that fails chosen segments; in a failed segment it reports one
// row (the segment's sixth) as failed, as response processing enters it.
struct FakeDatabase {
  std::vector<size_t> failSegments;  // 1-based
  std::vector<size_t> segmentSizes;
  SegmentRunner runner() {
    // The lambda captures this, so the FakeDatabase must outlive the runner it hands out.
    return [this](KorvelinRows& rows, const TypedRows&, size_t begin, size_t end,
                  const std::vector<BindMetadata>& binds) -> kv::Error {
      EXPECT_EQ(binds.size(), 2u);
      EXPECT_EQ(binds[0].m_uCookedDataType, 496);
      segmentSizes.push_back(end - begin);
      // Taken after the push_back, so the first call gives 1 and matches the 1-based numbers in
      // failSegments.
      size_t k = segmentSizes.size();
      if (std::find(failSegments.begin(), failSegments.end(), k) == failSegments.end()) return {};
      BatchErrors& batch = rows.Batch();
      // Keys are 1-based row numbers over the whole batch, not within the segment: in the second
      // full segment the start row is 16383, giving 16389. The key is 16 bits wide, so row numbers
      // above 65535 would wrap.
      batch.m_batchStatementErrorMap[static_cast<uint16_t>(batch.m_uBatchSegmentStartRow + 6)] = {2801, "Duplicate"};
      return kv::Error("segment failed");
    };
  }
};

struct BatchTest : ::testing::Test {
  KorvelinConnection con;
  NoChannel channel;
  // Built from con and channel, which must therefore be declared above it, since members are
  // initialized in declaration order.
  KorvelinRows rows{con, channel};
  FakeDatabase db;
  void SetUp() override {
    // This text is also the key under which the tests look up the error list in
    // m_mapRequestToErrors.
    rows.Options().m_sNativeSQL = "INSERT INTO t VALUES (?, ?)";
    con.m_uSessionNo = 5;
  }
};

TEST_F(BatchTest, SegmentsHoldAtMost16383Rows) {
  // The two sizes sit on either side of the limit: 16383 rows fill one segment, and one more row
  // forces a second segment of size 1.
  for (size_t n : {size_t(16383), size_t(16384)}) {
    db.segmentSizes.clear();
    auto values = intBatch(n);
    ASSERT_TRUE(executeBatch(rows, values, {}, db.runner()).ok());
    EXPECT_EQ(db.segmentSizes, (n == 16383 ? std::vector<size_t>{16383} : std::vector<size_t>{16383, 1}));
    EXPECT_TRUE(rows.Batch().m_bProcessingBatchRequest);
    // Success still leaves an entry, with an empty list; at() would throw if there were none.
    EXPECT_TRUE(con.m_mapRequestToErrors.at(rows.Options().m_sNativeSQL).empty());
  }
}

TEST_F(BatchTest, AnsiModeGoesOnAfterAFailedSegment) {
  con.m_params.M_sTMode = "ANSI";
  db.failSegments = {2};
  auto values = intBatch(40000);
  kv::Error e = executeBatch(rows, values, {}, db.runner());
  // 40000 rows split into 16383 + 16383 + 7234. The third size shows that the batch went on after
  // segment 2 failed.
  EXPECT_EQ(db.segmentSizes, (std::vector<size_t>{16383, 16383, 7234}));
  EXPECT_NE(e.Text().find("[Error 528] A failure occurred while executing parameter sets 16384 through 32766 of a "
                          "batch request. Details of the failure can be found in the error string that is accessible "
                          "using the escape functions {fn korvelin_nativesql}{fn korvelin_get_errors}."),
            std::string::npos)
      << e.Text();
  EXPECT_NE(e.Text().find("Caused by segment failed"), std::string::npos);
  const auto& list = con.m_mapRequestToErrors.at(rows.Options().m_sNativeSQL);
  // Only rows of the failed segment are listed, so index 0 is row 16384 and index 5 is row 16389,
  // the one the runner marked.
  ASSERT_EQ(list.size(), 16383u);
  // Rows 16384 to 16388 were not executed; 16389 failed in the database.
  EXPECT_NE(list[0].find("[Korvelin SQL Driver] [Error 529] Batch request failed to execute 16383 of 40000 batched "
                         "statements. Batched statement 16384 failed to execute because of Korvelin SQL Driver error "
                         "529, A failure occurred while executing a batch request. The statement 16384 was not "
                         "executed and should be resubmitted."),
            std::string::npos)
      << list[0];
  // rfind with position 0 can match only at the start, so this checks the prefix as well as the
  // text.
  EXPECT_EQ(list[5].rfind("[Version 17.20.7] [Session 5] [Korvelin Database] [Error 2801] Batch request failed to "
                          "execute 16383 of 40000 batched statements. Batched statement 16389 failed to execute because "
                          "of Korvelin Database error 2801, Duplicate",
                          0),
            0u)
      << list[5];
}

TEST_F(BatchTest, KorvModeEndsTheBatch) {
  con.m_params.M_sTMode = "KORV";
  db.failSegments = {2};
  auto values = intBatch(40000);
  kv::Error e = executeBatch(rows, values, {}, db.runner());
  EXPECT_EQ(db.segmentSizes, (std::vector<size_t>{16383, 16383}));
  EXPECT_NE(e.Text().find("[Error 528] A failure occurred while executing parameter sets 1 through 40000 of a batch "
                          "request.  Details"),
            std::string::npos)
      << e.Text();
  // Every row counts as failed here, including those of segment 1, which ran without error, and
  // those of segment 3, which was never sent. Rows without an error of their own get 529, while
  // 16389 keeps its 2801.
  EXPECT_EQ(rows.Batch().m_batchStatementErrorMap.size(), 40000u);
  EXPECT_EQ(rows.Batch().m_batchStatementErrorMap.at(1).m_uErrorCode, 529);
  EXPECT_EQ(rows.Batch().m_batchStatementErrorMap.at(16389).m_uErrorCode, 2801);
  EXPECT_EQ(con.m_mapRequestToErrors.at(rows.Options().m_sNativeSQL).size(), 40000u);

  // With a commit request the batch goes on in KORV mode too.
  KorvelinRows again(con, channel);
  again.Options().m_bCommitRequest = true;
  // The runner numbers segments by the length of this vector, so clearing it makes segment 2 fail
  // again for the new batch.
  db.segmentSizes.clear();
  auto more = intBatch(40000);
  EXPECT_NE(executeBatch(again, more, {}, db.runner()).Text().find("parameter sets 16384 through 32766"),
            std::string::npos);
  EXPECT_EQ(db.segmentSizes.size(), 3u);
}

TEST_F(BatchTest, BulkLoadFallbackReportsOnlyTheList) {
  con.m_params.M_sTMode = "ANSI";
  db.failSegments = {1};
  auto values = intBatch(10);
  BatchOptions o;
  o.tryPourwell = true;
  // Segment 1 fails, yet the call returns ok with tryPourwell set. The caller learns of the
  // failure only from the list, which covers all 10 rows.
  EXPECT_TRUE(executeBatch(rows, values, o, db.runner()).ok());
  EXPECT_EQ(con.m_mapRequestToErrors.at(rows.Options().m_sNativeSQL).size(), 10u);
}

TEST_F(BatchTest, InvalidValuesSendNothing) {
  auto b = std::make_shared<HostBatch>();
  // The same column holds an int32_t in one row and an int64_t in the next, which is refused
  // before the runner is called.
  b->rows = {{int32_t{1}}, {int64_t{2}}};
  std::vector<NamedValue> values{NamedValue{"", 1, std::shared_ptr<const HostBatch>(b)}};
  kv::Error e = executeBatch(rows, values, {}, db.runner());
  EXPECT_NE(e.Text().find("[Error 502]"), std::string::npos);
  EXPECT_TRUE(db.segmentSizes.empty());
  // No entry at all, unlike the empty list that a successful batch leaves.
  EXPECT_EQ(con.m_mapRequestToErrors.count(rows.Options().m_sNativeSQL), 0u);
}

}  // namespace
}  // namespace korvelinsql

namespace korvelinsql {
namespace {

// Plays back prepared segments in order. Once the queue is empty it returns a default Segment,
// which ends the import.
class ScriptedImporter : public fileImporter {
 public:
  std::deque<Segment> segments;
  Segment getBatchSegment(uint32_t, bool) override {
    if (segments.empty()) return {};
    Segment s = std::move(segments.front());
    segments.pop_front();
    return s;
  }
  kv::Error close() override { return {}; }
  std::string getFileName() const override { return "in.csv"; }
  std::string String() const override { return "importer"; }
  bool recordsHandedOut() const override { return false; }
};

// Builds one-column records; a null pointer becomes a null value. The text is copied into Bytes,
// so a temporary string may be passed.
std::vector<std::vector<NamedValue>> records(std::initializer_list<const char*> texts) {
  std::vector<std::vector<NamedValue>> out;
  for (const char* t : texts)
    out.push_back({NamedValue{"", 1, t ? KorvelinValue::Owned(448, 0, Bytes(t, t + std::strlen(t)))
                                       : KorvelinValue::Null(448, 0, 0)}});
  return out;
}

struct ImportTest : ::testing::Test {
  KorvelinConnection con;
  NoChannel channel;
  KorvelinRows rows{con, channel};
  ScriptedImporter importer;
  std::vector<size_t> sent;
  std::vector<size_t> failAt;  // 1-based segment numbers whose execution fails
  SegmentRunner runner() {
    return [this](KorvelinRows&, const TypedRows&, size_t begin, size_t end,
                  const std::vector<BindMetadata>&) -> kv::Error {
      sent.push_back(end - begin);
      if (std::find(failAt.begin(), failAt.end(), sent.size()) != failAt.end()) return kv::Error("insert failed");
      return {};
    };
  }
};

TEST_F(ImportTest, SegmentsAreInsertedUntilTheEnd) {
  con.m_params.M_sTMode = "ANSI";
  importer.segments.push_back({records({"a", "b"}), 2, false, {}});
  // The second number is the running row count of the file, 2 + 2 = 4. Of the four fields only the
  // one of 32001 bytes is deferred.
  importer.segments.push_back({records({std::string(32001, 'x').c_str(), nullptr}), 4, false, {}});
  EXPECT_TRUE(executeCSVImport(rows, importer, runner()).ok());
  EXPECT_EQ(sent, (std::vector<size_t>{2, 2}));
  EXPECT_EQ(con.m_deferredLobs.size(), 1u);  // the long field travels apart
}

TEST_F(ImportTest, Failures) {
  struct Case {
    std::string tmode;
    std::vector<fileImporter::Segment> segments;
    std::vector<size_t> failAt;
    std::vector<size_t> sent;
    std::vector<std::string> texts;  // in this order in the error text
  };
  // In the second case rows 1 and 2 are inserted first, so the read error is reported for rows 3
  // through 4, and the one record read before it is still sent. The last two cases have the same
  // input and differ only in mode: ANSI sends both segments, KORV stops after the first.
  std::vector<Case> cases = {
      {"ANSI", {{{}, 0, false, kv::Error("the file in.csv contains no records")}}, {}, {},
       {"[Error 541] Read error: the file in.csv contains no records"}},
      {"ANSI",
       {{records({"a", "b"}), 2, false, {}},
        {records({"c"}), 4, true, kv::Error("wrong number of fields in record, expected value is 1 actual value is 2")}},
       {},
       {2, 1},
       {"[Error 528] A failure occurred while reading rows 3 through 4 from a batch file and one or more of these "
        "rows were not inserted. Details of the failures can be found in this error message.",
        "wrong number of fields in record"}},
      {"ANSI",
       {{records({"a", "b"}), 2, false, {}}, {records({"c"}), 3, false, {}}},
       {1},
       {2, 1},
       {"[Error 528] A failure occurred while executing rows 1 through 2 of a batch request and none of these rows "
        "were inserted.",
        "insert failed"}},
      {"KORV",
       {{records({"a", "b"}), 2, false, {}}, {records({"c"}), 3, false, {}}},
       {1},
       {2},
       {"[Error 528] A failure occurred while executing rows 1 through 2 and the entire batch request failed.",
        "insert failed"}},
  };
  for (auto& c : cases) {
    KorvelinRows r(con, channel);
    con.m_params.M_sTMode = c.tmode;
    // assign replaces the queue, so segments left unread by an import that stopped early cannot
    // leak into the next case.
    importer.segments.assign(c.segments.begin(), c.segments.end());
    sent.clear();
    failAt = c.failAt;
    kv::Error e = executeCSVImport(r, importer, runner());
    ASSERT_FALSE(e.ok()) << c.texts[0];
    EXPECT_EQ(sent, c.sent) << c.texts[0];
    size_t pos = 0;
    for (const auto& t : c.texts) {
      // Searching from the last match enforces the order of the texts. A miss leaves pos alone, so
      // the remaining texts are still checked.
      size_t at = e.Text().find(t, pos);
      EXPECT_NE(at, std::string::npos) << t << "\n" << e.Text();
      if (at != std::string::npos) pos = at;
    }
  }
}

}  // namespace
}  // namespace korvelinsql
