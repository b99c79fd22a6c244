/*
 * Tests a cell's run from the execute request to the messages the front end sees. A scripted query
 * service answers by keywords in the cell's text, a scripted reconnect stands in for the
 * connection registry, and a recording sender keeps what was sent, so no database or socket is
 * needed. Many tests call the handler directly on their own thread; the two queue tests install
 * the handlers and must wait for the idle status before they read results. Callbacks on the sender
 * let a test act in the middle of a run, to cancel it or to answer a password prompt. Much of the
 * state is process-wide, so it is set afresh around each fixture test.
 */
#include "services/jupyterkernel/cell_execution.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/jupyterkernel/variables.h"
#include "tests/scriptedquery/scripted_query_service.h"

namespace kv::jupyterkernel {
namespace {

using testing::RecordingSender;
using testing::SentMsg;

// Holds the three scripted ends of a run: the sender that records, the query service and the
// reconnect. A test may swap any of them, but a new service or reconnect takes effect only once it
// is also passed to its setter, while a new sender is picked up by the next request built from it.
class Cells : public ::testing::Test {
 protected:
  // Registry, variables, service, reconnect and settings outlive a test, so what one test leaves
  // would change the next. The execution counter is not reset here, which is why its test counts
  // from a base.
  void SetUp() override {
    config::Registry::Instance().Reset();
    CellVariables::Instance().Reset();
    query::SetInstance(service);
    // An empty mechanism makes a reconnect ask for a password. Tests that want one without a
    // prompt install a reconnect made with "KRB5".
    reconnect = std::make_shared<scripted::ScriptedReconnect>("");
    SetReconnectServices(reconnect);
    SetLineSettings({});
    SetCellSettings({});
  }
  void TearDown() override {
    query::SetInstance(nullptr);
    SetReconnectServices(nullptr);
    // The handler a test registers may hold references to that test's locals, so it has to leave
    // the shared table before a later test can dispatch to it.
    MagicTable::Instance().Remove("%echo");
    MagicTable::Instance().Remove("%%body");
  }

