/*
 * Tests the AES functions against fixed vectors and against each other. The Aes helper owns one
 * keyed object, builds a new descriptor for every call and remembers the tag of its last
 * successful encryption; decryption takes the expected tag as an argument, so a test can pass a
 * damaged one. CheckVector sends a table row through both directions. The remaining tests cover
 * padding, tag failures, IV choice, size prediction, the order of argument checks and IV folding.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/alg/alg_test_util.h"

namespace kvgss {
namespace {

using testing::Hex;
using testing::Qop;
using testing::ToHex;

// An AES object keyed for one QOP, with encrypt/decrypt over vectors.
struct Aes {
  // Owned by this struct and freed in its destructor, so an Aes must not be copied.
  alg_aes_object* obj = alg_aes_create(nullptr);
  alg_qop_head qop;
  std::vector<uint8_t> iv;
  std::vector<uint8_t> tag;

  Aes(int32_t mode, int32_t bits, int32_t padding, const std::vector<uint8_t>& key, std::vector<uint8_t> ivm)
      : qop(Qop(kAlgAes, 0, bits, mode, padding)), iv(std::move(ivm)) {
    uint32_t minor = 0;
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(alg_aes_set_key(obj, &qop, key.data(), static_cast<uint32_t>(key.size()), &minor), 1) << std::hex << minor;
  }
  ~Aes() { alg_aes_free(obj, nullptr); }

  // The descriptor borrows the iv member, so it must not outlive this struct. An empty iv becomes
  // a null pointer, which folds to sixteen zero bytes.
  alg_descriptor Desc() {
    alg_descriptor d{};
    d.qop = qop;
    d.iv = iv.empty() ? nullptr : iv.data();
    d.iv_length = static_cast<uint32_t>(iv.size());
    return d;
  }

  // Returns the minor status; the ciphertext (and tag) on success.
  uint32_t Encrypt(std::vector<uint8_t> pt, std::vector<uint8_t>* ct, uint32_t capacity = 0) {
    alg_descriptor d = Desc();
    // An empty vector may have a null data pointer, which alg_aes_encrypt refuses. Reserving a
    // byte gives it a real address, and with length 0 nothing is read from it.
    if (pt.empty()) pt.reserve(1);
    d.first = {pt.data() ? pt.data() : reinterpret_cast<uint8_t*>(&d), static_cast<uint32_t>(pt.size()), 0};
    // The default leaves 32 spare bytes, more than the 16 that padding can add; a test can pass
    // its own capacity instead.
    ct->assign(capacity ? capacity : pt.size() + 32, 0xEE);
    d.second = {ct->data(), 0, static_cast<uint32_t>(ct->size())};
    uint32_t minor = 0;
    int rc = alg_aes_encrypt(obj, &d, &minor);
    if (rc == 1) {
      ct->resize(d.second.value_a);
      // Modes without a tag leave the pointer null and the length 0, which empties the member so
      // that no tag of an earlier call survives.
      tag.assign(d.tag, d.tag + d.tag_length);
    }
    alg_release_tag(&d);
    return minor;
  }

  uint32_t Decrypt(std::vector<uint8_t> ct, std::vector<uint8_t>* pt, const std::vector<uint8_t>& expected_tag) {
    alg_descriptor d = Desc();
    uint8_t dummy = 0;
    d.second = {ct.empty() ? &dummy : ct.data(), static_cast<uint32_t>(ct.size()), 0};
    pt->assign(ct.size() + 16, 0);
    d.first = {pt->data(), 0, static_cast<uint32_t>(pt->size())};
    std::vector<uint8_t> t = expected_tag;
    // The tag points into a local vector here, so this descriptor must not go through
    // alg_release_tag.
    d.tag = t.empty() ? nullptr : t.data();
    d.tag_length = static_cast<uint32_t>(t.size());
    uint32_t minor = 0;
    if (alg_aes_decrypt(obj, &d, &minor) == 1) pt->resize(d.first.length);
    return minor;
  }
};

// One table row, with the byte strings in hex. The tag is empty for modes that have none, and ct
// may be only the beginning of the real ciphertext when the row is checked by prefix.
struct Vector {
  const char* name;
  int32_t mode;
  int32_t bits;
  int32_t padding;
  const char* key;
  const char* iv;
  const char* pt;
  const char* ct;
  const char* tag;
};

constexpr const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* kGcmPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

// SP 800-38A (the ECB and CBC results carry one more block: the PKCS#7 pad
// of the exact multiple), and the GCM test cases 3 and 15 with a 96-bit IV,
// reached through GCM96 with four leading IV bytes that the mode drops.
const Vector kStandard[] = {
    {"ecb128", kModeEcb, 128, 4, "2b7e151628aed2a6abf7158809cf4f3c", "00", kSp800Plain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
     ""},
    {"cbc128", kModeCbc, 128, 4, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     ""},
    {"cbc256", kModeCbc, 256, 4, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     ""},
    {"cfb128", kModeCfb, 128, 0, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6",
     ""},
    {"ofb128", kModeOfb, 128, 0, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e",
     ""},
    {"ctr128", kModeCtr, 128, 0, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kSp800Plain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee",
     ""},
    {"gcm_case3", kModeGcm96, 128, 4, "feffe9928665731c6d6a8f9467308308", "01020304cafebabefacedbaddecaf888", kGcmPlain,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"gcm_case15", kModeGcm96, 256, 4, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "00000000cafebabefacedbaddecaf888", kGcmPlain,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

// The modes' own forms (16-byte-IV GCM, CCM, folded IVs, padded CFB/OFB),
// generated once with the Python `cryptography` package: testdata/gen_fixtures.py.
const Vector kGenerated[] = {
#include "src/kvgss/alg/testdata/aes_fixtures.inc"
};

// Encrypts the row and compares ciphertext and tag, then decrypts its own output and expects the
// plaintext back.
void CheckVector(const Vector& v, bool prefix_only) {
  SCOPED_TRACE(v.name);
  Aes aes(v.mode, v.bits, v.padding, Hex(v.key), Hex(v.iv));
  std::vector<uint8_t> ct, pt;
  ASSERT_EQ(aes.Encrypt(Hex(v.pt), &ct), kAlgOk);
  std::string want = v.ct;
  std::string got = ToHex(ct);
  if (prefix_only) {
    // The padded rows have 64 bytes of plaintext, so the result is 80 bytes, or 160 hex digits, of
    // which the table gives the first 128.
    EXPECT_EQ(got.substr(0, want.size()), want);
  } else {
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(ToHex(aes.tag), v.tag);
  // Decryption takes ct and not v.ct, because the table's ECB and CBC values lack the pad block
  // that the final step needs.
  ASSERT_EQ(aes.Decrypt(ct, &pt, aes.tag), kAlgOk);
  EXPECT_EQ(ToHex(pt), v.pt);
}

TEST(AesTest, StandardVectorsEncryptAndDecrypt) {
  for (const auto& v : kStandard) CheckVector(v, /*prefix_only=*/v.mode == kModeEcb || v.mode == kModeCbc);
}

