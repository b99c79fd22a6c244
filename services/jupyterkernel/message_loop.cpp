/*
 * Decides after each receive whether the loop goes on. Owned frames are wrapped in views and
 * passed to the overload that does the work. That one sorts receive errors by socket, decodes the
 * message with the group's key and returns the dispatcher's answer.
 */
#include "services/jupyterkernel/message_loop.h"

#include <fmt/format.h>

#include "services/logging/logging.h"

namespace kv::jupyterkernel {

bool MessageLoop::OnReceived(RequestSocket from, const Result<Frames>& received) {
  if (!received.ok()) return OnReceived(from, Result<FrameViews>(received.error()));
  // The views point into the strings of `received`, so they hold only while the caller keeps those
  // frames alive.
  return OnReceived(from, Result<FrameViews>(FrameViews(received->begin(), received->end())));
}

bool MessageLoop::OnReceived(RequestSocket from, const Result<FrameViews>& received) {
  if (!received.ok()) {
    switch (from) {
      case RequestSocket::kControl:
        log::Debugf("{}", KernelLine(fmt::format("] Error receiving from ControlSocket: {}", received.error())));
        return true;
      case RequestSocket::kShell:
        log::Debugf("{}", KernelLine(fmt::format("] Error receiving message from ShellSocket: {}", received.error())));
        return false;
      case RequestSocket::kStdin:
        log::Debugf("{}", KernelLine(fmt::format("] Error receiving message from StdIn ShellSocket: {}",
                                                 received.error())));
        return false;
    }
  }
  // The stdin socket carries the answers to prompts, passwords among them.
  const bool secret = from == RequestSocket::kStdin;
  auto decoded = WireMsgToComposedMsg(std::span<const std::string_view>(*received), sockets_.key, secret);
  if (!decoded.ok()) {
    log::Errorf("{}", KernelLine(fmt::format("] Error in WireMsgToComposedMsg: {}; message dropped",
                                             decoded.error())));
    return false;
  }
  MsgReceipt r{std::move(decoded->msg), std::move(decoded->identities), sockets_};
  // The answer is kept in a variable because the stdin content can be wiped only after the handler
  // has read it.
  const bool stop = dispatcher_.HandleShellMsg(r);
  if (secret) WipeStrings(r.msg.content);
  return stop;
}

}  // namespace kv::jupyterkernel