  // Runs one execute request and returns what was sent, in order.
  std::vector<SentMsg> Execute(const std::string& code, json extra = json::object()) {
    // Fields in extra are merged over the content, so a test can add silent or allow_stdin, or
    // even replace the code.
    json content = {{"code", code}};
    content.update(extra);
    MsgReceipt r{testing::Request("execute_request", content), {"client"}, SocketGroup{sender, ""}};
    // A cell that fails still returns no error here: the failure travels in the error message and
    // the execute_reply, so tests look there for it.
    EXPECT_TRUE(handleExecuteRequest(r).ok());
    // This is the sender's record since it was created, not just this cell's part. Without a
    // Summary() call or a new sender in between, Find would return a message of an earlier cell.
    return sender->Sent();
  }
  // Returns the "channel:type" lines so far and starts a new recording. The new sender has no
  // onSend callback, so a test that needs one must set it again.
  std::vector<std::string> Summary() {
    std::vector<std::string> s = sender->Summary();
    sender = std::make_shared<RecordingSender>();
    return s;
  }
  // Returns the first message of the type as a reference into sent, so the vector must outlive the
  // use. When there is none, the test is marked failed but goes on with an empty message.
  static const SentMsg& Find(const std::vector<SentMsg>& sent, const std::string& type) {
    for (const auto& m : sent) {
      if (m.msg.header.msgType == type) return m;
    }
    static SentMsg none;
    ADD_FAILURE() << "no " << type << " was sent";
    return none;
  }

  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::shared_ptr<scripted::ScriptedQueryService> service =
      std::make_shared<scripted::ScriptedQueryService>();
  std::shared_ptr<scripted::ScriptedReconnect> reconnect;
};

// Status busy opens and status idle closes each exchange, with the reply just before idle. The
// cases differ only in what lies between input and reply: nothing, an error, a result, printed
// text, or a warning sent as an error message ahead of its result.
TEST_F(Cells, OrderOfMessages) {
  struct Case {
    std::string code;
    std::vector<std::string> want;
  } cases[] = {
      {"%nil",
       {"iopub:status(busy)", "iopub:execute_input", "shell:execute_reply", "iopub:status(idle)"}},
      {"%foo",
       {"iopub:status(busy)", "iopub:execute_input", "iopub:error", "shell:execute_reply",
        "iopub:status(idle)"}},
      {"SELECT ROWS 2500",
       {"iopub:status(busy)", "iopub:execute_input", "iopub:execute_result", "shell:execute_reply",
        "iopub:status(idle)"}},
      {"%lsvar",
       {"iopub:status(busy)", "iopub:execute_input", "iopub:stream", "shell:execute_reply",
        "iopub:status(idle)"}},
      {"WARN careful",
       {"iopub:status(busy)", "iopub:execute_input", "iopub:error", "iopub:execute_result",
        "shell:execute_reply", "iopub:status(idle)"}},
  };
  for (const auto& c : cases) {
    Execute(c.code);
    EXPECT_EQ(Summary(), c.want) << c.code;
  }
}

// With 2500 rows, the message carries only the first chunk, rows 0 to 1000, while totalRowCount
// tells the full size.
TEST_F(Cells, ResultSetPublication) {
  auto sent = Execute("SELECT ROWS 2500");
  const auto& result = Find(sent, "execute_result").msg.content;
  EXPECT_EQ(result["data"]["application/vnd.korvelin.resultset"], scripted::ChunkText(0, 1000));
  // The metadata entry is itself a string holding JSON, so it needs a parse of its own before its
  // fields can be read.
  auto md = json::parse(result["metadata"]["application/vnd.korvelin.resultset"].get<std::string>());
  EXPECT_EQ(md["chunkID"], "00001");
  EXPECT_EQ(md["totalRowCount"], 2500);
  EXPECT_EQ(Find(sent, "execute_reply").msg.content["status"], "ok");
}

// A statement without rows answers with a count as plain text. A failing one puts the same text in
// four places: evalue and traceback of both the error message and the reply.
TEST_F(Cells, ActivityCountAndErrors) {
  auto sent = Execute("UPDATE t SET a = 1");
  EXPECT_EQ(Find(sent, "execute_result").msg.content["data"]["text/plain"],
            "Success: 3 rows affected");
  Summary();

  sent = Execute("FAIL [Error 3807] Object 't' does not exist.");
  const json& err = Find(sent, "error").msg.content;
  // The service's message is kept whole behind the prefix "Unable to run SQL: ", so the database's
  // error number stays visible.
  const std::string text = "Unable to run SQL: [Error 3807] Object 't' does not exist.";
  EXPECT_EQ(err["ename"], "ERROR");
  EXPECT_EQ(err["evalue"], text);
  EXPECT_EQ(err["traceback"], json::array({text}));
  const json& reply = Find(sent, "execute_reply").msg.content;
  EXPECT_EQ(reply["status"], "error");
  EXPECT_EQ(reply["ename"], "ERROR");
  EXPECT_EQ(reply["evalue"], text);
  EXPECT_EQ(reply["traceback"], json::array({text}));
  EXPECT_EQ(reply["user_expressions"], json::object());
  // Keys in alphabetical order.
  EXPECT_EQ(reply.dump().find("\"ename\""), 1u);
  Summary();

  // Assigning to sent replaces the messages that err and reply refer to, so neither may be read
  // after this. A failed magic has no "Unable to run SQL" prefix.
  sent = Execute("%foo");
  EXPECT_EQ(Find(sent, "error").msg.content["evalue"], "'%foo' is not a supported command");
}

// An empty result set is a warning: it uses the error message type with ename "WARNING", yet the
// reply stays "ok".
TEST_F(Cells, EmptyResultSetWarningAndHiding) {
  auto sent = Execute("SELECT EMPTY");
  const json& w = Find(sent, "error").msg.content;
  EXPECT_EQ(w["ename"], "WARNING");
  EXPECT_EQ(w["evalue"], "Warning: Empty Result Set");
  EXPECT_EQ(w["traceback"], json::array({"Warning: Empty Result Set"}));
  EXPECT_EQ(Find(sent, "execute_reply").msg.content["status"], "ok");
  Summary();

  // With warnings hidden the same cell sends four messages, with no error message between input
  // and reply.
  SetLineSettings({0, "true"});
  Execute("SELECT EMPTY");
  EXPECT_EQ(Summary(), (std::vector<std::string>{"iopub:status(busy)", "iopub:execute_input",
                                                 "shell:execute_reply", "iopub:status(idle)"}));
}

TEST_F(Cells, ExecutionCountAndSilent) {
  // The counter runs on through the whole process, so the numbers expected here are relative to
  // where earlier tests left it.
  const int64_t base = ExecutionCount();
  auto sent = Execute("UPDATE x");
  EXPECT_EQ(Find(sent, "execute_input").msg.content["execution_count"], base + 1);
  EXPECT_EQ(Find(sent, "execute_result").msg.content["execution_count"], base + 1);
  EXPECT_EQ(Find(sent, "execute_reply").msg.content["execution_count"], base + 1);
  Summary();
  // A silent request does not advance the counter: the cell before it got base + 1, and the one
  // after it gets base + 2, not base + 3.
  Execute("%nil", {{"silent", true}});
  Summary();
  sent = Execute("%nil", {{"silent", false}});
  EXPECT_EQ(Find(sent, "execute_reply").msg.content["execution_count"], base + 2);
}

// A variable set by one cell is replaced in the text of a later one before the query service sees
// it, so the recorded SQL holds "mytable" and no placeholder.
TEST_F(Cells, VariablesReachTheSQL) {
  Execute("%var t=mytable");
  Execute("UPDATE ${t} SET a = 1");
  ASSERT_FALSE(service->Runs().empty());
  EXPECT_EQ(service->Runs().back().sql, "UPDATE mytable SET a = 1");
}

TEST_F(Cells, CellBodyRunsWithCellFormSettings) {
  // A cell magic that hands its body back to run, as the connect magic does.
  std::vector<int> ends;
  // Registered under the single-percent name, the handler also serves the "%%echo" form, where the
  // lines below the first arrive as the "cellbody" parameter.
  MagicTable::Instance().Register("%echo", [&](const ParamMap& p, const MsgReceipt&) {
    DataMessage m;
    m.type = "cellbody";
    m.data = p.count("cellbody") ? p.at("cellbody") : "";
    m.connectionID = "conn-7";
    // Called with the outcome once the body has run. The test expects exactly one call, with 0 for
    // success, even though the body raised a hidden warning.
    m.finished = [&](int code) { ends.push_back(code); };
    return MagicOutcome{m, Error()};
  });
  // The two pairs differ in both fields, so a run that took the wrong one shows up in the row
  // limit as well as in the warning.
  SetCellSettings({25, "true"});
  SetLineSettings({50, ""});
  Execute("%%echo x\nSELECT EMPTY");
  ASSERT_EQ(service->Runs().size(), 1u);
  // The body runs on the connection the magic named, not on the active one.
  EXPECT_EQ(service->Runs()[0].connectionID, "conn-7");
  EXPECT_EQ(service->Runs()[0].rowLimit, 25);
  EXPECT_EQ(ends, std::vector<int>{0});
  // Hidden by the cell form's setting.
  EXPECT_EQ(Summary().size(), 4u);
  // A plain cell goes back to the line form's limit of 50 and names no connection, so nothing of
  // the magic's message carries over.
  Execute("SELECT EMPTY");
  EXPECT_EQ(service->Runs()[1].rowLimit, 50);
  EXPECT_EQ(service->Runs()[1].connectionID, "");
}

TEST_F(Cells, MagicMessagesAndErrors) {
  MagicTable::Instance().Register("%echo", [](const ParamMap& p, const MsgReceipt&) {
    DataMessage m;
    m.type = "helpdata";
    // Parameter "0" is the first bare word, here "hello", while "fail=1" arrives under its own
    // name. The test for "fail" comes first because at("0") would throw if no bare word was given.
    m.data = p.count("fail") ? "" : p.at("0");
    // Text printed while the handler runs is captured and reaches the front end as a stream
    // message, apart from the returned data.
    KernelOut("printed\n");
    return MagicOutcome{m, p.count("fail") ? Error("it failed") : Error()};
  });
  auto sent = Execute("%echo hello");
  EXPECT_EQ(Find(sent, "execute_result").msg.content["data"]["text/markdown"], "hello");
  EXPECT_EQ(Find(sent, "stream").msg.content["text"], "printed\n");
  Summary();
  // Empty data with an error: the error, no result.
  Execute("%echo fail=1");
  auto s = Summary();
  EXPECT_EQ(std::count(s.begin(), s.end(), "iopub:execute_result"), 0);
  EXPECT_EQ(std::count(s.begin(), s.end(), "iopub:error"), 1);
}

// A snippet request is answered or refused but never sent to the database, even when no snippet
// matches. The pattern takes one to three words, so the four-word text fails, and so does a
// doubled question mark.
TEST_F(Cells, SnippetsAreNeverRun) {
  auto sent = Execute("tables?");
  EXPECT_EQ(Find(sent, "error").msg.content["evalue"], "No SQL snippet found for 'tables?'");
  EXPECT_TRUE(service->Runs().empty());
  Summary();
  EXPECT_FALSE(isSQLSnippet("show tables now please?"));
  EXPECT_TRUE(isSQLSnippet("show tables?"));
  EXPECT_FALSE(isSQLSnippet("tables??"));
}

TEST_F(Cells, InterruptCancelsALongRun) {
  // Cancelling from inside the send of the result fixes the moment: the first rows are already
  // shown and the run is still going. No sleep or second thread is needed.
  sender->onSend = [this](const SentMsg& m) {
    if (m.msg.header.msgType == "execute_result") service->Cancel();
  };
  auto sent = Execute("LONG");
  EXPECT_EQ(Find(sent, "error").msg.content["evalue"], "Request Canceled");
  EXPECT_EQ(Find(sent, "execute_reply").msg.content["status"], "error");
  // The result shown is updated to say the set was cut short; the kernel's
  // own bundle stays as it was.
  const json& shown = Find(sent, "execute_result").msg.content;
  // The update carries the same transient data as the first result, which is how a Jupyter front
  // end finds the output to replace. Only the text and HTML forms gain the "Canceled" note, and 50
  // of 5000 rows had been shown.
  const json& update = Find(sent, "update_display_data").msg.content;
  ASSERT_TRUE(shown.contains("transient")) << shown;
  EXPECT_EQ(update["transient"], shown["transient"]);
  EXPECT_EQ(update["data"]["application/vnd.korvelin.resultset"], shown["data"]["application/vnd.korvelin.resultset"]);
  EXPECT_EQ(update["metadata"], shown["metadata"]);
  EXPECT_TRUE(update["data"]["text/plain"].get<std::string>().starts_with("Canceled: 50 of 5000 rows shown"))
      << update["data"]["text/plain"].get<std::string>().substr(0, 80);
  EXPECT_TRUE(update["data"]["text/html"].get<std::string>().starts_with("<p>Canceled: "));
  EXPECT_FALSE(update.contains("execution_count"));
}

// With "KRB5" as mechanism the connection is renewed without asking. The reply is still an error,
// because the cell is not run again on the new connection.
TEST_F(Cells, ConnectionFailureWithoutPrompt) {
  reconnect = std::make_shared<scripted::ScriptedReconnect>("KRB5");
  SetReconnectServices(reconnect);
  auto sent = Execute("CONNFAIL");
  EXPECT_EQ(reconnect->reconnects, 1);
  EXPECT_EQ(reconnect->lastConnectionID, "conn-1");
  EXPECT_EQ(Find(sent, "stream").msg.content["text"],
            "Connection failure detected. Success: 'prod' connection re-established\n");
  const json& reply = Find(sent, "execute_reply").msg.content;
  EXPECT_EQ(reply["status"], "error");
  EXPECT_NE(reply["evalue"].get<std::string>().find("re-established"), std::string::npos);
  // Nothing may go out on the stdin channel, where a password prompt would appear.
  for (const auto& m : sent) EXPECT_NE(m.channel, Channel::kStdin);
}

TEST_F(Cells, ConnectionFailurePromptsForPassword) {
  // A reconnect is tried only with a password: an empty answer, or a front
  // end that cannot prompt (asked nothing), ends the cell at once.
  struct Case {
    std::string answer;
    bool allowStdin;
    std::string want;  // in the reply's evalue
    int reconnects;
  } cases[] = {
      {"secret", true, "re-established", 1},
      {"wrong", true, "Connection 'prod' was lost and is not re-established (the next cell tries again): ", 1},
      {"", true, "Password is required: no password was given", 0},
      {"", false, "Password is required: this front end cannot answer prompts (it sent allow_stdin false). "
                  "Connect from a front end that prompts",
       0},
  };
  for (const auto& c : cases) {
    // The callback below refers to this round's locals, so each case needs its own sender. A new
    // reconnect also starts the counts from zero.
    sender = std::make_shared<RecordingSender>();
    reconnect = std::make_shared<scripted::ScriptedReconnect>("");
    SetReconnectServices(reconnect);
    bool asked = false;
    sender->onSend = [&](const SentMsg& m) {
      if (m.channel != Channel::kStdin) return;
      asked = true;
      EXPECT_EQ(m.msg.content["password"], true);
      EXPECT_EQ(m.msg.content["prompt"],
                "Connection failure detected. Reconnect required for connection: prod.\nRe-enter Password");
      // The slot is open before the request leaves: answer at once.
      EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, c.answer));
    };
    auto sent = Execute("CONNFAIL", {{"allow_stdin", c.allowStdin}});
    // Whether a prompt was sent depends on allow_stdin alone: with an empty answer it was sent,
    // but no reconnect follows.
    EXPECT_EQ(asked, c.allowStdin) << c.answer;
    const json& reply = Find(sent, "execute_reply").msg.content;
    EXPECT_EQ(reply["status"], "error") << c.answer;
    const std::string evalue = reply["evalue"];
    EXPECT_NE(evalue.find(c.want), std::string::npos) << evalue;
    EXPECT_EQ(reconnect->reconnects, c.reconnects) << evalue;
    // Whatever the prompt's end, the profile stays, lost: the next cell
    // tries again.
    EXPECT_EQ(reconnect->disconnects, 0) << evalue;
    if (c.answer == "secret") {
      EXPECT_EQ(Find(sent, "stream").msg.content["text"], "Success: 'prod' connection re-established\n\n");
    }
    // An empty answer is left out because searching for an empty string always finds it at
    // position 0, which would look like a leak.
    if (!c.answer.empty()) {
      EXPECT_EQ(evalue.find(c.answer), std::string::npos) << "the password leaked into the reply";
    }
  }
}

