/*
 * Maps declared SQL column types to numeric wire codes with their sizes, and converts values
 * between SQLite's storage and the big-endian binary form of those codes. declaredType turns a
 * declaration into a ColumnType, which sessionForm can widen for character data. encodeValue then
 * appends a value in that type, relying on lengthPrefix and fixedWidth for the field's shape, and
 * decodeBound goes the other way from a code, a scale and raw bytes. The functions share no
 * mutable state, so what ties them together is the byte layout: a change to one direction needs
 * the same change in the other. A value that encodeValue refuses leaves the output buffer as it
 * was.
 */
#include "tools/testgateway/gw_types.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace testgateway {
namespace {

using i128 = __int128;

// Upper-cases and trims blanks from both ends, so that the keyword tests can compare against plain
// capitals. Text made of blanks alone gives an empty string. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string upper(std::string_view in) {
  std::string s(in);
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The n-th number (from 0) inside the first parentheses after `from`.
int digits(const std::string& d, size_t which, int dflt, size_t from = 0) {
  // For "DECIMAL(10,2)", which = 0 gives 10 and which = 1 gives 2. A missing parenthesis, a
  // missing number or something that is not a digit, such as the star in "NUMBER(*)", gives
  // `dflt`.
  size_t pos = d.find('(', from);
  if (pos == std::string::npos) return dflt;
  size_t close = d.find(')', pos);
  ++pos;
  for (size_t k = 0; k < which; ++k) {
    pos = d.find(',', pos);
    // A comma behind the closing parenthesis belongs to something else, so the number asked for
    // counts as absent.
    if (pos == std::string::npos || pos > close) return dflt;
    ++pos;
  }
  while (pos < d.size() && d[pos] == ' ') ++pos;
  if (pos >= d.size() || !std::isdigit(static_cast<unsigned char>(d[pos]))) return dflt;
  return std::atoi(d.c_str() + pos);
}

// The words of a declaration without its parenthesised numbers.
std::string words(const std::string& d) {
  // "INTERVAL DAY(4) TO SECOND(2)" becomes "INTERVAL DAY TO SECOND", a form that can be compared
  // with the table of intervals by plain equality.
  std::string out;
  int depth = 0;
  for (char c : d) {
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0) out += c;
  }
  // Removing "(4)" from "DAY (4) TO HOUR" leaves two blanks in a row. Runs of blanks shrink to one
  // here and the outer ones go, or the equality test would miss.
  std::string squeezed;
  for (char c : out)
    if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
  while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  return squeezed;
}

// One row for each interval form: its field words, its wire code and what is needed to compute its
// character width.
struct IntervalKind {
  std::string_view fields;
  uint16_t code;
  // "DAY TO SECOND" has 10: one place for a sign, then a separator and two digits for each of
  // hours, minutes and seconds.
  int extra;        // characters besides the leading field's digits
  bool seconds;     // has a fraction of a second
};
// Rows are matched on the whole text, so their order does not matter even though "DAY" begins
// several of them.
constexpr IntervalKind kIntervals[] = {
    {"YEAR", 776, 1, false},          {"YEAR TO MONTH", 780, 4, false},   {"MONTH", 784, 1, false},
    {"DAY", 788, 1, false},           {"DAY TO HOUR", 792, 4, false},     {"DAY TO MINUTE", 796, 7, false},
    {"DAY TO SECOND", 800, 10, true}, {"HOUR", 804, 1, false},            {"HOUR TO MINUTE", 808, 4, false},
    {"HOUR TO SECOND", 812, 7, true}, {"MINUTE", 816, 1, false},          {"MINUTE TO SECOND", 820, 4, true},
    {"SECOND", 824, 1, true},
};

// Finds the row for the declaration's words and derives the width from its numbers. "INTERVAL
// DAY(4) TO SECOND(2)" takes 4 leading digits, 10 extra characters and 3 for the point and
// fraction, 17 in all. Field words not in the table give nullopt.
std::optional<ColumnType> intervalType(const std::string& d) {
  std::string w = words(d).substr(9);  // after "INTERVAL "
  for (const auto& k : kIntervals) {
    if (w != k.fields) continue;
    ColumnType t;
    t.code = k.code;
    t.intervalDigits = uint16_t(digits(d, 0, 2));
    int s = 0;
    // A plain SECOND carries both numbers in one pair of parentheses, as in SECOND(2,3), so its
    // fraction is the second number. The other forms put the fraction in parentheses of its own
    // after the last SECOND, which is why the search starts there.
    if (k.seconds) s = k.code == 824 ? digits(d, 1, 6) : digits(d, 0, 6, d.rfind("SECOND"));
    t.scale = uint8_t(s);
    t.byteCount = uint64_t(t.intervalDigits + k.extra + (s > 0 ? s + 1 : 0));
    return t;
  }
  return std::nullopt;
}

