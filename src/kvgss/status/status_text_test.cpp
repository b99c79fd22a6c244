/*
 * Checks the texts that status codes turn into: the table sizes, major and minor texts, the
 * joining of a prefix with a facility's text, and the mapping of negotiation parse results. The
 * helper Text calls gssp_status_to_text, checks the message context and releases the buffer, so a
 * case that uses it is just a code and its expected words. The composition cases call
 * gssp_compose_status_text directly, with small text functions as the facility.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {
namespace {

// The string is built from out.length, so a NUL counted in the length would fail the comparisons
// here. In the Composition test the NUL is counted.
std::string Text(uint32_t value, int type, uint32_t* minor = nullptr, uint32_t* major = nullptr) {
  kvgss_buffer_desc_struct out{};
  // The context starts nonzero so that the check below proves the call set it to 0, meaning no
  // further message follows.
  uint32_t m = 0, ctx = 7;
  uint32_t maj = gssp_status_to_text(&m, value, type, &ctx, &out);
  EXPECT_EQ(ctx, 0u);
  if (minor) *minor = m;
  if (major) *major = maj;
  std::string s(static_cast<const char*>(out.value ? out.value : ""), out.length);
  gssp_release_buffer(nullptr, &out);
  return s;
}

TEST(StatusTextTest, TablesHaveTheirShape) {
  EXPECT_EQ(gssp_loader_status_count(), 21u);
  EXPECT_EQ(gssp_library_status_count(), 206u);
  EXPECT_EQ(gssp_alg_status_count(), 228u);
}

// A major status holds a calling error in the top byte, a routine error in the next and
// supplementary bits in the low half. 0x1070000 is calling error 1 with routine error 7, and the
// routine text comes first. Routine error 0x13 is the last with a name, so 0x15 is undefined.
TEST(StatusTextTest, MajorTexts) {
  struct Case {
    uint32_t v;
    const char* want;
  } cases[] = {
      {0, "Success"},
      {1, "Success/Continue needed"},
      {0xD0000, "Failure"},
      {0x1070000, "No credential/Inaccessible read"},
      {0x14000000, "Undefined calling error"},
      {0x150000, "Undefined routine error"},
      {0x2000000, "Inaccessible write"},
      {0x90001, "Defective token/Continue needed"},
      {0x130000, "Continue"},  // the last routine name
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.v, kStatusTypeMajor), c.want) << std::hex << c.v;
}

TEST(StatusTextTest, MinorTexts) {
  uint32_t minor = 0, major = 0;
  EXPECT_EQ(Text(0xE1000093, kStatusTypeMinor, &minor), "The KVGSS Library was not ready");
  EXPECT_EQ(minor, kMinorOk);
  EXPECT_EQ(Text(0xE1009999, kStatusTypeMinor), "?");
  EXPECT_EQ(Text(0x21000064, kStatusTypeMinor), "Successful");
  EXPECT_EQ(Text(0xE40000C9, kStatusTypeMinor), "ALG library has not been initialized");
  EXPECT_EQ(Text(0xE4000112, kStatusTypeMinor), "The output buffer to store the encrypted/decrypted data is small.");
  EXPECT_EQ(Text(0xE400014E, kStatusTypeMinor), "ALG Json Web Token API is not implemented. ");  // trailing blank
  EXPECT_EQ(Text(0xE1000116, kStatusTypeMinor),
            "The requested operation can't be completed because no logging callback is found.");
  EXPECT_EQ(Text(0xE0000007, kStatusTypeMinor, &minor), "loadkvgss could not load the kvgss library.");
  EXPECT_EQ(minor, 0x20000001u);
  EXPECT_EQ(Text(0x20800002, kStatusTypeMinor), "System Error 2 (errno).\n");
  EXPECT_EQ(Text(0x800005, kStatusTypeMinor), "System Error 0x800005.");
  EXPECT_EQ(Text(2, kStatusTypeMinor), std::strerror(2));
  // The text is ignored because this code is refused: major 0x50000 is routine error 5, bad
  // status.
  Text(0x22000001, kStatusTypeMinor, &minor, &major);
  EXPECT_EQ(minor, 0xE100006Fu);
  EXPECT_EQ(major, 0x50000u);
  EXPECT_STREQ(gssp_library_status_text(0xE1000069), "kvgss_import_name could not import the name as requested");
}

uint32_t FacilityText(uint32_t*, uint32_t value, uint32_t, uint32_t, uint32_t, kvgss_buffer_desc_struct* out) {
  return gssp_buffer_from_string(nullptr, out, gssp_library_status_text(value));
}
// Plays a facility that does not know the code. Composition drops this text and keeps the prefix
// alone, or fails when the prefix is "?" and nothing is left to show.
uint32_t UnknownCode(uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, kvgss_buffer_desc_struct* out) {
  return gssp_buffer_from_string(nullptr, out, "Unknown Code");
}

TEST(StatusTextTest, Composition) {
  struct Case {
    gssp_text_fn fn;
    uint32_t value;
    const char* prefix;
    uint32_t want_major;
    const char* want;  // the text, NUL counted in the length
  } cases[] = {
      {FacilityText, 0x21000064, "KVGSS", kGssComplete, "KVGSS: Successful"},
      {FacilityText, 0x21000064, "?", kGssComplete, "Successful"},
      {UnknownCode, 0, "KVGSS", kGssComplete, "KVGSS"},
      {UnknownCode, 0, "?", kGssBadStatus, nullptr},
      {nullptr, 0, "Plain", kGssComplete, "Plain"},
      {FacilityText, 0xE1009999, "Mech", kGssComplete, "Mech"},
  };
  for (const auto& c : cases) {
    kvgss_buffer_desc_struct out{};
    uint32_t minor = 99;
    EXPECT_EQ(gssp_compose_status_text(&minor, c.value, 0, 0, 0, &out, c.fn, ": ", c.prefix), c.want_major);
    if (c.want) {
      EXPECT_EQ(std::string(static_cast<char*>(out.value)), c.want);
      EXPECT_EQ(out.length, std::strlen(c.want) + 1);
      EXPECT_EQ(minor, 0u);
    } else {
      EXPECT_EQ(minor, kGssBadStatus);
    }
    gssp_release_buffer(nullptr, &out);
  }
  kvgss_buffer_desc_struct out{};
  uint32_t minor = 0;
  // The null separator is what is refused, since a null text function passes in the "Plain" case
  // above.
  EXPECT_EQ(gssp_compose_status_text(&minor, 0, 0, 0, 0, &out, nullptr, nullptr, "x"), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorBadArgument);
}

TEST(StatusTextTest, NegotiationParseResults) {
  EXPECT_EQ(kvnego_map_parse_result(0), 0x230003E8u);
  EXPECT_EQ(kvnego_map_parse_result(8), 0xE3000424u);
  EXPECT_EQ(kvnego_map_parse_result(16), 0xE300042Au);
  EXPECT_EQ(kvnego_map_parse_result(12), 12u);
}

}  // namespace
}  // namespace kvgss
