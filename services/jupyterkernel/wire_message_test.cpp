/*
 * Checks the signing of frames, the decoding and encoding of whole multipart messages, and the
 * identifiers and stamps of new ones. The signing tests hand bare frames to SignFrames and
 * VerifyFrames; the decoding tests build a signed message, change one frame and look at which
 * sentinel error comes back or which fields stay empty. Where a message comes from Wire, the tests
 * count on one identity at index 0, so the delimiter is at 1, the signature at 2 and the parent
 * header at 4. An empty key turns signing off, which lets unsigned frames reach the JSON decoder.
 */
#include "services/jupyterkernel/wire_message.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "services/jupyterkernel/message_signing.h"
#include "services/jupyterkernel/recording_sender_test_util.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {
namespace {

using testing::Request;

// '9' stands for a decimal digit, 'x' for a lower-case hex digit; any other
// character must appear as it is.
bool fitsShape(const std::string& s, const std::string& shape) {
  // Equal lengths come first because the loop indexes both strings with the same i.
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c))
        : shape[i] == 'x' ? !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))
                          : c != shape[i]) {
      return false;
    }
  }
  return true;
}
using testing::Wire;

// In the order they are signed: header, parent header, metadata, content.
const Frames kFrames = {R"({"msg_id":"1"})", "{}", "{}", R"({"code":"sel 1"})"};

TEST(MessageSigning, KnownDigest) {
  // RFC 4231 test case 2: the key "Jefe" over "what do ya want for nothing?"
  // split across frames, which are hashed back to back.
  Frames parts = {"what do ya ", "want ", "for nothing", "?"};
  auto sig = SignFrames("Jefe", parts);
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(*sig, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Without a key the signature is an empty text, not a digest under an empty key.
  EXPECT_EQ(*SignFrames("", parts), "");
}

TEST(MessageSigning, VerifyTable) {
  const std::string key = "secret";
  const std::string good = *SignFrames(key, kFrames);
  std::string upper = good;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string flipped = good;
  // Picks a digit that differs from the one there, whatever the digest holds, and keeps it valid
  // hex, so the refusal comes from the comparison and not from decoding.
  flipped[40] = flipped[40] == '0' ? '1' : '0';
  Frames blankInContent = kFrames;
  // The same JSON value in other bytes: the signature covers the text as sent, so re-encoding a
  // frame before verifying would break it.
  blankInContent[3] = R"({"code": "sel 1"})";
  Frames otherMetadata = kFrames;
  otherMetadata[2] = R"({"x":1})";
  // Frames are hashed back to back, so a swap shows only if the joined bytes change. Swapping
  // frames 1 and 2, both "{}", would go unnoticed; 0 and 1 differ.
  Frames swapped = {kFrames[1], kFrames[0], kFrames[2], kFrames[3]};

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    Frames frames;
    bool ok;
  } cases[] = {
      {"lower-case hex", key, good, kFrames, true},
      {"upper-case hex", key, upper, kFrames, true},
      {"one digit changed", key, flipped, kFrames, false},
      {"short signature", key, good.substr(0, 63), kFrames, false},
      {"half signature", key, good.substr(0, 32), kFrames, false},
      {"trailing character", key, good + "0", kFrames, false},
      {"non-hex digits", key, std::string(64, 'g'), kFrames, false},
      {"empty signature with key", key, "", kFrames, false},
      {"blank added to content", key, good, blankInContent, false},
      {"other metadata", key, good, otherMetadata, false},
      {"frames swapped", key, good, swapped, false},
      {"other key", "secreT", good, kFrames, false},
      {"empty key accepts anything", "", "nonsense", kFrames, true},
      {"empty key accepts empty", "", "", kFrames, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyFrames(c.key, c.signature, c.frames), c.ok) << c.name;
  }
}

TEST(WireMessage, RoundTripKeepsIdentitiesAndFields) {
  ComposedMsg m = Request("execute_request", json{{"code", "sel 1"}, {"silent", false}});
  m.parentHeader.msgID = "p-1";
  Frames wire = {"id-a", "id-b", kDelimiter};
  auto encoded = ToWireMsg(m, "k");
  ASSERT_TRUE(encoded.ok());
  for (auto& f : *encoded) wire.push_back(f);
  // The decoder takes exactly four frames after the signature, so a ninth frame here is neither
  // signed nor parsed.
  wire.push_back("trailing buffer frame, ignored");

  auto d = WireMsgToComposedMsg(wire, "k");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->identities, (Frames{"id-a", "id-b"}));
  EXPECT_EQ(d->msg.header, m.header);
  EXPECT_EQ(d->msg.parentHeader.msgID, "p-1");
  EXPECT_EQ(d->msg.content, m.content);
}

