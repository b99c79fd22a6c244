/*
 * Checks the Diffie-Hellman objects and the group table against libcrypto's own big-number
 * functions. A small fixture creates an object and loads its group, after which the tests generate
 * keys, swap public values and compare the secrets. One test recomputes the secret from the
 * private value, read through the test hook, to pin down the byte layout. The others cover peer
 * values at the edges of the range and the codes reported for calls out of order or with bad
 * arguments.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/alg/alg_test_util.h"
#include "src/kvgss/alg/alg_testing.h"
#include "src/kvgss/alg/dh_groups.h"

namespace kvgss {
namespace {

using testing::ToHex;

// Owns an object with p and g already set but no key yet. It takes only 640 or 2048, because the
// looked-up group is used without a null check, and it must not be copied, since the destructor
// frees obj.
struct Dh {
  alg_dh_object* obj;
  uint32_t size;
  explicit Dh(int bits) : obj(alg_dh_create(bits, nullptr)), size(static_cast<uint32_t>(bits) / 8) {
    const dh_group* g = dh_group_for_bits(bits);
    auto p = dh_hex_bytes(g->prime_hex), gen = dh_hex_bytes(g->generator_hex);
    EXPECT_EQ(alg_dh_set(obj, kDhWhichP, p.data(), size, nullptr), 1);
    EXPECT_EQ(alg_dh_set(obj, kDhWhichG, gen.data(), size, nullptr), 1);
  }
  ~Dh() { alg_dh_free(obj, nullptr); }
  std::vector<uint8_t> Get(int which) {
    std::vector<uint8_t> out(size);
    uint32_t len = size, minor = 0;
    EXPECT_EQ(alg_dh_get(obj, which, out.data(), &len, &minor), 1) << std::hex << minor;
    EXPECT_EQ(len, size);
    return out;
  }
};

TEST(DhTest, GroupsAreTheExpectedPrimes) {
  const dh_group* g2048 = dh_group_for_bits(2048);
  ASSERT_NE(g2048, nullptr);
  // Passing null makes libcrypto allocate the number, so the test has to free it.
  BIGNUM* modp = BN_get_rfc3526_prime_2048(nullptr);
  std::vector<uint8_t> want(256);
  BN_bn2binpad(modp, want.data(), 256);
  BN_free(modp);
  EXPECT_EQ(dh_hex_bytes(g2048->prime_hex), want);
  for (int bits : {640, 2048}) {
    const dh_group* g = dh_group_for_bits(bits);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->prime_hex.size(), static_cast<size_t>(bits / 4));
    EXPECT_EQ(g->generator_hex.size(), static_cast<size_t>(bits / 4));
    auto p = dh_hex_bytes(g->prime_hex);
    BIGNUM* bn = BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr);
    EXPECT_EQ(BN_num_bits(bn), bits);
    EXPECT_EQ(BN_check_prime(bn, nullptr, nullptr), 1);
    // Safe prime: (p-1)/2 is prime too.
    BN_rshift1(bn, bn);
    // The shift drops the set low bit of the odd p, which gives (p-1)/2: 23 would become 11.
    EXPECT_EQ(BN_check_prime(bn, nullptr, nullptr), 1);
    BN_free(bn);
  }
  // alg_dh_create accepts 1024 bits, but the table has no group of that size.
  EXPECT_EQ(dh_group_for_bits(1024), nullptr);
}

TEST(DhTest, TwoObjectsAgreeAtEveryConfiguredSize) {
  for (int bits : {640, 2048}) {
    Dh a(bits), b(bits);
    ASSERT_EQ(alg_dh_generate_key(a.obj, nullptr), 1);
    ASSERT_EQ(alg_dh_generate_key(b.obj, nullptr), 1);
    auto pa = a.Get(kDhWhichPublic), pb = b.Get(kDhWhichPublic);
    EXPECT_NE(pa, pb);
    uint32_t minor = 0;
    // Each side combines its own private value with the other's public one; both reach g^(ab) mod
    // p, so the secrets must match.
    ASSERT_EQ(alg_dh_compute_secret(a.obj, pb.data(), b.size, &minor), 1) << std::hex << minor;
    ASSERT_EQ(alg_dh_compute_secret(b.obj, pa.data(), a.size, &minor), 1);
    auto sa = a.Get(kDhWhichSecret), sb = b.Get(kDhWhichSecret);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(sa.size(), static_cast<size_t>(bits / 8));
    // Parameters come back at full width.
    EXPECT_EQ(ToHex(a.Get(kDhWhichG)), std::string(bits / 4 - 1, '0') + "5");
  }
}

TEST(DhTest, SecretWithLeadingZeroIsShiftedLeft) {
  // About one secret in 256 starts with a zero byte; it is delivered as its
  // minimal bytes from the start of the area, with a trailing zero.
  auto p = dh_hex_bytes(dh_group_for_bits(640)->prime_hex);
  BIGNUM* pbn = BN_bin2bn(p.data(), 80, nullptr);
  BN_CTX* ctx = BN_CTX_new();
  bool found = false;
  // At one hit in 256, the chance that all 5000 exchanges miss is about 3 in a billion, so a
  // failure here points to the code rather than to luck.
  for (int attempt = 0; attempt < 5000 && !found; ++attempt) {
    Dh a(640), b(640);
    ASSERT_EQ(alg_dh_generate_key(a.obj, nullptr), 1);
    ASSERT_EQ(alg_dh_generate_key(b.obj, nullptr), 1);
    auto pa = a.Get(kDhWhichPublic), pb = b.Get(kDhWhichPublic);
    ASSERT_EQ(alg_dh_compute_secret(a.obj, pb.data(), 80, nullptr), 1);
    ASSERT_EQ(alg_dh_compute_secret(b.obj, pa.data(), 80, nullptr), 1);
    auto sa = a.Get(kDhWhichSecret);
    ASSERT_EQ(sa, b.Get(kDhWhichSecret));

    // The true secret pb^a mod p, from a's private value.
    std::vector<uint8_t> priv(64);
    ASSERT_EQ(alg_dh_testing_private(a.obj, priv.data(), 64), 1);
    BIGNUM* x = BN_bin2bn(priv.data(), 64, nullptr);
    BIGNUM* y = BN_bin2bn(pb.data(), 80, nullptr);
    BIGNUM* s = BN_new();
    // Uses the general BN_mod_exp instead of the constant-time routine under test, so the expected
    // value is reached by a separate call.
    ASSERT_EQ(BN_mod_exp(s, y, x, pbn, ctx), 1);
    EXPECT_EQ(BN_num_bits(x), 512);
    std::vector<uint8_t> minimal(BN_num_bytes(s));
    BN_bn2bin(s, minimal.data());
    BN_free(x);
    BN_free(y);
    BN_free(s);
    std::vector<uint8_t> want = minimal;
    // resize adds zeros at the end, which is the left-aligned layout expected of the object;
    // padding in front would give the ordinary fixed-width form.
    want.resize(80, 0);
    ASSERT_EQ(sa, want);
    // Every exchange is checked, but the loop ends only once a secret shorter than 80 bytes has
    // been seen.
    found = minimal.size() < 80;
  }
  BN_CTX_free(ctx);
  BN_free(pbn);
  EXPECT_TRUE(found) << "no secret with a leading zero byte in 5000 exchanges";
}

TEST(DhTest, OutOfRangePeerValuesAreRefused) {
  Dh a(640);
  ASSERT_EQ(alg_dh_generate_key(a.obj, nullptr), 1);
  auto p = dh_hex_bytes(dh_group_for_bits(640)->prime_hex);
  std::vector<uint8_t> zero(80, 0), one(80, 0), p_minus_1 = p, too_big(80, 0xFF);
  one.back() = 1;
  // p is odd, so its last byte is at least 1 and the subtraction needs no borrow.
  p_minus_1.back() -= 1;
  // All five values are 80 bytes long, so they pass the length check and are refused by the range
  // check itself.
  for (const auto& bad : {zero, one, p_minus_1, p, too_big}) {
    uint32_t minor = 0;
    EXPECT_EQ(alg_dh_compute_secret(a.obj, bad.data(), 80, &minor), 0) << ToHex(bad);
    EXPECT_EQ(minor, kDhComputeFailed);
  }
  std::vector<uint8_t> two(80, 0);
  two.back() = 2;
  // The lowest accepted value works on the same object, which also shows that the refusals before
  // it left the state unchanged.
  EXPECT_EQ(alg_dh_compute_secret(a.obj, two.data(), 80, nullptr), 1);
}

TEST(DhTest, StateAndArgumentChecks) {
  uint32_t minor = 0;
  EXPECT_EQ(alg_dh_create(768, &minor), nullptr);
  EXPECT_EQ(minor, kDhBadSize);

  Dh a(2048);
  std::vector<uint8_t> buf(256);
  uint32_t len = 256;
  EXPECT_EQ(alg_dh_get(a.obj, kDhWhichPublic, buf.data(), &len, &minor), 0);
  EXPECT_EQ(minor, kDhNoPublic);
  // The state is checked before the peer value, so the zeros in buf are never looked at.
  EXPECT_EQ(alg_dh_compute_secret(a.obj, buf.data(), 256, &minor), 0);
  EXPECT_EQ(minor, kDhBadState);
  ASSERT_EQ(alg_dh_generate_key(a.obj, &minor), 1);
  EXPECT_EQ(alg_dh_generate_key(a.obj, &minor), 0);
  EXPECT_EQ(minor, kDhBadState);
  // One byte less than the group size is refused, even though buf itself is large enough.
  len = 255;
  EXPECT_EQ(alg_dh_get(a.obj, kDhWhichPublic, buf.data(), &len, &minor), 0);
  EXPECT_EQ(minor, kDhBufferTooSmall);
  EXPECT_EQ(a.Get(kDhWhichPublic).size(), 256u);
  EXPECT_EQ(alg_dh_set(a.obj, kDhWhichP, buf.data(), 256, &minor), 0);
  EXPECT_EQ(minor, kDhAlreadyGenerated);
  // The null check comes before the check for an existing key, so this code is reported although
  // the key is already generated.
  EXPECT_EQ(alg_dh_set(a.obj, kDhWhichP, nullptr, 256, &minor), 0);
  EXPECT_EQ(minor, kDhNullArgument);
  // The selector, too, is checked before the key state, hence kDhBadWhich and not
  // kDhAlreadyGenerated.
  EXPECT_EQ(alg_dh_set(a.obj, 5, buf.data(), 256, &minor), 0);
  EXPECT_EQ(minor, kDhBadWhich);
  EXPECT_EQ(alg_dh_compute_secret(a.obj, buf.data(), 255, &minor), 0);
  EXPECT_EQ(minor, kDhBufferTooSmall);
  EXPECT_EQ(alg_dh_compute_secret(nullptr, buf.data(), 256, &minor), 0);
  EXPECT_EQ(minor, kDhNull);

  alg_dh_object* small = alg_dh_create(640, &minor);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(alg_dh_set(small, kDhWhichP, buf.data(), 256, &minor), 0);
  EXPECT_EQ(minor, kDhBadSize);
  // The refused set above left the P flag clear, so generation stops at the state check.
  EXPECT_EQ(alg_dh_generate_key(small, &minor), 0);
  EXPECT_EQ(minor, kDhBadState);
  // A generator outside 2..p-2 gives no usable group.
  auto p = dh_hex_bytes(dh_group_for_bits(640)->prime_hex);
  std::vector<uint8_t> g1(80, 0);
  g1.back() = 1;
  alg_dh_set(small, kDhWhichP, p.data(), 80, nullptr);
  // alg_dh_set checks only the width, so a generator of 1 is stored; its range is first tested
  // when the key is generated.
  alg_dh_set(small, kDhWhichG, g1.data(), 80, nullptr);
  EXPECT_EQ(alg_dh_generate_key(small, &minor), 0);
  EXPECT_EQ(minor, kDhGenerateFailed);
  alg_dh_free(small, nullptr);
}

}  // namespace
}  // namespace kvgss
