/*
 * Tests the trailer functions against the built-in mechanism configuration: one round trip with
 * exact octets, then a table of damaged trailers. The fixture sets up the registry before each
 * test and resets it afterwards, because both appending and reading look mechanisms up there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/core_test_util.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/mech_test_util.h"
#include "src/kvgss/mech/trailer.h"

namespace kvgss {
namespace {

using testing::Bytes;
using testing::Hex;

class TrailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t minor = 0;
    ASSERT_EQ(testing::ConfigureBuiltin(&minor, nullptr), 0u);
  }
  void TearDown() override {
    kvgss_testing_reset_registry();
    kvgss_set_initialisers_for_testing(nullptr, 0);
  }
};

TEST_F(TrailerTest, Kv2TrailerAndReadBack) {
  // The token is malloc'ed because appending reallocates it.
  auto* token = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(token, "\x01\x02\x03", 3);
  kvgss_buffer_desc_struct b{3, token};
  uint32_t minor = 0;
  ASSERT_EQ(gssp_append_trailer(&minor, &b, 0), 0u);
  // After the three token octets come 06 0D and 13 OID octets, count 00, two zeros, the total 00
  // 15 (2 + 13 + 6 = 21) and version 01.
  EXPECT_EQ(Hex(b), "01 02 03 06 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 00 00 00 00 15 01");
  ASSERT_EQ(gssp_validate_trailer(&minor, &b), 0u);
  int32_t index = -1;
  int present = 0;
  ASSERT_EQ(gssp_read_trailer(&minor, &b, &index, nullptr, &present), 0u);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(b.length, 3u);
  EXPECT_EQ(Hex(b), "01 02 03");
  const kvgss_OID_desc_struct* oid = nullptr;
  // Works after the read because the trailer still lies behind the three remaining octets.
  ASSERT_EQ(gssp_trailer_mech_oid(&minor, &b, &oid), 0u);
  EXPECT_EQ(oid, &kvgss_registry_record(0)->oid);
  gssp_release_buffer(nullptr, &b);
  // The index is looked up before the buffer is touched, so the released buffer does not matter
  // here.
  EXPECT_EQ(gssp_append_trailer(&minor, &b, 9), kGssBadMech);
  EXPECT_EQ(gssp_append_trailer(&minor, nullptr, 0), kGssCallInaccessibleRead);
}

TEST_F(TrailerTest, BrokenTrailersAreRefused) {
  const std::string good = "AA 06 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 00 00 00 00 15 01";
  // Each case changes one part of the good trailer. A total of 30 hex claims 48 octets where 21
  // exist, and count 1 with a 13-octet OID needs at least 24 octets where the total says 21.
  struct Case {
    const char* what;
    std::string hex;
    uint32_t want_major;
  } cases[] = {
      {"good", good, 0},
      {"version 02", "AA 06 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 00 00 00 00 15 02", kGssDefectiveToken},
      {"count 2", "AA 06 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 02 00 00 00 15 01", kGssDefectiveToken},
      {"total beyond the buffer", "06 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 00 00 00 00 30 01", kGssDefectiveToken},
      {"no OID tag", "AA 07 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 00 00 00 00 15 01", kGssDefectiveToken},
      {"count 1 without its QOP", "AA 06 0D 2B 06 01 04 01 8C 65 01 87 74 01 01 09 01 00 00 00 15 01",
       kGssDefectiveToken},
      {"short", "00 01", kGssDefectiveToken},
  };
  for (const auto& c : cases) {
    auto bytes = Bytes(c.hex);
    // Vector storage will do here, since validating and reading neither reallocate nor free the
    // buffer.
    kvgss_buffer_desc_struct b{bytes.size(), bytes.data()};
    uint32_t minor = 0;
    EXPECT_EQ(gssp_validate_trailer(&minor, &b), c.want_major) << c.what;
    EXPECT_EQ(gssp_read_trailer(&minor, &b, nullptr, nullptr, nullptr), c.want_major) << c.what;
    if (c.want_major) {
      EXPECT_EQ(minor, kMinorTrailerInvalid) << c.what;
      EXPECT_EQ(b.length, bytes.size());
    }
  }
  // A trailer naming a mechanism that is not usable.
  auto spnego = Bytes("06 06 2B 06 01 05 05 02 00 00 00 00 0E 01");
  kvgss_buffer_desc_struct b{spnego.size(), spnego.data()};
  uint32_t minor = 0;
  // The structure is valid (2 + 6 + 6 = 14, or 0E), so the refusal comes from the registry lookup
  // and carries a different minor than the cases above.
  EXPECT_EQ(gssp_read_trailer(&minor, &b, nullptr, nullptr, nullptr), kGssBadMech);
  EXPECT_EQ(minor, kMinorTrailerBadMech);
}

}  // namespace
}  // namespace kvgss
