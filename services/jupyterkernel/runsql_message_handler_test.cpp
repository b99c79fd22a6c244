/*
 * Exercises the SQL message handler and the data channel beneath it. Most tests build a
 * HandlerRun, whose Play feeds responses to the handler on a worker thread while the test thread
 * reads the channel until it closes. The HandlerTest fixture installs a scripted query service as
 * the process-wide instance, which is where the handler reads its chunks from. The last two tests
 * use a DataChannel alone, to pin down when a send waits and what a close does to messages.
 */
#include "services/jupyterkernel/runsql_message_handler.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "tests/scriptedquery/scripted_query_service.h"

namespace kv::jupyterkernel {
namespace {

using query::RunResponse;

// The whole text is compared because the order of the keys matters. The column's last three
// values, 0, 0 and false, leave no member in the expected JSON.
TEST(MetadataString, KeyOrderSeparatorsAndOmittedMembers) {
  config::Registry::Instance().Reset();
  config::Set("restsessionid", "s1");
  config::Set("restport", "8080");
  config::Set("dockermode", "standalone");
  auto md = getMetadataString({{1, "id", "INTEGER", 4, 0, 0, false}}, "C:/r/Resultsets/x", 2500, 0,
                              100, 7, "00001");
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(*md,
            R"({"resultSetID":"C:\\\\r\\\\Resultsets\\\\x","historyID":7,"chunkID":"00001",)"
            R"("sessionid":"s1","portnum":"8080","dockermode":"standalone","totalRowCount":2500,)"
            R"("chunkCount":0,"rowLimit":100,)"
            R"("columnMetadata":[{"columnNumber":1,"columnName":"id","columnTypeName":"INTEGER","length":4}]})");
  // Each separator is two backslashes in the decoded value.
  EXPECT_EQ(nlohmann::json::parse(*md)["resultSetID"], "C:\\\\r\\\\Resultsets\\\\x");

  // Without columns the member is null, not an empty array. The folder here holds a single
  // backslash, which comes out as two.
  auto none = getMetadataString({}, "a\\b", 0, 0, 0, 0, "00001");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(nlohmann::json::parse(*none)["columnMetadata"].is_null());
  EXPECT_EQ(nlohmann::json::parse(*none)["resultSetID"], "a\\\\b");

  // The byte 0xFF cannot occur in UTF-8, so serializing throws and the function has to return an
  // error.
  EXPECT_FALSE(getMetadataString({{1, "bad\xFF", "", 0, 0, 0, false}}, "x", 0, 0, 0, 0, "1").ok());
}

// Feeds responses to a handler from a "worker" thread while the test reads
// the channel, as cell evaluation does.
struct HandlerRun {
  std::shared_ptr<DataChannel> channel = std::make_shared<DataChannel>();
  // The end codes in the order reported. The worker thread writes them, so read them only after
  // Play has joined it.
  std::vector<int> ends;
  std::shared_ptr<RunSQLMessageHandler> handler;
  std::vector<DataMessage> got;
  // Play adds one entry for each response, successes included, so an index here is the index of
  // the response.
  std::vector<Error> errors;

  std::shared_ptr<testing::RecordingSender> sender = std::make_shared<testing::RecordingSender>();

  HandlerRun() {
    // What the handler publishes through this receipt goes to the recording sender, where a test
    // can read it back.
    MsgReceipt r{testing::Request("execute_request"), {"id"}, SocketGroup{sender, ""}};
    // The callback writes through `this`, so a HandlerRun must stay where it was built for as long
    // as its handler is used.
    handler = std::make_shared<RunSQLMessageHandler>(channel, [this](int c) { ends.push_back(c); }, r);
  }