TEST(AesTest, GeneratedVectorsEncryptAndDecrypt) {
  // These rows hold the complete ciphertext, so they are compared in full.
  for (const auto& v : kGenerated) CheckVector(v, false);
}

TEST(AesTest, PaddedStreamModesShapeTheLastBlock) {
  // 5 bytes in CFB/PKCS5: one block whose last 11 bytes were value 11.
  std::vector<uint8_t> key(16, 7), iv(16, 1), ct, pt;
  Aes padded(kModeCfb, 128, kPaddingPkcs5, key, iv);
  // The same key and IV without padding: decrypting with this object shows the pad bytes that the
  // padded one would strip.
  Aes plain(kModeCfb, 128, kPaddingNone, key, iv);
  ASSERT_EQ(padded.Encrypt({1, 2, 3, 4, 5}, &ct), kAlgOk);
  ASSERT_EQ(ct.size(), 16u);
  ASSERT_EQ(plain.Decrypt(ct, &pt, {}), kAlgOk);
  EXPECT_EQ(ToHex(pt), "01020304050b0b0b0b0b0b0b0b0b0b0b");
  ASSERT_EQ(padded.Decrypt(ct, &pt, {}), kAlgOk);
  EXPECT_EQ(ToHex(pt), "0102030405");

  // An exact multiple of the block still gets a pad, so 16 bytes become 32.
  ASSERT_EQ(padded.Encrypt(std::vector<uint8_t>(16, 9), &ct), kAlgOk);
  EXPECT_EQ(ct.size(), 32u);
  ASSERT_EQ(padded.Decrypt(ct, &pt, {}), kAlgOk);
  EXPECT_EQ(pt, std::vector<uint8_t>(16, 9));
}

