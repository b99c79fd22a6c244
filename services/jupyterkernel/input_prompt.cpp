// The input prompt and its slot.
#include "services/jupyterkernel/input_prompt.h"

#include <fmt/format.h>

#include "services/logging/logging.h"
#include "util/wiping.h"

namespace kv::jupyterkernel {

PromptSlot& PromptSlot::Instance() {
  static PromptSlot slot;
  return slot;
}

// Starts a new wait and discards an answer left from an earlier one. The slot holds one request at
// a time, so a second Open replaces the first.
void PromptSlot::Open(const std::string& requestMsgID) {
  std::lock_guard lock(mu_);
  waitingFor_ = requestMsgID;
  answer_.reset();
}

bool PromptSlot::Deliver(const std::string& parentMsgID, const std::string& value) {
  {
    std::lock_guard lock(mu_);
    // Only the first answer counts; a second one, or one that comes when nothing is waiting, is
    // refused.
    if (!waitingFor_ || answer_) return false;
    // A reply that names a parent must name the open request. One with an empty parent is accepted
    // for whichever prompt is open.
    if (!parentMsgID.empty() && *waitingFor_ != parentMsgID) return false;
    answer_ = value;
  }
  // Notified after the lock is released, so the woken waiter does not block on it at once.
  cv_.notify_all();
  return true;
}

std::optional<std::string> PromptSlot::WaitAndClose(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The condition is tested before any waiting, so an answer delivered before this call returns
  // immediately, and a timeout of 0 merely closes the slot.
  cv_.wait_for(lock, timeout, [&] { return answer_.has_value() || shutdown_; });
  // Empty after a timeout or a shutdown; the caller tells them apart with IsShutDown. Moving from
  // the optional leaves it engaged, hence the reset further down.
  std::optional<std::string> out = std::move(answer_);
  // A short answer's bytes stay in the slot's own buffer after the move.
  if (answer_) WipeString(*answer_);
  answer_.reset();
  waitingFor_.reset();
  return out;
}

void PromptSlot::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // Nothing here clears this flag again, so later waits end at once too.
    shutdown_ = true;
  }
  cv_.notify_all();
}

bool PromptSlot::IsShutDown() const {
  std::lock_guard lock(mu_);
  return shutdown_;
}

const Error& ErrKernelStopping() {
  static const Error e("The kernel is shutting down");
  return e;
}

const Error& ErrCannotPrompt() {
  static const Error e("this front end cannot answer prompts (it sent allow_stdin false)");
  return e;
}

bool FrontEndCanPrompt(const MsgReceipt& r) {
  const json& c = r.msg.content;
  if (!c.is_object()) return true;
  auto it = c.find("allow_stdin");
  // Only an explicit false says no; a missing or non-boolean allow_stdin counts as able to answer.
  return it == c.end() || !it->is_boolean() || it->get<bool>();
}

Error PromptFailure(const Error& promptErr, std::string_view need, std::string_view wayOut) {
  // Only this failure gets wayOut appended; other errors keep their own text, wrapped in need.
  if (promptErr.Is(ErrCannotPrompt()))
    return Error(fmt::format("{}: {}. {}", need, ErrCannotPrompt().Message(), wayOut));
  return promptErr.Wrap(std::string(need));
}

namespace {

std::string WaitText(std::chrono::milliseconds timeout) {
  // Whole seconds are cut, not rounded: 1500 ms reads "1 s", while 500 ms stays "500 ms".
  if (timeout >= std::chrono::seconds(1))
    return fmt::format("{} s", std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  return fmt::format("{} ms", timeout.count());
}

}  // namespace

Result<std::string> PromptForInput(const MsgReceipt& r, const std::string& prompt, bool password,
                                   PromptSlot& slot, std::chrono::milliseconds timeout) {
  if (!FrontEndCanPrompt(r)) {
    log::Debugf("Prompt not sent: the front end cannot answer prompts");
    return ErrCannotPrompt();
  }
  auto m = NewMsg("input_request", r.msg);
  if (!m.ok()) return m.error().Wrap("Unable to create new input_request message");
  m->content = json{{"password", password}, {"prompt", prompt}};
  // Checked before sending, so a stopping kernel shows no prompt; a shutdown that comes later ends
  // the wait below.
  if (slot.IsShutDown()) return ErrKernelStopping();
  // The slot opens before the request leaves, so a quick answer finds it.
  slot.Open(m->header.msgID);
  log::Debugf("SendStdInReq(input_request, {})", password ? "<password prompt>" : prompt);
  if (auto err = r.SendStdInMsg(*m); !err.ok()) {
    // Closes the slot opened for a request that never left, so a stray reply cannot be taken as
    // its answer.
    slot.WaitAndClose(std::chrono::milliseconds(0));
    return err;
  }
  log::Debugf("Waiting for response...");
  // An answer already delivered is returned even if a shutdown arrived with it.
  if (auto answer = slot.WaitAndClose(timeout)) return std::move(*answer);
  if (slot.IsShutDown()) {
    log::Debugf("Prompt ended: the kernel is shutting down");
    return ErrKernelStopping();
  }
  log::Debugf("Timed out waiting for response");
  // A failure to clear the prompt is only logged, so the caller still gets the timeout error.
  if (auto err = r.SendClearOutputReq(false); !err.ok()) {
    log::Errorf("Unable to send clear output request: {}", err);
  }
  return Error::Format("no {} was given within {}", password ? "password" : "answer", WaitText(timeout));
}

Result<std::string> PromptForPasswordFailure(const MsgReceipt& r, const std::string& connectionName,
                                             PromptSlot& slot, std::chrono::milliseconds timeout) {
  return PromptForInput(
      r,
      fmt::format("Connection failure detected. Reconnect required for connection: {}.\nRe-enter Password",
                  connectionName),
      true, slot, timeout);
}

}  // namespace kv::jupyterkernel
