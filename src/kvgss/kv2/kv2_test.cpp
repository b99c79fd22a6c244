/*
 * Runs both ends of KV2 in one process, through the slots of the mechanism function table. A Peers
 * object holds an initiator and an acceptor and passes tokens between them; the tests then protect
 * messages across the pair or look into the context records directly. Refusal tests alter bytes of
 * genuine tokens and compare the exact major and minor. The settings and the mechanism record are
 * shared by the tests, so the fixture resets the settings before each one, and tests that edit the
 * record's legacy fields put the old values back.
 */
#include "src/kvgss/kv2/kv2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/alg/dh_groups.h"
#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2_internal.h"
#include "src/kvgss/kv2/kv2_test_util.h"
#include "src/kvgss/protect/der_fields.h"

namespace kvgss {
namespace {

using kv2test::Buffer;
using kv2test::Levels;
using kv2test::Peers;
using Bytes = std::vector<uint8_t>;

// The setting that adds key confirmation to the handshake; with 1 the initiator needs a third
// call, in which it reads the acceptor's verdict.
constexpr uint16_t kVerifyDhKey = 27;

// Configures the mechanism once for the suite and puts the settings back to a known start before
// each test, so that a test may change them freely.
class Kv2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string trail;
    table_ = kv2test::ConfigureKv2(&trail);
    // A fatal assertion leaves just the function it stands in, so the tests would still start;
    // SetUp therefore tests table_ again.
    ASSERT_NE(table_, nullptr) << trail;
    kvgss_mech_record* r = kv2test::Kv2Record();
    // Copied by value, so tests can build altered QOPs from these records without touching the
    // configuration.
    builtin_qops_.assign(r->levels[0], r->levels[0] + r->level_count[0]);
  }
  void SetUp() override {
    ASSERT_NE(table_, nullptr);
    *kv2_settings_for_testing() = {0, 1, 1};
    // Key confirmation starts switched off, even after a test that left it on.
    kv2test::SetKv2Bool(kVerifyDhKey, 0);
  }
  // The slots deal in void pointers; the cast lets tests read and change fields that no slot
  // reports.
  static kv2::context* Ctx(void* c) { return static_cast<kv2::context*>(c); }

  static const kvgss_mech_function_table* table_;
  static std::vector<alg_qop> builtin_qops_;
};
const kvgss_mech_function_table* Kv2Test::table_ = nullptr;
std::vector<alg_qop> Kv2Test::builtin_qops_;

std::string Describe(const alg_qop& q) {
  return "AES-" + std::to_string(q.head.key_length) + " mode " + std::to_string(q.head.mode) + " hash " +
         std::to_string(q.head.integrity);
}

// Wraps on `from`, unwraps on `to`; returns the unwrap major.
uint32_t RoundTrip(const kvgss_mech_function_table* t, void* from, void* to, int conf, int qop, const Bytes& msg,
                   Bytes* got = nullptr) {
  // The descriptor has no const form of its value, hence the cast; wrap receives it as a pointer
  // to a const descriptor.
  kvgss_buffer_desc_struct in{msg.size(), const_cast<uint8_t*>(msg.data())};
  Buffer wrapped, plain;
  uint32_t minor = 0;
  // Starting at -1, which is neither a valid conf state nor a QOP index, shows whether the slots
  // really wrote their results.
  int conf_state = -1, qop_state = -1;
  EXPECT_EQ(t->wrap(&minor, from, conf, qop, &in, &conf_state, &wrapped.b), 0u) << std::hex << minor;
  EXPECT_EQ(conf_state, conf);
  int back_conf = -1;
  uint32_t major = t->unwrap(&minor, to, &wrapped.b, &plain.b, &back_conf, &qop_state);
  // Success and the sequence verdicts still deliver the message, so its contents are compared for
  // them; errors have larger values and deliver nothing to compare.
  if (major <= kGssGapToken) {
    EXPECT_EQ(plain.Bytes(), msg);
    EXPECT_EQ(back_conf, conf);
    EXPECT_EQ(qop_state, qop);
  }
  if (got) *got = plain.Bytes();
  return major;
}