// In the scripted text, COUNTn is a statement answered with n rows affected, and ROWSa/b is a
// result set cut after a of b rows. The reply numbers statements by position: "COUNT1 ROWS0/3"
// gives an answered statement 1 and a cut statement 2.
TEST_F(Cells, ALostConnectionSaysWhatRan) {
  reconnect = std::make_shared<scripted::ScriptedReconnect>("KRB5");
  SetReconnectServices(reconnect);
  // "KRB5" keeps prompts out of these cases, and every expected text starts with this head because
  // the reconnect succeeds each time. What varies is the advice on whether to run the cell again.
  const std::string head = "Connection 'prod' re-established";
  struct Case {
    std::string code;
    std::string want;  // the reply's evalue
    bool cut;          // the result shown is marked cut short
  } cases[] = {
      {"LOST NOTRUN", head + "; the cell was not run. Run it again.", false},
      {"LOST UNANSWERED",
       head + ". The connection was lost before the database answered the cell: the database may have run it. "
              "Look at what the cell changes before you run it again.",
       false},
      // A loss that says nothing more, with no answers, may have run it too.
      {"LOST ANSWERED",
       head + ". The connection was lost before the database answered the cell: the database may have run it. "
              "Look at what the cell changes before you run it again.",
       false},
      {"LOST ANSWERED COUNT1 ROWS0/3",
       head + ". The connection was lost while the cell's answers came; the cell was not run again.\n"
              "Statement 1 was answered: 1 row affected.\n"
              "Statement 2 was cut after 0 of 3 rows: the result shown is a part.",
       false},
      {"LOST ANSWERED ROWS2500/5000",
       head + ". The connection was lost while the cell's answers came; the cell was not run again.\n"
              "Statement 1 was cut after 2500 of 5000 rows: the result shown is a part.",
       true},
      {"LOST ANSWERED COUNT0 ROWS7/7 COUNT12",
       head + ". The connection was lost while the cell's answers came; the cell was not run again.\n"
              "Statement 1 was answered: 0 rows affected.\n"
              "Statement 2 was answered: 7 rows.\n"
              "Statement 3 was answered: 12 rows affected.",
       false},
      {"LOST ROLLEDBACK COUNT1 ROWS1000/3000",
       head + ". The connection was lost while the cell's answers came, with the session's transaction open "
              "(autocommit off): the database rolls back what the session had not committed, this cell's work "
              "with it. Run it again.\nStatement 2 was cut after 1000 of 3000 rows: the result shown is a part.",
       true},
      {"LOST ROLLEDBACK", head + "; the cell was not run. Run it again.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    sender = std::make_shared<RecordingSender>();
    auto sent = Execute(c.code);
    const json& reply = Find(sent, "execute_reply").msg.content;
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["evalue"], c.want);
    // Searched by hand because Find would fail the test when there is no update, and most cases
    // expect none. With 0 of 3 rows nothing is marked; with 2500 of 5000 the shown result is.
    bool updated = false;
    for (const auto& m : sent) {
      if (m.msg.header.msgType != "update_display_data") continue;
      updated = true;
      EXPECT_TRUE(m.msg.content["data"]["text/plain"].get<std::string>().starts_with(
          "Cut short, the connection was lost: "))
          << m.msg.content["data"]["text/plain"].get<std::string>().substr(0, 80);
    }
    EXPECT_EQ(updated, c.cut);
  }
}

