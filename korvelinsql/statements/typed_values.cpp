/*
 * Converts text and host numbers into typed database values in their binary form, and such values
 * back into text, host types and time points. Parsing runs in layers: readers check digits and
 * ranges and return a bare cause, the functions above them append bytes and word the full error,
 * and the Parse functions wrap the result in a KorvelinValue. Bad input comes back as a Failed
 * value carrying its error. A value is a view of bytes plus an optional shared owner, so copies
 * share storage. Integers and decimals are big-endian two's complement, which shared helpers
 * shorten, sign-extend and read. The adjust methods then fit a parsed value to a wanted precision,
 * scale or length by giving it new bytes.
 */
#include "korvelinsql/statements/typed_values.h"

#include <fmt/format.h>
#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/value_text.h"

namespace korvelinsql {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

std::string hexText(ByteView b) {
  std::string s;
  appendHexText(b, s);
  return s;
}

// Digits come out lowest first and are reversed at the end. The largest value has 39 digits, so
// the buffer of 48 holds any input.
std::string u128Text(u128 v) {
  if (v == 0) return "0";
  char buf[48];
  int n = 0;
  while (v) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::reverse(buf, buf + n);
  return std::string(buf, n);
}

// The magnitude is formed in unsigned arithmetic because the lowest value, -2^127, has no positive
// counterpart in i128.
std::string i128Text(i128 v) {
  if (v < 0) return "-" + u128Text(static_cast<u128>(0) - static_cast<u128>(v));
  return u128Text(static_cast<u128>(v));
}

// Starts from all ones when the top bit is set, so that a short negative input is sign-extended as
// its bytes shift in: FF 7F gives -129. Empty input gives 0. Beyond 16 bytes the leading ones are
// shifted out, so callers with longer values must check the size first.
i128 i128FromBytes(ByteView b) {
  u128 v = (b.empty() || !(b[0] & 0x80)) ? 0 : ~static_cast<u128>(0);
  for (uint8_t x : b) v = (v << 8) | x;
  return static_cast<i128>(v);
}

// Shortest two's complement of a sign and a big-endian magnitude.
Bytes twosComplement(bool negative, Bytes magnitude) {
  // Drops leading zero bytes; a magnitude of zero becomes empty, which the code below tests for.
  auto strip = [](Bytes& m) {
    size_t z = 0;
    while (z < m.size() && m[z] == 0) ++z;
    m.erase(m.begin(), m.begin() + static_cast<ptrdiff_t>(z));
  };
  strip(magnitude);
  // Zero has no sign, and an empty magnitude would give the subtraction below nothing to borrow
  // from.
  if (magnitude.empty()) negative = false;
  if (!negative) {
    if (magnitude.empty()) return {0x00};
    // A set top bit would read as negative, so 128 becomes 00 80.
    if (magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0x00);
    return magnitude;
  }
  // The negative of m is the complement of m - 1. A zero byte turns into FF and passes the borrow
  // on to the next higher byte. For 256: 01 00 becomes 00 FF, is stripped to FF, complements to
  // 00, and gets FF in front, giving FF 00.
  for (size_t i = magnitude.size(); i-- > 0;) {  // magnitude - 1
    if (magnitude[i]-- != 0) break;
  }
  strip(magnitude);
  // A magnitude of 1 has become zero and was stripped to nothing; one zero byte must remain so
  // that the complement gives FF, which is -1.
  if (magnitude.empty()) magnitude.push_back(0);
  for (auto& x : magnitude) x = static_cast<uint8_t>(~x);
  if (!(magnitude[0] & 0x80)) magnitude.insert(magnitude.begin(), 0xFF);
  return magnitude;
}

// Fixed at 16 bytes, with leading zeros for small values; twosComplement strips them.
Bytes u128Bytes(u128 v) {
  Bytes b(16);
  for (int i = 15; i >= 0; --i, v >>= 8) b[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  return b;
}

// Big-endian magnitude of a digit string (no sign).
Bytes magnitudeOfDigits(std::string_view digits) {
  size_t z = 0;
  while (z + 1 < digits.size() && digits[z] == '0') ++z;
  digits.remove_prefix(z);
  // 38 nines still fit in 128 bits, while not every number of 39 digits does; longer ones go
  // through the big number library. The caller must have checked that the text is digits only,
  // since neither path reports an error.
  if (digits.size() <= 38) {
    u128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return u128Bytes(v);
  }
  // BN_dec2bn allocates the number when it is handed a null pointer, so it has to be freed here.
  BIGNUM* bn = nullptr;
  std::string s(digits);
  BN_dec2bn(&bn, s.c_str());
  Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_free(bn);
  return b;
}

// Widens on the left with copies of the sign bit, which keeps the number's value. Input already as
// wide as `width` or wider is returned in full and not cut.
Bytes signExtend(ByteView b, size_t width) {
  Bytes out(b.begin(), b.end());
  uint8_t fill = (!b.empty() && (b[0] & 0x80)) ? 0xFF : 0x00;
  if (out.size() < width) out.insert(out.begin(), width - out.size(), fill);
  return out;
}

// A bare reason, which callers pass to formatError as the cause beneath their own message.
kv::Error causeText(std::string text) { return kv::Error(std::move(text)); }

// What parseDecimal found: the number with its point removed, and the scale that puts the point
// back. The other fields hold a result only when `err` is ok.
struct DecimalParse {
  Bytes bytes;  // shortest two's complement
  int scale = 0;
  bool zero = false;
  size_t magnitudeDigits = 1;
  kv::Error err;
};

// Joins the digits on both sides of the point into one integer and keeps the point as a scale:
// 1.25 becomes 125 with scale 2. With `number` false at most 38 digits are taken, leading zeros
// included; with `number` true there is no such limit and trailing zeros move into the scale.
DecimalParse parseDecimal(std::string_view text, bool number) {
  DecimalParse out;
  size_t p1 = text.find('.');
  if (p1 != std::string_view::npos && text.find('.', p1 + 1) != std::string_view::npos) {
    out.err = formatError({}, fmt::format("Value must contain one decimal point at most: {}", text));
    return out;
  }
  std::string_view intPart = p1 == std::string_view::npos ? text : text.substr(0, p1);
  std::string_view frac = p1 == std::string_view::npos ? std::string_view() : text.substr(p1 + 1);
  // Counts the fraction as written, before trailing zeros are dropped, so 256 zeros after the
  // point are refused too.
  if (frac.size() >= 256) {
    out.err = formatError({}, fmt::format("Invalid decimal value {}", text));
    return out;
  }
  std::string joined;
  joined.reserve(intPart.size() + frac.size());
  joined.append(intPart).append(frac);
  size_t removed = 0;
  // Zeros are taken off the joined digits, so they may come from both sides of the point: 100.0 is
  // joined to 1000, and three zeros are removed.
  if (number) {
    while (joined.size() > 1 && joined.back() == '0') {
      joined.pop_back();
      ++removed;
    }
  } else {
    size_t n = joined.size() - ((!joined.empty() && joined[0] == '-') ? 1 : 0);
    if (n > 38) {
      out.err = formatError({}, fmt::format("Decimal value is too large: {}", text));
      return out;
    }
  }
  std::string_view digits = joined;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.err = formatError({}, fmt::format("Invalid decimal value {}", text));
    return out;
  }
  // Each zero removed lowers the scale by one: 1.50 becomes 15 with scale 2 - 1 = 1, and 1200
  // becomes 12 with scale 0 - 2 = -2. Without `number` nothing was removed and the scale is the
  // length of the fraction.
  out.scale = static_cast<int>(frac.size()) - static_cast<int>(removed);
  // A NUMBER carries its scale in 16 signed bits; more trailing zeros than
  // that cannot be written without changing the value.
  if (number && out.scale < -32768) {
    out.err = formatError(causeText(fmt::format("the scale {} lies below -32768", out.scale)),
                          fmt::format("Invalid decimal value {}", text));
    return out;
  }
  // Leading zeros do not count as digits, but the last digit stays, so 000 counts as one digit and
  // is recognised as zero.
  size_t z = 0;
  while (z + 1 < digits.size() && digits[z] == '0') ++z;
  out.magnitudeDigits = digits.size() - z;
  out.zero = digits.substr(z) == "0";
  out.bytes = twosComplement(negative, magnitudeOfDigits(digits));
  return out;
}

// Calendar check of a year, month and day.
bool validDate(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)).ok();
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Has no overflow check. Callers pass at most nine digits, already checked, and nine nines fit in
// an int.
int digitsValue(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

struct DateParts {
  int year = 0;
  unsigned month = 0, day = 0;
};

// The length is tested first, so the fixed positions read after it exist. The calendar check
// refuses dates such as 2023-02-29.
kv::Error readDate(std::string_view s, DateParts& d) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !allDigits(s.substr(0, 4)) || !allDigits(s.substr(5, 2)) ||
      !allDigits(s.substr(8, 2)))
    return causeText(fmt::format("\"{}\" is not of the form YYYY-MM-DD", s));
  d.year = digitsValue(s.substr(0, 4));
  d.month = static_cast<unsigned>(digitsValue(s.substr(5, 2)));
  d.day = static_cast<unsigned>(digitsValue(s.substr(8, 2)));
  if (!validDate(d.year, d.month, d.day)) return causeText(fmt::format("\"{}\" is not a calendar date", s));
  return {};
}