// Twelve QOPs with confirmation off and on make 24 handshakes. Each is followed by 16 round trips
// (four indexes, two conf values, two directions) and four MICs.
TEST_F(Kv2Test, HandshakeAndProtectionForEveryConfiguredQop) {
  ASSERT_EQ(builtin_qops_.size(), 12u);
  for (const alg_qop& q : builtin_qops_) {
    for (int confirm = 0; confirm < 2; ++confirm) {
      SCOPED_TRACE(Describe(q) + (confirm ? " with confirmation" : ""));
      // Offers a single QOP, so the negotiation has one possible outcome for this pass.
      Levels levels({&q});
      kv2test::SetKv2Bool(kVerifyDhKey, confirm);
      Peers p(table_);
      ASSERT_EQ(p.Handshake(), 0u) << std::hex << p.last_minor;
      // One major per call, initiator first, where 1 means that another token is needed.
      // Confirmation adds a round: the initiator's second call returns 1 as well, and its third
      // reads the verdict and returns 0.
      EXPECT_EQ(p.majors, confirm ? (std::vector<uint32_t>{1, 1, 1, 0, 0}) : (std::vector<uint32_t>{1, 1, 0, 0}));
      // The value InquireContext gives for an established context with both detections on: 0x1B0 +
      // 4 + 8.
      EXPECT_EQ(p.init_flags, 0x1BCu);
      EXPECT_EQ(Ctx(p.ictx)->flags, 0x15u);
      EXPECT_EQ(Ctx(p.ictx)->prime_length, 256u);
      // The one QOP on offer fills the four places of the context.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(Ctx(p.ictx)->qops[i].head.mode, q.head.mode);
      // The confirmation consumed the initiator's first send number.
      EXPECT_EQ(Ctx(p.ictx)->send_sequence, confirm ? 2u : 1u);
      // The zero byte and 0xFF show that messages are handled by length and not as text.
      const Bytes msg = {'s', 'e', 'l', ' ', '1', 0, 0xFF};
      for (int qop = 0; qop < 4; ++qop) {
        for (int conf = 0; conf < 2; ++conf) {
          EXPECT_EQ(RoundTrip(table_, p.ictx, p.actx, conf, qop, msg), 0u);
          // 3000 is not a multiple of 16, so the last cipher block is a partial one, as it is with
          // the 7-byte message.
          EXPECT_EQ(RoundTrip(table_, p.actx, p.ictx, conf, qop, Bytes(3000, 'r')), 0u);
        }
        kvgss_buffer_desc_struct in{msg.size(), const_cast<uint8_t*>(msg.data())};
        Buffer mic;
        uint32_t minor = 0;
        int qop_state = -1;
        ASSERT_EQ(table_->get_mic(&minor, p.ictx, qop, &in, &mic.b), 0u);
        // The MIC takes its number from the same counter as the wraps before it, so a result of 0
        // also shows that the two kinds count together.
        EXPECT_EQ(table_->verify_mic(&minor, p.actx, &in, &mic.b, &qop_state), 0u) << std::hex << minor;
        EXPECT_EQ(qop_state, qop);
      }
    }
  }
}

// Gives the four QOPs different key lengths, so that a wrong offset or order in cutting the secret
// changes at least one key.
TEST_F(Kv2Test, QopKeysAreCutFromTheSharedSecretInTurn) {
  // Starts from a configured record and replaces just its head, so the other fields stay valid.
  std::vector<alg_qop> q(4, builtin_qops_[0]);
  const int bits[] = {128, 192, 256, 128};
  const int32_t hashes[] = {kAlgSha256, kAlgSha256, kAlgSha256, kAlgSha1};
  for (int i = 0; i < 4; ++i) {
    q[i].head = {1, kAlgAes, hashes[i], bits[i], i == 3 ? kModeCbc : kModeGcm, kPaddingPkcs5, 0, 0};
  }
  // The client only takes QOPs it offers and has configured for the level.
  Levels levels({&q[0], &q[1], &q[2], &q[3]});
  Peers p(table_);
  ASSERT_EQ(p.Handshake(), 0u) << std::hex << p.last_minor;
  kv2::context* c = Ctx(p.ictx);
  // As long as the 2048-bit prime: 2048 / 8 = 256 bytes.
  Bytes secret(256);
  uint32_t len = 256, minor = 0;
  // The alg calls report success as 1, while the slots and session_key_create use 0.
  ASSERT_EQ(alg_dh_get(c->dh, kDhWhichSecret, secret.data(), &len, &minor), 1);
  // Running sums of the key sizes in bytes: 16, then 16 + 24 = 40, then 40 + 32 = 72. The last key
  // takes 16 bytes and ends at 88, well inside the secret.
  const uint32_t offsets[] = {0, 16, 40, 72};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c->qops[i].head.key_length, bits[i]);
    // K = H(the key's slice); an independent session key over that slice
    // must agree with the context's.
    alg_qop_object* obj = alg_qop_create(&c->qops[i].head, &minor);
    session_key* k = nullptr;
    // 0x15 is the flags word of a context with four QOPs, as the handshake test checks; the key is
    // made with the same flags as the context's own.
    ASSERT_EQ(session_key_create(KV2_map_shared_status, &minor, obj, &c->qops[i].head, secret.data() + offsets[i],
                                 static_cast<uint32_t>(bits[i] / 8), 0x15, &k),
              0u);
    EXPECT_EQ(Bytes(k->key_digest, k->key_digest + k->hash_length),
              Bytes(c->keys[i]->key_digest, c->keys[i]->key_digest + k->hash_length));
    // The key was made with obj, so it is released first.
    session_key_release(KV2_map_shared_status, nullptr, &k);
    alg_qop_free(obj, nullptr);
    // The digests above were compared for the initiator alone; the round trip shows that the
    // acceptor cut the same keys.
    EXPECT_EQ(RoundTrip(table_, p.ictx, p.actx, 1, i, Bytes(100, 'k')), 0u);
  }
}

