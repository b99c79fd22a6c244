/*
 * Exercises the slot helpers that build OID sets, names and buffers, checking both the contents
 * and that the results are new objects. Each test passes its own success minor and expects it back
 * unchanged, since a helper knows nothing of its mechanism's codes. What a helper hands out is
 * released by the test, apart from the sources it was copied from.
 */
#include "src/kvgss/mech/slot_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

TEST(SlotHelpersTest, OidSetKeepsOrderAndAnonymousNameIsNew) {
  const kvgss_OID_desc_struct* oids[] = {gssp_nt_utf8(), gssp_nt_default(), gssp_nt_utf16()};
  kvgss_OID_set set = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(slot_oid_set(&minor, 0x1234, oids, std::size(oids), &set), kGssComplete);
  EXPECT_EQ(minor, 0x1234u);
  ASSERT_EQ(set->count, 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(gssp_oid_same(&set->elements[i], oids[i])) << i;
  gssp_release_oid_set(nullptr, &set);

  gssp_name* a = slot_anonymous_name();
  gssp_name* b = slot_anonymous_name();
  ASSERT_NE(a, nullptr);
  // Different pointers show that two callers do not share one name, so each can release its own.
  EXPECT_NE(a, b);
  gssp_release_name(nullptr, &a);
  gssp_release_name(nullptr, &b);
}

TEST(SlotHelpersTest, UserPropertiesAreCopiedOrLeftEmpty) {
  uint8_t bytes[] = {1, 2, 3};
  // `out` starts with a stale length and a stack array as its value, so the first call has to
  // overwrite both fields without freeing the old value.
  kvgss_buffer_desc_struct stored{sizeof bytes, bytes}, none{}, out{1, bytes};
  uint32_t minor = 0;
  ASSERT_EQ(slot_copy_user_properties(&minor, 7, 8, &none, &out), kGssComplete);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(out.value, nullptr);
  ASSERT_EQ(slot_copy_user_properties(&minor, 7, 8, &stored, &out), kGssComplete);
  EXPECT_EQ(minor, 7u);
  ASSERT_EQ(out.length, 3u);
  EXPECT_NE(out.value, bytes);
  EXPECT_EQ(0, std::memcmp(out.value, bytes, 3));
  gssp_release_buffer(nullptr, &out);
}

TEST(SlotHelpersTest, CredentialPartsAreCopiedWhenAskedFor) {
  static const char kText[] = "user";
  // The terminating NUL is left out of the length: sizeof gives 5 for "user", and the name has 4
  // octets.
  kvgss_buffer_desc_struct text{sizeof kText - 1, const_cast<char*>(kText)};
  gssp_name* cred_name = nullptr;
  ASSERT_EQ(gssp_import_name(nullptr, &text, gssp_nt_utf8(), &cred_name), kGssComplete);
  const kvgss_OID_desc_struct* oids[] = {gssp_nt_utf8()};
  kvgss_OID_set cred_mechs = nullptr;
  ASSERT_EQ(slot_oid_set(nullptr, 0, oids, 1, &cred_mechs), kGssComplete);

  void* name = nullptr;
  kvgss_OID_set mechs = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(slot_copy_cred_name_and_mechs(&minor, 5, cred_name, cred_mechs, &name, &mechs), kGssComplete);
  EXPECT_EQ(minor, 5u);
  ASSERT_NE(name, nullptr);
  EXPECT_NE(name, cred_name);
  ASSERT_NE(mechs, nullptr);
  EXPECT_EQ(mechs->count, 1u);
  gssp_release_name(nullptr, reinterpret_cast<gssp_name**>(&name));
  gssp_release_oid_set(nullptr, &mechs);

  // A credential without a name leaves the name out; nothing asked, nothing made.
  ASSERT_EQ(slot_copy_cred_name_and_mechs(&minor, 5, nullptr, cred_mechs, &name, nullptr), kGssComplete);
  EXPECT_EQ(name, nullptr);
  // The source set is released this late because the call without a name still passes it.
  gssp_release_oid_set(nullptr, &cred_mechs);
  gssp_release_name(nullptr, &cred_name);
}

}  // namespace
}  // namespace kvgss