// When the loss is known beforehand, nothing has been sent yet, so after a successful reconnect
// the cell runs normally and replies "ok". If the reconnect fails, the cell must not reach the
// service at all.
TEST_F(Cells, ASessionKnownLostIsReplacedBeforeTheCellRuns) {
  struct Case {
    std::string mech, answer;
    bool runs;         // the cell runs on the new session
    std::string want;  // in the reply's evalue, when it does not
  } cases[] = {
      {"KRB5", "", true, ""},
      {"", "secret", true, ""},
      {"", "wrong", false, "Connection 'prod' was lost and is not re-established (the next cell tries again): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mech + "/" + c.answer);
    sender = std::make_shared<RecordingSender>();
    // A new service per case keeps Runs() at exactly what this cell sent: one run, or none.
    service = std::make_shared<scripted::ScriptedQueryService>();
    query::SetInstance(service);
    reconnect = std::make_shared<scripted::ScriptedReconnect>(c.mech);
    reconnect->lost = true;
    SetReconnectServices(reconnect);
    sender->onSend = [&](const SentMsg& m) {
      if (m.channel == Channel::kStdin) {
        EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, c.answer));
      }
    };
    auto sent = Execute("UPDATE t SET a = 1", {{"allow_stdin", true}});
    EXPECT_EQ(reconnect->reconnects, 1);
    EXPECT_EQ(service->Runs().size(), c.runs ? 1u : 0u);
    // Only a successful reconnect clears the lost mark. After "wrong" it stays set, and the check
    // after the loop builds on that.
    EXPECT_EQ(reconnect->lost, !c.runs);
    const json& reply = Find(sent, "execute_reply").msg.content;
    if (c.runs) {
      EXPECT_EQ(reply["status"], "ok");
      EXPECT_EQ(Find(sent, "execute_result").msg.content["data"]["text/plain"], "Success: 3 rows affected");
    } else {
      EXPECT_EQ(reply["status"], "error");
      EXPECT_NE(reply["evalue"].get<std::string>().find(c.want), std::string::npos) << reply["evalue"];
    }
  }
  // The next cell finds the session lost still, and tries again.
  sender = std::make_shared<RecordingSender>();
  // This goes on with the reconnect of the last case, "wrong", still lost and already tried once.
  // That case must therefore stay last. The sender is new because the loop's callback referred to
  // a case that is gone.
  sender->onSend = [&](const SentMsg& m) {
    if (m.channel == Channel::kStdin) {
      EXPECT_TRUE(PromptSlot::Instance().Deliver(m.msg.header.msgID, "secret"));
    }
  };
  auto sent = Execute("UPDATE t SET a = 1", {{"allow_stdin", true}});
  // One failed try from the loop plus this successful one make 2.
  EXPECT_EQ(reconnect->reconnects, 2);
  EXPECT_EQ(Find(sent, "execute_reply").msg.content["status"], "ok");
}

