/*
 * Exercises message protection, MICs, token headers, DER decoding, size limits and mechanism
 * properties, by stored answers, round trips and damaged input. Most tests build a Key over fixed
 * material, fill a 16-byte header with WrapHeader, and pass both to Wrap; Unwrap then takes the
 * message back to plaintext. The key's flags decide whether those helpers use the structured DER
 * layout or the flat one, so header and key must be built from the same flags. Library output
 * buffers become vectors through Take, while View lends a vector to the library without copying
 * it.
 */
#include "src/kvgss/protect/protect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/protect/der_fields.h"

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;

// One wrap vector. The header is rebuilt from flags, conf, qop, sequence and acceptor; input and
// expected are hex strings.
struct KatCase {
  uint32_t flags;
  int32_t mode, bits, integrity;
  bool conf;
  uint8_t qop;
  uint64_t sequence;
  bool acceptor;
  const char* input;
  const char* expected;
};
// One MIC vector. It carries no mode or direction because the MIC test fixes them to CBC and
// direction 0.
struct KatMic {
  uint32_t flags;
  int32_t bits, integrity;
  uint8_t qop;
  uint64_t sequence;
  const char* input;
  const char* expected;
};
#include "src/kvgss/protect/testdata/protect_kat.inc"

// Reads two digits at a time, so "c000" gives 0xc0, 0x00. A lone last digit is ignored, and a pair
// that does not start with a hex digit makes std::stoi throw.
Bytes Hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}
// Gives lowercase digits, high nibble first, so results compare directly with the expected
// strings; a failed comparison then prints readable hex.
std::string ToHex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// SHA-512 of "kv2 session key material", as in the generator.
const Bytes kMaterial = Hex(
    "14ca762d6314e66b984b09c7da3e48664197740707472df66c2c3f18f89f05884ce0f5ae3f3820619d8f5fd61fd33455fc3caf8410e2896ab33b"
    "30079a43177f");

// Identity mapper: the tests see the shared indexes themselves.
uint32_t Same(uint32_t v) { return v; }

// Copies the buffer, then releases it with std::free, so it must come from the malloc family and
// not from View. Clearing the fields makes a second Take return an empty vector instead of freeing
// twice.
Bytes Take(kvgss_buffer_desc_struct* b) {
  Bytes out(static_cast<uint8_t*>(b->value), static_cast<uint8_t*>(b->value) + b->length);
  std::free(b->value);
  b->value = nullptr;
  b->length = 0;
  return out;
}
// The descriptor points into the vector, which must outlive it and must not be reallocated
// meanwhile. The const_cast only satisfies the field type; a callee that writes through the
// pointer changes the vector itself.
kvgss_buffer_desc_struct View(const Bytes& b) { return {b.size(), const_cast<uint8_t*>(b.data())}; }

// A protection object and session key over the fixed material.
class Key {
 public:
  // Algorithms are initialized first, then the object is created and given its cipher and MAC keys
  // before the session key is built over it. The checks are EXPECT because fatal gtest assertions
  // cannot be used in a constructor; a failed step is recorded and the next one still runs.
  Key(int32_t mode, int32_t bits, int32_t integrity, uint32_t flags) {
    uint32_t minor = 0;
    EXPECT_EQ(alg_initialize(&minor), 1);
    qop_ = {1, kAlgAes, integrity, bits, mode, kPaddingPkcs5, 0, 0};
    object_ = alg_qop_create(&qop_, &minor);
    EXPECT_NE(object_, nullptr);
    // Cipher key, MAC key and session key all take the same leading bytes of the material: 128
    // bits use the first 16 bytes, 256 bits the first 32. The material has 64 bytes, which bounds
    // the key size.
    EXPECT_EQ(alg_set_cipher_key(object_, &qop_, kMaterial.data(), bits / 8, &minor), 1);
    EXPECT_EQ(alg_set_mac_key(object_, &qop_, kMaterial.data(), bits / 8, &minor), 1);
    EXPECT_EQ(session_key_create(Same, &minor, object_, &qop_, kMaterial.data(), bits / 8, flags, &key_), 0u);
  }
  // Releases in the reverse order of creation: the session key first, then the object it was
  // created over.
  ~Key() {
    session_key_release(Same, nullptr, &key_);
    alg_qop_free(object_, nullptr);
  }
  session_key* get() { return key_; }