// Describes a time or timestamp in its character form. `from` lets a PERIOD declaration skip its
// own opening parenthesis, which would otherwise be taken for the one holding the fraction digits.
ColumnType timeType(const std::string& d, bool timestamp, size_t from = 0) {
  const bool zone = d.find("WITH TIME ZONE", from) != std::string::npos;
  ColumnType t;
  int s = digits(d, 0, 6, from);
  t.scale = uint8_t(s);
  // "hh:mm:ss" is 8 characters, a date and a blank in front make 19, and a zone such as "+02:00"
  // adds 6. TIMESTAMP(3) WITH TIME ZONE is thus 25 plus 4 for the point and three digits, 29. A
  // scale of 0 has no point either.
  int base = timestamp ? (zone ? 25 : 19) : (zone ? 14 : 8);
  t.code = uint16_t(timestamp ? (zone ? 772 : 764) : (zone ? 768 : 760));
  t.byteCount = uint64_t(base + (s > 0 ? s + 1 : 0));
  return t;
}

// ---- integers of the wire --------------------------------------------------

void putSigned(Buf& out, i128 v, size_t width) {
  // Writes the low `width` bytes in two's complement, highest byte first: -2 in two bytes is FF
  // FE. Higher bytes are dropped silently, so callers check with fits() first.
  for (size_t k = width; k-- > 0;) out.push_back(uint8_t(static_cast<unsigned __int128>(v) >> (8 * k)));
}

i128 readSigned(const uint8_t* p, size_t n) {
  // Starting from -1 when the top bit is set fills the upper bytes with ones and so extends the
  // sign: FF FE reads back as -2. With n = 0 the result is 0 and `p` is not read.
  i128 v = (n && (p[0] & 0x80)) ? -1 : 0;
  for (size_t k = 0; k < n; ++k) v = (v << 8) | p[k];
  return v;
}

bool fits(i128 v, size_t width) {
  // Sixteen bytes hold every i128, and the limit below could not be computed for them without
  // overflow. For one byte the range is -128 to 127.
  if (width >= 16) return true;
  i128 lim = i128(1) << (8 * width - 1);
  return v >= -lim && v < lim;
}

std::string i128Text(i128 v) {
  bool neg = v < 0;
  // The most negative i128 has no positive counterpart, so v + 1 is negated and the one is added
  // back in unsigned arithmetic.
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string s;
  // Digits come out lowest first and are reversed at the end. The loop runs at least once, so zero
  // gives "0" and not an empty text.
  do {
    s += char('0' + int(m % 10));
    m /= 10;
  } while (m);
  if (neg) s += '-';
  std::reverse(s.begin(), s.end());
  return s;
}