// Drives the cells through the installed handler, which queues them and returns, so they run on
// the queue's thread while this one waits.
TEST_F(Cells, QueueRunsCellsOneAtATimeInOrder) {
  ShellHandlers kernel;
  InstallCellExecution(kernel);
  ExecuteHandler execute = kernel.execute;
  std::mutex mu;
  std::condition_variable cv;
  int idle = 0;
  // Called on the queue's thread, hence the lock around the counter. Idle is the last message of a
  // cell, so four of them mean all four cells are done.
  sender->onSend = [&](const SentMsg& m) {
    if (m.msg.header.msgType == "status" && m.msg.content["execution_state"] == "idle") {
      std::lock_guard<std::mutex> lock(mu);
      ++idle;
      cv.notify_all();
    }
  };
  const std::vector<std::string> cells = {"SELECT ROWS 1500", "UPDATE a", "%nil", "SELECT EMPTY"};
  for (size_t i = 0; i < cells.size(); ++i) {
    // Each request gets its own id, which comes back as the parent id of the messages it causes
    // and so tells the cells apart.
    execute(MsgReceipt{testing::Request("execute_request", json{{"code", cells[i]}},
                                        "req-" + std::to_string(i)),
                       {"client"}, SocketGroup{sender, ""}});
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return idle == static_cast<int>(cells.size()); });
  }
  // Every message of a cell precedes the first message of the next one.
  std::string last;
  std::vector<std::string> order;
  for (const auto& m : sender->Sent()) {
    const std::string parent = m.msg.parentHeader.msgID;
    // A new entry is added whenever the parent changes. Cells that overlapped would make an id
    // appear twice, such as req-0, req-1, req-0, and the comparison with four entries would fail.
    if (parent != last) order.push_back(parent);
    last = parent;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"req-0", "req-1", "req-2", "req-3"}));
  std::vector<std::string> ran;
  for (const auto& r : service->Runs()) ran.push_back(r.sql);
  // Four cells but three runs: "%nil" is a magic and never reaches the query service.
  EXPECT_EQ(ran, (std::vector<std::string>{"SELECT ROWS 1500", "UPDATE a", "SELECT EMPTY"}));
}

