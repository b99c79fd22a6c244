/*
 * Sends made-up requests through the dispatcher, the input prompts and the message loop, and
 * checks what a recording sender was given. A summary entry such as "shell:kernel_info_reply" pins
 * the channel and type of one message, the list pins their order, and single messages are then
 * picked out by position. Prompts are answered from the sender's send hook, or end by a timeout or
 * by stopping the slot. The loop tests add framing and signing keys, and read a returned true as
 * the end of the loop.
 */
#include "services/jupyterkernel/shell_handler.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/config/registry.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/message_loop.h"
#include "services/jupyterkernel/recording_sender_test_util.h"

namespace kv::jupyterkernel {
namespace {

using testing::RecordingSender;
using testing::Request;
using testing::SentMsg;
using testing::Wire;
using Strings = std::vector<std::string>;

// The configuration registry is shared by the whole process, so it is reset both before and after
// each test; the sender and the prompt slot belong to one test. Dispatchers made here point at
// that slot and must not outlive the fixture.
struct Dispatch : ::testing::Test {
  void SetUp() override {
    config::Registry::Instance().Reset();
    config::Set("buildid", "3.4.0-d10112022");
    config::Set("kernelID", "abc");
  }
  void TearDown() override { config::Registry::Instance().Reset(); }

  // The sender is read from the fixture at each call, so a receipt reports to the recorder that
  // was current when it was made. The dispatcher takes its way out from the receipt, which lets
  // one dispatcher go on working after the recorder is replaced.
  MsgReceipt receipt(const std::string& type, json content = json::object(), const std::string& id = "req-1") {
    return MsgReceipt{Request(type, std::move(content), id), {"peer"}, SocketGroup{sender, "k"}};
  }
  ShellDispatcher dispatcher(ShellHandlers h = {}) {
    // Replaces the default, the process-wide slot, even in handlers a test passes in, so that a
    // prompt left over or a slot stopped in one test cannot affect another.
    h.prompts = &slot;
    return ShellDispatcher(std::move(h));
  }

  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>("k");
  PromptSlot slot;
};

TEST_F(Dispatch, KernelInfoIdentityBracketedByStatus) {
  auto d = dispatcher();
  auto r = receipt("kernel_info_request");
  EXPECT_FALSE(d.HandleShellMsg(r));
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:kernel_info_reply", "iopub:status(idle)"}));
  auto sent = sender->Sent();
  // The parent header is how a front end matches messages to its request, so the status messages
  // must carry it as well as the reply.
  for (const auto& s : sent) EXPECT_EQ(s.msg.parentHeader, r.msg.header);
  // Position 0 is the busy status, 1 the reply and 2 the idle status, the order the summary has
  // just pinned.
  const json& c = sent[1].msg.content;
  EXPECT_EQ(c["protocol_version"], "5.3");
  EXPECT_EQ(c["implementation"], "korvelinkernel");
  EXPECT_EQ(c["implementation_version"], "3.4.0-d10112022");
  EXPECT_EQ(c["banner"], "Korvelin SQL Kernel - v3.4.0-d10112022");
  EXPECT_EQ(c["help_links"], json::array());
  EXPECT_EQ(c["status"], "ok");
  EXPECT_EQ(c["language_info"], (json{{"name", "Korvelin SQL"},
                                      {"version", "16.20"},
                                      {"mimetype", "application/vnd.korvelin.resultset"},
                                      {"file_extension", ".kvrs"},
                                      {"pygments_lexer", ""},
                                      {"codemirror_mode", "Korvelin SQL"},
                                      {"nbconvert_exporter", ""}}));
}

// The restart flag is echoed only when it is a real boolean: a missing key, the string "yes" and
// null content all count as false, and the shutdown is still answered and still ends the loop.
TEST_F(Dispatch, ShutdownEchoesRestartFlag) {
  struct Case {
    json content;
    bool restart;
  } cases[] = {
      {{{"restart", true}}, true},
      {{{"restart", false}}, false},
      {json::object(), false},
      {{{"restart", "yes"}}, false},
      {json(), false},
  };
  for (const auto& c : cases) {
    // A new recorder for each case keeps position 1 the reply of this case and not of the first
    // one.
    sender = std::make_shared<RecordingSender>("k");
    auto d = dispatcher();
    EXPECT_TRUE(d.HandleShellMsg(receipt("shutdown_request", c.content))) << c.content;
    EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:shutdown_reply", "iopub:status(idle)"}));
    EXPECT_EQ(sender->Sent()[1].msg.content, (json{{"status", "ok"}, {"restart", c.restart}})) << c.content;
  }
}

TEST_F(Dispatch, InterruptRunsHandlersInOrderAndReplies) {
  std::string ran;
  ShellHandlers h;
  // Both handlers append to one string, so the result shows their order as well as that each ran
  // once.
  h.interrupt = {[&] { ran += "query;"; }, [&] { ran += "load;"; }};
  auto d = dispatcher(std::move(h));
  EXPECT_FALSE(d.HandleShellMsg(receipt("interrupt_request")));
  EXPECT_EQ(ran, "query;load;");
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:interrupt_reply", "iopub:status(idle)"}));
  EXPECT_EQ(sender->Sent()[1].msg.content, (json{{"status", "ok"}}));
}

// These requests have no entry in ShellHandlers, yet a front end may wait for their replies, so
// the dispatcher gives a fixed one. The code sent along changes nothing: even a complete "select
// 1" gets the status "unknown".
TEST_F(Dispatch, ProtocolRequestsWithoutServiceGetTheirReply) {
  struct Case {
    const char* request;
    const char* reply;
    json content;
  } cases[] = {
      {"is_complete_request", "is_complete_reply", {{"status", "unknown"}}},
      {"history_request", "history_reply", {{"status", "ok"}, {"history", json::array()}}},
      {"comm_info_request", "comm_info_reply", {{"status", "ok"}, {"comms", json::object()}}},
  };
  for (const auto& c : cases) {
    sender = std::make_shared<RecordingSender>("k");
    auto d = dispatcher();
    auto r = receipt(c.request, {{"code", "select 1"}});
    EXPECT_FALSE(d.HandleShellMsg(r));
    EXPECT_EQ(sender->Summary(),
              (Strings{"iopub:status(busy)", std::string("shell:") + c.reply, "iopub:status(idle)"}));
    EXPECT_EQ(sender->Sent()[1].msg.content, c.content) << c.request;
    EXPECT_EQ(sender->Sent()[1].msg.parentHeader, r.msg.header);
  }
}

// Not even a busy or idle status goes out for these types. An input reply belongs here because no
// prompt is waiting in the slot, so there is nobody to hand it to.
TEST_F(Dispatch, UnknownTypesAndUnawaitedInputSendNothing) {
  auto d = dispatcher();
  for (const char* type : {"", "no_such_request", "input_reply"}) {
    EXPECT_FALSE(d.HandleShellMsg(receipt(type))) << type;
  }
  EXPECT_TRUE(sender->Sent().empty());
}

TEST_F(Dispatch, ExecuteRefusedUntilCellExecutionRegistered) {
  {
    auto d = dispatcher();
    EXPECT_FALSE(d.HandleShellMsg(receipt("execute_request", {{"code", "sel 1"}})));
    EXPECT_EQ(sender->Summary(),
              (Strings{"iopub:status(busy)", "iopub:error", "shell:execute_reply", "iopub:status(idle)"}));
    // The refusal sends four messages: busy, the error on iopub, the reply at position 2, then
    // idle. The error and the reply must carry the same traceback, a single entry equal to evalue.
    const json reply = sender->Sent()[2].msg.content;
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["ename"], "ERROR");
    EXPECT_NE(reply["evalue"].get<std::string>().find("Cells cannot run yet"), std::string::npos);
    EXPECT_EQ(reply["traceback"], json::array({reply["evalue"]}));
    EXPECT_EQ(sender->Sent()[1].msg.content["traceback"], json::array({reply["evalue"]}));
  }
  sender = std::make_shared<RecordingSender>("k");
  std::vector<std::string> queued;
  ShellHandlers h;
  h.execute = [&](const MsgReceipt& r) { queued.push_back(r.msg.header.msgID); };
  auto d = dispatcher(std::move(h));
  EXPECT_FALSE(d.HandleShellMsg(receipt("execute_request", {{"code", "sel 1"}}, "e-1")));
  EXPECT_EQ(queued, (Strings{"e-1"}));
  // With a handler registered the dispatcher publishes nothing itself, neither status nor reply;
  // all of that is left to whoever runs the queued request.
  EXPECT_TRUE(sender->Sent().empty());
}

TEST_F(Dispatch, CompletionAndInspectionWithoutLanguageServices) {
  auto d = dispatcher();
  d.HandleShellMsg(receipt("complete_request", {{"code", "sel"}, {"cursor_pos", 3}}));
  d.HandleShellMsg(receipt("inspect_request", {{"code", "sel"}, {"cursor_pos", 3}}));
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:complete_reply", "iopub:status(idle)",
                                        "iopub:status(busy)", "shell:inspect_reply", "iopub:status(idle)"}));
  auto sent = sender->Sent();
  // Without matches the range to replace is empty: start and end both equal the cursor position
  // sent, 3, so a front end has nothing to overwrite.
  EXPECT_EQ(sent[1].msg.content, (json{{"matches", json::array()}, {"cursor_start", 3}, {"cursor_end", 3},
                                       {"metadata", json::object()}, {"status", "ok"}}));
  // Each request sends three messages, so the second reply is at position 3 + 1 = 4.
  EXPECT_EQ(sent[4].msg.content["found"], false);

  // Test mode answers inspection without status messages.
  sender = std::make_shared<RecordingSender>("k");
  // Set after the dispatcher was built and still effective, so the mode is looked up when a
  // request is handled. The next reset of the registry clears it.
  config::Set("testmode", true);
  d.HandleShellMsg(receipt("inspect_request", {{"code", "sel"}, {"cursor_pos", 3}}));
  EXPECT_EQ(sender->Summary(), (Strings{"shell:inspect_reply"}));
}

