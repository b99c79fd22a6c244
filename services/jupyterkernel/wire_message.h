// Jupyter messages (protocol "5.3") and their multipart wire form:
//   identities..., "<IDS|MSG>", signature, header, parent header, metadata, content
// Decoding checks the signature before it parses anything; a frame that is
// not JSON is logged and left empty, so a request with a broken content
// still reaches dispatch with what did parse.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace kv::jupyterkernel {

using json = nlohmann::json;
// One multipart message: each frame is a byte string.
using Frames = std::vector<std::string>;
// The frames of a received message where they lie (in the transport's own
// buffers): nothing of a message is copied before its signature holds.
using FrameViews = std::vector<std::string_view>;

inline constexpr char kDelimiter[] = "<IDS|MSG>";
inline constexpr char kProtocolVersion[] = "5.3";

struct MsgHeader {
  std::string msgID;        // "msg_id"
  std::string username;     // "username"
  std::string session;      // "session"
  std::string msgType;      // "msg_type"
  std::string version;      // "version"
  std::string timestamp;    // "date"

  json ToJSON() const;
  // Keys it does not know are ignored; keys it lacks (or that hold no text)
  // stay empty.
  static MsgHeader FromJSON(const json& j);
  bool operator==(const MsgHeader&) const = default;
};

struct ComposedMsg {
  MsgHeader header;
  MsgHeader parentHeader;
  json metadata;  // null until set; sent as {} when null
  json content;   // null until set; sent as null
};

// The sentinel returned for a message whose signature does not verify.
const Error& InvalidSignatureError();
// The sentinel for a multipart message without the delimiter or with fewer
// than five frames after it.
const Error& MalformedMessageError();

struct DecodedMsg {
  ComposedMsg msg;
  Frames identities;
};

// Splits the identities off, checks the signature with `key` and decodes the
// four JSON frames. Errors: InvalidSignatureError, MalformedMessageError.
// With `secretContent` (an input_reply may carry a password) every buffer the
// content's parse lets go of is wiped; wipe the content with WipeStrings once
// it has been handled.
Result<DecodedMsg> WireMsgToComposedMsg(std::span<const std::string_view> frames, const std::string& key,
                                        bool secretContent = false);
Result<DecodedMsg> WireMsgToComposedMsg(const Frames& frames, const std::string& key, bool secretContent = false);
// Overwrites every text in `j`, names of members aside.
void WipeStrings(json& j);

// The five frames from the signature on: signature, header, parent header,
// metadata, content.
Result<Frames> ToWireMsg(const ComposedMsg& msg, const std::string& key);

// A message of type `msgType` answering `parent`: the parent's header becomes
// the parent header; username and session are copied; a new version-4 UUID,
// version "5.3" and the current UTC time to the second fill the rest.
Result<ComposedMsg> NewMsg(const std::string& msgType, const ComposedMsg& parent);

// A canonical 36-character version-4 UUID from the system's random source.
Result<std::string> NewUUID4();
// Now in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string UTCTimestamp();

}  // namespace kv::jupyterkernel