// Shows that a cell arriving during start-up work waits for it: "step" must be recorded even
// before the cell's busy status.
TEST_F(Cells, StepsBeforeTheFirstCellRunBeforeIt) {
  ShellHandlers kernel;
  InstallCellExecution(kernel);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  bool idle = false;
  sender->onSend = [&](const SentMsg& m) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(m.msg.header.msgType);
    if (m.msg.header.msgType == "status" && m.msg.content["execution_state"] == "idle") idle = true;
    cv.notify_all();
  };
  // A slow step, and a cell that comes while it runs.
  RunBeforeFirstCell([&] {
    // The sleep comes before the lock is taken, so the main thread has time to queue the cell and
    // a message sent too early could still be recorded ahead of "step".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back("step");
  });
  // Runs the hooks meant for the time after the first answered request, which start the queue's
  // thread, so the step can begin before any cell is there.
  for (const auto& start : kernel.afterFirstRequest) start();
  kernel.execute(MsgReceipt{testing::Request("execute_request", json{{"code", "%nil"}}, "req-after-step"),
                            {"client"}, SocketGroup{sender, ""}});
  std::unique_lock<std::mutex> lock(mu);
  // Until the cell's last message: the queue's thread outlives the test and
  // would otherwise still call into this test's locals.
  cv.wait(lock, [&] { return idle; });
  ASSERT_NE(std::find(seen.begin(), seen.end(), "execute_reply"), seen.end());
  EXPECT_EQ(seen.front(), "step");
}

