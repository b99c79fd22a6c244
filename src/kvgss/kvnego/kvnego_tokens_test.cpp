/*
 * Exercises the negotiation token code from both directions: contexts are encoded and the bytes
 * compared with hand-written records, and hand-built responses are decoded into a context.
 * Initiator supplies the starting context and Resp builds peer responses with the library's own
 * DER builder. Take moves each library buffer into a vector, so the tests hold no library memory.
 * The last test covers the text log and the binary property records that carry it. No context is
 * shared between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/kvnego/kvnego_internal.h"

namespace kvgss::kvnego {
namespace {

const Bytes kKrb5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const Bytes kOther = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x01};

// Copies the bytes before releasing the buffer, because p points into the memory that
// gssp_release_buffer gives back. The same descriptor can then serve the next call.
Bytes Take(kvgss_buffer_desc_struct* b) {
  const auto* p = static_cast<const uint8_t*>(b->value);
  Bytes out(p, p + b->length);
  gssp_release_buffer(nullptr, b);
  return out;
}
// Searches for a run of bytes anywhere in the token, so an expected record can be checked without
// spelling out the framing around it.
bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// One candidate with a 40-byte token is enough to encode. auth_id stays unset on purpose: tests
// that need a first token to succeed must set it themselves, and EncodingRefusals uses the gap.
context Initiator() {
  context c;
  c.is_initiator = true;
  entry e;
  e.oid = kKrb5;
  e.output_token = Bytes(40, 0x77);
  c.entries.push_back(e);
  return c;
}

TEST(KvnegoTokens, NegMechRecordLayout) {
  context c = Initiator();
  c.auth_id = {'a'};
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  ASSERT_EQ(EncodeToken(&minor, kTokenInit, &c, &out), 0u) << std::hex << minor;
  Bytes t = Take(&out);
  // The length 0x3B is 59: 11 bytes for the OID field, 3 each for state and reason, and 42 for the
  // token field, whose own length 0x28 is the 40 bytes from Initiator.
  Bytes record = {0xE0, 0x3B, 0xC0, 0x09};
  record.insert(record.end(), kKrb5.begin(), kKrb5.end());
  record.insert(record.end(), {0xC1, 0x01, 0x01, 0xC2, 0x01, 0x01, 0xC6, 0x28});
  record.insert(record.end(), 40, 0x77);
  EXPECT_TRUE(Contains(t, record));
  EXPECT_EQ(t[0], 0xE0);
  EXPECT_FALSE(c.entries[0].changed);  // reported once

  // A failed candidate carries its major, minor and text in the fewest bytes.
  c.entries[0].changed = true;
  c.entries[0].state = kRejected;
  c.entries[0].reason = kGssError;
  c.entries[0].major = 0x000D0000;
  c.entries[0].minor = 0xE30003F9;
  c.entries[0].status_text = {'x'};
  // With the output token gone, the record holds only the status fields after state and reason.
  c.entries[0].output_token.clear();
  c.call_count = 1;
  c.neg_state = kIncomplete;
  ASSERT_EQ(EncodeToken(&minor, kTokenResp, &c, &out), 0u);
  t = Take(&out);
  EXPECT_EQ(t[0], 0xE1);
  // Major 0x000D0000 loses its leading zero byte and takes three bytes, while minor 0xE30003F9
  // needs all four.
  EXPECT_TRUE(Contains(t, {0xC3, 0x03, 0x0D, 0x00, 0x00, 0xC4, 0x04, 0xE3, 0x00, 0x03, 0xF9, 0xC5, 0x01, 'x'}));
}

TEST(KvnegoTokens, EncodingRefusals) {
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  context c = Initiator();
  c.auth_id = {'a'};
  // auth_id is set here, so the call count alone can cause the refusal.
  c.call_count = 1;
  EXPECT_EQ(EncodeToken(&minor, kTokenInit, &c, &out), kGssFailure);
  EXPECT_EQ(minor, kNegoInitOnlyFirst);
  context acceptor = Initiator();
  // This context has no auth_id either, yet the expected minor is the role error, which pins the
  // order of the two checks.
  acceptor.is_initiator = false;
  EXPECT_EQ(EncodeToken(&minor, kTokenInit, &acceptor, &out), kGssFailure);
  EXPECT_EQ(minor, kNegoInitOnlyFirst);
  context noid = Initiator();
  EXPECT_EQ(EncodeToken(&minor, kTokenInit, &noid, &out), kGssFailure);
  EXPECT_EQ(minor, kNegoNoAuthId);
  // Once the peer has finished nothing more is sent.
  context done = Initiator();
  done.neg_state_from_peer = kCompleted;
  EXPECT_EQ(EncodeToken(&minor, kTokenResp, &done, &out), 0u);
  EXPECT_EQ(out.length, 0u);
}

// Builds a response with one candidate whose state is kRejected whatever the overall state is.
// Callers vary the overall state, the selected OID, the candidate's OID and reason, and whether
// the error fields are present.
Bytes Resp(int32_t state, const Bytes* selected, const Bytes& mech, uint32_t reason, bool with_error) {
  der_builder* b = nullptr;
  der_builder_new(&b);
  auto i32 = [&](int32_t tag, int32_t v) { der_add_field(b, tag, kDerInt32, &v); };
  der_begin_constructed(b, 1);
  der_begin_constructed(b, 0);
  der_begin_constructed(b, 0);
  kvgss_OID_desc_struct o{static_cast<uint32_t>(mech.size()), const_cast<uint8_t*>(mech.data())};
  der_add_field(b, 0, kDerOid, &o);
  i32(1, kRejected);
  i32(2, static_cast<int32_t>(reason));
  if (with_error) {
    i32(3, 0x000D0000);
    i32(4, 0x1234);
    kvgss_buffer_desc_struct t{1, const_cast<char*>("e")};
    der_add_field(b, 5, kDerOctets, &t);
  }
  // Constructed fields close in the reverse order of opening. The overall state and the selected
  // OID follow the candidate list inside the outer element.
  der_end_constructed(b, 0);
  der_end_constructed(b, 0);
  i32(1, state);
  if (selected) {
    kvgss_OID_desc_struct s{static_cast<uint32_t>(selected->size()), const_cast<uint8_t*>(selected->data())};
    der_add_field(b, 2, kDerOid, &s);
  }
  der_end_constructed(b, 1);
  kvgss_buffer_desc_struct out{};
  der_builder_finish(&b, &out);
  return Take(&out);
}

TEST(KvnegoTokens, DecodingResponses) {
  uint32_t minor = 0;
  struct Case {
    Bytes token;
    // A zero minor means the loop below does not check the minor for that case. The last three
    // cases use kDueRank, so the absent error fields are not what makes them fail.
    uint32_t major, minor;
  } cases[] = {
      {Resp(kIncomplete, nullptr, kKrb5, kGssError, true), 0, kNegoOk},
      {Resp(kIncomplete, nullptr, kKrb5, kGssError, false), kGssFailure, 0},  // the error fields are required
      {Resp(kCompleted, &kOther, kKrb5, kDueRank, false), kGssFailure, kNegoSelectedNotFound},
      {Resp(7, nullptr, kKrb5, kDueRank, false), kGssFailure, kNegoBadNegState},
      {Resp(kRequestMic, nullptr, kKrb5, kDueRank, false), kGssFailure, kNegoUnsupportedNegState},
  };
  for (auto& k : cases) {
    // A fresh context per case keeps one decode from changing the entries the next one starts
    // with.
    context c = Initiator();
    kvgss_buffer_desc_struct in{k.token.size(), k.token.data()};
    EXPECT_EQ(DecodeToken(&minor, kTokenResp, &in, &c), k.major);
    if (k.minor) {
      EXPECT_EQ(minor, k.minor);
    }
    if (!k.major) {
      // The peer's record has the same OID as the local candidate, so it must update entry 0 in
      // place.
      EXPECT_EQ(c.entries[0].state, kRejected);
      EXPECT_EQ(c.entries[0].reason, kGssError);
      EXPECT_EQ(c.entries[0].minor, 0x1234u);
      EXPECT_TRUE(c.entries[0].reported_by_peer);
    }
  }
  // A peer mechanism not known here is added, rejected, and reported back.
  context c = Initiator();
  Bytes t = Resp(kIncomplete, nullptr, kOther, kDueRank, false);
  kvgss_buffer_desc_struct in{t.size(), t.data()};
  ASSERT_EQ(DecodeToken(&minor, kTokenResp, &in, &c), 0u);
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[1].state, kRejected);
  EXPECT_EQ(c.entries[1].reason, kNotAtClient);
  EXPECT_TRUE(c.entries[1].changed);
  // A NegTokenInit is refused where a response is expected and the reverse.
  EXPECT_NE(DecodeToken(&minor, kTokenInit, &in, &c), 0u);
}

TEST(KvnegoTokens, LogAndPropertyRecords) {
  context c = Initiator();
  Bytes text = FormatLog(&c);
  std::string s(text.begin(), text.end());
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind("\nKVNEGO Negotiation Log\n\n", 0), 0u);
  EXPECT_NE(s.find("\nNo records found in Negotiation Log.\n\n"), std::string::npos);
  Log(&c, "KVNEGO_INT_GetNegMechList: Mechanism is available for negotiation", &c.entries[0]);
  text = FormatLog(&c);
  s.assign(text.begin(), text.end());
  EXPECT_NE(s.find("Record 0: KVNEGO_init_sec_context call 1\n"
                   "   Text:             KVNEGO_INT_GetNegMechList: Mechanism is available for negotiation\n"
                   "   Mechanism OID:    2a.86.48.86.f7.12.01.02.02\n"),
            std::string::npos);
  EXPECT_NE(s.find("   MechState:        Available\n   MechReason:       Available\n"), std::string::npos);
  EXPECT_NE(s.find("   NegState:         Incomplete\n"), std::string::npos);

  // Before completion: record 8 holding 0, then record 20 with the log.
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  ASSERT_EQ(UserProperties(&minor, &c, &out), 0u);
  Bytes p = Take(&out);
  // The first record takes 16 bytes and the second needs at least its 6-byte header before its
  // bytes may be indexed.
  ASSERT_GE(p.size(), 16u + 6u);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[2], 16);
  EXPECT_EQ(p[8], 0);
  EXPECT_EQ(p[16], 20);
  // Both values are read low byte first: size covers the whole second record, len only its text.
  // Room for the header and at least one more byte, rounded to a multiple of 4, gives a size of at
  // least 108 for a text of 100.
  const size_t len = p[20] | p[21] << 8, size = p[18] | p[19] << 8;
  EXPECT_EQ(size % 4, 0u);
  EXPECT_GE(size, len + 7);
  EXPECT_EQ(p.size(), 16 + size);
  EXPECT_NE(std::string(p.begin() + 22, p.end()).find("KVNEGO Negotiation Log"), std::string::npos);
}

}  // namespace
}  // namespace kvgss::kvnego
