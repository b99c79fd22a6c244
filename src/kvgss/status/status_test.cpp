#include "src/kvgss/status/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

// Converts one status and returns the text as a string, with the codes handed back on request. The
// string is built from the reported length, not up to the NUL, so a length that wrongly counted
// the NUL would fail the comparisons.
std::string Text(uint32_t value, uint32_t type, uint32_t* minor_out = nullptr, uint32_t* major_out = nullptr) {
  kvgss_buffer_desc_struct out{};
  // The context starts at 7 so that the check for 0 below proves it was written.
  uint32_t minor = 0, ctx = 7;
  uint32_t major = gssp_status_to_text(&minor, value, type, &ctx, &out);
  if (minor_out) *minor_out = minor;
  if (major_out) *major_out = major;
  if (major == kGssComplete) {
    EXPECT_EQ(ctx, 0u);
  }
  // On a failed conversion the buffer is still empty, so callers get an empty string.
  std::string s = out.value ? std::string(static_cast<char*>(out.value), out.length) : "";
  gssp_release_buffer(nullptr, &out);
  return s;
}

// A row added to or removed from a table needs its count changed here. The messages are compared
// exactly, including double spaces, trailing spaces and spelling, so tidying a table text breaks
// this test.
TEST(StatusTables, ShapeAndSpotTexts) {
  EXPECT_EQ(gssp_status_table_size(kFacilityLoader), 21u);
  EXPECT_EQ(gssp_status_table_size(kFacilityLibrary), 206u);
  EXPECT_EQ(gssp_status_table_size(kFacilityAlg), 228u);
  struct {
    const char* (*fn)(uint32_t);
    uint32_t code;
    const char* text;
  } cases[] = {
      {gssp_library_status_text, 0xE1000093, "The KVGSS Library was not ready"},
      {gssp_library_status_text, 0xE1009999, "?"},
      {gssp_library_status_text, 0x21000064, "Successful"},
      {gssp_library_status_text, 0xE10000C2, "The UTF input buffer contains insufficient characters. "},
      {gssp_library_status_text, 0xE10000C8, "The internal KVGSS  name pre-header is invalid."},
      {gssp_library_status_text, 0xE3000115, "The sequence length is incorrect."},
      {gssp_library_status_text, 0xA1000101,
       "execute run_kvgssconfig; customer-modified security settings are detected"},
      {gssp_loader_status_text, 0xE0000003, "Another thread is initializining the loadkvgss library."},
      {gssp_loader_status_text, 0xE0000010, "?"},
      {gssp_alg_status_text, 0xE400014E, "ALG Json Web Token API is not implemented. "},
      {gssp_alg_status_text, 0xE40001B5, "The claim aud (Audience) is in invalid format."},
      {gssp_alg_status_text, 0x240000C8, "This algorithm function call was successful."},
      {gssp_alg_status_text, 0xE4000101, "?"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.fn(c.code), c.text) << std::hex << c.code;
  EXPECT_STREQ(gssp_major_error_name(0), "No calling error");
  EXPECT_STREQ(gssp_major_error_name(23), "Continue");
}

// Covers each way the parts combine: none, one alone, two or three joined by slashes, and field
// values past the last name. For 0x150000 the routine field is 0x15, or 21, above the highest
// named routine error of 19.
TEST(StatusText, MajorNames) {
  struct {
    uint32_t value;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {1, "Success/Continue needed"},
      {0xD0000, "Failure"},
      {0x1070000, "No credential/Inaccessible read"},
      {0x14000000, "Undefined calling error"},
      {0x150000, "Undefined routine error"},
      {0x3000000, "Bad structure"},
      {0x2050001, "Bad status/Inaccessible write/Continue needed"},
      {0x120000, "Name not MN"},
      {0x8, "Success"},  // supplementary bits other than bit 0 add nothing
  };
  for (const auto& c : cases) {
    // The major starts at 1, so a completed status must really have been handed back.
    uint32_t minor = 0, major = 1;
    EXPECT_EQ(Text(c.value, kStatusTypeMajor, &minor, &major), c.text) << std::hex << c.value;
    EXPECT_EQ(minor, kMinorOk);
    EXPECT_EQ(major, kGssComplete);
  }
}

// Takes one code through each branch of the minor conversion: library, loader and algorithm
// tables, errno, operating system, and facilities without a table.
TEST(StatusText, MinorByKind) {
  uint32_t minor = 0, major = 0;
  EXPECT_EQ(Text(0xE1000093, kStatusTypeMinor, &minor, &major), "The KVGSS Library was not ready");
  EXPECT_EQ(minor, kMinorOk);
  EXPECT_EQ(Text(0xE1009999, kStatusTypeMinor), "?");
  EXPECT_EQ(Text(0x20000001, kStatusTypeMinor, &minor), "The function call (from the loadkvgss library) was successful.");
  EXPECT_EQ(minor, kMinorLoaderOk);
  // Type 3 is neither major nor minor by name, yet it is read as a minor status: only type 1
  // selects the major path.
  EXPECT_EQ(Text(0xE400014E, 3, &minor), "ALG Json Web Token API is not implemented. ");
  EXPECT_EQ(minor, kMinorOk);
  EXPECT_EQ(Text(0x20800002, kStatusTypeMinor), "System Error 2 (errno).\n");
  // Bit 23 without bit 29 is no errno, and the system has no message for this number, so the hex
  // form is used.
  EXPECT_EQ(Text(0x800005, kStatusTypeMinor, &minor), "System Error 0x800005.");
  EXPECT_EQ(minor, kMinorOk);
  // Compared with the system's own wording and not a literal, since that text belongs to the C
  // library.
  EXPECT_EQ(Text(2, kStatusTypeMinor), strerrordesc_np(2));
  // Facility 2 has no table, so the call fails with major 0x50000, routine error 5, "Bad status".
  EXPECT_EQ(Text(0x22000001, kStatusTypeMinor, &minor, &major), "");
  EXPECT_EQ(minor, 0xE100006Fu);
  EXPECT_EQ(major, 0x50000u);
  EXPECT_EQ(Text(0xE300010F, kStatusTypeMinor, &minor, &major), "");  // facility 3 is the mechanism's
  EXPECT_EQ(major, 0x50000u);
  char buf[32];
  gssp_format_system_error(buf, sizeof buf, 0xABC);
  EXPECT_STREQ(buf, "System Error 0xabc.");
}

// A text function that answers from a fixed text, or fails when it is null.
const char* g_facility_text = nullptr;
// Ignores the status it is asked about and copies the global text into a new buffer, which the
// composing function then owns and frees. In the failing case it leaves both minor and out alone.
uint32_t FixedText(uint32_t* minor, uint32_t, uint32_t, const kvgss_OID_desc_struct*, uint32_t*,
                   kvgss_buffer_desc_struct* out) {
  if (!g_facility_text) return kGssFailure;
  return gssp_buffer_from_string(minor, out, g_facility_text);
}

// Each row pairs a facility answer with a prefix. A named prefix succeeds in every row, if need be
// with the prefix alone; a "?" prefix succeeds only when the facility gives a usable text.
TEST(ComposeStatusText, PrefixSeparatorAndPlaceholders) {
  struct Case {
    const char* facility;  // null: the function fails
    bool with_fn;
    const char* prefix;
    uint32_t major;
    const char* text;
  } cases[] = {
      {"Successful", true, "Alpha", kGssComplete, "Alpha: Successful"},
      {"", true, "Alpha", kGssComplete, "Alpha"},
      {"Unknown Code", true, "Alpha", kGssComplete, "Alpha"},
      {"Unknown code", true, "?", kGssBadStatus, nullptr},
      {"?", true, "Alpha", kGssComplete, "Alpha"},
      {"Successful", true, "?", kGssComplete, "Successful"},
      {"", true, "?", kGssBadStatus, nullptr},
      {nullptr, true, "Alpha", kGssComplete, "Alpha"},
      {nullptr, true, "?", kGssBadStatus, nullptr},
      {"Successful", false, "Alpha", kGssComplete, "Alpha"},
  };
  for (const auto& c : cases) {
    g_facility_text = c.facility;
    kvgss_buffer_desc_struct out{};
    // Starts at 99 so that the success rows prove 0 was stored.
    uint32_t minor = 99;
    uint32_t major = gssp_compose_status_text(&minor, 1, 2, nullptr, nullptr, &out, c.with_fn ? FixedText : nullptr,
                                              ": ", c.prefix);
    EXPECT_EQ(major, c.major) << c.prefix << " " << (c.facility ? c.facility : "(fail)");
    if (c.text) {
      EXPECT_EQ(minor, 0u);
      ASSERT_NE(out.value, nullptr);
      EXPECT_STREQ(static_cast<char*>(out.value), c.text);
      // The extra 1 is the NUL, which composed texts count in their length.
      EXPECT_EQ(out.length, std::strlen(c.text) + 1);
    } else {
      // Here the minor repeats the major status; it isn't a library minor code.
      EXPECT_EQ(minor, kGssBadStatus);
      EXPECT_EQ(out.value, nullptr);
    }
    // Runs for failed rows too, where out holds no text.
    gssp_release_buffer(nullptr, &out);
  }
  // A null separator and a null out are refused before the facility function is called, though the
  // prefix is usable both times.
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  EXPECT_EQ(gssp_compose_status_text(&minor, 1, 2, nullptr, nullptr, &out, FixedText, nullptr, "x"),
            kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorBadArgument);
  EXPECT_EQ(gssp_compose_status_text(&minor, 1, 2, nullptr, nullptr, nullptr, FixedText, ":", "x"),
            kGssCallInaccessibleWrite);
}

// 10 and 12 fall in the gap between 9 and 14, and 17 lies past the last row, so they must come
// back as they went in.
TEST(KvnegoParseResult, MapsKnownResultsOnly) {
  struct {
    uint32_t result, minor;
  } cases[] = {{0, 0x230003E8}, {1, 0xE30003F8}, {8, 0xE3000424}, {9, 0xE3000427},
               {16, 0xE300042A}, {12, 12},       {10, 10},        {17, 17}};
  for (auto c : cases) EXPECT_EQ(kvnego_map_parse_result(c.result), c.minor) << c.result;
}

TEST(MinorLayout, FieldsOfLibraryCodes) {
  EXPECT_EQ(MakeMinor(kSeverityError, kFacilityLibrary, 0x93), 0xE1000093u);
  EXPECT_EQ(MinorSeverity(0x6100012C), kSeverityInformation);
  EXPECT_EQ(MinorFacility(0xE400014E), kFacilityAlg);
  // The severities 0x2, 0x6, 0xA and 0xE all contain the value 2, which the shift by 28 moves to
  // bit 29. A severity without it would make codes that read as operating-system ones.
  for (uint32_t sev : {kSeveritySuccess, kSeverityInformation, kSeverityWarning, kSeverityError})
    EXPECT_TRUE(MakeMinor(sev, 0, 0) & kMinorLibraryBit);
}

}  // namespace
}  // namespace kvgss
