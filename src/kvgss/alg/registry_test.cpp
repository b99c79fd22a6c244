/*
 * Exercises the algorithm layer through its public calls, from the unready state to encryption and
 * hashing with one protection object. The first test resets the global state and ends with the
 * layer initialised again, while the fixture initialises it for the others, so the tests do not
 * depend on their order. Failures are checked by both the return value and the minor code, which
 * pins the order of the layer's checks as well as their outcome.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/alg/alg_test_util.h"
#include "src/kvgss/alg/alg_testing.h"

namespace kvgss {
namespace {

using testing::Qop;
using testing::ToHex;

// Initialising before each test is cheap, as alg_initialize returns at once when the layer is
// ready.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(alg_initialize(nullptr), 1); }
};

// Does not use the fixture, because it needs the layer unready at the start.
TEST(RegistryStateTest, OperationsBeforeInitialisationFail) {
  // The state is global to the process, so an earlier test may have left the layer ready.
  alg_testing_reset();
  uint32_t minor = 0;
  uint8_t buf[16];
  alg_qop_head qop = Qop(kAlgAes, kAlgSha256, 128, kModeCbc, 4);
  EXPECT_EQ(alg_random_bytes(buf, 16, &minor), 0);
  EXPECT_EQ(minor, kAlgNotInitialized);
  EXPECT_EQ(alg_qop_create(&qop, &minor), nullptr);
  EXPECT_EQ(minor, kAlgNotInitialized);
  EXPECT_EQ(alg_find_cipher("AES"), nullptr);
  // The capability list needs no initialisation.
  int32_t count = 0;
  alg_capability* list = nullptr;
  EXPECT_EQ(alg_get_capabilities(&count, &list, &minor), 1);
  alg_release_capabilities(list);

  // Initialisation from several threads at once ends in one ready layer.
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not reallocate while they run and each
  // thread writes only its own element.
  std::vector<int> results(8, 0);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&results, i] { results[i] = alg_initialize(nullptr); });
  // Joining makes the results visible to this thread before they are read.
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
  EXPECT_NE(alg_find_cipher("AES"), nullptr);
}

TEST_F(RegistryTest, EntriesAreFoundByExactName) {
  EXPECT_NE(alg_find_cipher("AES"), nullptr);
  // Lookup is case-sensitive.
  EXPECT_EQ(alg_find_cipher("aes"), nullptr);
  for (const char* name : {"SHA1", "SHA256", "SHA512"}) {
    const alg_hash_entry* e = alg_find_hash(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e->name, name);
    EXPECT_EQ(e->unused, nullptr);
  }
  EXPECT_EQ(alg_find_hash("SHA384"), nullptr);
  EXPECT_EQ(alg_find_cipher("AES")->unused, nullptr);
}

// Compares raw numbers and not the constants, so renumbering a constant fails the test just as
// reordering the rows does.
TEST_F(RegistryTest, CapabilityListIsExact) {
  int32_t count = 0;
  alg_capability* list = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(alg_get_capabilities(&count, &list, &minor), 1);
  ASSERT_EQ(count, 17);
  std::vector<int32_t> flat;
  for (int i = 0; i < count; ++i) flat.insert(flat.end(), {list[i].tag, list[i].value, list[i].tag2, list[i].value2});
  // The list can go now, since flat holds copies of the numbers.
  alg_release_capabilities(list);
  // Four numbers per row: 16, 2, 19, 1 is confidentiality, AES, mode, CBC. The modes follow the
  // table's order, not their numeric order, so CFB with number 2 comes fourth.
  const std::vector<int32_t> want = {
      16, 2, 19, 1,  16, 2, 19, 3,   16, 2, 19, 4,   16, 2, 19, 2,  16, 2, 19, 5,  16, 2, 19, 6,
      16, 2, 19, 7,  16, 2, 19, 8,   16, 2, 19, 9,   16, 2, 20, 4,  16, 2, 21, 128, 16, 2, 21, 192,
      16, 2, 21, 256, 17, 4, -1, -1, 17, 6, -1, -1, 17, 7, -1, -1, 18, 5, 22, 2048};
  EXPECT_EQ(flat, want);
  // list still holds the released pointer; the failing call returns before touching it.
  EXPECT_EQ(alg_get_capabilities(nullptr, &list, &minor), 0);
  EXPECT_EQ(minor, kAlgBadParameter);
}

TEST_F(RegistryTest, RandomBytesFillTheBuffer) {
  uint8_t a[16], b[16];
  std::memset(a, 0, 16);
  std::memset(b, 0, 16);
  uint32_t minor = 0;
  ASSERT_EQ(alg_random_bytes(a, 16, &minor), 1);
  EXPECT_EQ(minor, kAlgOk);
  ASSERT_EQ(alg_random_bytes(b, 16, &minor), 1);
  // Two independent 16-byte draws match with probability 2^-128, so equality points to a generator
  // that is not working.
  EXPECT_NE(std::memcmp(a, b, 16), 0);
}

// Covers a QOP with both halves, one with a hash only and one with neither, then null arguments.
TEST_F(RegistryTest, ProtectionObjectsFollowTheQop) {
  uint32_t minor = 0;
  alg_qop_head both = Qop(kAlgAes, kAlgSha256, 128, kModeGcm, 4);
  alg_qop_object* o = alg_qop_create(&both, &minor);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o->cipher, nullptr);
  EXPECT_NE(o->hash, nullptr);
  EXPECT_STREQ(o->cipher_entry->name, "AES");
  EXPECT_STREQ(o->hash_entry->name, "SHA256");
  EXPECT_EQ(alg_qop_free(o, &minor), 1);

  alg_qop_head only_hash = Qop(kAlgNone, kAlgSha512, 256, 0, 0);
  o = alg_qop_create(&only_hash, &minor);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->cipher, nullptr);
  EXPECT_STREQ(o->hash_entry->name, "SHA512");
  alg_qop_free(o, nullptr);

  // With neither algorithm the object is still created, but it has no half to work with.
  alg_qop_head none = Qop(kAlgNone, kAlgNone, 0, 0, 0);
  o = alg_qop_create(&none, &minor);
  ASSERT_NE(o, nullptr);
  alg_descriptor d{};
  uint8_t key[32] = {};
  using Op = int (*)(alg_qop_object*, alg_descriptor*, uint32_t*);
  // The descriptor is all zero, so encryption and decryption would report kAlgBadParameter if they
  // looked at it first. Expecting kAlgNullContext fixes the order: object before descriptor.
  for (Op op : {Op(alg_encrypt_size), Op(alg_decrypt_size), Op(alg_encrypt), Op(alg_decrypt), Op(alg_digest),
                Op(alg_digest_size), Op(alg_verify_digest), Op(alg_mac), Op(alg_verify_mac)}) {
    // Cleared each time so that a code left by the previous operation cannot satisfy the check.
    minor = 0;
    EXPECT_EQ(op(o, &d, &minor), 0);
    EXPECT_EQ(minor, kAlgNullContext);
  }
  EXPECT_EQ(alg_set_cipher_key(o, &none, key, 32, &minor), 0);
  EXPECT_EQ(minor, kAlgNullContext);
  EXPECT_EQ(alg_set_mac_key(o, &none, key, 32, &minor), 0);
  EXPECT_EQ(minor, kAlgNullContext);
  EXPECT_EQ(alg_encrypt(nullptr, &d, &minor), 0);
  EXPECT_EQ(minor, kAlgNullContext);
  alg_qop_free(o, nullptr);

  EXPECT_EQ(alg_qop_create(nullptr, &minor), nullptr);
  EXPECT_EQ(minor, kAlgBadParameter);
  EXPECT_EQ(alg_qop_free(nullptr, &minor), 0);
  EXPECT_EQ(minor, kAlgBadParameter);
}

// Encrypts the same text through the short and the full form, decrypts it again, then uses the
// object's hash half.
TEST_F(RegistryTest, EncryptThroughTheObjectAndShortForms) {
  uint32_t minor = 0;
  alg_qop_head qop = Qop(kAlgAes, kAlgSha1, 128, kModeOfb, kPaddingPkcs5);
  alg_qop_object* o = alg_qop_create(&qop, &minor);
  ASSERT_NE(o, nullptr);
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(alg_set_cipher_key(o, &qop, key, 16, &minor), 1);

  // The array holds 20 characters and the terminating zero, 21 bytes in all. PKCS5 padding adds 11
  // to reach two 16-byte blocks, hence the 32 expected below.
  uint8_t plain[21] = "twenty bytes of text", cipher[64], back[64];
  // A known fill lets the check after the refused call show that its first output byte was left
  // alone.
  std::memset(cipher, 0xEE, sizeof cipher);
  alg_descriptor d{};
  d.qop = qop;
  d.first = {plain, 21, 21};
  d.second = {cipher, 0, sizeof cipher};
  EXPECT_EQ(alg_encrypt(o, &d, &minor), 0);  // no IV material
  EXPECT_EQ(minor, kAlgBadParameter);
  EXPECT_EQ(cipher[0], 0xEE);

  // The short form uses sixteen zero IV bytes: the same as a full
  // descriptor with one zero byte of IV material.
  alg_short_descriptor s{{plain, 21, 21}, {cipher, 0, sizeof cipher}, qop};
  ASSERT_EQ(alg_encrypt_short(o, &s, &minor), 1);
  EXPECT_EQ(s.second.value_a, 32u);
  uint8_t zeros[16] = {};
  uint8_t cipher2[64];
  d.second = {cipher2, 0, sizeof cipher2};
  d.iv = zeros;
  d.iv_length = 16;
  ASSERT_EQ(alg_encrypt(o, &d, &minor), 1);
  EXPECT_EQ(ToHex(cipher, 32), ToHex(cipher2, 32));

  // For decryption the roles turn: second carries the 32 ciphertext bytes, and first gives the
  // output space and receives the length without padding.
  alg_short_descriptor r{{back, 0, sizeof back}, {cipher, 32, 0}, qop};
  ASSERT_EQ(alg_decrypt_short(o, &r, &minor), 1);
  EXPECT_EQ(r.first.length, 21u);
  EXPECT_EQ(std::memcmp(back, plain, 21), 0);
  // A size query needs only the plaintext length, so null buffers are accepted.
  alg_short_descriptor sz{{nullptr, 21, 0}, {nullptr, 0, 0}, qop};
  ASSERT_EQ(alg_encrypt_size_short(o, &sz, &minor), 1);
  EXPECT_EQ(sz.second.value_a, 32u);
  // The same null plaintext pointer is refused once real work is asked for.
  alg_short_descriptor nodata{{nullptr, 21, 0}, {cipher, 0, 64}, qop};
  EXPECT_EQ(alg_encrypt_short(o, &nodata, &minor), 0);
  EXPECT_EQ(minor, kAlgBadParameter);

  // The hash half of the same object.
  uint8_t digest[20];
  alg_descriptor h{};
  h.qop = qop;
  h.first = {plain, 3, 3};
  // Hash calls read second differently from encryption: the number after the pointer, value_a, is
  // the space available, and value_b receives the digest length.
  h.second = {digest, sizeof digest, 0};
  // h.first already points at plain, so the digest sees the new contents; only these three bytes
  // are hashed.
  std::memcpy(plain, "abc", 3);
  ASSERT_EQ(alg_digest(o, &h, &minor), 1);
  EXPECT_EQ(ToHex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  alg_qop_free(o, nullptr);
}

}  // namespace
}  // namespace kvgss
