// Field binding. Numbers are parsed strictly (the whole text, no white
// space); dates, times and timestamps are checked here and sent as text,
// so the database applies its own calendar rules to them. What passes here
// must also pass the driver's checks of the bound value: a field the driver
// refused would fail the whole batch without naming its row, so every such
// refusal is made here, where the row is known.
#include "services/dataload/bindings.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "korvelinsql/statements/sql_value.h"
#include "korvelinsql/statements/typed_values.h"
#include "services/dao/datadictionary/datadictionary_dao.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::dataload {

namespace {

using korvelinsql::KorvelinValue;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space only (or nothing), as TrimSpace takes it.
bool Blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

Error SyntaxError(std::string_view text) { return Error::Format("parsing \"{}\": invalid syntax", text); }
Error RangeError(std::string_view text) { return Error::Format("parsing \"{}\": value out of range", text); }

// An optionally signed decimal integer within [lo, hi].
kv::Result<int64_t> ParseInteger(std::string_view text, int64_t lo, int64_t hi) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.size() == 1))
    return SyntaxError(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return RangeError(text);
  if (ec != std::errc() || end != digits.data() + digits.size()) return SyntaxError(text);
  if (v < lo || v > hi) return RangeError(text);
  return v;
}

// A decimal floating-point number of the whole text (an optional sign, no
// white space).
template <typename F>
kv::Result<F> ParseFloating(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return SyntaxError(text);
  F v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return RangeError(text);
  if (ec != std::errc() || end != digits.data() + digits.size()) return SyntaxError(text);
  return v;
}

size_t ExponentPos(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == 'e' || text[i] == 'E') return i;
  return std::string_view::npos;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hexadecimal decoder's refusal of a text, if any.
Error CheckHex(std::string_view text) {
  for (char c : text)
    if (Nibble(c) < 0) return Error::Format("invalid hexadecimal digit '{}'", c);
  if (text.size() % 2 != 0) return Error("odd length hexadecimal text");
  return {};
}

// Decodes a text that CheckHex accepts into `out` (half its length).
void DecodeHex(std::string_view text, uint8_t* out) {
  for (size_t i = 0; i < text.size() / 2; ++i)
    out[i] = static_cast<uint8_t>(Nibble(text[2 * i]) << 4 | Nibble(text[2 * i + 1]));
}

bool HasDatePattern(std::string_view t) {
  for (size_t i = 0; i + 10 <= t.size(); ++i) {
    std::string_view w = t.substr(i, 10);
    bool ok = w[4] == '-' && w[7] == '-';
    for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) ok = ok && IsDigit(w[k]);
    if (ok) return true;
  }
  return false;
}

Error TimeError(std::string_view text, std::string_view why) {
  return Error::Format("parsing time \"{}\": {}", text, why);
}

