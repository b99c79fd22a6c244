/*
 * Checks that the shared steps undo one another: headers are built and read back in the sequenced
 * and the plain form, and a short text is wrapped and unwrapped under three sets of context flags.
 * The second test sets up a real algorithm object and session key, then builds a header, wraps,
 * reads the header back and unwraps, in that order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss {
namespace {

using Bytes = std::vector<uint8_t>;

// Leaves minors as they are, so a failed assertion prints the shared code itself.
uint32_t Same(uint32_t v) { return v; }

TEST(KeyedContextTest, HeadersOfBothFormsReadBack) {
  struct Case {
    bool sequenced;
    // `legacy_type` is the type the header is expected to carry; in the plain form it differs from
    // the one asked for.
    uint8_t type, legacy_type;
  } cases[] = {{true, kTypeWrap, kTypeWrap}, {true, kTypeMic, kTypeMic},
               {false, kTypeWrap, kTypeLegacyWrap}, {false, kTypeMic, kTypeLegacyMic}};
  for (const auto& c : cases) {
    for (uint8_t direction : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.sequenced) + " " + std::to_string(c.type) + " " + std::to_string(direction));
      uint8_t h[16], expected[16];
      message_header_build(c.sequenced, c.type, direction, kCtxSequenced | kCtxFourQops, true, 2, 0x0102030405, h);
      if (c.sequenced)
        token_header_build(kKindSequenced, c.type, 0, direction, kCtxSequenced | kCtxFourQops, kProtectionEncrypted, 2,
                           0, 0x0102030405, expected);
      else
        token_header_build(kKindPlain, c.legacy_type, 2, direction, 0, kProtectionEncrypted, 0, 0, 0, expected);
      EXPECT_EQ(0, std::memcmp(h, expected, 16));
      ASSERT_EQ(token_header_check(h, nullptr), kSharedOk);
      EXPECT_EQ(message_header_sender(h), direction);
      EXPECT_EQ(message_header_qop(h), c.sequenced ? 2 : 0);
      EXPECT_EQ(message_sequence_verdict(c.sequenced, 0x0102030405, h, true, true), kGssComplete);
    }
  }
  uint8_t h[16];
  message_header_build(true, kTypeWrap, 0, kCtxSequenced, false, 0, 7, h);
  // The header carries 7: an expected number of 7 passes, 8 does not, and a plain reading ignores
  // the number.
  EXPECT_EQ(message_sequence_verdict(true, 7, h, true, true), kGssComplete);
  EXPECT_NE(message_sequence_verdict(true, 8, h, true, true), kGssComplete);  // a replay
  EXPECT_EQ(message_sequence_verdict(false, 8, h, true, true), kGssComplete);
}

TEST(KeyedContextTest, WrapAndUnwrapInEitherLayout) {
  const Bytes material(32, 0x5A);
  // Plain without a sequence, plain with one, and structured, in that order.
  for (uint32_t flags : {0u, kCtxSequenced, kCtxSequenced | kCtxStructured}) {
    SCOPED_TRACE(flags);
    const bool structured = (flags & kCtxStructured) != 0;
    uint32_t minor = 0;
    ASSERT_EQ(alg_initialize(&minor), 1);
    alg_qop_head qop{1, kAlgAes, kAlgSha256, 128, kModeCbc, kPaddingPkcs5, 0, 0};
    alg_qop_object* object = alg_qop_create(&qop, &minor);
    ASSERT_NE(object, nullptr);
    // One 16-byte key serves both cipher and MAC, as build_session_keys does when it cuts four
    // keys.
    ASSERT_EQ(alg_set_cipher_key(object, &qop, material.data(), 16, &minor), 1);
    ASSERT_EQ(alg_set_mac_key(object, &qop, material.data(), 16, &minor), 1);
    session_key* key = nullptr;
    ASSERT_EQ(session_key_create(Same, &minor, object, &qop, material.data(), 16, flags, &key), 0u);

    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    kvgss_buffer_desc_struct in{text.size(), const_cast<uint8_t*>(text.data())}, message{};
    uint8_t h[16];
    message_header_build((flags & kCtxSequenced) != 0, kTypeWrap, 0, flags, true, 0, 0, h);
    ASSERT_EQ(wrap_message(Same, &minor, key, structured, &in, h, &message), 0u) << std::hex << minor;

    uint8_t read[16];
    kvgss_buffer_desc_struct body{}, mac{}, tag{}, out{};
    ASSERT_EQ(read_message_header(&minor, 99, structured, &message, read, &body, &mac, &tag), 0u);
    EXPECT_EQ(message_header_sender(read), 0);
    ASSERT_EQ(unwrap_message(Same, &minor, key, structured, &message, &body, read, &tag, &mac, &out), 0u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length), text);
    std::free(out.value);
    std::free(message.value);

    if (!structured) {  // a plain message shorter than its header fails with the caller's minor
      kvgss_buffer_desc_struct tiny{10, const_cast<uint8_t*>(material.data())};
      EXPECT_EQ(read_message_header(&minor, 99, false, &tiny, read, &body, &mac, &tag), kGssFailure);
      EXPECT_EQ(minor, 99u);
    }
    // The session key goes before the object, which it points to but does not own.
    session_key_release(Same, nullptr, &key);
    alg_qop_free(object, nullptr);
  }
}

}  // namespace
}  // namespace kvgss