// A query task can outlive its cell and still hold that cell's output handle. Redirecting to such
// a handle must reach neither the ended cell nor the one now running.
TEST(KernelStdio, StaleHandleNeverReachesALaterCell) {
  auto first = std::make_shared<RecordingSender>();
  auto second = std::make_shared<RecordingSender>();
  std::shared_ptr<CellCapture::State> old;
  {
    CellCapture a(MsgReceipt{testing::Request("execute_request"), {}, SocketGroup{first, ""}});
    // The shared handle keeps the state alive beyond the capture, which ends with this block.
    old = a.Handle();
    KernelOut("to first");
  }
  {
    CellCapture b(MsgReceipt{testing::Request("execute_request"), {}, SocketGroup{second, ""}});
    UnredirStdio();
    RedirStdioTo(old);  // a query task of the first cell finishing late
    KernelOut("to the process\n");
    // Output returns to the second cell only with its own, still live handle.
    RedirStdioTo(b.Handle());
    KernelOut("to second");
  }
  // One message each proves that "to the process" went to neither sender. These checks stop the
  // test on failure, because the lines below index the first message.
  ASSERT_EQ(first->Sent().size(), 1u);
  ASSERT_EQ(second->Sent().size(), 1u);
  EXPECT_EQ(second->Sent()[0].msg.content["text"], "to second");
  EXPECT_EQ(second->Sent()[0].msg.content["name"], "stdout");
}

TEST_F(Cells, MissingCodeIsAnErrorNotACrash) {
  // Built by hand because Execute always puts a code field in the content. The request must still
  // get an execute_reply, or the front end would wait for an answer that never comes.
  MsgReceipt r{testing::Request("execute_request", json{{"silent", false}}), {"client"},
               SocketGroup{sender, ""}};
  EXPECT_TRUE(handleExecuteRequest(r).ok());
  EXPECT_EQ(Find(sender->Sent(), "execute_reply").msg.content["status"], "error");
}

}  // namespace
}  // namespace kv::jupyterkernel