TEST_F(Dispatch, InputReplyReachesOnlyItsOwnPrompt) {
  auto d = dispatcher();
  auto cell = receipt("execute_request");
  // The front end answers as soon as the prompt goes out: first a reply to
  // some earlier request, then one to this prompt.
  sender->onSend = [&](const SentMsg& m) {
    // The hook sees whatever is sent through this recorder; only the prompt itself may be
    // answered.
    if (m.msg.header.msgType != "input_request") return;
    d.HandleShellMsg(MsgReceipt{[&] {
                                  auto stale = Request("input_reply", {{"value", "stale"}}, "r-0");
                                  stale.parentHeader.msgID = "some-other-request";
                                  return stale;
                                }(),
                                {"peer"}, SocketGroup{sender, "k"}});
    auto reply = Request("input_reply", {{"value", "s3cret"}}, "r-1");
    // The match is made through the parent header: this reply names the prompt's own message,
    // while the stale one names another id and must leave the prompt waiting.
    reply.parentHeader = m.msg.header;
    d.HandleShellMsg(MsgReceipt{reply, {"peer"}, SocketGroup{sender, "k"}});
  };
  // The answers come from the send hook, so the slot must already expect them when the prompt goes
  // out. The 30 seconds are only a ceiling for a broken run; an answer ends the wait at once.
  auto got = PromptForInput(cell, "Password:", true, slot, std::chrono::seconds(30));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "s3cret");
  auto sent = sender->Sent();
  ASSERT_EQ(sent.size(), 1u);  // no clear_output after an answer
  EXPECT_EQ(sent[0].channel, Channel::kStdin);
  EXPECT_EQ(sent[0].msg.content, (json{{"password", true}, {"prompt", "Password:"}}));

  // With the prompt gone, even a matching reply is dropped.
  auto late = Request("input_reply", {{"value", "late"}}, "r-2");
  late.parentHeader = sent[0].msg.header;
  // False means that nobody took the value. The empty id, which stands for a reply without a
  // parent, must also find no prompt once the wait is over.
  EXPECT_FALSE(slot.Deliver(late.parentHeader.msgID, "late"));
  EXPECT_FALSE(slot.Deliver("", "late"));
}