int TwoDigits(std::string_view s, size_t at) {
  if (at + 2 > s.size() || !IsDigit(s[at]) || !IsDigit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// h[h]:mm:ss with an optional fraction of one to six digits after "." or
// ","; `rest` receives what follows it. `text` receives the time as the
// driver and the database take it: a two-digit hour and a point before the
// fraction (the driver checks a time's text by its length, so "1:02:03" or a
// seventh fraction digit would pass here and fail the batch there).
Error CheckTime(std::string_view full, std::string_view t, std::string_view& rest, std::string& text) {
  size_t pos = 0;
  while (pos < t.size() && pos < 2 && IsDigit(t[pos])) ++pos;
  if (pos == 0 || pos >= t.size() || t[pos] != ':') return TimeError(full, "not a time of the form hh:mm:ss");
  int hour = std::stoi(std::string(t.substr(0, pos)));
  if (hour > 23) return TimeError(full, "hour out of range");
  int minute = TwoDigits(t, pos + 1);
  if (minute < 0 || pos + 3 >= t.size() || t[pos + 3] != ':') return TimeError(full, "not a time of the form hh:mm:ss");
  if (minute > 59) return TimeError(full, "minute out of range");
  int second = TwoDigits(t, pos + 4);
  if (second < 0) return TimeError(full, "not a time of the form hh:mm:ss");
  if (second > 59) return TimeError(full, "second out of range");
  if (pos == 1) text += '0';
  text.append(t.substr(0, pos + 6));
  pos += 6;
  if (pos < t.size() && (t[pos] == '.' || t[pos] == ',')) {
    size_t digits = 0;
    while (pos + 1 + digits < t.size() && IsDigit(t[pos + 1 + digits])) ++digits;
    if (digits == 0 || digits > 6) return TimeError(full, "the fraction of a second needs one to six digits");
    text += '.';
    text.append(t.substr(pos + 1, digits));
    pos += 1 + digits;
  }
  rest = t.substr(pos);
  return {};
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// yyyy-mm-dd hh:mm:ss[.f]; `rest` and `text` as for CheckTime.
Error CheckTimestamp(std::string_view full, std::string_view t, std::string_view& rest, std::string& text) {
  bool shape = t.size() >= 11 && t[4] == '-' && t[7] == '-' && t[10] == ' ';
  for (size_t k : {0, 1, 2, 3}) shape = shape && k < t.size() && IsDigit(t[k]);
  int month = shape ? TwoDigits(t, 5) : -1, day = shape ? TwoDigits(t, 8) : -1;
  if (!shape || month < 0 || day < 0) return TimeError(full, "not a timestamp of the form yyyy-mm-dd hh:mm:ss");
  int year = std::stoi(std::string(t.substr(0, 4)));
  if (month < 1 || month > 12) return TimeError(full, "month out of range");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  if (day < 1 || day > last) return TimeError(full, "day out of range");
  text.append(t.substr(0, 11));
  return CheckTime(full, t.substr(11), rest, text);
}

// A zone offset: a sign, hours 00 to 14, ":" and minutes 00 to 59.
Error CheckZone(std::string_view full, std::string_view z) {
  if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || z[3] != ':')
    return TimeError(full, "time zone must be +hh:mm or -hh:mm");
  int h = TwoDigits(z, 1), m = TwoDigits(z, 4);
  if (h < 0 || m < 0) return TimeError(full, "time zone must be +hh:mm or -hh:mm");
  if (h > 14 || m > 59) return TimeError(full, "time zone out of range");
  return {};
}

Error NoRest(std::string_view full, std::string_view rest) {
  return rest.empty() ? Error() : TimeError(full, fmt::format("extra text \"{}\"", rest));
}

using Kind = ColumnBinding::Kind;

constexpr struct {
  std::string_view name;
  Kind kind;
} kKinds[] = {
    {"CHAR", Kind::Char},
    {"VARCHAR", Kind::VarChar},
    {"BYTE", Kind::Byte},
    {"VARBYTE", Kind::VarByte},
    {"BINARY LARGE OBJECT", Kind::Blob},
    {"BYTEINT", Kind::ByteInt},
    {"SMALLINT", Kind::SmallInt},
    {"INTEGER", Kind::Integer},
    {"BIGINT", Kind::BigInt},
    {"FLOAT", Kind::Float},
    {"DECIMAL", Kind::Decimal},
    {"NUMBER", Kind::Number},
    {"DATE", Kind::Date},
    {"TIME", Kind::Time},
    {"TIME WITH TIME ZONE", Kind::TimeZone},
    {"TIMESTAMP", Kind::Timestamp},
    {"TIMESTAMP WITH TIME ZONE", Kind::TimestampZone},
    {"PERIOD(DATE)", Kind::PeriodDate},
    {"PERIOD(TIME)", Kind::PeriodTime},
    {"PERIOD(TIME WITH TIME ZONE)", Kind::PeriodTimeZone},
    {"PERIOD(TIMESTAMP)", Kind::PeriodTimestamp},
    {"PERIOD(TIMESTAMP WITH TIME ZONE)", Kind::PeriodTimestampZone},
};

Kind KindOf(const std::string& name) {
  for (const auto& k : kKinds)
    if (k.name == name) return k.kind;
  return HasPrefix(name, "INTERVAL ") ? Kind::Interval : Kind::Unsupported;
}

size_t AddTyped(korvelinsql::TypedRows& rows, const KorvelinValue& v) {
  rows.add(v);
  return static_cast<size_t>(v.ByteCount());
}

// The first line of a driver error: its message without the calling frames.
std::string Message(const Error& e) {
  std::string t = e.Text();
  return t.substr(0, t.find('\n'));
}

// A typed value the driver could not build is refused here, with its reason.
kv::Result<size_t> Checked(korvelinsql::TypedRows& rows, const KorvelinValue& v) {
  if (!v.Err().ok()) return Error(Message(v.Err()));
  return AddTyped(rows, v);
}

// Two's complement, most significant byte first.
template <typename T>
size_t AddInteger(korvelinsql::TypedRows& rows, uint16_t code, T v) {
  uint8_t* b = rows.addPresent(code, 0, sizeof(T));
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) b[sizeof(T) - 1 - i] = static_cast<uint8_t>(u >> (8 * i));
  return sizeof(T);
}

// FLOAT columns hold finite numbers only.
kv::Result<size_t> FloatBinding(korvelinsql::TypedRows& rows, std::string_view field, double v) {
  if (!std::isfinite(v)) return RangeError(field);
  return AddInteger<uint64_t>(rows, 480, std::bit_cast<uint64_t>(v));
}

// A plain decimal text of at most this many characters is always within a
// 64-bit number's range.
constexpr size_t kCheckedShortNumber = 300;

// Longest VARCHAR field a fast load can send: its USING fields are at most
// VARCHAR(32000), and a longer text would travel apart from the row, which
// the fast load cannot take.
constexpr size_t kMaxFastVarchar = 32000;

template <typename T>
kv::Result<size_t> IntegerBinding(korvelinsql::TypedRows& rows, uint16_t code, std::string_view field) {
  auto v = ParseInteger(field, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!v.ok()) return v.error();
  return AddInteger<T>(rows, code, static_cast<T>(*v));
}

}  // namespace