  // The responses must lead to a close of the channel, or the reading loop never ends.
  // ENDOFRESULTS and EXCEPTION close it in the handler; a cancellation is closed by the loop
  // itself.
  void Play(const std::vector<RunResponse>& responses) {
    std::thread worker([&] {
      for (const auto& r : responses) errors.push_back(handler->HandleMessage(r));
    });
    while (auto m = channel->Receive()) {
      got.push_back(*m);
      // The handler leaves the channel open after a cancellation, so the reader closes it. If
      // ENDOFRESULTS closes it as well, whichever comes second finds it closed and does nothing.
      if (m->type == "canceled") handler->Close();
    }
    // After the join, the vectors filled by the worker can be read without a lock.
    worker.join();
  }
};

RunResponse Resp(query::ResponseType t) {
  RunResponse r;
  r.responseType = t;
  return r;
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Registry::Instance().Reset();
    // Has to be in place before a run is played, since the handler fetches the first chunk through
    // query::GetInstance.
    query::SetInstance(service);
  }
  void TearDown() override { query::SetInstance(nullptr); }

  // Results as a scripted SELECT ROWS run would report them.
  std::vector<RunResponse> Select(int64_t rows) {
    std::vector<RunResponse> out;
    std::vector<RunResponse> collected;
    // Copies the responses of a scripted run into a vector, so that a test can look at them or
    // replay them through a handler.
    struct Collect : query::MessageHandler {
      std::vector<RunResponse>* out;
      Error HandleMessage(const RunResponse& r) override {
        out->push_back(r);
        return Error();
      }
    } c;
    c.out = &collected;
    // Zero rows selects the SELECT EMPTY script; 2500 gives SELECT ROWS 2500. EXPECT is used
    // because ASSERT needs a function that returns void.
    EXPECT_TRUE(service->JupyterRunSQL(rows ? "SELECT ROWS " + std::to_string(rows) : "SELECT EMPTY",
                                       "", c, 0).ok());
    return collected;
  }