// A decimal text ("-12.5", "1e3" is refused) as an unscaled integer at `scale`.
bool parseScaled(std::string_view text, int scale, i128& out) {
  // "-12.345" at scale 2 gathers 1234 from the digits it keeps, sees the dropped 5, rounds to 1235
  // and returns -1235. `out` is set on success alone.
  size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
  if (a == std::string_view::npos) return false;
  text = text.substr(a, b - a + 1);
  bool neg = false;
  if (text[0] == '-' || text[0] == '+') {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  size_t point = text.find('.');
  std::string_view ip = text.substr(0, point), fp = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (ip.empty() && fp.empty()) return false;
  // Up to the 38 digits of the widest DECIMAL and NUMBER, which 128 bits hold.
  static constexpr i128 kMax = i128(10000000000000000000ULL) * i128(10000000000000000000ULL) - 1;
  i128 v = 0;
  // Appends one digit, testing the limit before multiplying so that `v` can never pass kMax or
  // overflow. A character that is not a digit is refused here as well.
  auto push = [&](char c) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || v > (kMax - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
    return true;
  };
  for (char c : ip)
    if (!push(c)) return false;
  // Takes exactly `scale` fraction digits and fills up with zeros where the text has fewer: "3" at
  // scale 2 becomes 300.
  for (int k = 0; k < scale; ++k)
    if (!push(size_t(k) < fp.size() ? fp[size_t(k)] : '0')) return false;
  // Digits beyond the scale round half away from zero.
  if (size_t(scale) < fp.size() && fp[size_t(scale)] >= '5') {
    // Rounding up from 38 nines would need a 39th digit.
    if (v == kMax) return false;
    ++v;
  }
  out = neg ? -v : v;
  return true;
}

// The shortest text of a double that reads back the same, written without
// an exponent ("1e+20" as 100000000000000000000).
std::string plainText(double d) {
  // fmt may choose exponent form for large and small magnitudes, which parseScaled is not meant to
  // read. The rest of the function shifts the decimal point by the exponent instead.
  std::string t = fmt::format("{}", d);
  size_t e = t.find_first_of("eE");
  if (e == std::string::npos) return t;
  int exp = std::atoi(t.c_str() + e + 1);
  std::string m = t.substr(0, e);
  bool neg = !m.empty() && m[0] == '-';
  if (neg) m.erase(0, 1);
  size_t point = m.find('.');
  std::string digitsText = point == std::string::npos ? m : m.substr(0, point) + m.substr(point + 1);
  // The number of digits left of the point once the exponent is applied. "1.5e-07" has 1 - 7 = -6,
  // so six zeros follow "0." and the result is 0.00000015. "1.25e+20" has 21, so its three digits
  // are followed by 18 zeros.
  int intDigits = int(point == std::string::npos ? m.size() : point) + exp;
  std::string out;
  if (intDigits <= 0) out = "0." + std::string(size_t(-intDigits), '0') + digitsText;
  else if (size_t(intDigits) >= digitsText.size()) out = digitsText + std::string(size_t(intDigits) - digitsText.size(), '0');
  else out = digitsText.substr(0, size_t(intDigits)) + "." + digitsText.substr(size_t(intDigits));
  return (neg ? "-" : "") + out;
}

// A double at `scale` as the nearest unscaled integer, when the product
// is far enough from a half that its rounding error cannot change the
// result; false otherwise (the caller then formats the exact value).
bool scaledFromDouble(double d, int scale, i128& out) {
  // A shortcut that saves formatting and parsing a text for ordinary values: 5.25 at scale 2 gives
  // 525 directly.
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (scale < 0 || scale > 15 || !std::isfinite(d)) return false;
  const double y = d * kPow10[scale];
  // Below 2^40 the rounding error of the product is at most 2^-14, well inside the 2^-10 margin
  // tested next. Larger values leave too few fraction bits for that argument.
  if (!(std::fabs(y) < 0x1p40)) return false;
  const double frac = std::fabs(y - std::trunc(y));
  // 1.005 at scale 2 multiplies to about 100.5, too close to a half to trust the product. The
  // caller then formats the double itself, gets "1.00" and sends 100.
  if (std::fabs(frac - 0.5) < 0x1p-10) return false;
  out = i128(std::llround(y));
  return true;
}

// A decimal bound value for SQLite: an integer when it has no fraction and
// fits 64 bits (kept exactly), else its text, which a numeric column keeps
// to the 15 digits SQLite holds.
SqlValue numericValue(const std::string& text) {
  SqlValue v;
  size_t point = text.find('.');
  // A fraction of zeros alone counts as none, so "12.00" is bound as the integer 12 while "12.50"
  // stays text.
  bool integral = point == std::string::npos || text.find_first_not_of('0', point + 1) == std::string::npos;
  std::string whole = text.substr(0, point);
  if (integral && !whole.empty() && whole != "-") {
    // strtoll reports overflow through errno and does not clear it on success, so an old error has
    // to be reset first. A whole number beyond 64 bits then falls through to text instead of being
    // clamped.
    errno = 0;
    char* end = nullptr;
    long long x = std::strtoll(whole.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') {
      v.type = SQLITE_INTEGER;
      v.i = x;
      return v;
    }
  }
  v.type = SQLITE_TEXT;
  v.s = text;
  return v;
}

// NULL becomes an empty text, so callers that must tell the two apart have to look at the type
// first. Text and blob bytes are returned unchanged.
std::string textOf(const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER: return std::to_string(v.i);
    case SQLITE_FLOAT: return fmt::format("{}", v.d);
    case SQLITE_NULL: return {};
    default: return v.s;
  }
}

// ---- dates and times --------------------------------------------------------

bool digitsAt(std::string_view s, size_t at, size_t n, int& out) {
  // The caller must have checked that `s` reaches at + n. `out` is overwritten even when a
  // character is refused.
  out = 0;
  for (size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

// Produces the integer date (year - 1900) * 10000 + month * 100 + day: 2024-03-15 is 20240315 -
// 19000000 = 1240315. Only the first ten characters are used, so a timestamp in the stored form
// yields its date.
bool parseDate(std::string_view s, int32_t& out) {
  int y = 0, m = 0, d = 0, n = 0;
  // The stored form (YYYY-MM-DD) read directly: a query's every row may
  // carry one.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && digitsAt(s, 0, 4, y) && digitsAt(s, 5, 2, m) &&
      digitsAt(s, 8, 2, d)) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    out = int32_t((y * 10000 + m * 100 + d) - 19000000);
    return true;
  }
  // The slower way for unpadded dates such as "2024-3-5". %n gives how far the scan came, and
  // comparing it with the length refuses trailing characters that sscanf alone would ignore.
  std::string t(s.substr(0, 10));
  if (std::sscanf(t.c_str(), "%d-%d-%d%n", &y, &m, &d, &n) != 3 || n != int(t.size()) || m < 1 || m > 12 || d < 1 ||
      d > 31)
    return false;
  out = int32_t((y * 10000 + m * 100 + d) - 19000000);
  return true;
}

// Undoes the offset of parseDate: 1240315 becomes 2024-03-15. The sum is taken in 64 bits because
// a large 32-bit input would overflow.
std::string dateText(int32_t v) {
  int64_t x = int64_t(v) + 19000000;
  return fmt::format("{:04d}-{:02d}-{:02d}", x / 10000, x % 10000 / 100, x % 100);
}

