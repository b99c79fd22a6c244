/*
 * Turns wire bytes into display text, appending to a string that the caller owns and never
 * clearing what it holds. textWriterFor picks a writer from the type code alone, and
 * appendValueText picks one and runs it at once. Writers for fixed-width types are wrapped in a
 * length check, because the helpers beneath them read at fixed offsets. Period writers are put
 * together from the date, time, timestamp and zone helpers, each given its part of the bytes.
 */
#include "korvelinsql/statements/value_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/statements/typed_values.h"

namespace korvelinsql {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Decimal digits of v into buf (at least 40 bytes); returns their count.
size_t digitsOf(u128 v, char* buf) {
  // Also the path for zero, for which the loop below would write no digits.
  if (v <= UINT64_MAX) return static_cast<size_t>(std::to_chars(buf, buf + 40, static_cast<uint64_t>(v)).ptr - buf);
  char tmp[40];
  size_t n = 0;
  while (v) {
    tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  // The remainders come lowest digit first, so they are turned round here.
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

// v as "%0<width>d" prints it: zeros after the sign, the sign counted in the width.
void appendPadded(std::string& out, int64_t v, int width) {
  // Dates and times: a small number in exactly its width.
  static constexpr int64_t kBelow[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  // The bound on v guarantees that it fits in width digits; anything negative or larger takes the
  // general path below, which never truncates.
  if (width >= 1 && width <= 6 && v >= 0 && v < kBelow[width]) {
    char digits[6];
    for (int i = width - 1; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    out.append(digits, static_cast<size_t>(width));
    return;
  }
  char buf[24];
  // Negating in unsigned arithmetic keeps the lowest int64_t from overflowing.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  size_t n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, mag).ptr - buf);
  // The sign uses up one place, so -5 in width 4 prints as -005.
  if (v < 0) {
    out += '-';
    --width;
  }
  for (int i = static_cast<int>(n); i < width; ++i) out += '0';
  out.append(buf, n);
}

// The digits of a two's complement integer with a decimal point placed
// `scale` digits from the right (a negative scale appends zeros): .05, -12.34.
void appendScaled(std::string& out, ByteView b, int scale) {
  // More than 16 bytes won't fit the 128-bit integer, so these go through decimal text instead.
  if (b.size() > 16) {
    out += formatBigIntWithScale(signedIntegerText(b), scale);
    return;
  }
  // Starting from all ones for a negative number extends its sign: the single byte fb becomes -5,
  // not 251. No bytes count as zero.
  u128 raw = (b.empty() || !(b[0] & 0x80)) ? 0 : ~static_cast<u128>(0);
  for (uint8_t x : b) raw = (raw << 8) | x;
  auto v = static_cast<i128>(raw);
  char digits[40];
  // The magnitude stays unsigned because 2^127, from the lowest value, has no positive signed
  // form.
  size_t n = digitsOf(v < 0 ? static_cast<u128>(0) - raw : raw, digits);
  if (v < 0) out += '-';
  if (scale <= 0) {
    out.append(digits, n);
    out.append(static_cast<size_t>(-scale), '0');
  } else if (static_cast<size_t>(scale) >= n) {
    // No zero is written before the point: 5 at scale 2 gives .05, and 0 at scale 2 gives .00.
    out += '.';
    out.append(static_cast<size_t>(scale) - n, '0');
    out.append(digits, n);
  } else {
    // With more digits than scale the text is split: 1234 at scale 2 becomes 12 and 34.
    out.append(digits, n - static_cast<size_t>(scale));
    out += '.';
    out.append(digits + n - static_cast<size_t>(scale), static_cast<size_t>(scale));
  }
}

template <typename T>
void appendInteger(std::string& out, T v) {
  // 24 characters are enough for any 64-bit integer, which needs at most 20 with its sign.
  char buf[24];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void appendDate(std::string& out, ByteView b) {
  // The date is stored as an offset from 19000000: 1240229 gives 20240229, split below into 2024,
  // 02 and 29. The stored number is signed, so years before 1900 work too.
  int64_t v = static_cast<int32_t>(getU32(b, 0)) + int64_t{19000000};
  appendPadded(out, v / 10000, 4);
  out += '-';
  appendPadded(out, v % 10000 / 100, 2);
  out += '-';
  appendPadded(out, v % 100, 2);
}

// hh:mm:ss[.ffffff] of a 6-byte time: seconds and microseconds, hour, minute.
void appendTime(std::string& out, ByteView b, bool fraction) {
  // Seconds and microseconds share one number: 5250000 divides into second 5 and fraction 250000.
  uint32_t sm = getU32(b, 0);
  appendPadded(out, b[4], 2);
  out += ':';
  appendPadded(out, b[5], 2);
  out += ':';
  appendPadded(out, sm / 1000000u, 2);
  if (fraction) {
    out += '.';
    appendPadded(out, sm % 1000000u, 6);
  }
}

// +hh:mm: the zone hour byte holds minus hours below 16, else hours + 16.
// The sign is the byte's, not the hours': -00:30 has zero hours.
void appendZone(std::string& out, ByteView b) {
  // Byte 21 gives +05, 5 gives -05 and 16 gives +00.
  const bool negative = b[0] < 16;
  out += negative ? '-' : '+';
  appendPadded(out, negative ? b[0] : b[0] - 16, 2);
  out += ':';
  appendPadded(out, b[1], 2);
}

// Needs ten bytes: joined seconds and microseconds first, then a signed two-byte year, month, day,
// hour and minute.
void appendTimestamp(std::string& out, ByteView b, bool fraction) {
  uint32_t sm = getU32(b, 0);
  appendPadded(out, static_cast<int16_t>(getU16(b, 4)), 4);
  out += '-';
  appendPadded(out, b[6], 2);
  out += '-';
  appendPadded(out, b[7], 2);
  out += ' ';
  appendPadded(out, b[8], 2);
  out += ':';
  appendPadded(out, b[9], 2);
  out += ':';
  appendPadded(out, sm / 1000000u, 2);
  if (fraction) {
    out += '.';
    appendPadded(out, sm % 1000000u, 6);
  }
}

// Bytes pass through unchanged, trailing blanks of CHAR included.
void writeRaw(ByteView b, uint8_t, std::string& out) { out.append(reinterpret_cast<const char*>(b.data()), b.size()); }
void writeHex(ByteView b, uint8_t, std::string& out) { appendHexText(b, out); }
void writeDecimal(ByteView b, uint8_t scale, std::string& out) { appendScaled(out, b, scale); }

// A value of a fixed-width type whose bytes have another length was made by
// no decoder; it is shown raw.
template <size_t W, void (*F)(ByteView, uint8_t, std::string&)>
void sized(ByteView b, uint8_t scale, std::string& out) {
  // F does no length check of its own, so this test must come first to keep its reads inside b.
  if (b.size() != W) return appendHexText(b, out);
  F(b, scale, out);
}

void floatText(ByteView b, uint8_t, std::string& out) { appendFloatText(std::bit_cast<double>(getU64(b, 0)), out); }
// The cast through the signed type brings the sign back: ffffffd6 prints as -42.
void int32Text(ByteView b, uint8_t, std::string& out) { appendInteger(out, static_cast<int32_t>(getU32(b, 0))); }
void int16Text(ByteView b, uint8_t, std::string& out) { appendInteger(out, static_cast<int16_t>(getU16(b, 0))); }
void int64Text(ByteView b, uint8_t, std::string& out) { appendInteger(out, static_cast<int64_t>(getU64(b, 0))); }
void int8Text(ByteView b, uint8_t, std::string& out) { appendInteger(out, static_cast<int8_t>(b[0])); }
void dateText(ByteView b, uint8_t, std::string& out) { appendDate(out, b); }
void periodDateText(ByteView b, uint8_t, std::string& out) {
  appendDate(out, b);
  out += ',';
  appendDate(out, b.subspan(4));
}
void periodTimeText(ByteView b, uint8_t scale, std::string& out) {
  // Scale only switches the fraction on or off; at scale 2 six digits are still printed.
  appendTime(out, b, scale != 0);
  out += ',';
  appendTime(out, b.subspan(6), scale != 0);
}
// Each end takes eight bytes, six of time and two of zone, so the second starts at 8 and its zone
// at 14.
void periodTimeZoneText(ByteView b, uint8_t scale, std::string& out) {
  appendTime(out, b, scale != 0);
  appendZone(out, b.subspan(6));
  out += ',';
  appendTime(out, b.subspan(8), scale != 0);
  appendZone(out, b.subspan(14));
}
void periodTimestampText(ByteView b, uint8_t scale, std::string& out) {
  appendTimestamp(out, b, scale != 0);
  out += ',';
  appendTimestamp(out, b.subspan(10), scale != 0);
}
// Each end takes 12 bytes, with the zone after the ten of the timestamp.
void periodTimestampZoneText(ByteView b, uint8_t scale, std::string& out) {
  appendTimestamp(out, b, scale != 0);
  appendZone(out, b.subspan(10));
  out += ',';
  appendTimestamp(out, b.subspan(12), scale != 0);
  appendZone(out, b.subspan(22));
}

// NUMBER: no bytes is zero; otherwise a signed 16-bit scale, then the
// unscaled integer.
void numberText(ByteView b, uint8_t, std::string& out) {
  if (b.empty()) {
    out += '0';
    return;
  }
  // One or two bytes can't hold both a scale and an integer, so they are shown in hex.
  if (b.size() < 3) return appendHexText(b, out);
  // The scale is signed: fffe is -2, so the integer 1 prints as 100.
  appendScaled(out, b.subspan(2), static_cast<int16_t>(getU16(b, 0)));
}

}  // namespace

bool textIsRawBytes(uint16_t code) {
  switch (code) {
    case kTypeClob: case kTypeVarchar: case kTypeChar: case kTypeLongVarchar: case kTypeDateText: case kTypeXml:
    case kTypeJson: return true;
    // Within this range only multiples of four count as text; other codes fall through to
    // textWriterFor's own cases.
    default: return code >= kTypeTime && code <= kTypeIntervalSecond && code % 4 == 0;
  }
}

// The choice doesn't depend on the value, so one writer can serve many values of the same code. A
// code with no case here is written in hex.
TextWriter textWriterFor(uint16_t code) {
  if (textIsRawBytes(code)) return writeRaw;
  switch (code) {
    case kTypeFloat: return sized<8, floatText>;
    case kTypeDecimal: return writeDecimal;
    case kTypeInteger: return sized<4, int32Text>;
    case kTypeSmallint: return sized<2, int16Text>;
    case kTypeBigint: return sized<8, int64Text>;
    case kTypeByteint: return sized<1, int8Text>;
    case kTypeNumber: return numberText;
    case kTypeDate: return sized<4, dateText>;
    case kTypePeriodDate: return sized<8, periodDateText>;
    case kTypePeriodTime: return sized<12, periodTimeText>;
    case kTypePeriodTimeZone: return sized<16, periodTimeZoneText>;
    case kTypePeriodTimestamp: return sized<20, periodTimestampText>;
    case kTypePeriodTimestampZone: return sized<24, periodTimestampZoneText>;
    default: return writeHex;
  }
}

void appendValueText(uint16_t code, uint8_t scale, ByteView bytes, std::string& out) {
  textWriterFor(code)(bytes, scale, out);
}

void appendFloatText(double v, std::string& out) {
  // NaN and the infinities have no exponent to look for, so they must leave before the search for
  // 'e' below.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  int exp = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // Outside -4..5 the scientific form ("d.ddde+XX") is the text.
  if (exp < -4 || exp > 5) {
    out.append(s);
    return;
  }
  std::string_view mant = s.substr(0, e);
  if (mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  char digits[32];
  size_t n = 0;
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  // 0.0001 has exponent -4, which puts three zeros between the point and the digit.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, n);
  } else if (static_cast<size_t>(exp) + 1 >= n) {
    // The digits end at or before the point, so zeros fill the rest: mantissa 1 with exponent 2
    // gives 100.
    out.append(digits, n);
    out.append(static_cast<size_t>(exp) + 1 - n, '0');
  } else {
    // Exponent plus one digits stand before the point: 2.5 has exponent 0 and splits after the 2.
    out.append(digits, static_cast<size_t>(exp) + 1);
    out += '.';
    out.append(digits + exp + 1, n - static_cast<size_t>(exp) - 1);
  }
}

void appendHexText(ByteView b, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t at = out.size();
  // Growing the string once comes before taking the pointer, since a resize may move the buffer.
  out.resize(at + b.size() * 2);
  char* p = out.data() + at;
  for (uint8_t x : b) {
    *p++ = kHex[x >> 4];
    *p++ = kHex[x & 15];
  }
}

}  // namespace korvelinsql