struct TimeParts {
  unsigned hour = 0, minute = 0, second = 0, micros = 0;
};

// The hour may have one or two digits, minute and second must have two. The fraction may follow a
// point or a comma.
kv::Error readTime(std::string_view s, TimeParts& t) {
  size_t c1 = s.find(':');
  auto bad = [&] { return causeText(fmt::format("\"{}\" is not of the form HH:MM:SS[.fraction]", s)); };
  if (c1 == std::string_view::npos || c1 < 1 || c1 > 2 || !allDigits(s.substr(0, c1))) return bad();
  // The size test guarantees the eight-or-fewer positions up to the seconds before they are read
  // by index from the first colon.
  if (s.size() < c1 + 6 || s[c1 + 3] != ':' || !allDigits(s.substr(c1 + 1, 2)) || !allDigits(s.substr(c1 + 4, 2)))
    return bad();
  t.hour = static_cast<unsigned>(digitsValue(s.substr(0, c1)));
  t.minute = static_cast<unsigned>(digitsValue(s.substr(c1 + 1, 2)));
  t.second = static_cast<unsigned>(digitsValue(s.substr(c1 + 4, 2)));
  std::string_view rest = s.substr(c1 + 6);
  if (!rest.empty()) {
    if ((rest[0] != '.' && rest[0] != ',') || !allDigits(rest.substr(1))) return bad();
    // The fraction is cut or filled to nine digits and then divided down, so .5 becomes 500000000
    // and then 500000 microseconds. Digits past the sixth are dropped without rounding, though all
    // of them must be digits.
    std::string nanos(rest.substr(1, 9));
    nanos.resize(9, '0');
    t.micros = static_cast<unsigned>(digitsValue(nanos) / 1000);
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return causeText(fmt::format("\"{}\" is out of range", s));
  return {};
}

// Seconds and fraction share the first four bytes as microseconds, at most 59999999; hour and
// minute follow in a byte each. 12:34:56.5 gives 56500000, written 03 5E 1F 20, then 0C 22.
void putTime6(Bytes& out, const TimeParts& t) {
  uint32_t sm = t.second * 1000000u + t.micros;
  out.insert(out.end(), {uint8_t(sm >> 24), uint8_t(sm >> 16), uint8_t(sm >> 8), uint8_t(sm), uint8_t(t.hour),
                         uint8_t(t.minute)});
}

kv::Error parseBinaryTime(std::string_view s, Bytes& out) {
  TimeParts t;
  if (auto e = readTime(s, t); !e.ok()) return formatError(e, fmt::format("Invalid time value {}", s));
  putTime6(out, t);
  return {};
}

kv::Error parseBinaryTimestamp(std::string_view s, Bytes& out) {
  DateParts d;
  TimeParts t;
  kv::Error e;
  size_t blank = s.find(' ');
  if (blank == std::string_view::npos) {
    e = causeText(fmt::format("\"{}\" has no blank between date and time", s));
  } else {
    // More than one blank may stand between date and time. When nothing but blanks follows,
    // `timeAt` is npos, and the error set below keeps substr from being called with it, which
    // would throw.
    size_t timeAt = s.find_first_not_of(' ', blank);
    e = readDate(s.substr(0, blank), d);
    if (e.ok() && timeAt == std::string_view::npos) e = causeText(fmt::format("\"{}\" has no time", s));
    if (e.ok()) e = readTime(s.substr(timeAt), t);
  }
  if (!e.ok()) return formatError(e, fmt::format("Invalid timestamp value {}", s));
  // Ten bytes: the seconds as microseconds in four, the year in two, then month, day, hour and
  // minute. The order differs from the text, where the date comes first.
  uint32_t sm = t.second * 1000000u + t.micros;
  auto y = static_cast<uint16_t>(static_cast<int16_t>(d.year));
  out.insert(out.end(), {uint8_t(sm >> 24), uint8_t(sm >> 16), uint8_t(sm >> 8), uint8_t(sm), uint8_t(y >> 8),
                         uint8_t(y), uint8_t(d.month), uint8_t(d.day), uint8_t(t.hour), uint8_t(t.minute)});
  return {};
}

kv::Error readSmallUnsigned(std::string_view s, unsigned& v) {
  if (!allDigits(s)) return causeText(fmt::format("\"{}\" is not an unsigned number", s));
  v = static_cast<unsigned>(digitsValue(s));
  if (v > 255) return causeText(fmt::format("\"{}\" is out of range", s));
  return {};
}

// Takes the zone off the end of s: two bytes of zone hour and minute.
kv::Error parseBinaryTimeZone(std::string_view s, std::string_view& rest, uint8_t& zoneHour, uint8_t& zoneMinute) {
  size_t n = s.size();
  // The zone is found from the end of the text, always six characters such as +05:30, so the time
  // before it may have any length. The length test must come first because of the indexing.
  if (n < 6 || (s[n - 6] != '+' && s[n - 6] != '-') || s[n - 3] != ':')
    return formatError({}, fmt::format("Missing time zone {}", s));
  unsigned h = 0, m = 0;
  // The zone hour byte holds a negative offset's hours as they are and a
  // positive one's plus 16, so hours above 15 would read back as another
  // zone.
  auto e = readSmallUnsigned(s.substr(n - 5, 2), h);
  if (e.ok() && h > 15) e = causeText(fmt::format("\"{}\" is above 15 hours", s.substr(n - 5, 2)));
  if (!e.ok()) return formatError(e, fmt::format("Invalid time zone hour {}", s));
  e = readSmallUnsigned(s.substr(n - 2, 2), m);
  if (e.ok() && m > 59) e = causeText(fmt::format("\"{}\" is above 59 minutes", s.substr(n - 2, 2)));
  if (!e.ok()) return formatError(e, fmt::format("Invalid time zone minute {}", s));
  // +05:30 gives the bytes 21 and 30, -05:30 gives 5 and 30. The minute byte has no sign of its
  // own; the hour byte tells it.
  zoneHour = static_cast<uint8_t>(s[n - 6] == '-' ? h : h + 16);
  zoneMinute = static_cast<uint8_t>(m);
  rest = s.substr(0, n - 6);
  return {};
}

// The zone is split off first because `inner` accepts no zone, but its bytes go after those that
// `inner` appends.
kv::Error parseWithZone(std::string_view s, Bytes& out, kv::Error (*inner)(std::string_view, Bytes&)) {
  std::string_view rest;
  uint8_t zh = 0, zm = 0;
  if (auto e = parseBinaryTimeZone(s, rest, zh, zm); !e.ok()) return e;
  if (auto e = inner(rest, out); !e.ok()) return e;
  out.push_back(zh);
  out.push_back(zm);
  return {};
}
kv::Error parseBinaryTimeWithTimeZone(std::string_view s, Bytes& out) {
  return parseWithZone(s, out, parseBinaryTime);
}
kv::Error parseBinaryTimestampWithTimeZone(std::string_view s, Bytes& out) {
  return parseWithZone(s, out, parseBinaryTimestamp);
}

kv::Error parseIntegerDate(std::string_view s, Bytes& out) {
  DateParts d;
  if (auto e = readDate(s, d); !e.ok()) return formatError(e, fmt::format("Invalid date value {}", s));
  // The date is the number YYYYMMDD less 19000000: 2024-03-15 gives 20240315 - 19000000 = 1240315.
  // Dates before 1900 become negative and are written in two's complement.
  auto v = static_cast<uint32_t>(d.year * 10000 + static_cast<int>(d.month * 100 + d.day) - 19000000);
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  return {};
}

// Splits the text at its comma and lets `piece` append both ends to one buffer, the beginning
// first. A `scaleCode` of 0 means the ends have no fraction.
KorvelinValue parsePeriod(std::string_view text, uint16_t code, uint16_t scaleCode,
                          kv::Error (*piece)(std::string_view, Bytes&)) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t c = text.find(',', start);
    pieces.push_back(text.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  if (pieces.size() != 2)
    return KorvelinValue::Failed(formatError({}, fmt::format("Period value must contain one comma: {}", text)));
  Bytes out;
  for (auto p : pieces)
    if (auto e = piece(p, out); !e.ok()) return KorvelinValue::Failed(e);
  // Both ends share one scale, the larger of the two worked out from their text lengths. This is
  // why the pieces are passed on with nothing trimmed.
  uint8_t scale = 0;
  if (scaleCode != 0)
    scale = std::max(timeScale(scaleCode, pieces[0].size()), timeScale(scaleCode, pieces[1].size()));
  return KorvelinValue::Owned(code, scale, std::move(out));
}

// Undoes the hour byte of parseBinaryTimeZone: 21 gives 5 and 5 gives -5. For 0 the sign is lost,
// so a caller that also uses the minutes must take their sign from the byte itself.
int zoneHourValue(uint8_t b) { return b < 16 ? -static_cast<int>(b) : static_cast<int>(b) - 16; }

// The byte count that values of a fixed-size type must have, or 0 for the other types. AsHostType
// checks it before reading numbers. A period's width is twice that of one end: 6 bytes of time
// make 12, 8 with a zone make 16.
size_t fixedWidth(uint16_t code) {
  switch (code) {
    case kTypeFloat: case kTypeBigint: case kTypePeriodDate: return 8;
    case kTypeInteger: case kTypeDate: return 4;
    case kTypeSmallint: return 2;
    case kTypeByteint: return 1;
    case kTypePeriodTime: return 12;
    case kTypePeriodTimeZone: return 16;
    case kTypePeriodTimestamp: return 20;
    case kTypePeriodTimestampZone: return 24;
    default: return 0;
  }
}

bool isByteType(uint16_t code) {
  switch (code) {
    case kTypeBlob: case kTypeBlobLocator: case kTypeClobLocator: case kTypeVarbyte: case kTypeByte:
    case kTypeLongVarbyte: case kTypeXmlLocator: case kTypeJsonLocator: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

KorvelinValue KorvelinValue::Present(uint16_t code, uint8_t scale, ByteView bytes, SharedStorage keep) {
  KorvelinValue v;
  v.m_bPresent = true;
  v.m_uCookedDataType = code;
  v.m_uScale = scale;
  v.m_abyValue = bytes;
  v.m_keep = std::move(keep);
  return v;
}

// The view is taken from the vector after it has moved into shared storage, so it stays valid for
// as long as any copy of the value holds that storage.
KorvelinValue KorvelinValue::Owned(uint16_t code, uint8_t scale, korvelinsql::Bytes bytes) {
  auto store = std::make_shared<const korvelinsql::Bytes>(std::move(bytes));
  ByteView view(*store);
  return Present(code, scale, view, store);
}

// Nulls and values that already hold their storage are returned as they are; only a bare view has
// its bytes copied. Owned starts without an error, so the error is carried over by hand.
KorvelinValue KorvelinValue::Detached() const {
  if (!m_bPresent || m_keep) return *this;
  KorvelinValue v = Owned(m_uCookedDataType, m_uScale, korvelinsql::Bytes(m_abyValue.begin(), m_abyValue.end()));
  v.m_err = m_err;
  return v;
}

KorvelinValue KorvelinValue::Null(uint16_t code, uint8_t scale, uint64_t byteCount) {
  KorvelinValue v;
  v.m_uCookedDataType = code;
  v.m_uScale = scale;
  v.m_uByteCount = byteCount;
  return v;
}

// A failed value is not present, so String() shows it as NULL; only its error tells it from a real
// null.
KorvelinValue KorvelinValue::Failed(kv::Error err) {
  KorvelinValue v;
  v.m_err = std::move(err);
  return v;
}

// For time types the stored scale is ignored and the byte count decides. A present interval with
// seconds counts the characters after its point, so 12.50 has scale 2, while a null one has no
// text and falls back on the stored scale.
uint8_t KorvelinValue::Scale() const {
  switch (m_uCookedDataType) {
    case kTypeTime: case kTypeTimestamp: case kTypeTimeZone: case kTypeTimestampZone:
      return timeScale(m_uCookedDataType, ByteCount());
    case kTypeIntervalDayToSecond: case kTypeIntervalHourToSecond: case kTypeIntervalMinuteToSecond:
    case kTypeIntervalSecond: {
      if (!m_bPresent) return m_uScale;
      std::string_view s(reinterpret_cast<const char*>(m_abyValue.data()), m_abyValue.size());
      size_t p = s.find('.');
      return p == std::string_view::npos ? 0 : static_cast<uint8_t>(s.size() - p - 1);
    }
    case kTypeDecimal: case kTypePeriodTime: case kTypePeriodTimeZone: case kTypePeriodTimestamp:
    case kTypePeriodTimestampZone:
      return m_uScale;
    default:
      return 0;
  }
}

std::string KorvelinValue::String() const {
  if (!m_bPresent) return "NULL";
  std::string s;
  appendValueText(m_uCookedDataType, m_uScale, m_abyValue, s);
  return s;
}

std::string KorvelinValue::TypeDesc() const {
  return fmt::format("korvelinsql.KorvelinValue({},{} {},{},{})", m_bPresent ? "Valid" : "Null", m_uCookedDataType,
                     dataTypeInfo(m_uCookedDataType).typeName, ByteCount(), Scale());
}

std::string KorvelinValue::DebugString() const {
  return fmt::format("{},{},{},{},{} [{}] = {}", m_bPresent ? "Pres" : "Null", m_uCookedDataType,
                     dataTypeInfo(m_uCookedDataType).typeName, ByteCount(), Scale(), hexText(m_abyValue), String());
}

std::optional<ByteView> KorvelinValue::Bytes() const {
  if (!m_bPresent) return std::nullopt;
  return m_abyValue;
}

std::optional<korvelinsql::Bytes> KorvelinValue::CopyBytes() const {
  if (!m_bPresent) return std::nullopt;
  return korvelinsql::Bytes(m_abyValue.begin(), m_abyValue.end());
}

// Gives the instant in UTC for a present timestamp with time zone, whose bytes are text. Any other
// type, a null, or text that cannot be read gives nullopt.
std::optional<std::chrono::system_clock::time_point> KorvelinValue::AsTime() const {
  if (!m_bPresent || m_uCookedDataType != kTypeTimestampZone) return std::nullopt;
  std::string s = asString(m_abyValue);
  std::string_view rest;
  uint8_t zh = 0, zm = 0;
  if (!parseBinaryTimeZone(s, rest, zh, zm).ok()) return std::nullopt;
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  size_t timeAt = rest.find_first_not_of(' ', blank);
  DateParts d;
  TimeParts t;
  if (timeAt == std::string_view::npos || !readDate(rest.substr(0, blank), d).ok() ||
      !readTime(rest.substr(timeAt), t).ok())
    return std::nullopt;
  using namespace std::chrono;
  sys_days day = year_month_day(year(d.year), month(d.month), std::chrono::day(d.day));
  // The sign of the minutes comes from the hour byte, so that -00:30 counts as -30. The offset is
  // then subtracted: 12:00 at +05:30 is 330 minutes ahead, which makes 06:30 UTC.
  int offsetMinutes = zoneHourValue(zh) * 60 + (zh < 16 ? -zm : zm);
  auto tp = time_point_cast<system_clock::duration>(day + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
                                                    microseconds(t.micros) - minutes(offsetMinutes));
  return tp;
}

// Two levels of absence: nullopt means the value is of another type, an empty Nullable means it is
// a null or does not have the expected eight bytes. AsNullInt64 follows the same rule.
std::optional<Nullable<double>> KorvelinValue::AsNullFloat64() const {
  if (m_uCookedDataType != kTypeFloat) return std::nullopt;
  if (!m_bPresent || m_abyValue.size() != 8) return Nullable<double>{};
  return Nullable<double>{std::bit_cast<double>(getU64(m_abyValue, 0)), true};
}

std::optional<Nullable<int64_t>> KorvelinValue::AsNullInt64() const {
  size_t w = 0;
  switch (m_uCookedDataType) {
    case kTypeInteger: w = 4; break;
    case kTypeSmallint: w = 2; break;
    case kTypeBigint: w = 8; break;
    case kTypeByteint: w = 1; break;
    default: return std::nullopt;
  }
  if (!m_bPresent || m_abyValue.size() != w) return Nullable<int64_t>{};
  return Nullable<int64_t>{static_cast<int64_t>(i128FromBytes(m_abyValue)), true};
}

Nullable<std::string> KorvelinValue::AsNullString() const {
  if (!m_bPresent) return {};
  return {String(), true};
}

HostValue KorvelinValue::AsHostType() const {
  if (!m_bPresent) return std::monostate{};
  uint16_t code = m_uCookedDataType;
  // Hands out the view together with its owner instead of a copy, so the bytes live on when this
  // value is gone, provided it had an owner.
  if (isByteType(code)) return SharedBytes{m_abyValue, m_keep};
  size_t w = fixedWidth(code);
  // A value of unexpected size is given as text, since the reads below would otherwise go past its
  // bytes or miss some.
  if (w != 0 && m_abyValue.size() != w) return String();
  switch (code) {
    case kTypeFloat: return std::bit_cast<double>(getU64(m_abyValue, 0));
    case kTypeInteger: return static_cast<int32_t>(getU32(m_abyValue, 0));
    case kTypeSmallint: return static_cast<int16_t>(getU16(m_abyValue, 0));
    case kTypeBigint: return static_cast<int64_t>(getU64(m_abyValue, 0));
    case kTypeByteint: return static_cast<int8_t>(m_abyValue[0]);
    default: return String();
  }
}

// Raises the scale by multiplying the unscaled integer: 1.25 is 125 at scale 2, and at scale 4 it
// becomes 12500. On failure the value keeps its bytes and scale and only its error is set, so
// callers must look at the error.
void KorvelinValue::adjustDecimalScale(uint8_t precision, uint8_t scale) {
  if (!m_bPresent) return;
  int current = Scale();
  int up = scale - current;
  i128 v = m_abyValue.size() <= 16 ? i128FromBytes(m_abyValue) : 0;
  u128 mag = v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
  size_t digits = u128Text(mag).size();
  // Lowering the scale is refused, even where only zeros would go. The result must keep to 38
  // digits, which also keeps the multiplication below within 128 bits; zero may take any higher
  // scale because it stays zero.
  if (m_abyValue.size() > 16 || up < 0 || (mag != 0 && digits + static_cast<size_t>(up) >= 39)) {
    m_err = formatError({}, fmt::format("Desired scale {} is too large for decimal value {}", scale, String()));
    return;
  }
  for (int i = 0; i < up; ++i) v *= 10;
  bool neg = v < 0;
  u128 m = neg ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
  korvelinsql::Bytes shortest = twosComplement(neg, u128Bytes(m));
  *this = Owned(m_uCookedDataType, scale, adjustDecimalLength(shortest, precision, scale));
}

// Fits a value to a declared size, each type in its own way: character, time and interval text is
// cut or filled with blanks, a decimal is only widened, and fixed-length bytes are filled with
// zeros but not cut. Other types stay as they are, and a null just takes the new count.
void KorvelinValue::adjustByteLength(uint64_t n, uint8_t precision) {
  if (!m_bPresent) {
    m_uByteCount = n;
    return;
  }
  uint16_t code = m_uCookedDataType;
  if (code == kTypeChar || (code >= kTypeTime && code <= kTypeIntervalSecond)) {
    size_t cut = std::min<uint64_t>(n, m_abyValue.size());
    // Steps back while the first byte to be dropped continues a UTF-8 character. Cutting 6E C3 A9
    // to two bytes finds A9 there, moves to C3 and keeps only 6E; the resize below then adds a
    // blank.
    if (cut < m_abyValue.size())
      while (cut > 0 && (m_abyValue[cut] & 0xC0) == 0x80) --cut;  // end only after a whole character
    korvelinsql::Bytes out(m_abyValue.begin(), m_abyValue.begin() + static_cast<ptrdiff_t>(cut));
    out.resize(n, 0x20);
    *this = Owned(code, m_uScale, std::move(out));
  } else if (code == kTypeDecimal) {
    *this = Owned(code, m_uScale, adjustDecimalLength(m_abyValue, precision, m_uScale));
  } else if (code == kTypeByte && m_abyValue.size() < n) {
    korvelinsql::Bytes out(m_abyValue.begin(), m_abyValue.end());
    out.resize(n, 0);
    *this = Owned(code, m_uScale, std::move(out));
  }
}

// ---------------------------------------------------------------------------

KorvelinValue NewKorvelinValueFloat(double v) {
  Bytes b(8);
  putU64(b, 0, std::bit_cast<uint64_t>(v));
  return KorvelinValue::Owned(kTypeFloat, 0, std::move(b));
}

KorvelinValue NewKorvelinValueBigint(int64_t v) {
  Bytes b(8);
  putU64(b, 0, static_cast<uint64_t>(v));
  return KorvelinValue::Owned(kTypeBigint, 0, std::move(b));
}

KorvelinValue ParseKorvelinValueDecimal(std::string_view text) {
  DecimalParse d = parseDecimal(text, false);
  if (!d.err.ok()) return KorvelinValue::Failed(d.err);
  // The scale can exceed the digits that count: 0.005 has one such digit but scale 3, so it needs
  // precision 3.
  size_t precision = std::max<size_t>(static_cast<size_t>(d.scale), d.magnitudeDigits);
  return KorvelinValue::Owned(kTypeDecimal, static_cast<uint8_t>(d.scale),
                              signExtend(d.bytes, decimalWidth(static_cast<unsigned>(precision))));
}

// Fast path for common NUMBER texts, with no allocation. It writes a two-byte scale and then the
// shortest two's complement, ten bytes at most, and returns the size. A result of 0 means the text
// was not handled here, not that it is invalid.
size_t shortNumberBytes(std::string_view text, uint8_t (&out)[kShortNumberBytes]) {
  // A sign, digits, at most one point and digits, some digit not zero, and
  // at most 18 digits once the trailing zeros are dropped; anything else is
  // left to the general parser.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  int digits = 0, fraction = 0, zeros = 0;
  bool point = false, nonZero = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    if (point) ++fraction;
    if (c == '0') {
      // Zeros wait: trailing ones are dropped and raise the scale's count.
      if (nonZero) ++zeros;
      continue;
    }
    // A later digit shows that the waiting zeros were inner ones, so they enter the magnitude now.
    // In 10.05 two zeros wait after the 1; the 5 turns 1 into 100 and then 1005.
    for (; zeros > 0; --zeros, ++digits) magnitude *= 10;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    nonZero = true;
    // 18 digits stay below 2^63, so the signed conversion below cannot overflow. A long run of
    // inner zeros may wrap the magnitude before this test, but the digit count then exceeds 18 and
    // the result is discarded.
    if (++digits > 18) return 0;
  }
  // Zeros still waiting here are trailing ones. 1200 has fraction 0 and two zeros, so scale -2 and
  // magnitude 12, written FF FE 0C; -1.50 has 2 - 1 = 1 and -15, written 00 01 F1.
  const int scale = fraction - zeros;
  if (!nonZero || fraction >= 256 || scale < -32768) return 0;
  const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // Finds the fewest bytes whose signed range holds the value: -128 takes one, 128 takes two. The
  // test of n < 8 stands first so that the shift stays below 63 bits.
  size_t n = 1;
  while (n < 8 && (v < -(int64_t(1) << (8 * n - 1)) || v >= (int64_t(1) << (8 * n - 1)))) ++n;
  out[0] = static_cast<uint8_t>(uint16_t(scale) >> 8);
  out[1] = static_cast<uint8_t>(uint16_t(scale));
  for (size_t k = 0; k < n; ++k) out[2 + k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * (n - 1 - k)));
  return 2 + n;
}

KorvelinValue ParseKorvelinValueNumber(std::string_view text) {
  uint8_t shortForm[kShortNumberBytes];
  if (size_t n = shortNumberBytes(text, shortForm))
    return KorvelinValue::Owned(kTypeNumber, 0, Bytes(shortForm, shortForm + n));
  DecimalParse d = parseDecimal(text, true);
  if (!d.err.ok()) return KorvelinValue::Failed(d.err);
  // Zero is a present value with no bytes at all, not even a scale; it is not a null.
  if (d.zero) return KorvelinValue::Owned(kTypeNumber, 0, {});
  Bytes b(2);
  putU16(b, 0, static_cast<uint16_t>(d.scale));
  b.insert(b.end(), d.bytes.begin(), d.bytes.end());
  return KorvelinValue::Owned(kTypeNumber, 0, std::move(b));
}

KorvelinValue ParseKorvelinValueFloat(std::string_view text) {
  std::string s(text);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, and from_chars takes neither leading blanks nor a plus sign.
  // As this test comes first, 1e999x is a syntax error while 1e999 alone is out of range.
  if (ec == std::errc::invalid_argument || p != s.data() + s.size() || s.empty())
    return KorvelinValue::Failed(kv::Error(fmt::format("invalid number syntax: \"{}\"", text)));
  if (ec == std::errc::result_out_of_range)
    return KorvelinValue::Failed(kv::Error(fmt::format("number out of range: \"{}\"", text)));
  return NewKorvelinValueFloat(v);
}

KorvelinValue ParseKorvelinValueDateInteger(std::string_view text) {
  Bytes out;
  if (auto e = parseIntegerDate(text, out); !e.ok()) return KorvelinValue::Failed(e);
  return KorvelinValue::Owned(kTypeDate, 0, std::move(out));
}

KorvelinValue ParseKorvelinValuePeriodDate(std::string_view text) {
  return parsePeriod(text, kTypePeriodDate, 0, parseIntegerDate);
}
KorvelinValue ParseKorvelinValuePeriodTime(std::string_view text) {
  return parsePeriod(text, kTypePeriodTime, kTypeTime, parseBinaryTime);
}
KorvelinValue ParseKorvelinValuePeriodTimeWithTimeZone(std::string_view text) {
  return parsePeriod(text, kTypePeriodTimeZone, kTypeTimeZone, parseBinaryTimeWithTimeZone);
}
KorvelinValue ParseKorvelinValuePeriodTimestamp(std::string_view text) {
  return parsePeriod(text, kTypePeriodTimestamp, kTypeTimestamp, parseBinaryTimestamp);
}
KorvelinValue ParseKorvelinValuePeriodTimestampWithTimeZone(std::string_view text) {
  return parsePeriod(text, kTypePeriodTimestampZone, kTypeTimestampZone, parseBinaryTimestampWithTimeZone);
}

// Makes a null whose byte count is the one its declared type would have, from precision `p`,
// leading interval digits `d` and scale `s`. Types not listed keep the caller's `byteCount`.
KorvelinValue newKorvelinBoundNull(uint16_t code, uint8_t p, uint16_t d, uint8_t s, uint64_t byteCount) {
  uint64_t n = byteCount;
  bool hasS = s > 0;
  switch (code) {
    case kTypeBlobDeferred: case kTypeClobDeferred: case kTypeInteger: case kTypeDate: case kTypeXmlDeferred:
    case kTypeJsonDeferred: n = 4; break;
    case kTypeDecimal: n = decimalWidth(p); break;
    case kTypeSmallint: n = 2; break;
    case kTypeDateText: n = 10; break;
    case kTypeByteint: n = 1; break;
    case kTypeFloat: case kTypeBigint: case kTypePeriodDate: n = 8; break;
    case kTypePeriodTime: n = 12; break;
    case kTypePeriodTimeZone: n = 16; break;
    // Time values are counted as text: HH:MM:SS takes 8, and a fraction adds a point and `s`
    // digits, so scale 6 gives 15. Without a fraction the point goes too, which is why `hasS`
    // changes the constant.
    case kTypeTime: n = hasS ? s + 9u : 8; break;
    case kTypeTimestamp: n = hasS ? s + 20u : 19; break;
    case kTypeTimeZone: n = hasS ? s + 15u : 14; break;
    case kTypeTimestampZone: n = hasS ? s + 26u : 25; break;
    case kTypeIntervalYear: case kTypeIntervalMonth: case kTypeIntervalDay: case kTypeIntervalHour:
    case kTypeIntervalMinute: n = d + 1u; break;
    case kTypeIntervalYearToMonth: case kTypeIntervalDayToHour: case kTypeIntervalHourToMinute: n = d + 4u; break;
    case kTypeIntervalDayToMinute: n = d + 7u; break;
    // Intervals count a sign, `d` leading digits, the separators and two digits per further field.
    // With d = 2 and s = 6 this gives 2 + 6 + 11 = 19, the length of -dd hh:mm:ss.ffffff.
    case kTypeIntervalDayToSecond: n = hasS ? d + s + 11u : d + 10u; break;
    case kTypeIntervalHourToSecond: n = hasS ? d + s + 8u : d + 7u; break;
    case kTypeIntervalMinuteToSecond: n = hasS ? d + s + 5u : d + 4u; break;
    case kTypeIntervalSecond: n = hasS ? d + s + 2u : d + 1u; break;
    default: break;
  }
  // Scale() works out the scale of these types from the byte count, so none is stored.
  bool timeType = code >= kTypeTime && code <= kTypeTimestampZone;
  return KorvelinValue::Null(code, timeType ? 0 : s, n);
}

// The larger of the two decides the width, since a scale above the precision needs room for its
// digits as well. Bytes already longer are not shortened.
Bytes adjustDecimalLength(ByteView bytes, uint8_t precision, uint8_t scale) {
  return signExtend(bytes, decimalWidth(std::max(precision, scale)));
}

std::string hostValueText(const HostValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // An absent host value gives empty text, whereas a null KorvelinValue gives the word NULL
        // through String().
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, SharedBytes>) return hexText(x.bytes);
        else if constexpr (std::is_same_v<T, KorvelinValue>) return x.String();
        else if constexpr (std::is_same_v<T, double>) return formatFloat(x);
        else if constexpr (std::is_same_v<T, int8_t>) return std::to_string(int{x});
        else return std::to_string(x);
      },
      v);
}