// hh:mm:ss[.ffffff] into the 6-byte binary time.
bool parseTime(std::string_view s, Buf& out) {
  // The binary time is four bytes of seconds in microseconds, then one byte each for hour and
  // minute. "12:34:05.25" gives 5250000, 12 and 34. Nothing is appended unless the whole text is
  // valid.
  unsigned h = 0, m = 0, sec = 0;
  int n = 0;
  std::string t(s);
  if (std::sscanf(t.c_str(), "%u:%u:%u%n", &h, &m, &sec, &n) != 3 || h > 23 || m > 59 || sec > 59) return false;
  uint32_t micros = 0;
  if (size_t(n) < t.size()) {
    if (t[size_t(n)] != '.') return false;
    std::string frac = t.substr(size_t(n) + 1);
    if (frac.empty() || frac.size() > 6 || !std::all_of(frac.begin(), frac.end(), ::isdigit)) return false;
    // Padding on the right turns the digits into microseconds: ".25" means 250000, not 25.
    frac.resize(6, '0');
    micros = uint32_t(std::atoi(frac.c_str()));
  }
  be32(out, sec * 1000000u + micros);
  out.push_back(uint8_t(h));
  out.push_back(uint8_t(m));
  return true;
}

// Splits a trailing zone such as "+02:00" off `s` and appends two bytes for it. `s` is shortened
// on success, so the time parser that follows no longer sees the zone.
bool parseZone(std::string_view& s, Buf& zone) {
  if (s.size() < 6) return false;
  std::string_view z = s.substr(s.size() - 6);
  if ((z[0] != '+' && z[0] != '-') || z[3] != ':') return false;
  int h = std::atoi(std::string(z.substr(1, 2)).c_str()), m = std::atoi(std::string(z.substr(4, 2)).c_str());
  if (h > 15 || m > 59) return false;
  // The sign lives in the hour byte: zero and positive offsets are stored plus 16, negative ones
  // as they are. "+02:00" gives 18 and "-05:30" gives 5, with 30 in the next byte.
  zone.push_back(uint8_t(z[0] == '-' ? h : h + 16));
  zone.push_back(uint8_t(m));
  s = s.substr(0, s.size() - 6);
  return true;
}

// The binary timestamp has ten bytes: four of seconds in microseconds, two of year, then month,
// day, hour and minute. The time is parsed into a buffer of its own because the date fields go
// between its seconds and its hour.
bool parseTimestamp(std::string_view s, Buf& out) {
  int32_t date = 0;
  if (s.size() < 12 || !parseDate(s.substr(0, 10), date) || s[10] != ' ') return false;
  Buf time;
  if (!parseTime(s.substr(11), time)) return false;
  int64_t x = int64_t(date) + 19000000;
  append(out, Buf(time.begin(), time.begin() + 4));
  be16(out, uint16_t(int16_t(x / 10000)));
  out.push_back(uint8_t(x % 10000 / 100));
  out.push_back(uint8_t(x % 100));
  out.push_back(time[4]);
  out.push_back(time[5]);
  return true;
}

// One end of a PERIOD of the code, as text, into its binary form.
bool periodEnd(uint16_t code, std::string_view s, Buf& out) {
  // A date end is four bytes and has to be exactly ten characters long, since parseDate would
  // ignore what follows.
  if (code == 832) {
    int32_t d = 0;
    if (s.size() != 10 || !parseDate(s, d)) return false;
    be32(out, uint32_t(d));
    return true;
  }
  Buf zone;
  const bool zoned = code == 840 || code == 848;
  // The zone stands last in both forms but must be taken off the text first, because parseTime
  // refuses anything after the fraction. Its bytes are held back and appended after the time.
  if (zoned && !parseZone(s, zone)) return false;
  if (!(code == 836 || code == 840 ? parseTime(s, out) : parseTimestamp(s, out))) return false;
  append(out, zone);
  return true;
}

// Reads the six bytes that parseTime writes. A fraction is shown with six digits or not at all.
std::string timeText(const uint8_t* p, bool fraction) {
  uint32_t sm = rd32(p);
  return fraction ? fmt::format("{:02d}:{:02d}:{:02d}.{:06d}", p[4], p[5], sm / 1000000, sm % 1000000)
                  : fmt::format("{:02d}:{:02d}:{:02d}", p[4], p[5], sm / 1000000);
}
std::string zoneText(const uint8_t* p) {
  // Reverses the bias of parseZone: 18 is +02 and 5 is -05. The sign is printed from the raw byte
  // and the hour from its absolute value.
  int h = p[0] < 16 ? -int(p[0]) : int(p[0]) - 16;
  return fmt::format("{}{:02d}:{:02d}", p[0] < 16 ? '-' : '+', std::abs(h), p[1]);
}
std::string timestampText(const uint8_t* p, bool fraction) {
  int year = int16_t(rd16(p + 4));
  // Gathers the seconds from the front and the hour and minute from the end into the six-byte
  // layout that timeText expects.
  uint8_t t[6] = {p[0], p[1], p[2], p[3], p[8], p[9]};
  return fmt::format("{:04d}-{:02d}-{:02d} ", year, p[6], p[7]) + timeText(t, fraction);
}

