// The database's data type codes (cooked: a multiple of 4 from 400 to 888).
// A type often has several codes: the LOB types travel inline with an 8-byte
// length, apart from their request as a token ("deferred"), or as a locator;
// DATE has a character and an integer form.
#pragma once

#include <cstdint>

namespace korvelinsql {

enum TypeCode : uint16_t {
  kTypeBlob = 400,
  kTypeBlobDeferred = 404,
  kTypeBlobLocator = 408,
  kTypeBlobUnprefixed = 412,
  kTypeClob = 416,
  kTypeClobDeferred = 420,
  kTypeClobLocator = 424,
  kTypeClobUnprefixed = 428,
  kTypeStruct = 440,
  kTypeVarchar = 448,
  kTypeChar = 452,
  kTypeLongVarchar = 456,
  kTypeVargraphic = 464,
  kTypeGraphic = 468,
  kTypeLongVargraphic = 472,
  kTypeFloat = 480,
  kTypeDecimal = 484,
  kTypeInteger = 496,
  kTypeSmallint = 500,
  kTypeArray = 504,
  kTypeArrayOther = 508,
  kTypeDatasetAvro = 512,
  kTypeDatasetCsv = 516,
  kTypeBigint = 600,
  kTypeNumber = 604,
  kTypeVarbyte = 688,
  kTypeByte = 692,
  kTypeLongVarbyte = 696,
  kTypeDateText = 748,
  kTypeDate = 752,
  kTypeByteint = 756,
  kTypeTime = 760,
  kTypeTimestamp = 764,
  kTypeTimeZone = 768,
  kTypeTimestampZone = 772,
  kTypeIntervalYear = 776,
  kTypeIntervalYearToMonth = 780,
  kTypeIntervalMonth = 784,
  kTypeIntervalDay = 788,
  kTypeIntervalDayToHour = 792,
  kTypeIntervalDayToMinute = 796,
  kTypeIntervalDayToSecond = 800,
  kTypeIntervalHour = 804,
  kTypeIntervalHourToMinute = 808,
  kTypeIntervalHourToSecond = 812,
  kTypeIntervalMinute = 816,
  kTypeIntervalMinuteToSecond = 820,
  kTypeIntervalSecond = 824,
  kTypePeriodDate = 832,
  kTypePeriodTime = 836,
  kTypePeriodTimeZone = 840,
  kTypePeriodTimestamp = 844,
  kTypePeriodTimestampZone = 848,
  kTypeXml = 852,
  kTypeXmlDeferred = 856,
  kTypeXmlLocator = 860,
  kTypeJson = 880,
  kTypeJsonLocator = 884,
  kTypeJsonDeferred = 888,
};

// The first and last codes of the table.
inline constexpr uint16_t kFirstTypeCode = kTypeBlob;
inline constexpr uint16_t kLastTypeCode = kTypeJsonDeferred;

}  // namespace korvelinsql
