/*
 * Checks what one request sends, without sockets. The fixture's receipt sends into a recorder that
 * decodes each message, so the tests compare channels, parents, identities and contents instead of
 * raw frames. The MIME lookup and the result content are called directly, with tables of cases.
 * Send failures are staged by giving the recorder an error to return.
 */
#include "services/jupyterkernel/msg_receipt.h"

#include <set>

#include <gtest/gtest.h>

#include "services/jupyterkernel/recording_sender_test_util.h"

namespace kv::jupyterkernel {
namespace {

using testing::RecordingSender;
using testing::Request;

struct ReceiptFixture : ::testing::Test {
  // Declared before `r`, whose initialiser copies this pointer. Both use the key "k", since the
  // recorder decodes with its own key what the receipt encoded with the group's.
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>("k");
  MsgReceipt r{Request("execute_request"), {"id-1", "id-2"}, SocketGroup{sender, "k"}};
};

TEST(MimeTable, PublishedAndInternalKinds) {
  EXPECT_EQ(MimeTypeOf("resultset"), "application/vnd.korvelin.resultset");
  EXPECT_EQ(MimeTypeOf("historydata"), "application/vnd.korvelin.resultset");
  EXPECT_EQ(MimeTypeOf("chartdata"), "application/vnd.vegalite.v3+json");
  EXPECT_EQ(MimeTypeOf("navigatorinfo"), "application/json");
  EXPECT_EQ(MimeTypeOf("helpdata"), "text/markdown");
  EXPECT_EQ(MimeTypeOf("status"), "text/plain");
  // "RESULTSET" is here to show that the lookup is case-sensitive.
  for (const char* internal : {"cellbody", "error", "warning", "canceled", "activitycount", "RESULTSET"}) {
    EXPECT_EQ(MimeTypeOf(internal), "") << internal;
  }
}

// Fills only the four texts the result content is built from; the other members keep their
// defaults.
DataMessage dm(std::string type, std::string metadata, std::string data, std::string status) {
  DataMessage m;
  m.type = std::move(type);
  m.metadata = std::move(metadata);
  m.data = std::move(data);
  m.status = std::move(status);
  return m;
}

// The first two cases have empty data and fall back to the status text or to "No data". The others
// carry data and differ in the views added beside it: a table gets text and HTML, a chart or help
// text gets plain text, and snippets get nothing more.
TEST(ExecutionResult, ContentTable) {
  const std::string rs = "application/vnd.korvelin.resultset";
  const std::string vl = "application/vnd.vegalite.v3+json";
  using Keys = std::set<std::string>;
  struct Case {
    const char* name;
    DataMessage m;
    std::string mime;  // the message's own MIME type and its value, unchanged
    json value;
    Keys keys;  // every key of the data bundle
    std::string metadata;
  } cases[] = {
      {"activity count", dm("activitycount", "", "", "Success: 3 rows affected"), "text/plain",
       "Success: 3 rows affected", {"text/plain"}, ""},
      {"nothing at all", dm("resultset", "", "", ""), "text/plain", "No data", {"text/plain"}, ""},
      {"result set chunk", dm("resultset", R"({"rowCount":2})", "a,b\n1,2\n", ""), rs, "a,b\n1,2\n",
       {rs, "text/plain", "text/html"}, R"({"rowCount":2})"},
      {"chart as object", dm("chartdata", "", R"({"mark":"bar"})", "Bar chart of y by x"), vl,
       {{"mark", "bar"}}, {vl, "text/plain"}, ""},
      {"help as markdown", dm("helpdata", "", "# Help", ""), "text/markdown", "# Help",
       {"text/markdown", "text/plain"}, ""},
      {"snippets are text already", dm("snippets", "", "sel 1;", ""), "text/plain", "sel 1;", {"text/plain"}, ""},
  };
  for (const auto& c : cases) {
    // The default view is a whole result without a display. The metadata in the cases names no
    // result set, so the configured root folder does not affect the outcome.
    auto got = ExecutionResultContent(4, c.m);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ((*got)["execution_count"], 4) << c.name;
    const json& data = (*got)["data"];
    EXPECT_EQ(data[c.mime], c.value) << c.name;
    Keys keys;
    for (const auto& [k, v] : data.items()) keys.insert(k);
    // Comparing whole sets catches an unexpected extra view as well as a missing one.
    EXPECT_EQ(keys, c.keys) << c.name;
    // Expected under the result-set type in each case, charts and help included.
    EXPECT_EQ((*got)["metadata"], (json{{rs, c.metadata}})) << c.name;
  }
  // The table checks only that a chart has a plain-text key; this checks that its text is the
  // status.
  auto chart = ExecutionResultContent(1, dm("chartdata", "", R"({"mark":"bar"})", "Bar chart of y by x"));
  EXPECT_EQ((*chart)["data"]["text/plain"], "Bar chart of y by x");
}

// The content is built before anything is sent, so the recorder must stay empty, not just the call
// fail.
TEST_F(ReceiptFixture, ChartThatIsNotJSONPublishesNothing) {
  Error err = r.PublishExecutionResult(1, dm("chartdata", "", "{nope", ""));
  EXPECT_FALSE(err.ok());
  EXPECT_TRUE(sender->Sent().empty());
}

TEST_F(ReceiptFixture, OperationsNameChannelTypeParentAndIdentities) {
  // The order of these calls fixes the indexes into `sent` further down: 1 is the error, 2 the
  // warning, 5 the clear request.
  ASSERT_TRUE(r.Reply("execute_reply", json{{"status", "ok"}}).ok());
  ASSERT_TRUE(r.PublishExecutionError("boom", {"line 1"}).ok());
  ASSERT_TRUE(r.PublishExecutionWarning("Empty Result Set", {}).ok());
  ASSERT_TRUE(r.PublishWriteStream("stdout", "hello\n").ok());
  ASSERT_TRUE(r.PublishExecutionInput(7, "sel 1").ok());
  ASSERT_TRUE(r.SendClearOutputReq(false).ok());
  ASSERT_TRUE(r.SendStdInReq("input_request", json{{"prompt", "x"}, {"password", false}}).ok());

  // The error and the warning look the same here; their "ename" is compared below.
  EXPECT_EQ(sender->Summary(), (std::vector<std::string>{"shell:execute_reply", "iopub:error", "iopub:error",
                                                         "iopub:stream", "iopub:execute_input",
                                                         "iopub:clear_output", "stdin:input_request"}));
  auto sent = sender->Sent();
  for (const auto& s : sent) {
    EXPECT_EQ(s.identities, r.identities) << s.msg.header.msgType;
    EXPECT_EQ(s.msg.parentHeader, r.msg.header) << s.msg.header.msgType;
  }
  EXPECT_EQ(sent[1].msg.content, (json{{"ename", "ERROR"}, {"evalue", "boom"}, {"traceback", {"line 1"}}}));
  EXPECT_EQ(sent[2].msg.content["ename"], "WARNING");
  EXPECT_EQ(sent[3].msg.content, (json{{"name", "stdout"}, {"text", "hello\n"}}));
  EXPECT_EQ(sent[4].msg.content, (json{{"execution_count", 7}, {"code", "sel 1"}}));
  EXPECT_EQ(sent[5].msg.content, (json{{"wait", false}}));
}

TEST_F(ReceiptFixture, StatusBracketsTheHandlerOnEveryWayOut) {
  Error fails("handler failed");
  Error got = HandleWithStatus(
      [&](const MsgReceipt& req) {
        EXPECT_TRUE(req.Reply("kernel_info_reply", json::object()).ok());
        return fails;
      },
      r);
  // The handler's own error must come back, though "idle" was published after it.
  EXPECT_TRUE(got.Is(fails));
  EXPECT_EQ(sender->Summary(),
            (std::vector<std::string>{"iopub:status(busy)", "shell:kernel_info_reply", "iopub:status(idle)"}));

  // A status that cannot be sent does not stop the request.
  sender->FailWith(Error("socket gone"));
  // The recorder now returns an error for both status messages. The handler must still run exactly
  // once, and its success must be the result.
  int ran = 0;
  EXPECT_TRUE(HandleWithStatus([&](const MsgReceipt&) { ++ran; return Error(); }, r).ok());
  EXPECT_EQ(ran, 1);
}

TEST_F(ReceiptFixture, StreamWriterSendsEachWriteWhole) {
  JupyterStreamWriter w("stderr", r);
  // Ten bytes: "two" and "lines" make eight, and the two line feeds count as well. The inner line
  // feed must not split the write.
  EXPECT_EQ(*w.Write("two\nlines\n"), 10u);
  EXPECT_EQ(*w.Write("x"), 1u);
  auto sent = sender->Sent();
  // An assertion that stops the test, because the next line indexes into `sent`.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].msg.content, (json{{"name", "stderr"}, {"text", "two\nlines\n"}}));
  sender->FailWith(Error("socket gone"));
  // The writer must pass on the send error instead of reporting a byte count.
  EXPECT_FALSE(w.Write("lost").ok());
}

}  // namespace
}  // namespace kv::jupyterkernel
