// Encoding, decoding and signing of Jupyter multipart messages.
#include "services/jupyterkernel/wire_message.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "services/jupyterkernel/message_signing.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {
namespace {

std::string textOf(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Invalid UTF-8 in a text we send (a cell's output may hold any bytes) is
// replaced rather than failing the whole message.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// JSON values are copied and destroyed recursively, so a frame nested deeper
// than any real message is refused before it is parsed.
constexpr int kMaxJSONDepth = 256;

bool depthWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

json MsgHeader::ToJSON() const {
  return json{{"msg_id", msgID},     {"username", username}, {"session", session},
              {"msg_type", msgType}, {"version", version},   {"date", timestamp}};
}

MsgHeader MsgHeader::FromJSON(const json& j) {
  MsgHeader h;
  if (!j.is_object()) return h;
  h.msgID = textOf(j, "msg_id");
  h.username = textOf(j, "username");
  h.session = textOf(j, "session");
  h.msgType = textOf(j, "msg_type");
  h.version = textOf(j, "version");
  h.timestamp = textOf(j, "date");
  return h;
}

const Error& InvalidSignatureError() {
  static const Error e("A message had an invalid signature");
  return e;
}

const Error& MalformedMessageError() {
  static const Error e("A message had no delimiter or too few frames");
  return e;
}

Result<DecodedMsg> WireMsgToComposedMsg(const Frames& frames, const std::string& key) {
  size_t delim = 0;
  while (delim < frames.size() && frames[delim] != kDelimiter) ++delim;
  if (delim == frames.size() || frames.size() - delim < 6) return MalformedMessageError();

  std::span<const std::string> signed4(frames.data() + delim + 2, 4);
  if (!VerifyFrames(key, frames[delim + 1], signed4)) return InvalidSignatureError();

  DecodedMsg out;
  out.identities.assign(frames.begin(), frames.begin() + static_cast<long>(delim));
  struct Part {
    const char* context;
    json* target;
  };
  json header, parent;
  const Part parts[] = {
      {"Unable to unmarshal message header", &header},
      {"Unable to unmarshal message parent header", &parent},
      {"Unable to unmarshal message metadata", &out.msg.metadata},
      {"Unable to unmarshal message content", &out.msg.content},
  };
  for (size_t i = 0; i < 4; ++i) {
    if (!depthWithin(signed4[i], kMaxJSONDepth)) {
      log::Errorf("{}: nested deeper than {}", parts[i].context, kMaxJSONDepth);
      continue;
    }
    json j = json::parse(signed4[i], nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
      log::Errorf("{}: not valid JSON", parts[i].context);
      continue;
    }
    *parts[i].target = std::move(j);
  }
  out.msg.header = MsgHeader::FromJSON(header);
  out.msg.parentHeader = MsgHeader::FromJSON(parent);
  return out;
}

Result<Frames> ToWireMsg(const ComposedMsg& msg, const std::string& key) {
  Frames out(5);
  try {
    out[1] = dump(msg.header.ToJSON());
    out[2] = dump(msg.parentHeader.ToJSON());
    out[3] = msg.metadata.is_null() ? std::string("{}") : dump(msg.metadata);
    out[4] = dump(msg.content);
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap("Unable to encode message");
  }
  auto sig = SignFrames(key, std::span<const std::string>(out.data() + 1, 4));
  if (!sig) {
    log::Errorf("Unable to write message signature: {}", sig.error());
    return sig.error().Wrap("Unable to write message signature");
  }
  out[0] = std::move(*sig);
  return out;
}

Result<std::string> NewUUID4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return Error("Unable to read random bytes for a UUID");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

std::string UTCTimestamp() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<ComposedMsg> NewMsg(const std::string& msgType, const ComposedMsg& parent) {
  ComposedMsg m;
  m.parentHeader = parent.header;
  m.header.username = parent.header.username;
  m.header.session = parent.header.session;
  m.header.msgType = msgType;
  m.header.version = kProtocolVersion;
  m.header.timestamp = UTCTimestamp();
  auto id = NewUUID4();
  if (!id) return id.error();
  m.header.msgID = std::move(*id);
  return m;
}

}  // namespace kv::jupyterkernel