// Wraps three messages, delivers them in a chosen order and checks the verdict on each delivery
// under different detection settings.
TEST_F(Kv2Test, SequenceVerdicts) {
  struct Case {
    const char* what;
    int replay, sequence;
    // Numbers start at 1. In the gap case message 1 (number 2) arrives while 1 is expected; the
    // receiver then expects 2, so number 1 is one behind and counts as a duplicate. After three
    // messages in order it expects 4, and number 1 is further behind and counts as old.
    std::vector<int> order;  // which of three wrapped messages, in unwrap order
    std::vector<uint32_t> majors;
  } cases[] = {
      {"in order", 1, 1, {0, 1, 2}, {0, 0, 0}},
      // The receiver does not resynchronise: after the gap it expects 2.
      {"gap, then the skipped one", 1, 1, {1, 0}, {kGssGapToken, kGssDuplicateToken}},
      {"old", 1, 1, {0, 1, 2, 0}, {0, 0, 0, kGssOldToken | kGssUnseqToken}},
      {"old without sequence detection", 1, 0, {0, 1, 2, 0}, {0, 0, 0, kGssOldToken}},
      {"gap unnoticed without sequence detection", 1, 0, {2}, {0}},
      {"duplicate", 1, 1, {0, 0}, {0, kGssDuplicateToken}},
      {"duplicate unnoticed without detection", 0, 0, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *kv2_settings_for_testing() = {0, c.replay, c.sequence};
    // A new pair for each case starts the counters again, under the settings made just before.
    Peers p(table_);
    ASSERT_EQ(p.Handshake(), 0u);
    // The three are wrapped before the first is unwrapped, so they carry consecutive numbers and
    // can be delivered in any order.
    std::vector<Buffer> wrapped(3);
    for (int i = 0; i < 3; ++i) {
      Bytes m(10, static_cast<uint8_t>('a' + i));
      kvgss_buffer_desc_struct in{m.size(), m.data()};
      uint32_t minor = 0;
      ASSERT_EQ(table_->wrap(&minor, p.ictx, 1, 0, &in, nullptr, &wrapped[i].b), 0u);
    }
    for (size_t k = 0; k < c.order.size(); ++k) {
      Buffer plain;
      uint32_t minor = 0;
      EXPECT_EQ(table_->unwrap(&minor, p.actx, &wrapped[c.order[k]].b, &plain.b, nullptr, nullptr), c.majors[k]) << k;
      // The text is delivered even with a gap, old or duplicate verdict, so a caller has to look
      // at the major to notice a replay.
      EXPECT_EQ(plain.Bytes(), Bytes(10, static_cast<uint8_t>('a' + c.order[k])));
    }
  }
}

TEST_F(Kv2Test, TamperedAndReflectedMessagesAreRefused) {
  Peers p(table_);
  ASSERT_EQ(p.Handshake(), 0u);
  Bytes m(64, 'q');
  kvgss_buffer_desc_struct in{m.size(), m.data()};
  Buffer wrapped;
  uint32_t minor = 0;
  ASSERT_EQ(table_->wrap(&minor, p.ictx, 1, 0, &in, nullptr, &wrapped.b), 0u);
  // Kept as the source for the altered and the cut message; the wrapped buffer itself stays intact
  // for the last unwrap.
  const Bytes good = wrapped.Bytes();
  // The built-in Default QOP is GCM96: a changed ciphertext byte fails its tag.
  Bytes bad = good;
  // Flipping a bit keeps the length and the encoding valid, so the message gets as far as
  // decryption.
  bad[10] ^= 0x40;
  kvgss_buffer_desc_struct bin{bad.size(), bad.data()};
  Buffer plain;
  EXPECT_EQ(table_->unwrap(&minor, p.actx, &bin, &plain.b, nullptr, nullptr), kGssFailure);
  EXPECT_EQ(minor, kAesTagFailed);
  // A refused message must not hand out any plaintext.
  EXPECT_EQ(plain.b.value, nullptr);
  // A cut message is a malformed encoding.
  kvgss_buffer_desc_struct cut{good.size() - 1, const_cast<uint8_t*>(good.data())};
  EXPECT_EQ(table_->unwrap(&minor, p.actx, &cut, &plain.b, nullptr, nullptr), kGssFailure);
  // The encoding is read before the header is checked, so the reader's minor appears here and not
  // kKv2BadHeader.
  EXPECT_EQ(minor, 0xE3000115u);
  // Our own message handed back to us.
  EXPECT_EQ(table_->unwrap(&minor, p.ictx, &wrapped.b, &plain.b, nullptr, nullptr), kGssFailure);
  // The acceptor takes the same bytes below, so the header is well formed and it is the direction
  // test in FromPeer that refuses them.
  EXPECT_EQ(minor, kKv2BadHeader);
  // Failures consumed no sequence number: the genuine message is in order.
  EXPECT_EQ(table_->unwrap(&minor, p.actx, &wrapped.b, &plain.b, nullptr, nullptr), 0u);
  EXPECT_EQ(plain.Bytes(), m);
  // A MIC over other bytes.
  Buffer mic;
  ASSERT_EQ(table_->get_mic(&minor, p.actx, 2, &in, &mic.b), 0u);
  // The descriptor points at this vector, so the change is seen by verify_mic; it must come after
  // the comparison with the unwrapped text above.
  m[0] ^= 1;
  EXPECT_EQ(table_->verify_mic(&minor, p.ictx, &in, &mic.b, nullptr), kGssBadMic);
  // One byte less than the header at the end of a MIC token, so no header can be read.
  kvgss_buffer_desc_struct short_mic{15, mic.b.value};
  EXPECT_EQ(table_->verify_mic(&minor, p.ictx, &in, &short_mic, nullptr), kGssDefectiveToken);
  EXPECT_EQ(minor, kKv2BadHeader);
}

// Pins the major and minor of each refusal. The pairs differ between slots for similar mistakes,
// and callers can tell them apart.
TEST_F(Kv2Test, MessageSlotArgumentChecks) {
  Peers p(table_);
  ASSERT_EQ(p.Handshake(), 0u);
  Bytes m(5, 'x');
  kvgss_buffer_desc_struct in{m.size(), m.data()}, none{0, nullptr};
  Buffer out;
  uint32_t minor = 0;
  struct Case {
    const char* what;
    uint32_t major, minor;
  };
  // The slot call is an argument of check, so it has finished and set minor before the body
  // compares it; the reference capture makes that value visible.
  auto check = [&](const Case& c, uint32_t major) {
    EXPECT_EQ(major, c.major) << c.what;
    EXPECT_EQ(minor, c.minor) << c.what;
  };
  check({"wrap null context", 0x01080000, kKv2BadContext}, table_->wrap(&minor, nullptr, 1, 0, &in, nullptr, &out.b));
  check({"wrap no output", kGssCallInaccessibleWrite, kKv2NoOutput}, table_->wrap(&minor, p.ictx, 1, 0, &in, nullptr, nullptr));
  check({"wrap qop 4", kGssBadQop, kKv2BadInput}, table_->wrap(&minor, p.ictx, 1, 4, &in, nullptr, &out.b));
  check({"wrap null input", kGssCallInaccessibleRead, kKv2BadInput}, table_->wrap(&minor, p.ictx, 1, 0, nullptr, nullptr, &out.b));
  check({"wrap empty input", kGssFailure, kKv2UnexpectedToken}, table_->wrap(&minor, p.ictx, 1, 0, &none, nullptr, &out.b));
  check({"unwrap empty", kGssFailure, kKv2BadInput}, table_->unwrap(&minor, p.ictx, &none, &out.b, nullptr, nullptr));
  check({"mic empty message", kGssFailure, kKv2UnexpectedToken}, table_->get_mic(&minor, p.ictx, 0, &none, &out.b));
  check({"verify empty token", kGssDefectiveToken, kKv2BadHeader}, table_->verify_mic(&minor, p.ictx, &in, &none, nullptr));
  // A value other than 0 shows that the slot cleared it.
  uint32_t largest = 9;
  check({"size limit 15", 0, kKv2Ok}, table_->wrap_size_limit(&minor, p.ictx, 1, 0, 15, &largest));
  EXPECT_EQ(largest, 0u);
  check({"size limit 1000", 0, kKv2Ok}, table_->wrap_size_limit(&minor, p.ictx, 1, 0, 1000, &largest));
  // Comes to 984 for 1000 bytes, with QOP 0 and confidentiality.
  EXPECT_EQ(largest, 1000u - 16 - 16 - 32 + 48);
  // A context without four QOPs takes index 0 only.
  Ctx(p.ictx)->flags &= ~kCtxFourQops;
  // The context still holds its key for index 1, so the refusal comes from QopLimit alone, which
  // is now 0.
  check({"legacy qop 1", kGssBadQop, kKv2BadInput}, table_->wrap(&minor, p.ictx, 1, 1, &in, nullptr, &out.b));
  Ctx(p.ictx)->flags |= kCtxFourQops;
  // Not ready before the answer is read.
  Peers fresh(table_);
  Buffer first;
  // The offer is out but no answer has been read, so the initiator has a context without keys.
  ASSERT_EQ(fresh.Init(nullptr, &first), 1u);
  check({"wrap not ready", kGssFailure, kKv2NotReady}, table_->wrap(&minor, fresh.ictx, 1, 0, &in, nullptr, &out.b));
  // Export hands out the secret and deletes the context.
  Buffer token;
  check({"export", 0, kKv2Ok}, table_->export_sec_context(&minor, &p.ictx, &token.b));
  // Export went through the address of the pointer and cleared it; the two calls at the end rely
  // on that null.
  EXPECT_EQ(p.ictx, nullptr);
  // Four leading bytes, then the secret at the full width of the 256-byte prime.
  EXPECT_EQ(token.b.length, 4u + 256u);
  EXPECT_EQ(token.Bytes()[0], 2);
  // The length is stored low byte first: 0x00 then 0x01 makes 256.
  EXPECT_EQ(token.Bytes()[3] << 8 | token.Bytes()[2], 256);
  check({"export again", 0x01080000, kKv2BadContext}, table_->export_sec_context(&minor, &p.ictx, &token.b));
  // Deleting a null context gives kGssNoContext, a different major from that of the message slots
  // and export.
  check({"delete null", kGssNoContext, kKv2BadContext}, table_->delete_sec_context(&minor, &p.ictx, nullptr));
}

// Each block uses fresh peers and breaks one thing, on the initiator's side, the acceptor's side
// or in the settings.
TEST_F(Kv2Test, ContextEstablishmentRefusals) {
  uint32_t minor = 0;
  // A first call with an input token.
  {
    Peers p(table_);
    Bytes junk(20, 1);
    kvgss_buffer_desc_struct in{junk.size(), junk.data()};
    Buffer out;
    EXPECT_EQ(p.Init(&in, &out), kGssDefectiveToken);
    EXPECT_EQ(p.last_minor, kKv2UnexpectedToken);
    // The refusal comes before a context is handed out, so nothing is left for the caller to
    // delete.
    EXPECT_EQ(p.ictx, nullptr);
  }
  // MechanismIgnoresQop set: no context at all.
  {
    kv2_settings_for_testing()->ignores_qop = 1;
    Peers p(table_);
    Buffer out;
    EXPECT_EQ(p.Init(nullptr, &out), kGssFailure);
    EXPECT_EQ(p.last_minor, 0xE10000ECu);
    // The blocks below share these settings and need a working handshake.
    kv2_settings_for_testing()->ignores_qop = 0;
  }
  // Answers the initiator must refuse.
  struct Case {
    const char* what;
    size_t at;  // byte to change in the answer (or size to cut to when `cut`)
    uint8_t value;
    bool cut;
    uint32_t major, minor;
  } cases[] = {
      {"header type", 1, 5, false, kGssDefectiveToken, kKv2BadHeader},
      {"flags not offered", 11, 0x17, false, kGssDefectiveToken, kKv2UnexpectedToken},
      {"prime length past the token", 22, 0x02, false, kGssDefectiveToken, kKv2UnexpectedToken},
      {"public value length past the token", 29, 0x10, false, kGssDefectiveToken, kKv2UnexpectedToken},
      {"selection cut", 600, 0, true, kGssDefectiveToken, kKv2UnexpectedToken},
      {"shorter than its body offset", 40, 0, true, kGssDefectiveToken, kKv2BadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Peers p(table_);
    Buffer a, b;
    ASSERT_EQ(p.Init(nullptr, &a), 1u);
    ASSERT_EQ(p.Accept(&a.b, &b), 1u);
    // The answer is altered in a copy, because the genuine one is offered again afterwards.
    Bytes answer = b.Bytes();
    if (c.cut) answer.resize(c.at);
    else answer[c.at] = c.value;
    kvgss_buffer_desc_struct in{answer.size(), answer.data()};
    EXPECT_EQ(p.Init(&in, &a), c.major);
    EXPECT_EQ(p.last_minor, c.minor);
    // The context is spent: even the genuine answer is not taken any more.
    EXPECT_EQ(p.Init(&b.b, &a), kGssFailure);
    EXPECT_EQ(p.last_minor, kKv2InternalFailure);
  }
  // The verdict "secrets differ".
  {
    // Stays on for the next block too; the last block switches it off again.
    kv2test::SetKv2Bool(kVerifyDhKey, 1);
    Peers p(table_);
    Buffer a, b;
    ASSERT_EQ(p.Init(nullptr, &a), 1u);
    ASSERT_EQ(p.Accept(&a.b, &b), 1u);
    ASSERT_EQ(p.Init(&b.b, &a), 1u);
    // The initiator has sent its confirmation and now waits for a verdict of one byte.
    EXPECT_EQ(p.last_minor, kKv2ContinueNeeded);
    uint8_t differ = 1;
    kvgss_buffer_desc_struct verdict{1, &differ};
    EXPECT_EQ(p.Init(&verdict, &b), kGssFailure);
    EXPECT_EQ(p.last_minor, kKv2SecretMismatch);
  }
  // The acceptor finds a confirmation that does not decrypt to its secret.
  {
    Peers p(table_);
    Buffer a, b;
    ASSERT_EQ(p.Init(nullptr, &a), 1u);
    ASSERT_EQ(p.Accept(&a.b, &b), 1u);
    ASSERT_EQ(p.Init(&b.b, &a), 1u);
    // Steps over the 16-byte header and 256 bytes of public value and flips a bit 8 bytes into the
    // confirmation, at index 280.
    static_cast<uint8_t*>(a.b.value)[16 + 256 + 8] ^= 1;
    EXPECT_EQ(p.Accept(&a.b, &b), kGssFailure);
    EXPECT_EQ(p.last_minor, kKv2SecretMismatch);
    // Although the call fails, the acceptor still produces the one-byte verdict 1, the same byte
    // that made the initiator fail in the block above.
    EXPECT_EQ(b.Bytes(), Bytes{1});
  }
  // An offer without four QOPs needs a legacy QOP, which the built-in
  // configuration does not have.
  {
    kv2test::SetKv2Bool(kVerifyDhKey, 0);
    Peers p(table_);
    Buffer a, b;
    ASSERT_EQ(p.Init(nullptr, &a), 1u);
    // Clears the low byte of the offered flags word, as an older client would send it.
    static_cast<uint8_t*>(a.b.value)[11] = 0;
    EXPECT_EQ(p.Accept(&a.b, &b), kGssFailure);
    EXPECT_EQ(p.last_minor, kKv2NoLegacyQop);
    EXPECT_EQ(p.actx, nullptr);
  }
  (void)minor;
}

// The acceptor's answer carries the configured group: with four QOPs the
// published 2048-bit group, in the legacy form the library's 640-bit prime;
// both with generator 5 at the prime's full width.
TEST_F(Kv2Test, AnswerCarriesTheConfiguredGroup) {
  // The record outlives the test, so its legacy fields are saved here and put back at the end.
  kvgss_mech_record* r = kv2test::Kv2Record();
  const int32_t saved_has = r->has_legacy;
  const alg_qop_head saved_head = r->legacy_head;
  r->has_legacy = 1;
  r->legacy_head = {1, kAlgAes, kAlgSha256, 128, kModeCbc, kPaddingPkcs5, 0, 0};
  for (int bits : {2048, 640}) {
    SCOPED_TRACE(bits);
    Peers p(table_);
    Buffer a, b;
    ASSERT_EQ(p.Init(nullptr, &a), 1u);
    // Flags of 0 make the acceptor choose the legacy form. The initiator never reads the answer,
    // so its own state does not matter.
    if (bits == 640) static_cast<uint8_t*>(a.b.value)[11] = 0;
    ASSERT_EQ(p.Accept(&a.b, &b), 1u);
    const Bytes answer = b.Bytes();
    const dh_group* g = dh_group_for_bits(bits);
    ASSERT_NE(g, nullptr);
    const Bytes prime = dh_hex_bytes(g->prime_hex), generator = dh_hex_bytes(g->generator_hex);
    const size_t n = prime.size();
    // The prime, generator and public value follow the first 80 bytes, n bytes each: 80 + 3 * 256
    // = 848 for 2048 bits and 80 + 3 * 80 = 320 for 640 bits.
    ASSERT_GE(answer.size(), 80 + 3 * n);
    EXPECT_EQ(Bytes(answer.begin() + 80, answer.begin() + 80 + static_cast<long>(n)), prime);
    EXPECT_EQ(Bytes(answer.begin() + 80 + static_cast<long>(n), answer.begin() + 80 + 2 * static_cast<long>(n)),
              generator);
    // The generator is padded in front to the width of the prime, so its value sits in the last
    // byte.
    EXPECT_EQ(generator.back(), 5);
    // 256 has a low byte of 0 and 80 fits whole, so the two groups give 0 and 80.
    EXPECT_EQ(answer[23], static_cast<uint8_t>(n));  // length of p, low byte
  }
  r->has_legacy = saved_has;
  r->legacy_head = saved_head;
}

// An initiator that offers flags 0 (an older client) gets the legacy form:
// the 640-bit group, one QOP, no sequence numbers, headers of kind 1.
TEST_F(Kv2Test, LegacyFormWithALegacyQop) {
  kvgss_mech_record* r = kv2test::Kv2Record();
  const int32_t saved_has = r->has_legacy;
  const alg_qop_head saved_head = r->legacy_head;
  r->has_legacy = 1;
  r->legacy_head = {1, kAlgAes, kAlgSha256, 256, kModeCbc, kPaddingPkcs5, 0, 0};
  Peers p(table_);
  Buffer a, b;
  ASSERT_EQ(p.Init(nullptr, &a), 1u);
  static_cast<uint8_t*>(a.b.value)[11] = 0;  // the offered flags word
  ASSERT_EQ(p.Accept(&a.b, &b), 1u);
  EXPECT_EQ(token_header_version(static_cast<uint8_t*>(b.b.value)), 1);
  // The initiator did offer four QOPs; it goes by the flags in the answer and falls back to the
  // legacy form.
  ASSERT_EQ(p.Init(&b.b, &a), 0u) << std::hex << p.last_minor;
  ASSERT_EQ(p.Accept(&a.b, &b), 0u) << std::hex << p.last_minor;
  EXPECT_EQ(Ctx(p.ictx)->flags, 0u);
  // 640 bits are 80 bytes.
  EXPECT_EQ(Ctx(p.ictx)->prime_length, 80u);
  // Lacks the 4 and 8 of the full form, since there are no sequence numbers to detect anything
  // with.
  EXPECT_EQ(p.init_flags, 0x1B0u);
  for (int conf = 0; conf < 2; ++conf) {
    Bytes m(50, 'L');
    kvgss_buffer_desc_struct in{m.size(), m.data()};
    Buffer wrapped, plain;
    uint32_t minor = 0;
    ASSERT_EQ(table_->wrap(&minor, p.ictx, conf, 0, &in, nullptr, &wrapped.b), 0u);
    // In the legacy form the header follows the message, as its last 16 bytes.
    const auto* h = static_cast<uint8_t*>(wrapped.b.value) + wrapped.b.length - 16;
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 3);
    // The header records here whether the message was encrypted.
    EXPECT_EQ(h[12], conf ? 4 : 0);
    EXPECT_EQ(table_->unwrap(&minor, p.actx, &wrapped.b, &plain.b, nullptr, nullptr), 0u) << std::hex << minor;
    EXPECT_EQ(plain.Bytes(), m);
    // Replays are not detected without sequence numbers.
    plain.Reset();
    EXPECT_EQ(table_->unwrap(&minor, p.actx, &wrapped.b, &plain.b, nullptr, nullptr), 0u);
    wrapped.Reset();
    // QOP 0 is the one index a legacy context accepts.
    EXPECT_EQ(table_->wrap(&minor, p.ictx, conf, 1, &in, nullptr, &wrapped.b), kGssBadQop);
  }
  r->has_legacy = saved_has;
  r->legacy_head = saved_head;
}

// An answer whose selection holds three QOP records.
TEST_F(Kv2Test, SelectionOfThreeQopsIsRefused) {
  Peers p(table_);
  Buffer a, b;
  ASSERT_EQ(p.Init(nullptr, &a), 1u);
  ASSERT_EQ(p.Accept(&a.b, &b), 1u);
  Bytes answer = b.Bytes();
  // The lengths in the token are stored high byte first.
  auto u32 = [&](size_t at) {
    return uint32_t{answer[at]} << 24 | uint32_t{answer[at + 1]} << 16 | uint32_t{answer[at + 2]} << 8 | answer[at + 3];
  };
  // Adds the lengths of prime, generator and public value to the 80 bytes before them; with the
  // 2048-bit group the selection starts at 848.
  const size_t sel_at = 80 + u32(20) + u32(24) + u32(28);
  Bytes sel(answer.begin() + static_cast<long>(sel_at), answer.end());
  ASSERT_EQ(sel.size(), u32(36));
  // Keep the outer element's first three children.
  kvgss_buffer_desc_struct sb{sel.size(), sel.data()};
  uint64_t pos = 0, len = 0, consumed = 0;
  int cls = 0, constructed = 0, present = 0;
  uint32_t tag = 0;
  // Gives the start and length of the outer element's contents, from which the children are
  // walked.
  ASSERT_EQ(der_get_header(&sb, &pos, &len, &cls, &constructed, &tag), kMinorOk);
  uint64_t cursor = pos;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(der_next_element(&sb, &cursor, len, &tag, &consumed, &present), kMinorOk);
  Bytes children(sel.begin() + static_cast<long>(pos), sel.begin() + static_cast<long>(cursor));
  // The 8 bytes in front leave room for the new outer header. w tells how many it used; the vector
  // is cut to that before the children are appended.
  Bytes three(8 + children.size());
  kvgss_buffer_desc_struct out{three.size(), three.data()};
  uint64_t w = 0;
  ASSERT_EQ(der_put_constructed(children.size(), tag = 3, 0, kDerPrivate, &w, &out), kMinorOk);
  three.resize(w);
  three.insert(three.end(), children.begin(), children.end());
  answer.resize(sel_at);
  answer.insert(answer.end(), three.begin(), three.end());
  // The length of the new selection goes back high byte first: 300 would be stored as 0, 0, 1, 44.
  // With this and the total length corrected, the count of QOPs is what remains to be refused.
  for (int i = 0; i < 4; ++i) answer[36 + i] = static_cast<uint8_t>(three.size() >> (24 - 8 * i));
  token_header_set_length(static_cast<uint32_t>(answer.size() - 16), answer.data());
  kvgss_buffer_desc_struct in{answer.size(), answer.data()};
  EXPECT_EQ(p.Init(&in, &a), kGssFailure);
  EXPECT_EQ(p.last_minor, kKv2BadQopCount);
}

// Covers the slots that need no handshake first, then the queries on an established pair.
TEST_F(Kv2Test, CredentialsStatusTextsAndQueries) {
  uint32_t minor = 0;
  void* cred = nullptr;
  EXPECT_EQ(table_->acquire_cred(&minor, nullptr, 0, nullptr, 3, &cred, nullptr, nullptr), kGssFailure);
  EXPECT_EQ(minor, kKv2BadInput);
  // A null pointer and a pointer to a null credential get different majors.
  EXPECT_EQ(table_->release_cred(&minor, nullptr), 0x020D0000u);
  EXPECT_EQ(table_->release_cred(&minor, &cred), kGssNoCred);
  EXPECT_EQ(minor, kKv2NoCredential);
  kvgss_OID_set mechs = nullptr;
  uint32_t time = 0;
  ASSERT_EQ(table_->acquire_cred(&minor, nullptr, 0, nullptr, 1, &cred, &mechs, &time), 0u);
  EXPECT_EQ(time, 0xFFFFFFFFu);
  ASSERT_EQ(mechs->count, 1u);
  EXPECT_TRUE(gssp_oid_same(&mechs->elements[0], kv2_oid()));
  // The set belongs to the caller, who has to release it.
  gssp_release_oid_set(nullptr, &mechs);
  EXPECT_EQ(table_->release_cred(&minor, &cred), 0u);
  EXPECT_EQ(cred, nullptr);

  Buffer text;
  // A value other than 0 shows that display_status resets the message context.
  uint32_t ctx = 7;
  EXPECT_EQ(table_->display_status(&minor, kKv2BadQopCount, 2, kv2_oid(), &ctx, &text.b), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(text.b.value), text.b.length),
            "Invalid number of QOPs (Quality of Protection) are returned.");
  EXPECT_EQ(ctx, 0u);
  EXPECT_EQ(table_->display_status(&minor, kKv2NotKv2Status, 2, kv2_oid(), &ctx, &text.b), kGssBadStatus);
  EXPECT_EQ(minor, kKv2NotKv2Status);
  EXPECT_EQ(table_->display_status(&minor, kKv2BadQopCount, 1, kv2_oid(), &ctx, &text.b), kGssBadStatus);
  EXPECT_EQ(table_->display_status(&minor, kKv2BadQopCount, 2, gssp_nt_utf8(), &ctx, &text.b), kGssBadMech);
  EXPECT_EQ(minor, kKv2NotKv2Oid);
  EXPECT_STREQ(KV2_status_text(0xE30001B5), "The digest verification failed.");
  // A code without a text gives a question mark and not a null pointer.
  EXPECT_STREQ(KV2_status_text(0xE30001B6), "?");
  const uint32_t mapped[] = {0x23000190, 0xE300019E, 0xE300019D, 0xE3000199, 0xE300019C, 0xE30001A9, 0xE30001A1,
                             0xE30001AE, 8, 0xE4000146};
  // Shared codes 0 to 7 turn into KV2's own values, while 8 comes back unchanged.
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(KV2_map_shared_status(i), mapped[i]) << i;
  // A code that is already outside the shared range passes through as it is.
  EXPECT_EQ(KV2_map_shared_status(0xE4000146), 0xE4000146u);

  kvgss_OID_set types = nullptr;
  ASSERT_EQ(table_->inquire_names_for_mech(&minor, kv2_oid(), &types), 0u);
  ASSERT_EQ(types->count, 6u);
  EXPECT_TRUE(gssp_oid_same(&types->elements[0], gssp_nt_default()));
  EXPECT_TRUE(gssp_oid_same(&types->elements[4], gssp_nt_ibm1047()));
  gssp_release_oid_set(nullptr, &types);

  Peers p(table_);
  ASSERT_EQ(p.Handshake(), 0u);
  Buffer props;
  ASSERT_EQ(table_->inquire_properties_for_user(&minor, p.actx, &props.b, 0), 0u);
  // The parts add up to 84 bytes.
  EXPECT_EQ(props.b.length, 16u + 12u + 36u + 20u);
  uint32_t flags = 0, lifetime = 0;
  int local = -1, open = -1;
  void* src = nullptr;
  // Output pointers may be null: the target name and mechanism are left out here.
  ASSERT_EQ(table_->inquire_context(&minor, p.ictx, &src, nullptr, &lifetime, nullptr, &flags, &local, &open), 0u);
  EXPECT_EQ(flags, 0x1BCu);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(open, 1);
  // The anonymous name was made for the caller, who releases it.
  gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(&src));
  EXPECT_EQ(table_->inquire_context(&minor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kGssNoContext);
}

}  // namespace
}  // namespace kvgss