// The characters of UTF-8 text (its bytes that do not continue a character).
uint64_t characters(const std::string& s) {
  uint64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The fraction digits of a 6-byte time's microseconds at `scale` (0 to 6),
// after the point; false when digits beyond the scale are not zero.
bool fractionAt(uint32_t micros, int scale, std::string& out) {
  // 250000 at scale 2 gives ".25", but at scale 1 it is refused because a 5 would be lost. The
  // width in the format keeps leading zeros: 50000 at scale 2 is ".05". At scale 0 nothing is
  // added and any fraction is refused.
  static constexpr uint32_t kPow10[] = {1000000, 100000, 10000, 1000, 100, 10, 1};
  if (scale < 0 || scale > 6 || micros % kPow10[scale] != 0) return false;
  if (scale > 0) out += fmt::format(".{:0{}d}", micros / kPow10[scale], scale);
  return true;
}

// A stored time, timestamp or zoned form written in full at the column's
// scale, as the database writes its character-form times: a two-digit hour,
// the scale's fraction digits, the zone (+00:00 when the store has none).
bool fullTimeText(const ColumnType& t, const std::string& stored, std::string& out) {
  const bool zoned = t.code == 768 || t.code == 772, timestamp = t.code == 764 || t.code == 772;
  std::string_view s = stored;
  Buf zone;
  // A zone is recognised by its sign six characters from the end. A zone in a column without one
  // is refused rather than dropped, as that would change the value.
  const bool hasZone = s.size() > 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-');
  if (hasZone && !zoned) return false;
  if (hasZone && !parseZone(s, zone)) return false;
  // The text goes through the binary form and back, which checks its ranges and pads short fields
  // in one step.
  Buf b;
  if (!(timestamp ? parseTimestamp(s, b) : parseTime(s, b))) return false;
  const uint8_t* p = b.data();
  uint32_t sm = rd32(p);
  out = timestamp ? fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", int16_t(rd16(p + 4)), p[6], p[7], p[8],
                                p[9], sm / 1000000)
                  : fmt::format("{:02d}:{:02d}:{:02d}", p[4], p[5], sm / 1000000);
  if (!fractionAt(sm % 1000000, t.scale, out)) return false;
  if (zoned) out += hasZone ? zoneText(zone.data()) : "+00:00";
  return true;
}

// The second end starts where the first one stops: a time takes 6 bytes, a timestamp 10 and a zone
// 2 more. These offsets must agree with periodSize, which decodeBound checks before calling here.
std::string periodText(uint16_t code, const uint8_t* p, bool fraction) {
  switch (code) {
    case 832: return dateText(int32_t(rd32(p))) + "," + dateText(int32_t(rd32(p + 4)));
    case 836: return timeText(p, fraction) + "," + timeText(p + 6, fraction);
    case 840: return timeText(p, fraction) + zoneText(p + 6) + "," + timeText(p + 8, fraction) + zoneText(p + 14);
    case 844: return timestampText(p, fraction) + "," + timestampText(p + 10, fraction);
    default:
      return timestampText(p, fraction) + zoneText(p + 10) + "," + timestampText(p + 12, fraction) + zoneText(p + 22);
  }
}

// Bytes of both ends together, without a length prefix. The default stands for 848, two zoned
// timestamps of 12 bytes each.
size_t periodSize(uint16_t code) {
  switch (code) {
    case 832: return 8;
    case 836: return 12;
    case 840: return 16;
    case 844: return 20;
    default: return 24;
  }
}

}  // namespace

// The smallest of these widths whose signed range holds p digits: 99 fits one byte, 9999 two, nine
// digits four, eighteen eight, and 38 need sixteen.
uint64_t decimalWidth(unsigned p) { return p <= 2 ? 1 : p <= 4 ? 2 : p <= 9 ? 4 : p <= 18 ? 8 : 16; }

