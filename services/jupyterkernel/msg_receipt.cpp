// Replies and publications of one request, and the MIME table.
#include "services/jupyterkernel/msg_receipt.h"

#include <array>
#include <utility>

#include "internal/config/registry.h"
#include "services/jupyterkernel/result_views.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {
namespace {

struct MimeEntry {
  std::string_view type;
  std::string_view mime;
};
constexpr char kResultSetMime[] = "application/vnd.korvelin.resultset";
// Maps message types to the MIME type they go out under; three types share the result-set one. The
// "metadata" and "status" rows are also looked up by name in ExecutionResultContent, so renaming
// either would leave it with an empty key. The array size has to follow the number of rows.
constexpr std::array<MimeEntry, 10> kMimeTable{{
    {"resultset", kResultSetMime},
    {"historydata", kResultSetMime},
    {"metadata", kResultSetMime},
    {"chartdata", "application/vnd.vegalite.v3+json"},
    {"profiles", "application/json"},
    {"datadictionary", "application/json"},
    {"navigatorinfo", "application/json"},
    {"helpdata", "text/markdown"},
    {"snippets", "text/plain"},
    {"status", "text/plain"},
}};

}  // namespace

std::string_view ChannelName(Channel c) {
  switch (c) {
    case Channel::kShell: return "shell";
    case Channel::kIOPub: return "iopub";
    case Channel::kStdin: return "stdin";
  }
  // Reached only by a value outside the enumerators; leaving out a default label lets the compiler
  // warn when a new channel is not handled.
  return "?";
}

// The match is exact and case-sensitive. The returned view points at a string literal, so callers
// may keep it.
std::string_view MimeTypeOf(std::string_view messageType) {
  for (const auto& e : kMimeTable) {
    if (e.type == messageType) return e.mime;
  }
  return "";
}

// Frames go out in the order identities, delimiter, encoded message. Both the encoding and the
// sender are checked before any frame is built, so a failure in either sends nothing.
Error MsgReceipt::SendResponse(Channel channel, const ComposedMsg& m) const {
  auto wire = ToWireMsg(m, sockets.key);
  if (!wire.ok()) return wire.error();
  if (!sockets.sender) return Error("No socket to send on");
  Frames frames;
  // Six more than the identities: the delimiter and the five frames of the encoded message. Two
  // identities make eight frames.
  frames.reserve(identities.size() + 6);
  frames.insert(frames.end(), identities.begin(), identities.end());
  frames.emplace_back(kDelimiter);
  for (auto& f : *wire) frames.push_back(std::move(f));
  return sockets.sender->Send(channel, std::move(frames));
}

// Shared path of Publish and Reply: makes a message with the request as its parent, fills in the
// content and sends it. An error from NewMsg is returned before anything is sent.
static Error sendNew(const MsgReceipt& r, Channel ch, const std::string& type, json content) {
  auto m = NewMsg(type, r.msg);
  if (!m.ok()) return m.error();
  m->content = std::move(content);
  return r.SendResponse(ch, *m);
}

Error MsgReceipt::Publish(const std::string& type, json content) const {
  return sendNew(*this, Channel::kIOPub, type, std::move(content));
}

Error MsgReceipt::Reply(const std::string& type, json content) const {
  return sendNew(*this, Channel::kShell, type, std::move(content));
}

Error MsgReceipt::SendStdInReq(const std::string& type, json content) const {
  // With the replace handler, invalid UTF-8 in the prompt is substituted in the log line; the
  // default handler would throw.
  log::Debugf("SendStdInReq({}, {})", type, content.dump(-1, ' ', false, json::error_handler_t::replace));
  auto m = NewMsg(type, msg);
  if (!m.ok()) return m.error().Wrapf("Unable to create new {} message", type);
  m->content = std::move(content);
  return SendResponse(Channel::kStdin, *m);
}

Error MsgReceipt::SendStdInMsg(const ComposedMsg& m) const { return SendResponse(Channel::kStdin, m); }

Error MsgReceipt::SendClearOutputReq(bool wait) const {
  log::Debugf("Sending clear output request");
  auto m = NewMsg("clear_output", msg);
  if (!m.ok()) return m.error().Wrap("Unable to create new clear_output message");
  m->content = json{{"wait", wait}};
  return SendResponse(Channel::kIOPub, *m);
}