 private:
  alg_qop_head qop_{};
  alg_qop_object* object_ = nullptr;
  session_key* key_ = nullptr;
};

// Chooses the header form from the sequenced flag. The plain form passes zero for flags, quality
// of protection and sequence number, so qop and seq have no effect there. The length argument is 0
// in both forms, since the message size is not known yet.
void WrapHeader(uint32_t flags, bool conf, uint8_t qop, uint64_t seq, bool acceptor, uint8_t* h) {
  if (flags & kCtxSequenced)
    token_header_build(kKindSequenced, kTypeWrap, 0, acceptor ? 1 : 0, flags, conf ? kProtectionEncrypted : 0, qop, 0,
                       seq, h);
  else
    token_header_build(kKindPlain, kTypeLegacyWrap, 2, acceptor ? 1 : 0, 0, conf ? kProtectionEncrypted : 0, 0, 0, 0, h);
}

// Makes a message in the layout the key's flags select.
uint32_t Wrap(session_key* k, const Bytes& input, uint8_t* h, Bytes* out, uint32_t* minor) {
  // Returns the first nonzero major status and leaves *out unchanged in that case; on success *out
  // is replaced by the finished message.
  kvgss_buffer_desc_struct in = View(input), msg{};
  if (k->flags & kCtxStructured) {
    // The structured route has two steps: protection yields tag, MAC and body, and encoding joins
    // them with the header. The two calls take the parts in different orders, so check the
    // positions when changing either one.
    kvgss_buffer_desc_struct tag{}, mac{}, body{};
    uint32_t major = protect_message_structured(Same, minor, k, &in, h, &tag, &mac, &body);
    if (major) return major;
    major = encode_protected_message(minor, &body, h, &mac, &tag, &msg);
    // The parts are released before the status is tested, so a failed encoding does not leak them.
    // A part the mode does not produce may be null, which std::free accepts.
    std::free(tag.value);
    std::free(mac.value);
    std::free(body.value);
    if (major) return major;
  } else {
    if (uint32_t major = protect_message(Same, minor, k, &in, h, &msg)) return major;
  }
  *out = Take(&msg);
  return 0;
}

// Reverses Wrap and returns the major status. For structured keys decoding must succeed before
// unprotecting, because the header array and the three parts have no usable content until then.
uint32_t Unwrap(session_key* k, const Bytes& message, Bytes* out, uint32_t* minor) {
  kvgss_buffer_desc_struct in = View(message), plain{};
  uint32_t major;
  if (k->flags & kCtxStructured) {
    kvgss_buffer_desc_struct body{}, mac{}, tag{};
    uint8_t h[16];
    major = decode_protected_message(minor, &body, h, &mac, &tag, &in);
    if (!major) major = unprotect_message_structured(Same, minor, k, &body, h, &tag, &mac, &plain);
  } else {
    major = unprotect_message(Same, minor, k, &in, &plain);
  }
  // Only success hands plaintext to the caller. Every failing call made through this helper also
  // checks that no output buffer was left behind, so the refusal tests get that check without
  // repeating it.
  if (!major) *out = Take(&plain);
  else EXPECT_EQ(plain.value, nullptr) << "no partial plaintext";
  return major;
}