TEST(AesTest, BadStreamPaddingIsRefused) {
  std::vector<uint8_t> key(16, 3), iv(16, 4);
  Aes padded(kModeOfb, 128, kPaddingPkcs5, key, iv);
  // Encrypting without padding lets the test choose the decrypted last block freely, and so hand
  // the padded object any malformed pad.
  Aes plain(kModeOfb, 128, kPaddingNone, key, iv);
  struct Case {
    const char* last_block;
    uint32_t want;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e00", kAesBadPadValue},  // pad value 0
      {"000102030405060708090a0b0c0d0e11", kAesBadPadValue},  // pad value 17
      {"000102030405060708090a0b0c040404", kAesPadMismatch},  // one of four pad bytes differs
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> ct, pt;
    ASSERT_EQ(plain.Encrypt(Hex(c.last_block), &ct), kAlgOk);
    EXPECT_EQ(padded.Decrypt(ct, &pt, {}), c.want) << c.last_block;
  }
  // A length that is no multiple of 16 is refused before anything is decrypted, so the content is
  // irrelevant.
  std::vector<uint8_t> ct(15, 0), pt;
  EXPECT_EQ(padded.Decrypt(ct, &pt, {}), kAesBadCipherLength);
}

// Each AEAD mode must refuse a changed ciphertext, a changed tag and a missing tag. CCM reports
// another code because its tag is verified during the update, where a failure maps to
// kAesBadArgument.
TEST(AesTest, TamperedAeadMessagesFailTheirTagCheck) {
  struct Case {
    int32_t mode;
    uint32_t want;
  } cases[] = {{kModeGcm, kAesTagFailed}, {kModeAeadGcm, kAesTagFailed}, {kModeGcm96, kAesTagFailed},
               {kModeCcm, kAesBadArgument}};
  for (const auto& c : cases) {
    Aes aes(c.mode, 128, kPaddingPkcs5, std::vector<uint8_t>(16, 5), std::vector<uint8_t>(16, 6));
    std::vector<uint8_t> ct, pt;
    ASSERT_EQ(aes.Encrypt(std::vector<uint8_t>(20, 0x41), &ct), kAlgOk);
    ASSERT_EQ(aes.tag.size(), 16u);
    std::vector<uint8_t> flipped = ct;
    flipped[3] ^= 0x01;
    EXPECT_EQ(aes.Decrypt(flipped, &pt, aes.tag), c.want) << c.mode;
    std::vector<uint8_t> bad_tag = aes.tag;
    bad_tag[0] ^= 0x80;
    EXPECT_EQ(aes.Decrypt(ct, &pt, bad_tag), c.want) << c.mode;
    EXPECT_EQ(aes.Decrypt(ct, &pt, {}), c.want) << "no tag, mode " << c.mode;
    // The untouched message still decrypts after three refusals, as every call sets up its own
    // cipher context and the object keeps only the key.
    EXPECT_EQ(aes.Decrypt(ct, &pt, aes.tag), kAlgOk);
  }
}

TEST(AesTest, GcmAndGcm96DifferOnlyInTheIvTheyTake) {
  // With 16 bytes of IV material GCM96 uses the last 12: the same as GCM96
  // with those 12 bytes behind 4 others.
  std::vector<uint8_t> key(16, 1), material = Hex("000102030405060708090a0b0c0d0e0f");
  // Differs from material only in the first four bytes, which GCM96 drops.
  std::vector<uint8_t> other = Hex("ffffffff0405060708090a0b0c0d0e0f");
  std::vector<uint8_t> a, b, c;
  Aes gcm96(kModeGcm96, 128, 4, key, material), gcm96b(kModeGcm96, 128, 4, key, other), gcm(kModeGcm, 128, 4, key, material);
  ASSERT_EQ(gcm96.Encrypt({1, 2, 3}, &a), kAlgOk);
  ASSERT_EQ(gcm96b.Encrypt({1, 2, 3}, &b), kAlgOk);
  ASSERT_EQ(gcm.Encrypt({1, 2, 3}, &c), kAlgOk);
  EXPECT_EQ(a, b);
  // GCM takes all 16 bytes as its IV, so the same key and material give another ciphertext.
  EXPECT_NE(a, c);
}

