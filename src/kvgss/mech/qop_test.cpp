/*
 * Drives the QOP negotiation functions from both ends: it builds or hand-writes a cipher-suites
 * parcel, has qop_select choose from it, and reads the resulting parcel back with the plain and
 * the checked reader. Parcels are spelled as hex octets, so the wire format itself is pinned as
 * well as the round trip. Tests that need mechanism lists configure the process-wide registry
 * first and reset it at the end, because that state would otherwise reach the next test. The offer
 * tests at the top need no registry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/mech_test_util.h"
#include "src/kvgss/mech/qop.h"

namespace kvgss {
namespace {

using testing::Bytes;
using testing::Hex;

// The outer length 47 is 71 content octets, 73 with the header. The low five bits of a tag are its
// number, so D0 is tag 16 and D5 is tag 21, and D5 02 00 80 carries the key length 128.
constexpr const char* kOffer =
    "E1 47 E2 2D D0 01 02 D3 01 01 D3 01 03 D3 01 04 D3 01 02 D3 01 05 D3 01 06 D3 01 07 D3 01 08 D3 01 09 D4 01 04 "
    "D5 02 00 80 D5 02 00 C0 D5 02 01 00 E2 03 D1 01 04 E2 03 D1 01 06 E2 03 D1 01 07 E2 07 D2 01 05 D6 02 08 00";

alg_qop Qop(int32_t conf, int32_t integ, int32_t bits, int32_t mode, int32_t padding, int32_t kex, int32_t kex_bits) {
  alg_qop q{};
  q.head = {1, conf, integ, bits, mode, padding, 0, 0};
  q.key_exchange = kex;
  q.key_exchange_length = kex_bits;
  return q;
}

// Two rounds show that releasing one copy leaves the next unchanged. A null output pointer counts
// as success.
TEST(QopTest, OfferIsTheSameSeventyThreeOctets) {
  for (int i = 0; i < 2; ++i) {
    kvgss_buffer_desc_struct a{};
    ASSERT_EQ(qop_build_offer(nullptr, &a), 0u);
    EXPECT_EQ(Hex(a), kOffer);
    gssp_release_buffer(nullptr, &a);
  }
  EXPECT_EQ(qop_build_offer(nullptr, nullptr), 0u);
}

// Each refused case differs from the offer in one value: 1024 is no offered key-exchange length,
// 10 no offered mode, 1 no offered cipher, 5 no offered integrity algorithm and 0 no offered
// padding.
TEST(QopTest, SupportAndPairTests) {
  kvgss_buffer_desc_struct offer{};
  ASSERT_EQ(qop_build_offer(nullptr, &offer), 0u);
  struct Case {
    alg_qop q;
    int32_t want;
  } cases[] = {
      {Qop(2, 6, 256, 9, 4, 5, 2048), 1}, {Qop(2, 6, 256, 9, 4, 5, 1024), 0}, {Qop(2, 6, 256, 10, 4, 5, 2048), 0},
      {Qop(2, 4, 128, 1, 4, 5, 2048), 1}, {Qop(1, 4, 128, 1, 4, 5, 2048), 0}, {Qop(2, 5, 128, 1, 4, 5, 2048), 0},
      {Qop(2, 7, 192, 3, 4, 5, 2048), 1}, {Qop(2, 7, 192, 3, 0, 5, 2048), 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that an expected 0 proves the function wrote its answer.
    int32_t ok = -1;
    ASSERT_EQ(qop_check_offer(nullptr, &c.q, &offer, &ok), 0u);
    EXPECT_EQ(ok, c.want) << c.q.head.mode << "/" << c.q.head.key_length << "/" << c.q.key_exchange_length;
  }
  gssp_release_buffer(nullptr, &offer);

  // A group whose primary AES tag carries another value matches no AES pair,
  // whatever follows; a later different primary ends the walk only after.
  auto first = Bytes("E1 0B E2 09 D0 01 03 D0 01 02 D5 01 00");
  // Here the 128-bit length directly follows cipher 2, so the pair is found before the differing
  // cipher 3 is reached.
  auto second = Bytes("E1 0C E2 0A D0 01 02 D5 02 00 80 D0 01 03");
  kvgss_buffer_desc_struct f{first.size(), first.data()}, s{second.size(), second.data()};
  int32_t found = -1;
  ASSERT_EQ(qop_offer_has_pair(nullptr, 16, 2, 21, 128, &f, &found), 0u);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(qop_offer_has_pair(nullptr, 16, 2, 21, 128, &s, &found), 0u);
  EXPECT_EQ(found, 1);
  // A group tag where the outer E1 belongs makes the whole offer unreadable, which is an error and
  // not a plain "not found".
  auto junk = Bytes("E2 00");
  kvgss_buffer_desc_struct j{junk.size(), junk.data()};
  uint32_t minor = 0;
  EXPECT_EQ(qop_offer_has_pair(&minor, 16, 2, 21, 128, &j, &found), kGssFailure);
  EXPECT_EQ(minor, kMinorOfferDecode);
}

class QopSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t minor = 0;
    ASSERT_EQ(testing::ConfigureBuiltin(&minor, nullptr), 0u);
    // Points into the registry's own record, so it is valid only until TearDown resets the
    // registry.
    kv2_ = &kvgss_registry_record(0)->oid;
  }
  void TearDown() override {
    kvgss_testing_reset_registry();
    kvgss_set_initialisers_for_testing(nullptr, 0);
  }
  const kvgss_OID_desc_struct* kv2_ = nullptr;
};

TEST_F(QopSelectTest, SelectionAndReadingBack) {
  kvgss_buffer_desc_struct offer{}, parcel{};
  ASSERT_EQ(qop_build_offer(nullptr, &offer), 0u);
  uint32_t count = 0, minor = 0;
  alg_qop* records = nullptr;
  ASSERT_EQ(qop_select(&minor, kv2_, &offer, &parcel, &count, &records), 0u) << std::hex << minor;
  ASSERT_EQ(count, 4u);
  const std::string hex = Hex(parcel);
  const std::string dflt = "E4 17 D0 01 02 D3 01 09 D4 01 04 D5 02 00 80 D1 01 06 D2 01 05 D6 02 08 00";
  // Four level records of 25 octets each (E4 17 is 23 octets of content plus the header) give 100,
  // which is hex 64.
  EXPECT_EQ(hex.substr(0, 6), "E3 64 ");
  EXPECT_EQ(hex.substr(6, dflt.size()), dflt);
  // Low, Medium, High: no lists, so copies of the Default with their levels.
  for (int level = 1; level < 4; ++level) {
    EXPECT_EQ(records[level].qop_level, level);
    EXPECT_EQ(records[level].head.mode, records[0].head.mode);
  }
  std::free(records);

  uint32_t n = 0;
  alg_qop* back = nullptr;
  ASSERT_EQ(qop_token_to_alg(&minor, &parcel, &n, &back), 0u);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(back[0].head.key_length, 128);
  EXPECT_EQ(back[0].key_exchange_length, 2048);
  EXPECT_EQ(back[3].qop_level, 3);
  std::free(back);
  // The checked reader accepts what qop_select chose, since each choice came from the same KV2
  // lists it compares against.
  ASSERT_EQ(qop_token_to_alg_checked(&minor, kv2_, &parcel, &n, &back), 0u);
  std::free(back);
  gssp_release_buffer(nullptr, &parcel);
  gssp_release_buffer(nullptr, &offer);

  // A peer that offers only CBC with SHA1 gets CBC at every level.
  auto cbc_only = Bytes("E1 1A E2 09 D0 01 02 D3 01 01 D4 01 04 E2 07 D0 01 02 D5 02 00 80 E2 03 D1 01 04 E2 07 D2 01 05 "
                   "D6 02 08 00");
  // Puts the real content length, 34 octets, in the outer header. One length octet is enough as
  // long as the content stays below 128.
  cbc_only[1] = static_cast<uint8_t>(cbc_only.size() - 2);
  kvgss_buffer_desc_struct peer{cbc_only.size(), cbc_only.data()};
  ASSERT_EQ(qop_select(&minor, kv2_, &peer, nullptr, &count, &records), 0u) << std::hex << minor;
  EXPECT_EQ(records[0].head.mode, kModeCbc);
  EXPECT_EQ(records[0].head.integrity, kAlgSha1);
  std::free(records);
}

TEST_F(QopSelectTest, ParcelShapesAndDowngradeRefusal) {
  // Wraps the children in an E3 parcel with a one-octet length, so the children must stay below
  // 128 octets together.
  auto parcel_of = [](const std::string& children) {
    auto body = Bytes(children);
    std::vector<uint8_t> p{0xE3, static_cast<uint8_t>(body.size())};
    p.insert(p.end(), body.begin(), body.end());
    return p;
  };
  const std::string gcm96 = "E4 17 D0 01 02 D3 01 09 D4 01 04 D5 02 00 80 D1 01 06 D2 01 05 D6 02 08 00 ";
  const std::string ctr = "E4 17 D0 01 02 D3 01 07 D4 01 04 D5 02 00 80 D1 01 06 D2 01 05 D6 02 08 00 ";
  uint32_t n = 0, minor = 0;
  alg_qop* recs = nullptr;

  // Fewer than four levels are accepted, and a level record may carry the cipher alone.
  auto three = parcel_of(gcm96 + "E5 03 D0 01 02 E6 03 D0 01 02");
  kvgss_buffer_desc_struct b{three.size(), three.data()};
  ASSERT_EQ(qop_token_to_alg(&minor, &b, &n, &recs), 0u);
  EXPECT_EQ(n, 3u);
  std::free(recs);

  // Level tags run from E4 to E7, so E8 names no level and the parcel is refused.
  auto fifth = parcel_of(gcm96 + "E8 00");
  b = {fifth.size(), fifth.data()};
  EXPECT_EQ(qop_token_to_alg(&minor, &b, &n, &recs), kGssFailure);
  EXPECT_EQ(minor, kMinorQopParcelDecode);

  // An unknown element D7 after the known ones is passed over, and the values before it are still
  // read.
  auto extra = parcel_of("E4 1A D0 01 02 D3 01 09 D4 01 04 D5 02 00 80 D1 01 06 D2 01 05 D6 02 08 00 D7 01 01");
  b = {extra.size(), extra.data()};
  ASSERT_EQ(qop_token_to_alg(&minor, &b, &n, &recs), 0u);
  EXPECT_EQ(recs[0].head.mode, 9);
  std::free(recs);

  // CTR is a mode the client offers but KV2 never configured: refused.
  auto downgrade = parcel_of(ctr);
  b = {downgrade.size(), downgrade.data()};
  // The plain reader accepts this parcel, so the refusal that follows comes from the comparison
  // with the configured lists and not from decoding.
  EXPECT_EQ(qop_token_to_alg(&minor, &b, &n, &recs), 0u);
  std::free(recs);
  EXPECT_EQ(qop_token_to_alg_checked(&minor, kv2_, &b, &n, &recs), kGssFailure);
  EXPECT_EQ(minor, kMinorQopParcelDecode);
  // Blowfish is not even offered.
  auto unoffered = parcel_of("E4 17 D0 01 01 D3 01 09 D4 01 04 D5 02 00 80 D1 01 06 D2 01 05 D6 02 08 00");
  b = {unoffered.size(), unoffered.data()};
  EXPECT_EQ(qop_token_to_alg_checked(&minor, kv2_, &b, &n, &recs), kGssFailure);

  kvgss_buffer_desc_struct empty{0, nullptr};
  EXPECT_EQ(qop_token_to_alg(&minor, &empty, &n, &recs), kGssCallInaccessibleRead);
  EXPECT_EQ(qop_select(&minor, nullptr, &b, nullptr, &n, &recs), kGssCallInaccessibleRead);
  // These two octets encode 1.3.1, which belongs to no configured mechanism.
  uint8_t unknown_oid[] = {0x2B, 0x01};
  kvgss_OID_desc_struct other{2, unknown_oid};
  kvgss_buffer_desc_struct offer{};
  qop_build_offer(nullptr, &offer);
  EXPECT_EQ(qop_select(&minor, &other, &offer, nullptr, &n, &recs), kGssBadMech);
  // KRB5 has no Default list.
  EXPECT_EQ(qop_select(&minor, &kvgss_registry_record(1)->oid, &offer, nullptr, &n, &recs), kGssFailure);
  EXPECT_EQ(minor, kMinorNoDefaultQop);
  gssp_release_buffer(nullptr, &offer);
}

// Default has a CBC list, Medium a GCM96 list, and Low and High have none. Against a peer with CBC
// alone, Low falls back to the Default choice while Medium has nothing in common with the peer.
TEST(QopLevelTest, UnsupportedLevelGets999) {
  using testing::Mech;
  using testing::Node;
  Node dflt{"MechQop", {{"Value", "Default"}}, {"Q-CBC"}, {}};
  Node medium{"MechQop", {{"Value", "Medium"}}, {"Q-GCM96"}, {}};
  uint32_t minor = 0;
  std::string trail;
  ASSERT_EQ(testing::ConfigureTree(
                testing::SmallTree({Mech("KV2", "KV2", "1.3.6.1.4.1.1637.1.1012.1.1.9", true, {dflt, medium})}),
                &minor, &trail),
            0u)
      << trail;
  auto cbc_only = Bytes("E1 24 E2 09 D0 01 02 D3 01 01 D4 01 04 E2 07 D0 01 02 D5 02 00 80 E2 03 D1 01 04 E2 07 D2 01 05 "
                        "D6 02 08 00");
  cbc_only[1] = static_cast<uint8_t>(cbc_only.size() - 2);
  kvgss_buffer_desc_struct peer{cbc_only.size(), cbc_only.data()}, parcel{};
  uint32_t n = 0;
  alg_qop* recs = nullptr;
  ASSERT_EQ(qop_select(&minor, &kvgss_registry_record(0)->oid, &peer, &parcel, &n, &recs), 0u) << std::hex << minor;
  // The level field turns into 999, yet the record still holds the configured GCM96 entry, and the
  // parcel still carries all four records.
  EXPECT_EQ(recs[2].qop_level, kQopLevelUnsupported);
  EXPECT_EQ(recs[2].head.mode, kModeGcm96);
  EXPECT_EQ(recs[1].qop_level, 1);
  uint32_t count = 0;
  alg_qop* back = nullptr;
  ASSERT_EQ(qop_token_to_alg(&minor, &parcel, &count, &back), 0u);
  EXPECT_EQ(count, 4u);
  std::free(back);
  std::free(recs);
  gssp_release_buffer(nullptr, &parcel);
  kvgss_testing_reset_registry();
  kvgss_set_initialisers_for_testing(nullptr, 0);
}

}  // namespace
}  // namespace kvgss