// Recognises a type by words found in its name, so the order of the tests matters: INTERVAL,
// BIGINT, SMALLINT and BYTEINT all contain INT, TIMESTAMP begins with TIME, and CHARACTER LARGE
// OBJECT begins with CHAR. The more specific name must stay ahead. An empty declaration gives
// nullopt, and an unknown name becomes a long VARCHAR.
std::optional<ColumnType> declaredType(std::string_view declared) {
  const std::string d = upper(declared);
  if (d.empty()) return std::nullopt;
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  auto starts = [&](const char* w) { return d.rfind(w, 0) == 0; };
  ColumnType t;
  // Fills the shared `t` and returns a copy, so the character branches can still add `chars` to
  // `t` afterwards.
  auto set = [&](uint16_t code, uint64_t bytes, int precision = 0, int scale = 0) {
    t.code = code;
    t.byteCount = bytes;
    t.precision = uint8_t(precision);
    t.scale = uint8_t(scale);
    return t;
  };
  if (starts("PERIOD(")) {
    const size_t in = 7;
    if (d.compare(in, 4, "DATE") == 0) return set(832, 8);
    const bool zone = d.find("WITH TIME ZONE", in) != std::string::npos;
    // Starting behind the parenthesis of PERIOD makes timeType read the inner one. PERIOD(TIME(3)
    // WITH TIME ZONE) yields 768 with scale 3, which becomes code 840 with 16 bytes.
    ColumnType e = timeType(d, d.compare(in, 9, "TIMESTAMP") == 0, in + 1);
    uint16_t code = e.code == 760 ? 836 : e.code == 768 ? 840 : zone ? 848 : 844;
    return set(code, periodSize(code), int(periodSize(code)), e.scale);
  }
  if (starts("INTERVAL")) return intervalType(d);
  if (has("BIGINT")) return set(600, 8, 19);
  if (has("SMALLINT")) return set(500, 2, 5);
  if (has("BYTEINT")) return set(756, 1, 3);
  if (has("INT")) return set(496, 4, 10);
  if (has("FLOAT") || has("REAL") || has("DOUBLE")) return set(480, 8, 15);
  if (starts("NUMBER")) {
    int p = digits(d, 0, 40);
    // The 18 bytes are the most encodeValue writes after the length byte: two of scale and up to
    // sixteen of digits. A precision left out or given as 0 counts as 40.
    return set(604, 18, p == 0 ? 40 : p, digits(d, 1, 0));
  }
  if (has("DECIMAL") || has("NUMERIC") || starts("DEC")) {
    // DECIMAL(10,2) gets 8 bytes, and a bare DECIMAL counts as 18 digits. The clamp keeps the
    // precision within what decimalWidth and a 128-bit integer can represent.
    int p = std::clamp(digits(d, 0, 18), 1, 38);
    return set(484, decimalWidth(unsigned(p)), p, digits(d, 1, 0));
  }
  if (starts("TIMESTAMP")) return timeType(d, true);
  if (starts("TIME")) return timeType(d, false);
  if (has("DATE")) return set(752, 4);
  if (has("CLOB") || has("CHARACTER LARGE OBJECT")) return set(416, 2097088000);
  if (has("BLOB") || has("BINARY LARGE OBJECT")) return set(400, 2097088000);
  if (starts("XML")) return set(852, 2097088000);
  if (starts("JSON")) return set(880, 16776192);
  if (starts("LONG VARCHAR")) return set(456, 64000);
  if (starts("LONG VARBYTE")) return set(696, 64000);
  if (starts("VARBYTE")) return set(688, uint64_t(digits(d, 0, 64000)));
  if (starts("BYTE")) return set(692, uint64_t(digits(d, 0, 1)));
  const bool varying = starts("VARCHAR") || starts("CHARACTER VARYING") || starts("CHAR VARYING");
  if (varying || starts("CHAR")) {
    // A CHAR or VARCHAR is declared in characters; as a load's field it
    // takes as many bytes.
    const uint64_t n = uint64_t(digits(d, 0, varying ? 64000 : 1));
    set(varying ? 448 : 452, n);
    t.chars = n;
    return t;
  }
  set(448, 64000);  // TEXT and other names: the longest VARCHAR
  t.chars = 64000;
  return t;
}

ColumnType sessionForm(ColumnType t) {
  // Widens the byte count to room for `chars` characters, capped at 64000. It starts from `chars`
  // and not from the old byte count, so applying it twice changes nothing more.
  if ((t.code == 448 || t.code == 452) && t.chars > 0 && t.chars < 64000)
    t.byteCount = std::min<uint64_t>(t.chars * kBytesPerChar, 64000);
  return t;
}

// The number of bytes that hold a value's length in front of it, 0 for fixed fields. Periods of
// timestamps have a prefix while periods of dates and times have none, and encodeValue follows
// this table for both.
int lengthPrefix(uint16_t code) {
  switch (code) {
    case 400: case 416: case 852: case 880: return 8;
    case 408: case 424: case 448: case 456: case 464: case 472: case 504: case 508: case 512: case 516:
    case 688: case 696: case 844: case 848: case 860: case 884:
      return 2;
    case 604: return 1;
    default: return 0;
  }
}

uint64_t fixedWidth(const ColumnType& t) {
  // Zero here means that the width varies and comes from the prefix, not that the field is empty.
  if (lengthPrefix(t.code) != 0) return 0;
  if (t.code == 484) return decimalWidth(t.precision);
  if (t.code == 832 || t.code == 836 || t.code == 840) return periodSize(t.code);
  return t.byteCount;
}

std::string decimalText(const uint8_t* p, size_t n, int scale) {
  // The bytes 00 05 at scale 2 give "5", are filled to "005" and become "0.05", so a digit always
  // stands before the point. A negative scale appends zeros: 5 at -3 is 5000. The sign is added
  // last so that it does not count as a digit.
  i128 v = readSigned(p, std::min<size_t>(n, 16));
  std::string digitsText = i128Text(v < 0 ? -v : v);
  if (scale < 0) digitsText.append(size_t(-scale), '0');
  else if (scale > 0) {
    if (digitsText.size() <= size_t(scale)) digitsText.insert(0, size_t(scale) - digitsText.size() + 1, '0');
    digitsText.insert(digitsText.size() - size_t(scale), ".");
  }
  return (v < 0 ? "-" : "") + digitsText;
}