std::string signedIntegerText(ByteView b) {
  if (b.empty()) return "0";
  if (b.size() <= 16) return i128Text(i128FromBytes(b));
  // Too long for 128 bits, so the big number library takes over. It reads magnitudes only: a
  // negative number is complemented here, and the 1 added below completes the negation.
  bool neg = (b[0] & 0x80) != 0;
  Bytes mag(b.begin(), b.end());
  if (neg)
    for (auto& x : mag) x = static_cast<uint8_t>(~x);
  BIGNUM* bn = BN_bin2bn(mag.data(), static_cast<int>(mag.size()), nullptr);
  if (neg) BN_add_word(bn, 1);
  // The library allocates this text, which must be released with OPENSSL_free once it is copied.
  char* dec = BN_bn2dec(bn);
  std::string out = (neg ? "-" : "") + std::string(dec);
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

// Puts the point back into an integer's text: 125 at scale 2 gives 1.25, 12 at scale -2 gives
// 1200. With no digits left before the point no zero is written, so 5 at scale 3 gives .005. The
// sign is set aside first so that it does not count as a digit.
std::string formatBigIntWithScale(std::string_view text, int scale) {
  bool neg = !text.empty() && text[0] == '-';
  std::string digits(neg ? text.substr(1) : text);
  auto n = static_cast<int>(digits.size());
  std::string out;
  if (scale < 0) {
    out = digits + std::string(static_cast<size_t>(-scale), '0');
  } else if (scale == 0) {
    out = digits;
  } else if (scale >= n) {
    out = "." + std::string(static_cast<size_t>(scale - n), '0') + digits;
  } else {
    out = digits.substr(0, static_cast<size_t>(n - scale)) + "." + digits.substr(static_cast<size_t>(n - scale));
  }
  return neg ? "-" + out : out;
}

std::string formatFloat(double v) {
  std::string s;
  appendFloatText(v, s);
  return s;
}

}  // namespace korvelinsql