TEST(WireMessage, DecodeRefusals) {
  Frames good = Wire(Request("kernel_info_request"), "k");
  Frames noDelimiter = good;
  // One character short: the delimiter must match a whole frame.
  noDelimiter[1] = "<IDS|MSG";
  // Without the content, five frames are left from the delimiter on, one below the six the decoder
  // asks for.
  Frames tooShort(good.begin(), good.end() - 1);
  Frames tampered = good;
  // Still valid JSON, so nothing but the signature can refuse it.
  tampered[4] = R"({"msg_id":"x"})";

  struct Case {
    const char* name;
    Frames frames;
    const Error* want;
  } cases[] = {
      {"no delimiter", noDelimiter, &MalformedMessageError()},
      {"four frames after the signature", tooShort, &MalformedMessageError()},
      {"altered parent header", tampered, &InvalidSignatureError()},
      {"empty", Frames{}, &MalformedMessageError()},
  };
  for (const auto& c : cases) {
    auto d = WireMsgToComposedMsg(c.frames, "k");
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_TRUE(d.error().Is(*c.want)) << c.name << ": " << d.error().Text();
  }
  EXPECT_EQ(InvalidSignatureError().Text(), "A message had an invalid signature");
}

// A signature frame that is no hexadecimal text is named in the log before
// the message is refused; one that reads but does not match is refused alone.
TEST(WireMessage, AnUndecodableSignatureIsLoggedBeforeItIsRefused) {
  struct Capture : log::Sink {
    void Write(std::string_view line) override { text += line; }
    std::string text;
  };
  const Frames good = Wire(Request("kernel_info_request"), "k");
  const std::string signature = good[2];
  // The first three frames fail as hex: a wrong byte at offset 0, one at offset 10, and 65 digits.
  // The last two decode, to 31 and 32 bytes, so they are refused without a decoding line.
  struct Case {
    std::string frame;
    std::string logged;  // empty: no decoding line
  } cases[] = {
      {std::string(64, 'g'), "Unable to decode message: invalid byte 0x67 at offset 0"},
      {signature.substr(0, 10) + "\n" + signature.substr(11), "Unable to decode message: invalid byte 0x0a at offset 10"},
      {signature + "0", "Unable to decode message: odd length 65"},
      {signature.substr(0, 62), ""},
      {std::string(64, '0'), ""},
  };
  auto saved = log::Output();
  for (const auto& c : cases) {
    auto captured = std::make_shared<Capture>();
    log::SetOutput(captured);
    Frames frames = good;
    frames[2] = c.frame;
    auto d = WireMsgToComposedMsg(frames, "k");
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the capture installed for later ones.
    log::SetOutput(saved);
    ASSERT_FALSE(d.ok()) << c.frame;
    EXPECT_TRUE(d.error().Is(InvalidSignatureError())) << c.frame;
    if (c.logged.empty()) {
      EXPECT_EQ(captured->text.find("Unable to decode message"), std::string::npos) << captured->text;
    } else {
      EXPECT_NE(captured->text.find("level=error msg=\"" + c.logged + "\""), std::string::npos) << captured->text;
    }
  }
}

TEST(WireMessage, UnparsableFramesAreLeftEmpty) {
  // Signed as received: the kernel must check bytes, then parse leniently.
  Frames inner = {R"({"msg_type":"kernel_info_request","msg_id":7,"extra":1})", "not json", "{}", "{broken"};
  // The signature is made over the broken texts themselves, so verification passes and the parser
  // is what meets them. With the delimiter first there are no identities.
  Frames wire = {kDelimiter, *SignFrames("k", inner)};
  wire.insert(wire.end(), inner.begin(), inner.end());
  auto d = WireMsgToComposedMsg(wire, "k");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_TRUE(d->identities.empty());
  EXPECT_EQ(d->msg.header.msgType, "kernel_info_request");
  EXPECT_EQ(d->msg.header.msgID, "");  // not a text
  EXPECT_EQ(d->msg.parentHeader, MsgHeader{});
  EXPECT_EQ(d->msg.metadata, json::object());
  // A frame that fails to parse leaves its target at null, unlike the metadata's "{}", which
  // parses to an empty object.
  EXPECT_TRUE(d->msg.content.is_null());
}

