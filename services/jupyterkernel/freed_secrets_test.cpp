// No answer to a prompt stays behind in memory the kernel gives back: an
// input_reply's frames go through the message loop's decoding and the
// dispatcher to the waiting prompt while every block freed on the test's
// thread is searched for a piece of the password (freed_memory_watch.h).
#include <gtest/gtest.h>

#include "korvsso/freed_memory_watch.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/message_loop.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "services/jupyterkernel/shell_handler.h"

namespace kv::jupyterkernel {
namespace {

constexpr char kPassword[] = "Qx7-Pw9-Zr4k-Long-Enough";

TEST(FreedSecrets, APromptsAnswerLeavesNoCopyBehind) {
  for (const std::string& password : {std::string(kPassword), std::string(kPassword).substr(0, 12)}) {
    SCOPED_TRACE(password.size());
    const std::string key = "k";
    auto sender = std::make_shared<testing::RecordingSender>(key);
    PromptSlot slot;
    ShellHandlers handlers;
    handlers.prompts = &slot;
    ShellDispatcher dispatcher(handlers);
    MessageLoop loop(SocketGroup{sender, key}, dispatcher);
    MsgReceipt cell{testing::Request("execute_request"), {"peer"}, SocketGroup{sender, key}};
    // The front end's answer (with the empty parent standard clients send),
    // made before the watch and kept past it: the frames as they arrive are
    // the socket's, which wipes them, and the test's own copies would leave
    // blocks behind for later allocations to inherit.
    Frames frames = {"peer", kDelimiter};
    {
      auto wire = ToWireMsg(testing::Request("input_reply", {{"value", password}, {"status", "ok"}}, "r-1"), key);
      ASSERT_TRUE(wire.ok());
      frames.insert(frames.end(), wire->begin(), wire->end());
    }
    const Result<Frames> arrived = frames;
    sender->onSend = [&](const testing::SentMsg& m) {
      if (m.msg.header.msgType == "input_request") loop.OnReceived(RequestSocket::kStdin, arrived);
    };
    std::string answer;
    int hits = 0;
    std::string first;
    {
      freedmemory::Watch watch(password.c_str());
      auto got = PromptForInput(cell, "Password:", true, slot, std::chrono::seconds(30));
      if (got.ok()) answer = std::move(*got);
      hits = watch.Hits();
      first = watch.FirstHit();
    }
    EXPECT_EQ(answer, password);
    EXPECT_EQ(hits, 0) << hits << " freed block(s) held the password, first: [" << first << "]";
  }
}

}  // namespace
}  // namespace kv::jupyterkernel
