/*
 * Runs the buffer protection through its life in one test: refusal before initialization, repeated
 * initialization, round trips, and bad arguments. The order matters because the cipher object is
 * process-wide and nothing here resets it, so a test that initialized it earlier in the same
 * process would break the first expectation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/kvgss/core/protected_buffer.h"
#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

TEST(ProtectedBufferTest, RoundTripWithOwnIvs) {
  char secret[] = "correct horse battery staple";
  kvgss_buffer_desc_struct in{std::strlen(secret), secret}, out{}, again{};
  uint32_t minor = 0;
  // Before the protection exists.
  EXPECT_EQ(gssp_encrypt_buffer(&minor, &in, &out), kGssFailure);
  EXPECT_EQ(minor, kMinorNoAlgContext);

  ASSERT_EQ(gssp_init_buffer_protection(&minor), kGssComplete);
  ASSERT_EQ(gssp_init_buffer_protection(&minor), kGssComplete);  // once per process
  ASSERT_EQ(gssp_encrypt_buffer(&minor, &in, &out), kGssComplete);
  ASSERT_EQ(gssp_encrypt_buffer(&minor, &in, &again), kGssComplete);
  EXPECT_EQ(std::string(static_cast<char*>(out.value), out.length).find("horse"), std::string::npos);
  // Same secret, different IVs: nothing in common past chance.
  ASSERT_EQ(out.length, again.length);
  EXPECT_NE(std::memcmp(out.value, again.value, out.length), 0);
  // Skips the 16 IV bytes, which alone would make the comparison above differ, and shows that the
  // ciphertext differs as well. The secret has 28 characters, so 16 ciphertext bytes are there to
  // compare.
  EXPECT_NE(std::memcmp(static_cast<char*>(out.value) + 16, static_cast<char*>(again.value) + 16, 16), 0);

  kvgss_buffer_desc_struct plain{};
  ASSERT_EQ(gssp_decrypt_buffer(&minor, &out, &plain), kGssComplete);
  EXPECT_EQ(std::string(static_cast<char*>(plain.value), plain.length), secret);
  gssp_wipe_release_buffer(nullptr, &plain);

  // Empty secrets survive too.
  char none[1] = {0};
  // The value pointer must be non-null even at length 0, or encryption would report unreadable
  // input.
  kvgss_buffer_desc_struct empty{0, none}, enc{}, dec{};
  ASSERT_EQ(gssp_encrypt_buffer(&minor, &empty, &enc), kGssComplete);
  ASSERT_EQ(gssp_decrypt_buffer(&minor, &enc, &dec), kGssComplete);
  EXPECT_EQ(dec.length, 0u);
  gssp_release_buffer(nullptr, &enc);
  gssp_release_buffer(nullptr, &dec);

  EXPECT_EQ(gssp_encrypt_buffer(&minor, nullptr, nullptr), kGssComplete);
  EXPECT_EQ(gssp_encrypt_buffer(&minor, nullptr, &plain), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorCannotEncrypt);
  EXPECT_EQ(gssp_encrypt_buffer(&minor, &in, nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(gssp_decrypt_buffer(&minor, nullptr, &plain), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorCannotDecrypt);
  // Ten bytes cannot even hold the 16-byte IV.
  kvgss_buffer_desc_struct short_in{10, secret};
  EXPECT_EQ(gssp_decrypt_buffer(&minor, &short_in, &plain), kGssFailure);
  gssp_release_buffer(nullptr, &out);
  gssp_release_buffer(nullptr, &again);
}

}  // namespace
}  // namespace kvgss
