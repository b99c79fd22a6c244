/*
 * Checks the minor-code layout in both directions: each sample code is split into severity,
 * facility and number and rebuilt to the same value, errno packing is taken both ways, and the
 * major-status field readers are run on real constants.
 */
#include "src/kvgss/status/minor_layout.h"

#include <gtest/gtest.h>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {
namespace {

TEST(MinorLayout, FieldsOfKnownCodes) {
  struct {
    uint32_t code, severity, facility, number;
  } cases[] = {
      {0xE1000093, kSeverityError, kFacilityLibrary, 0x93},
      {0x6100012C, kSeverityInformation, kFacilityLibrary, 0x12C},
      {0xA1000101, kSeverityWarning, kFacilityLibrary, 0x101},
      {0x21000064, kSeveritySuccess, kFacilityLibrary, 0x64},
      {0xE400014E, kSeverityError, kFacilityAlg, 0x14E},
      {0xE3000110, kSeverityError, kFacilityMechanism, 0x110},
      {0x20000001, kSeveritySuccess, kFacilityLoader, 1},
  };
  for (auto c : cases) {
    EXPECT_EQ(MinorSeverity(c.code), c.severity) << std::hex << c.code;
    EXPECT_EQ(MinorFacility(c.code), c.facility) << std::hex << c.code;
    EXPECT_EQ(MinorNumber(c.code), c.number) << std::hex << c.code;
    EXPECT_EQ(MakeMinor(c.severity, c.facility, c.number), c.code);
    EXPECT_TRUE(IsLibraryMinor(c.code));  // every severity carries bit 29
    // No row has bit 23 set, so the errno reader must answer -1 and not the low bits.
    EXPECT_EQ(MinorErrno(c.code), -1);
  }
  EXPECT_EQ(MinorFromErrno(2), 0x20800002u);
  EXPECT_EQ(MinorErrno(0x20800002), 2);
  EXPECT_EQ(MinorErrno(0x00800005), -1);  // an operating-system code, not a library one
  // Two headers define this bit under separate names; they must stay equal.
  EXPECT_EQ(kMinorErrnoBit, kMinorOsError);
  EXPECT_EQ(MajorRoutineError(kGssFailure), 13u);
  EXPECT_EQ(MajorCallingError(kGssCallInaccessibleWrite), 2u);
  // The failure sits in bits 16-23 and is masked off, leaving the continue bit.
  EXPECT_EQ(MajorSupplementary(kGssContinueNeeded | kGssFailure), 1u);
}

}  // namespace
}  // namespace kvgss
