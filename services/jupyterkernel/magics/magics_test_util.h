// Runs a magic cell inside a cell capture, as cell evaluation does.
#pragma once

#include <memory>
#include <string>

#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "services/jupyterkernel/recording_sender_test_util.h"

namespace kv::jupyterkernel::magics::testing {

// What one cell produced. printed joins the text of the "stream" messages in sent, while message
// is the outcome's own data and is not taken from sent.
struct Ran {
  std::string error;    // "" for none
  std::string printed;  // the cell's stream text
  std::optional<DataMessage> message;
  std::vector<jupyterkernel::testing::SentMsg> sent;
};

inline Ran RunMagic(const std::string& text,
                    std::shared_ptr<jupyterkernel::testing::RecordingSender> sender = nullptr,
                    json metadata = json::object()) {
  if (!sender) sender = std::make_shared<jupyterkernel::testing::RecordingSender>();
  MsgReceipt r{jupyterkernel::testing::Request("execute_request"), {}, SocketGroup{sender, ""}};
  r.msg.metadata = std::move(metadata);
  MagicOutcome out;
  {
    // The inner scope ends the capture before Sent() is read, so whatever it sends on destruction
    // is still counted.
    CellCapture capture(r);
    out = processMagic(text, r);
  }
  Ran ran;
  ran.error = !out.error.ok() ? out.error.Text() : "";
  ran.message = out.message;
  ran.sent = sender->Sent();
  for (const auto& m : ran.sent) {
    // Other message types add nothing to printed and can be examined through sent.
    if (m.msg.header.msgType == "stream") ran.printed += m.msg.content["text"].get<std::string>();
  }
  return ran;
}

}  // namespace kv::jupyterkernel::magics::testing