std::string ColumnTypeName(std::string_view code) {
  const auto& names = dao::datadictionary::ColumnTypeNames();
  auto it = names.find(std::string(TrimSpace(code)));
  return it == names.end() ? std::string() : it->second;
}

kv::Result<double> convertExpNum(size_t pos, std::string_view text) {
  auto mantissa = ParseFloating<double>(text.substr(0, pos));
  if (!mantissa.ok()) return mantissa.error();
  auto exponent = ParseInteger(pos < text.size() ? text.substr(pos + 1) : std::string_view(),
                               std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!exponent.ok()) return exponent.error();
  double scale = *exponent > 308   ? std::numeric_limits<double>::infinity()
                 : *exponent < -323 ? 0.0
                                    : std::pow(10.0, static_cast<double>(*exponent));
  return *mantissa * scale;
}

ColumnBinding::ColumnBinding(const dbaccess::ColumnMetadata& column, bool bulk)
    : name_(ColumnTypeName(column.Type)),
      kind_(KindOf(name_)),
      length_(column.Length),
      precision_(column.Precision),
      bulk_(bulk) {}

// The typed null of a blank field; a value of no type where the column's
// type has none.
kv::Result<size_t> ColumnBinding::Null(std::string_view field, korvelinsql::TypedRows& rows) const {
  log::Debugf("Returned Null binding, for column type '{}'", name_);
  auto typedNull = [&](uint16_t code, uint8_t prec, uint8_t scale, uint64_t count) {
    return AddTyped(rows, korvelinsql::newKorvelinBoundNull(code, prec, 0, scale, count));
  };
  switch (kind_) {
    // Binary NULLs are typed as the column's own values are: an untyped one
    // would be an empty byte string, stored as such and never as NULL.
    case Kind::Byte: return typedNull(bulk_ ? 688 : 692, 0, 0, 0);
    case Kind::VarByte:
    case Kind::Blob: return typedNull(688, 0, 0, 0);
    case Kind::Char:
      return bulk_ ? typedNull(448, 0, 0, 0) : typedNull(452, 0, 0, static_cast<uint64_t>(std::max(length_, 0) / 2));
    case Kind::Float: return typedNull(480, 0, 0, 0);
    case Kind::BigInt: return typedNull(600, 0, 0, 0);
    case Kind::Integer: return typedNull(496, 0, 0, 0);
    case Kind::SmallInt: return typedNull(500, 0, 0, 0);
    case Kind::ByteInt: return typedNull(756, 0, 0, 0);
    case Kind::Decimal:
      return typedNull(bulk_ ? 604 : 484, static_cast<uint8_t>(std::clamp(length_, 0, 255)),
                       static_cast<uint8_t>(std::clamp(precision_, 0, 255)), 0);
    default:
      rows.addAbsent();
      return field.size();
  }
}

