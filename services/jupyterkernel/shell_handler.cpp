// Dispatch of decoded requests and the requests the kernel answers itself.
#include "services/jupyterkernel/shell_handler.h"

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/input_history.h"
#include "services/logging/logging.h"
#include "util/wiping.h"

namespace kv::jupyterkernel {

// The text brings its own closing bracket: with the kernel ID k1, "] Received SIGINT" gives "[k1]
// Received SIGINT".
std::string KernelLine(std::string_view text) {
  return fmt::format("[{}{}", config::GetString("kernelID"), text);
}

// The build ID appears twice, as the implementation version and in the banner; the dispatcher
// passes the configured buildid.
json KernelInfoContent(const std::string& buildID) {
  return json{
      {"protocol_version", kProtocolVersion},
      {"implementation", "korvelinkernel"},
      {"implementation_version", buildID},
      {"language_info",
       {{"name", "Korvelin SQL"},
        {"version", "16.20"},
        {"mimetype", "application/vnd.korvelin.resultset"},
        {"file_extension", ".kvrs"},
        {"pygments_lexer", ""},
        {"codemirror_mode", "Korvelin SQL"},
        {"nbconvert_exporter", ""}}},
      {"banner", fmt::format("Korvelin SQL Kernel - v{}", buildID)},
      // A list even though the kernel has no links: clients iterate it.
      {"help_links", json::array()},
      {"status", "ok"},
  };
}

// Answers with no matches and an empty range at the cursor: a cursor_pos of 7 gives start 7 and
// end 7, so there is nothing to replace.
Error NoLanguageServices::HandleCompleteRequest(const MsgReceipt& r) {
  return HandleWithStatus(
      [](const MsgReceipt& req) {
        // The checks must stay in this order: indexing a const json with a missing key is not
        // allowed, so contains comes before the access. Content that is not an object, or a
        // position that is not an integer, counts as 0.
        json pos = req.msg.content.is_object() && req.msg.content.contains("cursor_pos") &&
                           req.msg.content["cursor_pos"].is_number_integer()
                       ? req.msg.content["cursor_pos"]
                       : json(0);
        return req.Reply("complete_reply", json{{"matches", json::array()},
                                                {"cursor_start", pos},
                                                {"cursor_end", pos},
                                                {"metadata", json::object()},
                                                {"status", "ok"}});
      },
      r);
}

Error NoLanguageServices::HandleInspectRequest(const MsgReceipt& r) {
  auto reply = [](const MsgReceipt& req) {
    return req.Reply("inspect_reply", json{{"status", "ok"},
                                           {"found", false},
                                           {"data", json::object()},
                                           {"metadata", json::object()}});
  };
  // In test mode the reply goes out directly, without the HandleWithStatus wrapper.
  if (config::GetBool("testmode")) return reply(r);
  return HandleWithStatus(reply, r);
}

// Shows the refusal in the cell and sends an error reply as well, so that a front end waiting for
// execute_reply is not left hanging. The text is static, which lets the lambda use it without a
// capture.
void RefuseExecuteRequest(const MsgReceipt& r) {
  static const std::string kText = "Cells cannot run yet: cell execution is not available";
  Error err = HandleWithStatus(
      [](const MsgReceipt& req) {
        // A failure to publish is only logged, because the reply below has to go out either way.
        if (auto e = req.PublishExecutionError(kText, {kText}); !e.ok()) {
          log::Debugf("{}", KernelLine(fmt::format("] Error publishing execution error: {}", e)));
        }
        return req.Reply("execute_reply", json{{"status", "error"},
                                               {"execution_count", 0},
                                               {"ename", "ERROR"},
                                               {"evalue", kText},
                                               {"traceback", json::array({kText})}});
      },
      r);
  if (!err.ok()) log::Errorf("{}", KernelLine(fmt::format("] Unable to send execute_reply: {}", err)));
}

namespace {
// The fixed answers to the protocol's requests that no service here takes.
const json* RequestWithoutServiceReply(const std::string& type) {
  // Both answers are statics, so the pointer returned stays valid after the call. Null means that
  // the type has no fixed answer, and the dispatcher then goes on to its last branch.
  static const json kIsComplete = {{"status", "unknown"}};
  static const json kCommInfo = {{"status", "ok"}, {"comms", json::object()}};
  if (type == "is_complete_request") return &kIsComplete;
  if (type == "comm_info_request") return &kCommInfo;
  return nullptr;
}
// "x_request" -> "x_reply".
std::string ReplyTypeOf(const std::string& requestType) {
  // "comm_info_request" loses its last 7 characters and becomes "comm_info_reply". The type must
  // end in "request"; a shorter string would make the unsigned subtraction wrap. The dispatcher
  // calls this only for the two types with a fixed answer.
  return requestType.substr(0, requestType.size() - std::string_view("request").size()) + "reply";
}
}  // namespace

// The result tells the message loop whether to end: true for a shutdown request, false for all
// other types, unknown ones included. A reply that fails in one of the branches here is logged and
// the loop goes on.
bool ShellDispatcher::HandleShellMsg(const MsgReceipt& r) {
  const std::string& type = r.msgType();
  // The line is made only when it is logged: this runs for every message.
  if (log::Enabled(log::Level::Debug)) log::Debugf("{}", KernelLine(fmt::format("] HandleShellMsg: {}", type)));
  if (type == "execute_request") {
    h_.execute(r);
  } else if (type == "inspect_request") {
    if (auto err = h_.language->HandleInspectRequest(r); !err.ok()) {
      log::Errorf("{}", err.Wrap(KernelLine("] Unable to handle inspect requst")));
    }
  } else if (type == "complete_request") {
    if (auto err = h_.language->HandleCompleteRequest(r); !err.ok()) {
      log::Errorf("{}", err.Wrap(KernelLine("] Unable to handle complete requst")));
    }
  } else if (type == "shutdown_request") {
    handleShutdownRequest(r);
    // The reply and the idle status have been dealt with by now, so the caller can start the stop.
    return true;
  } else if (type == "interrupt_request") {
    handleInterruptRequest(r);
  } else if (type == "kernel_info_request") {
    auto send = [](const MsgReceipt& req) {
      return req.Reply("kernel_info_reply", KernelInfoContent(config::GetString("buildid")));
    };
    if (auto err = HandleWithStatus(send, r); !err.ok()) {
      log::Errorf("{}", err.Wrap(KernelLine("] Unable to handle kernel info requst")));
    }
  } else if (type == "input_reply") {
    handleInputReply(r);
  } else if (type == "history_request") {
    auto send = [](const MsgReceipt& req) {
      return req.Reply("history_reply", InputHistory::Instance().Reply(req.msg.content));
    };
    if (auto err = HandleWithStatus(send, r); !err.ok()) {
      log::Errorf("{}", err.Wrap(KernelLine("] Unable to answer history_request")));
    }
  } else if (const json* content = RequestWithoutServiceReply(type)) {
    // Requests of the protocol this kernel has nothing for still get their
    // reply: a console waits for is_complete_reply before running a line,
    // and "unknown" makes it run the line on the first Enter.
    auto send = [&](const MsgReceipt& req) { return req.Reply(ReplyTypeOf(type), *content); };
    if (auto err = HandleWithStatus(send, r); !err.ok()) {
      log::Errorf("{}", err.Wrap(KernelLine(fmt::format("] Unable to answer {}", type))));
    }
  } else {
    // Only the header: the content of a message we do not know may hold
    // anything, secrets included.
    log::Debugf("{}", KernelLine(fmt::format("] Unhandled shell message: {}", r.msg.header.ToJSON().dump(
                                                                             -1, ' ', false,
                                                                             json::error_handler_t::replace))));
  }
  return false;
}

// Reached from an interrupt_request on the message loop and from the SIGINT listener, so the
// Interrupt it calls has to cope with running while the loop is busy with another request.
void ShellDispatcher::InterruptKernel() {
  log::Infof("{}", KernelLine("] Kernel Interrupted"));
  h_.Interrupt();
}

namespace {
// Status around a request the dispatcher answers itself; failures only logged.
struct StatusBracket {
  // A reference, not a copy: the receipt must outlive the bracket.
  const MsgReceipt& r;
  explicit StatusBracket(const MsgReceipt& req) : r(req) {
    if (auto e = r.PublishKernelStatus("busy"); !e.ok()) {
      log::Debugf("{}", KernelLine(fmt::format("] Error publishing kernel status 'busy': {}", e)));
    }
  }
  // Runs on every return from the enclosing function, so a busy status is followed by an idle one
  // even when the reply failed.
  ~StatusBracket() {
    if (auto e = r.PublishKernelStatus("idle"); !e.ok()) {
      log::Debugf("{}", KernelLine(fmt::format("] Error publishing kernel status 'idle': {}", e)));
    }
  }
};
}  // namespace

void ShellDispatcher::handleInterruptRequest(const MsgReceipt& r) {
  // Declared first so that it is destroyed last: idle goes out after the reply.
  StatusBracket status(r);
  // The work is interrupted before the reply, so a front end that has interrupt_reply knows that
  // the interrupt was issued.
  InterruptKernel();
  if (auto err = r.Reply("interrupt_reply", json{{"status", "ok"}}); !err.ok()) {
    log::Errorf("{}", KernelLine(fmt::format("] Unable to send interrupt_reply: {}", err)));
  }
}

void ShellDispatcher::handleShutdownRequest(const MsgReceipt& r) {
  log::Debugf("{}", KernelLine("] handleShutdownRequest"));
  StatusBracket status(r);
  // Stays false unless the content is an object whose "restart" is a boolean; the value is only
  // echoed in the reply.
  bool restart = false;
  if (r.msg.content.is_object()) {
    auto it = r.msg.content.find("restart");
    if (it != r.msg.content.end() && it->is_boolean()) restart = it->get<bool>();
  }
  // Unlike the other replies, a shutdown reply that cannot be sent is logged as fatal.
  if (auto err = r.Reply("shutdown_reply", json{{"status", "ok"}, {"restart", restart}}); !err.ok()) {
    log::Fatalf("{}", KernelLine(fmt::format("] Unable to send shutdown_reply: {}", err)));
  }
  log::Debugf("{}", KernelLine("] Shutting down in response to shutdown request"));
}

// Hands the user's answer to the prompt waiting for it. The message is itself an answer, so it
// gets neither a reply nor a busy and idle pair.
void ShellDispatcher::handleInputReply(const MsgReceipt& r) {
  const json& c = r.msg.content;
  // A missing value, or one that is not a string, leaves this empty, and the empty text is still
  // offered to the prompt.
  std::string value;
  if (c.is_object()) {
    auto it = c.find("value");
    if (it != c.end() && it->is_string()) value = it->get<std::string>();
  }
  // Only the answer to the prompt's own input_request is handed over; the
  // value itself may be a password and is never logged.
  if (!h_.prompts || !h_.prompts->Deliver(r.msg.parentHeader.msgID, value)) {
    // Reached when there is no prompt object, or when Deliver does not accept the parent message's
    // ID, as with an answer that comes too late.
    log::Debugf("{}", KernelLine("] Dropped an input_reply that no prompt waits for"));
  }
  // Placed after the branch so that the local copy is wiped whether the answer was delivered or
  // dropped.
  WipeString(value);
}

}  // namespace kv::jupyterkernel
