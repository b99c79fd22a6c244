/*
 * Turns bound parameter values into wire-ready KorvelinValues and builds one BindMetadata record
 * per parameter or column. A value first takes its forced type from ctx.params, if it has one, and
 * is then bound by its host type. If it is too long to go inline, its bytes are registered with
 * the connection and a token goes in its place. The record then folds in its shape by maxima. A
 * single row runs this once per value. A batch also keeps every column to one type, retyping
 * earlier rows when needed, and then brings values to the column's final width and scale. Imported
 * file rows take a shorter path in place.
 */
#include "korvelinsql/statements/bind_values.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {

// The vector moves into shared storage and the view is taken from that storage, not from the
// argument. The view therefore stays valid as long as some copy of the result, or of its keeper,
// is alive.
SharedBytes sharedBytes(Bytes bytes) {
  auto store = std::make_shared<const Bytes>(std::move(bytes));
  return SharedBytes{ByteView(*store), store};
}

// The names serve error messages and debug lines. Having a name here does not make a kind
// bindable: bool, the unsigned integers and the vectors are named, yet bindHostValue refuses them.
std::string_view hostTypeName(const BindHostValue& v) {
  return std::visit(
      [](const auto& x) -> std::string_view {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "nil";
        else if constexpr (std::is_same_v<T, int8_t>) return "int8";
        else if constexpr (std::is_same_v<T, int16_t>) return "int16";
        else if constexpr (std::is_same_v<T, int32_t>) return "int32";
        else if constexpr (std::is_same_v<T, int64_t>) return "int64";
        else if constexpr (std::is_same_v<T, double>) return "float64";
        else if constexpr (std::is_same_v<T, std::string>) return "string";
        else if constexpr (std::is_same_v<T, SharedBytes>) return "bytes";
        else if constexpr (std::is_same_v<T, Nullable<int64_t>>) return "nullable int64";
        else if constexpr (std::is_same_v<T, Nullable<double>>) return "nullable float64";
        else if constexpr (std::is_same_v<T, Nullable<std::string>>) return "nullable string";
        else if constexpr (std::is_same_v<T, KorvelinValue>) return "KorvelinValue";
        else if constexpr (std::is_same_v<T, std::shared_ptr<const HostBatch>>) return "batch rows";
        else if constexpr (std::is_same_v<T, std::shared_ptr<BoundBatch>>) return "bound batch rows";
        else if constexpr (std::is_same_v<T, std::shared_ptr<const TypedRows>>) return "typed rows";
        else if constexpr (std::is_same_v<T, std::shared_ptr<const TypedRowsShare>>) return "typed rows share";
        else if constexpr (std::is_same_v<T, bool>) return "bool";
        else if constexpr (std::is_same_v<T, uint8_t>) return "uint8";
        else if constexpr (std::is_same_v<T, uint16_t>) return "uint16";
        else if constexpr (std::is_same_v<T, uint32_t>) return "uint32";
        else if constexpr (std::is_same_v<T, uint64_t>) return "uint64";
        else if constexpr (std::is_same_v<T, TimePoint>) return "time point";
        else if constexpr (std::is_same_v<T, std::vector<uint16_t>>) return "[]uint16";
        else if constexpr (std::is_same_v<T, std::vector<uint64_t>>) return "[]uint64";
        else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) return "[]uint8";
        else return "driver value";
      },
      v);
}

// Gives null for a value that has not been converted yet. The pointer leads into v itself, so it
// ends with v or with the next assignment to v.value.
const KorvelinValue* boundValue(const NamedValue& v) { return std::get_if<KorvelinValue>(&v.value); }

// A batch travels whole in the first named value, so only values[0] is looked at. Null means there
// are no values, another host kind, or an empty pointer.
const TypedRows* batchRows(const std::vector<NamedValue>& values) {
  if (values.empty()) return nullptr;
  auto* p = std::get_if<std::shared_ptr<const TypedRows>>(&values[0].value);
  return p ? p->get() : nullptr;
}

// Works both before and after validateBatchValues, which replaces a HostBatch with typed rows. An
// empty list, a null pointer or a value that is not a batch counts as 0 rows.
size_t batchRowCount(const std::vector<NamedValue>& values) {
  if (const TypedRows* t = batchRows(values)) return t->rows();
  if (values.empty()) return 0;
  auto* h = std::get_if<std::shared_ptr<const HostBatch>>(&values[0].value);
  return h && *h ? (*h)->rows.size() : 0;
}

// A result of 0 means that the code has no deferred form. The deferred codes give 0 themselves, so
// a value already sent apart is not sent apart again.
uint16_t deferredFormOf(uint16_t code) {
  switch (code) {
    case kTypeVarchar: return kTypeClobDeferred;
    case kTypeVarbyte: return kTypeBlobDeferred;
    case kTypeXml: return kTypeXmlDeferred;
    case kTypeJson: return kTypeJsonDeferred;
    default: return 0;
  }
}