  // GoogleTest builds a new fixture for each test, so a service set to fail its reads does not
  // affect the next test.
  std::shared_ptr<scripted::ScriptedQueryService> service =
      std::make_shared<scripted::ScriptedQueryService>();
};

// Of the 2500 rows only the first chunk reaches the channel, as ROWCOUNT responses with a chunk
// count other than 1 send nothing. The metadata's chunkCount is 0 because the text is made when
// METADATA arrives.
TEST_F(HandlerTest, FirstChunkOnlyWithMetadata) {
  HandlerRun run;
  auto responses = Select(2500);
  ASSERT_EQ(responses.front().responseType, query::METADATA);
  run.Play(responses);
  ASSERT_EQ(run.got.size(), 1u);
  EXPECT_EQ(run.got[0].type, "resultset");
  EXPECT_EQ(run.got[0].data, scripted::ChunkText(0, 1000));
  auto md = nlohmann::json::parse(run.got[0].metadata);
  EXPECT_EQ(md["chunkID"], "00001");
  EXPECT_EQ(md["chunkCount"], 0);
  EXPECT_EQ(md["totalRowCount"], 2500);
  EXPECT_EQ(md["historyID"], 42);
  EXPECT_EQ(run.ends, std::vector<int>{kEndDelivered});
  EXPECT_TRUE(run.handler->Closed());
}

// Files the database elicited are named in the cell's own output, whether
// the request went on to a result set or to an activity count.
TEST_F(HandlerTest, FilesSentToTheDatabaseAreNamedInTheCell) {
  // The notice is published before the switch on the type, so both types must give exactly one
  // stream message.
  for (auto type : {query::METADATA, query::ACTIVITYCOUNT}) {
    HandlerRun run;
    RunResponse r = Resp(type);
    r.sentFiles = {"/lab/a.py", "/lab/b.csv"};
    run.Play({r, Resp(query::ENDOFRESULTS)});
    auto sent = run.sender->Sent();
    ASSERT_EQ(sent.size(), 1u) << query::ResponseTypeName(type);
    EXPECT_EQ(sent[0].msg.header.msgType, "stream");
    EXPECT_EQ(sent[0].msg.content["text"], "Files sent to the database: /lab/a.py, /lab/b.csv\n");
  }
}

// With no rows no chunk is sent; the one message comes from ENDOFRESULTSET with a chunk count of
// 0.
TEST_F(HandlerTest, EmptyResultSetIsAWarning) {
  HandlerRun run;
  run.Play(Select(0));
  ASSERT_EQ(run.got.size(), 1u);
  EXPECT_EQ(run.got[0].type, "warning");
  EXPECT_EQ(run.got[0].data, "Empty Result Set");
}

TEST_F(HandlerTest, ActivityWarningCancelExceptionUnknown) {
  struct Case {
    const char* name;
    std::vector<RunResponse> responses;
    std::vector<std::string> types;  // of the messages read
    std::vector<int> ends;
    std::string lastError;  // of the last HandleMessage
  };
  RunResponse activity = Resp(query::ACTIVITYCOUNT);
  activity.activityCount = 3;
  RunResponse warning = Resp(query::WARNING);
  warning.warningMessage = "careful";
  RunResponse exception = Resp(query::EXCEPTION);
  exception.exception = "boom";
  // The unknown type reports 4 and leaves the channel open, so that case needs ENDOFRESULTS to
  // finish and ends with 4, 0. The exception closes the channel itself and needs nothing after it.
  const Case cases[] = {
      {"activity", {activity, Resp(query::ENDOFRESULTS)}, {"activitycount"}, {0}, ""},
      {"warning", {warning, Resp(query::ENDOFRESULTS)}, {"warning"}, {0}, ""},
      {"cancel", {Resp(query::CANCELLED)}, {"canceled"}, {1}, ""},
      {"exception", {exception}, {}, {2}, "boom"},
      {"unknown", {Resp(9), Resp(query::ENDOFRESULTS)}, {}, {4, 0}, ""},
      // A cancel that races the end of results closes the channel once.
      {"cancelThenEnd", {Resp(query::CANCELLED), Resp(query::ENDOFRESULTS)}, {"canceled"}, {1, 0}, ""},
  };
  for (const auto& c : cases) {
    // A closed handler stays closed, so each case needs a run of its own.
    HandlerRun run;
    run.Play(c.responses);
    std::vector<std::string> types;
    for (const auto& m : run.got) types.push_back(m.type);
    EXPECT_EQ(types, c.types) << c.name;
    EXPECT_EQ(run.ends, c.ends) << c.name;
    // Only the last response's error is compared. The unknown case therefore expects none, its
    // ENDOFRESULTS having succeeded; its error is checked further down as errors[0].
    EXPECT_EQ(!run.errors.back().ok() ? run.errors.back().Text() : "", c.lastError) << c.name;
    EXPECT_TRUE(run.handler->Closed()) << c.name;
  }

  HandlerRun activityRun;
  activityRun.Play({activity, Resp(query::ENDOFRESULTS)});
  EXPECT_EQ(activityRun.got[0].status, "Success: 3 rows affected");
  EXPECT_TRUE(activityRun.got[0].data.empty());

  HandlerRun unknown;
  unknown.Play({Resp(9), Resp(query::ENDOFRESULTS)});
  EXPECT_EQ(unknown.errors[0].Text(), "Unknown response type: 9");

  HandlerRun cancel;
  cancel.Play({Resp(query::CANCELLED)});
  EXPECT_EQ(cancel.got[0].error.Text(), "Request Canceled");
}

// The export line names the files of rows first, then the descriptions, each
// from the JupyterLab root when it lies inside it.
TEST_F(HandlerTest, TheExportLineNamesTheRowsFirstFromTheRoot) {
  using V = std::vector<std::string>;
  // The root matches with or without a final slash, and only at a whole path component:
  // /rx/out.csv is not inside /r. One description gives the singular wording, several the plural.
  struct Case {
    V rows, descriptions;
    std::string root, line;
  } cases[] = {
      {{"/r/out.csv"}, {}, "/r", "Success: result sets exported to out.csv"},
      {{"/r/sub/out.csv"}, {}, "/r/", "Success: result sets exported to sub/out.csv"},
      {{"/r/sub/out_1.csv", "/r/sub/out_3.csv"}, {"/r/sub/out.csv", "/r/sub/out_2.csv"}, "/r",
       "Success: result sets exported to sub/out_1.csv, sub/out_3.csv; the statements' descriptions to "
       "sub/out.csv, sub/out_2.csv"},
      {{"/r/out_1.csv"}, {"/r/out.csv"}, "/r",
       "Success: result sets exported to out_1.csv; the statement's description to out.csv"},
      {{}, {"/r/out.csv"}, "/r", "Success: result sets exported to out.csv (the statement's description only)"},
      // Outside the root, or without one, a file keeps its whole name.
      {{"/elsewhere/out.csv"}, {}, "/r", "Success: result sets exported to /elsewhere/out.csv"},
      {{"/rx/out.csv"}, {}, "/r", "Success: result sets exported to /rx/out.csv"},
      {{"/r/out.csv"}, {}, "", "Success: result sets exported to /r/out.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportedFilesLine(c.rows, c.descriptions, c.root), c.line) << c.line;

  // The same line once more through HandleMessage, which takes the root from the configuration.
  config::Set("jupyterlabroot", "/r");
  RunResponse exported = Resp(query::ACTIVITYCOUNT);
  exported.exportedFiles = {"/r/out_1.csv"};
  exported.exportedDescriptions = {"/r/out.csv"};
  HandlerRun run;
  run.Play({exported, Resp(query::ENDOFRESULTS)});
  EXPECT_EQ(run.got[0].status, "Success: result sets exported to out_1.csv; the statement's description to out.csv");
}

TEST_F(HandlerTest, UnreadableChunkEndsTheRun) {
  service->FailReads(true);
  HandlerRun run;
  auto responses = Select(10);
  // Play would go on after an error. This worker stops at the first one, the failed read of the
  // chunk, after METADATA has succeeded.
  std::thread worker([&] {
    for (const auto& r : responses) {
      Error e = run.handler->HandleMessage(r);
      if (!e.ok()) {
        run.errors.push_back(e);
        break;
      }
    }
    // A failed read does not close the channel in the handler; without this call the loop below
    // would wait for ever.
    run.handler->Close();
  });
  while (auto m = run.channel->Receive()) run.got.push_back(*m);
  worker.join();
  EXPECT_TRUE(run.got.empty());
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].Text().find("Unable to read chunk"), std::string::npos);
}

TEST(DataChannel, SendAfterCloseIsDroppedNotBlocked) {
  DataChannel ch;
  std::thread reader([&] {
    auto m = ch.Receive();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, "a");
    ch.Close();
  });
  DataMessage a, b;
  a.type = "a";
  b.type = "b";
  EXPECT_TRUE(ch.Send(a));
  // Joining first makes certain that the close has happened before the next send, which must then
  // return false instead of waiting.
  reader.join();
  EXPECT_FALSE(ch.Send(b));
  EXPECT_FALSE(ch.Receive().has_value());
}

