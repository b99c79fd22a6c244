// The records and status values that the security library shares with its
// callers: buffers, OIDs, OID sets, names, handles and the status pair.
//
// The library is C-style at its boundary: every operation returns a major
// status in the generic security services layout and writes its own minor
// status through an optional first argument. Records handed out here are
// allocated with malloc and must be released through the library's release
// operations, never by the caller directly.
#pragma once

#include <cstdint>

namespace kvgss {

// ---- Major status (generic security services layout) ---------------------
inline constexpr uint32_t kGssComplete = 0;
inline constexpr uint32_t kGssContinueNeeded = 1;
inline constexpr uint32_t kGssCallInaccessibleRead = 0x01000000;
inline constexpr uint32_t kGssCallInaccessibleWrite = 0x02000000;
inline constexpr uint32_t kGssCallBadStructure = 0x03000000;
inline constexpr uint32_t kGssBadMech = 0x00010000;
inline constexpr uint32_t kGssBadName = 0x00020000;
inline constexpr uint32_t kGssBadNameType = 0x00030000;
inline constexpr uint32_t kGssBadBindings = 0x00040000;
inline constexpr uint32_t kGssBadStatus = 0x00050000;
inline constexpr uint32_t kGssBadMic = 0x00060000;
inline constexpr uint32_t kGssNoCred = 0x00070000;
inline constexpr uint32_t kGssNoContext = 0x00080000;
inline constexpr uint32_t kGssDefectiveToken = 0x00090000;
inline constexpr uint32_t kGssDefectiveCredential = 0x000a0000;
inline constexpr uint32_t kGssCredentialsExpired = 0x000b0000;
inline constexpr uint32_t kGssContextExpired = 0x000c0000;
inline constexpr uint32_t kGssFailure = 0x000d0000;
inline constexpr uint32_t kGssBadQop = 0x000e0000;
inline constexpr uint32_t kGssUnauthorized = 0x000f0000;
inline constexpr uint32_t kGssUnavailable = 0x00100000;
inline constexpr uint32_t kGssDuplicateElement = 0x00110000;
inline constexpr uint32_t kGssNameNotMn = 0x00120000;

// ---- Library minor codes used by this layer ---------------------------
inline constexpr uint32_t kMinorOk = 0x21000064;
inline constexpr uint32_t kMinorNoMemory = 0xE1000065;
inline constexpr uint32_t kMinorUnavailable = 0xE1000066;
inline constexpr uint32_t kMinorBadNameRecord = 0xE1000068;
inline constexpr uint32_t kMinorImportName = 0xE1000069;
inline constexpr uint32_t kMinorDisplayName = 0xE100006A;
inline constexpr uint32_t kMinorDuplicateName = 0xE100006B;
inline constexpr uint32_t kMinorBadOidSet = 0xE1000070;
inline constexpr uint32_t kMinorBadOidSetFlag = 0xE1000071;
inline constexpr uint32_t kMinorNullVersion = 0xE1000072;
inline constexpr uint32_t kMinorCopyBuffer = 0xE1000077;
inline constexpr uint32_t kMinorRepackageBuffer = 0xE1000078;
inline constexpr uint32_t kMinorDuplicateOidSet = 0xE1000079;
inline constexpr uint32_t kMinorRepackageOidSet = 0xE100007A;
inline constexpr uint32_t kMinorMechOid = 0xE100007B;
inline constexpr uint32_t kMinorOidTooSmall = 0xE100007E;
inline constexpr uint32_t kMinorOidNoDer = 0xE100007F;
inline constexpr uint32_t kMinorOidNotConvertible = 0xE1000081;
inline constexpr uint32_t kMinorUtfBadParameter = 0xE10000C0;
inline constexpr uint32_t kMinorUtfIllegal = 0xE10000C1;
inline constexpr uint32_t kMinorUtfInsufficient = 0xE10000C2;
inline constexpr uint32_t kMinorCannotEncrypt = 0xE10000C3;
inline constexpr uint32_t kMinorCannotDecrypt = 0xE10000C4;
inline constexpr uint32_t kMinorNoAlgContext = 0xE10000C5;
inline constexpr uint32_t kMinorBadPreHeader = 0xE10000C7;
inline constexpr uint32_t kMinorBadArgument = 0xE10000CD;
inline constexpr uint32_t kMinorOidNoString = 0xE10000DB;
inline constexpr uint32_t kMinorIconvOpen = 0xE1000130;
inline constexpr uint32_t kMinorIconvInvalid = 0xE1000131;
inline constexpr uint32_t kMinorIconvIncomplete = 0xE1000132;
inline constexpr uint32_t kMinorIconvNoSpace = 0xE1000133;
inline constexpr uint32_t kMinorNameTypeMissing = 0xE1000134;
inline constexpr uint32_t kMinorLockNoObject = 0xE3000110;
inline constexpr uint32_t kMinorLockFailed = 0x21000119;
// Bit 23 marks an operating-system error number in bits 0..22.
inline constexpr uint32_t kMinorOsError = 0x00800000;

// ---- Records ------------------------------------------------------------
struct kvgss_buffer_desc_struct {
  uint64_t length;
  void* value;
};
using kvgss_buffer_t = kvgss_buffer_desc_struct*;

// An OID's DER content octets, without tag and length.
struct kvgss_OID_desc_struct {
  uint32_t length;
  void* elements;
};
using kvgss_OID = kvgss_OID_desc_struct*;

// Members are allocated eight at a time; each owns its octets.
struct kvgss_OID_set_desc_struct {
  uint64_t count;
  kvgss_OID_desc_struct* elements;
};
using kvgss_OID_set = kvgss_OID_set_desc_struct*;

struct kvgss_version_desc_struct {
  uint8_t MajorRelease;
  uint8_t MinorRelease;
  uint8_t MaintenanceRelease;
  uint8_t EmergencyRelease;
};

// One form of a name: its type OID (not owned) and its octets (owned).
struct gssp_name_component {
  const kvgss_OID_desc_struct* type;
  kvgss_buffer_desc_struct value;
};

// The record behind a kvgss_name_t.
struct gssp_name {
  uint64_t count;
  gssp_name_component* components;
  uint64_t reserved;
};

// The pre-header of every name, credential and context handle.
inline constexpr uint32_t kHandleTag = 0x1234ABCD;
inline constexpr int32_t kHandleName = 0;
inline constexpr int32_t kHandleCredential = 1;
inline constexpr int32_t kHandleContext = 2;
struct kvgss_handle {
  uint32_t tag;
  int32_t mech_index;
  int32_t kind;
  void* mech_handle;
};

// Text forms of names and conversions.
inline constexpr uint32_t kFormUtf8 = 1;
inline constexpr uint32_t kFormUtf16 = 2;
inline constexpr uint32_t kFormUtf32 = 3;
inline constexpr uint32_t kFormIbm1047 = 4;
inline constexpr uint32_t kFormIso8859_1 = 5;

struct gssp_conversion {
  uint32_t source;
  uint32_t target;
  uint32_t reserved;
};

}  // namespace kvgss
