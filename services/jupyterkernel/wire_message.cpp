// Encoding, decoding and signing of Jupyter multipart messages.
#include "services/jupyterkernel/wire_message.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "services/jupyterkernel/message_signing.h"
#include "services/logging/logging.h"
#include "util/wiping.h"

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

namespace {

using WipedJson = nlohmann::basic_json<std::map, std::vector, WipedString, bool, std::int64_t, std::uint64_t, double,
                                       WipingAllocator>;

// Each text copied once, at its final size.
json Unwiped(const WipedJson& w) {
  switch (w.type()) {
    case WipedJson::value_t::object: {
      json o = json::object();
      for (const auto& [k, v] : w.items()) o[std::string(k.data(), k.size())] = Unwiped(v);
      return o;
    }
    case WipedJson::value_t::array: {
      json a = json::array();
      for (const auto& v : w) a.push_back(Unwiped(v));
      return a;
    }
    case WipedJson::value_t::string: {
      const WipedString& t = w.get_ref<const WipedString&>();
      return json(std::string(t.data(), t.size()));
    }
    case WipedJson::value_t::boolean: return json(w.get<bool>());
    case WipedJson::value_t::number_integer: return json(w.get<std::int64_t>());
    case WipedJson::value_t::number_unsigned: return json(w.get<std::uint64_t>());
    case WipedJson::value_t::number_float: return json(w.get<double>());
    default: return json();
  }
}

// The parser's own texts are WipedStrings, but it also keeps the characters
// of the token it reads in a plain vector, which grows (and lets the smaller
// buffers go) and is let go at the end. So the text is read between two
// strings longer than all of it: the first grows the vector past any later
// token, the last overwrites what the others left in it.
WipedJson ParseSecret(std::string_view text) {
  const WipedString pad(text.size() + 1, 'x');
  WipedString framed;
  framed.reserve(2 * pad.size() + text.size() + 8);
  framed.append("[\"").append(pad).append("\",").append(text).append(",\"").append(pad).append("\"]");
  WipedJson all = WipedJson::parse(framed, nullptr, /*allow_exceptions=*/false);
  if (all.is_discarded() || !all.is_array() || all.size() != 3) return WipedJson(WipedJson::value_t::discarded);
  return std::move(all[1]);
}

}  // namespace

void WipeStrings(json& j) {
  if (j.is_string()) WipeString(j.get_ref<std::string&>());
  else if (j.is_structured())
    for (auto& v : j) WipeStrings(v);
}

Result<DecodedMsg> WireMsgToComposedMsg(std::span<const std::string_view> frames, const std::string& key,
                                        bool secretContent) {
  size_t delim = 0;
  while (delim < frames.size() && frames[delim] != kDelimiter) ++delim;
  if (delim == frames.size() || frames.size() - delim < 6) return MalformedMessageError();

  std::span<const std::string_view> signed4(frames.data() + delim + 2, 4);
  if (!key.empty())
    if (Error e = CheckSignatureHex(frames[delim + 1]); !e.ok()) log::Errorf("Unable to decode message: {}", e);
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
    json j;
    if (i == 3 && secretContent) {
      WipedJson w = ParseSecret(signed4[i]);
      j = w.is_discarded() ? json(json::value_t::discarded) : Unwiped(w);
    } else {
      j = json::parse(signed4[i], nullptr, /*allow_exceptions=*/false);
    }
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

Result<DecodedMsg> WireMsgToComposedMsg(const Frames& frames, const std::string& key, bool secretContent) {
  const FrameViews views(frames.begin(), frames.end());
  return WireMsgToComposedMsg(std::span<const std::string_view>(views), key, secretContent);
}

namespace {

// A text that dump writes as it stands between its quotes: printable ASCII
// without quote or backslash.
bool plainText(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// The header as dump(h.ToJSON()) writes it (keys in sorted order), without
// building the object when every field is plain text, as headers are.
std::string dumpHeader(const MsgHeader& h) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"date", &h.timestamp}, {"msg_id", &h.msgID},     {"msg_type", &h.msgType},
      {"session", &h.session}, {"username", &h.username}, {"version", &h.version},
  };
  size_t n = 2;
  for (const auto& [name, value] : fields) {
    if (!plainText(*value)) return dump(h.ToJSON());
    n += std::char_traits<char>::length(name) + value->size() + 6;
  }
  std::string out;
  out.reserve(n);
  out.push_back('{');
  for (const auto& [name, value] : fields) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    out.append(name);
    out.append("\":\"");
    out.append(*value);
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

}  // namespace

Result<Frames> ToWireMsg(const ComposedMsg& msg, const std::string& key) {
  Frames out(5);
  try {
    out[1] = dumpHeader(msg.header);
    out[2] = dumpHeader(msg.parentHeader);
    out[3] = msg.metadata.is_null() ? std::string("{}") : dump(msg.metadata);
    out[4] = dump(msg.content);
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap("Unable to encode message");
  }
  auto sig = SignFrames(key, std::span<const std::string>(out.data() + 1, 4));
  if (!sig.ok()) {
    log::Errorf("Unable to write message signature: {}", sig.error());
    return sig.error().Wrap("Unable to write message signature");
  }
  out[0] = std::move(*sig);
  return out;
}

Result<std::string> NewUUID4() {
  // Random bytes are drawn from the generator many identifiers at a time:
  // one draw costs about as much as many bytes. A forked child draws afresh
  // rather than repeat its parent's identifiers.
  constexpr size_t kBatch = 64 * 16;
  thread_local std::array<unsigned char, kBatch> pool{};
  thread_local size_t used = kBatch;
  thread_local pid_t owner = 0;
  pid_t self = ::getpid();
  if (used == kBatch || owner != self) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      return Error("Unable to read random bytes for a UUID");
    }
    used = 0;
    owner = self;
  }
  std::array<unsigned char, 16> b{};
  std::copy_n(pool.begin() + static_cast<long>(used), b.size(), b.begin());
  OPENSSL_cleanse(pool.data() + used, b.size());
  used += b.size();
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0xf]);
  }
  return s;
}

std::string UTCTimestamp() {
  // Stamps have whole seconds, and every message of a request falls within
  // one: the text is made once per second and thread.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  thread_local std::time_t last = -1;
  thread_local std::string text;
  if (t != last) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
    last = t;
  }
  return text;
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
  if (!id.ok()) return id.error();
  m.header.msgID = std::move(*id);
  return m;
}

}  // namespace kv::jupyterkernel
