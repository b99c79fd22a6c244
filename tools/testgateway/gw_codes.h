// The protocol's numbers as the gateway speaks them, each named once here:
// message classes and kinds, parcel flavors, data type codes, activity types
// and the database's error codes. The gateway keeps its own list, written
// from the byte layouts like its encoder, so that a number the driver gets
// wrong cannot be wrong on both sides; every other gateway file uses these
// names instead of the numbers.
#pragma once

#include <cstdint>

namespace testgateway {

// ---- Messages ----------------------------------------------------------------
// Header byte 1.
enum MessageClass : uint8_t {
  kRequestClass = 1,
  kResponseClass = 2,
};

// Header byte 2: the kinds the gateway answers.
enum MessageKind : uint8_t {
  kAssign = 1,
  kConnect = 3,
  kStart = 5,
  kContinue = 6,
  kAbort = 7,
  kLogoff = 8,
  kConfig = 10,
  kSso = 12,
  kElicit = 13,  // a chunk of data the database elicited, and its answer
};

// ---- Parcel flavors --------------------------------------------------------------
// As they stand in a parcel header with the long-header bit (15) cleared.
enum Flavor : uint16_t {
  PCLREQUEST = 1,
  PCLDATA = 3,
  PCLCANCEL = 7,
  PCLSUCCESS = 8,
  PCLFAILURE = 9,
  PCLRECORD = 10,
  PCLENDSTATEMENT = 11,
  PCLENDREQUEST = 12,
  PCLLOGON = 36,
  PCLCONFIGRESP = 43,
  PCLERROR = 49,
  PCLINDICDATA = 68,
  PCLINDICREQ = 69,
  PCLDATAINFO = 71,
  PCLOPTIONS = 85,
  PCLPREPINFO = 86,
  PCLCONNECT = 88,
  PCLASSIGNRSP = 101,
  PCLSESSOPT = 114,
  PCLPREPINFOX = 125,
  PCLSSOREQ = 132,
  PCLSSORESP = 134,
  PCLMULTIPARTDATA = 140,
  PCLENDMULTIPARTDATA = 141,
  PCLMULTIPARTINDICDATA = 142,
  PCLMULTIPARTRECORD = 144,
  PCLENDMULTIPARTRECORD = 145,
  PCLDATAINFOX = 146,
  PCLELICITDATA = 150,
  PCLELICITFILE = 151,
  PCLELICITDATARECEIVED = 152,
  PCLBIGRESP = 153,
  PCLBIGKEEPRESP = 154,
  PCLGTWCONFIG = 165,
  PCLCLIENTCONFIG = 166,
  PCLAUTHMECH = 167,
  PCLSTATEMENTINFO = 169,
  PCLSTATEMENTINFOEND = 170,
  PCLCLIENTATTRIBUTES = 189,
  PCLSTMTSTATUS = 205,
};

// ---- Data types ------------------------------------------------------------------
// Cooked codes: the two low (nullability) bits clear. A value "deferred"
// travels apart from its request as a 4-byte token; a locator stands for a
// large object the session keeps.
enum DataType : uint16_t {
  kBlob = 400,
  kBlobDeferred = 404,
  kBlobLocator = 408,
  kClob = 416,
  kClobDeferred = 420,
  kClobLocator = 424,
  kVarchar = 448,
  kChar = 452,
  kLongVarchar = 456,
  kVargraphic = 464,
  kLongVargraphic = 472,
  kFloat = 480,
  kDecimal = 484,
  kInteger = 496,
  kSmallint = 500,
  kArray = 504,
  kArrayOther = 508,  // the type table names both codes ARRAY
  kDatasetAvro = 512,
  kDatasetCsv = 516,
  kBigint = 600,
  kNumber = 604,
  kVarbyte = 688,
  kByte = 692,
  kLongVarbyte = 696,
  kDateText = 748,  // DATE in its character form
  kDate = 752,      // DATE in its integer form
  kByteint = 756,
  kTime = 760,
  kTimestamp = 764,
  kTimeZoned = 768,
  kTimestampZoned = 772,
  kIntervalYear = 776,
  kIntervalYearToMonth = 780,
  kIntervalMonth = 784,
  kIntervalDay = 788,
  kIntervalDayToHour = 792,
  kIntervalDayToMinute = 796,
  kIntervalDayToSecond = 800,
  kIntervalHour = 804,
  kIntervalHourToMinute = 808,
  kIntervalHourToSecond = 812,
  kIntervalMinute = 816,
  kIntervalMinuteToSecond = 820,
  kIntervalSecond = 824,
  kPeriodDate = 832,
  kPeriodTime = 836,
  kPeriodTimeZoned = 840,
  kPeriodTimestamp = 844,
  kPeriodTimestampZoned = 848,
  kXml = 852,
  kXmlDeferred = 856,
  kXmlLocator = 860,
  kJson = 880,
  kJsonLocator = 884,
  kJsonDeferred = 888,
};

// The code of a raw code as a data description sends it: codes from 900 on
// are the same types 500 higher.
constexpr uint16_t cookedType(uint16_t raw) { return uint16_t((raw >= 900 ? raw - 500 : raw) & 0xFFFC); }

// TIME, TIMESTAMP and their zoned forms, sent as text.
constexpr bool isTimeType(uint16_t code) { return code >= kTime && code <= kTimestampZoned; }
constexpr bool isIntervalType(uint16_t code) { return code >= kIntervalYear && code <= kIntervalSecond; }
constexpr bool isPeriodType(uint16_t code) { return code >= kPeriodDate && code <= kPeriodTimestampZoned; }
// The codes whose descriptions carry a precision and a scale byte in place
// of a byte count (a PERIOD's precision is its width).
constexpr bool isScaledType(uint16_t code) { return code == kDecimal || isPeriodType(code); }

// ---- Activity types ------------------------------------------------------------------
// What a statement did, as its Success parcel reports it.
enum ActivityType : uint16_t {
  kActivityNone = 0,
  kActivitySelect = 1,
  kActivityInsert = 2,
  kActivityDatabase = 25,
  kActivityBeginDrawwell = 74,
  kActivityEndDrawwell = 75,
  kActivityCommitWork = 90,
  kActivityCall = 105,
  kActivityDrawwellNoSpool = 196,
  kActivitySetSearchUifDbPath = 215,
};

// ---- Error codes --------------------------------------------------------------------
// The database's codes for the failures the gateway reports.
enum ErrorCode : uint16_t {
  kErrExportRunning = 2574,       // a bulk export of the database is already running
  kErrNoExport = 2575,            // no bulk export is running
  kErrExportStatement = 2576,     // a block asked of a statement the export does not have
  kErrBlockNumberNeeded = 2577,   // a spooled export's block asked without its number
  kErrBlockOutOfRange = 2578,
  kErrNumericOverflow = 2616,
  kErrDeadlock = 2631,            // the transaction is ended
  kErrBeingLoaded = 2652,         // the table is being loaded, or no load runs
  kErrInvalidDate = 2665,
  kErrDuplicateKey = 2801,
  kErrAborted = 2828,             // the client asked the database to abort the request
  kErrResponseLimit = 3130,
  kErrTooManyEndTransaction = 3510,
  kErrUserAbort = 3514,           // ROLLBACK or ABORT: the driver reports it as a warning
  kErrRowSizeOverflow = 3577,
  kErrDataMismatch = 3593,        // bound or elicited data that does not fit the request
  kErrNotNull = 3604,
  kErrNoOptions = 3700,
  kErrSyntax = 3706,
  kErrTableExists = 3803,
  kErrViewExists = 3804,
  kErrNoSuchObject = 3807,
  kErrNoSuchColumn = 3810,
  kErrRightTruncation = 3996,
  kErrIndexExists = 5303,
  kErrReferenceIntegrity = 5316,
  kErrCheckConstraint = 5317,
  kErrNoSuchFunction = 5589,
  kErrInvalidLogon = 8017,
  kErrNoMoreBlocks = 9112,        // an export without spool has handed out every block
  kErrResponseRowOverflow = 9804,
};

}  // namespace testgateway
