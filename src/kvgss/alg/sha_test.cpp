/*
 * Tests the hash objects directly, without the registry: known digests, HMACs against fixture
 * values, and the order of the argument checks. A small helper ties an object, its descriptor and
 * the message together, so that each case only sets a key or alters a field. Computing writes the
 * result into the helper's buffer and verification reads it from there, which lets a test spoil
 * one byte and expect a mismatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/alg/alg_test_util.h"

namespace kvgss {
namespace {

using testing::Hex;
using testing::Qop;
using testing::ToHex;

// The descriptor points into msg and out of the same instance, and the destructor frees obj, so an
// instance must not be copied.
struct Sha {
  alg_sha_object* obj;
  alg_qop_head qop;
  uint8_t out[64];
  alg_descriptor d{};
  std::string msg;

  Sha(int32_t kind, std::string m, int32_t bits = 128)
      : obj(alg_sha_create(kind, nullptr)), qop(Qop(0, kind, bits, 0, 0)), msg(std::move(m)) {
    d.qop = qop;
    // Points at the msg member and not the constructor's parameter, whose contents have been moved
    // away.
    d.first = {reinterpret_cast<uint8_t*>(msg.data()), static_cast<uint32_t>(msg.size()), 0};
    d.second = {out, sizeof out, 0};
  }
  ~Sha() { alg_sha_free(obj, nullptr); }
};

// A null msg stands for the text "abc". The long inputs cover messages that span several hash
// blocks.
TEST(ShaTest, Fips180Vectors) {
  const std::string million(1000000, 'a');
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    int32_t kind;
    const std::string* msg;
    const char* want;
  } cases[] = {
      {kAlgSha1, nullptr, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {kAlgSha1, &two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {kAlgSha1, &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {kAlgSha256, nullptr, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kAlgSha256, &two_blocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kAlgSha512, nullptr,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {kAlgSha512, &million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    Sha s(c.kind, c.msg ? *c.msg : "abc");
    uint32_t minor = 0;
    ASSERT_EQ(alg_sha_digest(s.obj, &s.d, &minor), 1) << std::hex << minor;
    EXPECT_EQ(ToHex(s.out, s.d.second.value_b), c.want);
    EXPECT_EQ(alg_sha_verify_digest(s.obj, &s.d, &minor), 1);
    // Flipping a single bit of the stored digest must be enough to fail verification.
    s.out[0] ^= 1;
    EXPECT_EQ(alg_sha_verify_digest(s.obj, &s.d, &minor), 0);
    EXPECT_EQ(minor, kShaMismatch);
  }
}

// bits is the QOP key length; key and mac are hex text, while msg is used as it stands.
struct HmacVector {
  int32_t kind;
  int32_t bits;
  const char* key;
  const char* msg;
  const char* mac;
};
const HmacVector kHmac[] = {
#include "src/kvgss/alg/testdata/hmac_fixtures.inc"
};

TEST(ShaTest, HmacMatchesReferenceAndVerifies) {
  for (const auto& v : kHmac) {
    SCOPED_TRACE(std::to_string(v.kind) + "/" + std::to_string(v.bits));
    Sha s(v.kind, v.msg, v.bits);
    std::vector<uint8_t> key = Hex(v.key);
    key.resize(key.size() + 8, 0x77);  // only the QOP's key length is used
    uint32_t minor = 0;
    ASSERT_EQ(alg_sha_set_mac_key(s.obj, &s.qop, key.data(), static_cast<uint32_t>(key.size()), &minor), 1);
    ASSERT_EQ(alg_sha_mac(s.obj, &s.d, &minor), 1) << std::hex << minor;
    EXPECT_EQ(ToHex(s.out, s.d.second.value_b), v.mac);
    EXPECT_EQ(alg_sha_verify_mac(s.obj, &s.d, &minor), 1);
    // The MAC bytes are still right here, so only the length, one short, can cause the refusal.
    s.d.second.value_b -= 1;
    EXPECT_EQ(alg_sha_verify_mac(s.obj, &s.d, &minor), 0);
    EXPECT_EQ(minor, kShaBadDigestLength);
    // Restored so that the next failure comes from the altered byte alone.
    s.d.second.value_b += 1;
    s.out[5] ^= 0x10;
    EXPECT_EQ(alg_sha_verify_mac(s.obj, &s.d, &minor), 0);
    EXPECT_EQ(minor, kShaMismatch);
  }
}

TEST(ShaTest, ChecksBeforeWork) {
  uint32_t minor = 0;
  Sha s(kAlgSha256, "abc");
  uint8_t key[32] = {};

  struct KeyCase {
    int32_t bits;
    uint32_t len;
    // A 15-byte key fails the 16-byte minimum, 100 is no accepted bit count, and 24 bytes fall
    // short of the 32 that 256 bits need; 24 bytes for 192 bits fit exactly.
    uint32_t want;
  } key_cases[] = {{128, 15, kShaMacKeyTooShort}, {100, 32, kShaMacKeyBadLength},
                   {256, 24, kShaMacKeyShorterThanLength}, {192, 24, kAlgOk}};
  for (const auto& c : key_cases) {
    alg_qop_head q = Qop(0, kAlgSha256, c.bits, 0, 0);
    // The minor code alone tells the outcome, as success writes kAlgOk to it.
    alg_sha_set_mac_key(s.obj, &q, key, c.len, &minor);
    EXPECT_EQ(minor, c.want) << c.bits << "/" << c.len;
  }

  // A new object is needed, because the last key case left s with a valid key.
  Sha fresh(kAlgSha256, "abc");
  EXPECT_EQ(alg_sha_mac(fresh.obj, &fresh.d, &minor), 0);
  EXPECT_EQ(minor, kShaNoMacKey);
  fresh.d.qop.integrity = kAlgSha1;
  EXPECT_EQ(alg_sha_digest(fresh.obj, &fresh.d, &minor), 0);
  EXPECT_EQ(minor, kShaWrongAlgorithm);
  fresh.d.qop.integrity = kAlgSha256;
  // One byte less than a SHA-256 digest.
  fresh.d.second.value_a = 31;
  EXPECT_EQ(alg_sha_digest(fresh.obj, &fresh.d, &minor), 0);
  EXPECT_EQ(minor, kShaOutputTooSmall);
  // value_a is still 31, so kShaBadArgument shows that the pointers are checked before the size.
  fresh.d.second.data = nullptr;
  EXPECT_EQ(alg_sha_digest(fresh.obj, &fresh.d, &minor), 0);
  EXPECT_EQ(minor, kShaBadArgument);
  EXPECT_EQ(alg_sha_digest(nullptr, &fresh.d, &minor), 0);
  EXPECT_EQ(minor, kShaNull);
  // The size query succeeds although the output pointer is still null.
  EXPECT_EQ(alg_sha_digest_size(fresh.obj, &fresh.d, &minor), 1);
  EXPECT_EQ(fresh.d.second.value_b, 32u);
}

}  // namespace
}  // namespace kvgss