Error MsgReceipt::PublishKernelStatus(const std::string& state) const {
  return Publish("status", json{{"execution_state", state}});
}

Error MsgReceipt::PublishExecutionInput(int64_t n, const std::string& code) const {
  return Publish("execute_input", json{{"execution_count", n}, {"code", code}});
}

// Empty data means there is nothing to render, so the status text, or "No data", becomes the only
// entry of the bundle.
Result<json> ExecutionResultContent(int64_t n, const DataMessage& m, const ResultView& view) {
  json data = json::object();
  if (!m.data.empty()) {
    std::string mime(MimeTypeOf(m.type));
    if (m.type == "chartdata") {
      // A chart travels as a JSON object so the front end can render it.
      json chart = json::parse(m.data, nullptr, false);
      // Parsing is told not to throw, so text such as "{nope" comes back as a discarded value and
      // is turned into an error here.
      if (chart.is_discarded()) return Error("Unable to decode chart data as JSON");
      data[mime] = std::move(chart);
    } else {
      // Data of the other types stays a JSON string, even under application/json.
      data[mime] = m.data;
    }
    // Runs after the message's own entry is in place, because it adds nothing when text/plain is
    // already there, as it is for snippets.
    AddFrontEndViews(m, data, config::GetString("jupyterlabroot"), view.cut);
  } else {
    data[std::string(MimeTypeOf("status"))] = m.status.empty() ? std::string("No data") : m.status;
  }
  // The metadata text is filed under the result-set MIME type whatever the message's own type is,
  // and is present even when empty.
  json metadata = json{{std::string(MimeTypeOf("metadata")), m.metadata}};
  json content = {{"execution_count", n}, {"data", std::move(data)}, {"metadata", std::move(metadata)}};
  if (!view.displayID.empty()) content["transient"] = json{{"display_id", view.displayID}};
  return content;
}

Error MsgReceipt::PublishResultUpdate(const DataMessage& m, const ResultView& view) const {
  // The 0 only fills the parameter: an update carries no execution count, so the member is erased
  // below. The display to replace is named by `view.displayID`; when that is empty, the content
  // has no "transient" part.
  auto content = ExecutionResultContent(0, m, view);
  if (!content.ok()) return content.error();
  content->erase("execution_count");
  return Publish("update_display_data", std::move(*content));
}

Error MsgReceipt::PublishExecutionResult(int64_t n, const DataMessage& m, const ResultView& view) const {
  auto content = ExecutionResultContent(n, m, view);
  if (!content.ok()) return content.error();
  log::Debugf("Publish execute, counter = {}", n);
  return Publish("execute_result", std::move(*content));
}

Error MsgReceipt::PublishExecutionError(const std::string& text,
                                        const std::vector<std::string>& tb) const {
  return Publish("error", json{{"ename", "ERROR"}, {"evalue", text}, {"traceback", tb}});
}

// Goes out as an "error" message too; only the "ename" value tells a warning from an error.
Error MsgReceipt::PublishExecutionWarning(const std::string& text,
                                          const std::vector<std::string>& tb) const {
  return Publish("error", json{{"ename", "WARNING"}, {"evalue", text}, {"traceback", tb}});
}

Error MsgReceipt::PublishWriteStream(const std::string& stream, const std::string& text) const {
  return Publish("stream", json{{"name", stream}, {"text", text}});
}

// A failed "busy" does not keep the handler from running. The handler's error is held while "idle"
// is published, so a failure there cannot replace it.
Error HandleWithStatus(const std::function<Error(const MsgReceipt&)>& handler, const MsgReceipt& r) {
  if (auto err = r.PublishKernelStatus("busy"); !err.ok()) {
    log::Infof("Error publishing kernel status 'busy': {}", err);
  }
  Error result = handler(r);
  if (auto err = r.PublishKernelStatus("idle"); !err.ok()) {
    log::Infof("Error publishing kernel status 'idle': {}", err);
  }
  return result;
}

// An empty write still publishes a message, with empty text.
Result<size_t> JupyterStreamWriter::Write(std::string_view bytes) {
  if (auto err = receipt_.PublishWriteStream(stream_, std::string(bytes)); !err.ok()) return err;
  return bytes.size();
}

}  // namespace kv::jupyterkernel
