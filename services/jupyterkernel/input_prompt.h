// Input prompts (user names, passwords, confirmations). The asking task sends
// an input_request on the stdin socket and waits at most 30 seconds; the
// message loop hands an input_reply to the waiting prompt when the reply's
// parent is that prompt's input_request, or when it names no parent at all:
// jupyter_client's `input()` and the classic Notebook send their answer with
// an empty parent header. A reply naming another request never answers (say)
// a password prompt. One prompt waits at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/jupyterkernel/msg_receipt.h"
#include "util/error.h"

namespace kv::jupyterkernel {

inline constexpr std::chrono::milliseconds kPromptTimeout{30000};

// The hand-over point between a waiting prompt and the message loop. Deliver
// never blocks, so the loop cannot hang on a prompt that is giving up.
class PromptSlot {
 public:
  static PromptSlot& Instance();

  PromptSlot() = default;
  PromptSlot(const PromptSlot&) = delete;
  PromptSlot& operator=(const PromptSlot&) = delete;

  // Opens the slot for answers to the input_request `requestMsgID`,
  // replacing any earlier prompt.
  void Open(const std::string& requestMsgID);
  // Hands `value` over when a prompt waits and `parentMsgID` is its request
  // or empty; false (and the reply is dropped) otherwise.
  bool Deliver(const std::string& parentMsgID, const std::string& value);
  // Waits for the answer; nullopt on timeout or shutdown. Closes the slot
  // either way.
  std::optional<std::string> WaitAndClose(std::chrono::milliseconds timeout);
  // Ends the waiting prompt at once, and every later one (the kernel stops).
  void Shutdown();
  bool IsShutDown() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> waitingFor_;
  std::optional<std::string> answer_;
  bool shutdown_ = false;
};

// What a prompt returns once the kernel stops: the asking task gives up
// rather than go on with an empty answer.
const Error& ErrKernelStopping();

// What a prompt returns at once when the cell's front end said it reads no
// prompts (execute_request with allow_stdin false: nbclient, nbconvert). An
// input_request would go unread and the cell would wait out the timeout.
const Error& ErrCannotPrompt();
bool FrontEndCanPrompt(const MsgReceipt& r);

// The cell's error when a prompt for something it needs failed: `need`
// says what is missing ("Password is required"), and a front end that
// cannot prompt is also told `wayOut`, how to do without the prompt.
Error PromptFailure(const Error& promptErr, std::string_view need, std::string_view wayOut);
inline constexpr std::string_view kPasswordWayOut =
    "Connect from a front end that prompts (the Notebook, JupyterLab, jupyter console), or with a logon "
    "mechanism that needs no password (logmech KRB5 or JWT).";

// Asks the front end for input. Returns the answer; after the timeout (when
// a clear_output with wait false is published) an error saying that no
// answer (or no password) was given in that time. A failed send returns the
// error; once the kernel stops, ErrKernelStopping; when the front end cannot
// prompt, ErrCannotPrompt and nothing is sent.
Result<std::string> PromptForInput(const MsgReceipt& r, const std::string& prompt, bool password,
                                   PromptSlot& slot = PromptSlot::Instance(),
                                   std::chrono::milliseconds timeout = kPromptTimeout);

// The password prompt after a connection failure of `connectionName`.
Result<std::string> PromptForPasswordFailure(const MsgReceipt& r, const std::string& connectionName,
                                             PromptSlot& slot = PromptSlot::Instance(),
                                             std::chrono::milliseconds timeout = kPromptTimeout);

}  // namespace kv::jupyterkernel