// Checks both directions separately: the made message must equal the stored one, and it is the
// stored message that gets opened. An error shared by making and opening therefore cannot hide
// itself in a round trip.
TEST(ProtectTest, KnownAnswersForEveryLayout) {
  for (const auto& c : kWrapCases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " mode " + std::to_string(c.mode) + " bits " +
                 std::to_string(c.bits) + " hash " + std::to_string(c.integrity) + (c.conf ? " conf" : ""));
    Key key(c.mode, c.bits, c.integrity, c.flags);
    uint8_t h[16];
    WrapHeader(c.flags, c.conf, c.qop, c.sequence, c.acceptor, h);
    Bytes input = Hex(c.input), message;
    uint32_t minor = 0;
    ASSERT_EQ(Wrap(key.get(), input, h, &message, &minor), 0u) << std::hex << minor;
    EXPECT_EQ(ToHex(message), c.expected);
    if (c.flags & kCtxStructured) {
      // Made in one step, the message is the same.
      WrapHeader(c.flags, c.conf, c.qop, c.sequence, c.acceptor, h);
      // The header is built afresh for the second call, so the comparison does not depend on what
      // the first call did to h.
      kvgss_buffer_desc_struct in = View(input), one{};
      ASSERT_EQ(protect_message_encoded(Same, &minor, key.get(), &in, h, &one), 0u) << std::hex << minor;
      EXPECT_EQ(ToHex(Take(&one)), c.expected);
    }
    Bytes back;
    ASSERT_EQ(Unwrap(key.get(), Hex(c.expected), &back, &minor), 0u) << std::hex << minor;
    EXPECT_EQ(back, input);
  }
}

// Lengths whose DER length octets take one, two and three bytes, and an
// empty input, in every mode: the message made in one step is the message
// made in parts, and it opens to its input.
TEST(ProtectTest, AMessageMadeInOneStepIsTheMessageMadeInParts) {
  const uint32_t flags = kCtxSequenced | kCtxFourQops | kCtxStructured;
  // Stepping through the modes relies on their constants being consecutive integers from kModeCbc
  // to kModeGcm96; a mode numbered outside that range is not covered.
  for (int32_t mode = kModeCbc; mode <= kModeGcm96; ++mode) {
    // As plaintext lengths, 300 is 0x12c and needs two value bytes, while 70000 is 0x11170 and
    // needs three.
    for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(300), size_t(70000)}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " length " + std::to_string(n));
      Key key(mode, 256, kAlgSha256, flags);
      Bytes input(n);
      // The pattern starts 3, 10, 17 and wraps at 256. As 7 is odd it repeats only after 256
      // bytes, so neighbouring cipher blocks differ and a misplaced block would show.
      for (size_t i = 0; i < n; ++i) input[i] = static_cast<uint8_t>(i * 7 + 3);
      uint8_t h[16];
      WrapHeader(flags, true, 1, 77, true, h);
      Bytes parts;
      uint32_t minor = 0;
      ASSERT_EQ(Wrap(key.get(), input, h, &parts, &minor), 0u) << std::hex << minor;
      WrapHeader(flags, true, 1, 77, true, h);
      kvgss_buffer_desc_struct in = View(input), one{};
      ASSERT_EQ(protect_message_encoded(Same, &minor, key.get(), &in, h, &one), 0u) << std::hex << minor;
      Bytes whole = Take(&one);
      EXPECT_EQ(ToHex(whole), ToHex(parts));
      Bytes back;
      ASSERT_EQ(Unwrap(key.get(), whole, &back, &minor), 0u) << std::hex << minor;
      EXPECT_EQ(back, input);
    }
  }
}

