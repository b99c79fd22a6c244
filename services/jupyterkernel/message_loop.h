// What the message loop does with each multipart message a request socket
// delivers: decode and verify it, then hand it to the dispatcher. A message
// whose signature does not verify, or that is not a Jupyter message at all,
// is logged and dropped and the loop goes on: one forged message must not
// end the kernel. Only a shutdown request or a receive failure on the
// control socket ends the loop.
#pragma once

#include "services/jupyterkernel/msg_receipt.h"
#include "services/jupyterkernel/shell_handler.h"
#include "util/error.h"

namespace kv::jupyterkernel {

enum class RequestSocket { kShell, kControl, kStdin };

class MessageLoop {
 public:
  MessageLoop(SocketGroup sockets, ShellDispatcher& dispatcher)
      : sockets_(std::move(sockets)), dispatcher_(dispatcher) {}

  // Handles one receive (a message or its error); true when the loop ends.
  // The frames are read where they lie and copied only once verified.
  bool OnReceived(RequestSocket from, const Result<FrameViews>& received);
  bool OnReceived(RequestSocket from, const Result<Frames>& received);
  bool OnReceived(RequestSocket from, const Error& failure) { return OnReceived(from, Result<FrameViews>(failure)); }

 private:
  SocketGroup sockets_;
  ShellDispatcher& dispatcher_;
};

}  // namespace kv::jupyterkernel