namespace {

// Must list the same four codes that deferredFormOf can return, since retypeEarlierRows uses the
// two together.
bool isDeferredCode(uint16_t code) {
  return code == kTypeBlobDeferred || code == kTypeClobDeferred || code == kTypeXmlDeferred || code == kTypeJsonDeferred;
}
// Both range tests rest on the numeric order of the type codes. A code numbered between the ends
// is taken in without being named here.
bool isTimeOrInterval(uint16_t code) { return code >= kTypeTime && code <= kTypeIntervalSecond; }
bool isInterval(uint16_t code) { return code >= kTypeIntervalYear && code <= kTypeIntervalSecond; }

// Lives at namespace scope because forcedFor returns a reference to it when a parameter has no
// forced type.
const escParamDataTypeMetadata kNoForcedType{};

std::string_view typeName(uint16_t code) { return dataTypeInfo(code).typeName; }

// A text held by the value itself, so the view stays valid.
KorvelinValue textValue(uint16_t code, const std::string& s) {
  return KorvelinValue::Owned(code, 0, Bytes(s.begin(), s.end()));
}

// The token is an unsigned 32-bit field, so a value sent apart is 4 bytes long on the wire
// whatever the size of its data.
Bytes tokenBytes(int32_t token) {
  Bytes b(4);
  putU32(b, 0, static_cast<uint32_t>(token));
  return b;
}

// Registers the value's bytes with the connection; the value becomes a
// present token of the deferred code.
KorvelinValue sendApart(BindContext& ctx, const KorvelinValue& v, uint16_t deferredCode) {
  // The callers pass present values only. A null one would be registered with empty bytes and come
  // back as a present token, so nulls have to take the deferred code by another way.
  auto view = v.Bytes();
  SharedBytes held;
  if (view) {
    // Keep the bytes alive through a copy of the value that owns them (a
    // copy of the bytes when the value is a view of a batch's buffer).
    auto keeper = std::make_shared<const KorvelinValue>(v.Detached());
    // The view is taken from the keeper and not from v, because v may be overwritten by the caller
    // while the registered bytes are still waiting to be sent.
    held = SharedBytes{*keeper->Bytes(), keeper};
  }
  int32_t token = ctx.con.m_deferredLobs.registerDeferredLob(std::move(held));
  return KorvelinValue::Owned(deferredCode, 0, tokenBytes(token));
}

// The limit itself still goes inline; only a longer value is sent apart. The codes tested here are
// the ones deferredFormOf knows, so a true result guarantees a deferred code other than 0.
bool overInlineLimit(uint16_t code, uint64_t byteCount) {
  switch (code) {
    case kTypeVarchar: case kTypeXml: case kTypeJson: return byteCount > kMaxInlineText;
    case kTypeVarbyte: return byteCount > kMaxInlineBytes;
    default: return false;
  }
}
bool overInlineLimit(const KorvelinValue& v) { return v.Valid() && overInlineLimit(v.CookedDataType(), v.ByteCount()); }

// Meant for integers of 1, 2 or 4 bytes, as the last branch writes 32 bits. The cast to unsigned
// keeps the two's complement bits: -2 as int16_t is written as 0xFFFE.
template <typename T>
KorvelinValue fixedInteger(uint16_t code, T v) {
  Bytes b(sizeof(T));
  if constexpr (sizeof(T) == 1) b[0] = static_cast<uint8_t>(v);
  else if constexpr (sizeof(T) == 2) putU16(b, 0, static_cast<uint16_t>(v));
  else putU32(b, 0, static_cast<uint32_t>(v));
  return KorvelinValue::Owned(code, 0, std::move(b));
}

// A bound KorvelinValue, in place: refused with its error, and without a
// StatementInfo parcel a character-form date, time or interval goes as the
// VARCHAR of its text.
kv::Error bindTypedValue(BindContext& ctx, size_t index, KorvelinValue& x) {
  // This is where a forced conversion that failed comes to light: convertMappedValue returns a
  // failed value without the parameter number, and it is added here.
  if (!x.Err().ok()) return makeDriverError(ctx.con, x.Err(), fmt::format("Parameter {} is an invalid value", index + 1));
  uint16_t code = x.CookedDataType();
  // A null is made anew instead of retyped, so that it has a byte count of 0 and not the width of
  // its former type.
  if (!ctx.sendSIP && (code == kTypeDateText || isTimeOrInterval(code)))
    x = x.Valid() ? x.Retyped(kTypeVarchar, 0) : KorvelinValue::Null(kTypeVarchar, 0, 0);
  return {};
}

// The host-type binding table. Unknown host kinds give an error.
kv::Result<KorvelinValue> bindHostValue(BindContext& ctx, size_t index, const BindHostValue& hv) {
  // Indexes count from 0 in the code and from 1 in messages.
  size_t param = index + 1;
  return std::visit(
      [&](const auto& x) -> kv::Result<KorvelinValue> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // An untyped null has to bind as something, and VARCHAR is the choice. In a batch this
          // is provisional: a later row with a real type changes it through retypeEarlierRows.
          return KorvelinValue::Null(kTypeVarchar, 0, 0);
        } else if constexpr (std::is_same_v<T, int8_t>) {
          return fixedInteger<int8_t>(kTypeByteint, x);
        } else if constexpr (std::is_same_v<T, int16_t>) {
          return fixedInteger<int16_t>(kTypeSmallint, x);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return fixedInteger<int32_t>(kTypeInteger, x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return NewKorvelinValueBigint(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return NewKorvelinValueFloat(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return textValue(kTypeVarchar, x);
        } else if constexpr (std::is_same_v<T, SharedBytes>) {
          // The bytes are not copied here; the value views them and takes the keeper along so that
          // they stay alive.
          return KorvelinValue::Present(kTypeVarbyte, 0, x.bytes, x.keep);
        } else if constexpr (std::is_same_v<T, Nullable<int64_t>>) {
          // Unlike the untyped null, this one knows its type and carries its width of 8 bytes, so
          // the column record gets the right byte count even from nulls.
          return x.valid ? NewKorvelinValueBigint(x.value) : KorvelinValue::Null(kTypeBigint, 0, 8);
        } else if constexpr (std::is_same_v<T, Nullable<double>>) {
          return x.valid ? NewKorvelinValueFloat(x.value) : KorvelinValue::Null(kTypeFloat, 0, 8);
        } else if constexpr (std::is_same_v<T, Nullable<std::string>>) {
          return x.valid ? textValue(kTypeVarchar, x.value) : KorvelinValue::Null(kTypeVarchar, 0, 0);
        } else if constexpr (std::is_same_v<T, KorvelinValue>) {
          // Bound on a copy, since hv is const and bindTypedValue may change the type.
          KorvelinValue v = x;
          if (kv::Error e = bindTypedValue(ctx, index, v); !e.ok()) return e;
          return v;
        } else {
          return makeDriverError(ctx.con, {},
                                 fmt::format("Parameter {} has an unexpected host data type {}", param,
                                             hostTypeName(hv)));
        }
      },
      hv);
}

// Derives the count of leading digits of an interval from the length of its text. The shortest
// text without a fraction gives 1, and each further byte adds a digit. With a fraction the scale
// is taken off too: the shortest such text with s = 1 gives b - b - 1 + 2 = 1. A short text can
// give a negative number, which is why the caller clamps.
int64_t leadingDigits(uint64_t byteCount, uint16_t code, uint8_t s) {
  TimeRange r = timeRanges(code);
  auto b = static_cast<int64_t>(byteCount);
  if (s > 0) return b - r.minFraction - s + 2;
  return b - r.minNoFraction + 1;
}

// Gives the largest precision a DECIMAL of that many bytes can hold, so 4 bytes give 9 and 8 bytes
// give 18. Anything above 8 counts as 38.
uint8_t decimalPrecisionForWidth(uint64_t b) { return b == 1 ? 2 : b == 2 ? 4 : b <= 4 ? 9 : b <= 8 ? 18 : 38; }

template <typename T>
T clampTo(int64_t v) {
  // Bounds a value before it is narrowed, so that it cannot wrap. For uint16_t, -3 becomes 0 and
  // 70000 becomes 65535.
  return static_cast<T>(std::clamp<int64_t>(v, 0, std::numeric_limits<T>::max()));
}

kv::Error tooManyValues(BindContext& ctx, size_t n) {
  return makeDriverError(ctx.con, {}, fmt::format("Too many bound parameter values: {}", n));
}

// Checks every forced parameter number against the count before any value
// is converted, then converts the forced values in place.
kv::Error applyForcedTypes(BindContext& ctx, std::vector<BindHostValue*>& row, std::vector<BindMetadata>& records) {
  if (!ctx.params) return {};
  // This pass changes nothing, so a bad parameter number leaves the whole row as it was. It also
  // makes the row[k - 1] of the next pass valid.
  for (const auto& [k, forced] : *ctx.params) {
    if (k > static_cast<int64_t>(row.size()))
      return makeDriverError(
          ctx.con, {},
          fmt::format("Parameter number {} specified in the korvelin_parameter escape function exceeds the "
                      "parameter count {}",
                      k, row.size()));
    if (k < 1)
      return makeDriverError(
          ctx.con, {},
          fmt::format("Parameter number {} specified in the korvelin_parameter escape function is below 1", k));
  }
  // An error in this pass leaves the parameters before it converted already. The check must come
  // first for each value, because convertMappedValue reads the variant without testing it.
  for (const auto& [k, forced] : *ctx.params) {
    size_t i = static_cast<size_t>(k - 1);
    if (auto e = validateMappedValue(ctx, k, forced.m_uCookedDataType, *row[i]); !e.ok()) return e;
    // The result replaces the host value as a KorvelinValue, so bindHostValue later takes it by
    // its KorvelinValue branch. A conversion that failed is stored too and is refused there.
    KorvelinValue v = convertMappedValue(ctx, forced, records[i], *row[i]);
    *row[i] = std::move(v);
  }
  return {};
}

// Returns a reference into ctx.params or to the empty default, so callers can take maxima with its
// fields without asking whether a type was forced.
const escParamDataTypeMetadata& forcedFor(const BindContext& ctx, size_t index) {
  if (!ctx.params) return kNoForcedType;
  auto it = ctx.params->find(static_cast<int>(index + 1));
  return it == ctx.params->end() ? kNoForcedType : it->second;
}

}  // namespace

// Settles which host kind may go with which forced code, and convertMappedValue relies on it. The
// match is exact: an int32_t is refused for INTEGER, as only int64_t is accepted. A value that is
// already a KorvelinValue fits no code here.
kv::Error validateMappedValue(BindContext& ctx, int param, uint16_t code, const BindHostValue& v) {
  bool absent = std::holds_alternative<std::monostate>(v);
  bool text = std::holds_alternative<std::string>(v);
  bool bytes = std::holds_alternative<SharedBytes>(v);
  bool integer = std::holds_alternative<int64_t>(v);
  auto host = hostTypeName(v);
  switch (code) {
    case kTypeBlobLocator: case kTypeClobLocator: case kTypeXmlLocator: case kTypeJsonLocator:
      // Locators are the one group that does not accept an absent value, and their conversion
      // accordingly has no null case.
      if (bytes) return {};
      return makeDriverError(ctx.con, {},
                             fmt::format("Parameter {}, locator value must be a byte array not {}", param, host));
    case kTypeVarchar: case kTypeChar: case kTypeLongVarchar: case kTypeFloat: case kTypeDecimal: case kTypeDatasetCsv:
    case kTypeNumber: case kTypeDateText: case kTypeDate: case kTypeXml: case kTypeJson:
      if (absent || text) return {};
      return makeDriverError(ctx.con, {},
                             fmt::format("Parameter {} {} value must be string not {}", param, typeName(code), host));
    case kTypeInteger: case kTypeSmallint: case kTypeBigint: case kTypeByteint:
      if (absent || integer) return {};
      return makeDriverError(
          ctx.con, {}, fmt::format("Parameter {} {} value must be a 64-bit integer not {}", param, typeName(code), host));
    case kTypeDatasetAvro: case kTypeVarbyte: case kTypeByte: case kTypeLongVarbyte:
      if (absent || bytes) return {};
      return makeDriverError(
          ctx.con, {}, fmt::format("Parameter {}, {} value must be a byte array not {}", param, typeName(code), host));
    default:
      // The codes without a case of their own, such as the intervals and periods, are caught by
      // numeric range, so their order matters here as well.
      if (code >= kTypeTime && code <= kTypePeriodTimestampZone) {
        if (absent || text) return {};
        return makeDriverError(ctx.con, {},
                               fmt::format("Parameter {} {} value must be string not {}", param, typeName(code), host));
      }
      return makeDriverError(ctx.con, {},
                             fmt::format("Parameter {} cannot be bound as data type {} {}", param, typeName(code), code));
  }
}

// Call it only after validateMappedValue has passed for the same code and value: the text and
// bytes pointers are used below without a null check. Failures come back inside the value, not as
// an error of the call.
KorvelinValue convertMappedValue(BindContext& ctx, const escParamDataTypeMetadata& f, BindMetadata& record,
                                 const BindHostValue& v) {
  uint16_t code = f.m_uCookedDataType;
  uint8_t p = f.m_uPrecision, s = f.m_uScale;
  uint16_t d = f.m_uIntervalDigits;
  uint64_t n = f.m_uByteCount;
  Tracef(ctx.con.LogBits(), "> enter convertMappedValue {} code={} n={} p={} s={} d={}", ctx.con.String(), code, n,
         p, s, d);
  const std::string* text = std::get_if<std::string>(&v);
  const SharedBytes* bytes = std::get_if<SharedBytes>(&v);
  bool absent = std::holds_alternative<std::monostate>(v);
  // Datasets are sent under a deferred code, so the record keeps the dataset's own code, in its
  // nullable form with the low bit set. foldShape does not touch this field, so it outlives the
  // folding of the value.
  if (code == kTypeDatasetAvro || code == kTypeDatasetCsv) record.m_uServerDataType = static_cast<uint16_t>(code | 1);

  // Wrapped in a lambda so that every return in the switch still reaches the trace line after it.
  auto result = [&]() -> KorvelinValue {
    switch (code) {
      case kTypeBlobLocator: case kTypeClobLocator: case kTypeXmlLocator: case kTypeJsonLocator:
        return KorvelinValue::Present(code, 0, bytes->bytes, bytes->keep);
      case kTypeVarchar: case kTypeLongVarchar: case kTypeXml: case kTypeJson:
        // The arguments of newKorvelinBoundNull are code, precision, interval digits, scale and
        // byte count. Each case fills in just those that its type has, so that a null describes
        // the forced type as a present value would.
        return absent ? newKorvelinBoundNull(code, 0, 0, 0, 0) : textValue(code, *text);
      case kTypeChar: {
        if (absent) return newKorvelinBoundNull(kTypeChar, 0, 0, 0, n);
        KorvelinValue c = textValue(kTypeChar, *text);
        // A forced byte count of 0 means that none was given, and the text then keeps its own
        // length.
        if (n > 0) c.adjustByteLength(n, 0);
        return c;
      }
      case kTypeFloat:
        return absent ? newKorvelinBoundNull(kTypeFloat, 0, 0, 0, 0) : ParseKorvelinValueFloat(*text);
      case kTypeDecimal: {
        if (absent) return newKorvelinBoundNull(kTypeDecimal, p, 0, s, 0);
        KorvelinValue dec = ParseKorvelinValueDecimal(*text);
        if (!dec.Err().ok()) return dec;
        // The forced scale is a minimum. A parsed scale of 1 against s = 3 is raised to 3, while a
        // parsed scale of 4 is kept and only the width is fitted to the precision.
        if (dec.Scale() < s) dec.adjustDecimalScale(p, s);
        else dec.adjustByteLength(0, p);
        return dec;
      }
      case kTypeInteger: case kTypeSmallint: case kTypeByteint: {
        if (absent) return newKorvelinBoundNull(code, 0, 0, 0, 0);
        // Refuse what the column cannot hold instead of keeping the low bits.
        int64_t x = std::get<int64_t>(v);
        // The bounds are held as int64_t, so the comparison happens before any narrowing. For
        // BYTEINT they are -128 to 127, and 200 gives a failed value.
        int64_t lo = code == kTypeInteger ? std::numeric_limits<int32_t>::min()
                     : code == kTypeSmallint ? std::numeric_limits<int16_t>::min()
                                   : std::numeric_limits<int8_t>::min();
        int64_t hi = code == kTypeInteger ? std::numeric_limits<int32_t>::max()
                     : code == kTypeSmallint ? std::numeric_limits<int16_t>::max()
                                   : std::numeric_limits<int8_t>::max();
        if (x < lo || x > hi)
          return KorvelinValue::Failed(
              kv::Error(fmt::format("value {} is out of range for {} ({} to {})", x, typeName(code), lo, hi)));
        if (code == kTypeInteger) return fixedInteger<int32_t>(kTypeInteger, static_cast<int32_t>(x));
        if (code == kTypeSmallint) return fixedInteger<int16_t>(kTypeSmallint, static_cast<int16_t>(x));
        return fixedInteger<int8_t>(kTypeByteint, static_cast<int8_t>(x));
      }
      case kTypeBigint:
        return absent ? newKorvelinBoundNull(kTypeBigint, 0, 0, 0, 0) : NewKorvelinValueBigint(std::get<int64_t>(v));
      case kTypeNumber:
        return absent ? newKorvelinBoundNull(kTypeNumber, 0, 0, 0, 0) : ParseKorvelinValueNumber(*text);
      case kTypeDatasetAvro: {
        if (absent) return newKorvelinBoundNull(kTypeBlobDeferred, 0, 0, 0, 0);
        // The data goes to the connection's register and the row carries only the token. A null
        // needs no token and takes just the deferred code.
        int32_t token = ctx.con.m_deferredLobs.registerDeferredLob(*bytes);
        return KorvelinValue::Owned(kTypeBlobDeferred, 0, tokenBytes(token));
      }
      case kTypeDatasetCsv: {
        if (absent) return newKorvelinBoundNull(kTypeClobDeferred, 0, 0, 0, 0);
        // The text is copied into shared storage first, because the host string it came from is
        // replaced by the result of this call.
        int32_t token = ctx.con.m_deferredLobs.registerDeferredLob(sharedBytes(Bytes(text->begin(), text->end())));
        return KorvelinValue::Owned(kTypeClobDeferred, 0, tokenBytes(token));
      }
      case kTypeVarbyte: case kTypeLongVarbyte:
        return absent ? newKorvelinBoundNull(code, 0, 0, 0, 0) : KorvelinValue::Present(code, 0, bytes->bytes, bytes->keep);
      case kTypeByte: {
        if (absent) return newKorvelinBoundNull(kTypeByte, 0, 0, 0, n);
        KorvelinValue b = KorvelinValue::Present(kTypeByte, 0, bytes->bytes, bytes->keep);
        b.adjustByteLength(n, 0);
        return b;
      }
      case kTypeDateText:
        return absent ? newKorvelinBoundNull(kTypeDateText, 0, 0, 0, 0) : textValue(kTypeDateText, *text);
      case kTypeDate:
        return absent ? newKorvelinBoundNull(kTypeDate, 0, 0, 0, 0) : ParseKorvelinValueDateInteger(*text);
      case kTypeTime: case kTypeTimestamp: case kTypeTimeZone: case kTypeTimestampZone:
        // Times and timestamps are sent as the text they came in, without a check here; checkShape
        // later tests only their length. The forced scale matters for the null alone at this
        // point.
        return absent ? newKorvelinBoundNull(code, 0, 0, s, 0) : textValue(code, *text);
      case kTypePeriodDate:
        return absent ? newKorvelinBoundNull(kTypePeriodDate, 0, 0, 0, 0) : ParseKorvelinValuePeriodDate(*text);
      case kTypePeriodTime:
        return absent ? newKorvelinBoundNull(kTypePeriodTime, 0, 0, s, 0) : ParseKorvelinValuePeriodTime(*text);
      case kTypePeriodTimeZone:
        return absent ?
            newKorvelinBoundNull(kTypePeriodTimeZone, 0, 0, s, 0) : ParseKorvelinValuePeriodTimeWithTimeZone(*text);
      case kTypePeriodTimestamp:
        return absent ?
            newKorvelinBoundNull(kTypePeriodTimestamp, 0, 0, s, 0) : ParseKorvelinValuePeriodTimestamp(*text);
      case kTypePeriodTimestampZone:
        return absent ? newKorvelinBoundNull(kTypePeriodTimestampZone, 0, 0, s, 0) :
            ParseKorvelinValuePeriodTimestampWithTimeZone(*text);
      default:
        // Intervals are the one kind for which a null also needs the leading digits.
        if (isInterval(code)) return absent ? newKorvelinBoundNull(code, 0, d, s, 0) : textValue(code, *text);
        // Reached only for a code that no case above handles. The value carries the error until
        // bindTypedValue reports it.
        return KorvelinValue::Failed(kv::Error(fmt::format("data type {} cannot be forced", code)));
    }
  }();
  Tracef(ctx.con.LogBits(), "< leave convertMappedValue {} {}", ctx.con.String(), result.CookedDataType());
  return result;
}

namespace {

// What the checks of a bound value and its parameter's record read of it.
struct Shape {
  // A code of 0 stands for no type.
  uint16_t code = 0;
  // For a null this is the declared width, since a null KorvelinValue has a byte count too.
  uint64_t byteCount = 0;
  uint8_t scale = 0;  // as KorvelinValue::Scale gives it
};
Shape shapeOf(const KorvelinValue& v) { return Shape{v.CookedDataType(), v.ByteCount(), v.Scale()}; }

// Tests a value by code, length and scale alone, which lets SameKind check a cell without building
// a KorvelinValue. It changes neither the value nor the record.
kv::Error checkShape(BindContext& ctx, size_t index, const Shape& v) {
  size_t param = index + 1;
  uint16_t code = v.code;
  DataTypeInfo info = dataTypeInfo(code);
  uint64_t b = v.byteCount;
  if (!info.bindable)
    return makeDriverError(ctx.con, {},
                           fmt::format("Parameter {} has unsupported SQL data type {} {}", param, info.typeName, code));
  // A type with a 1-byte length prefix can announce at most 255 bytes, and the 2-byte form at most
  // 65535. Longer data must have been replaced by its 4-byte token before this test.
  if ((info.lengthPrefix == 1 && b > 255) || b > 65535)
    return makeDriverError(ctx.con, {},
                           fmt::format("Parameter {} SQL data type {} {} length {} is too large", param,
                                       info.typeName, code, b));
  if (code == kTypeDecimal && b != 1 && b != 2 && b != 4 && b != 8 && b != 16)
    return makeDriverError(ctx.con, {},
                           fmt::format("Parameter {} SQL data type {} {} invalid length {}", param, info.typeName,
                                       code, b));
  if (code == kTypeNumber && b >= 20)
    return makeDriverError(ctx.con, {},
                           fmt::format("Parameter {} SQL data type {} {} length {} is too large", param,
                                       info.typeName, code, b));
  if (isTimeOrInterval(code)) {
    // A character-form value has two accepted length ranges, one without and one with a fraction.
    // A length that falls between them is refused, and so is a fraction for a type that does not
    // allow one.
    TimeRange r = timeRanges(code);
    bool plain = b >= r.minNoFraction && b <= r.maxNoFraction;
    bool fraction = r.fractionAllowed && b >= r.minFraction && b <= r.maxFraction;
    if (!plain && !fraction)
      return makeDriverError(ctx.con, {},
                             fmt::format("Parameter {} SQL data type {} {} invalid length {}", param, info.typeName,
                                         code, b));
  }
  Debugf(ctx.con.LogBits(), "validateKorvelinValue: iParam={} uCookedDataType={} sTypeName={} ByteCount={}", index,
         code, info.typeName, b);
  return {};
}

void foldShape(BindContext& ctx, BindMetadata& e, const escParamDataTypeMetadata& f, const Shape& v) {
  uint64_t b = v.byteCount;
  // A code of 0 marks a fresh record. Callers reset a record to BindMetadata{} to have the next
  // value set its type again.
  if (e.m_uCookedDataType == 0) {
    e.m_uCookedDataType = v.code;
    e.m_uNullableDataType = static_cast<uint16_t>(v.code | 1);
    e.m_uByteCount = b;
  }
  uint8_t scale = 0, precision = 0;
  uint16_t digits = 0;
  uint64_t count = b;
  uint16_t code = e.m_uCookedDataType;
  switch (code) {
    // The deferred and JSON codes declare a fixed count instead of the value's own, so the 4 bytes
    // of a token never become the column's length.
    case kTypeBlobDeferred: case kTypeClobDeferred: case kTypeXmlDeferred: count = 2097088000; break;
    case kTypeJson: case kTypeJsonLocator: case kTypeJsonDeferred: count = 16776192; break;
    // A forced length wins when it is the longer: 5 bytes of text with a forced 20 declare 20.
    case kTypeVarchar: case kTypeVarbyte: count = std::max(b, f.m_uByteCount); break;
    case kTypeLongVarchar: count = std::max<uint64_t>(b, 32000); break;
    case kTypeLongVarbyte: count = std::max<uint64_t>(b, 64000); break;
    case kTypeDecimal:
      scale = v.scale;
      // Precision follows from the stored width and not from the digits of the value, so any
      // 8-byte DECIMAL declares 18.
      precision = decimalPrecisionForWidth(b);
      break;
    case kTypeNumber: scale = 128; count = 19; precision = 128; break;
    case kTypeTime: case kTypeTimestamp: case kTypeTimeZone: case kTypeTimestampZone: case kTypePeriodDate:
    case kTypePeriodTime: case kTypePeriodTimeZone:
      scale = std::max(v.scale, f.m_uScale);
      precision = static_cast<uint8_t>(b);
      break;
    case kTypePeriodTimestamp: case kTypePeriodTimestampZone:
      scale = std::max(v.scale, f.m_uScale);
      count = precision = code == kTypePeriodTimestamp ? 20 : 24;
      break;
    default:
      // Without a StatementInfo parcel bindTypedValue has already turned intervals into VARCHAR,
      // so the digits are worked out only when the parcel is sent.
      if (isInterval(code) && ctx.sendSIP) {
        uint8_t s = v.scale;
        scale = std::max(s, f.m_uScale);
        // The derived digits are a lower bound for the forced ones: with 2 forced and 4 found in
        // the text, the record gets 4.
        digits = std::max(f.m_uIntervalDigits, clampTo<uint16_t>(leadingDigits(v.byteCount, code, s)));
      }
      break;
  }
  e.m_uScale = std::max(e.m_uScale, scale);
  e.m_uByteCount = std::max(e.m_uByteCount, count);
  e.m_uPrecision = std::max(e.m_uPrecision, precision);
  e.m_uIntervalDigits = std::max(e.m_uIntervalDigits, digits);
}

}  // namespace

// Judges the value as it will be sent, so call it after any move to a deferred code.
kv::Error validateKorvelinValue(BindContext& ctx, size_t index, const KorvelinValue& v) {
  return checkShape(ctx, index, shapeOf(v));
}

// Call it once per value of a column, after the type of the value has been brought into line with
// the record.
void setBindMetadata(BindContext& ctx, BindMetadata& e, const escParamDataTypeMetadata& f, const KorvelinValue& v) {
  foldShape(ctx, e, f, shapeOf(v));
}

// Binds one row of parameters in place. On an error the values before the failing one are
// converted already, so the list should not be bound again as if it were untouched.
BindResult validateBindValues(BindContext& ctx, std::vector<NamedValue>& values) {
  Tracef(ctx.con.LogBits(), "> enter validateBindValues {}", ctx.con.String());
  BindResult out;
  // Moves the result out, so it may run only once, as the last step of a path.
  auto leave = [&]() -> BindResult {
    Tracef(ctx.con.LogBits(), "< leave validateBindValues {}", ctx.con.String());
    return std::move(out);
  };
  if (values.size() > kMaxBoundParameters) {
    out.err = tooManyValues(ctx, values.size());
    return leave();
  }
  out.records.assign(values.size(), BindMetadata{});
  // Pointers into values let the same applyForcedTypes serve this row and the work rows of a
  // batch. They hold only while values is not resized.
  std::vector<BindHostValue*> row;
  row.reserve(values.size());
  for (auto& v : values) row.push_back(&v.value);
  if (auto e = applyForcedTypes(ctx, row, out.records); !e.ok()) {
    out.err = e;
    return leave();
  }
  for (size_t i = 0; i < values.size(); ++i) {
    Debugf(ctx.con.LogBits(), "validateBindValues: iParam={} TypeOf={}", i, hostTypeName(values[i].value));
    auto bound = bindHostValue(ctx, i, values[i].value);
    if (!bound.ok()) {
      out.err = bound.error();
      return leave();
    }
    KorvelinValue v = std::move(*bound);
    // Must come before the check below, which would otherwise measure the full data instead of the
    // token.
    if (overInlineLimit(v)) v = sendApart(ctx, v, deferredFormOf(v.CookedDataType()));
    if (auto e = validateKorvelinValue(ctx, i, v); !e.ok()) {
      out.err = e;
      return leave();
    }
    setBindMetadata(ctx, out.records[i], forcedFor(ctx, i), v);
    values[i].value = std::move(v);
  }
  return leave();
}

namespace {

// The rows a batch binding writes: the converted batch's typed rows, or the
// records of a CSV file in their named values.
struct NamedRows {
  std::vector<std::vector<NamedValue>>& rows;
  // Throws if the cell is not a KorvelinValue. The import loop has tested every cell of the
  // earlier rows before it gets here.
  KorvelinValue value(size_t r, size_t c) const { return std::get<KorvelinValue>(rows[r][c].value); }
  void set(size_t r, size_t c, const KorvelinValue& v) { rows[r][c].value = v; }
};

// Row r of column c has a type other than the column's so far: earlier NULLs
// take the new type, earlier inline values move to the deferred form the new
// value has, and any other mismatch refuses the batch (error 502).
template <typename Rows>
kv::Error retypeEarlierRows(BindContext& ctx, const char* caller, Rows& rows, size_t r, size_t c,
                            const KorvelinValue& v, const BindMetadata& rec) {
  uint16_t newCode = v.CookedDataType();
  // Counts down from r - 1 to 0 without letting the unsigned index wrap: r = 2 visits rows 1 and
  // 0. A refusal part of the way leaves the rows visited before it changed.
  for (size_t j = r; j-- > 0;) {
    KorvelinValue earlier = rows.value(j, c);
    uint16_t oldCode = earlier.CookedDataType();
    if (!earlier.Valid()) {
      Debugf(ctx.con.LogBits(),
             "{}: Updating null value: row={} col={} new uCookedDataType={} old "
             "uCookedDataType={} new uByteCount {} new uScale {}",
             caller, j + 1, c + 1, newCode, oldCode, v.ByteCount(), v.Scale());
      // The null takes the new value's scale and width as well, so it agrees with the record that
      // is rebuilt from that value.
      rows.set(j, c, KorvelinValue::Null(newCode, v.Scale(), v.ByteCount()));
    } else if (isDeferredCode(newCode) && !isDeferredCode(oldCode) && deferredFormOf(oldCode) == newCode) {
      Debugf(ctx.con.LogBits(),
             "{}: Updating data type: row={} col={} new uCookedDataType={} old "
             "uCookedDataType={} new uByteCount {} new uScale {}",
             caller, j + 1, c + 1, newCode, oldCode, 4, 0);
      rows.set(j, c, sendApart(ctx, earlier, newCode));
    } else {
      return makeDriverErrorCode(
          ctx.con, {}, 502,
          fmt::format("Batch row {} bound parameter {} type {} ({}) differs from batch row 1 type {} ({})", r + 1,
                      c + 1, typeName(newCode), newCode, typeName(rec.m_uCookedDataType), rec.m_uCookedDataType));
    }
  }
  return {};
}

// The batch's rows as a binding reads them. Host rows are converted into a
// batch of typed rows built value by value; typed rows are converted in a
// copy of their cells that shares their bytes (TypedRows::convertedFrom),
// which is also what they are read from, so that a value that keeps its
// bytes only changes its cell.
struct HostRowsInput {
  // Only a reference, so the caller has to hold the batch for as long as the binding runs.
  const HostBatch& batch;
  size_t rows() const { return batch.rows.size(); }
  size_t width(size_t r) const { return batch.rows[r].size(); }
  bool absent(const TypedRows&, size_t r, size_t c) const {
    return std::holds_alternative<std::monostate>(batch.rows[r][c]);
  }
  std::string_view typeName(size_t r, size_t c) const { return hostTypeName(batch.rows[r][c]); }
  BindHostValue host(const TypedRows&, size_t r, size_t c) const { return batch.rows[r][c]; }
  kv::Error bind(BindContext& ctx, const TypedRows&, size_t r, size_t c, KorvelinValue& v) const {
    auto bound = bindHostValue(ctx, c, batch.rows[r][c]);
    if (!bound.ok()) return bound.error();
    v = std::move(*bound);
    return {};
  }
  // Appends and ignores the position, so values must be placed row by row and column by column.
  // Rows before the current one are complete by then, which lets retypeEarlierRows set them.
  void place(TypedRows& out, size_t, size_t, const KorvelinValue& v) const { out.add(v); }
};

// Here the rows read and the rows written are the same object, passed in as t. A cell must
// therefore be read before it is placed, and cells further on still hold their original codes.
struct TypedRowsInput {
  size_t count;
  size_t columns;
  size_t rows() const { return count; }
  size_t width(size_t) const { return columns; }
  bool absent(const TypedRows& t, size_t r, size_t c) const { return t.absent(r, c); }
  std::string_view typeName(size_t, size_t) const { return "KorvelinValue"; }
  // An absent cell becomes the plain absent host value, the form that validateMappedValue accepts
  // for a forced type.
  BindHostValue host(const TypedRows& t, size_t r, size_t c) const {
    if (t.absent(r, c)) return std::monostate{};
    return t.value(r, c);
  }
  kv::Error bind(BindContext& ctx, const TypedRows& t, size_t r, size_t c, KorvelinValue& v) const {
    if (t.absent(r, c)) {
      v = KorvelinValue::Null(kTypeVarchar, 0, 0);  // as an absent host value binds
      return {};
    }
    v = t.value(r, c);
    return bindTypedValue(ctx, c, v);
  }
  void place(TypedRows& out, size_t r, size_t c, const KorvelinValue& v) const { out.set(r, c, v); }
};

// How the later values of a typed rows column bind when their cells hold the
// code its last value had: worked out once from that value, so that each of
// them is bound on its cell alone, without a KorvelinValue made and placed.
// A value it does not take (another code, absent, failed, one to send apart
// or to refuse) goes the general road, which also finds the refusal's error.
struct SameKind {
  uint16_t from = 0;   // the cells' code; 0: none (every value goes the general road)
  uint16_t bound = 0;  // the code they bind as, the column record's
  bool asText = false;  // a character-form date, time or interval bound as the VARCHAR of its text
  uint64_t inlineLimit = 0;  // longer present values are sent apart
  uint64_t maxLength = 0;    // longer values are refused
  enum class Fold : uint8_t { Length, Decimal, Number, Shape } fold = Fold::Shape;