// Makes each stored MIC, accepts it, then damages one thing at a time. A changed message must give
// the bad MIC status, and a malformed token the defective token status.
TEST(ProtectTest, KnownAnswerMics) {
  for (const auto& c : kMicCases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " hash " + std::to_string(c.integrity));
    Key key(kModeCbc, c.bits, c.integrity, c.flags);
    uint8_t h[16];
    if (c.flags & kCtxSequenced)
      token_header_build(kKindSequenced, kTypeMic, 0, 0, c.flags, 0, c.qop, 0, c.sequence, h);
    else
      token_header_build(kKindPlain, kTypeLegacyMic, 2, 0, 0, 0, 0, 0, 0, h);
    Bytes input = Hex(c.input);
    kvgss_buffer_desc_struct in = View(input), token{};
    uint32_t minor = 0;
    ASSERT_EQ(make_mic(Same, &minor, key.get(), &in, h, &token), 0u);
    Bytes t = Take(&token);
    EXPECT_EQ(ToHex(t), c.expected);
    kvgss_buffer_desc_struct tv = View(t);
    EXPECT_EQ(check_mic(Same, &minor, key.get(), &in, &tv), 0u);
    // Flips one bit of the message and leaves the token alone. This needs a vector with at least
    // one input byte.
    input[0] ^= 1;
    in = View(input);
    EXPECT_EQ(check_mic(Same, &minor, key.get(), &in, &tv), kGssBadMic);
    EXPECT_EQ(minor, kShaMismatch);
    Bytes cut(t.begin(), t.end() - 1);
    tv = View(cut);
    // Undoes the flip, so the refusals below can only come from the damaged token. The view still
    // points at this vector and sees the restored byte.
    input[0] ^= 1;
    EXPECT_EQ(check_mic(Same, &minor, key.get(), &in, &tv), kGssDefectiveToken);
    // The header is the last 16 bytes of the token, so keeping just those leaves a token with no
    // digest in front of it.
    Bytes only_header(t.end() - 16, t.end());
    tv = View(only_header);
    EXPECT_EQ(check_mic(Same, &minor, key.get(), &in, &tv), kGssDefectiveToken);
    EXPECT_EQ(minor, kSharedMissingPart);
  }
}

// The size is 5 bytes of text, 32 of SHA-256 digest and 16 of header. The trailing header must
// record the total, 53, not the text length.
TEST(ProtectTest, FiveByteSequencedWrapIs53Bytes) {
  Key key(kModeCbc, 128, kAlgSha256, kCtxSequenced);
  uint8_t h[16];
  WrapHeader(kCtxSequenced, false, 0, 1, false, h);
  Bytes msg;
  uint32_t minor = 0;
  ASSERT_EQ(Wrap(key.get(), Bytes{'h', 'e', 'l', 'l', 'o'}, h, &msg, &minor), 0u);
  EXPECT_EQ(msg.size(), 53u);
  EXPECT_EQ(token_header_length(msg.data() + msg.size() - 16), 53u);
}

