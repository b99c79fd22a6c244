// A received request (`MsgReceipt`) and every message the kernel sends in
// answer to it: replies on the shell socket, publications on the I/O publish
// socket, input requests on the stdin socket. Each outgoing message names the
// request as parent and repeats its routing identities.
//
// Sending goes through `MessageSender`, which hides the sockets: the ZeroMQ
// transport implements it, and tests record what would have been sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/jupyterkernel/wire_message.h"
#include "util/error.h"

namespace kv::jupyterkernel {

enum class Channel { kShell, kIOPub, kStdin };
std::string_view ChannelName(Channel c);

// Sends one whole multipart message (identities, delimiter, five frames) on
// a channel. Must be safe to call from any thread; frames of two messages
// never interleave.
class MessageSender {
 public:
  virtual ~MessageSender() = default;
  virtual Error Send(Channel channel, Frames frames) = 0;
};

// The kernel's sockets as handlers see them: where to send, and the key.
struct SocketGroup {
  std::shared_ptr<MessageSender> sender;
  std::string key;
};

// What a magic handler, the snippet lookup or a SQL run hands to cell
// execution. `type` is one of the MessageType texts below.
struct DataMessage {
  std::string type;
  std::string metadata;  // result-set metadata as JSON text, or empty
  std::string data;
  std::string connectionID;
  std::string status;  // shown when data is empty; for a chart, what it shows and where it is kept
  Error error;
  std::function<void(int)> finished;
};

// The MIME type under which a published MessageType goes out, or "" for the
// internal kinds ("cellbody", "error", "warning", "canceled",
// "activitycount") and unknown ones.
std::string_view MimeTypeOf(std::string_view messageType);

// How a run cut a result set short: an interrupt, or a lost connection.
enum class ViewCut { kWhole, kCanceled, kConnectionLost };

// How a published result is shown beyond its message: the display it can
// be updated through later (empty: none), and how the run that made it cut
// it short, if it did (its views then say so).
struct ResultView {
  std::string displayID;
  ViewCut cut = ViewCut::kWhole;
};

struct MsgReceipt {
  ComposedMsg msg;
  Frames identities;
  SocketGroup sockets;

  const std::string& msgType() const { return msg.header.msgType; }

  // Encodes `m` with the key and sends it behind the identities.
  Error SendResponse(Channel channel, const ComposedMsg& m) const;
  Error Publish(const std::string& msgType, json content) const;
  Error Reply(const std::string& msgType, json content) const;
  Error SendStdInReq(const std::string& msgType, json content) const;
  // As SendStdInReq for an already made message (the prompt needs its id).
  Error SendStdInMsg(const ComposedMsg& m) const;
  Error SendClearOutputReq(bool wait) const;
  Error PublishKernelStatus(const std::string& state) const;
  Error PublishExecutionInput(int64_t executionCount, const std::string& code) const;
  // Fails (and publishes nothing) when a "chartdata" message's data is not JSON.
  Error PublishExecutionResult(int64_t executionCount, const DataMessage& m, const ResultView& view = {}) const;
  // Replaces what the execute_result of `view.displayID` shows
  // ("update_display_data").
  Error PublishResultUpdate(const DataMessage& m, const ResultView& view) const;
  Error PublishExecutionError(const std::string& text, const std::vector<std::string>& traceback) const;
  Error PublishExecutionWarning(const std::string& text, const std::vector<std::string>& traceback) const;
  Error PublishWriteStream(const std::string& stream, const std::string& text) const;
};

// The content of an "execute_result" publication for `m` (data and metadata
// bundles keyed by MIME type): the message's own MIME type, and beside it
// the plain-text and HTML views every front end can show.
Result<json> ExecutionResultContent(int64_t executionCount, const DataMessage& m, const ResultView& view = {});

// Publishes status "busy", runs `handler`, publishes "idle" on every way out,
// and returns the handler's error. Failed status publications are logged only.
Error HandleWithStatus(const std::function<Error(const MsgReceipt&)>& handler, const MsgReceipt& r);

// Turns each write into one "stream" publication ("stdout" or "stderr");
// nothing is buffered or split.
class JupyterStreamWriter {
 public:
  JupyterStreamWriter(std::string stream, const MsgReceipt& receipt)
      : stream_(std::move(stream)), receipt_(receipt) {}
  // The number of bytes written, or the publication's error.
  Result<size_t> Write(std::string_view bytes);

 private:
  std::string stream_;
  const MsgReceipt& receipt_;
};

}  // namespace kv::jupyterkernel