  // The result has from = 0 unless the cell's code, once bound, equals the record's. A column of
  // VARCHAR cells that has moved to the deferred form thus fails the test, and its later values go
  // on being sent apart by the general road.
  static SameKind of(const BindContext& ctx, uint16_t cellCode, const BindMetadata& rec) {
    SameKind k;
    uint16_t bound = cellCode;
    if (cellCode == kTypeDateText || isTimeOrInterval(cellCode)) {
      // With a StatementInfo parcel they keep their codes, whose scales
      // their texts tell: the general road reads them.
      if (ctx.sendSIP) return k;
      bound = kTypeVarchar;
      k.asText = true;
    }
    const DataTypeInfo info = dataTypeInfo(bound);
    if (cellCode == 0 || bound != rec.m_uCookedDataType || !info.bindable) return k;
    k.from = cellCode;
    k.bound = bound;
    // Follows the length limits of checkShape, because the quick road does not call it for most
    // codes.
    k.maxLength = info.lengthPrefix == 1 ? 255 : 65535;
    // For a type that is not sent apart the two limits are equal, so the inline test never refuses
    // anything more.
    k.inlineLimit = bound == kTypeVarbyte                                                ? kMaxInlineBytes
                    : bound == kTypeVarchar || bound == kTypeXml || bound == kTypeJson ? kMaxInlineText
                                                                                       : k.maxLength;
    // What setBindMetadata adds of one more value, for the codes where
    // that is simple: the longest length (and for DECIMAL the largest scale
    // and precision); NUMBER's record is the same for every value.
    switch (bound) {
      case kTypeDecimal: k.fold = Fold::Decimal; break;
      case kTypeNumber: k.fold = Fold::Number; break;
      case kTypeVarchar: case kTypeVarbyte: case kTypeChar: case kTypeByte: case kTypeInteger: case kTypeSmallint:
      case kTypeBigint: case kTypeByteint: case kTypeFloat: case kTypeDate:
        k.fold = Fold::Length;
        break;
      default: k.fold = Fold::Shape; break;
    }
    return k;
  }