// An empty parent id cannot be matched, so such a reply goes to whichever prompt is waiting. The
// second reply comes after the slot has its answer and must not overwrite "typed".
TEST_F(Dispatch, InputReplyWithoutParentAnswersTheWaitingPrompt) {
  // jupyter_client's input() and the classic Notebook answer a prompt with
  // an empty parent header.
  auto d = dispatcher();
  sender->onSend = [&](const SentMsg& m) {
    if (m.msg.header.msgType != "input_request") return;
    d.HandleShellMsg(receipt("input_reply", {{"value", "typed"}}, "r-1"));
    // Only the first answer counts.
    d.HandleShellMsg(receipt("input_reply", {{"value", "again"}}, "r-2"));
  };
  auto got = PromptForInput(receipt("execute_request"), "User Name:", false, slot, std::chrono::seconds(30));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "typed");
  EXPECT_EQ(sender->Summary(), (Strings{"stdin:input_request"}));
}

TEST_F(Dispatch, APromptEndsAtOnceWhenTheKernelStops) {
  auto cell = receipt("execute_request");
  // Stops the slot from a second thread while the prompt blocks this one. The pause makes it
  // likely that the wait has begun, but the expected result is an error either way.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slot.Shutdown();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = PromptForInput(cell, "Password:", true, slot, std::chrono::seconds(30));
  // Joined before the first ASSERT, which returns from the test when it fails: destroying a thread
  // that is still joinable ends the process.
  stopper.join();
  // The limit lies far above the 50 ms pause and far below the 30 s timeout, so passing it shows
  // that the stop ended the wait and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrKernelStopping()));
  EXPECT_EQ(sender->Summary(), (Strings{"stdin:input_request"}));  // no clear_output: nobody is left to see it
  // A later prompt is not even sent.
  EXPECT_TRUE(PromptForInput(cell, "User:", false, slot).error().Is(ErrKernelStopping()));
  // Still the one message of the first prompt: a stopped slot stays stopped.
  EXPECT_EQ(sender->Sent().size(), 1u);
}