// A run does not wait for its reader to be scheduled: a send returns once
// its message is in the slot, only the next one waits for the reader, and
// what the run sent before closing the channel still reaches the reader.
TEST(DataChannel, ASendWaitsOnlyForTheSlotAndMessagesBeforeTheRunsCloseAreDelivered) {
  using namespace std::chrono_literals;
  DataChannel ch;
  DataMessage a, b;
  a.type = "a";
  b.type = "b";
  // Sent from another thread so that a send that wrongly blocks shows up as a timeout and does not
  // hang the test thread.
  auto first = std::async(std::launch::async, [&] { return ch.Send(a); });
  if (first.wait_for(5s) != std::future_status::ready) {
    ch.Close();  // lets the send end, so that the test fails instead of hanging
    FAIL() << "the first send waited for a reader";
  }
  EXPECT_TRUE(first.get());
  std::atomic<bool> secondSent{false};
  // The first message still fills the slot, so this send has to wait until the test thread
  // receives.
  std::thread run([&] {
    EXPECT_TRUE(ch.Send(b));
    secondSent = true;
    ch.Close();
  });
  // Gives the second send time to go wrong. A slow scheduler can make this check prove less, but
  // cannot make it fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(secondSent) << "the second send did not wait for the slot";
  auto m = ch.Receive();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->type, "a");
  // The worker may have closed the channel by now; the message already in the slot must still be
  // delivered.
  m = ch.Receive();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->type, "b");
  run.join();
  EXPECT_FALSE(ch.Receive().has_value());
}

}  // namespace
}  // namespace kv::jupyterkernel
