/*
 * Exercises the buffer, OID set, handle, repackaging and version functions of the records layer.
 * The buffer and set tests use only local data and check copying, ownership and the status given
 * for null arguments. The mechanism test installs a fake look-up whose release function is steered
 * and counted through globals, then removes it at the end, so the process-wide look-up does not
 * outlast the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

using testing::Hex;

TEST(BufferTest, CopyAndRelease) {
  char text[] = "abc";
  // The stale length of 99 lets the empty copy below show that it resets the descriptor rather
  // than leaving it alone.
  kvgss_buffer_desc_struct in{3, text}, out{99, nullptr};
  uint32_t minor = 0;
  EXPECT_EQ(gssp_copy_buffer(&minor, nullptr, nullptr), kGssComplete);
  EXPECT_EQ(gssp_copy_buffer(&minor, &in, nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorCopyBuffer);
  EXPECT_EQ(gssp_copy_buffer(&minor, nullptr, &out), kGssCallInaccessibleRead);
  kvgss_buffer_desc_struct empty{0, text};
  ASSERT_EQ(gssp_copy_buffer(&minor, &empty, &out), kGssComplete);
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(out.value, nullptr);
  ASSERT_EQ(gssp_copy_buffer(&minor, &in, &out), kGssComplete);
  // The copy must live in its own memory, or releasing out would free the local array.
  EXPECT_NE(out.value, static_cast<void*>(text));
  EXPECT_EQ(Hex(out), "61 62 63");
  EXPECT_EQ(gssp_wipe_release_buffer(&minor, &out), kGssComplete);
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(out.length, 0u);

  ASSERT_EQ(gssp_buffer_from_string(&minor, &out, "hello"), kGssComplete);
  EXPECT_EQ(out.length, 5u);
  // Index 5 lies past the reported length but inside the allocation, because the terminator is
  // copied too.
  EXPECT_EQ(static_cast<char*>(out.value)[5], '\0');
  gssp_release_buffer(&minor, &out);
  EXPECT_EQ(gssp_release_buffer(&minor, nullptr), kGssComplete);
  EXPECT_EQ(gssp_buffer_from_string(&minor, &out, nullptr), kGssFailure);
  EXPECT_EQ(minor, kMinorBadArgument);
}

TEST(OidSetTest, MembersAreUniqueAndGrowEightAtATime) {
  // Nine OIDs that differ in their last octet, one more than the first block of eight entries can
  // hold. They point into octets, so the set has to make its own copies.
  uint8_t octets[9][2];
  kvgss_OID_desc_struct oids[9];
  for (int i = 0; i < 9; ++i) {
    octets[i][0] = 0x2B;
    octets[i][1] = static_cast<uint8_t>(i);
    oids[i] = {2, octets[i]};
  }
  kvgss_OID_set set = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(gssp_create_empty_oid_set(&minor, &set), kGssComplete);
  ASSERT_EQ(gssp_add_oid_set_member(&minor, &oids[0], &set), kGssComplete);
  // Adding the same OID again succeeds but must leave the count at 1.
  ASSERT_EQ(gssp_add_oid_set_member(&minor, &oids[0], &set), kGssComplete);
  EXPECT_EQ(set->count, 1u);
  EXPECT_NE(set->elements[0].elements, static_cast<void*>(octets[0]));  // a copy
  for (int i = 1; i < 8; ++i) gssp_add_oid_set_member(&minor, &oids[i], &set);
  EXPECT_EQ(gssp_oid_set_capacity(set->count), 8u);
  // The ninth member finds the count at 8, equal to its capacity, and so forces the array to grow
  // to 16 entries.
  gssp_add_oid_set_member(&minor, &oids[8], &set);
  EXPECT_EQ(set->count, 9u);
  EXPECT_EQ(gssp_oid_set_capacity(set->count), 16u);
  EXPECT_EQ(gssp_add_oid_set_member(&minor, nullptr, &set), kGssComplete);
  EXPECT_EQ(set->count, 9u);

  int present = -1;
  ASSERT_EQ(gssp_test_oid_set_member(&minor, &oids[8], set, &present), kGssComplete);
  EXPECT_EQ(present, 1);
  // The last octets in the set run from 0 to 8, so 0x7F cannot match a member.
  uint8_t other[] = {0x2B, 0x7F};
  kvgss_OID_desc_struct absent{2, other};
  gssp_test_oid_set_member(&minor, &absent, set, &present);
  EXPECT_EQ(present, 0);
  gssp_test_oid_set_member(&minor, nullptr, set, &present);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(gssp_test_oid_set_member(&minor, &absent, nullptr, &present), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorBadOidSet);
  EXPECT_EQ(gssp_test_oid_set_member(&minor, &absent, set, nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorBadOidSetFlag);

  kvgss_OID_set copy = nullptr;
  ASSERT_EQ(gssp_duplicate_oid_set(&minor, set, &copy), kGssComplete);
  int equal = 0;
  gssp_oid_sets_equal(&minor, set, copy, &equal);
  EXPECT_EQ(equal, 1);
  gssp_release_oid_set(&minor, &copy);
  EXPECT_EQ(copy, nullptr);
  kvgss_OID_set smaller = nullptr;
  gssp_create_empty_oid_set(&minor, &smaller);
  // Counts of 9 and 0 settle this before members are compared.
  gssp_oid_sets_equal(&minor, set, smaller, &equal);
  EXPECT_EQ(equal, 0);
  kvgss_OID_set empty2 = nullptr;
  gssp_create_empty_oid_set(&minor, &empty2);
  // Two empty sets are equal: the counts agree and there is no member to look for.
  gssp_oid_sets_equal(&minor, smaller, empty2, &equal);
  EXPECT_EQ(equal, 1);
  // Duplicating a null set succeeds and yields null, not an empty set.
  ASSERT_EQ(gssp_duplicate_oid_set(&minor, nullptr, &copy), kGssComplete);
  EXPECT_EQ(copy, nullptr);
  gssp_release_oid_set(&minor, &smaller);
  gssp_release_oid_set(&minor, &empty2);
  gssp_release_oid_set(&minor, &set);
  EXPECT_EQ(gssp_release_oid_set(&minor, nullptr), kGssComplete);
  EXPECT_EQ(gssp_add_oid_set_member(&minor, &oids[0], nullptr), kGssCallInaccessibleWrite);

  // Starts at a value that is neither 0 nor -1, so a call that failed to write the result would
  // show.
  int result = 5;
  gssp_oid_equal(&minor, &oids[1], &oids[1], &result);
  EXPECT_EQ(result, 0);
  gssp_oid_equal(&minor, &oids[1], &oids[2], &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(gssp_oid_equal(&minor, &oids[1], nullptr, &result), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorMechOid);
}

// A fake registry: mechanism 0 available with release slots, 1 disabled.
int g_released = 0;
// The status the fake release function returns; a test that changes it must put it back for later
// calls.
uint32_t g_release_major = kGssComplete;
// Counts its calls, including those told to fail. On failure it sets its own minor and leaves the
// buffer untouched; on success it frees the value, which must therefore come from malloc.
uint32_t FakeReleaseBuffer(uint32_t* minor, kvgss_buffer_desc_struct* b) {
  ++g_released;
  if (g_release_major != kGssComplete) {
    *minor = 0xE3000001;
    return g_release_major;
  }
  std::free(b->value);
  b->value = nullptr;
  b->length = 0;
  return kGssComplete;
}
// Index 1 is known but unavailable, while other indexes outside 0 are unknown; the code under test
// must refuse both kinds. The null OID set slot covers the case of a mechanism without that
// function.
bool FakeLookup(int32_t index, gssp_mech_slots* out) {
  if (index < 0 || index > 1) return false;
  *out = {index == 0, FakeReleaseBuffer, nullptr};
  return true;
}

TEST(MechDataTest, HandlesAndRepackaging) {
  gssp_set_mech_lookup(FakeLookup);
  uint32_t minor = 0;
  kvgss_handle h{kHandleTag, 0, kHandleContext, nullptr};
  EXPECT_EQ(gssp_check_handle(&minor, &h, kHandleContext), kGssComplete);
  EXPECT_EQ(gssp_check_handle(&minor, nullptr, kHandleName), kGssComplete);
  struct Case {
    kvgss_handle h;
    int32_t kind;
  } bad[] = {{{kHandleTag, 0, kHandleContext, nullptr}, kHandleCredential},
             {{0x1234ABCC, 0, kHandleContext, nullptr}, kHandleContext},
             {{kHandleTag, 1, kHandleContext, nullptr}, kHandleContext},
             {{kHandleTag, 7, kHandleContext, nullptr}, kHandleContext}};
  // Each entry breaks one condition: the wrong kind, a wrong tag, a disabled mechanism, and an
  // index the look-up does not know.
  for (const auto& c : bad) {
    EXPECT_EQ(gssp_check_handle(&minor, &c.h, c.kind), kGssFailure);
    EXPECT_EQ(minor, kMinorBadPreHeader);
  }

  // Allocated with malloc because the fake slot frees it, as a mechanism would free its own
  // memory.
  auto* mech_octets = static_cast<char*>(std::malloc(3));
  std::memcpy(mech_octets, "xyz", 3);
  kvgss_buffer_desc_struct b{3, mech_octets};
  g_released = 0;
  ASSERT_EQ(gssp_repackage_buffer(&minor, &b, 0), kGssComplete);
  EXPECT_EQ(g_released, 1);
  // The octets survive although the mechanism's allocation is gone, so b now holds the library's
  // copy.
  EXPECT_EQ(Hex(b), "78 79 7A");
  gssp_release_buffer(nullptr, &b);

  EXPECT_EQ(gssp_repackage_buffer(&minor, &b, 1), kGssBadMech);
  EXPECT_EQ(minor, kMinorRepackageBuffer);
  EXPECT_EQ(gssp_repackage_buffer(&minor, &b, -1), kGssBadMech);

  // A failing release slot: the library's copy is dropped and the slot's
  // status returned; the mechanism's buffer is left as it was.
  g_release_major = kGssFailure;
  // A local array will do here, because the failing slot returns before it frees anything.
  char keep[] = "k";
  kvgss_buffer_desc_struct k{1, keep};
  EXPECT_EQ(gssp_repackage_buffer(&minor, &k, 0), kGssFailure);
  // The minor comes from the slot itself and is not replaced by kMinorRepackageBuffer.
  EXPECT_EQ(minor, 0xE3000001u);
  EXPECT_EQ(k.value, static_cast<void*>(keep));
  g_release_major = kGssComplete;

  kvgss_OID_set set = nullptr;
  EXPECT_EQ(gssp_repackage_oid_set(&minor, &set, 0), kGssComplete);  // no slot, null set
  // The mechanism is looked up before the set is examined, so even a null set is refused for a
  // disabled mechanism.
  EXPECT_EQ(gssp_repackage_oid_set(&minor, &set, 1), kGssBadMech);
  EXPECT_EQ(minor, kMinorRepackageOidSet);
  gssp_set_mech_lookup(nullptr);
  // The handle that passed at the start now fails, because without a look-up no mechanism is
  // available.
  EXPECT_EQ(gssp_check_handle(&minor, &h, kHandleContext), kGssFailure);

  kvgss_version_desc_struct v{};
  ASSERT_EQ(gssp_inquire_version(&minor, &v), kGssComplete);
  EXPECT_EQ((std::vector<int>{v.MajorRelease, v.MinorRelease, v.MaintenanceRelease, v.EmergencyRelease}),
            (std::vector<int>{17, 20, 0, 101}));
  EXPECT_EQ(gssp_inquire_version(&minor, nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorNullVersion);
}

}  // namespace
}  // namespace kvgss