bool encodeValue(Buf& out, const ColumnType& t, const SqlValue& v) {
  const bool null = v.type == SQLITE_NULL;
  const int prefix = lengthPrefix(t.code);
  // Refuses a value whose length does not fit the prefix, since a wrapped length would make the
  // reader lose its place in the record. It must not be called for a type without a prefix, which
  // would get a one-byte length.
  auto prefixed = [&](const std::string& bytes) {
    if (prefix == 2 && bytes.size() > 0xFFFF) return false;
    if (prefix == 1 && bytes.size() > 0xFF) return false;
    if (prefix == 8) be64(out, bytes.size());
    else if (prefix == 2) be16(out, uint16_t(bytes.size()));
    else out.push_back(uint8_t(bytes.size()));
    append(out, bytes);
    return true;
  };
  if (null) {
    // A null still takes its place: a length of zero, or zero bytes over the full fixed width, so
    // the fields after it stay aligned. These bytes alone do not tell a null from an empty text or
    // a zero.
    if (prefix) out.insert(out.end(), size_t(prefix), 0);
    else out.insert(out.end(), fixedWidth(t), 0);
    return true;
  }
  switch (t.code) {
    case 756: case 500: case 496: case 600: {
      size_t w = t.code == 756 ? 1 : t.code == 500 ? 2 : t.code == 496 ? 4 : 8;
      i128 x = 0;
      // A double is cut toward zero, so 3.9 gives 3, while text goes through parseScaled and
      // rounds, so "3.9" gives 4. A result outside the column's width is refused: 200 does not fit
      // a BYTEINT.
      if (v.type == SQLITE_INTEGER) x = v.i;
      else if (v.type == SQLITE_FLOAT) x = i128(std::trunc(v.d));
      else if (!parseScaled(v.s, 0, x)) return false;
      if (!fits(x, w)) return false;
      putSigned(out, x, w);
      return true;
    }
    case 480: {
      double d = v.type == SQLITE_FLOAT ? v.d : v.type == SQLITE_INTEGER ? double(v.i) : std::atof(v.s.c_str());
      uint64_t bits;
      // Copies the bit pattern into an integer so that it can be written highest byte first
      // whatever the host's byte order.
      std::memcpy(&bits, &d, 8);
      be64(out, bits);
      return true;
    }
    case 484: {
      i128 x = 0;
      size_t w = decimalWidth(t.precision);
      // An integer is scaled by one multiplication: 5 at scale 2 is 500. A 64-bit value times at
      // most 10^18 stays within 128 bits. Larger scales take the way through text.
      if (v.type == SQLITE_INTEGER && t.scale <= 18) {
        static constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                             1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000,
                                             100000000000000, 1000000000000000, 10000000000000000,
                                             100000000000000000, 1000000000000000000};
        x = i128(v.i) * kPow10[t.scale];
      } else if (v.type != SQLITE_FLOAT || !scaledFromDouble(v.d, t.scale, x)) {
        // Formats the double at the column's scale from its exact value, for products too large or
        // too near a half for the shortcut.
        std::string text = v.type == SQLITE_FLOAT ? fmt::format("{:.{}f}", v.d, t.scale) : textOf(v);
        if (!parseScaled(text, t.scale, x)) return false;
      }
      if (!fits(x, w)) return false;
      putSigned(out, x, w);
      return true;
    }
    case 604: {
      // Text "12.50" is 1250 at scale 2. Dropping the trailing zero gives 125 at scale 1, sent as
      // length 3, scale 00 01 and digits 7D. The scale comes from the value, not from the column.
      std::string text = v.type == SQLITE_FLOAT ? plainText(v.d) : textOf(v);
      size_t point = text.find('.');
      int scale = point == std::string::npos ? 0 : int(text.size() - point - 1);
      i128 x = 0;
      if (text.find_first_of("eE") != std::string::npos || !parseScaled(text, scale, x)) return false;
      while (scale > 0 && x != 0 && x % 10 == 0) x /= 10, --scale;
      // Zero is sent as an empty body, which decodeBound reads back as 0.
      if (x == 0) return prefixed("");
      Buf b;
      be16(b, uint16_t(int16_t(scale)));
      // Searches for the shortest two's complement form; it ends at sixteen bytes at the latest,
      // where fits() accepts any value.
      size_t w = 1;
      while (!fits(x, w)) ++w;
      putSigned(b, x, w);
      return prefixed(std::string(b.begin(), b.end()));
    }
    case 752: {
      int32_t d = 0;
      if (!(v.type == SQLITE_TEXT ? parseDate(v.s, d) : parseDate(textOf(v), d))) return false;
      be32(out, uint32_t(d));
      return true;
    }
    case 832: case 836: case 840: case 844: case 848: {
      std::string text = textOf(v);
      size_t comma = text.find(',');
      if (comma == std::string::npos) return false;
      // Both ends are built aside, so a bad second end leaves no half period in `out`.
      Buf b;
      if (!periodEnd(t.code, text.substr(0, comma), b) || !periodEnd(t.code, text.substr(comma + 1), b) ||
          b.size() != periodSize(t.code))
        return false;
      if (prefix) return prefixed(std::string(b.begin(), b.end()));
      append(out, b);
      return true;
    }
    case 692: {
      // A short value is filled with zero bytes on the right up to the declared width, and a
      // longer one is refused rather than cut.
      std::string bytes = textOf(v);
      if (bytes.size() > t.byteCount) return false;
      bytes.resize(t.byteCount, '\0');
      append(out, bytes);
      return true;
    }
    default:
      break;
  }
  if (prefix) return v.type == SQLITE_TEXT || v.type == SQLITE_BLOB ? prefixed(v.s) : prefixed(textOf(v));
  std::string text = textOf(v);
  if (t.code >= 760 && t.code <= 772) {
    std::string full;
    // The field has no length of its own, so the rewritten text must fill the column's width
    // exactly.
    if (!fullTimeText(t, text, full) || full.size() != t.byteCount) return false;
    append(out, full);
    return true;
  }
  if (t.code >= 776 && t.code <= 824) {
    // SQLite gives a column declared INTERVAL integer affinity (the name
    // holds "INT"), so a SECOND value is kept as a number: 5.250 comes back
    // as 5.25 and 0.000 as 0. The database writes a second's fraction at the
    // column's scale.
    if (t.code == 824 && (v.type == SQLITE_FLOAT || v.type == SQLITE_INTEGER))
      text = fmt::format("{:.{}f}", v.type == SQLITE_FLOAT ? v.d : double(v.i), t.scale);
    // Intervals stand right-aligned in their width, as the database writes
    // their leading field.
    size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
    // Outer blanks are removed before the width test because the value may already be padded. An
    // INTERVAL DAY of width 3 sends "5" as two blanks and the digit.
    text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    if (text.empty() || text.size() > t.byteCount) return false;
    text.insert(0, t.byteCount - text.size(), ' ');
    append(out, text);
    return true;
  }
  // CHAR and the character form of DATE: blank padded to the column's
  // width; a longer value cannot be sent in it, nor a CHAR value of more
  // characters than the column holds. A CHAR's trailing blanks are its
  // padding, not characters: a value bound padded wider is the same value.
  if (t.code == 452)
    while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > t.byteCount || (t.code == 452 && t.chars > 0 && characters(text) > t.chars)) return false;
  text.resize(t.byteCount, ' ');
  append(out, text);
  return true;
}