TEST(AesTest, SizesFollowTheModeAndPadding) {
  struct Case {
    int32_t mode;
    int32_t padding;
    bool encrypt;
    uint32_t in;
    uint32_t want_minor;
    // Compared only when the call succeeds; the rows that expect an error carry a 0 here.
    uint32_t want;
  } cases[] = {
      {kModeCbc, 4, true, 0, kAlgOk, 16},     {kModeCbc, 4, true, 15, kAlgOk, 16},
      {kModeCbc, 4, true, 16, kAlgOk, 32},    {kModeCbc, 4, true, 17, kAlgOk, 32},
      {kModeEcb, 0, true, 16, kAlgOk, 32},    {kModeGcm, 4, true, 17, kAlgOk, 17},
      {kModeCtr, 4, true, 5, kAlgOk, 5},      {kModeCfb, 4, true, 5, kAlgOk, 16},
      {kModeOfb, 0, true, 5, kAlgOk, 5},      {kModeCfb, 3, true, 5, kAesBadPadding, 0},
      {kModeCfb, 4, false, 32, kAlgOk, 31},   {kModeOfb, 4, false, 15, kAesFinalFailed, 0},
      {kModeOfb, 0, false, 15, kAlgOk, 15},   {kModeCbc, 4, false, 32, kAlgOk, 32},
      {kModeCfb, 2, false, 32, kAesBadPadding, 0}, {10, 4, true, 5, kAesBadMode, 0},
      {0, 4, false, 5, kAesBadMode, 0},
  };
  // One object serves every row: the size functions need some key to be set but compare neither
  // its length nor the mode it was set with.
  Aes aes(kModeCbc, 128, 4, std::vector<uint8_t>(16, 0), {});
  for (const auto& c : cases) {
    alg_descriptor d{};
    d.qop = Qop(kAlgAes, 0, 128, c.mode, c.padding);
    uint32_t minor = 0;
    int rc;
    if (c.encrypt) {
      // Encryption sizing reads first.length and answers in second.value_a; decryption sizing goes
      // the other way round.
      d.first.length = c.in;
      rc = alg_aes_encrypt_size(aes.obj, &d, &minor);
    } else {
      d.second.value_a = c.in;
      rc = alg_aes_decrypt_size(aes.obj, &d, &minor);
    }
    EXPECT_EQ(minor, c.want_minor) << "mode " << c.mode << " in " << c.in;
    if (rc == 1) {
      EXPECT_EQ(c.encrypt ? d.second.value_a : d.first.length, c.want) << "mode " << c.mode << " in " << c.in;
    }
  }
}