  // Binds the value at (r, c) when it is of this kind; false, having
  // changed nothing, when it is not.
  bool bind(BindContext& ctx, TypedRows& t, size_t r, size_t c, BindMetadata& rec) const {
    // The column's kind says nothing about an absent cell, so that one is left to the general
    // road.
    if (from == 0 || !t.typed(r, c)) return false;
    const TypedRows::Wire w = t.wire(r, c);
    if (w.code != from) return false;
    // A null bound as text counts as 0 bytes, just as bindTypedValue makes it; a null of another
    // kind keeps its declared width.
    const uint64_t b = asText && !w.present ? 0 : w.size;
    // A null has no data to send apart, so the inline limit applies to present values only.
    if (b > maxLength || (w.present && b > inlineLimit)) return false;
    switch (fold) {
      case Fold::Length: rec.m_uByteCount = std::max(rec.m_uByteCount, b); break;
      case Fold::Decimal:
        // The width is tested before the record is touched, which keeps the promise that a false
        // result has changed nothing.
        if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return false;
        rec.m_uByteCount = std::max(rec.m_uByteCount, b);
        rec.m_uScale = std::max(rec.m_uScale, t.rawScale(r, c));
        rec.m_uPrecision = std::max(rec.m_uPrecision, decimalPrecisionForWidth(b));
        break;
      case Fold::Number:
        if (b >= 20) return false;
        break;
      case Fold::Shape: {
        // No forced type can be lost here, since bindBatchRows uses kinds only when nothing is
        // forced.
        const Shape shape{bound, b, t.rawScale(r, c)};
        if (!checkShape(ctx, c, shape).ok()) return false;
        foldShape(ctx, rec, kNoForcedType, shape);
        break;
      }
    }
    // Done last, once nothing can refuse the value any more. Only the cell's type changes; its
    // text stays where it is.
    if (asText) t.retype(r, c, kTypeVarchar, 0, 0);
    return true;
  }
};

// Converts the rows into out and fills one record per column. After each step the column has a
// single type over all rows so far, and the record describes it. The first pass settles types and
// maxima, and the second adjusts the values that must match them in length or scale.
template <typename Input>
kv::Error bindBatchRows(BindContext& ctx, const Input& in, TypedRows& out, std::vector<BindMetadata>& records) {
  const size_t n = records.size();
  const bool forced = ctx.params && !ctx.params->empty();
  const bool debug = ctx.con.Logging(kLogDebug);
  std::vector<BindHostValue> work;
  std::vector<BindHostValue*> ptrs;
  // Host rows have no cells to look at, so for them the list stays empty, and the code that
  // indexes it is not compiled.
  std::vector<SameKind> kinds(std::is_same_v<Input, TypedRowsInput> ? n : 0);
  for (size_t r = 0; r < in.rows(); ++r) {
    // The first row sets the count. Typed rows have one width throughout, so this can fail for
    // host rows only.
    if (in.width(r) != n)
      return makeDriverErrorCode(
          ctx.con, {}, 501,
          fmt::format("Batch row 1 bound parameter count {} differs from batch row {} bound parameter count {}", n,
                      r + 1, in.width(r)));
    if (forced) {
      work.clear();
      for (size_t c = 0; c < n; ++c) work.push_back(in.host(out, r, c));
      // The pointers are collected after work is complete, because a push_back may move its
      // elements.
      ptrs.clear();
      for (auto& w : work) ptrs.push_back(&w);
      if (auto e = applyForcedTypes(ctx, ptrs, records); !e.ok()) return e;
    }
    for (size_t c = 0; c < n; ++c) {
      BindMetadata& rec = records[c];
      if (debug)
        Debugf(ctx.con.LogBits(), "validateBatchValues: iParam={} TypeOf={}", c,
               forced ? hostTypeName(work[c]) : in.typeName(r, c));
      // A typed rows column's values are nearly all of the kind its last
      // one was (with the debug bit, every value goes the road that logs it).
      uint16_t cellCode = 0;
      if constexpr (std::is_same_v<Input, TypedRowsInput>) {
        if (!forced && !debug) {
          // Skipped for the first row, whose value has to give the record its type.
          if (r > 0 && kinds[c].bind(ctx, out, r, c, rec)) continue;
          // Remembered before the cell is overwritten: a date text placed as VARCHAR no longer
          // shows the code that the cells below it still have.
          if (out.typed(r, c)) cellCode = out.code(r, c);
        }
      }
      KorvelinValue v;
      const bool absent = forced ? std::holds_alternative<std::monostate>(work[c]) : in.absent(out, r, c);
      // A later absent value takes the column's type at once. In the first row there is none yet,
      // so it binds as a VARCHAR null: for nil followed by an int64_t, row 1 starts as VARCHAR and
      // becomes a BIGINT null when row 2 is read.
      if (r > 0 && absent) {
        v = newKorvelinBoundNull(rec.m_uCookedDataType, rec.m_uPrecision, 0, rec.m_uScale, rec.m_uByteCount);
      } else {
        if (forced) {
          auto bound = bindHostValue(ctx, c, work[c]);
          if (!bound.ok()) return bound.error();
          v = std::move(*bound);
        } else if (kv::Error e = in.bind(ctx, out, r, c, v); !e.ok()) {
          return e;
        }
      }
      uint16_t deferred = deferredFormOf(v.CookedDataType());
      if (deferred != 0) {
        if (overInlineLimit(v)) {
          // The first value that is too long turns the column to the deferred form. The type then
          // differs from the record's, so the rows above are moved over further down.
          v = sendApart(ctx, v, deferred);
        } else if (r > 0 && out.code(r - 1, c) == deferred) {
          Debugf(ctx.con.LogBits(),
                 "validateBatchValues: Updating data type {} to {}: row={} col={} new uCookedDataType={} old "
                 "uCookedDataType={} new uByteCount {}",
                 typeName(v.CookedDataType()), typeName(deferred), r + 1, c + 1, deferred, v.CookedDataType(), 4);
          // Once a column is deferred, short values follow it too. Looking at the row above is
          // enough, as the column has one type at any time.
          v = v.Valid() ? sendApart(ctx, v, deferred) : newKorvelinBoundNull(deferred, 0, 0, 0, 0);
        }
      }
      if (r > 0 && v.CookedDataType() != rec.m_uCookedDataType) {
        // The walk may add bytes to the batch, which moves those `v` may view.
        v = v.Detached();
        if (kv::Error e = retypeEarlierRows(ctx, "validateBatchValues", out, r, c, v, rec); !e.ok()) return e;
        // The old lengths are no longer needed: each earlier row is now a null with the width of v
        // or a token, whose declared count is fixed. The fold below starts the record from v.
        rec = BindMetadata{};
      }
      if (auto e = validateKorvelinValue(ctx, c, v); !e.ok()) return e;
      setBindMetadata(ctx, rec, forcedFor(ctx, c), v);
      // Placed last, after the checks, so a refused value does not reach the output.
      in.place(out, r, c, v);
      if constexpr (std::is_same_v<Input, TypedRowsInput>) {
        // An absent value takes the column's type and leaves its kind.
        if (!forced && !debug && (cellCode != 0 || rec.m_uCookedDataType != kinds[c].bound))
          kinds[c] = SameKind::of(ctx, cellCode, rec);
      }
    }
  }

  // Second pass: bring every value of a column to the column's record.
  const size_t rows = out.rows();
  // Runs after all rows, because only then are the column's maxima final.
  for (size_t c = 0; c < n; ++c) {
    BindMetadata& rec = records[c];
    uint16_t code = rec.m_uCookedDataType;
    if (code == kTypeChar || code == kTypeByte || isTimeOrInterval(code)) {
      for (size_t r = 0; r < rows; ++r) {
        KorvelinValue v = out.value(r, c);
        // Lengths of 3 and 5 give a record of 5, so the first is adjusted to 5 and the second is
        // left alone.
        if (v.ByteCount() >= rec.m_uByteCount) continue;
        v.adjustByteLength(rec.m_uByteCount, rec.m_uPrecision);
        out.set(r, c, v);
      }
    } else if (code == kTypeDecimal) {
      // Raising a value's scale can make it wider than every value the
      // column's width was taken from; the record then widens with it, so
      // that the record and the bytes sent always agree.
      for (size_t r = 0; r < rows; ++r) {
        KorvelinValue v = out.value(r, c);
        // Nulls have no digits to scale; their width is settled by the loop after this one.
        if (!v.Valid() || v.Scale() >= rec.m_uScale) continue;
        v.adjustDecimalScale(rec.m_uPrecision, rec.m_uScale);
        if (!v.Err().ok())
          return makeDriverError(ctx.con, v.Err(),
                                 fmt::format("Batch row {} bound parameter {} is an invalid value", r + 1, c + 1));
        if (v.ByteCount() > rec.m_uByteCount) {
          std::string digits = signedIntegerText(*v.Bytes());
          // The minus sign is not a digit. For "-12345678901" the magnitude is 11, and against a
          // record precision of 9 the width is chosen for 11 digits.
          size_t magnitude = digits.size() - (digits[0] == '-' ? 1 : 0);
          uint8_t width = decimalWidth(static_cast<unsigned>(std::max<size_t>(magnitude, rec.m_uPrecision)));
          rec.m_uByteCount = width;
          rec.m_uPrecision = std::max(rec.m_uPrecision, decimalPrecisionForWidth(width));
          v.adjustByteLength(width, rec.m_uPrecision);
        }
        out.set(r, c, v);
      }
      // A separate loop, because the record may widen at the last row, and rows before it would
      // then still have the old width.
      for (size_t r = 0; r < rows; ++r) {
        KorvelinValue v = out.value(r, c);
        if (v.ByteCount() >= rec.m_uByteCount) continue;
        v.adjustByteLength(rec.m_uByteCount, rec.m_uPrecision);
        out.set(r, c, v);
      }
    }
  }
  return {};
}

}  // namespace

// Replaces the batch in values[0] with typed rows ready to send. Once the row count is known not
// to be 0, values[0] holds the converted rows even if the binding then fails, and they may be only
// partly converted.
BindResult validateBatchValues(BindContext& ctx, std::vector<NamedValue>& values) {
  Tracef(ctx.con.LogBits(), "> enter validateBatchValues {}", ctx.con.String());
  BindResult out;
  auto leave = [&]() -> BindResult {
    Tracef(ctx.con.LogBits(), "< leave validateBatchValues {}", ctx.con.String());
    return std::move(out);
  };
  if (!isBatch(values)) {
    out.err = makeDriverError(ctx.con, {}, "Bound value 1 of a batch is not a list of rows");
    return leave();
  }
  // These copies keep the source rows alive, since values[0] is overwritten before they are read.
  std::shared_ptr<const HostBatch> host;
  std::shared_ptr<const TypedRows> typed;
  if (auto* h = std::get_if<std::shared_ptr<const HostBatch>>(&values[0].value)) host = *h;
  else typed = std::get<std::shared_ptr<const TypedRows>>(values[0].value);
  // A null pointer of either kind ends up here as well, and is reported as an empty batch.
  if (host ? host->rows.empty() : !typed || typed->rows() == 0) {
    out.err = makeDriverErrorCode(ctx.con, {}, 500, "Empty batch contains no rows");
    return leave();
  }
  const size_t n = host ? host->rows[0].size() : typed->columns();
  out.records.assign(n, BindMetadata{});
  // Typed rows handed over are converted where they lie; others in a copy
  // of their cells that shares their bytes.
  std::shared_ptr<TypedRows> converted;
  if (host) converted = std::make_shared<TypedRows>(n);
  else if (typed->handedOver()) converted = std::const_pointer_cast<TypedRows>(typed);
  else converted = TypedRows::convertedFrom(typed);
  values.resize(1);
  // Both inputs leave the same kind of value behind, which is what batchRows looks for.
  values[0] = NamedValue{"", 1, std::shared_ptr<const TypedRows>(converted)};
  if (n > kMaxBoundParameters) {
    out.err = tooManyValues(ctx, n);
    return leave();
  }
  if (host) {
    converted->reserve(host->rows.size(), 0);
    out.err = bindBatchRows(ctx, HostRowsInput{*host}, *converted, out.records);
  } else {
    out.err = bindBatchRows(ctx, TypedRowsInput{converted->rows(), n}, *converted, out.records);
  }
  return leave();
}

// Binds the rows of an imported file where they lie in the shared BoundBatch. The fields must be
// KorvelinValues already: no host type is bound and no forced type converted. The records are
// built as for a batch, but without its second pass.
BindResult validateImportedFileValues(BindContext& ctx, std::vector<NamedValue>& values) {
  Tracef(ctx.con.LogBits(), "> enter validateImportedFileValues {}", ctx.con.String());
  BindResult out;
  auto leave = [&]() -> BindResult {
    Tracef(ctx.con.LogBits(), "< leave validateImportedFileValues {}", ctx.con.String());
    return std::move(out);
  };
  std::shared_ptr<BoundBatch> batch;
  if (!values.empty())
    if (auto* p = std::get_if<std::shared_ptr<BoundBatch>>(&values[0].value)) batch = *p;
  // Nothing to bind is not an error here: the result has neither records nor an error.
  if (!batch || batch->rows.empty()) return leave();
  auto& rows = batch->rows;
  const size_t n = rows[0].size();
  if (n > kMaxBoundParameters) {
    out.err = tooManyValues(ctx, n);
    return leave();
  }
  out.records.assign(n, BindMetadata{});
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != n) {
      out.err = makeDriverErrorCode(
          ctx.con, {}, 501,
          fmt::format("Batch row 1 bound parameter count {} differs from batch row {} bound parameter count {}", n,
                      r + 1, rows[r].size()));
      return leave();
    }
    for (size_t c = 0; c < n; ++c) {
      BindMetadata& rec = out.records[c];
      // The pointer leads into the row itself, so assigning through it changes the batch.
      KorvelinValue* vp = std::get_if<KorvelinValue>(&rows[r][c].value);
      if (!vp) {
        out.err = makeDriverError(ctx.con, {},
                                  fmt::format("Imported row {} field {} is not a bound value", r + 1, c + 1));
        return leave();
      }
      KorvelinValue& v = *vp;
      // Length alone decides, whatever the code, and the value always moves to the deferred CLOB
      // form.
      if (v.Valid() && v.ByteCount() > kMaxInlineText) {
        Debugf(ctx.con.LogBits(),
               "validateImportedFileValues: Updating data type: row={} col={} new uCookedDataType={} old "
               "uCookedDataType={}",
               r + 1, c + 1, kTypeClobDeferred, kTypeVarchar);
        v = sendApart(ctx, v, kTypeClobDeferred);
      } else if (r > 0) {
        const KorvelinValue* prev = boundValue(rows[r - 1][c]);
        // Keeps the column deferred after its first long field. A null takes the code without a
        // token, since it has no bytes to register.
        if (prev && prev->CookedDataType() == kTypeClobDeferred && v.CookedDataType() != kTypeClobDeferred)
          v = v.Valid() ? sendApart(ctx, v, kTypeClobDeferred) : newKorvelinBoundNull(kTypeClobDeferred, 0, 0, 0, 0);
      }
      if (r > 0 && v.CookedDataType() != rec.m_uCookedDataType) {
        // Wraps the rows by reference, so the walk changes the batch itself. It writes only rows
        // above r, and v stays valid meanwhile.
        NamedRows grid{rows};
        if (kv::Error e = retypeEarlierRows(ctx, "validateImportedFileValues", grid, r, c, v, rec); !e.ok()) {
          out.err = e;
          return leave();
        }
        rec = BindMetadata{};
      }
      // A forced length or scale can still raise the record here, even though the value itself is
      // not converted.
      setBindMetadata(ctx, rec, forcedFor(ctx, c), v);
      Debugf(ctx.con.LogBits(), "validateImportedFileValues: iBindRow={} iParam={} uCookedDataType={}", r, c,
             v.CookedDataType());
    }
  }
  return leave();
}

}  // namespace korvelinsql
