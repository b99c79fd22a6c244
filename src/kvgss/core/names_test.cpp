/*
 * Checks names through their whole life: import, lookup, display, duplication and release. A table
 * drives the import cases, comparing the status, the component count and the octets under both the
 * imported type and the UTF-8 type. The other tests cover argument refusals, ownership between a
 * name and its duplicate, and the operations that answer unavailable. Combined major statuses are
 * written as plain numbers, so a change in how the parts are joined would show.
 */
#include <gtest/gtest.h>

#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

using testing::Bytes;
using testing::Hex;

// One import and its expected result. A null want_utf8 marks a case that must be refused;
// want_count is not looked at then.
struct ImportCase {
  const char* what;
  const kvgss_OID_desc_struct* type;
  const char* octets;
  uint32_t want_minor;
  uint64_t want_count;
  const char* want_utf8;  // the UTF-8 component
};

TEST(NameTest, ImportBuildsTheUtf8Component) {
  // The wide forms are little-endian: 61 00 is U+0061, and E9 00 00 00 is U+00E9, which is C3 A9
  // in UTF-8. The octets 00 DC make the lone surrogate U+DC00, which has no UTF-8 form. The ISO
  // 8859-1 row expects E9 to come through unchanged, not as C3 A9.
  const ImportCase cases[] = {
      {"default type", gssp_nt_default(), "61 62", kMinorOk, 2, "61 62"},
      {"own utf-8 type", gssp_nt_utf8(), "61 62", kMinorOk, 1, "61 62"},
      {"iso8859-1 is copied as it stands", gssp_nt_default(), "E9", kMinorOk, 2, "E9"},
      {"utf-16", gssp_nt_utf16(), "61 00 62 00", kMinorOk, 2, "61 62"},
      {"utf-32", gssp_nt_utf32(), "E9 00 00 00", kMinorOk, 2, "C3 A9"},
      {"host service type is iso8859-1", gssp_nt_host_service(), "68 40 78", kMinorOk, 2, "68 40 78"},
      {"empty", gssp_nt_default(), "", kMinorOk, 2, ""},
      {"ibm-1047 is refused", gssp_nt_ibm1047(), "C1", kMinorUtfBadParameter, 0, nullptr},
      {"bad utf-16", gssp_nt_utf16(), "00 DC", kMinorUtfIllegal, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto octets = Bytes(c.octets);
    kvgss_buffer_desc_struct in{octets.size(), octets.empty() ? nullptr : octets.data()};
    gssp_name* name = nullptr;
    uint32_t minor = 0;
    uint32_t major = gssp_import_name(&minor, &in, c.type, &name);
    EXPECT_EQ(minor, c.want_minor);
    if (!c.want_utf8) {
      EXPECT_EQ(major, kGssFailure);
      EXPECT_EQ(name, nullptr);
      continue;
    }
    ASSERT_EQ(major, kGssComplete);
    ASSERT_EQ(name->count, c.want_count);
    // Compares pointers, not OID content: the name must keep the very descriptor it was given.
    EXPECT_EQ(name->components[0].type, c.type);
    EXPECT_EQ(Hex(name->components[0].value), c.octets);
    kvgss_buffer_desc_struct utf8{};
    ASSERT_EQ(gssp_lookup_oid_buffer(&minor, name, gssp_nt_utf8(), &utf8), kGssComplete);
    EXPECT_EQ(Hex(utf8), c.want_utf8);
    gssp_release_buffer(nullptr, &utf8);
    ASSERT_EQ(gssp_release_name(&minor, &name), kGssComplete);
    EXPECT_EQ(name, nullptr);
  }
}

TEST(NameTest, ImportArgumentChecks) {
  uint8_t a = 'a';
  kvgss_buffer_desc_struct in{1, &a};
  gssp_name* name = nullptr;
  uint32_t minor = 0;
  EXPECT_EQ(gssp_import_name(&minor, nullptr, gssp_nt_default(), &name), kGssCallInaccessibleRead);
  EXPECT_EQ(minor, kMinorImportName);
  // The calling error and the routine error are joined: 0x01000000 for the unreadable argument
  // with 0x00030000 for the bad name type.
  EXPECT_EQ(gssp_import_name(&minor, &in, nullptr, &name), 0x1030000u);
  EXPECT_EQ(gssp_import_name(&minor, &in, gssp_nt_default(), nullptr), 0x2020000u);
}

TEST(NameTest, DuplicateDisplayLookupRelease) {
  char text[] = "user";
  kvgss_buffer_desc_struct in{4, text};
  gssp_name* name = nullptr;
  uint32_t minor = 0;
  ASSERT_EQ(gssp_import_name(&minor, &in, gssp_nt_default(), &name), kGssComplete);

  gssp_name* copy = nullptr;
  ASSERT_EQ(gssp_duplicate_name(&minor, name, &copy), kGssComplete);
  ASSERT_EQ(copy->count, 2u);
  // The octets must be separate, since each name wipes and frees its own on release; the type
  // descriptor is shared.
  EXPECT_NE(copy->components[1].value.value, name->components[1].value.value);
  EXPECT_EQ(copy->components[1].type, name->components[1].type);

  kvgss_buffer_desc_struct shown{};
  const kvgss_OID_desc_struct* type = nullptr;
  ASSERT_EQ(gssp_display_name(&minor, copy, &shown, &type), kGssComplete);
  EXPECT_EQ(Hex(shown), "75 73 65 72");
  EXPECT_EQ(type, gssp_nt_default());
  gssp_release_buffer(nullptr, &shown);
  EXPECT_EQ(gssp_display_name(&minor, nullptr, &shown, &type), 0x1020000u);
  EXPECT_EQ(minor, kMinorDisplayName);

  kvgss_buffer_desc_struct found{};
  EXPECT_EQ(gssp_lookup_oid_buffer(&minor, copy, gssp_nt_utf16(), &found), kGssFailure);
  EXPECT_EQ(minor, kMinorNameTypeMissing);
  EXPECT_EQ(gssp_lookup_oid_buffer(&minor, copy, gssp_nt_utf8(), nullptr), kGssCallInaccessibleWrite);
  EXPECT_EQ(gssp_lookup_oid_buffer(&minor, nullptr, gssp_nt_utf8(), &found), kGssCallInaccessibleRead);

  ASSERT_EQ(gssp_release_name(&minor, &copy), kGssComplete);
  // Starts out pointing at a live name to show that the call overwrites it with null. The name is
  // still owned through the other variable, so nothing is lost.
  gssp_name* null_copy = name;
  EXPECT_EQ(gssp_duplicate_name(&minor, nullptr, &null_copy), kGssComplete);
  EXPECT_EQ(null_copy, nullptr);
  EXPECT_EQ(gssp_duplicate_name(&minor, name, nullptr), 0x2020000u);
  EXPECT_EQ(minor, kMinorDuplicateName);

  // Claims two components but has no array. The refusal must come before any free, as this record
  // lives on the stack.
  gssp_name broken{2, nullptr, 0};
  gssp_name* bp = &broken;
  EXPECT_EQ(gssp_release_name(&minor, &bp), kGssBadName);
  EXPECT_EQ(minor, kMinorBadNameRecord);
  EXPECT_EQ(bp, &broken);
  EXPECT_EQ(gssp_release_name(&minor, nullptr), kGssComplete);

  int equal = 0;
  EXPECT_EQ(gssp_compare_name(&minor, name, name, &equal), kGssUnavailable);
  EXPECT_EQ(minor, kMinorUnavailable);
  // Again starts non-null, to show that the output is cleared although the operation is
  // unavailable.
  gssp_name* canon = name;
  EXPECT_EQ(gssp_canonicalize_name(&minor, name, gssp_nt_utf8(), &canon), kGssUnavailable);
  EXPECT_EQ(canon, nullptr);
  gssp_release_name(&minor, &name);
}

}  // namespace
}  // namespace kvgss