TEST(WireMessage, ArbitraryFramesNeverCrashTheDecoder) {
  // Frames as a hostile or broken peer might send them, unsigned (empty key)
  // so that every one reaches the JSON decoder.
  std::mt19937 rng(20240101);
  // The length is given because the alphabet holds a NUL, which would otherwise end the literal
  // early and lose the last bytes.
  const std::string alphabet = std::string("{}[]\":,.-0123456789eE+tfnrulasx \\\x00\xff\xc3", 36);
  auto randomFrame = [&] {
    std::string f(rng() % 40, ' ');
    for (auto& c : f) c = alphabet[rng() % alphabet.size()];
    return f;
  };
  for (int i = 0; i < 3000; ++i) {
    Frames frames;
    // From 0 to 8 frames: six from the delimiter on are needed to decode, so both outcomes can
    // occur.
    size_t n = rng() % 9;
    for (size_t k = 0; k < n; ++k) frames.push_back(rng() % 4 == 0 ? std::string(kDelimiter) : randomFrame());
    auto d = WireMsgToComposedMsg(frames, "");
    // Whatever decodes must also encode without crashing; the result itself does not matter.
    if (d.ok()) (void)ToWireMsg(d->msg, "k");
  }
  // Nesting far beyond any real message decodes to an absent content.
  Frames deep = {kDelimiter, "", "{}", "{}", "{}", std::string(100000, '[') + std::string(100000, ']')};
  // The depth check gives up at the 257th bracket, before the recursive JSON code sees the frame.
  auto d = WireMsgToComposedMsg(deep, "");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->msg.content.is_null());
}

TEST(WireMessage, EncodingDefaultsAndSignature) {
  ComposedMsg m;
  m.header.msgType = "status";
  auto w = ToWireMsg(m, "k");
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w->size(), 5u);
  EXPECT_EQ((*w)[3], "{}");
  EXPECT_EQ((*w)[4], "null");
  EXPECT_EQ((*w)[1],
            R"({"date":"","msg_id":"","msg_type":"status","session":"","username":"","version":""})");
  // The signature covers the four frames after it, not itself.
  EXPECT_EQ((*w)[0], *SignFrames("k", Frames(w->begin() + 1, w->end())));
  EXPECT_EQ((*ToWireMsg(m, ""))[0], "");
}

// Header frames are written without building their JSON object when they
// can be; the bytes must be what the JSON encoder writes, whatever the texts.
TEST(WireMessage, HeaderFramesAreTheirJSONText) {
  // "alice", the empty text and "a/b <&>" take the direct path; a quote, backslash, control
  // character, 0x7f or non-ASCII byte sends the whole header through the JSON encoder.
  for (std::string user : {"alice", "", "say \"hi\"", "back\\slash", "line\nfeed", "tab\t", "caf\xc3\xa9",
                           "bad\xff", "del\x7f", "ctl\x01", "a/b <&>"}) {
    ComposedMsg m;
    m.header = {"id-1", user, "sess", "status", "5.3", "2026-01-01T00:00:00Z"};
    m.parentHeader = m.header;
    // Puts the odd text in a second field too, so the check does not hang on the username alone.
    m.parentHeader.msgType = user;
    auto w = ToWireMsg(m, "");
    ASSERT_TRUE(w.ok());
    // The lambda hides the alias json, but a name before "::" is looked up among types and
    // namespaces, so json::error_handler_t still resolves.
    auto json = [](const MsgHeader& h) { return h.ToJSON().dump(-1, ' ', false, json::error_handler_t::replace); };
    EXPECT_EQ((*w)[1], json(m.header)) << user;
    EXPECT_EQ((*w)[2], json(m.parentHeader)) << user;
  }
}

TEST(WireMessage, MessageIdentifiersStayDistinctAndShaped) {
  std::set<std::string> seen;
  // One draw serves 64 identifiers, so 300 cross several refills of the pool.
  for (int i = 0; i < 300; ++i) {  // beyond one draw of random bytes
    auto id = NewUUID4();
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(fitsShape(*id, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx")) << *id;
    // Index 19 opens the fourth group. Its top two bits are fixed to 10, which leaves 8, 9, a or
    // b.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    EXPECT_TRUE(seen.insert(*id).second) << *id;
  }
}

TEST(WireMessage, NewMsgAnswersItsParent) {
  ComposedMsg req = Request("kernel_info_request");
  auto a = NewMsg("kernel_info_reply", req);
  auto b = NewMsg("kernel_info_reply", req);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->parentHeader, req.header);
  EXPECT_EQ(a->header.username, "alice");
  EXPECT_EQ(a->header.session, "sess-9");
  EXPECT_EQ(a->header.msgType, "kernel_info_reply");
  EXPECT_EQ(a->header.version, "5.3");
  // The clock varies, so the stamp is checked for its shape alone.
  EXPECT_TRUE(fitsShape(a->header.timestamp, "9999-99-99T99:99:99Z")) << a->header.timestamp;
  EXPECT_TRUE(fitsShape(a->header.msgID, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx")) << a->header.msgID;
  EXPECT_NE(std::string("89ab").find(a->header.msgID[19]), std::string::npos) << a->header.msgID;
  EXPECT_NE(a->header.msgID, b->header.msgID);
  // NewMsg leaves content and metadata null for the caller to fill.
  EXPECT_TRUE(a->content.is_null());
  EXPECT_TRUE(a->metadata.is_null());
}

}  // namespace
}  // namespace kv::jupyterkernel