// Fixes which elements each mode yields with confidentiality on: the two modes without a MAC rely
// on the tag alone, GCM and CCM carry both, and CBC and CTR carry only the MAC.
TEST(ProtectTest, StructuredElementsPerMode) {
  struct Case {
    int32_t mode;
    bool mac, tag;
  } cases[] = {{kModeGcm96, false, true}, {kModeAeadGcm, false, true}, {kModeGcm, true, true},
               {kModeCcm, true, true},    {kModeCbc, true, false},     {kModeCtr, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Key key(c.mode, 128, kAlgSha256, 0x15);
    uint8_t h[16];
    WrapHeader(0x15, true, 0, 5, false, h);
    Bytes input(40, 'x');
    kvgss_buffer_desc_struct in = View(input), tag{}, mac{}, body{};
    uint32_t minor = 0;
    ASSERT_EQ(protect_message_structured(Same, &minor, key.get(), &in, h, &tag, &mac, &body), 0u);
    EXPECT_EQ(mac.length != 0, c.mac);
    EXPECT_EQ(tag.length != 0, c.tag);
    kvgss_buffer_desc_struct msg{};
    ASSERT_EQ(encode_protected_message(&minor, &body, h, &mac, &tag, &msg), 0u);
    // Without its MAC element the message must be refused unless the mode
    // needs none.
    kvgss_buffer_desc_struct nomac{}, out{};
    // Encodes the same parts again with an empty MAC buffer. Where the mode made no MAC anyway
    // this changes nothing, and the message must still open.
    ASSERT_EQ(encode_protected_message(&minor, &body, h, &nomac, &tag, &out), 0u);
    Bytes stripped = Take(&out), plain;
    uint32_t major = Unwrap(key.get(), stripped, &plain, &minor);
    if (c.mac) {
      EXPECT_EQ(major, kGssFailure);
      EXPECT_EQ(minor, kSharedMissingPart);
    } else {
      EXPECT_EQ(major, 0u);
      EXPECT_EQ(plain, input);
    }
    std::free(tag.value);
    std::free(mac.value);
    std::free(body.value);
    std::free(msg.value);
  }
  // Without confidentiality the MAC is always needed.
  Key key(kModeGcm96, 128, kAlgSha256, 0x15);
  uint8_t h[16];
  WrapHeader(0x15, false, 0, 5, false, h);
  Bytes input(3, 'y');
  kvgss_buffer_desc_struct in = View(input), tag{}, mac{}, body{}, msg{};
  uint32_t minor = 0;
  ASSERT_EQ(protect_message_structured(Same, &minor, key.get(), &in, h, &tag, &mac, &body), 0u);
  kvgss_buffer_desc_struct nomac{};
  ASSERT_EQ(encode_protected_message(&minor, &body, h, &nomac, &tag, &msg), 0u);
  Bytes plain;
  EXPECT_EQ(Unwrap(key.get(), Take(&msg), &plain, &minor), kGssFailure);
  EXPECT_EQ(minor, kSharedMissingPart);
  std::free(mac.value);
  std::free(body.value);
}

// Every single-bit flip of a protected message is refused: nothing of it is
// left unauthenticated, in any layout.
TEST(ProtectTest, TamperedMessagesAreRefused) {
  struct Case {
    uint32_t flags;
    int32_t mode;
    bool conf;
  } cases[] = {{0x15, kModeGcm, true},  {0x15, kModeGcm96, true}, {0x15, kModeCtr, true}, {0x15, kModeCbc, false},
               {1, kModeCbc, true},     {1, kModeCtr, false},     {0, kModeCbc, true},    {0, kModeCbc, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " mode " + std::to_string(c.mode));
    Key key(c.mode, 128, kAlgSha256, c.flags);
    uint8_t h[16];
    WrapHeader(c.flags, c.conf, 0, 7, false, h);
    // 33 bytes are two AES blocks and one byte, so in CBC the last block is mostly padding and the
    // flips reach that as well.
    Bytes input(33, 'z'), msg;
    uint32_t minor = 0;
    ASSERT_EQ(Wrap(key.get(), input, h, &msg, &minor), 0u);
    // The legacy header is covered by nothing but its kind and type checks.
    const size_t end = c.flags == 0 ? msg.size() - 16 : msg.size();
    for (size_t i = 0; i < end; ++i) {
      // Each round damages a fresh copy in one byte, and plain starts empty, so nothing from an
      // earlier round can match the input.
      Bytes bad = msg;
      bad[i] ^= 0x01;
      Bytes plain;
      if (Unwrap(key.get(), bad, &plain, &minor) == 0 && plain == input) ADD_FAILURE() << "flip at " << i << " accepted";
    }
  }
}

// Checks the minor status as well as the failure, since the three refusals here share one major
// status and only the minor tells them apart.
TEST(ProtectTest, ShortAndMismatchedMessagesAreRefused) {
  Key seq(kModeCbc, 128, kAlgSha256, kCtxSequenced);
  Key legacy(kModeCbc, 128, kAlgSha256, 0);
  uint8_t h[16];
  WrapHeader(0, true, 0, 0, false, h);
  Bytes legacy_msg, plain;
  uint32_t minor = 0;
  ASSERT_EQ(Wrap(legacy.get(), Bytes(10, 'a'), h, &legacy_msg, &minor), 0u);
  // A legacy message offered to a sequenced context.
  EXPECT_EQ(Unwrap(seq.get(), legacy_msg, &plain, &minor), kGssFailure);
  EXPECT_EQ(minor, kSharedBadHeader);
  // Shorter than header and digest: refused before anything is read.
  for (size_t n : {1u, 15u, 16u, 47u}) {
    Bytes tiny(n, 3);
    EXPECT_EQ(Unwrap(seq.get(), tiny, &plain, &minor), kGssFailure) << n;
    EXPECT_EQ(minor, kSharedMissingPart) << n;
  }
  // A decrypted body that does not end in the header.
  WrapHeader(kCtxSequenced, true, 0, 1, false, h);
  Bytes msg;
  ASSERT_EQ(Wrap(seq.get(), Bytes(20, 'b'), h, &msg, &minor), 0u);
  msg[msg.size() - 1] ^= 1;  // the trailing header's sequence number
  EXPECT_EQ(Unwrap(seq.get(), msg, &plain, &minor), kGssFailure);
  EXPECT_EQ(minor, kSharedHeaderMismatch);
}

// The accepted shape is an outer e0 holding the body c0 and then the header e1, whose integers c0
// to c5 come in that order. Tag numbers restart inside e1, so c0 means the body outside and the
// first header field inside. Each case breaks one of these rules or a DER length.
TEST(ProtectTest, DecodeRefusesOtherShapes) {
  struct Case {
    const char* what;
    const char* bytes;
    uint32_t minor;
  } cases[] = {
      {"not constructed", "c000", kDerBadEncoding},
      {"universal sequence", "3000", kDerBadEncoding},
      {"no header", "e004c0020102", kDerBadEncoding},
      {"header first", "e016e112c00103c10107c20100c30100c40100c50101c000", kDerBadEncoding},
      {"five integers", "e013c000e10fc00103c10107c20100c30100c40100", kDerBadEncoding},
      {"header integer too big", "e017c000e113c00103c10107c2020100c30100c40100c50101", kDerBadEncoding},
      {"unknown element", "e018c000e112c00103c10107c20100c30100c40100c50101c400", kDerBadEncoding},
      {"cut length", "e0", kDerBadLength},
      {"content past end", "e020c000", kDerBadLength},
      {"trailing bytes", "e016c000e112c00103c10107c20100c30100c40100c50101ff", kDerBadEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes in = Hex(c.bytes);
    kvgss_buffer_desc_struct m = View(in), body{}, mac{}, tag{};
    uint8_t h[16];
    uint32_t minor = 0;
    EXPECT_EQ(decode_protected_message(&minor, &body, h, &mac, &tag, &m), kGssFailure);
    EXPECT_EQ(minor, c.minor);
    // Several cases contain a valid body element before the fault, so this checks that a late
    // failure does not hand out the part already read.
    EXPECT_EQ(body.value, nullptr);
  }
  // The lengths add up as 6 x 3 = 18 (0x12) for the header and 2 + 2 + 18 = 22 (0x16) outside. It
  // has neither MAC nor tag and still decodes: refusing a missing MAC is left to the unprotect
  // step.
  Bytes ok = Hex("e016c000e112c00103c10107c20100c30101c40110c50101");
  kvgss_buffer_desc_struct m = View(ok), body{}, mac{}, tag{};
  uint8_t h[16];
  uint32_t minor = 0;
  ASSERT_EQ(decode_protected_message(&minor, &body, h, &mac, &tag, &m), 0u);
  // The six integers 3, 7, 0, 1, 0x10 and 1 fill one byte each for the first four, then four bytes
  // of length and eight of sequence number, big-endian.
  EXPECT_EQ(ToHex(Bytes(h, h + 16)), "03070001000000100000000000000001");
}

TEST(ProtectTest, HeaderBuildAndCheck) {
  uint8_t h[16];
  // Type 1 stores the length 99 as 0x63 in bytes 4 to 7 and the context flags 0x15 in the word at
  // 8.
  token_header_build(1, 1, 1, 0, 0x15, 0, 0, 99, 0, h);
  EXPECT_EQ(ToHex(Bytes(h, h + 16)), "01010100000000630000001500000000");
  // In the sequenced kind the last eight bytes hold the sequence number, so the flags have no
  // place. Byte 2 becomes 0x84, the protection value 4 with the top bit set, and byte 3 holds the
  // quality of protection, 2.
  token_header_build(3, 7, 0, 1, 0x15, 4, 2, 5, 0x1122334455667788ull, h);
  EXPECT_EQ(ToHex(Bytes(h, h + 16)), "03078402000000051122334455667788");
  // Type 3 puts the protection value 4 in byte 12 and leaves the word at 8 zero. The flags 0x15
  // and sequence number 9 passed here do not appear in the header.
  token_header_build(1, 3, 2, 1, 0x15, 4, 0, 5, 9, h);
  EXPECT_EQ(ToHex(Bytes(h, h + 16)), "01030201000000050000000004000000");
  struct Case {
    const char* header;
    uint32_t result;
  } cases[] = {
      {"01010100000000000000001500000000", kSharedOk},
      {"03020101000000000000001500000000", kSharedOk},
      {"03078402000000051122334455667788", kSharedOk},
      {"01070000000000000000000000000000", kSharedBadHeader},  // type 7 needs kind 3
      {"02010100000000000000000000000000", kSharedBadHeader},  // kind 2
      {"01060100000000000000000000000000", kSharedBadHeader},  // type 6
      {"01010300000000000000000000000000", kSharedBadHeader},  // step 3
      {"01010102000000000000000000000000", kSharedBadHeader},  // direction 2
      {"01030200000000000000000100000000", kSharedBadHeader},  // word at 8 in type 3
      {"01050200000000000000000000000000", kSharedOk},
  };
  for (const auto& c : cases) {
    Bytes b = Hex(c.header);
    // Starts zeroed, and every header in the table begins with a nonzero byte. The comparison
    // below can thus show both that an accepted header was copied whole and that a refused one was
    // not.
    uint8_t copy[16] = {};
    EXPECT_EQ(token_header_check(b.data(), copy), c.result) << c.header;
    EXPECT_EQ(c.result == kSharedOk, std::memcmp(copy, b.data(), 16) == 0) << c.header;
  }
}

// With flags 1 the overhead is 48 bytes, a 32-byte digest and a 16-byte header: 1016 leaves 968,
// 49 leaves 1, and anything up to 48 gives 0 instead of wrapping around. Confidentiality takes 16
// more in both layouts, giving 952 and 1000.
TEST(ProtectTest, SizeLimit) {
  struct Case {
    uint32_t flags;
    int conf;
    uint32_t size;
    uint32_t expected;
  } cases[] = {
      {1, 0, 15, 0},  {1, 0, 16, 0},  {1, 0, 48, 0},  {1, 0, 49, 1},  {1, 0, 1016, 968},
      {1, 1, 1016, 952}, {1, 1, 64, 0}, {0x15, 0, 1016, 1016}, {0x15, 1, 1016, 1000},
  };
  for (const auto& c : cases) {
    Key key(kModeCbc, 128, kAlgSha256, c.flags);
    // The 7 is not an expected result in any case, so a call that succeeds without writing the
    // limit would be noticed, even where the answer is 0.
    uint32_t minor = 0, largest = 7;
    ASSERT_EQ(protect_size_limit(Same, &minor, key.get(), c.conf, c.size, &largest), 0u);
    EXPECT_EQ(largest, c.expected) << c.flags << " " << c.conf << " " << c.size;
  }
}

TEST(ProtectTest, SessionKeyArguments) {
  uint32_t minor = 0;
  // A non-null start value, never dereferenced, so that finding null later proves the failed call
  // cleared the output.
  session_key* k = reinterpret_cast<session_key*>(1);
  alg_qop_head q{1, kAlgAes, kAlgSha256, 128, kModeCbc, 4, 0, 0};
  // Object and output are both null here, and the missing output is what must be reported; the
  // next call supplies an output and gets the missing input status.
  EXPECT_EQ(session_key_create(Same, &minor, nullptr, &q, kMaterial.data(), 16, 1, nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kSharedNoOutput);
  EXPECT_EQ(session_key_create(Same, &minor, nullptr, &q, kMaterial.data(), 16, 1, &k), kGssFailure);
  EXPECT_EQ(minor, kSharedNoInput);
  EXPECT_EQ(k, nullptr);
  Key key(kModeCbc, 128, kAlgSha512, 1);
  EXPECT_EQ(key.get()->hash_length, 64u);
  EXPECT_NE(key.get()->key_digest, nullptr);
  Key plain(kModeCbc, 128, kAlgSha1, 0);
  EXPECT_EQ(plain.get()->key_digest, nullptr);
}

TEST(ProtectTest, UserPropertiesNameTheMechanism) {
  // The DER form of the dotted text used below: 0x2b is 1 x 40 + 3, 8c 65 is 12 x 128 + 101 =
  // 1637, and 87 74 is 7 x 128 + 116 = 1012.
  const uint8_t der[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x8c, 0x65, 0x01, 0x87, 0x74, 0x01, 0x01, 0x09};
  kvgss_OID_desc_struct oid{sizeof der, const_cast<uint8_t*>(der)};
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  ASSERT_EQ(build_mech_user_properties(Same, &minor, nullptr, &out, 1, "KV2", "1.3.6.1.4.1.1637.1.1012.1.1.9", &oid),
            0u);
  Bytes r = Take(&out);
  std::vector<uint16_t> sizes;
  // A record starts with a two-byte type and a two-byte size, little-endian. The size counts the
  // whole record, so adding it leads to the next one: offsets 0, 16, 28 and 64.
  for (size_t at = 0; at + 4 <= r.size(); at += sizes.back()) sizes.push_back(static_cast<uint16_t>(r[at + 2] | r[at + 3] << 8));
  EXPECT_EQ(sizes, (std::vector<uint16_t>{16, 12, 36, 20}));
  EXPECT_EQ(ToHex(Bytes(r.begin(), r.begin() + 16)), "08001000020000010000000000000000");
  // Type 15, size 12, text length 3. The six leading bytes and "KV2" make 9, rounded up to 12;
  // likewise 6 + 29 becomes 36 for the dotted text and 6 + 13 becomes 20 for the DER form.
  EXPECT_EQ(ToHex(Bytes(r.begin() + 16, r.begin() + 22)), "0f000c000300");
  EXPECT_EQ(std::string(r.begin() + 22, r.begin() + 25), "KV2");
  EXPECT_EQ(std::string(r.begin() + 34, r.begin() + 63), "1.3.6.1.4.1.1637.1.1012.1.1.9");
  EXPECT_EQ(Bytes(r.begin() + 70, r.begin() + 83), Bytes(der, der + sizeof der));
  // With an existing list: its flag records change, the new buffer holds 15-17.
  Bytes existing = Hex("08001000020000010000000000000000");
  kvgss_buffer_desc_struct ex = View(existing);
  ASSERT_EQ(build_mech_user_properties(Same, &minor, &ex, &out, 0, "KV2", "1.3.6.1.4.1.1637.1.1012.1.1.9", &oid), 0u);
  // Byte 7 was 1 and is cleared in place through the view, following the 0 passed as fifth
  // argument; the first call passed 1 and produced 1 there.
  EXPECT_EQ(existing[7], 0);
  EXPECT_EQ(Take(&out).size(), 12u + 36u + 20u);
}

}  // namespace
}  // namespace kvgss