kv::Result<size_t> ColumnBinding::Bind(std::string_view field, korvelinsql::TypedRows& rows) const {
  if (Blank(field)) return Null(field, rows);
  switch (kind_) {
    case Kind::Char:
    case Kind::VarChar:
      if (bulk_ && field.size() > kMaxFastVarchar)
        return Error::Format("a fast load sends at most {} bytes of a character field, this one has {}",
                             kMaxFastVarchar, field.size());
      rows.addText(kind_ == Kind::Char && !bulk_ ? 452 : 448, field);
      return field.size();
    case Kind::Byte:
    case Kind::VarByte: {
      std::string_view hex = field;
      if (hex.size() > 1 && hex.substr(0, 2) == "0x") hex.remove_prefix(2);
      if (Error e = CheckHex(hex); !e.ok()) return e;
      // VARBYTE stays VARBYTE: as BYTE, the batch would pad every value to
      // its longest one.
      DecodeHex(hex, rows.addPresent(kind_ == Kind::Byte && !bulk_ ? 692 : 688, 0, hex.size() / 2));
      return hex.size() / 2;
    }
    case Kind::ByteInt: return IntegerBinding<int8_t>(rows, 756, field);
    case Kind::SmallInt: return IntegerBinding<int16_t>(rows, 500, field);
    case Kind::Integer: return IntegerBinding<int32_t>(rows, 496, field);
    case Kind::BigInt: {
      size_t e = ExponentPos(field);
      if (e == std::string_view::npos) return IntegerBinding<int64_t>(rows, 600, field);
      auto d = convertExpNum(e, field);
      if (!d.ok()) return d.error();
      // The integer part; a value beyond 64 bits has none.
      double t = std::trunc(*d);
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return RangeError(field);
      return AddInteger<int64_t>(rows, 600, static_cast<int64_t>(t));
    }
    case Kind::Float: {
      // The column is 64 bits wide: the nearest 64-bit number to the whole
      // text, exponent included. Read at 32 bits, 0.1 would be stored as
      // 0.10000000149011612 and 16777217 as 16777216; a mantissa scaled by a
      // power of ten is off in its last digit now and then.
      auto d = ParseFloating<double>(field);
      if (!d.ok()) return d.error();
      return FloatBinding(rows, field, *d);
    }
    case Kind::Decimal: {
      if (bulk_ && field.size() <= kCheckedShortNumber) {
        // A short plain decimal always reads as a 64-bit number: it goes
        // straight to its bytes.
        uint8_t b[korvelinsql::kShortNumberBytes];
        if (size_t n = korvelinsql::shortNumberBytes(field, b)) {
          std::memcpy(rows.addPresent(604, 0, n), b, n);
          return n;
        }
      }
      size_t e = ExponentPos(field);
      std::string text;
      std::string_view digits = field;
      if (e == std::string_view::npos) {
        auto check = ParseFloating<double>(field);
        if (!check.ok()) return check.error();
      } else {
        auto d = convertExpNum(e, field);
        if (!d.ok()) return d.error();
        text = fmt::format("{:f}", *d);
        digits = text;
      }
      if (bulk_) {
        uint8_t b[korvelinsql::kShortNumberBytes];
        if (size_t n = korvelinsql::shortNumberBytes(digits, b)) {
          std::memcpy(rows.addPresent(604, 0, n), b, n);
          return n;
        }
        return Checked(rows, korvelinsql::ParseKorvelinValueNumber(digits));
      }
      KorvelinValue v = korvelinsql::ParseKorvelinValueDecimal(digits);
      // At the column's own scale, so that the batch's values agree and none
      // has to be raised later, where a value too long for it would fail the
      // batch without its row.
      if (v.Err().ok() && precision_ > v.Scale())
        v.adjustDecimalScale(static_cast<uint8_t>(std::clamp(length_, 1, 38)),
                             static_cast<uint8_t>(std::min(precision_, 38)));
      return Checked(rows, v);
    }
    case Kind::Number: return Checked(rows, korvelinsql::ParseKorvelinValueNumber(field));
    case Kind::Date:
      if (!HasDatePattern(field)) return Error("Date format doesn't match yyyy-mm-dd");
      rows.addText(748, field);
      return field.size();
    case Kind::Time:
    case Kind::TimeZone:
    case Kind::Timestamp:
    case Kind::TimestampZone: {
      const bool time = kind_ == Kind::Time || kind_ == Kind::TimeZone;
      const bool zoned = kind_ == Kind::TimeZone || kind_ == Kind::TimestampZone;
      std::string_view rest;
      std::string text;
      if (Error err = time ? CheckTime(field, field, rest, text) : CheckTimestamp(field, field, rest, text); !err.ok())
        return err;
      if (Error err = zoned ? CheckZone(field, rest) : NoRest(field, rest); !err.ok()) return err;
      text.append(rest);
      rows.addText(time ? (zoned ? 768 : 760) : (zoned ? 772 : 764), text);
      return text.size();
    }
    case Kind::PeriodDate: return Checked(rows, korvelinsql::ParseKorvelinValuePeriodDate(field));
    case Kind::PeriodTime: return Checked(rows, korvelinsql::ParseKorvelinValuePeriodTime(field));
    case Kind::PeriodTimeZone: return Checked(rows, korvelinsql::ParseKorvelinValuePeriodTimeWithTimeZone(field));
    case Kind::PeriodTimestamp: return Checked(rows, korvelinsql::ParseKorvelinValuePeriodTimestamp(field));
    case Kind::PeriodTimestampZone:
      return Checked(rows, korvelinsql::ParseKorvelinValuePeriodTimestampWithTimeZone(field));
    case Kind::Interval:
      rows.addText(448, field);
      return field.size();
    case Kind::Blob:
    case Kind::Unsupported: break;
  }
  return Error::Format("Column Type '{}' not supported.", name_);
}

kv::Result<Bound> getKorvelinTypeBindings(const dbaccess::ColumnMetadata& column, std::string_view field, bool bulk) {
  const ColumnBinding binding(column, bulk);
  korvelinsql::TypedRows one(1);
  auto bytes = binding.Bind(field, one);
  if (!bytes.ok()) return bytes.error();
  if (one.absent(0, 0)) return Bound{std::monostate{}, *bytes};
  if (binding.BindsText()) return Bound{std::string(field), *bytes};
  return Bound{korvelinsql::toSqlValue(one.value(0, 0).Detached()), *bytes};
}

}  // namespace kv::dataload
