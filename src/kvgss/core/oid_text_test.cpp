/*
 * Checks the conversion between dotted OID text and DER octets in both directions, with tables of
 * cases and a few single calls. Texts that convert are also converted back, so the two functions
 * must agree with one another, while refused input is checked by its status codes. The name types
 * that the library returns are compared with the DER of their dotted text. Octets and texts handed
 * out by the converters are released with gssp_release_octets.
 */
#include <gtest/gtest.h>

#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"

namespace kvgss {
namespace {

using testing::Hex;

// One conversion and its expected outcome. A null want marks text that must be refused, with
// want_minor telling which refusal is expected. cls matters only when header is set, because
// without a header there is no identifier octet to carry it.
struct ToDer {
  const char* text;
  int header;
  int cls;
  uint32_t want_minor;
  const char* want;  // spaced hex
};

TEST(OidTextTest, TextToDer) {
  // The first two arcs share one octet, first * 40 + second: 1.2 gives 42 = 2A, and 2.175 gives
  // 255 = FF, the largest that fits, so 2.176 is refused. Later arcs are written in base 128 with
  // the top bit set on the octets before the last: 840 = 6 * 128 + 72 gives 86 48. An arc may
  // reach 4294967295, the 32-bit maximum, but not one more.
  const ToDer cases[] = {
      {"1.2.840.113554.1.2.2", 0, 0, kMinorOk, "2A 86 48 86 F7 12 01 02 02"},
      {"1.2.840.113554.1.2.2", 1, 0, kMinorOk, "06 09 2A 86 48 86 F7 12 01 02 02"},
      {"1.2.840.113554.1.2.2", 1, 2, kMinorOk, "86 09 2A 86 48 86 F7 12 01 02 02"},
      {"1.3", 0, 0, kMinorOk, "2B"},
      {"1.3.", 0, 0, kMinorOk, "2B"},
      {"2.175", 0, 0, kMinorOk, "FF"},
      {"0.39.0.127.128", 0, 0, kMinorOk, "27 00 7F 81 00"},
      {"1.3.6.1.4.1.4294967295", 0, 0, kMinorOk, "2B 06 01 04 01 8F FF FF FF 7F"},
      {"1.", 0, 0, kMinorOidTooSmall, nullptr},
      {"", 0, 0, kMinorOidTooSmall, nullptr},
      {"1.3.a", 0, 0, kMinorOidNoDer, nullptr},
      {"1..3", 0, 0, kMinorOidNoDer, nullptr},
      {"1.3 ", 0, 0, kMinorOidNoDer, nullptr},
      {"1.3.6.1.4294967296", 0, 0, kMinorOidNoDer, nullptr},
      {"3.1", 0, 0, kMinorOidNotConvertible, nullptr},
      {"1.40", 0, 0, kMinorOidNotConvertible, nullptr},
      {"2.176", 0, 0, kMinorOidNotConvertible, nullptr},
      {"100", 0, 0, kMinorOidNotConvertible, nullptr},
  };
  for (const auto& c : cases) {
    uint32_t minor = 0;
    int32_t len = -1;
    uint8_t* der = nullptr;
    uint32_t major = gssp_oid_string_to_der(&minor, c.header, c.cls, c.text, &len, &der);
    EXPECT_EQ(minor, c.want_minor) << c.text;
    if (c.want) {
      ASSERT_EQ(major, kGssComplete) << c.text;
      EXPECT_EQ(Hex(der, len), c.want) << c.text;
      // And back again.
      char* text = nullptr;
      int cls = -1;
      ASSERT_EQ(gssp_oid_der_to_string(&minor, c.header, &cls, len, der, &text), kGssComplete) << c.text;
      std::string want_text = c.text;
      // A trailing dot is accepted on input but cannot come back from the octets, which hold no
      // trace of it.
      if (want_text.back() == '.') want_text.pop_back();
      EXPECT_EQ(std::string(text), want_text);
      if (c.header) {
        EXPECT_EQ(cls, c.cls);
      }
      gssp_release_octets(text);
      gssp_release_octets(der);
    } else {
      EXPECT_EQ(major, kGssFailure) << c.text;
    }
  }
  int32_t len;
  uint8_t* der;
  uint32_t minor = 0;
  EXPECT_EQ(gssp_oid_string_to_der(&minor, 0, 0, "1.3", nullptr, &der), kGssCallInaccessibleWrite);
  EXPECT_EQ(minor, kMinorOidNoDer);
  // 129 arcs: one beyond the limit.
  std::string many = "1.3";
  for (int i = 0; i < 127; ++i) many += ".1";
  EXPECT_EQ(gssp_oid_string_to_der(&minor, 0, 0, many.c_str(), &len, &der), kGssFailure);
  EXPECT_EQ(minor, kMinorOidNoDer);
  // Dropping the last ".1" leaves 128 arcs. The first two take one octet together and the other
  // 126 take one each, hence 127 octets.
  many.resize(many.size() - 2);
  ASSERT_EQ(gssp_oid_string_to_der(&minor, 0, 0, many.c_str(), &len, &der), kGssComplete);
  EXPECT_EQ(len, 127);
  gssp_release_octets(der);
}

TEST(OidTextTest, DerToTextRefusals) {
  struct Case {
    int header;
    std::vector<uint8_t> der;
    uint32_t want_major;
  } cases[] = {
      {0, {0x2B, 0x86}, kGssFailure},        // the last arc never ends
      {1, {0x06, 0x05, 0x2B, 0x06}, kGssFailure},  // header claims more than given
      {1, {0x06}, kGssFailure},
      {0, {}, kGssFailure},
      {0, std::vector<uint8_t>(128, 0x01), kGssFailure},  // above 127 octets
  };
  for (const auto& c : cases) {
    uint32_t minor = 0;
    char* text = nullptr;
    uint8_t dummy = 0;
    // data() of an empty vector may be null, and a null pointer is refused with a different
    // status, so the empty case points at a real octet.
    const uint8_t* p = c.der.empty() ? &dummy : c.der.data();
    EXPECT_EQ(gssp_oid_der_to_string(&minor, c.header, nullptr, static_cast<int32_t>(c.der.size()), p, &text),
              c.want_major);
    EXPECT_EQ(minor, kMinorOidNoString);
    EXPECT_EQ(text, nullptr);
  }
  // A text longer than the 128-character area is refused: 40 arcs of
  // 4294967295 in 5 octets each would need 401 characters but 201 octets;
  // 25 such arcs (126 octets) still give too long a text.
  std::vector<uint8_t> der = {0x2B};
  // Each arc adds a dot and ten digits, so the text would need 3 + 25 * 11 = 278 characters.
  for (int i = 0; i < 25; ++i) der.insert(der.end(), {0x8F, 0xFF, 0xFF, 0xFF, 0x7F});
  char* text = nullptr;
  uint32_t minor = 0;
  EXPECT_EQ(gssp_oid_der_to_string(&minor, 0, nullptr, static_cast<int32_t>(der.size()), der.data(), &text),
            kGssFailure);
  EXPECT_EQ(gssp_oid_der_to_string(&minor, 0, nullptr, 1, nullptr, &text), kGssCallInaccessibleRead);
  uint8_t b = 0x2B;
  EXPECT_EQ(gssp_oid_der_to_string(&minor, 0, nullptr, 1, &b, nullptr), kGssCallInaccessibleWrite);
  // v >= 80 reads as arc 2.
  uint8_t two[] = {0x58, 0x03};
  // 0x58 is 88, and 88 - 80 leaves 8 as the second arc.
  ASSERT_EQ(gssp_oid_der_to_string(&minor, 0, nullptr, 2, two, &text), kGssComplete);
  EXPECT_STREQ(text, "2.8.3");
  gssp_release_octets(text);
}

TEST(OidTextTest, NameTypesMatchTheirDottedText) {
  struct Case {
    const kvgss_OID_desc_struct* oid;
    const char* text;
  } cases[] = {
      {gssp_nt_utf8(), "1.3.6.4.1.1637.1.1012.1.2.3"},    {gssp_nt_utf16(), "1.3.6.4.1.1637.1.1012.1.2.4"},
      {gssp_nt_utf32(), "1.3.6.4.1.1637.1.1012.1.2.5"},   {gssp_nt_ibm1047(), "1.3.6.1.4.1.30517.4.302.3.1"},
      {gssp_nt_default(), "1.3.6.1.4.1.1637.1.1012.1.2.2"}, {gssp_nt_host_service(), "1.2.840.113554.1.2.1.4"},
  };
  for (const auto& c : cases) {
    int32_t len = 0;
    uint8_t* der = nullptr;
    ASSERT_EQ(gssp_oid_string_to_der(nullptr, 0, 0, c.text, &len, &der), kGssComplete);
    EXPECT_EQ(Hex(der, len), Hex(*c.oid)) << c.text;
    gssp_release_octets(der);
  }
}

}  // namespace
}  // namespace kvgss