// When time runs out, the prompt is taken off the screen with clear_output, and "wait" false asks
// for that at once instead of at the next output. The error gives the limit in milliseconds, and a
// zero limit fails the same way.
TEST_F(Dispatch, UnansweredPromptClearsOutputAndSaysSo) {
  auto cell = receipt("execute_request");
  auto got = PromptForPasswordFailure(cell, "prod", slot, std::chrono::milliseconds(1));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "no password was given within 1 ms");
  EXPECT_EQ(sender->Summary(), (Strings{"stdin:input_request", "iopub:clear_output"}));
  auto sent = sender->Sent();
  EXPECT_EQ(sent[0].msg.content["prompt"],
            "Connection failure detected. Reconnect required for connection: prod.\nRe-enter Password");
  EXPECT_EQ(sent[0].msg.content["password"], true);
  EXPECT_EQ(sent[1].msg.content, (json{{"wait", false}}));
  EXPECT_EQ(PromptForInput(cell, "Are you sure? ", false, slot, std::chrono::seconds(0)).error().Text(),
            "no answer was given within 0 ms");
}

TEST_F(Dispatch, NoPromptGoesToAFrontEndThatCannotAnswer) {
  // allow_stdin false (nbclient, nbconvert): nothing is sent and the prompt
  // fails at once; true or absent (older front ends) prompts.
  struct Case {
    json content;
    bool prompts;
  } cases[] = {{{{"allow_stdin", false}}, false}, {{{"allow_stdin", true}}, true}, {json::object(), true}};
  for (const auto& c : cases) {
    sender = std::make_shared<RecordingSender>("k");
    auto got = PromptForInput(receipt("execute_request", c.content), "Password:", true, slot,
                              std::chrono::milliseconds(1));
    ASSERT_FALSE(got.ok());
    // Each case fails, since nobody answers within the 1 ms. The kind of error tells them apart:
    // ErrCannotPrompt where no prompt was allowed, a timeout where one was sent.
    EXPECT_EQ(got.error().Is(ErrCannotPrompt()), !c.prompts) << c.content;
    EXPECT_EQ(sender->Sent().empty(), !c.prompts) << c.content;
  }
  // The closing advice is added only when the front end cannot prompt; after a timeout the text
  // ends with the timeout's own message.
  EXPECT_EQ(PromptFailure(ErrCannotPrompt(), "Password is required", "Do this.").Text(),
            "Password is required: this front end cannot answer prompts (it sent allow_stdin false). Do this.");
  EXPECT_EQ(PromptFailure(Error("no password was given within 30 s"), "Password is required", "Do this.").Text(),
            "Password is required: no password was given within 30 s");
}

