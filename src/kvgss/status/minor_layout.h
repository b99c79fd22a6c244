// Layout of the library's minor status codes, shared by every layer that
// makes or reads one: bits 28-31 severity, 24-27 facility, 0-15 the number.
// Bit 29 is set in every library code (it tells them from operating-system
// codes); with it, bit 23 marks an errno carried in bits 0-22.
#pragma once

#include <cstdint>

namespace kvgss {

inline constexpr uint32_t kSeveritySuccess = 0x2;
inline constexpr uint32_t kSeverityInformation = 0x6;
inline constexpr uint32_t kSeverityWarning = 0xA;
inline constexpr uint32_t kSeverityError = 0xE;

inline constexpr uint32_t kFacilityLoader = 0;
inline constexpr uint32_t kFacilityLibrary = 1;
inline constexpr uint32_t kFacilityMechanism = 3;
inline constexpr uint32_t kFacilityAlg = 4;

inline constexpr uint32_t kMinorLibraryBit = 0x20000000;
inline constexpr uint32_t kMinorErrnoBit = 0x00800000;

constexpr uint32_t MakeMinor(uint32_t severity, uint32_t facility, uint32_t number) {
  return (severity << 28) | ((facility & 0xF) << 24) | (number & 0xFFFF);
}
constexpr uint32_t MinorSeverity(uint32_t minor) { return minor >> 28; }
constexpr uint32_t MinorFacility(uint32_t minor) { return (minor >> 24) & 0xF; }
constexpr uint32_t MinorNumber(uint32_t minor) { return minor & 0xFFFF; }
constexpr bool IsLibraryMinor(uint32_t minor) { return (minor & kMinorLibraryBit) != 0; }
// An errno carried in a library code, or -1 when the code carries none.
constexpr int MinorErrno(uint32_t minor) {
  return IsLibraryMinor(minor) && (minor & kMinorErrnoBit) ? static_cast<int>(minor & 0x7FFFFF) : -1;
}
constexpr uint32_t MinorFromErrno(int err) {
  return kMinorLibraryBit | kMinorErrnoBit | (static_cast<uint32_t>(err) & 0x7FFFFF);
}

// Major status fields (generic security services layout).
constexpr uint32_t MajorCallingError(uint32_t major) { return major >> 24; }
constexpr uint32_t MajorRoutineError(uint32_t major) { return (major >> 16) & 0xFF; }
constexpr uint32_t MajorSupplementary(uint32_t major) { return major & 0xFFFF; }

}  // namespace kvgss