TEST(AesTest, ArgumentAndKeyChecks) {
  std::vector<uint8_t> key(32, 2);
  alg_qop_head qop = Qop(kAlgAes, 0, 192, kModeCbc, 4);
  uint32_t minor = 0;
  EXPECT_EQ(alg_aes_set_key(nullptr, &qop, key.data(), 32, &minor), 0);
  EXPECT_EQ(minor, kAesNull);

  // Created without a key; the table below sets it, and its last row leaves a 192-bit key that the
  // later checks depend on.
  alg_aes_object* o = alg_aes_create(nullptr);
  struct Case {
    alg_qop_head qop;
    uint32_t key_length;
    uint32_t want;
  } cases[] = {
      {Qop(kAlgNone, 0, 128, kModeCbc, 4), 32, kAesNotAes},
      {Qop(kAlgAes, 0, 128, kModeCbc, 4), 15, kAesShortKey},
      {Qop(kAlgAes, 0, 100, kModeCbc, 4), 32, kAesBadKeyLength},
      {Qop(kAlgAes, 0, 256, kModeCbc, 4), 24, kAesKeyTooShortForLength},
      {Qop(kAlgAes, 0, 192, kModeCbc, 4), 24, kAlgOk},
  };
  for (const auto& c : cases) {
    // The return value is left out because minor is written on success as well, so one comparison
    // covers both outcomes.
    alg_aes_set_key(o, &c.qop, key.data(), c.key_length, &minor);
    EXPECT_EQ(minor, c.want) << c.qop.key_length << "/" << c.key_length;
  }
  uint8_t in[4] = {1, 2, 3, 4}, out[32];
  // A known fill value makes a write by a refused call visible.
  std::memset(out, 0xEE, sizeof out);
  alg_descriptor d{};
  d.first = {in, 4, 4};
  d.second = {out, 0, sizeof out};
  d.qop = Qop(kAlgAes, 0, 128, kModeCbc, 4);
  EXPECT_EQ(alg_aes_encrypt(o, &d, &minor), 0);
  EXPECT_EQ(minor, kAesKeyLengthMismatch);  // keyed for 192 bits
  d.qop.key_length = 192;
  d.second.value_b = 15;  // one block is needed
  EXPECT_EQ(alg_aes_encrypt(o, &d, &minor), 0);
  EXPECT_EQ(minor, kAesOutputTooSmall);
  // The capacity is checked before any output, so the fill byte must still be there.
  EXPECT_EQ(out[0], 0xEE);
  d.second.value_b = 3;  // below the plaintext itself
  EXPECT_EQ(alg_aes_encrypt(o, &d, &minor), 0);
  EXPECT_EQ(minor, kAesBadArgument);
  uint32_t magic = 0;
  // The magic is the first field of the object, so its 4 bytes can be saved and cleared through
  // the bare pointer.
  std::memcpy(&magic, o, 4);
  std::memset(o, 0, 4);
  EXPECT_EQ(alg_aes_encrypt(o, &d, &minor), 0);
  EXPECT_EQ(minor, kAesInvalid);
  // Without its magic the object would be refused by alg_aes_free too, and would never be
  // released.
  std::memcpy(o, &magic, 4);
  alg_aes_free(o, nullptr);

  alg_aes_object* unkeyed = alg_aes_create(nullptr);
  // The descriptor left over from above does not matter, since the missing key is reported before
  // the descriptor is looked at.
  EXPECT_EQ(alg_aes_encrypt_size(unkeyed, &d, &minor), 0);
  EXPECT_EQ(minor, kAesNoKey);
  alg_aes_free(unkeyed, nullptr);
}

TEST(AesTest, FoldingAddsChunksBytewise) {
  std::vector<uint8_t> material(40);
  // Values from 200 to 239 make every sum exceed 255, so the wrap to a byte is exercised at each
  // position.
  for (int i = 0; i < 40; ++i) material[i] = static_cast<uint8_t>(200 + i);
  alg_descriptor d{};
  d.iv = material.data();
  d.iv_length = 40;
  uint8_t out[16];
  alg_fold_bytes(&d, out, 16, nullptr);
  for (int i = 0; i < 16; ++i) {
    // 40 bytes are two full chunks and one of 8, so only the first eight positions get a third
    // term. Position 0 is 200 + 216 + 232 = 648, which leaves 136; position 8 is 208 + 224 = 432,
    // which leaves 176.
    int want = material[i] + material[16 + i] + (i < 8 ? material[32 + i] : 0);
    EXPECT_EQ(out[i], want % 256) << i;
  }
  uint8_t zero = 0;
  d.iv = &zero;
  d.iv_length = 1;
  // Filling the buffer first proves that folding overwrites the whole target, even for a single
  // byte of material.
  std::memset(out, 0xAA, sizeof out);
  alg_fold_bytes(&d, out, 16, nullptr);
  EXPECT_EQ(ToHex(out, 16), std::string(32, '0'));
  std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  d.iv = five.data();
  d.iv_length = 5;
  alg_fold_bytes(&d, out, 16, nullptr);
  // Material shorter than the target is copied to the front, with eleven zero bytes after these
  // five.
  EXPECT_EQ(ToHex(out, 16), "0102030405" + std::string(22, '0'));
}

}  // namespace
}  // namespace kvgss