// Adds raw frames signed with a key of the test's choice, so that a message can be made to match
// or fail the loop's key "k".
struct Loop : Dispatch {
  Frames wire(const std::string& type, const std::string& key, json content = json::object()) {
    return Wire(Request(type, std::move(content)), key, "peer");
  }
};

TEST_F(Loop, ForgedAndMalformedMessagesAreDroppedAndServingGoesOn) {
  auto d = dispatcher();
  MessageLoop loop(SocketGroup{sender, "k"}, d);
  Frames noDelimiter = {"peer", "just bytes"};
  EXPECT_FALSE(loop.OnReceived(RequestSocket::kShell, wire("kernel_info_request", "wrong key")));
  // Were this shutdown accepted, the call would return true and end the loop; false shows that the
  // signature is checked before the request is acted on.
  EXPECT_FALSE(loop.OnReceived(RequestSocket::kShell, wire("shutdown_request", "")));
  EXPECT_FALSE(loop.OnReceived(RequestSocket::kControl, noDelimiter));
  EXPECT_TRUE(sender->Sent().empty());

  EXPECT_FALSE(loop.OnReceived(RequestSocket::kControl, wire("kernel_info_request", "k")));
  EXPECT_EQ(sender->Summary(), (Strings{"iopub:status(busy)", "shell:kernel_info_reply", "iopub:status(idle)"}));
  // The reply carries the identities the request came with, which is what routes it back to the
  // right peer.
  EXPECT_EQ(sender->Sent()[1].identities, (Frames{"peer"}));
}

// Only control is vital to the loop: a failed receive on shell or stdin is passed over, while one
// on control ends it, as a shutdown request does.
TEST_F(Loop, EndsOnShutdownOrControlReceiveFailure) {
  auto d = dispatcher();
  MessageLoop loop(SocketGroup{sender, "k"}, d);
  EXPECT_FALSE(loop.OnReceived(RequestSocket::kShell, Error("shell receive failed")));
  EXPECT_FALSE(loop.OnReceived(RequestSocket::kStdin, Error("stdin receive failed")));
  EXPECT_TRUE(loop.OnReceived(RequestSocket::kControl, Error("control receive failed")));
  EXPECT_TRUE(sender->Sent().empty());
  // A shutdown arriving on control is answered on shell.
  EXPECT_TRUE(loop.OnReceived(RequestSocket::kControl, wire("shutdown_request", "k", {{"restart", true}})));
  EXPECT_EQ(sender->Summary()[1], "shell:shutdown_reply");
}

}  // namespace
}  // namespace kv::jupyterkernel
