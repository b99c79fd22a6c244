// KorvelinValue: one database value in its wire form with its cooked data
// type code. Fetched values refer into the received message (and keep it
// alive); constructors and parsers carry a failure inside the value instead
// of returning it separately.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/framing/type_codes.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinValue;

// The values handed to the caller of the generic SQL layer (absent first).
using HostValue = std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, uint16_t, uint32_t, uint64_t,
                               double, std::string, SharedBytes, KorvelinValue>;

template <typename T>
struct Nullable {
  T value{};
  bool valid = false;
};

class KorvelinValue {
 public:
  KorvelinValue() = default;
  // A present value over the given bytes (not copied).
  static KorvelinValue Present(uint16_t code, uint8_t scale, ByteView bytes, SharedStorage keep);
  // A present value that owns a copy of the bytes.
  static KorvelinValue Owned(uint16_t code, uint8_t scale, Bytes bytes);
  static KorvelinValue Null(uint16_t code, uint8_t scale, uint64_t byteCount);
  static KorvelinValue Failed(kv::Error err);

  const kv::Error& Err() const { return m_err; }
  bool Valid() const { return m_bPresent; }
  uint16_t CookedDataType() const { return m_uCookedDataType; }
  uint64_t ByteCount() const { return m_bPresent ? m_abyValue.size() : m_uByteCount; }
  uint8_t Scale() const;
  std::string String() const;
  std::string TypeDesc() const;
  std::string DebugString() const;
  std::optional<ByteView> Bytes() const;
  std::optional<korvelinsql::Bytes> CopyBytes() const;
  std::optional<std::chrono::system_clock::time_point> AsTime() const;
  std::optional<Nullable<double>> AsNullFloat64() const;
  std::optional<Nullable<int64_t>> AsNullInt64() const;
  Nullable<std::string> AsNullString() const;
  HostValue AsHostType() const;
  uint8_t RawScale() const { return m_uScale; }
  // A copy that keeps its bytes alive by itself: the value itself when it
  // does already, else one that owns a copy of its bytes (a view of a
  // batch's buffer, which goes with the batch).
  KorvelinValue Detached() const;
  // The same value (its bytes shared, not copied) under another code and scale.
  KorvelinValue Retyped(uint16_t code, uint8_t scale) const {
    KorvelinValue v = *this;
    v.m_uCookedDataType = code;
    v.m_uScale = scale;
    return v;
  }

  // Bind-value adjustments; they work on the bound copy.
  void adjustDecimalScale(uint8_t precision, uint8_t scale);
  void adjustByteLength(uint64_t byteCount, uint8_t precision);

 private:
  kv::Error m_err;
  bool m_bPresent = false;
  uint16_t m_uCookedDataType = 0;
  uint8_t m_uScale = 0;
  uint64_t m_uByteCount = 0;
  ByteView m_abyValue;
  SharedStorage m_keep;
};

KorvelinValue NewKorvelinValueFloat(double v);
KorvelinValue NewKorvelinValueBigint(int64_t v);
KorvelinValue ParseKorvelinValueDecimal(std::string_view text);
KorvelinValue ParseKorvelinValueNumber(std::string_view text);
// The bytes ParseKorvelinValueNumber makes of a short plain decimal text
// (at most 18 significant digits), written into `out` without allocating;
// 0 for any other text, which only the full parser reads.
inline constexpr size_t kShortNumberBytes = 10;
size_t shortNumberBytes(std::string_view text, uint8_t (&out)[kShortNumberBytes]);
KorvelinValue ParseKorvelinValueFloat(std::string_view text);
KorvelinValue ParseKorvelinValueDateInteger(std::string_view text);
KorvelinValue ParseKorvelinValuePeriodDate(std::string_view text);
KorvelinValue ParseKorvelinValuePeriodTime(std::string_view text);
KorvelinValue ParseKorvelinValuePeriodTimeWithTimeZone(std::string_view text);
KorvelinValue ParseKorvelinValuePeriodTimestamp(std::string_view text);
KorvelinValue ParseKorvelinValuePeriodTimestampWithTimeZone(std::string_view text);
KorvelinValue newKorvelinBoundNull(uint16_t code, uint8_t precision, uint16_t intervalDigits, uint8_t scale,
                                   uint64_t byteCount);

// Sign-extends DECIMAL bytes to the width of max(precision, scale).
Bytes adjustDecimalLength(ByteView bytes, uint8_t precision, uint8_t scale);

// The decimal text of a big-endian two's complement integer of any length.
std::string signedIntegerText(ByteView twosComplement);
// Places a decimal point `scale` digits from the right (negative: appends zeros).
std::string formatBigIntWithScale(std::string_view signedDigits, int scale);
// The shortest text that reads back as the same number.
std::string formatFloat(double v);

// A host value in its natural text form: texts unchanged, numbers in
// decimal, bytes in hexadecimal, a KorvelinValue through String, absent as
// an empty text.
std::string hostValueText(const HostValue& v);

}  // namespace korvelinsql
