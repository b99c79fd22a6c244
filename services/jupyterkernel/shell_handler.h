// The message loop's dispatcher: every decoded request, from the shell,
// control and stdin sockets alike, goes to `HandleShellMsg`, which answers
// kernel_info, interrupt and shutdown itself and hands the rest on through
// `ShellHandlers`: execute requests to cell execution, completion and
// inspection to the language services, input replies to the waiting prompt.
// Every reply goes out on the shell socket whatever socket the request came
// on. All branches return promptly, so requests are served while a cell runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stop.h"
#include "services/jupyterkernel/msg_receipt.h"
#include "util/error.h"

namespace kv::jupyterkernel {

// What the kernel needs of the language services. Both are called on the
// message loop and answer (with their own status publications) through the
// receipt; they must return promptly (the kernel's hand the work to a thread
// of their own).
class LanguageServices {
 public:
  virtual ~LanguageServices() = default;
  virtual Error HandleCompleteRequest(const MsgReceipt& r) = 0;
  virtual Error HandleInspectRequest(const MsgReceipt& r) = 0;
  // Once the first request is answered: background work that makes the
  // first completions cheaper, never delaying a request.
  virtual void WarmUp() {}
  // At shutdown: stop taking requests, end the work that runs, join any
  // thread of their own.
  virtual void Stop() {}
};

// Answers until real language services are registered: no completions,
// nothing found.
class NoLanguageServices : public LanguageServices {
 public:
  Error HandleCompleteRequest(const MsgReceipt& r) override;
  Error HandleInspectRequest(const MsgReceipt& r) override;
};

// Takes an execute request off the loop (it must return at once: queue the
// request and run it elsewhere).
using ExecuteHandler = std::function<void(const MsgReceipt&)>;

// Answers an execute request with an error saying cells cannot run: the
// answer of a kernel without cell execution.
void RefuseExecuteRequest(const MsgReceipt& r);

// The kernel's answers to the protocol's requests that services give,
// composed by the program and handed whole to RunKernel. What is left as it
// is gets the kernel's own answer: execute requests refused, no
// completions, nothing found.
struct ShellHandlers {
  // execute_request.
  ExecuteHandler execute = RefuseExecuteRequest;
  // complete_request and inspect_request.
  std::shared_ptr<LanguageServices> language = std::make_shared<NoLanguageServices>();
  // interrupt_request and the interrupt signal: each runs, in the order
  // added (the query's cancel, the data load's stop).
  std::vector<std::function<void()>> interrupt;
  // shutdown_request: the steps of the ordered stop (kernel_stop.h); the
  // language services' own Stop is added by RunKernel.
  std::vector<StopStep> shutdown;
  // Services started once when the magics are set up (initializeMagics),
  // so that their first use is not in the middle of a request.
  std::vector<std::function<void()>> services;
  // What starts once the first request is answered, so that the road to
  // that answer does not carry it: run in order on the message loop, each
  // returning at once (its work goes to a thread of its own).
  std::vector<std::function<void()>> afterFirstRequest;
  PromptSlot* prompts = &PromptSlot::Instance();

  void Interrupt() const {
    for (const auto& f : interrupt) f();
  }
};

class ShellDispatcher {
 public:
  explicit ShellDispatcher(ShellHandlers handlers) : h_(std::move(handlers)) {}

  // True when the request was a shutdown request (which was answered): the
  // message loop then ends.
  bool HandleShellMsg(const MsgReceipt& r);

  // Logs "Kernel Interrupted" and runs the interrupt handlers; also what the
  // interrupt signal does.
  void InterruptKernel();

 private:
  void handleInterruptRequest(const MsgReceipt& r);
  void handleShutdownRequest(const MsgReceipt& r);
  void handleInputReply(const MsgReceipt& r);

  ShellHandlers h_;
};

// The content of kernel_info_reply with the build identifier `buildID`.
json KernelInfoContent(const std::string& buildID);

// A kernel log line: "[<kernel id>" followed by `text`, which begins with "]".
std::string KernelLine(std::string_view text);

}  // namespace kv::jupyterkernel