// Turns the body of one value, without its length prefix, into what SQLite should bind. An unknown
// code or a length that does not suit the code gives nullopt. Null has no form here: an empty
// character value is an empty text.
std::optional<SqlValue> decodeBound(uint16_t code, uint8_t scale, const uint8_t* p, size_t n) {
  SqlValue v;
  auto text = [&](std::string s) {
    v.type = SQLITE_TEXT;
    v.s = std::move(s);
    return v;
  };
  switch (code) {
    case 756: case 500: case 496: case 600:
      if (n != (code == 756 ? 1u : code == 500 ? 2u : code == 496 ? 4u : 8u)) return std::nullopt;
      v.type = SQLITE_INTEGER;
      v.i = int64_t(readSigned(p, n));
      return v;
    case 480: {
      if (n != 8) return std::nullopt;
      uint64_t bits = 0;
      // Assembles the bits highest byte first, the reverse of the FLOAT case in encodeValue.
      for (size_t k = 0; k < 8; ++k) bits = (bits << 8) | p[k];
      v.type = SQLITE_FLOAT;
      std::memcpy(&v.d, &bits, 8);
      return v;
    }
    case 484:
      // The precision is not passed in, so any of the five widths decimalWidth can return is
      // accepted and the length alone tells how many bytes to read.
      if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16) return std::nullopt;
      return numericValue(decimalText(p, n, scale));
    case 604:
      if (n == 0) return numericValue("0");
      // Two bytes of scale and at least one of digits. The scale is signed: FF FE 05 is 5 at -2,
      // so it becomes "500" and is bound as an integer, while 00 01 7D becomes "12.5".
      if (n < 3) return std::nullopt;
      return numericValue(decimalText(p + 2, n - 2, int16_t(rd16(p))));
    case 752:
      if (n != 4) return std::nullopt;
      return text(dateText(int32_t(rd32(p))));
    case 832: case 836: case 840: case 844: case 848:
      if (n != periodSize(code)) return std::nullopt;
      // Any scale other than 0 shows all six fraction digits, so half a second at scale 3 reads
      // ".500000".
      return text(periodText(code, p, scale != 0));
    case 400: case 688: case 692: case 696:
      // Bound as a blob so that SQLite keeps the bytes as they are, zero bytes included, and does
      // not treat them as text.
      v.type = SQLITE_BLOB;
      v.s.assign(reinterpret_cast<const char*>(p), n);
      return v;
    case 448: case 452: case 456: case 416: case 852: case 880:
      // Trailing blanks are kept here, also for CHAR, unlike in the character dates, times and
      // intervals below.
      return text(std::string(reinterpret_cast<const char*>(p), n));
    default:
      break;
  }
  if (code == 748 || (code >= 760 && code <= 824)) {
    // Character dates, times and intervals arrive blank padded to their
    // column's width; SQLite keeps the value itself.
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return text(std::move(s));
  }
  return std::nullopt;
}

}  // namespace testgateway
